// Work split by index over helper threads: every piece once, the first failure as a loop's.
#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/IndexedWork.hpp"
#include "runtime/foundation/Sys.hpp"
#include "support/LeftOutRows.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace tavrix::IndexedWorkTests {
namespace {

// The message of the exception `run` throws, or nothing.
std::optional<std::string> failureOf(std::size_t count, std::size_t helpers, const std::set<std::size_t>& throwing,
                                     std::vector<std::atomic<int>>& calls) {
    try {
        IndexedWork::run(count, helpers, [&](std::size_t index, std::size_t) {
            ++calls[index];
            if (throwing.contains(index)) throw std::runtime_error("piece " + std::to_string(index));
        });
    } catch (const std::runtime_error& failure) {
        return failure.what();
    }
    return std::nullopt;
}

// Every piece runs once on a lane within bounds, whatever the number of helpers.
TEST(IndexedWorkTest, EveryPieceOnce) {
    for (const std::size_t helpers : {0u, 1u, 3u, 16u, 500u}) {
        SCOPED_TRACE(helpers);
        constexpr std::size_t count = 300;
        std::vector<std::atomic<int>> calls(count);
        std::vector<std::size_t> results(count);
        std::atomic<std::size_t> highestLane{0};
        IndexedWork::run(count, helpers, [&](std::size_t index, std::size_t lane) {
            ++calls[index];
            results[index] = index * index;
            std::size_t seen = highestLane.load();
            while (lane > seen && !highestLane.compare_exchange_weak(seen, lane)) {
            }
        });
        for (std::size_t index = 0; index < count; ++index) {
            EXPECT_EQ(calls[index].load(), 1) << index;
            EXPECT_EQ(results[index], index * index);
        }
        EXPECT_LE(highestLane.load(), std::min<std::size_t>(helpers, count - 1));
    }
    IndexedWork::run(0, 4, [](std::size_t, std::size_t) { FAIL() << "no piece to run"; });
}

// The exception is the lowest throwing index's, as a plain loop would throw, and every piece
// below it has run; this holds with helpers as without.
TEST(IndexedWorkTest, LowestFailureWins) {
    constexpr std::size_t count = 200;
    std::set<std::size_t> everyOther;
    for (std::size_t index = 90; index < count; index += 2)
        everyOther.insert(index);
    struct Case {
        const char* label;
        std::set<std::size_t> throwing;
    };
    for (const auto& row : {Case{"none", {}}, Case{"first", {0}}, Case{"last", {count - 1}},
                            Case{"several", {37, 38, 120, 150, 199}}, Case{"every other from 90", everyOther}}) {
        SCOPED_TRACE(row.label);
        const std::size_t lowest = row.throwing.empty() ? count : *row.throwing.begin();
        const std::optional<std::string> expected =
            row.throwing.empty() ? std::nullopt : std::optional("piece " + std::to_string(lowest));
        for (const std::size_t helpers : {0u, 2u, 7u}) {
            SCOPED_TRACE(helpers);
            for (int round = 0; round < 20; ++round) {
                std::vector<std::atomic<int>> calls(count);
                EXPECT_EQ(failureOf(count, helpers, row.throwing, calls), expected);
                for (std::size_t index = 0; index < count; ++index) {
                    // Above the failure a helper may have begun a piece; a loop stops.
                    const int most = index <= lowest ? 1 : helpers == 0 ? 0 : 1;
                    const int least = index <= lowest ? 1 : 0;
                    EXPECT_GE(calls[index].load(), least) << index;
                    EXPECT_LE(calls[index].load(), most) << index;
                }
            }
        }
    }
}

// A helper's system calls count toward the caller's fault hook: the armed call fails once,
// whichever thread makes it.
TEST(IndexedWorkTest, HelpersShareTheFaultCount) {
    if (test::leftOutWithoutFaultHook()) return;
    constexpr std::size_t count = 64;
    for (const int nth : {1, 20, 64}) {
        SCOPED_TRACE(nth);
        std::atomic<int> failed{0};
        {
            const fault::Scope scope(nth, EIO);
            IndexedWork::run(count, 3, [&](std::size_t, std::size_t) {
                struct stat st {};
                if (sys::fstatat(AT_FDCWD, "/", &st, 0) != 0 && errno == EIO) ++failed;
            });
            EXPECT_EQ(fault::calls(), static_cast<int>(count));
            EXPECT_TRUE(fault::fired());
        }
        EXPECT_EQ(failed.load(), 1);
    }
}

// No helper for too little work, never more than asked, fewer than the processors.
TEST(IndexedWorkTest, HelpersForTheWork) {
    EXPECT_EQ(IndexedWork::helpersFor(0, 16, 7), 0u);
    EXPECT_EQ(IndexedWork::helpersFor(31, 16, 7), 0u);
    const std::size_t processors = std::max(1U, std::thread::hardware_concurrency());
    EXPECT_EQ(IndexedWork::helpersFor(32, 16, 7), std::min<std::size_t>(1, processors - 1));
    EXPECT_EQ(IndexedWork::helpersFor(100000, 16, 7), std::min<std::size_t>(7, processors - 1));
    EXPECT_EQ(IndexedWork::helpersFor(100000, 0, 3), std::min<std::size_t>(3, processors - 1));
}

} // namespace
} // namespace tavrix::IndexedWorkTests
