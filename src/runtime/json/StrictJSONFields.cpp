/*
 * Reads typed members out of parsed JSON, giving nothing on a mismatch where a conversion might be
 * expected. member() finds the value and returns a pointer that the typed readers accept even when
 * it is null, so calls can be nested without a test in between. Dates pass through number() and a
 * range check before they become a WallTime.
 */
#include "runtime/json/StrictJSONFields.hpp"

#include <cmath>
#include <limits>

namespace tavrix::StrictJSONFields {

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    // Points into `object`, so it is valid only while that object lives and the member stays in
    // place.
    return &*found;
}

std::optional<std::string> string(const nlohmann::json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::int64_t> int64(const nlohmann::json* value) {
    if (value == nullptr) return std::nullopt;
    // Tested before is_number_integer(), which is also true for unsigned values.
    // 9223372036854775808 is refused here; otherwise it would wrap to a negative number.
    if (value->is_number_unsigned()) {
        const auto unsignedValue = value->get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    return std::nullopt;
}

std::optional<double> number(const nlohmann::json* value) {
    if (value == nullptr || !value->is_number()) return std::nullopt;
    const double result = value->get<double>();
    if (!std::isfinite(result)) return std::nullopt;
    return result;
}

std::optional<bool> boolean(const nlohmann::json* value) {
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<WallTime> referenceDate(const nlohmann::json* value) {
    const auto seconds = number(value);
    if (!seconds) return std::nullopt;
    return referenceDate(*seconds);
}

std::optional<WallTime> referenceDate(double seconds) {
    // The range is checked before the conversion, so a number outside it is never converted.
    if (!isRepresentableReferenceDate(seconds)) return std::nullopt;
    return fromSecondsSinceReferenceDate(seconds);
}

nlohmann::json referenceDateValue(WallTime time) { return secondsSinceReferenceDate(time); }

bool isStorableDate(WallTime time) { return isRepresentableReferenceDate(secondsSinceReferenceDate(time)); }

WallTime storedForm(WallTime time) { return fromSecondsSinceReferenceDate(secondsSinceReferenceDate(time)); }

} // namespace tavrix::StrictJSONFields
