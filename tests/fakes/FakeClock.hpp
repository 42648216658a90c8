/*
 * Holds a wall time and a monotonic time under one mutex, so one thread can move them while
 * another reads.
 */
#pragma once
// A clock that stands still until a test moves it.

#include "runtime/foundation/Clock.hpp"

#include <mutex>

namespace tavrix::test {

class FakeClock final : public Clock {
  public:
    explicit FakeClock(WallTime start = fromSecondsSinceReferenceDate(800000000.0)) : wall_(start) {}

    [[nodiscard]] WallTime now() const override {
        std::lock_guard lock(mutex_);
        return wall_;
    }
    [[nodiscard]] std::chrono::steady_clock::time_point monotonicNow() const override {
        std::lock_guard lock(mutex_);
        return monotonic_;
    }
    void advance(std::chrono::nanoseconds by) {
        std::lock_guard lock(mutex_);
        // The cast drops any part of the step finer than the wall clock's tick.
        wall_ += std::chrono::duration_cast<WallTime::duration>(by);
        monotonic_ += by;
    }
    // Moves the wall time alone, forwards or back; intervals measured on the monotonic time stay
    // unchanged.
    void set(WallTime to) {
        std::lock_guard lock(mutex_);
        wall_ = to;
    }

  private:
    mutable std::mutex mutex_;
    WallTime wall_;
    // Starts at zero, so it equals the sum of the advances.
    std::chrono::steady_clock::time_point monotonic_{};
};

} // namespace tavrix::test
