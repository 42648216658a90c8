// The lock file of a store: what it accepts, how each wait ends, and what a refusal leaves.
#include "runtime/files/LockFile.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Sys.hpp"
#include "support/FaultLoop.hpp"
#include "support/LeftOutRows.hpp"
#include "support/OpenDescriptors.hpp"
#include "support/PlantedFiles.hpp"
#include "support/TestSandbox.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using LockFile::Refusal;
using LockFile::Wait;
using Mode = FileLock::Mode;

TAVRIX_ERROR_CASES(LockStoreError, unsafe, busy, failed)

constexpr auto lockName = ".store.lock";

// A store that tells every step apart, and remembers the errno it was given.
struct Told {
    std::optional<Refusal> refusal;
    int error = -1;
    LockFile::Refuse refuse() {
        return [this](Refusal step, int code) {
            refusal = step;
            error = code;
            fail(step == Refusal::busy       ? LockStoreError::busy
                 : step == Refusal::unlocked ? LockStoreError::failed
                                             : LockStoreError::unsafe);
        };
    }
};

// A flock held through a descriptor of its own, as another process would hold it.
struct OtherHolder {
    UniqueFd fd;
    OtherHolder(const fs::path& file, Mode mode) : fd(::open(file.c_str(), O_RDWR | O_CLOEXEC)) {
        EXPECT_TRUE(fd.valid());
        EXPECT_EQ(::flock(fd.get(), mode == Mode::shared ? LOCK_SH : LOCK_EX), 0);
    }
};

class LockFileTest : public test::SandboxTest {
  protected:
    fs::path folder() const { return sandbox.work() / "store"; }
    fs::path lockPath() const { return folder() / lockName; }
    void SetUp() override {
        test::makeDirectory(folder());
        directory = UniqueFd(::open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(directory.valid());
    }
    FileLock take(Mode mode, const Wait& wait, Told& told, const CancellationToken& stop = {}) {
        return LockFile::acquire(directory.get(), lockName, mode, wait, told.refuse(), stop);
    }
    UniqueFd directory;
};

// A missing lock file is made 0600 (whatever the umask); one left with a looser mode is
// set to 0600 again; the lock is held until the FileLock goes, then another can take it.
TEST_F(LockFileTest, MakesTheFileAndHoldsTheLockUntilReleased) {
    const mode_t previous = ::umask(077);
    {
        Told told;
        const FileLock held = take(Mode::exclusive, Wait::unbounded(), told);
        EXPECT_EQ(test::fileMode(lockPath()), 0600u);
        EXPECT_EQ(fs::file_size(lockPath()), 0u);
        const UniqueFd other(::open(lockPath().c_str(), O_RDWR | O_CLOEXEC));
        EXPECT_NE(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
    }
    ::umask(previous);
    ASSERT_EQ(::chmod(lockPath().c_str(), 0644), 0);
    Told told;
    const FileLock again = take(Mode::exclusive, Wait::none(), told);
    EXPECT_EQ(test::fileMode(lockPath()), 0600u);
    EXPECT_TRUE(fs::exists(lockPath()));
}

// Modes against another holder, for each wait that ends: shared beside shared is taken,
// anything beside exclusive, and exclusive beside shared, is busy.
TEST_F(LockFileTest, ModesAgainstAnotherHolder) {
    struct Row {
        const char* name;
        Mode other;
        Mode mine;
        bool taken;
    };
    const std::vector<Row> rows{
        {"shared beside shared", Mode::shared, Mode::shared, true},
        {"shared beside exclusive", Mode::exclusive, Mode::shared, false},
        {"exclusive beside shared", Mode::shared, Mode::exclusive, false},
        {"exclusive beside exclusive", Mode::exclusive, Mode::exclusive, false},
    };
    test::writeFile(lockPath(), "");
    for (const auto& row : rows) {
        for (const auto& wait : {Wait::none(), Wait::within(5ms)}) {
            SCOPED_TRACE(row.name + std::string(wait.kind == Wait::Kind::none ? " / none" : " / within"));
            const OtherHolder other(lockPath(), row.other);
            Told told;
            if (row.taken) {
                const FileLock held = take(row.mine, wait, told);
                EXPECT_FALSE(told.refusal);
            } else {
                test::expectThrowCase<LockStoreError>([&] { (void)take(row.mine, wait, told); }, LockStoreError::busy,
                                                      std::nullopt);
                EXPECT_EQ(told.refusal, Refusal::busy);
                EXPECT_EQ(told.error, 0);
            }
        }
    }
}

// A bounded wait reads the caller's clock: it runs out after the whole timeout and not before,
// in the caller's pauses, without taking real time.
TEST_F(LockFileTest, BoundedWaitRunsOutOnTheCallersClock) {
    test::writeFile(lockPath(), "");
    const OtherHolder other(lockPath(), Mode::exclusive);
    auto now = std::chrono::steady_clock::time_point{};
    const auto start = now;
    std::vector<std::chrono::milliseconds> pauses;
    const FileLock::Pacing pacing{[&] { return now; },
                                  [&](std::chrono::milliseconds pause) {
                                      pauses.push_back(pause);
                                      now += pause;
                                  }};
    Told told;
    test::expectThrowCase<LockStoreError>([&] { (void)take(Mode::exclusive, Wait::within(2s, 10ms, pacing), told); },
                                          LockStoreError::busy, std::nullopt);
    EXPECT_GE(now - start, 2s);
    EXPECT_LT(now - start, 2s + 20ms);
    ASSERT_FALSE(pauses.empty());
    EXPECT_EQ(pauses.front(), 10ms);
}

// Waits that end when the other holder lets go: a bounded one and an unbounded one.
TEST_F(LockFileTest, WaitsOutAHolderThatLetsGo) {
    for (const auto& wait : {Wait::within(10s), Wait::unbounded()}) {
        SCOPED_TRACE(wait.kind == Wait::Kind::within ? "within" : "unbounded");
        test::writeFile(lockPath(), "");
        auto other = std::make_unique<OtherHolder>(lockPath(), Mode::exclusive);
        std::thread release([&] {
            std::this_thread::sleep_for(20ms);
            other.reset();
        });
        Told told;
        const FileLock held = take(Mode::exclusive, wait, told);
        release.join();
        EXPECT_FALSE(told.refusal);
    }
}

// An unbounded wait stops when its token is cancelled, with the cancellation error, and
// leaves nothing open; a token cancelled before the call stops it as well.
TEST_F(LockFileTest, CancellationEndsAnUnboundedWait) {
    test::writeFile(lockPath(), "");
    const OtherHolder other(lockPath(), Mode::exclusive);
    const std::size_t before = test::openDescriptorCount();
    for (const bool early : {false, true}) {
        SCOPED_TRACE(early ? "cancelled before" : "cancelled while waiting");
        CancellationSource source;
        if (early) source.request_stop();
        std::thread cancel([&] {
            if (!early) {
                std::this_thread::sleep_for(20ms);
                source.request_stop();
            }
        });
        Told told;
        test::expectThrowCase<CancellationError>(
            [&] { (void)take(Mode::exclusive, Wait::unbounded(), told, source.get_token()); },
            CancellationError::cancelled, std::nullopt);
        cancel.join();
        EXPECT_FALSE(told.refusal);
        EXPECT_EQ(test::openDescriptorCount(), before);
    }
}

// What stands under the name decides: anything but a sole-owned regular file is refused with
// the caller's error before its mode is touched, a pipe without blocking; a link is never
// followed, and its target neither made nor changed.
TEST_F(LockFileTest, RefusesWhatIsNotASoleOwnedRegularFile) {
    struct Row {
        const char* name;
        std::function<void(const fs::path& lock, const fs::path& outside)> plant;
        Refusal refusal;
    };
    const std::vector<Row> rows{
        {"link to a file",
         [](auto& lock, auto& outside) {
             test::writeFile(outside, "", 0644);
             fs::create_symlink(outside, lock);
         },
         Refusal::unopened},
        {"dangling link", [](auto& lock, auto& outside) { fs::create_symlink(outside, lock); }, Refusal::unopened},
        {"folder", [](auto& lock, auto&) { test::makeDirectory(lock); }, Refusal::unopened},
        {"pipe", [](auto& lock, auto&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }, Refusal::unsafe},
        {"second hard link",
         [](auto& lock, auto& outside) {
             test::writeFile(outside, "", 0644);
             fs::create_hard_link(outside, lock);
         },
         Refusal::unsafe},
        {"another owner",
         [](auto& lock, auto&) {
             test::writeFile(lock, "", 0644);
             ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
         },
         Refusal::unsafe},
    };
    const fs::path outside = sandbox.work() / "outside";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (std::string_view(row.name) == "another owner" && test::leftOutUnlessRoot(row.name)) continue;
        test::removeTree(folder());
        test::makeDirectory(folder());
        directory = UniqueFd(::open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        fs::remove(outside);
        row.plant(lockPath(), outside);
        const std::size_t before = test::openDescriptorCount();
        Told told;
        test::expectThrowCase<LockStoreError>([&] { (void)take(Mode::exclusive, Wait::unbounded(), told); },
                                              LockStoreError::unsafe, std::nullopt);
        EXPECT_EQ(told.refusal, row.refusal);
        if (row.refusal == Refusal::unopened) {
            EXPECT_GT(told.error, 0);
        }
        EXPECT_EQ(test::openDescriptorCount(), before);
        std::error_code ignored;
        if (fs::exists(fs::symlink_status(outside, ignored))) {
            EXPECT_EQ(test::fileMode(outside), 0644u);
        }
        if (!fs::is_symlink(lockPath()) && fs::is_regular_file(lockPath())) {
            EXPECT_EQ(test::fileMode(lockPath()), 0644u);
        }
    }
}

// One error value stands for every step, in the plain form (exclusive, unbounded) and the full one.
TEST_F(LockFileTest, OneErrorForEveryStep) {
    fs::create_symlink(sandbox.work() / "elsewhere", lockPath());
    test::expectThrowCase<LockStoreError>(
        [&] { (void)LockFile::acquire(directory.get(), lockName, LockStoreError::failed); }, LockStoreError::failed,
        std::nullopt);
    fs::remove(lockPath());
    const FileLock held =
        LockFile::acquire(directory.get(), lockName, Mode::shared, Wait::none(), LockStoreError::unsafe);
    test::expectThrowCase<LockStoreError>(
        [&] {
            (void)LockFile::acquire(directory.get(), lockName, Mode::exclusive, Wait::none(), LockStoreError::busy);
        },
        LockStoreError::busy, std::nullopt);
}

// The name vanishing under the open (ENOENT) is tried again: a vanished entry is opened on
// the next try; a folder that is gone for good is refused after four opens, as an open that failed.
TEST_F(LockFileTest, RetriesAVanishingName) {
    if (test::leftOutWithoutFaultHook()) return;
    {
        Told told;
        const fault::Scope scope(1, ENOENT);
        const FileLock held = take(Mode::exclusive, Wait::none(), told);
        EXPECT_TRUE(fault::fired());
        EXPECT_FALSE(told.refusal);
    }
    fs::remove(lockPath());
    fs::remove(folder());
    Told told;
    {
        const fault::Scope counting(1000, EIO);
        test::expectThrowCase<LockStoreError>([&] { (void)take(Mode::exclusive, Wait::none(), told); },
                                              LockStoreError::unsafe, std::nullopt);
        EXPECT_EQ(fault::calls(), LockFile::openAttempts);
    }
    EXPECT_EQ(told.refusal, Refusal::unopened);
    EXPECT_EQ(told.error, ENOENT);
    EXPECT_FALSE(fs::exists(folder()));
}

// A failure of any system call on the way is the caller's error, with nothing left open and
// no lock held; the first run that meets no fault takes the lock.
TEST_F(LockFileTest, EveryFailedCallIsRefusedCleanly) {
    const std::size_t before = test::openDescriptorCount();
    for (const auto& wait : {Wait::none(), Wait::within(50ms), Wait::unbounded()}) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(existing ? "existing, " : "missing, ") + (wait.kind == Wait::Kind::none ? "none"
                                                                               : wait.kind == Wait::Kind::within
                                                                                   ? "within"
                                                                                   : "unbounded"));
            std::error_code ignored;
            fs::remove(lockPath(), ignored);
            if (existing) test::writeFile(lockPath(), "");
            test::forEachInjectedFault<LockStoreError>(
                {LockStoreError::unsafe, LockStoreError::failed, LockStoreError::busy},
                [&] {
                    Told told;
                    const FileLock held = take(Mode::exclusive, wait, told);
                },
                [&](bool) {
                    EXPECT_EQ(test::openDescriptorCount(), before);
                    if (fs::exists(lockPath())) {
                        const UniqueFd probe(::open(lockPath().c_str(), O_RDWR | O_CLOEXEC));
                        EXPECT_EQ(::flock(probe.get(), LOCK_EX | LOCK_NB), 0);
                    }
                },
                EIO);
        }
    }
}

} // namespace
} // namespace tavrix
