// File locks: exclusive across open file descriptions, waits that a token or a deadline ends.
#include "runtime/foundation/Cancellation.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "support/LeftOutRows.hpp"
#include "support/TestSandbox.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>

namespace tavrix {
namespace {

// A held flock makes a second open file description wait or give up; closing frees it.
TEST(FileLock, ExclusiveAcrossDescriptions) {
    test::TestSandbox sandbox;
    const auto path = sandbox.work() / "lockfile";
    test::writeFile(path, "");
    auto open = [&] { return UniqueFd(::open(path.c_str(), O_RDWR | O_CLOEXEC)); };
    auto held = FileLock::tryLock(open());
    ASSERT_TRUE(held);
    EXPECT_FALSE(FileLock::tryLock(open()));
    EXPECT_FALSE(FileLock::lockWithin(open(), std::chrono::milliseconds(5)));
    if (!test::leftOutWithoutFaultHook()) {
        // A 100 ms wait polling every 25 ms tries about five times, not a hundred.
        const fault::Scope counting(0, 0);
        EXPECT_FALSE(FileLock::lockWithin(open(), std::chrono::milliseconds(100), FileLock::Mode::exclusive,
                                          std::chrono::milliseconds(25)));
        EXPECT_GE(fault::calls(), 2);
        EXPECT_LE(fault::calls(), 7);
    }
    held.reset();
    EXPECT_TRUE(FileLock::tryLock(open()));
}

// A wait that only a token ends: it takes the lock once the holder lets go, ends with ECANCELED
// soon after the token is cancelled (and at once when it already was), and a token that can
// never be cancelled waits as an unbounded lock does.
TEST(FileLock, WaitEndsWhenCancelled) {
    test::TestSandbox sandbox;
    const auto path = sandbox.work() / "lockfile";
    test::writeFile(path, "");
    auto open = [&] { return UniqueFd(::open(path.c_str(), O_RDWR | O_CLOEXEC)); };
    auto held = FileLock::tryLock(open());
    ASSERT_TRUE(held);

    CancellationSource cancelled;
    cancelled.request_stop();
    errno = 0;
    EXPECT_FALSE(FileLock::lockUnlessCancelled(open(), cancelled.get_token()));
    EXPECT_EQ(errno, ECANCELED);

    CancellationSource later;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        later.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    errno = 0;
    EXPECT_FALSE(FileLock::lockUnlessCancelled(open(), later.get_token()));
    EXPECT_EQ(errno, ECANCELED);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    canceller.join();

    CancellationSource waiting;
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        held.reset();
    });
    EXPECT_TRUE(FileLock::lockUnlessCancelled(open(), waiting.get_token()));
    releaser.join();
    EXPECT_TRUE(FileLock::lockUnlessCancelled(open(), CancellationToken{}));
    EXPECT_FALSE(FileLock::lockUnlessCancelled(UniqueFd(), waiting.get_token()));
}

// A bounded wait tells a lock held elsewhere until the deadline (timedOut) from a lock call
// that fails outright (failed), and runs on the clock and pause it is given.
TEST(FileLock, BoundedWaitTellsTimeoutFromFailure) {
    test::TestSandbox sandbox;
    const auto path = sandbox.work() / "lockfile";
    test::writeFile(path, "");
    auto open = [&] { return UniqueFd(::open(path.c_str(), O_RDWR | O_CLOEXEC)); };
    auto held = FileLock::tryLock(open());
    ASSERT_TRUE(held);

    // A five-second wait on a clock that each pause moves forward takes no real time.
    auto fakeNow = std::chrono::steady_clock::time_point{};
    int pauses = 0;
    FileLock::Pacing pacing{[&] { return fakeNow; },
                            [&](std::chrono::milliseconds step) {
                                ++pauses;
                                fakeNow += step;
                            }};
    auto outcome = FileLock::WaitOutcome::acquired;
    EXPECT_FALSE(FileLock::lockWithin(open(), std::chrono::seconds(5), FileLock::Mode::exclusive,
                                      std::chrono::milliseconds(10), &outcome, pacing));
    EXPECT_EQ(outcome, FileLock::WaitOutcome::timedOut);
    EXPECT_EQ(pauses, 500);

    outcome = FileLock::WaitOutcome::acquired;
    EXPECT_FALSE(FileLock::lockWithin(UniqueFd(), std::chrono::seconds(5), FileLock::Mode::exclusive,
                                      std::chrono::milliseconds(10), &outcome, pacing));
    EXPECT_EQ(outcome, FileLock::WaitOutcome::failed);
    if (!test::leftOutWithoutFaultHook()) {
        const fault::Scope failing(1, EIO);
        outcome = FileLock::WaitOutcome::acquired;
        EXPECT_FALSE(FileLock::lockWithin(open(), std::chrono::seconds(5), FileLock::Mode::exclusive,
                                          std::chrono::milliseconds(10), &outcome, pacing));
        EXPECT_EQ(outcome, FileLock::WaitOutcome::failed);
        EXPECT_EQ(errno, EIO);
    }
    held.reset();
    EXPECT_TRUE(FileLock::lockWithin(open(), std::chrono::seconds(5), FileLock::Mode::exclusive,
                                     std::chrono::milliseconds(10), &outcome, pacing));
    EXPECT_EQ(outcome, FileLock::WaitOutcome::acquired);
}

} // namespace
} // namespace tavrix
