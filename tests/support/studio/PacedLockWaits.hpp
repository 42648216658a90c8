#pragma once
// Lock waits that pass time on a clock of their own, for a store under test while another process
// holds its lock: each pause moves the clock on by the pause and lets the thread go for a moment,
// so that a wait of seconds costs next to no real time, and a test reads how much held time has
// passed (a hold of "30 s" is a stage the test reaches on this clock, never a real sleep). Copies
// share one clock; every thread that waits moves it.

#include "runtime/foundation/FileLock.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace tavrix::test {

class PacedLockWaits {
  public:
    // What a store's waits take as their pacing.
    [[nodiscard]] FileLock::Pacing pacing() const {
        return FileLock::Pacing{[passed = passed_] {
                                    return std::chrono::steady_clock::time_point(
                                        std::chrono::milliseconds(passed->load()));
                                },
                                [passed = passed_](std::chrono::milliseconds pause) {
                                    passed->fetch_add(pause.count());
                                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                                }};
    }
    // The time the waits have let pass since this clock was made.
    [[nodiscard]] std::chrono::milliseconds passed() const { return std::chrono::milliseconds(passed_->load()); }

  private:
    std::shared_ptr<std::atomic<long long>> passed_ = std::make_shared<std::atomic<long long>>(0);
};

} // namespace tavrix::test
