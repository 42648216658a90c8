#pragma once
// The product's MCP profile in the Codex configuration text (config.toml): the table
// "[mcp_servers.tavrix]". The edits go through a line reader; it reads only what it needs and
// calls everything else it cannot place safely "unsupported_editing":
//   - a multi-line string ("""/''') anywhere: its lines cannot be told from table lines;
//   - the profile written any other way: a header naming mcp_servers.tavrix with other spacing or
//     quoting, an array of tables, a dotted key or inline table ("mcp_servers.tavrix = ..." at the
//     top, "tavrix = ..." or "tavrix.x = ..." under "[mcp_servers]");
//   - "mcp_servers = ..." at the top, whatever its value: an inline table holds every server at
//     once (the profile among them or not), so nothing can be added to it;
//   - an "enabled" line in the table whose value is not a bare true or false, or two of them.
// Otherwise: no header "missing", two or more "conflict", an "enabled = false" line in the table
// "disabled", else "enabled". Sub-tables written "[mcp_servers.tavrix.<bare key>]" belong to the
// profile and are left alone. The table runs from its header to the next header line.
// What the lines say is then checked against the text read as TOML (TOMLDocument, keys with
// their escapes decoded), and is "unsupported_editing" when they disagree: a text that does not
// read as TOML (a byte-order mark included; two profile headers stay "conflict"); "missing" when
// the parsed file holds mcp_servers.tavrix after all ("[mcp_servers.\"tav\u0072ix\"]"), or when
// the table an append would add does not read back as the switched-off profile ("[[mcp_servers]]",
// an inline "mcp\u005Fservers" table); "enabled"/"disabled" when the parsed profile is absent or
// its "enabled" says otherwise.
//
// Edits keep every other byte:
//   - appendingDisabledProfile adds, after the text (ended first by the file's own line ending
//     when it does not end with one), a blank line and the table: "enabled = false" first (so a
//     reader that ends the table at the first "[" still sees it), then `command` and `args`;
//   - disabling turns the table's "enabled = true" into "enabled = false", or, without an
//     "enabled" line, adds "enabled = false" right below the header.
// Line endings: CR LF when the text holds one, else LF. Stateless.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::NativeCodexMCPProfile {

inline constexpr std::string_view header = "[mcp_servers.tavrix]";

enum class Status { missing, disabled, enabled, conflict, unsupportedEditing };

// "missing", "disabled", "enabled", "conflict", "unsupported_editing".
[[nodiscard]] std::string_view statusName(Status status);

// The status of the profile in `text`, which the caller has checked to be UTF-8.
[[nodiscard]] Status classify(std::string_view text);

// `text` with the switched-off profile appended; meant for a text whose status is missing.
[[nodiscard]] std::string appendingDisabledProfile(std::string_view text, std::string_view command,
                                                   const std::vector<std::string>& args);

// `text` with the profile switched off; nothing when its status is not enabled.
[[nodiscard]] std::optional<std::string> disabling(std::string_view text);

} // namespace tavrix::NativeCodexMCPProfile
