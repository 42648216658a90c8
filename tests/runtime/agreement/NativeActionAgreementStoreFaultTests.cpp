// The agreement store under pressure: a lock held by another process (a paced clock stands for
// the 2 s), a failed system call at every point of every write, a writer killed at every call,
// and a record name taken while create runs.
#include "AgreementTestValues.hpp"
#include "runtime/agreement/NativeActionAgreementStore.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "support/FaultLoop.hpp"
#include "support/KillLoop.hpp"
#include "support/LeftOutRows.hpp"
#include "support/LockHeldElsewhere.hpp"
#include "support/OpenDescriptors.hpp"
#include "support/TestSandbox.hpp"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using AgreementError = NativeActionAgreementError;
using Snapshot = NativeActionAgreementSnapshot;
using test::periodicReview;
using test::readFile;
using test::writeFile;

// A clock whose monotonic time moves `step` further on every reading, and tells `onReading`.
class PacedClock final : public Clock {
  public:
    explicit PacedClock(std::chrono::milliseconds step) : step_(step) {}
    [[nodiscard]] WallTime now() const override { return fromSecondsSinceReferenceDate(800000000.0); }
    [[nodiscard]] std::chrono::steady_clock::time_point monotonicNow() const override {
        const auto reading = std::chrono::steady_clock::time_point{} + step_ * ++readings_;
        if (onReading) onReading(reading - std::chrono::steady_clock::time_point{});
        return reading;
    }
    [[nodiscard]] long readings() const { return readings_; }
    std::function<void(std::chrono::steady_clock::duration)> onReading;

  private:
    std::chrono::milliseconds step_;
    mutable std::atomic<long> readings_{0};
};

class AgreementFaultTest : public test::AgreementTest {
  protected:
    // Every edit of a created record, as the snapshot it starts from gives it.
    std::vector<std::pair<const char*, std::function<Snapshot(NativeActionAgreementStore&, const Snapshot&)>>> edits() {
        return {
            {"revise",
             [](auto& s, const Snapshot& base) {
                 auto spec = periodicReview();
                 spec.title = "Revised";
                 return s.revise(base, spec, "user.local", "narrower");
             }},
            {"comment",
             [](auto& s, const Snapshot& base) { return s.feedback(base, "user.local", "comment", "n", "r"); }},
            {"request changes",
             [](auto& s, const Snapshot& base) { return s.feedback(base, "user.local", "request_changes", "n", "r"); }},
            {"decide", [](auto& s, const Snapshot& base) { return s.decide(base, "user.local", "agree", "n", "r"); }},
            {"owner decide",
             [](auto& s, const Snapshot& base) { return s.ownerDecide(base, "owner.host", "hold", "n", "r"); }},
        };
    }
    std::vector<std::string> settledEntries() const { return {".action-agreement.lock", "periodic-review.json"}; }
};

// Another process holding the lock: every operation gives up once the clock says 2 s have passed
// (polling about every 10 ms meanwhile) and writes nothing; let go sooner, the operation succeeds.
TEST_F(AgreementFaultTest, BusyLockWaitsTwoSeconds) {
    auto pacedClock = std::make_shared<PacedClock>(std::chrono::milliseconds(100));
    NativeActionAgreementStore paced(folder(), pacedClock);
    const Snapshot created = paced.create(periodicReview());
    const std::string before = readFile(recordFile());
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"list", [&] { (void)paced.list(); }},
        {"show", [&] { (void)paced.show("periodic-review"); }},
        {"create", [&] { (void)paced.create(periodicReview("other")); }},
        {"comment", [&] { (void)paced.feedback(created, "user.local", "comment", "n", "r"); }},
    };
    for (const auto& [label, call] : calls) {
        SCOPED_TRACE(label);
        test::LockHeldElsewhere holder(folder() / ".action-agreement.lock");
        ASSERT_TRUE(holder.held());
        const long first = pacedClock->readings();
        const auto started = std::chrono::steady_clock::now();
        EXPECT_THROW_CASE(call(), AgreementError::lockTimeout);
        // The deadline reading, then one reading after each refused try: 2 s of 100 ms steps.
        EXPECT_EQ(pacedClock->readings() - first, 21);
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(19 * 10));
        EXPECT_EQ(readFile(recordFile()), before);
        EXPECT_EQ(test::entriesOf(folder()), settledEntries());
    }
    {
        test::LockHeldElsewhere holder(folder() / ".action-agreement.lock");
        ASSERT_TRUE(holder.held());
        const long first = pacedClock->readings();
        pacedClock->onReading = [&](std::chrono::steady_clock::duration) {
            if (pacedClock->readings() - first == 15) holder.release(); // 1.4 s into the wait
        };
        const Snapshot commented = paced.feedback(created, "user.local", "comment", "n", "r");
        pacedClock->onReading = nullptr;
        EXPECT_EQ(commented.feedback.size(), 1U);
        EXPECT_LT(pacedClock->readings() - first, 21);
    }
}

// A failed system call at any point of an edit gives a typed error; the folder holds the old
// record, or (once the rename is done) the edited one, which validates; no temporary is left
// and no descriptor stays open.
TEST_F(AgreementFaultTest, EditFaultsLeaveTheOldRecord) {
    if (test::leftOutWithoutFaultHook()) return;
    const Snapshot created = store.create(periodicReview());
    const std::string before = readFile(recordFile());
    for (const auto& [label, edit] : edits()) {
        SCOPED_TRACE(label);
        // What the edit stores when nothing fails (the clock stands still).
        const std::string editedHash = edit(store, created).recordHash;
        writeFile(recordFile(), before);
        const auto descriptors = test::openDescriptorCount();
        int faults = 0;
        // A fault in the final unlock is not reported: the edit is then complete.
        test::forEachInjectedFault(
            {AgreementError::unsafeFilesystem, AgreementError::durabilityFailure, AgreementError::lockTimeout},
            [&] { (void)edit(store, created); },
            [&](bool) {
                ++faults;
                EXPECT_EQ(test::entriesOf(folder()), settledEntries());
                EXPECT_EQ(test::openDescriptorCount(), descriptors);
                if (readFile(recordFile()) != before) {
                    EXPECT_EQ(store.show("periodic-review").recordHash, editedHash);
                }
                writeFile(recordFile(), before);
            });
        EXPECT_GT(faults, 10);
        EXPECT_EQ(store.show("periodic-review").recordHash, editedHash);
        writeFile(recordFile(), before);
    }
}

// The same for create: no record, or the complete new one; never a temporary.
TEST_F(AgreementFaultTest, CreateFaultsLeaveNoPartialRecord) {
    if (test::leftOutWithoutFaultHook()) return;
    test::makeDirectory(folder());
    test::forEachInjectedFault(
        {AgreementError::unsafeFilesystem, AgreementError::durabilityFailure, AgreementError::lockTimeout},
        [&] { (void)store.create(periodicReview()); },
        [&](bool) {
            for (const std::string& name : test::entriesOf(folder())) {
                EXPECT_TRUE(name == ".action-agreement.lock" || name == "periodic-review.json") << name;
            }
            if (fs::exists(recordFile())) {
                EXPECT_EQ(store.show("periodic-review").status, "proposed");
                fs::remove(recordFile());
            }
        });
    EXPECT_EQ(store.show("periodic-review").revision, 1);
}

// A writer killed at any call leaves the old record or the new one, and it validates; the next
// write succeeds and leaves no temporary.
TEST_F(AgreementFaultTest, KilledWritersLeaveARecordThatValidates) {
    if (test::leftOutWithoutFaultHook()) return;
    const Snapshot created = store.create(periodicReview());
    const std::string before = readFile(recordFile());
    // Every edit runs the same read-check-write step: one of them stands for all (a run per call
    // is a process each).
    for (const auto& [label, edit] : edits()) {
        if (std::string_view(label) != "revise") continue;
        SCOPED_TRACE(label);
        const int kills = test::forEachKilledCall(
            [&] {
                for (const std::string& name : test::entriesOf(folder())) {
                    if (name.ends_with(".tmp")) fs::remove(folder() / name);
                }
                writeFile(recordFile(), before);
            },
            [&] { (void)edit(store, created); },
            [&] {
                const Snapshot stored = store.show("periodic-review");
                EXPECT_EQ(store.list(), std::vector<Snapshot>{stored});
                if (readFile(recordFile()) != before) {
                    EXPECT_NE(stored.recordHash, created.recordHash);
                }
                // The next write succeeds and clears what the killed one left.
                (void)store.feedback(stored, "user.local", "comment", "n", "r");
                for (const std::string& name : test::entriesOf(folder())) {
                    EXPECT_FALSE(name.ends_with(".tmp")) << name;
                }
            });
        EXPECT_GT(kills, 10);
    }
    // A create killed on its way leaves no record, or the whole one.
    const int kills = test::forEachKilledCall(
        [&] { test::removeTree(folder()); }, [&] { (void)store.create(periodicReview()); },
        [&] {
            if (fs::exists(recordFile())) {
                EXPECT_EQ(store.show("periodic-review").status, "proposed");
                (void)store.feedback(store.show("periodic-review"), "user.local", "comment", "n", "r");
            } else {
                (void)store.create(periodicReview());
            }
            EXPECT_EQ(store.list().size(), 1U);
            for (const std::string& name : test::entriesOf(folder())) {
                EXPECT_FALSE(name.ends_with(".tmp")) << name;
            }
        });
    EXPECT_GT(kills, 10);
}

// The record's file name taken by someone else at any point while create runs: the planted file
// is never replaced, and a name taken just before the publishing rename is staleSnapshot.
fs::path plantedRecord;
bool planted = false;
void plantRecord() {
    const int fd = ::open(plantedRecord.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        planted = ::write(fd, "planted", 7) == 7;
        ::close(fd);
    }
}

TEST_F(AgreementFaultTest, NameTakenWhileCreating) {
    if (test::leftOutWithoutFaultHook()) return;
    test::makeDirectory(folder());
    plantedRecord = recordFile();
    bool sawStale = false;
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        fs::remove(recordFile());
        planted = false;
        bool fired = false;
        {
            fault::Scope scope(nth, EEXIST, plantRecord);
            try {
                (void)store.create(periodicReview());
            } catch (const Error<AgreementError>& failure) {
                sawStale = sawStale || failure.code() == AgreementError::staleSnapshot;
            }
            fired = fault::fired();
        }
        if (!fired) break;
        if (planted) {
            EXPECT_EQ(readFile(recordFile()), "planted") << "the planted record was replaced";
        }
        for (const std::string& name : test::entriesOf(folder()))
            EXPECT_FALSE(name.ends_with(".tmp")) << name;
    }
    EXPECT_TRUE(sawStale);
}

} // namespace
} // namespace tavrix
