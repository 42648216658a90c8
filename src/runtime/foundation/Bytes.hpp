/*
 * Defines the owning buffer and the read-only view used for binary data, with conversions from and
 * to text that copy bytes unchanged, without any encoding check.
 */
#pragma once
// Byte buffers and conversions between text and bytes.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

[[nodiscard]] inline Bytes toBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
[[nodiscard]] inline std::string toString(ByteView bytes) { return std::string(bytes.begin(), bytes.end()); }
// Borrows instead of copying: the view is valid only while the characters behind `text` stay alive
// and in place.
[[nodiscard]] inline ByteView asBytes(std::string_view text) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

} // namespace tavrix
