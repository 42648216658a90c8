#pragma once
// The view model of the "업데이트" menu: the running version and build, and one status line
// saying whether the local release manifest announces a newer release. Downloads, verifies
// and installs nothing; signed updates go through the server update controller.
//
//   <data root>/updates/latest.json   read only, never written (ReleaseManifest)
//   user default "TAVRIXAutoCheckEnabled"  Boolean, true when absent; kept, never acted on
//
// Versions come from the information dictionary ("CFBundleShortVersionString",
// "CFBundleVersion"), else "2.0.0" and "20260923.9", and are compared with the manifest's in
// ReleaseManifest's order of releases. The manifest is read once at creation (whatever the
// toggle says) and on each check command, on the manager's worker; the result comes back in one
// queued call. A toggle change is written to the user defaults on the worker too. GUI thread
// otherwise.

#include "app/shell/TavrixWorkspaceCommands.hpp"
#include "app/update/ReleaseManifest.hpp"

#include <QThreadPool>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tavrix {

class TavrixUserDefaults;

class AutoUpdateManager final : public ServerUpdateCommandsModel {
    Q_OBJECT
  public:
    static constexpr const char* automaticCheckKey = "TAVRIXAutoCheckEnabled";
    static constexpr const char* applyStatus =
        "서명된 업데이트는 '업데이트 확인…'에서 확인해 주세요. 이 메뉴는 직접 설치하지 않습니다.";

    struct Options {
        std::function<nlohmann::json()> info;          // default: TavrixAppInfo::main()
        std::optional<std::filesystem::path> dataRoot; // default: NativeRuntimeDataRoot::tavrixRoot()
        TavrixUserDefaults* defaults = nullptr;        // default: TavrixUserDefaults::standard()
    };

    explicit AutoUpdateManager(Options options, QObject* parent = nullptr);
    ~AutoUpdateManager() override;

    // The application's manager, made on first use (its start-up check begins then).
    [[nodiscard]] static std::shared_ptr<AutoUpdateManager> shared();

    [[nodiscard]] bool hasUpdateAvailable() const override { return hasUpdateAvailable_; }
    [[nodiscard]] std::string availableVersion() const override { return availableVersion_; }
    [[nodiscard]] std::string availableBuild() const { return availableBuild_; }
    [[nodiscard]] std::string currentVersion() const override { return currentVersion_; }
    [[nodiscard]] std::string currentBuild() const override { return currentBuild_; }
    [[nodiscard]] std::string updateStatusText() const override { return updateStatusText_; }
    [[nodiscard]] bool isChecking() const { return isChecking_; }
    [[nodiscard]] std::optional<std::chrono::system_clock::time_point> lastCheckedDate() const {
        return lastCheckedDate_;
    }
    [[nodiscard]] bool automaticCheckEnabled() const override { return automaticCheckEnabled_; }
    void setAutomaticCheckEnabled(bool enabled) override;
    void checkForUpdates() override;
    void applyAtomicUpdate() override;
    void syncAndRebuildLocalSubstrate() override;

    // Waits for the worker (tests, quitting).
    void waitForWorker();

  Q_SIGNALS:
    void checkFinished();

  private:
    void startCheck(bool command);
    void apply(const ReleaseManifestRead& read);

    Options options_;
    std::string currentVersion_ = "2.0.0";
    std::string currentBuild_ = "20260923.9";
    std::string updateStatusText_ = "최신 상태 (Up to date)";
    bool isChecking_ = false;
    bool hasUpdateAvailable_ = false;
    std::string availableVersion_;
    std::string availableBuild_;
    std::optional<std::chrono::system_clock::time_point> lastCheckedDate_;
    bool automaticCheckEnabled_ = true;
    QThreadPool worker_;
};

} // namespace tavrix
