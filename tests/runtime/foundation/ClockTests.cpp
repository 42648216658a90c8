// Dates: the 2001 reference epoch, a strict ISO 8601 parser, and dates stored as seconds since
// 2001 keeping their number through a read and a write.
#include "runtime/foundation/Clock.hpp"
#include "support/TestSandbox.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace tavrix {
namespace {

// A stored number comes back exactly after conversion to a time point and back; a time point
// taken from the clock settles after one trip through its stored number.
TEST(ReferenceDate, StoredNumbersRoundTrip) {
    for (const double seconds : {800000000.25, 800000000.2499998, 0.0, -1.5, 123.456, 1e9 + 0.1, -978307200.0}) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(secondsSinceReferenceDate(fromSecondsSinceReferenceDate(seconds)), seconds);
    }
    std::mt19937_64 random(7);
    for (int i = 0; i < 100000; ++i) {
        const WallTime time{std::chrono::nanoseconds(1'600'000'000'000'000'000LL +
                                                     static_cast<long long>(random() % 400'000'000'000'000'000ULL))};
        const double stored = secondsSinceReferenceDate(time);
        ASSERT_EQ(secondsSinceReferenceDate(fromSecondsSinceReferenceDate(stored)), stored);
    }
    EXPECT_EQ(fromSecondsSinceReferenceDate(0.0).time_since_epoch(), std::chrono::seconds(978307200));
}

// Numbers up to the bounds of what a WallTime holds convert and come back exactly; a number
// past either bound (or not finite) is refused with outOfRange before it is converted.
TEST(ReferenceDate, RangeEdges) {
    const std::pair<const char*, double> accepted[] = {
        {"latest", kLatestReferenceDateSeconds},
        {"half a second before the latest", kLatestReferenceDateSeconds - 0.5},
        {"earliest", kEarliestReferenceDateSeconds},
        {"half a second after the earliest", kEarliestReferenceDateSeconds + 0.5},
        {"9e9 before the reference date", -9e9},
    };
    for (const auto& [label, seconds] : accepted) {
        SCOPED_TRACE(label);
        EXPECT_TRUE(isRepresentableReferenceDate(seconds));
        EXPECT_EQ(secondsSinceReferenceDate(fromSecondsSinceReferenceDate(seconds)), seconds);
    }
    EXPECT_EQ(fromSecondsSinceReferenceDate(kLatestReferenceDateSeconds).time_since_epoch(),
              std::chrono::seconds(9223372036LL));
    EXPECT_EQ(fromSecondsSinceReferenceDate(kEarliestReferenceDateSeconds).time_since_epoch(),
              std::chrono::seconds(-9223372036LL));

    const std::pair<const char*, double> refused[] = {
        {"just past the latest", std::nextafter(kLatestReferenceDateSeconds, 1e300)},
        {"just before the earliest", std::nextafter(kEarliestReferenceDateSeconds, -1e300)},
        {"8.245064837e9", 8.245064837e9},
        {"8.5e9", 8.5e9},
        {"9e9", 9e9},
        {"-1.1e10", -1.1e10},
        {"1e300", 1e300},
        {"infinity", std::numeric_limits<double>::infinity()},
        {"minus infinity", -std::numeric_limits<double>::infinity()},
        {"NaN", std::nan("")},
    };
    for (const auto& [label, seconds] : refused) {
        SCOPED_TRACE(label);
        EXPECT_FALSE(isRepresentableReferenceDate(seconds));
        EXPECT_THROW_CASE((void)fromSecondsSinceReferenceDate(seconds), ReferenceDateError::outOfRange);
    }

    // Every WallTime has a stored number; the last fraction of a second of the range lies past it.
    EXPECT_EQ(secondsSinceReferenceDate(WallTime::max()), 8245064836.854775807);
    EXPECT_EQ(secondsSinceReferenceDate(WallTime::min()), -10201679236.854775808);
    EXPECT_FALSE(isRepresentableReferenceDate(secondsSinceReferenceDate(WallTime::max())));
}

// Dates: the 2001 reference epoch and a strict ISO 8601 parser.
TEST(Clock, ReferenceDateAndIso8601) {
    const WallTime t = fromSecondsSinceReferenceDate(0);
    EXPECT_EQ(iso8601::format(t), "2001-01-01T00:00:00Z");
    EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(t), 0.0);
    EXPECT_EQ(iso8601::parse("2001-01-01T00:00:00Z"), t);
    EXPECT_EQ(iso8601::parse("2001-01-01T09:00:00+09:00"), t);
    EXPECT_EQ(iso8601::format(*iso8601::parse("2026-12-17T07:54:35.250Z"), true), "2026-12-17T07:54:35.250Z");
    for (const char* bad :
         {"2026-13-01T00:00:00Z", "2026-04-31T00:00:00Z", "2026-01-01T24:00:00Z", "2026-01-01T00:00:60Z",
          "2026-01-01T00:00:00", "2026-01-01 00:00:00Z", "2025-02-29T00:00:00Z", "2026-01-01T00:00:00Zx",
          // Well formed, but outside the dates a WallTime holds.
          "2263-01-01T00:00:00Z", "9999-12-31T23:59:59.999Z", "1600-01-01T00:00:00Z", "0000-01-01T00:00:00+23:59"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(iso8601::parse(bad));
    }
    EXPECT_TRUE(iso8601::parse("2024-02-29T00:00:00Z"));
    EXPECT_TRUE(iso8601::parse("2262-01-01T00:00:00Z"));
    EXPECT_TRUE(iso8601::parse("1678-01-01T00:00:00Z"));
}

} // namespace
} // namespace tavrix
