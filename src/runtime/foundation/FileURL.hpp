#pragma once
// File URLs as records store them (RFC 8089): "file://" followed by the absolute path,
// each byte outside the path-safe set percent-encoded ("/a b" -> "file:///a%20b").
// Decoding accepts an empty or "localhost" authority and refuses any other URL.

#include "runtime/foundation/Error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

namespace FileURL {

[[nodiscard]] std::string encode(const std::filesystem::path& absolutePath);
// The path of a file URL text, or nothing when the text is not a file URL with an absolute path.
[[nodiscard]] std::optional<std::filesystem::path> decode(std::string_view text);

} // namespace FileURL
} // namespace tavrix
