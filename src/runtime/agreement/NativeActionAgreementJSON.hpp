#pragma once
// The JSON values of action agreement records: object, array, string, 64-bit integer, boolean
// and null, and nothing else: no fraction, no exponent, no integer beyond int64, so every
// number has one written form and one canonical encoding (NativeActionAgreementCanonical).
//
// A value holds its document as nlohmann's value model; whatever is built or decoded here
// keeps to the six cases. Equality is structural: objects with the same keys and equal
// values are equal whatever order they were built in.
//
// Decoding one JSON text tries null, boolean, integer, string, object, array, so true stays a
// boolean and 1 an integer; a number that is none of these anywhere in the value gives
// corruptRecord("unsupported JSON number or value"), a text that is not JSON (or nests deeper
// than `maximumDepth`) corruptRecord("JSON"). Encoding writes the canonical bytes.

#include "runtime/agreement/NativeActionAgreementError.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

class NativeActionAgreementJSON {
  public:
    // Cases in declaration order.
    enum class Case { object, array, string, integer, boolean, null };
    using Object = std::map<std::string, NativeActionAgreementJSON>;
    using Array = std::vector<NativeActionAgreementJSON>;

    // Arrays and objects read from outside are refused past this nesting (a top-level container
    // is depth 1). A record's own levels stay far below it, and an edit that copies a member
    // into the history (three levels deeper) still fits the canonical writer's bound.
    static constexpr std::size_t maximumDepth = 256;

    NativeActionAgreementJSON() = default; // null
    [[nodiscard]] static NativeActionAgreementJSON object(const Object& members);
    [[nodiscard]] static NativeActionAgreementJSON array(const Array& elements);
    [[nodiscard]] static NativeActionAgreementJSON string(std::string text);
    [[nodiscard]] static NativeActionAgreementJSON integer(std::int64_t value);
    [[nodiscard]] static NativeActionAgreementJSON boolean(bool value);
    [[nodiscard]] static NativeActionAgreementJSON null() { return {}; }

    // Takes a document that keeps to the six cases; corruptRecord("unsupported JSON number or
    // value") for one that holds a floating-point number, an integer beyond int64 or binary
    // data anywhere (nothing partial is kept).
    [[nodiscard]] static NativeActionAgreementJSON fromJSON(nlohmann::json document);
    // One JSON text, as described above.
    [[nodiscard]] static NativeActionAgreementJSON decode(std::string_view text);
    // The canonical encoding (no trailing line feed).
    [[nodiscard]] std::string encoded() const;

    [[nodiscard]] Case kind() const noexcept;
    // The payload of each case; corruptRecord naming the expected case for another case.
    [[nodiscard]] Object members() const;
    [[nodiscard]] Array elements() const;
    [[nodiscard]] const std::string& text() const;
    [[nodiscard]] std::int64_t integerValue() const;
    [[nodiscard]] bool flag() const;

    // The document, for the canonical encoder and the store.
    [[nodiscard]] const nlohmann::json& json() const noexcept { return value_; }

    friend bool operator==(const NativeActionAgreementJSON& a, const NativeActionAgreementJSON& b) {
        return a.value_ == b.value_;
    }

  private:
    explicit NativeActionAgreementJSON(nlohmann::json value) : value_(std::move(value)) {}
    nlohmann::json value_; // null by default
};

namespace NativeActionAgreementJSONRules {
// True when `value` holds only the six cases (an unsigned integer counts when it fits int64).
// Walks iteratively, so any depth is safe.
[[nodiscard]] bool keepsToCases(const nlohmann::json& value);
// True when some number anywhere in `value` is held as a floating-point number.
[[nodiscard]] bool holdsFloatingNumber(const nlohmann::json& value);
} // namespace NativeActionAgreementJSONRules

} // namespace tavrix
