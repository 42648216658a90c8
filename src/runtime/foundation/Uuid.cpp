/*
 * Fills buffers with secure random bytes and builds, prints and parses UUIDs on top of that. The
 * text forms share one path: the bytes become 32 hex digits, hyphens are inserted, and the
 * upper-case form converts the result.
 */
#include "runtime/foundation/Uuid.hpp"

#include "runtime/foundation/Sha256.hpp"

#include <cctype>
#include <climits>
#include <openssl/rand.h>
#include <stdexcept>

namespace tavrix {

void secureRandomBytes(std::uint8_t* buffer, std::size_t count) {
    while (count > 0) {
        // RAND_bytes takes an int length, so larger requests go in chunks of at most INT_MAX. A
        // failure in a later chunk throws with the earlier ones already written.
        const int chunk = count > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
        if (RAND_bytes(buffer, chunk) != 1) {
            throw std::runtime_error("secure random bytes unavailable");
        }
        buffer += chunk;
        count -= static_cast<std::size_t>(chunk);
    }
}

Uuid Uuid::random() {
    Uuid id;
    secureRandomBytes(id.bytes.data(), id.bytes.size());
    // The high four bits become version 4 and, in byte 8, the top two bits become the variant 10.
    // For example, 0xAB turns into 0x4B here, and 0xFF into 0xBF below.
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
    return id;
}

std::string Uuid::lowercaseString() const {
    const std::string hex = hexLower(bytes);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20, 12);
}

std::string Uuid::uppercaseString() const {
    std::string text = lowercaseString();
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    Uuid id;
    std::size_t out = 0;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int hi = nibble(text[i]);
        // Each group has an even number of digits, so a pair never straddles a hyphen and i + 1
        // stays within the 36 characters.
        const int lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        id.bytes[out++] = static_cast<std::uint8_t>((hi << 4) | lo);
        i += 2;
    }
    return id;
}

} // namespace tavrix
