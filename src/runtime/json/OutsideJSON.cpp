#include "runtime/json/OutsideJSON.hpp"

#include "runtime/json/ScannedJSONDocument.hpp"
#include "runtime/json/StrictJSONScan.hpp"

namespace tavrix::OutsideJSON {

namespace {

bool isBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipBlanks(std::string_view text, std::size_t at) noexcept {
    while (at < text.size() && isBlank(text[at]))
        ++at;
    return at;
}

// Where the value starting at `at` ends: past its closing quote or bracket, or, for a bare
// scalar, at the first blank or punctuation after it. Only quotes, escapes and brackets are
// looked at; npos when the text ends inside a string or a container.
std::size_t valueEnd(std::string_view text, std::size_t at) noexcept {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
                if (depth == 0) return i + 1;
            }
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            ++depth;
            break;
        case ']':
        case '}':
            if (depth == 0) return i;
            if (--depth == 0) return i + 1;
            break;
        case ',':
        case ':':
            if (depth == 0) return i;
            break;
        default:
            if (depth == 0 && isBlank(c)) return i;
            break;
        }
    }
    return depth == 0 && !inString ? text.size() : std::string_view::npos;
}

bool walk(std::string_view text, bool isObject,
          const std::function<bool(std::string_view key, std::string_view value)>& visit) {
    std::size_t at = skipBlanks(text, 0);
    if (at == text.size() || text[at] != (isObject ? '{' : '[')) return false;
    const char close = isObject ? '}' : ']';
    at = skipBlanks(text, at + 1);
    if (at < text.size() && text[at] == close) return skipBlanks(text, at + 1) == text.size();
    for (;;) {
        std::string_view key;
        if (isObject) {
            if (at == text.size() || text[at] != '"') return false;
            const std::size_t keyEnd = valueEnd(text, at);
            if (keyEnd == std::string_view::npos) return false;
            key = text.substr(at, keyEnd - at);
            at = skipBlanks(text, keyEnd);
            if (at == text.size() || text[at] != ':') return false;
            at = skipBlanks(text, at + 1);
        }
        const std::size_t end = valueEnd(text, at);
        if (end == std::string_view::npos || end == at) return false;
        if (!visit(key, text.substr(at, end - at))) return false;
        at = skipBlanks(text, end);
        if (at == text.size()) return false;
        if (text[at] == close) return skipBlanks(text, at + 1) == text.size();
        if (text[at] != ',') return false;
        at = skipBlanks(text, at + 1);
    }
}

} // namespace

bool forEachMember(std::string_view text,
                   const std::function<bool(std::string_view key, std::string_view value)>& visit) {
    return walk(text, true, visit);
}

bool forEachElement(std::string_view text, const std::function<bool(std::string_view value)>& visit) {
    return walk(text, false, [&](std::string_view, std::string_view value) { return visit(value); });
}

bool withinDepth(std::string_view text, std::size_t maximumDepth) noexcept {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i; // the escaped byte never ends the string
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > maximumDepth) return false;
            break;
        case ']':
        case '}':
            if (depth > 0) --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

nlohmann::json parse(std::string_view text, std::size_t maximumDepth) {
    if (maximumDepth > PlatformJSON::maximumDepth) return nlohmann::json(nlohmann::json::value_t::discarded);
    // A text the strict scan accepts without a repeated key (every text this system writes) is
    // built from its tokens as they stand, in a fraction of the reader's time; anything else (a
    // repeated key, which the reader takes with its last value, or a text it refuses) goes to
    // the reader, after the depth check.
    if (const auto scanned = StrictJSONScan::scan(text, maximumDepth); scanned.syntaxValid && !scanned.firstDuplicate)
        if (auto built = ScannedJSONDocument::build(text)) return std::move(*built);
    if (!withinDepth(text, maximumDepth)) return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

} // namespace tavrix::OutsideJSON
