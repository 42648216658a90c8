#pragma once
// The software updater the server update controller drives: it reads the feed and fetches,
// verifies and stages the archive, but only when the controller asks for a check. The
// controller starts it once, keeps its automatic checks and downloads off, and asks for a
// user-visible or a background check after authorizing one. GUI thread.

namespace tavrix {

class TavrixUpdaterDriver {
  public:
    virtual ~TavrixUpdaterDriver() = default;
    virtual void start() = 0;
    virtual void setAutomaticallyChecksForUpdates(bool enabled) = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool enabled) = 0;
    virtual void checkForUpdates() = 0;
    virtual void checkForUpdatesInBackground() = 0;
};

} // namespace tavrix
