/*
 * Registers the hooks around a test run that keep a skipped test from counting as a pass.
 * beginTestRun must come before RUN_ALL_TESTS, because it adds the listener that reports each skip
 * and raises the process-wide counter. endTestRun reads that counter afterwards and turns a clean
 * status into a failure if it is not zero.
 */
#include "support/TestRun.hpp"

#include "runtime/foundation/FaultInjection.hpp"
#include "support/LeftOutRows.hpp"
#include "support/OrdinaryUserTests.hpp"

#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <string>

namespace tavrix::test {

namespace {

std::atomic<int> skippedTests{0};

class SkipsNamed final : public ::testing::EmptyTestEventListener {
  public:
    void OnTestEnd(const ::testing::TestInfo& info) override {
        // GoogleTest reports Skipped() only for a test without failures, so one that skips and
        // also fails is left to the normal failure status.
        if (!info.result()->Skipped()) return;
        std::string message;
        for (int i = 0; i < info.result()->total_part_count(); ++i) {
            const auto& part = info.result()->GetTestPartResult(i);
            if (part.skipped() && part.message() != nullptr) message += part.message();
        }
        // Trims the end so that the report's own newline closes the line: "no server\n" becomes
        // "no server".
        while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
            message.pop_back();
        const std::string line = std::string("skipped, which is not a pass: ") + info.test_suite_name() + "." +
                                 info.name() + ": " + (message.empty() ? "(no reason given)" : message) + "\n";
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
        appendToRunFile("skipped", line);
        ++skippedTests;
    }
};

// Without the fault hook a fault or kill loop meets no fault and would pass having checked nothing: the first time a
// test arms the hook, its loop is named as left out instead.
void faultLoopLeftOut() noexcept {
    // Both objects are never deleted, so a call during static destruction at exit still finds them
    // alive.
    static auto* mutex = new std::mutex;
    static auto* named = new std::set<std::string>;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The hook was armed outside a running test, so there is no name to report.
    if (info == nullptr) return;
    try {
        const std::string test = std::string(info->test_suite_name()) + "." + info->name();
        {
            const std::lock_guard lock(*mutex);
            // A loop may arm the hook many times; insert succeeds only for the first, so the test
            // is named once.
            if (!named->insert(test).second) return;
        }
        (void)leftOutWithoutFaultHook("its fault or kill loop");
    } catch (...) {
        // The function is noexcept, so an exception leaving it would end the process.
        std::fputs("could not name a fault loop as left out\n", stderr);
    }
}

} // namespace

void beginTestRun() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkipsNamed);
    fault::onArmWithoutHook(faultLoopLeftOut);
    runOnlyTestsNotedForTheOrdinaryUser();
}

int endTestRun(int status) {
    if (skippedTests == 0) return status;
    std::fprintf(stdout, "%d tests skipped, which is not a pass: leave a row out by name (support/LeftOutRows.hpp)\n",
                 skippedTests.load());
    // With 2 skips, status 0 becomes 1, while a status that is already nonzero is kept.
    return status != 0 ? status : 1;
}

} // namespace tavrix::test
