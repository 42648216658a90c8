// Dates stored as seconds since 2001 keep their number through a read and a write.
#include "foundation/Clock.hpp"

#include <gtest/gtest.h>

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

} // namespace
} // namespace tavrix
