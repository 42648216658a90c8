#pragma once
// Decides, for one hook event an outside coding tool reports, whether the tool may go on:
// ordinary tool calls are allowed, a few risky ones (hard resets, recursive removals,
// publishing, deploying, deleting files by patch) are denied unless the session, the prompt
// and the exact action are bound by SHA-256 digests, and every other event is only observed.
// The decision comes back as a "tavrix.host_event_guard.v1" receipt that also states that
// nothing was started, stored or changed; it never carries the tool name, its input or the
// digests. A command is judged as bash and git would run it: it is read into its simple commands
// (ShellCommandWords: quotes and backslashes taken out, $'...' decoded, $IFS a space, nested
// commands of $(...), `...` and subshells included), each lower-cased, and each judged by its
// program past assignments, reserved words and the programs that run another (sudo, env, xargs,
// ...). Risky: a program bash fills in as it runs ($x, "${X:-rm}"); a hard reset; a git clean with
// any option but a dry run (-n, --dry-run); a git run whose -c sets an alias, help.autocorrect or
// clean.requireForce, or whose subcommand git does not know (an alias, a typo autocorrected, a
// program on the PATH); a recursive rm (-r, -R, --recursive), forced or not; find with -delete,
// or running a risky command; a shell's -c, or eval, with a risky command line; code handed
// inline to an interpreter (python -c, perl -e, node -e, ...); a command whose program and words
// start with "git reset --hard", "rm -rf", "npm publish", "deploy" or "publish"; and a command
// line that does not read to its end. Markers are matched only where a command starts, so quoted
// text (grep "rm -rf", a commit message) is no command.
// Pure functions: no file, no state, safe on any thread.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix::NativeHostEventGuardRuntime {

enum class Decision { allow, deny, observe };

// "allow", "deny", "observe".
[[nodiscard]] std::string_view rawValue(Decision decision) noexcept;
// The decision a raw value names exactly; nothing otherwise.
[[nodiscard]] std::optional<Decision> decision(std::string_view rawValue) noexcept;

struct Request {
    std::string host;  // "codex", "claude" or "gemini"
    std::string event; // the host's hook event name
    std::string toolName;
    std::map<std::string, std::string> toolInput;
    std::optional<std::string> sessionSHA256;
    std::optional<std::string> promptSHA256;
    // The digest the caller claims for the exact action (see actionDigest).
    std::optional<std::string> actionSHA256;
    std::string connection; // copied into the receipt

    friend bool operator==(const Request&, const Request&) = default;
};

// The receipt object with its 15 keys. Never fails.
[[nodiscard]] nlohmann::json evaluate(const Request& request);

// SHA-256 (lower-case hex) of the compact sorted {"tool_input": ..., "tool_name": ...}.
[[nodiscard]] std::string actionDigest(const Request& request);

} // namespace tavrix::NativeHostEventGuardRuntime
