#pragma once
// Time as the runtime sees it. Wall time comes through `Clock` so tests can fix it;
// stored dates are seconds since 2001-01-01T00:00:00Z (the platform's reference date)
// or ISO 8601 text, as each document says.

#include "runtime/foundation/Error.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

using WallTime = std::chrono::system_clock::time_point;

class Clock {
  public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual WallTime now() const = 0;
    // Monotonic time for deadlines and polling.
    [[nodiscard]] virtual std::chrono::steady_clock::time_point monotonicNow() const = 0;
};

class SystemClock final : public Clock {
  public:
    [[nodiscard]] WallTime now() const override { return std::chrono::system_clock::now(); }
    [[nodiscard]] std::chrono::steady_clock::time_point monotonicNow() const override {
        return std::chrono::steady_clock::now();
    }
    // A shared instance for callers that take no clock.
    [[nodiscard]] static const SystemClock& shared();
};

// Seconds between the Unix epoch and 2001-01-01T00:00:00Z.
inline constexpr double kReferenceDateUnixSeconds = 978307200.0;

TAVRIX_ERROR_CASES(ReferenceDateError, outOfRange)

// The stored dates a WallTime (64-bit nanoseconds since 1970) holds, in whole seconds since
// the reference date: 1677-09-21T00:12:44Z to 2262-04-11T23:47:16Z. The bounds are whole
// seconds inside the exact limits, so a number within them also survives rounding to
// microseconds.
inline constexpr double kEarliestReferenceDateSeconds = -10201679236.0;
inline constexpr double kLatestReferenceDateSeconds = 8245064836.0;

// True for a finite number of seconds within the bounds above.
[[nodiscard]] bool isRepresentableReferenceDate(double seconds) noexcept;
// Defined for every WallTime; the result may lie past the bounds for the last 0.85 s of
// the WallTime range.
[[nodiscard]] double secondsSinceReferenceDate(WallTime time);
// Throws Error<ReferenceDateError> outOfRange, before converting, for a number that is not
// representable (NaN and infinities included).
[[nodiscard]] WallTime fromSecondsSinceReferenceDate(double seconds);

namespace iso8601 {
// "2026-12-17T07:54:35Z"; with fractional seconds "2026-12-17T07:54:35.123Z".
[[nodiscard]] std::string format(WallTime time, bool fractionalSeconds = false);
// Strict: "YYYY-MM-DDTHH:MM:SS[.fff...]Z" or with "+HH:MM"/"-HH:MM"; fields out of
// range (month 13, day 31 in April, hour 24, second 60) are refused.
[[nodiscard]] std::optional<WallTime> parse(std::string_view text);
} // namespace iso8601

} // namespace tavrix
