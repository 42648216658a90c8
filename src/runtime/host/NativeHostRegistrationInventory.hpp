#pragma once
// Reports, without changing anything, which of the product's hook and MCP registrations
// the outside coding tools' configuration files carry, where the programs keep them
// (NativeOutsideToolHomes: below the home, or where CODEX_HOME, CLAUDE_CONFIG_DIR and
// GEMINI_CLI_HOME put them):
//   codex   Codex's hooks.json         events UserPromptSubmit, PreToolUse, Stop   (session: UserPromptSubmit)
//   claude  Claude Code's settings.json  events UserPromptSubmit, PreToolUse, Stop (session: UserPromptSubmit)
//   gemini  Gemini CLI's settings.json events BeforeAgent, BeforeTool, AfterAgent  (session: BeforeAgent)
// and the product's MCP table "[mcp_servers.tavrix]" in Codex's config.toml. A program whose home
// variable is unusable (blank or relative) has its rows "configuration_unverified", its file unread.
//
// Files are read strictly (Gemini CLI's settings with the comments that program takes): no link is
// followed in the last component, at most 64 KiB, and a file whose size or times change while it is
// read counts as unreadable. A hook command
// counts only when it names one of the product's scripts by an absolute path in a fixed
// form; with `requireBundledScriptMatch` the script's bytes must also equal the runtime
// bundle's copy ("host-assets/scripts/<name>"), so without that copy nothing counts.
// Never fails: every problem becomes a status. Reads only; starts nothing.

#include "runtime/hostconfig/NativeOutsideToolHomes.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

struct NativeHostRegistrationInventory {
    bool requireBundledScriptMatch = false;
    // The application bundle whose embedded interpreter and context script a hook may name.
    std::optional<std::filesystem::path> embeddedApplication;
    // The activation-policy file an embedded-application hook command must name.
    std::optional<std::filesystem::path> activationPolicy;

    // The document "tavrix.host_registration_inventory.v1" (see the source for its shape).
    [[nodiscard]] nlohmann::json inspect(const NativeOutsideToolHomes& tools) const;

    // The product script a hook command runs for `host`, or nothing when the command is not
    // a provable registration.
    [[nodiscard]] std::optional<std::string> directRegistration(const std::string& command,
                                                                const std::vector<std::string>& names,
                                                                const std::string& host) const;
};

namespace NativeHostRegistrationInventoryWords {
// The command's words: refused (nothing) for any of ; | & < > ` $ \ LF CR, an open quote,
// or no word at all. Quotes group and are dropped; there is no escape character.
[[nodiscard]] std::optional<std::vector<std::string>> split(const std::string& command);
} // namespace NativeHostRegistrationInventoryWords

} // namespace tavrix
