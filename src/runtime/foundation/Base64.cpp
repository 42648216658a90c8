/*
 * Converts between byte strings and padded base64 through OpenSSL's block functions. Decoding
 * checks the alphabet and padding itself first, because the library call skips surrounding
 * whitespace and counts padding as data.
 */
#include "runtime/foundation/Base64.hpp"

#include <openssl/evp.h>

namespace tavrix::Base64 {

std::string encode(ByteView bytes) {
    // Each started group of three bytes takes four characters, so 4 bytes give 8. The terminating
    // NUL that EVP_EncodeBlock adds lands on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::optional<Bytes> decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alphabet =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        const bool padding = c == '=' && i + 2 >= text.size();
        if (!alphabet && !padding) {
            return std::nullopt;
        }
    }
    // The loop accepts '=' in either of the last two places, so "TQ=A" gets this far and is
    // refused here.
    if (text.size() >= 2 && text[text.size() - 2] == '=' && text.back() != '=') {
        return std::nullopt;
    }
    Bytes out(text.size() / 4 * 3);
    const int written =
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (written < 0) {
        return std::nullopt;
    }
    std::size_t size = static_cast<std::size_t>(written);
    // EVP_DecodeBlock returns three bytes per group, padding included: "TQ==" yields 3, and the
    // two '=' bring it down to 1.
    if (!text.empty() && text.back() == '=') --size;
    if (text.size() >= 2 && text[text.size() - 2] == '=') --size;
    out.resize(size);
    return out;
}

} // namespace tavrix::Base64
