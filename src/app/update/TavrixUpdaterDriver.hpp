#pragma once
// The software updater the server update controller drives: it reads the feed and fetches,
// verifies and stages the archive, but only when the controller asks for a check. The
// controller starts it once, keeps its automatic checks and downloads off, and asks for a
// user-visible or a background check after authorizing one. GUI thread.
//
// The updater asks its delegate (the controller) before each step, always on the GUI thread.
// Questions whose answer needs the update policy runtime answer through a callback, called
// later on the GUI thread exactly once; the updater's own worker waits for it, the GUI never
// does.

#include "app/update/UpdateConfiguration.hpp"

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

// The kinds of checks the updater knows; the controller admits only the first two.
enum class TavrixUpdateCheckKind { userVisible, background, updateInformation };

// One item of the feed, as the updater found it.
struct TavrixUpdateItem {
    std::string buildNumber;               // the enclosure's tavrix:build, as written
    std::string displayVersion;            // the enclosure's tavrix:version, as written
    std::optional<std::string> archiveURL; // the enclosure's url
    std::uint64_t archiveLength = 0;       // the enclosure's length
    // {"enclosure": {"url": …, "length": …, "build": …, "version": …, "ed25519": …}}: the
    // enclosure's attributes, all as strings.
    nlohmann::json properties = nlohmann::json::object();
};

// The archive request the updater is about to send.
struct TavrixDownloadRequest {
    std::string url;
    std::optional<std::uint64_t> expectedLength; // set by the delegate
    std::string expectedSHA256;                  // lower-case hex, set by the delegate
};

class TavrixUpdaterDelegate {
  public:
    virtual ~TavrixUpdaterDelegate() = default;
    // Nothing when a check of `kind` may run, else the refusal.
    [[nodiscard]] virtual std::optional<UpdateError> mayPerformUpdateCheck(TavrixUpdateCheckKind kind) = 0;
    // The system-profile keys that may go with the feed request.
    [[nodiscard]] virtual std::vector<std::string> allowedSystemProfileKeys() = 0;
    // `answer(nothing)` lets the updater go on with the item (offer it); a refusal ends the cycle.
    virtual void shouldProceedWithUpdate(const TavrixUpdateItem& item, TavrixUpdateCheckKind kind,
                                         std::function<void(std::optional<UpdateError>)> answer) = 0;
    // `answer` gets the request to send, possibly pointed elsewhere.
    virtual void willDownloadUpdate(const TavrixUpdateItem& item, TavrixDownloadRequest request,
                                    std::function<void(TavrixDownloadRequest)> answer) = 0;
    virtual void didDownloadUpdate(const TavrixUpdateItem& item) = 0;
    // True: the updater waits for `continuation` before it hands the package over. A
    // continuation dropped without a call means the hand-off is refused.
    [[nodiscard]] virtual bool shouldPostponeRelaunch(const TavrixUpdateItem& item,
                                                      std::function<void()> continuation) = 0;
    virtual void willInstallUpdate(const TavrixUpdateItem& item) = 0;
    // The end of every cycle the updater started, with the failure's description when it failed.
    virtual void didFinishUpdateCycle(TavrixUpdateCheckKind kind, const std::optional<std::string>& error) = 0;
};

class TavrixUpdaterDriver {
  public:
    virtual ~TavrixUpdaterDriver() = default;
    // The delegate asked before each step (outlives the driver's cycles; set before start).
    virtual void setDelegate(TavrixUpdaterDelegate* /*delegate*/) {}
    virtual void start() = 0;
    virtual void setAutomaticallyChecksForUpdates(bool enabled) = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool enabled) = 0;
    virtual void checkForUpdates() = 0;
    virtual void checkForUpdatesInBackground() = 0;
    // Ends a running cycle (quitting): every wait is released, nothing more is asked.
    virtual void stop() {}
};

} // namespace tavrix
