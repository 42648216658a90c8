#pragma once
// The rules every product port reads its request by. A port is a pure checker: one JSON
// object in, one flat receipt out ("authority" "none", effect flags always false), or its one
// error. Values are never converted: a number is no string and a string no boolean. A missing
// key, a null and a value of another type all read as "nothing".
//
// Stateless; safe on any thread.

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix::NativeProductPort {

// The member under `key` of an object request; nothing when absent or the request is no object.
[[nodiscard]] const nlohmann::json* member(const nlohmann::json& request, std::string_view key);
// A string with at least one byte (blanks count; nothing is trimmed).
[[nodiscard]] std::optional<std::string> nonEmptyString(const nlohmann::json& request, std::string_view key);
// A string equal to one of `allowed`, compared exactly.
[[nodiscard]] std::optional<std::string> oneOf(const nlohmann::json& request, std::string_view key,
                                               std::initializer_list<std::string_view> allowed);
// The JSON literals true and false, and a number equal to 1 or 0 (read as true and false).
[[nodiscard]] std::optional<bool> lenientBoolean(const nlohmann::json& request, std::string_view key);
// Only the JSON literals true and false.
[[nodiscard]] std::optional<bool> strictBoolean(const nlohmann::json& request, std::string_view key);
// A string of exactly 64 lower-case hexadecimal digits, nothing before or after.
[[nodiscard]] std::optional<std::string> digest(const nlohmann::json& request, std::string_view key);
// True when the request is an object whose keys, as a set, are exactly `keys`.
[[nodiscard]] bool hasExactKeys(const nlohmann::json& request, std::initializer_list<std::string_view> keys);

} // namespace tavrix::NativeProductPort
