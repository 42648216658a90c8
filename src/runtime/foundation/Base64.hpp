#pragma once
// Standard base64 (RFC 4648, with padding, no line breaks): the form records use for byte strings.

#include "runtime/foundation/Bytes.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tavrix::Base64 {

[[nodiscard]] std::string encode(ByteView bytes);
// The bytes, or nothing when `text` is not padded standard base64.
[[nodiscard]] std::optional<Bytes> decode(std::string_view text);

} // namespace tavrix::Base64
