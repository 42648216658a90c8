/*
 * Reads typed values out of parsed JSON and turns each mismatch into one error carrying the key.
 * Work is split in two layers: lookups find a member and judge whether it is missing or null, and
 * converters check the type of a value already found. The required and optional shorthands chain
 * one of each. Lookups hand back references or pointers into the caller's JSON, while converters
 * return independent values.
 */
#include "runtime/json/JSONDecoding.hpp"

#include <cmath>
#include <limits>

namespace tavrix::JSONDecoding {

namespace {

// Being noreturn, it can close a function that returns a value, as at the end of int64, without a
// return statement after it.
[[noreturn]] void failAt(JSONDecodingError code, std::string_view key, std::string_view description) {
    std::string message(key);
    message += ": ";
    message += description;
    fail(code, std::move(message));
}

} // namespace

void corrupted(std::string_view key, std::string_view description) {
    failAt(JSONDecodingError::dataCorrupted, key, description);
}

const nlohmann::json& object(const nlohmann::json& value) {
    if (!value.is_object()) {
        // No key is known at this point, so the message starts with the bare separator: ":
        // Expected an object".
        failAt(JSONDecodingError::typeMismatch, "", "Expected an object");
    }
    return value;
}

// The result refers into objectValue, so it must not outlive that JSON or be kept across changes
// to it.
const nlohmann::json& required(const nlohmann::json& objectValue, std::string_view key) {
    const auto& checked = object(objectValue);
    const auto it = checked.find(key);
    if (it == checked.end()) {
        failAt(JSONDecodingError::keyNotFound, key, "No value associated with key");
    }
    // Null gets its own error here, before a converter could report it as a type mismatch.
    if (it->is_null()) {
        failAt(JSONDecodingError::valueNotFound, key, "Expected a value but found null");
    }
    return *it;
}

const nlohmann::json& present(const nlohmann::json& objectValue, std::string_view key) {
    const auto& checked = object(objectValue);
    const auto it = checked.find(key);
    if (it == checked.end()) {
        failAt(JSONDecodingError::keyNotFound, key, "No value associated with key");
    }
    return *it;
}

const nlohmann::json* optional(const nlohmann::json& objectValue, std::string_view key) {
    const auto& checked = object(objectValue);
    const auto it = checked.find(key);
    if (it == checked.end() || it->is_null()) {
        return nullptr;
    }
    // Points at the element inside the caller's JSON, with the same lifetime limit as the
    // reference from required.
    return &*it;
}

std::string string(const nlohmann::json& value, std::string_view key) {
    if (!value.is_string()) {
        failAt(JSONDecodingError::typeMismatch, key, "Expected a string");
    }
    return value.get<std::string>();
}

bool boolean(const nlohmann::json& value, std::string_view key) {
    if (!value.is_boolean()) {
        failAt(JSONDecodingError::typeMismatch, key, "Expected a boolean");
    }
    return value.get<bool>();
}

std::int64_t int64(const nlohmann::json& value, std::string_view key) {
    if (value.is_number_integer()) {
        // The library's integer test is also true for unsigned values, which can exceed the signed
        // range. Without this check 9223372036854775808 would come back as a negative number.
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            failAt(JSONDecodingError::dataCorrupted, key, "Number does not fit");
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // A whole number written with a fraction or exponent still decodes, as it does on the
        // platform. The range is checked before the conversion, which is undefined outside it
        // (and for NaN). Both bounds (-2^63 and 2^63) are exact in a double and both are
        // refused: an integer that fits 64 bits never reaches this path, so -2^63 here is the
        // rounded form of text below the range (-9223372036854775809).
        constexpr double lowest = -9223372036854775808.0;
        constexpr double pastHighest = 9223372036854775808.0;
        // The range test is written as a negation so that NaN, for which both comparisons are
        // false, is refused as well. The trunc test then separates 1e3, which decodes as 1000,
        // from 2.5, which fails.
        if (!(d > lowest && d < pastHighest) || std::trunc(d) != d) {
            failAt(JSONDecodingError::dataCorrupted, key, "Number does not fit");
        }
        return static_cast<std::int64_t>(d);
    }
    failAt(JSONDecodingError::typeMismatch, key, "Expected an integer");
}

// Narrowing from int64 keeps its rules, so 5.0 decodes as 5. A value such as 2147483648 passes the
// wide step and is refused here.
std::int32_t int32(const nlohmann::json& value, std::string_view key) {
    const auto wide = int64(value, key);
    if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max()) {
        failAt(JSONDecodingError::dataCorrupted, key, "Number does not fit");
    }
    return static_cast<std::int32_t>(wide);
}

// Integers are accepted too and converted to double, so those beyond 2^53 may be rounded:
// 9007199254740993 becomes 9007199254740992.
double number(const nlohmann::json& value, std::string_view key) {
    if (!value.is_number()) {
        failAt(JSONDecodingError::typeMismatch, key, "Expected a number");
    }
    return value.get<double>();
}

std::vector<std::string> strings(const nlohmann::json& value, std::string_view key) {
    if (!value.is_array()) {
        failAt(JSONDecodingError::typeMismatch, key, "Expected an array");
    }
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        // One element of the wrong type, null included, fails the whole list. The error names the
        // array's key, not the element's index.
        out.push_back(string(element, key));
    }
    return out;
}

std::string requiredString(const nlohmann::json& objectValue, std::string_view key) {
    return string(required(objectValue, key), key);
}

// Only a missing or null member gives an empty result; a member of another type still fails, so
// bad data is not mistaken for absence.
std::optional<std::string> optionalString(const nlohmann::json& objectValue, std::string_view key) {
    if (const auto* member = optional(objectValue, key)) {
        return string(*member, key);
    }
    return std::nullopt;
}

bool requiredBoolean(const nlohmann::json& objectValue, std::string_view key) {
    return boolean(required(objectValue, key), key);
}

// A stored false comes back as an optional that holds false, so callers must tell "has a value"
// apart from the value itself.
std::optional<bool> optionalBoolean(const nlohmann::json& objectValue, std::string_view key) {
    if (const auto* member = optional(objectValue, key)) {
        return boolean(*member, key);
    }
    return std::nullopt;
}

std::int64_t requiredInt64(const nlohmann::json& objectValue, std::string_view key) {
    return int64(required(objectValue, key), key);
}

// Conversion follows int64 once the member is found: 7.0 gives 7, whereas 7.5 fails instead of
// counting as absent.
std::optional<std::int64_t> optionalInt64(const nlohmann::json& objectValue, std::string_view key) {
    if (const auto* member = optional(objectValue, key)) {
        return int64(*member, key);
    }
    return std::nullopt;
}

double requiredNumber(const nlohmann::json& objectValue, std::string_view key) {
    return number(required(objectValue, key), key);
}

} // namespace tavrix::JSONDecoding
