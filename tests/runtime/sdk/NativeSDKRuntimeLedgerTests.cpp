// The SDK runtime's ledger locks and atomic write on their own.
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/sdk/NativeSDKRuntimeLedger.hpp"
#include "support/LeftOutRows.hpp"
#include "support/TestSandbox.hpp"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using E = NativeSDKRuntimeInstallerError;

bool lockIsFree(const fs::path& lockFile) {
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) ::close(fd);
    return free;
}

class SDKLedgerTest : public test::SandboxTest {
  protected:
    fs::path runtime() const { return sandbox.work() / "sdk-runtime"; }
    fs::path pointer() const { return runtime() / "current.json"; }
    fs::path ledger() const { return runtime() / "receipts" / "install-events.jsonl"; }
    void SetUp() override { test::makeDirectory(runtime() / "receipts"); }
};

// The body runs holding both lock files (0600); a body that throws still releases them, and
// the error comes through unchanged.
TEST_F(SDKLedgerTest, LocksAreHeldForTheBodyAndReleasedAfterAThrow) {
    bool ran = false;
    NativeSDKRuntimeLedger::withExclusiveLedgerLocks(pointer(), ledger(), {}, [&] {
        ran = true;
        EXPECT_FALSE(lockIsFree(runtime() / "current.json.lock"));
        EXPECT_FALSE(lockIsFree(runtime() / "receipts" / "install-events.jsonl.lock"));
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(test::fileMode(runtime() / "current.json.lock"), 0600u);
    EXPECT_THROW(NativeSDKRuntimeLedger::withExclusiveLedgerLocks(pointer(), ledger(), {},
                                                                  [] { throw std::runtime_error("body"); }),
                 std::runtime_error);
    EXPECT_TRUE(lockIsFree(runtime() / "current.json.lock"));
    EXPECT_TRUE(lockIsFree(runtime() / "receipts" / "install-events.jsonl.lock"));
}

// A failing lock call is ledgerLockFailure at once, not a wait that times out.
TEST_F(SDKLedgerTest, LockCallFailureIsNotATimeout) {
    if (test::leftOutWithoutFaultHook()) return;
    test::writeFile(runtime() / "current.json.lock", "", 0600);
    // After the entry check's fstatat (call 1): openat, fchmod, fstat, then flock.
    for (int nth = 2; nth <= 5; ++nth) {
        SCOPED_TRACE(nth);
        const fault::Scope failing(nth, EIO);
        EXPECT_THROW_CASE((void)NativeSDKRuntimeLedger::acquireStableLock(runtime() / "current.json.lock", {}),
                          E::ledgerLockFailure);
    }
}

// An atomic write replaces the file whole with the given mode and leaves no temporary; a target
// folder that is a link is refused by name.
TEST_F(SDKLedgerTest, AtomicWriteReplacesWhole) {
    test::writeFile(pointer(), "old", 0644);
    NativeSDKRuntimeLedger::atomicWrite("new", pointer(), 0600);
    EXPECT_EQ(test::readFile(pointer()), "new");
    EXPECT_EQ(test::fileMode(pointer()), 0600u);
    for (const auto& entry : fs::directory_iterator(runtime())) {
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    }
    fs::create_directory_symlink(runtime(), sandbox.work() / "linked");
    EXPECT_THROW_MESSAGE(NativeSDKRuntimeLedger::atomicWrite("x", sandbox.work() / "linked" / "current.json", 0600),
                         E::symlinkRejected, "symlinkRejected(\"SDK runtime ledger parent\")");
}

} // namespace
} // namespace tavrix
