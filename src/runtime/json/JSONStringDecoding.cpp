#include "runtime/json/JSONStringDecoding.hpp"

#include "runtime/foundation/Unicode.hpp"

#include <cstring>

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
    case '"':
        decoded = U'"';
        break;
    case '\\':
        decoded = U'\\';
        break;
    case '/':
        decoded = U'/';
        break;
    case 'b':
        decoded = U'\b';
        break;
    case 'f':
        decoded = U'\f';
        break;
    case 'n':
        decoded = U'\n';
        break;
    case 'r':
        decoded = U'\r';
        break;
    case 't':
        decoded = U'\t';
        break;
    case 'u': {
        const long unit = hex4(text.substr(2));
        if (unit < 0) return 0;
        length = 6;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return 0;
        decoded = static_cast<char32_t>(unit);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // Cannot throw: `hex4` succeeded, so at least six bytes are present.
            const std::string_view rest = text.substr(6);
            if (rest.size() < 6 || rest[0] != '\\' || rest[1] != 'u') return 0;
            const long low = hex4(rest.substr(2));
            // The lower bound also catches the -1 that `hex4` gives for bad digits.
            if (low < 0xDC00 || low > 0xDFFF) return 0;
            length = 12;
            // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            decoded = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
        }
        break;
    }
    default:
        return 0;
    }
    // Reached only on success, so a refused escape leaves the caller's `scalar` untouched.
    if (scalar != nullptr) *scalar = decoded;
    return length;
}

std::optional<std::string> decode(std::string_view content) {
    // Escapes only shorten the text: the decoded bytes are written in place, then cut to size.
    std::string out(content.size(), '\0');
    char* written = out.data();
    const char* p = content.data();
    const char* const end = p + content.size();
    while (true) {
        const auto* backslash = static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(end - p)));
        const char* const runEnd = backslash == nullptr ? end : backslash;
        std::memcpy(written, p, static_cast<std::size_t>(runEnd - p));
        written += runEnd - p;
        // The tail after the last escape has been copied by now, even when it is empty.
        if (backslash == nullptr) break;
        char32_t scalar = 0;
        const std::string_view rest(backslash, static_cast<std::size_t>(end - backslash));
        const std::size_t length = escape(rest, &scalar);
        if (length == 0) return std::nullopt;
        if (scalar < 0x80) {
            *written++ = static_cast<char>(scalar);
        } else {
            const std::string encoded = unicode::encode(scalar);
            std::memcpy(written, encoded.data(), encoded.size());
            written += encoded.size();
        }
        // Skipping the whole escape keeps the second backslash of an escaped backslash from being
        // taken as the start of another.
        p = backslash + length;
    }
    out.resize(static_cast<std::size_t>(written - out.data()));
    return out;
}

} // namespace tavrix::JSONStringDecoding
