#include "runtime/codex/NativeCodexMCPProfile.hpp"

#include "runtime/codex/TOMLDocument.hpp"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <variant>

namespace tavrix::NativeCodexMCPProfile {

namespace {

constexpr std::string_view tableName = "mcp_servers.tavrix";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool isBareKeyChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The line without a trailing comment: a "#" outside quotes starts one.
std::string_view withoutComment(std::string_view line) {
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote) {
            if (quote == '"' && c == '\\') {
                ++i;
            } else if (c == quote) {
                quote = 0;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '#') {
            return line.substr(0, i);
        }
    }
    return line;
}

// The key path of a header or key text with blanks and quotes dropped: "[ mcp_servers.'tavrix' ]"
// and "mcp_servers . tavrix" both read "mcp_servers.tavrix".
std::string looseKey(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '[' || c == ']') continue;
        out += c;
    }
    return out;
}

bool namesProfile(std::string_view loose) {
    return loose == tableName || (loose.size() > tableName.size() && loose.substr(0, tableName.size()) == tableName &&
                                  loose[tableName.size()] == '.');
}

// A canonical sub-table "[mcp_servers.tavrix.<bare key>]".
bool isCanonicalSubtable(std::string_view line) {
    constexpr std::string_view prefix = "[mcp_servers.tavrix.";
    if (line.size() <= prefix.size() + 1 || line.substr(0, prefix.size()) != prefix || line.back() != ']') return false;
    const std::string_view key = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    for (const char c : key) {
        if (!isBareKeyChar(c)) return false;
    }
    return true;
}

struct Line {
    std::size_t start = 0; // first byte
    std::size_t end = 0;   // the byte after the content, before "\n"
    std::size_t next = 0;  // first byte of the next line
};

std::vector<Line> linesOf(std::string_view text) {
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t newline = text.find('\n', start);
        const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
        lines.push_back({start, end, newline == std::string_view::npos ? text.size() : newline + 1});
        start = lines.back().next;
    }
    return lines;
}

// What reading the text found.
struct Reading {
    Status status = Status::missing;
    // The header line of the one table, and its "enabled" line when it has one.
    std::optional<Line> headerLine;
    std::optional<Line> enabledLine;
    bool enabledValue = true;
};

Reading read(std::string_view text) {
    Reading reading;
    if (text.find("\"\"\"") != std::string_view::npos || text.find("'''") != std::string_view::npos) {
        reading.status = Status::unsupportedEditing;
        return reading;
    }
    enum class Section { root, mcpServers, profile, other };
    Section section = Section::root;
    int headers = 0;
    int enabledLines = 0;
    bool unsupported = false;
    for (const Line& line : linesOf(text)) {
        const std::string_view content = trimmed(withoutComment(text.substr(line.start, line.end - line.start)));
        if (content.empty()) continue;
        if (content.front() == '[') {
            const std::string loose = looseKey(content);
            if (content == header) {
                ++headers;
                section = Section::profile;
                if (headers == 1) reading.headerLine = line;
            } else if (isCanonicalSubtable(content)) {
                section = Section::other;
            } else if (namesProfile(loose)) {
                unsupported = true;
                section = Section::other;
            } else {
                section = loose == "mcp_servers" && content.substr(0, 2) != "[[" ? Section::mcpServers : Section::other;
            }
            continue;
        }
        const std::size_t equals = content.find('=');
        const std::string key = looseKey(content.substr(0, equals == std::string_view::npos ? 0 : equals));
        switch (section) {
        case Section::root:
            // "mcp_servers = { … }" defines the whole table in one value: a header appended
            // after it would define the table a second time.
            if (namesProfile(key) || key == "mcp_servers") unsupported = true;
            break;
        case Section::mcpServers:
            if (key == "tavrix" || (key.size() > 7 && key.substr(0, 7) == "tavrix.")) unsupported = true;
            break;
        case Section::profile:
            if (key == "enabled") {
                ++enabledLines;
                const std::string_view value = trimmed(content.substr(equals + 1));
                if (value == "false" || value == "true") {
                    if (headers == 1) {
                        reading.enabledLine = line;
                        reading.enabledValue = value == "true";
                    }
                } else {
                    unsupported = true;
                }
            } else if (key.size() > 8 && key.substr(0, 8) == "enabled.") {
                unsupported = true;
            }
            break;
        case Section::other:
            break;
        }
    }
    if (unsupported || enabledLines > headers) {
        reading.status = Status::unsupportedEditing;
    } else if (headers == 0) {
        reading.status = Status::missing;
    } else if (headers > 1) {
        reading.status = Status::conflict;
    } else {
        reading.status = reading.enabledLine && !reading.enabledValue ? Status::disabled : Status::enabled;
    }
    return reading;
}

std::string lineEnding(std::string_view text) { return text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n"; }

std::string basicString(std::string_view value) {
    return nlohmann::json(std::string(value)).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

} // namespace

std::string_view statusName(Status status) {
    switch (status) {
    case Status::missing:
        return "missing";
    case Status::disabled:
        return "disabled";
    case Status::enabled:
        return "enabled";
    case Status::conflict:
        return "conflict";
    case Status::unsupportedEditing:
        return "unsupported_editing";
    }
    return "unsupported_editing";
}

Status classify(std::string_view text) {
    const Reading reading = read(text);
    if (reading.status == Status::unsupportedEditing) return reading.status;
    // What the lines say must be what the file holds as TOML, keys decoded. Without the profile,
    // the file with the table an append adds is read on from where the file's own text ends.
    TOMLValue root;
    std::optional<TOMLValue> appended;
    try {
        if (reading.status == Status::missing) {
            const std::string withProfile = appendingDisabledProfile(text, "", {});
            auto both = TOMLDocument::parsePrefixed(withProfile, text.size());
            root = std::move(both.prefix);
            if (auto* whole = std::get_if<TOMLValue>(&both.whole)) appended = std::move(*whole);
        } else {
            root = TOMLDocument::parse(text);
        }
    } catch (const Error<TOMLDocumentError>&) {
        // Two headers of the profile are refused by TOML as well; anything else that does not
        // read (a byte-order mark among them) cannot be edited safely.
        return reading.status == Status::conflict ? Status::conflict : Status::unsupportedEditing;
    }
    const TOMLValue* profile = TOMLDocument::find(root, {"mcp_servers", "tavrix"});
    switch (reading.status) {
    case Status::missing: {
        // Present under a spelling the lines do not know ("tav\u0072ix"), or nowhere; then the
        // table an append adds must read back as the switched-off profile, which it does not
        // after "[[mcp_servers]]" or an inline "mcp_servers" however its key is spelt.
        if (profile != nullptr || !appended) return Status::unsupportedEditing;
        const TOMLValue* added = TOMLDocument::find(*appended, {"mcp_servers", "tavrix", "enabled"});
        if (added == nullptr || added->kind != TOMLValue::Kind::boolean || added->text != "false")
            return Status::unsupportedEditing;
        return Status::missing;
    }
    case Status::enabled:
    case Status::disabled: {
        if (profile == nullptr || profile->kind != TOMLValue::Kind::table) return Status::unsupportedEditing;
        const TOMLValue* enabled = profile->member("enabled");
        const bool on = enabled == nullptr || enabled->text != "false";
        return on == (reading.status == Status::enabled) ? reading.status : Status::unsupportedEditing;
    }
    case Status::conflict:
    case Status::unsupportedEditing:
        break;
    }
    return reading.status;
}

std::string appendingDisabledProfile(std::string_view text, std::string_view command,
                                     const std::vector<std::string>& args) {
    const std::string eol = lineEnding(text);
    std::string out(text);
    if (!out.empty()) {
        if (out.back() != '\n') out += eol;
        out += eol;
    }
    std::string list = "[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) list += ", ";
        list += basicString(args[i]);
    }
    list += "]";
    out += std::string(header) + eol;
    out += "enabled = false" + eol;
    out += "command = " + basicString(command) + eol;
    out += "args = " + list + eol;
    return out;
}

std::optional<std::string> disabling(std::string_view text) {
    const Reading reading = read(text);
    if (reading.status != Status::enabled || !reading.headerLine) return std::nullopt;
    std::string out(text);
    if (reading.enabledLine) {
        const Line& line = *reading.enabledLine;
        const std::size_t at = out.find("true", out.find('=', line.start));
        out.replace(at, 4, "false");
        return out;
    }
    const Line& headerLine = *reading.headerLine;
    const std::string eol = lineEnding(text);
    if (headerLine.next == headerLine.end) {
        // The header is the file's last line, without an ending.
        out += eol + "enabled = false" + eol;
    } else {
        out.insert(headerLine.next, "enabled = false" + eol);
    }
    return out;
}

} // namespace tavrix::NativeCodexMCPProfile
