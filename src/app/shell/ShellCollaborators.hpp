#pragma once
// The long-lived services the shell starts and stops but does not own the working of: the
// application monitor, the in-process runtime client, the server update controller, the
// session-continuity controller and the always-on bootstrap supervisor. Each is an interface
// so the shell runs (and is tested) without them; an absent one is simply skipped.
// Every stop/close operation must be safe to repeat: the shell calls them on every quit path.

#include "app/monitor/ApplicationRuntimeDocuments.hpp"
#include "app/monitor/TavrixClient.hpp"
#include "app/shell/SessionContinuityRuntime.hpp"

#include <memory>
#include <optional>
#include <string>

namespace tavrix {

class TavrixAppMonitor {
  public:
    virtual ~TavrixAppMonitor() = default;
    // Stops polling and clears the refreshing flag; safe to repeat.
    virtual void stop() = 0;
    // Follows the runtime's bootstrap state: polls only in ready (starting once; a repeated
    // ready changes nothing) and stops in every other state. A monitor that never polls only
    // stops.
    virtual void transition(ShellBootstrapState state) {
        if (state != ShellBootstrapState::ready) stop();
    }
};

class ServerUpdateController {
  public:
    virtual ~ServerUpdateController() = default;
    // Does nothing when the update configuration is incomplete or the updater already exists.
    virtual void startIfConfigured() = 0;
};

class SessionContinuityController {
  public:
    virtual ~SessionContinuityController() = default;
    // Closes the open session once; later calls do nothing.
    virtual void closeSession() = 0;
};

class BootstrapSupervisorControl {
  public:
    virtual ~BootstrapSupervisorControl() = default;
    virtual void startSupervisor() = 0;
    // Safe to repeat.
    virtual void stopSupervisor() = 0;
};

struct ShellCollaborators {
    std::shared_ptr<TavrixAppMonitor> monitor;
    std::shared_ptr<TavrixClient> client;
    std::shared_ptr<ServerUpdateController> updateController;
    std::shared_ptr<SessionContinuityController> sessionController;
    std::shared_ptr<BootstrapSupervisorControl> supervisor;
};

} // namespace tavrix
