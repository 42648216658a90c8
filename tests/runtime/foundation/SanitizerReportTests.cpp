// A sanitized build stops at undefined behaviour and says where: whether the checks trap (the
// gcc build's default) or call UBSan's runtime, the report names this file and the line of the
// check that failed. Only a sanitized build has the checks.
#include "support/TestSandbox.hpp"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

#if defined(__SANITIZE_ADDRESS__)

namespace tavrix {
namespace sanitizer_report {
namespace {

// Values the compiler cannot see through, so each fault happens at run time.
volatile int largest = INT_MAX;
volatile int one = 1;
volatile int farShift = 40;
volatile int pastTheEnd = 4;
volatile double huge = 1e300;

int addOne() { return largest + one; }

int shiftTooFar() { return one << farShift; }

int readPastTheEnd() {
    int values[4] = {1, 2, 3, 4};
    int index = pastTheEnd;
    return values[index];
}

int divideByZero() { return largest / (one - 1); }

int convertTooLarge() { return static_cast<int>(huge); }

TEST(SanitizerReportTest, UndefinedBehaviourStopsTheProgramAndNamesTheLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* name;
        int (*fault)();
    } cases[] = {
        {"signed overflow", addOne},
        {"shift past the width", shiftTooFar},
        {"index past the end", readPastTheEnd},
        {"division by zero", divideByZero},
        {"a floating-point value past the integer's range", convertTooLarge},
    };
    // Each death test runs this program again, and the run stops at the fault, not at main's
    // return: its sandbox goes with the folder it gets as TMPDIR, once every run has ended.
    const test::ChildTemporaryFolder childTemporary;
    const char* previous = std::getenv("TMPDIR");
    const std::optional<std::string> kept = previous != nullptr ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("TMPDIR", childTemporary.path().c_str(), 1);
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_DEATH(std::printf("%d\n", item.fault()), "SanitizerReportTests\\.cpp:[0-9]+");
    }
    if (kept) {
        ::setenv("TMPDIR", kept->c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

} // namespace
} // namespace sanitizer_report
} // namespace tavrix

#endif
