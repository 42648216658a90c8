#pragma once
// The runtime's restricted JSON value: text, signed 64-bit integer, boolean, array,
// object and null; no floating-point numbers, so every number has one written form.
//
// Reading tries null, boolean, int64, text, array, object in that order, so true, 1
// and "1" stay three different values; a fraction, an exponent or an integer beyond
// int64 anywhere inside a value makes the whole value unreadable (typeMismatch).
// Equality: same case and equal content; texts (and object keys) compare as
// canonically equivalent Unicode, arrays in order, objects in any member order; a
// member holding null is kept and differs from an absent member.
// This type writes no bytes itself: digests and size limits go through
// NativeHandoffJSON::canonical of `toJSON()`.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

namespace tavrix {

class NativeCanonicalJSON {
  public:
    // Cases in declaration order.
    enum class Kind { string, number, boolean, array, object, null };
    using Array = std::vector<NativeCanonicalJSON>;
    using Object = std::map<std::string, NativeCanonicalJSON>;

    NativeCanonicalJSON() = default; // null
    static NativeCanonicalJSON string(std::string text);
    static NativeCanonicalJSON number(std::int64_t value);
    static NativeCanonicalJSON boolean(bool value);
    static NativeCanonicalJSON array(Array elements);
    static NativeCanonicalJSON object(Object members);
    static NativeCanonicalJSON null() { return {}; }

    [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
    // The payload of each case; std::bad_variant_access for another case.
    [[nodiscard]] const std::string& text() const { return std::get<std::string>(value_); }
    [[nodiscard]] std::int64_t integer() const { return std::get<std::int64_t>(value_); }
    [[nodiscard]] bool flag() const { return std::get<bool>(value_); }
    [[nodiscard]] const Array& elements() const { return std::get<Array>(value_); }
    [[nodiscard]] const Object& members() const { return std::get<Object>(value_); }

    // The bare JSON value of the case.
    [[nodiscard]] nlohmann::json toJSON() const;
    // Fails with JSONDecodingError::typeMismatch when no case fits (any nested part
    // included); no partial value is returned.
    [[nodiscard]] static NativeCanonicalJSON fromJSON(const nlohmann::json& json);

    bool operator==(const NativeCanonicalJSON& other) const;

  private:
    struct Null {
        bool operator==(const Null&) const = default;
    };
    std::variant<std::string, std::int64_t, bool, Array, Object, Null> value_{Null{}};
};

} // namespace tavrix
