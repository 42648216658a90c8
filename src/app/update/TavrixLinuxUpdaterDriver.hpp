#pragma once
// The updater on Linux. One cycle per check the controller asks for, on the driver's own
// worker thread; every question to the delegate and every dialog is posted to the GUI thread
// and the worker waits for the answer (the GUI never waits on the worker):
//
//   1. may the check run (else the cycle ends with that refusal)
//   2. the feed, fetched like the signed manifest: https, 200 from exactly the feed address, at
//      most 1 MiB, no system-profile keys (UpdateFeed)
//   3. the newest item above the running build; none ends the cycle cleanly
//   4. should it proceed with the item; then the offer "내려받기" / "나중에" (modal for a check
//      the person started); "나중에" ends the cycle cleanly
//   5. the download request, as the delegate answers it (address, length, SHA-256), staged and
//      verified by UpdatePackageStager in <data root>/updates/staging (archive key:
//      TAVRIXUpdaterArchivePublicKey); any failure removes the file and ends the cycle
//   6. the package is reported downloaded; the hand-off waits for the delegate's continuation
//      (a continuation dropped uncalled removes the package and ends the cycle silently)
//   7. will install; then the hand-off dialog: the package's path, "sudo apt install <path>",
//      "폴더 열기". Tavrix installs nothing and starts no process with raised rights.
//
// The running build and the archive key come from the information dictionary. One cycle at a
// time: a check asked while one runs is ignored. stop() (quitting, destruction) releases every
// wait, cancels a download (its temporary is removed) and joins the worker; a package already
// published stays.

#include "app/update/TavrixUpdaterDriver.hpp"
#include "app/update/UpdateHTTPTransport.hpp"

#include <QObject>
#include <QPointer>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

namespace tavrix {

// The driver's two dialogs (GUI thread).
class TavrixUpdaterDriverPrompts {
  public:
    virtual ~TavrixUpdaterDriverPrompts() = default;
    // "내려받기" → answer(true), "나중에" or closed → answer(false); called once.
    virtual void offerUpdate(const TavrixUpdateItem& item, bool modal, std::function<void(bool)> answer) = 0;
    // The verified package and the command that installs it; "폴더 열기" shows its folder.
    virtual void showInstallHandOff(const std::filesystem::path& package) = 0;
};

class QtUpdaterDriverPrompts final : public TavrixUpdaterDriverPrompts {
  public:
    void offerUpdate(const TavrixUpdateItem& item, bool modal, std::function<void(bool)> answer) override;
    void showInstallHandOff(const std::filesystem::path& package) override;
    [[nodiscard]] static QString installCommand(const std::filesystem::path& package);
};

class TavrixLinuxUpdaterDriver final : public TavrixUpdaterDriver {
  public:
    static constexpr std::size_t maximumFeedBytes = 1048576;

    struct Options {
        std::function<nlohmann::json()> info;                // default: TavrixAppInfo::main()
        std::shared_ptr<UpdateHTTPTransport> transport;      // default: libcurl, 1 h in all
        std::optional<std::filesystem::path> dataRoot;       // default: the user's data root
        std::shared_ptr<TavrixUpdaterDriverPrompts> prompts; // default: Qt dialogs
        std::string architecture;                            // default: the compiler's
    };

    explicit TavrixLinuxUpdaterDriver(Options options);
    ~TavrixLinuxUpdaterDriver() override;

    void setDelegate(TavrixUpdaterDelegate* delegate) override { delegate_ = delegate; }
    void start() override {}
    void setAutomaticallyChecksForUpdates(bool enabled) override { automaticChecks_ = enabled; }
    void setAutomaticallyDownloadsUpdates(bool enabled) override { automaticDownloads_ = enabled; }
    void checkForUpdates() override { beginCycle(TavrixUpdateCheckKind::userVisible); }
    void checkForUpdatesInBackground() override { beginCycle(TavrixUpdateCheckKind::background); }
    void stop() override;

    // Starts a cycle of any kind (the two above, and tests).
    void beginCycle(TavrixUpdateCheckKind kind);
    [[nodiscard]] bool cycleRunning() const;
    // Waits for the running cycle to end (tests).
    void waitForCycle();
    [[nodiscard]] std::filesystem::path stagingFolder() const;

  private:
    struct Cycle;
    void runCycle(std::stop_token stop, TavrixUpdateCheckKind kind);
    [[nodiscard]] std::string fetchFeed(const std::string& feedURL, std::stop_token stop) const;

    Options options_;
    TavrixUpdaterDelegate* delegate_ = nullptr;
    bool automaticChecks_ = false;
    bool automaticDownloads_ = false;
    QObject context_; // GUI-thread receiver of the worker's questions
    mutable std::mutex mutex_;
    bool running_ = false; // guarded by mutex_
    std::jthread worker_;
};

} // namespace tavrix
