/*
 * Gives a test one ordered record of what the shell asked of four collaborators. Each recorder
 * appends a fixed label to a ShellCallLog shared by pointer, so the order of calls across
 * different collaborators shows, not just the order within one. recordingCollaborators() wires
 * them all to the same log.
 */
#pragma once
// Shell collaborators that only record what the shell asked of them, in order.

#include "app/shell/ShellCollaborators.hpp"

#include <memory>
#include <string>
#include <vector>

namespace tavrix::test {

// Starting the supervisor and then stopping the monitor leaves {"supervisor.start",
// "monitor.stop"}. Appends take no lock, so recorded calls must not overlap.
struct ShellCallLog {
    std::vector<std::string> calls;
};

class RecordingMonitor final : public TavrixAppMonitor {
  public:
    explicit RecordingMonitor(std::shared_ptr<ShellCallLog> log) : log_(std::move(log)) {}
    void stop() override { log_->calls.push_back("monitor.stop"); }

  private:
    std::shared_ptr<ShellCallLog> log_;
};

class RecordingUpdateController final : public ServerUpdateController {
  public:
    explicit RecordingUpdateController(std::shared_ptr<ShellCallLog> log) : log_(std::move(log)) {}
    void startIfConfigured() override { log_->calls.push_back("update.startIfConfigured"); }

  private:
    std::shared_ptr<ShellCallLog> log_;
};

class RecordingSession final : public SessionContinuityController {
  public:
    explicit RecordingSession(std::shared_ptr<ShellCallLog> log) : log_(std::move(log)) {}
    void closeSession() override { log_->calls.push_back("session.close"); }

  private:
    std::shared_ptr<ShellCallLog> log_;
};

class RecordingSupervisor final : public BootstrapSupervisorControl {
  public:
    explicit RecordingSupervisor(std::shared_ptr<ShellCallLog> log) : log_(std::move(log)) {}
    void startSupervisor() override { log_->calls.push_back("supervisor.start"); }
    void stopSupervisor() override { log_->calls.push_back("supervisor.stop"); }

  private:
    std::shared_ptr<ShellCallLog> log_;
};

// The caller keeps its own pointer to read the calls afterwards; the recorders share ownership, so
// the log lives as long as any of them. It must not be null, since each recorder dereferences it
// without a check.
inline ShellCollaborators recordingCollaborators(const std::shared_ptr<ShellCallLog>& log) {
    ShellCollaborators collaborators;
    collaborators.monitor = std::make_shared<RecordingMonitor>(log);
    collaborators.updateController = std::make_shared<RecordingUpdateController>(log);
    collaborators.sessionController = std::make_shared<RecordingSession>(log);
    collaborators.supervisor = std::make_shared<RecordingSupervisor>(log);
    return collaborators;
}

} // namespace tavrix::test
