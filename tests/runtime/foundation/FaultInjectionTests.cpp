// The fault hook: the Nth wrapped system call fails, and an armed action runs at it.
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "support/LeftOutRows.hpp"
#include "support/TestSandbox.hpp"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tavrix {
namespace {

// The fault hook fails exactly the Nth wrapped call on this thread with the given errno.
TEST(FaultInjection, FailsTheNthWrappedCall) {
    if (test::leftOutWithoutFaultHook()) return;
    test::TestSandbox sandbox;
    fault::Scope scope(2, ENOSPC);
    UniqueFd dir(sys::openat(AT_FDCWD, sandbox.work().c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(dir);
    struct stat st {};
    EXPECT_EQ(sys::fstat(dir.get(), &st), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(fault::fired());
    EXPECT_EQ(sys::fstat(dir.get(), &st), 0);
}

// An armed action runs once, at the Nth call and before it fails with the armed errno.
TEST(FaultInjection, ActionRunsAtTheNthCall) {
    if (test::leftOutWithoutFaultHook()) return;
    static int actionRuns = 0;
    static int callsWhenRun = 0;
    actionRuns = 0;
    test::TestSandbox sandbox;
    UniqueFd dir(sys::openat(AT_FDCWD, sandbox.work().c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(dir);
    fault::Scope scope(2, ENOSPC, [] {
        ++actionRuns;
        callsWhenRun = fault::calls();
        errno = EPERM;
    });
    struct stat st {};
    EXPECT_EQ(sys::fstat(dir.get(), &st), 0);
    EXPECT_EQ(actionRuns, 0);
    EXPECT_EQ(sys::fstat(dir.get(), &st), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(actionRuns, 1);
    EXPECT_EQ(callsWhenRun, 2);
    EXPECT_EQ(sys::fstat(dir.get(), &st), 0);
    EXPECT_EQ(actionRuns, 1);
}

} // namespace
} // namespace tavrix
