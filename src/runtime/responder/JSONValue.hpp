#pragma once
// The value tree of the responder verifier's strict JSON parser, and its canonical text: no
// white space, object members sorted by name in code point order, integers in plain decimal,
// number literals as they were written, strings with the short escapes and "\u00xx" for the
// other control characters, everything else (the solidus included) as UTF-8.
#include "runtime/foundation/Bytes.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tavrix {

struct JSONValue {
    struct Null {
        bool operator==(const Null&) const = default;
    };
    // A number with a fraction or an exponent, kept as its text.
    struct NumberLiteral {
        std::string text;
        bool operator==(const NumberLiteral&) const = default;
    };
    using Array = std::vector<JSONValue>;
    // One object member: its name (`first`) and value (`second`), defined below the class.
    struct Member;
    // Members in document order; names are unique (compared after NFC).
    using Object = std::vector<Member>;

    std::variant<Null, bool, std::int64_t, NumberLiteral, std::string, Array, Object> value;

    // Defined out of line: members are complete only after the class is.
    bool operator==(const JSONValue&) const;

    [[nodiscard]] bool isObject() const noexcept { return std::holds_alternative<Object>(value); }
    // The members of an object; any other value fails with invalidContract
    // "<name>_object_required".
    [[nodiscard]] const Object& object(std::string_view name) const;

    [[nodiscard]] std::string canonical() const;
    [[nodiscard]] Bytes canonicalData() const;
    // A quoted JSON string in the canonical escaping.
    [[nodiscard]] static std::string quote(std::string_view text);
};

struct JSONValue::Member {
    std::string first;
    JSONValue second;
    bool operator==(const Member&) const = default;
};

} // namespace tavrix
