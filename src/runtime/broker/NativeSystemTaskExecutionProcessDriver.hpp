#pragma once
// Starts one outside command-line agent as a child that leads a new process group of
// its own (posix_spawn with a new group, a chdir file action and every descriptor above
// 2 closed), with three pipes, an empty signal mask, default TERM/INT/HUP/QUIT/PIPE
// dispositions, a fixed environment overlay and a monotonic deadline.
//
// Each child is owned by a lifecycle: one reader thread captures standard output and
// standard error up to their byte limits (bytes past a limit are read and dropped so the
// child never blocks), input is fed with non-blocking writes bounded by the deadline,
// and the group is ended with a graded sequence (TERM and CONT to group and child, 0.2 s
// grace, KILL, 0.5 s reap, 0.2 s settle). The child is observed with waitid(WNOWAIT) and
// reaped only by its own pid (never waitpid(-1)); a child that cannot be reaped within
// the bounds is left to a background thread in a blocking waitpid on that pid.
//
// Locks: every process operation holds the lifecycle lock for its whole run (at most
// about 0.9 s); the reader takes only a buffer's lock. Order: lifecycle, then buffer.
// Signals and waits never throw; their outcomes are the snapshot's flags. Dropping the
// last reference to a running process ends its group.

#include "runtime/broker/NativeTaskExecutionProcessDriver.hpp"
#include "runtime/foundation/Environment.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace tavrix {

class NativeSystemTaskExecutionProcessDriver final : public NativeTaskExecutionStandardInputDriver {
  public:
    static constexpr std::size_t maximumInputBytes = 32768;

    // `environment` absent means the current process environment. SIGPIPE is ignored
    // process-wide from the first driver on: writes to a closed input pipe must fail, not kill.
    NativeSystemTaskExecutionProcessDriver(
        std::vector<std::filesystem::path> searchDirectories, std::optional<Environment> environment = std::nullopt,
        std::shared_ptr<NativeTaskProcessOperations> operations = std::make_shared<NativePOSIXTaskProcessOperations>());

    // Only "codex", "claude" and "gemini" are looked for (anything else is absent without
    // touching the file system): the first search directory holding an executable regular file.
    [[nodiscard]] std::optional<std::filesystem::path> resolve(std::string_view executableNamed) override;

    // Fails with NativeTaskExecutionBrokerError::invalidRequest before any process exists
    // (input over 32,768 bytes; NUL in the executable, an argument or the directory; an
    // environment name empty or holding "=" or NUL; a value holding NUL), with
    // std::system_error for a failing spawn or pipe, and with processStartFailed when the
    // input cannot be fed before the deadline or while the child still runs.
    [[nodiscard]] std::shared_ptr<NativeTaskExecutionProcess>
    start(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
          const std::optional<std::filesystem::path>& workingDirectory,
          const NativeTaskExecutionLimits& limits) override;
    [[nodiscard]] std::shared_ptr<NativeTaskExecutionProcess>
    start(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
          const std::optional<std::filesystem::path>& workingDirectory, const NativeTaskExecutionLimits& limits,
          const Bytes& standardInput) override;

    [[nodiscard]] const std::vector<std::filesystem::path>& searchDirectories() const { return searchDirectories_; }
    // The child's environment: the base, PATH replaced by the search directories joined
    // with ":", and "CI" and "GEMINI_CLI_TRUST_WORKSPACE" set to "true".
    [[nodiscard]] std::optional<Environment> childEnvironment() const override;

    // The executable search folders of the connection detector: the entries of PATH, in order.
    [[nodiscard]] static std::vector<std::filesystem::path> searchDirectoriesFromPath(const Environment& environment);

  private:
    std::vector<std::filesystem::path> searchDirectories_;
    std::optional<Environment> explicitEnvironment_;
    std::shared_ptr<NativeTaskProcessOperations> operations_;
};

} // namespace tavrix
