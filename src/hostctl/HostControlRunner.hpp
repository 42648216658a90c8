#pragma once
// Runs one parsed TavrixHostControl command: turns its options into the runtime call, makes the
// call, and returns the exit status with the one JSON object to print. The runtime does every
// check of what the options name; this layer adds none of its own.
//
// Exit status: 0 done (verification: receipt "pass"); 1 verification did not pass; 2 usage
// (reported before anything runs); 3 a typed runtime error, nothing written; 4 written but not
// verified ("mutation_unverified") or outcome uncertain. An apply interrupted by an error the
// runtime does not type counts as uncertain.

#include "hostctl/HostControlCommandLine.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Error.hpp"

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tavrix::hostctl {

// The tool's own failures, beside the runtime's: an input file or standard input that cannot be
// read; the folder --root is to be made in does not exist and is not the user's data home; a
// --dependency of "config plan" that does not exist (at "config apply", a dependency gone since
// the plan is the runtime's stalePlan); the --host's program has its home variable (CODEX_HOME,
// CLAUDE_CONFIG_DIR, GEMINI_CLI_HOME) set to a value it cannot use, blank or relative, and no
// --home was given: nothing is read or written through it.
TAVRIX_ERROR_CASES(HostControlError, unreadableInput, missingFolder, missingDependency, unusableHome)

enum ExitStatus : int { done = 0, notPassed = 1, usageError = 2, refused = 3, unverified = 4 };

struct Outcome {
    int exitStatus = done;
    // The object for standard output; nothing for a usage error.
    std::optional<nlohmann::json> output;
    // For standard error.
    std::string diagnostic;
};

// Reads standard input up to `maximum` bytes (a longer input gives its first `maximum` bytes);
// throws HostControlError::unreadableInput.
using InputReader = std::function<Bytes(std::size_t maximum)>;

[[nodiscard]] Outcome run(const Invocation& invocation, const InputReader& standardInput);

// Reads from descriptor 0.
[[nodiscard]] Bytes readStandardInput(std::size_t maximum);

} // namespace tavrix::hostctl
