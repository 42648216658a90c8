#pragma once
// The byte and digest functions of the Drumo records: one digest form for every Drumo and
// Pellix value. A value is first put in its JSON form by its own toJSON (dates as seconds
// since 2001-01-01T00:00:00Z as a number, bytes as Base64 text, URLs as FileURL::encode
// text), then written compactly with keys sorted and "/" not escaped (the platform
// writer), and hashed; digests are 64 lower-case hexadecimal digits. Stateless.

#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Clock.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavrix::NativeDrumoModelBytes {

// SHA-256 of the compact sorted JSON text of `value`. Throws PlatformJSONError for a value
// the writer refuses.
[[nodiscard]] std::string digest(const nlohmann::json& value);
[[nodiscard]] std::string sha256(ByteView bytes);
[[nodiscard]] std::string sha256(std::string_view text);
// "^[a-f0-9]{64}$"
[[nodiscard]] bool validSHA256(std::string_view text) noexcept;
// "^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$"
[[nodiscard]] bool validID(std::string_view text) noexcept;

// The JSON form of a date: seconds since the reference date as a number.
[[nodiscard]] nlohmann::json encodeDate(WallTime time);
// A date read back to the nearest microsecond; JSONDecodingError::dataCorrupted for a value
// that is not a number or lies outside the dates a WallTime holds.
[[nodiscard]] WallTime decodeDate(const nlohmann::json& value, std::string_view key);
// `time` floored to whole microseconds, the precision a stored date keeps.
[[nodiscard]] WallTime floorToMicroseconds(WallTime time);

// True for an absolute path that is its own standard form: no "." or ".." component and no
// empty component, as a file URL must be to name one place only. A trailing "/" (a folder's
// URL) is allowed.
[[nodiscard]] bool isStandardAbsolutePath(const std::filesystem::path& path);
// The file URL form of a path, and the path of a file URL text (JSONDecodingError::dataCorrupted
// when it is not one).
[[nodiscard]] std::string encodeURL(const std::filesystem::path& path);
[[nodiscard]] std::filesystem::path decodeURL(const nlohmann::json& value, std::string_view key);

} // namespace tavrix::NativeDrumoModelBytes
