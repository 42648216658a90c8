#include "runtime/foundation/FileURL.hpp"

namespace tavrix::FileURL {

namespace {

bool isPathSafe(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        return true;
    }
    switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '/':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
        return true;
    default:
        return false;
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::string encode(const std::filesystem::path& absolutePath) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (char ch : absolutePath.native()) {
        const auto c = static_cast<unsigned char>(ch);
        if (isPathSafe(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

std::optional<std::filesystem::path> decode(std::string_view text) {
    constexpr std::string_view scheme = "file://";
    if (text.size() < scheme.size() || text.substr(0, scheme.size()) != scheme) {
        return std::nullopt;
    }
    std::string_view rest = text.substr(scheme.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    const auto authority = rest.substr(0, slash);
    if (!authority.empty() && authority != "localhost") {
        return std::nullopt;
    }
    rest = rest.substr(slash);
    std::string path;
    path.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char ch = rest[i];
        if (ch == '?' || ch == '#') {
            return std::nullopt;
        }
        if (ch == '%') {
            if (i + 2 >= rest.size()) {
                return std::nullopt;
            }
            const int high = hexValue(rest[i + 1]);
            const int low = hexValue(rest[i + 2]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            path.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            path.push_back(ch);
        }
    }
    return std::filesystem::path(path);
}

} // namespace tavrix::FileURL
