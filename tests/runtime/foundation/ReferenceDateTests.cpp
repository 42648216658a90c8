// Dates stored as seconds since 2001 keep their number through a read and a write.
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

} // namespace
} // namespace tavrix
