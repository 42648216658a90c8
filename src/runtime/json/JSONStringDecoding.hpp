#pragma once
// Decoding of JSON string escapes (RFC 8259): the two-character escapes and "\uXXXX", where a
// UTF-16 surrogate is accepted only as a high one directly followed by an escaped low one.
// Bytes outside escapes are left to the caller: each reader checks control characters and
// UTF-8 in its own pass. Stateless.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix::JSONStringDecoding {

// The value of the four hex digits that start `text`, or -1 (fewer than four, or not hex).
[[nodiscard]] long hex4(std::string_view text) noexcept;

// The escape sequence at the start of `text` (which starts with a backslash): its length in
// bytes, or 0 when JSON does not allow it (an unknown letter, short or non-hex digits, a low
// surrogate alone, a high surrogate not followed by an escaped low one). When `scalar` is given
// it receives the character the escape stands for.
[[nodiscard]] std::size_t escape(std::string_view text, char32_t* scalar = nullptr) noexcept;

// The content of a string token (between its quotes) with its escapes decoded, or nothing when
// an escape is not allowed (see `escape`). Other bytes are copied as they stand.
[[nodiscard]] std::optional<std::string> decode(std::string_view content);

} // namespace tavrix::JSONStringDecoding
