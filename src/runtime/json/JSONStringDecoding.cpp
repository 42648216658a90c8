#include "json/JSONStringDecoding.hpp"

#include "foundation/Unicode.hpp"

namespace tavrix::JSONStringDecoding {

namespace {

int hexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

long hex4(std::string_view text) noexcept {
    if (text.size() < 4) return -1;
    long result = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const int digit = hexValue(text[k]);
        if (digit < 0) return -1;
        result = result * 16 + digit;
    }
    return result;
}

std::size_t escape(std::string_view text, char32_t* scalar) noexcept {
    if (text.size() < 2 || text[0] != '\\') return 0;
    char32_t decoded = 0;
    std::size_t length = 2;
    switch (text[1]) {
    case '"': decoded = U'"'; break;
    case '\\': decoded = U'\\'; break;
    case '/': decoded = U'/'; break;
    case 'b': decoded = U'\b'; break;
    case 'f': decoded = U'\f'; break;
    case 'n': decoded = U'\n'; break;
    case 'r': decoded = U'\r'; break;
    case 't': decoded = U'\t'; break;
    case 'u': {
        const long unit = hex4(text.substr(2));
        if (unit < 0) return 0;
        length = 6;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return 0;
        decoded = static_cast<char32_t>(unit);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const std::string_view rest = text.substr(6);
            if (rest.size() < 6 || rest[0] != '\\' || rest[1] != 'u') return 0;
            const long low = hex4(rest.substr(2));
            if (low < 0xDC00 || low > 0xDFFF) return 0;
            length = 12;
            decoded = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
        }
        break;
    }
    default: return 0;
    }
    if (scalar != nullptr) *scalar = decoded;
    return length;
}

std::optional<std::string> decode(std::string_view content) {
    std::string out;
    out.reserve(content.size());
    std::size_t k = 0;
    while (k < content.size()) {
        const std::size_t backslash = content.find('\\', k);
        if (backslash == std::string_view::npos) {
            out.append(content.substr(k));
            break;
        }
        out.append(content.substr(k, backslash - k));
        char32_t scalar = 0;
        const std::size_t length = escape(content.substr(backslash), &scalar);
        if (length == 0) return std::nullopt;
        if (length == 2) out.push_back(static_cast<char>(scalar));
        else out += unicode::encode(scalar);
        k = backslash + length;
    }
    return out;
}

} // namespace tavrix::JSONStringDecoding
