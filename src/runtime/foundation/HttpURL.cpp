#include "runtime/foundation/HttpURL.hpp"

namespace tavrix {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Printable ASCII without space, quotes and the other characters a URL never carries raw.
bool acceptableText(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c >= 0x7F) return false;
        switch (c) {
        case '"':
        case '<':
        case '>':
        case '\\':
        case '^':
        case '`':
        case '{':
        case '|':
        case '}':
            return false;
        case '%':
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            break;
        default:
            break;
        }
    }
    return true;
}

} // namespace

std::optional<HttpURL> HttpURL::parse(std::string_view text) {
    if (!acceptableText(text)) return std::nullopt;
    HttpURL url;

    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return std::nullopt;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    url.scheme = std::string(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return std::nullopt;
    rest.remove_prefix(2);

    // Fragment first, then query, then the authority/path split.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        url.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    std::string_view authority = rest;
    if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
        authority = rest.substr(0, slash);
        url.path = std::string(rest.substr(slash));
    }

    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        if (const auto separator = userInfo.find(':'); separator != std::string_view::npos) {
            url.user = std::string(userInfo.substr(0, separator));
            url.password = std::string(userInfo.substr(separator + 1));
        } else {
            url.user = std::string(userInfo);
        }
    }

    std::string_view portText;
    bool hasPortSeparator = false;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        url.host = std::string(authority.substr(0, close + 1));
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            hasPortSeparator = true;
            portText = after.substr(1);
        }
    } else {
        const auto separator = authority.find(':');
        url.host = std::string(authority.substr(0, separator));
        if (separator != std::string_view::npos) {
            hasPortSeparator = true;
            portText = authority.substr(separator + 1);
        }
        if (url.host.find_first_of("[]") != std::string::npos) return std::nullopt;
    }
    if (hasPortSeparator && !portText.empty()) {
        if (portText.size() > 5) return std::nullopt;
        int port = 0;
        for (const char c : portText) {
            if (!isDigit(c)) return std::nullopt;
            port = port * 10 + (c - '0');
        }
        url.port = port;
    }
    return url;
}

} // namespace tavrix
