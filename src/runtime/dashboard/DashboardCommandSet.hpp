#pragma once
// The dashboard's closed list of what it may run against the project checkout. Identifiers
// select fixed argument lists; nothing runs through a shell and no text from a page becomes a
// program path.
//   observation: the project's dashboard script (10 s, 4 MiB standard output, 64 KiB
//     standard error), and its output read as a dashboard observation (300 s old at most);
//   legacy control plane (session launch, agent message): always refused,
//     "legacy_control_plane_not_owned", before any interpreter is looked up;
//   managed operations on a fixed allow-list (exact text), each a project script run without
//     limits, or one of the two audits; "refresh-dashboard" is refused
//     ("legacy_html_renderer_not_owned") and any other identifier with itself as payload;
//   the run archive link audit over the symbolic links of <workspace>/runs and the worktree
//     status audit through git, both answered as command results whose standard output is the
//     packet in compact sorted JSON.
// Python children run the owned interpreter with "-I" "-B" and get "TAVRIX_PROJECT_ROOT"; git
// gets "GIT_OPTIONAL_LOCKS" "0" and core.fsmonitor off through GIT_CONFIG_COUNT. Each child is
// started through CommandRunner (its environment rule applies). Every call blocks its thread
// until its child is done: callers keep it off the GUI thread. A plain value; keeps nothing.

#include "runtime/dashboard/AppPaths.hpp"
#include "runtime/dashboard/CommandRunner.hpp"
#include "runtime/dashboard/NativeDashboardObservation.hpp"
#include "runtime/scopedfile/NativeWorktreeStatusAuditRuntime.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

class DashboardCommandSet {
  public:
    static constexpr CommandLimits observationLimits{10, 4'194'304, 65'536};
    static constexpr double maximumObservationAgeSeconds = 300;
    static constexpr std::string_view legacyModule = "morlenn_control_plane";

    // `git` and `gitTimeLimit` are the worktree status audit's: the system git, within the
    // audit's time limit, unless a test passes others.
    explicit DashboardCommandSet(
        AppPaths paths, std::filesystem::path git = std::filesystem::path(NativeWorktreeStatusAuditRuntime::systemGit),
        std::chrono::milliseconds gitTimeLimit = NativeWorktreeStatusAuditRuntime::gitTimeLimit)
        : paths_(std::move(paths)), git_(std::move(git)), gitTimeLimit_(gitTimeLimit) {}

    [[nodiscard]] const AppPaths& paths() const noexcept { return paths_; }

    // The renderer script in the project root, bounded by `observationLimits`.
    [[nodiscard]] CommandResult runDashboardObservation() const;
    // Its standard output read by NativeDashboardObservation::read at `now`.
    [[nodiscard]] NativeDashboardObservation
    readDashboardObservation(std::string_view expectedProjectID, WallTime now = std::chrono::system_clock::now()) const;
    // Always throw CommandRunnerFailure unsupportedManagedOperation("legacy_control_plane_not_owned").
    [[nodiscard]] CommandResult runLaunchSession(const std::string& mode, const std::optional<std::string>& sessionID,
                                                 const std::optional<std::string>& source) const;
    [[nodiscard]] CommandResult runAgentMessage(const std::string& message,
                                                const std::optional<std::string>& source) const;
    // A cancelled token stops the operation's child and throws CancellationError.
    [[nodiscard]] CommandResult runManagedOperation(const std::string& commandID,
                                                    const CancellationToken& token = {}) const;

    // executable "native.run_archive_link_audit", the runs folder as the one argument, exit 0.
    // A runs folder that cannot be listed (missing, a link) throws std::filesystem::filesystem_error.
    [[nodiscard]] CommandResult nativeRunArchiveLinkAudit(const CancellationToken& token = {}) const;
    // executable "native.worktree_status_audit", the status run's arguments, exit 0 whatever git
    // did; the packet says whether git worked, standard error carries git's error text. git runs
    // as the worktree status audit runs it (NativeWorktreeStatusAuditRuntime::audit: its
    // environment, the config reads, the work tree and index reads before the status, no descent
    // into submodules, which the packet then names), each run bounded (standard input /dev/null),
    // all of them within the audit's time limit.
    [[nodiscard]] CommandResult nativeWorktreeStatusAudit(const CancellationToken& token = {}) const;

  private:
    [[nodiscard]] CommandResult python(const std::vector<std::string>& arguments, const Environment& extra,
                                       const std::filesystem::path& directory,
                                       const std::optional<CommandLimits>& limits,
                                       const CancellationToken& token = {}) const;

    AppPaths paths_;
    std::filesystem::path git_;
    std::chrono::milliseconds gitTimeLimit_;
};

} // namespace tavrix
