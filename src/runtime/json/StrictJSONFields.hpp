#pragma once
// Typed reading of the members of the Studio's JSON records: each reader gives the value
// only when the member has exactly the JSON type the record declares (an integer member
// refuses 12.5 and numbers outside signed 64 bits; a date is a finite number of seconds
// since 2001-01-01T00:00:00Z within the range a WallTime holds). A missing member and a
// null one both read as absent; records decide which members are required.

#include "runtime/foundation/Clock.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix::StrictJSONFields {

// The member, or nullptr when it is missing or null (or `object` is not an object).
[[nodiscard]] const nlohmann::json* member(const nlohmann::json& object, std::string_view key);

[[nodiscard]] std::optional<std::string> string(const nlohmann::json* value);
[[nodiscard]] std::optional<std::int64_t> int64(const nlohmann::json* value);
[[nodiscard]] std::optional<double> number(const nlohmann::json* value);
[[nodiscard]] std::optional<bool> boolean(const nlohmann::json* value);
[[nodiscard]] std::optional<WallTime> referenceDate(const nlohmann::json* value);
// The date a stored number of seconds stands for, under the same rules.
[[nodiscard]] std::optional<WallTime> referenceDate(double seconds);

// The JSON number of a date: seconds since 2001-01-01T00:00:00Z with fraction.
[[nodiscard]] nlohmann::json referenceDateValue(WallTime time);
// True when the date's stored number reads back (within the range a WallTime holds).
[[nodiscard]] bool isStorableDate(WallTime time);
// The date as its stored number reads it back: what a round trip through a file gives.
[[nodiscard]] WallTime storedForm(WallTime time);

} // namespace tavrix::StrictJSONFields
