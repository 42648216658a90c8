#pragma once
// Decides, for one hook event an outside coding tool reports, whether the tool may go on:
// ordinary tool calls are allowed, a few risky ones (hard resets, forced removals,
// publishing, deploying, deleting files by patch) are denied unless the session, the prompt
// and the exact action are bound by SHA-256 digests, and every other event is only observed.
// The decision comes back as a "tavrix.host_event_guard.v1" receipt that also states that
// nothing was started, stored or changed; it never carries the tool name, its input or the
// digests. A command is matched lower-cased with every run of white space read as one space,
// and git and rm runs also word by word, past git's own options ("git -C x reset --hard"), each
// word read as the shell would pass it on: without its quotes and backslashes (g""it, \rm).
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
