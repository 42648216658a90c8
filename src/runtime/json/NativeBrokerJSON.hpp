#pragma once
// The value model of records shared with the product's scripts, with a strict parser
// and a canonical writer whose bytes equal Python's
//   json.dumps(v, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
// Integers and floating-point numbers stay apart: "1" is `integer`, "1.0" is `real`,
// and reals are written as Python's repr writes them (`pythonFloat`). Strings use the
// escaping of NativeHandoffJSON. Values compare by meaning: 1 == 1.0.
//
// Parsing: nesting deeper than 64 containers is refused before anything else, then
// the strict settings check, then this parser (integers within int64, finite reals).
// A real beyond the double range ("1e400") is this parser's `number`, not the strict
// check's error, unless the text has another fault the strict check reports.

#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Error.hpp"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeBrokerJSONInvalid, json, number, depth)

namespace NativeBrokerJSON {

using Invalid = NativeBrokerJSONInvalid;

inline constexpr int maximumDepth = 64;

// One immutable JSON value.
class Value {
  public:
    enum class Kind { object, array, string, integer, real, boolean, null };
    using Member = std::pair<std::string, Value>;
    // Members sorted by key bytes, keys unique.
    using Object = std::vector<Member>;
    using Array = std::vector<Value>;

    Value() noexcept : storage_(nullptr) {}
    Value(std::nullptr_t) noexcept : storage_(nullptr) {}
    Value(bool value) noexcept : storage_(value) {}
    Value(int value) noexcept : storage_(static_cast<std::int64_t>(value)) {}
    Value(long value) noexcept : storage_(static_cast<std::int64_t>(value)) {}
    Value(long long value) noexcept : storage_(static_cast<std::int64_t>(value)) {}
    Value(double value) noexcept : storage_(value) {}
    Value(const char* value) : storage_(std::string(value)) {}
    Value(std::string_view value) : storage_(std::string(value)) {}
    Value(std::string value) noexcept : storage_(std::move(value)) {}
    Value(Array elements) noexcept : storage_(std::move(elements)) {}

    // An object from members in any order; a repeated key throws `json`.
    [[nodiscard]] static Value object(std::vector<Member> members);

    [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }
    [[nodiscard]] const Object* objectMembers() const noexcept { return std::get_if<Object>(&storage_); }
    [[nodiscard]] const Array* array() const noexcept { return std::get_if<Array>(&storage_); }
    [[nodiscard]] const std::string* string() const noexcept { return std::get_if<std::string>(&storage_); }
    [[nodiscard]] std::optional<std::int64_t> integer() const noexcept;
    [[nodiscard]] std::optional<double> real() const noexcept;
    [[nodiscard]] std::optional<bool> boolean() const noexcept;
    [[nodiscard]] bool isNull() const noexcept { return kind() == Kind::null; }

    // The member's value when this is an object that has the key; nothing otherwise.
    [[nodiscard]] const Value* operator[](std::string_view key) const noexcept;

    // True when both mean the same JSON value (integer 1 equals real 1.0; strings by bytes).
    [[nodiscard]] bool semanticEquals(const Value& other) const noexcept;
    // less: self is smaller. Nothing unless both are numbers that can be compared.
    [[nodiscard]] std::optional<std::strong_ordering> compareNumbers(const Value& other) const noexcept;

    friend bool operator==(const Value& a, const Value& b) noexcept { return a.semanticEquals(b); }

  private:
    struct FromObject {};
    Value(FromObject, Object members) noexcept : storage_(std::move(members)) {}
    friend class Parser;

    // Alternative order follows Kind.
    std::variant<Object, Array, std::string, std::int64_t, double, bool, std::nullptr_t> storage_;
};

// The top-level value of `document` (always an object).
[[nodiscard]] Value parse(const Bytes& document);
// Python-compatible canonical bytes; throws `number` for a non-finite real and `json`
// for a string that is not valid UTF-8.
[[nodiscard]] Bytes canonical(const Value& value);
// The same, as text.
[[nodiscard]] std::string canonicalText(const Value& value);
// Python's repr of a finite double ("0.1", "1e-05", "100.0", "-0.0"); throws `number`
// for infinities and NaN.
[[nodiscard]] std::string pythonFloat(double value);

} // namespace NativeBrokerJSON
} // namespace tavrix
