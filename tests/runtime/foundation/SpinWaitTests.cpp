// Waiting for another thread's atomic value, spinning first and then sleeping.
#include "runtime/foundation/SpinWait.hpp"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace tavrix {
namespace {

using namespace std::chrono_literals;

// A value already there is returned at once; one set later is seen whether it comes while the
// wait spins or after it has gone to sleep, and the wait goes on through values that do not do.
TEST(SpinWaitTest, SeesTheValueWhileSpinningOrAsleep) {
    std::atomic<int> value{3};
    EXPECT_EQ(SpinWait::until(
                  value, [](int seen) { return seen == 3; }, 0ns),
              3);
    for (const auto spin : {std::chrono::nanoseconds(10s), std::chrono::nanoseconds(0)}) {
        SCOPED_TRACE(spin.count());
        value = 0;
        std::thread setter([&] {
            for (int step = 1; step <= 3; ++step) {
                std::this_thread::sleep_for(5ms);
                value.store(step, std::memory_order_release);
                value.notify_all();
            }
        });
        EXPECT_EQ(SpinWait::until(
                      value, [](int seen) { return seen >= 3; }, spin),
                  3);
        setter.join();
    }
}

} // namespace
} // namespace tavrix
