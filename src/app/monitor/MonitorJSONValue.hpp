#pragma once
// The application side's general JSON value: every runtime answer the application holds without
// a typed record (the observation-learning projections, the evidence reads) reaches it as one
// of these. Integers and floating-point numbers stay apart: a number written without fraction
// or exponent that fits 64 signed bits is `int`, any other number `double` ("1.0" and
// "9223372036854775808" included). Objects keep one member per key, ordered by key bytes.
//
// Reading a text is strict (UTF-8, one value, no repeated key, numbers within the double
// range) and refuses nesting deeper than `maximumDepth`, so a value read from outside can
// always be copied, written and destroyed without running out of stack. Every failure is a
// JSONDecodingError::dataCorrupted. No equality is defined: callers compare what they read.
//
// Named apart from the runtime's own JSONValue (responder/JSONValue.hpp): two types of one name in
// namespace tavrix would share their template instances in a program that links both.

#include "runtime/json/JSONDecoding.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrix {

struct MonitorJSONValue {
    using Array = std::vector<MonitorJSONValue>;
    using Object = std::map<std::string, MonitorJSONValue, std::less<>>;
    struct Null {};
    // The cases in this order: bool, int, double, string, array, object, null.
    using Storage = std::variant<bool, std::int64_t, double, std::string, Array, Object, Null>;
    enum class Kind { boolean, integer, real, string, array, object, null };

    // Containers nested deeper than this (a top-level array or object is depth 1) are refused.
    static constexpr std::size_t maximumDepth = 512;

    Storage storage = Null{};

    MonitorJSONValue() = default;
    MonitorJSONValue(bool value) : storage(value) {}
    MonitorJSONValue(std::int64_t value) : storage(value) {}
    MonitorJSONValue(int value) : storage(static_cast<std::int64_t>(value)) {}
    MonitorJSONValue(double value) : storage(value) {}
    MonitorJSONValue(std::string value) : storage(std::move(value)) {}
    MonitorJSONValue(const char* value) : storage(std::string(value)) {}
    MonitorJSONValue(Array value) : storage(std::move(value)) {}
    MonitorJSONValue(Object value) : storage(std::move(value)) {}
    MonitorJSONValue(Null) {}

    [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(storage.index()); }
    [[nodiscard]] bool isNull() const noexcept { return kind() == Kind::null; }
    [[nodiscard]] const bool* boolean() const noexcept { return std::get_if<bool>(&storage); }
    [[nodiscard]] const std::int64_t* integer() const noexcept { return std::get_if<std::int64_t>(&storage); }
    [[nodiscard]] const double* real() const noexcept { return std::get_if<double>(&storage); }
    [[nodiscard]] const std::string* string() const noexcept { return std::get_if<std::string>(&storage); }
    [[nodiscard]] const Array* array() const noexcept { return std::get_if<Array>(&storage); }
    [[nodiscard]] const Object* object() const noexcept { return std::get_if<Object>(&storage); }

    // The text form of a scalar: "true"/"false", the integer in decimal, the shortest decimal
    // text that reads back to the same double with ".0" added to a whole number ("2.0", "0.5",
    // "1e+16"), a string itself. Arrays, objects and null have none.
    [[nodiscard]] std::optional<std::string> asString() const;

    // The member under `key` when this is an object that holds it; nothing otherwise.
    [[nodiscard]] const MonitorJSONValue* operator[](std::string_view key) const noexcept;

    // The value one JSON text holds (see above).
    [[nodiscard]] static MonitorJSONValue parse(std::string_view text);
    // The value of a document; dataCorrupted when it nests deeper than `maximumDepth`.
    [[nodiscard]] static MonitorJSONValue fromJSON(const nlohmann::json& document);
    // The document this value writes: integers as integers, doubles as floating-point numbers.
    [[nodiscard]] nlohmann::json toJSON() const;
};

} // namespace tavrix
