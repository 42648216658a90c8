#pragma once
// Keeps a workspace window on screen and runs the shell's start and quit steps.
//   will finish launching: installs the activation handler (normal launches);
//   did finish launching:  window-recovery checks after 0.5 s, 3 s and 6 s, then the server
//                          update controller and the bootstrap supervisor (normal launches);
//   became active:         one recovery check on the next event-loop turn;
//   quit (should terminate, e.g. a quit command; will terminate, at aboutToQuit when the
//                          application really quits): stop the monitor, stop the supervisor,
//                          then close the session (the quit's last record), once for the life
//                          of the delegate whichever callbacks run; will stop work does the
//                          stops alone, before the quit's last records (QuitBound). Closing a
//                          window that is not the last is not quitting.
// A fixture launch skips the activation handler, the timed checks, the services and the
// quit steps. Timers and queued calls are tied to this object and do nothing once it is gone.

#include "app/shell/ShellCollaborators.hpp"

#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <array>
#include <chrono>
#include <functional>

namespace tavrix {

class SingleInstanceCoordinator;

class AppDelegate : public QObject {
    Q_OBJECT
  public:
    struct Options {
        bool isFixtureLaunch = false;
        ShellCollaborators collaborators;
        SingleInstanceCoordinator* coordinator = nullptr;
        std::array<std::chrono::milliseconds, 3> recoveryDelays = {
            std::chrono::milliseconds(500), std::chrono::milliseconds(3000), std::chrono::milliseconds(6000)};
        // Whether the application is the active one; defaults to Qt's application state.
        std::function<bool()> isApplicationActive;
        // Creates the recovery window when no workspace window is left.
        std::function<QMainWindow*()> makeRecoveryWindow;
    };

    explicit AppDelegate(Options options, QObject* parent = nullptr);
    ~AppDelegate() override;

    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    void applicationDidBecomeActive();
    // Always true; brings a window back when none is visible.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    void applicationShouldTerminate();
    void applicationWillStopWork();
    void applicationWillTerminate();

    // Brings a workspace window forward, or creates (once) and shows the recovery window.
    void presentWorkspaceIfNeeded();
    // Presents only when nothing is on screen and the application is active.
    void recoverMissingWorkspaceWithoutInterruptingInteraction();

    [[nodiscard]] QMainWindow* recoveryWindow() const { return recoveryWindow_; }
    [[nodiscard]] bool isFixtureLaunch() const { return options_.isFixtureLaunch; }

  private:
    void runShutdownSteps();
    void stopServices();
    [[nodiscard]] bool applicationActive() const;

    Options options_;
    QPointer<QMainWindow> recoveryWindow_;
    bool shutdownStepsRun_ = false;
    bool servicesStopped_ = false;
};

} // namespace tavrix
