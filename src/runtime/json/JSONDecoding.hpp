#pragma once
// Typed decoding of JSON records. A record's reader asks for its members by key; a
// missing key, a null where a value is required, a value of the wrong JSON type or a
// value its record rejects each fail with one typed error whose message names the key
// ("key: description"). Optional members may be missing or null.

#include "runtime/foundation/Error.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(JSONDecodingError, keyNotFound, valueNotFound, typeMismatch, dataCorrupted)

namespace JSONDecoding {

// Fails with dataCorrupted and the message "key: description".
[[noreturn]] void corrupted(std::string_view key, std::string_view description);

// The object itself; typeMismatch when `value` is not an object.
const nlohmann::json& object(const nlohmann::json& value);
// The member `key`: keyNotFound when missing, valueNotFound when null.
const nlohmann::json& required(const nlohmann::json& object, std::string_view key);
// The member `key` as it is, null included: keyNotFound only when missing. For members whose
// value may itself be JSON null.
const nlohmann::json& present(const nlohmann::json& object, std::string_view key);
// The member `key`, or nothing when missing or null.
const nlohmann::json* optional(const nlohmann::json& object, std::string_view key);

[[nodiscard]] std::string string(const nlohmann::json& value, std::string_view key);
[[nodiscard]] bool boolean(const nlohmann::json& value, std::string_view key);
[[nodiscard]] std::int64_t int64(const nlohmann::json& value, std::string_view key);
[[nodiscard]] std::int32_t int32(const nlohmann::json& value, std::string_view key);
[[nodiscard]] double number(const nlohmann::json& value, std::string_view key);
[[nodiscard]] std::vector<std::string> strings(const nlohmann::json& value, std::string_view key);

// Shorthands for members of an object.
[[nodiscard]] std::string requiredString(const nlohmann::json& object, std::string_view key);
[[nodiscard]] std::optional<std::string> optionalString(const nlohmann::json& object, std::string_view key);
[[nodiscard]] bool requiredBoolean(const nlohmann::json& object, std::string_view key);
[[nodiscard]] std::optional<bool> optionalBoolean(const nlohmann::json& object, std::string_view key);
[[nodiscard]] std::int64_t requiredInt64(const nlohmann::json& object, std::string_view key);
[[nodiscard]] std::optional<std::int64_t> optionalInt64(const nlohmann::json& object, std::string_view key);
[[nodiscard]] double requiredNumber(const nlohmann::json& object, std::string_view key);

// The array under `key`, each element read by `T::fromJSON`; nothing when the key is missing or null.
template <class T>
[[nodiscard]] std::optional<std::vector<T>> optionalRecords(const nlohmann::json& object, std::string_view key) {
    const auto* value = optional(object, key);
    if (!value) return std::nullopt;
    if (!value->is_array()) fail(JSONDecodingError::typeMismatch, std::string(key) + ": Expected an array");
    std::vector<T> out;
    for (const auto& element : *value)
        out.push_back(T::fromJSON(element));
    return out;
}

} // namespace JSONDecoding
} // namespace tavrix
