#pragma once
// Runs one outside program as a child, waits for it and hands back its exit status and its
// two output streams. No shell, no search of PATH: the executable is started by its path.
//
// The child leads a process group of its own; stop signals go to the whole group, so a
// descendant that still holds a pipe ends with it. Its environment is ours without the
// variables that would redirect it (LD_*, GIT_*, proxy settings), with PATH "/usr/bin:/bin"
// and "PYTHONDONTWRITEBYTECODE" "1", and then the caller's overrides (which win).
//
// Two modes:
//   bounded (limits given): standard input is /dev/null; both streams are read without
//     blocking until the child has exited and both have ended. Past `maxSeconds`, or when a
//     chunk would take a stream past its cap, the group gets SIGTERM, SIGKILL 0.2 s later,
//     the child is reaped and the call throws BoundedCommandError; partial output is dropped.
//   unbounded (no limits): standard input is inherited; two reader threads take both streams
//     to their end while the call waits for the child, without a time limit but the token's
//     (a descendant that keeps a pipe open is stopped with the group when it is cancelled).
// A cancelled token stops the child the same way and throws CancellationError::cancelled.
// A failed launch or pipe close throws std::system_error. Every call has reaped its child
// and closed its pipes when it returns or throws. Safe on any thread; calls share nothing.

#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Cancellation.hpp"
#include "runtime/foundation/Environment.hpp"
#include "runtime/foundation/Error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(BoundedCommandError, invalidLimits, timeout, stdoutLimit, stderrLimit, pipeRead)
TAVRIX_ERROR_CASES(CommandRunnerError, nonZeroExit, unsupportedManagedOperation)

struct CommandLimits {
    static constexpr double maximumSeconds = 300;
    static constexpr std::int64_t maximumBytes = 4'194'304;

    double maxSeconds = 0;           // finite, above 0, at most 300
    std::int64_t maxStdoutBytes = 0; // 1 to 4,194,304
    std::int64_t maxStderrBytes = 0; // 1 to 4,194,304
};

struct RawCommandResult {
    std::string executable;
    std::vector<std::string> arguments; // without the executable
    // The exit status; for a child ended by a signal, the signal number.
    std::int32_t exitCode = 0;
    Bytes standardOutput;
    Bytes standardError;

    friend bool operator==(const RawCommandResult&, const RawCommandResult&) = default;
};

struct CommandResult {
    std::string executable;
    std::vector<std::string> arguments;
    std::int32_t exitCode = 0;
    // Decoded as UTF-8, every invalid sequence replaced by U+FFFD.
    std::string standardOutput;
    std::string standardError;

    // The non-blank streams, untrimmed, standard output first, joined by "\n\nstderr:\n" (a
    // stream alone carries no label), cut after `limit` user-perceived characters with
    // "\n...<truncated>" appended.
    [[nodiscard]] std::string summarizedOutput(std::size_t limit) const;

    friend bool operator==(const CommandResult&, const CommandResult&) = default;
};

// Error<CommandRunnerError> with its payload: the run of a non-zero exit, or the refused
// operation. what() is "Command failed with exit code <n>: <executable> <arguments...>" or
// "Unsupported managed operation: <operation>"; neither includes the output.
class CommandRunnerFailure : public Error<CommandRunnerError> {
  public:
    [[nodiscard]] static CommandRunnerFailure nonZeroExit(CommandResult result);
    [[nodiscard]] static CommandRunnerFailure unsupportedManagedOperation(std::string operation);

    [[nodiscard]] const std::optional<CommandResult>& result() const noexcept { return result_; }
    [[nodiscard]] const std::string& operation() const noexcept { return operation_; }

  private:
    CommandRunnerFailure(CommandRunnerError code, std::string message) : Error(code, std::move(message)) {}
    std::optional<CommandResult> result_;
    std::string operation_;
};

namespace CommandRunner {

inline constexpr std::string_view childSearchPath = "/usr/bin:/bin";

// The child's environment built from `inherited`: redirecting variables dropped, PATH fixed,
// PYTHONDONTWRITEBYTECODE "1", then `overrides`.
[[nodiscard]] Environment childEnvironment(const Environment& inherited, const Environment& overrides);

// The result whatever the exit code; throws BoundedCommandError (bounded mode),
// CancellationError or std::system_error.
[[nodiscard]] RawCommandResult runRaw(const std::filesystem::path& executable,
                                      const std::vector<std::string>& arguments,
                                      const Environment& environmentOverrides = {},
                                      const std::optional<std::filesystem::path>& currentDirectory = std::nullopt,
                                      const std::optional<CommandLimits>& limits = std::nullopt,
                                      const CancellationToken& token = {});

// runRaw, decoded; an exit code other than 0 throws CommandRunnerFailure::nonZeroExit.
[[nodiscard]] CommandResult run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                const Environment& environmentOverrides = {},
                                const std::optional<std::filesystem::path>& currentDirectory = std::nullopt,
                                const std::optional<CommandLimits>& limits = std::nullopt,
                                const CancellationToken& token = {});

// UTF-8 with every invalid sequence (each maximal invalid subpart) replaced by U+FFFD.
[[nodiscard]] std::string decodeReplacing(ByteView bytes);

} // namespace CommandRunner
} // namespace tavrix
