// The attempt journal keeps one hash-chained record per attempt under its lock: reservations,
// transitions, verified-output evidence, the row bound, tamper detection and fault safety.
#include "runtime/drumo/NativeDrumoFileAttemptJournal.hpp"
#include "runtime/drumo/NativeDrumoModelBytes.hpp"
#include "support/FaultLoop.hpp"
#include "support/KillLoop.hpp"
#include "support/PlantedFiles.hpp"
#include "support/ProcessesTogether.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix {
namespace {

using JournalFailure = NativeDrumoModelAttemptError;
using JournalState = NativeDrumoModelAttemptState;

const std::string kJournalAttempt = "attempt-1";
const std::string kJournalHash = "3dafcfaa6218343276ff42263fe100bab5e2b0475a8d98b96abc88c57bfd9992";
const std::string kJournalDigest(64, 'd');

class AttemptJournalTest : public test::SandboxTest {
  protected:
    NativeDrumoFileAttemptJournal journal{sandbox.dataRoot()};

    std::filesystem::path folder() const { return sandbox.dataRoot() / "native-drumo-model-attempts"; }
    std::filesystem::path record() const { return folder() / (kJournalHash + ".json"); }
    std::filesystem::path lock() const { return folder() / ("." + kJournalHash + ".lock"); }

    static NativeDrumoModelAttemptEvent event(JournalState state, const std::string& attemptID = kJournalAttempt) {
        NativeDrumoModelAttemptEvent made;
        made.attemptID = attemptID;
        made.requestDigest = kJournalDigest;
        made.state = state;
        made.phase = "step";
        // Nanoseconds are floored away when the row is written.
        made.timestamp = WallTime(std::chrono::nanoseconds(1'800'000'000'123'456'789LL));
        return made;
    }

    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder())) {
            const auto name = entry.path().filename().string();
            if (name.ends_with(".tmp")) names.push_back(name);
        }
        return names;
    }
};

// A reservation makes the folder, the record and its lock; a second one for the same digest
// finds it, another digest conflicts.
TEST_F(AttemptJournalTest, ReserveMakesRecordAndLock) {
    EXPECT_EQ(NativeDrumoModelBytes::sha256(std::string_view(kJournalAttempt)), kJournalHash);
    EXPECT_TRUE(journal.reserve(kJournalAttempt, kJournalDigest));
    EXPECT_EQ(test::fileMode(folder()), 0700u);
    EXPECT_EQ(test::fileMode(record()), 0600u);
    EXPECT_EQ(test::fileMode(lock()), 0600u);
    EXPECT_FALSE(journal.reserve(kJournalAttempt, kJournalDigest));
    EXPECT_THROW_CASE(static_cast<void>(journal.reserve(kJournalAttempt, std::string(64, 'e'))),
                      JournalFailure::requestConflict);
    EXPECT_TRUE(journal.readEvents(kJournalAttempt).empty());
    const auto stored = nlohmann::json::parse(test::readFile(record()));
    EXPECT_EQ(stored.at("version"), 1);
    EXPECT_EQ(stored.at("events"), nlohmann::json::array());
    for (const auto& [label, id, digest] : {std::tuple{"dot id", std::string(".a"), kJournalDigest},
                                            {"hyphen id", std::string("-a"), kJournalDigest},
                                            {"129-character id", std::string(129, 'a'), kJournalDigest},
                                            {"upper-case digest", std::string("a"), std::string(64, 'D')}}) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE(static_cast<void>(journal.reserve(id, digest)), JournalFailure::invalidRequest);
    }
    EXPECT_TRUE(journal.reserve(std::string(128, 'a'), kJournalDigest));
}

// Rows chain from the genesis hash and read back equal, with times floored to microseconds.
TEST_F(AttemptJournalTest, AppendChainsRows) {
    ASSERT_TRUE(journal.reserve(kJournalAttempt, kJournalDigest));
    journal.append(event(JournalState::reserved));
    journal.append(event(JournalState::running));
    journal.append(event(JournalState::terminationUnconfirmed));
    journal.append(event(JournalState::failed));
    const auto stored = nlohmann::json::parse(test::readFile(record()));
    const auto& rows = stored.at("events");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(NativeDrumoFileAttemptJournal::genesisHash(),
              "441a4517ee171293ebb3b48f42245a7413c26d16eac263ef14ff370b142b6d50");
    EXPECT_EQ(rows[0].at("previousSHA256"), NativeDrumoFileAttemptJournal::genesisHash());
    EXPECT_EQ(rows[1].at("previousSHA256"), rows[0].at("rowSHA256"));
    const auto events = journal.readEvents(kJournalAttempt);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[3].state, JournalState::failed);
    EXPECT_EQ(events[0].timestamp, WallTime(std::chrono::microseconds(1'800'000'000'123'456LL)));
    // A closed attempt takes no further row.
    EXPECT_THROW_CASE(journal.append(event(JournalState::running)), JournalFailure::invalidTransition);
}

// Only allowed successors are accepted.
TEST_F(AttemptJournalTest, Transitions) {
    ASSERT_TRUE(journal.reserve(kJournalAttempt, kJournalDigest));
    EXPECT_THROW_CASE(journal.append(event(JournalState::running)), JournalFailure::invalidTransition);
    journal.append(event(JournalState::reserved));
    EXPECT_THROW_CASE(journal.append(event(JournalState::succeeded)), JournalFailure::invalidTransition);
    EXPECT_THROW_CASE(journal.append(event(JournalState::reserved)), JournalFailure::invalidTransition);
    journal.append(event(JournalState::blocked));
    EXPECT_THROW_CASE(journal.append(event(JournalState::failed)), JournalFailure::invalidTransition);
    auto other = event(JournalState::reserved);
    other.requestDigest = std::string(64, 'e');
    EXPECT_THROW_CASE(journal.append(other), JournalFailure::requestConflict);
}

// A verified receipt goes only with a consistent success.
TEST_F(AttemptJournalTest, VerifiedOutputEvidence) {
    NativeDrumoModelBinding binding{"run-1",
                                    "task-1",
                                    1,
                                    "site.alpha",
                                    NativeDrumoPellixReviewRole::analyst,
                                    NativeTaskExecutionModel::gpt6Astra,
                                    std::string(64, 'a')};
    const auto attemptID = binding.reservationID();
    ASSERT_TRUE(journal.reserve(attemptID, kJournalDigest));
    journal.append(event(JournalState::reserved, attemptID));
    journal.append(event(JournalState::running, attemptID));

    NativeTaskExecutionReceipt process;
    process.taskID = attemptID;
    process.command.executable = "/opt/tools/bin/codex";
    process.state = NativeTaskExecutionState::succeeded;
    process.exitCode = 0;
    process.stdout_.text = "{}";
    process.startedAt = WallTime(std::chrono::microseconds(1'800'000'000'000'000LL));
    process.updatedAt = process.startedAt;
    NativeDrumoModelAttemptReceipt verified;
    verified.binding = binding;
    verified.attemptID = attemptID;
    verified.observedModel = "gpt-6-astra";
    verified.rawOutputSHA256 = NativeDrumoModelBytes::sha256(std::string_view("{}"));
    verified.outputSHA256 = std::string(64, 'e');
    verified.processReceipt = process;
    verified.verifiedAt = process.startedAt;

    auto failed = event(JournalState::failed, attemptID);
    failed.processReceipt = process;
    failed.verifiedReceipt = verified;
    EXPECT_THROW_CASE(journal.append(failed), JournalFailure::invalidVerifiedOutput);

    auto succeeded = event(JournalState::succeeded, attemptID);
    succeeded.processReceipt = process;
    succeeded.verifiedReceipt = verified;
    using Change = std::function<void(NativeDrumoModelAttemptEvent&)>;
    for (const auto& [label, change] : std::vector<std::pair<const char*, Change>>{
             {"no verified receipt", [](auto& e) { e.verifiedReceipt.reset(); }},
             {"other model", [](auto& e) { e.verifiedReceipt->observedModel = "other"; }},
             {"truncated output", [](auto& e) { e.processReceipt->stdout_.truncated = true; }},
             {"exit code 1", [](auto& e) { e.processReceipt->exitCode = 1; }},
             {"raw digest of other bytes", [](auto& e) { e.verifiedReceipt->rawOutputSHA256 = std::string(64, 'f'); }},
             {"other attempt", [](auto& e) { e.verifiedReceipt->binding.attempt = 2; }},
         }) {
        SCOPED_TRACE(label);
        auto changed = succeeded;
        change(changed);
        EXPECT_THROW_CASE(journal.append(changed), JournalFailure::invalidVerifiedOutput);
    }
    // A receipt whose form would not read back is not written: the record stays readable.
    auto unreadable = succeeded;
    unreadable.processReceipt->command.executable.clear();
    unreadable.verifiedReceipt->processReceipt.command.executable.clear();
    const auto before = journal.readEvents(attemptID);
    EXPECT_THROW_CASE(journal.append(unreadable), JournalFailure::journalUnavailable);
    EXPECT_EQ(journal.readEvents(attemptID), before);

    journal.append(succeeded);
    const auto events = journal.readEvents(attemptID);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].verifiedReceipt, succeeded.verifiedReceipt);
}

// A record holding more than 512 rows is refused whole, before its rows are checked. (A valid
// record cannot reach 512 rows through the transitions, so an append never meets the bound.)
TEST_F(AttemptJournalTest, RowBound) {
    ASSERT_TRUE(journal.reserve(kJournalAttempt, kJournalDigest));
    journal.append(event(JournalState::reserved));
    auto stored = nlohmann::json::parse(test::readFile(record()));
    const auto row = stored.at("events").at(0);
    for (const std::size_t count : {std::size_t{512}, std::size_t{513}}) {
        SCOPED_TRACE(count);
        auto rows = nlohmann::json::array();
        for (std::size_t index = 0; index < count; ++index)
            rows.push_back(row);
        stored["events"] = rows;
        test::writeFile(record(), stored.dump());
        EXPECT_THROW_CASE(static_cast<void>(journal.readEvents(kJournalAttempt)),
                          JournalFailure::journalIntegrityFailure);
        EXPECT_THROW_CASE(journal.append(event(JournalState::running)), JournalFailure::journalIntegrityFailure);
    }
}

// Any edited character makes every later operation refuse the record.
TEST_F(AttemptJournalTest, EditedRecordIsRefused) {
    ASSERT_TRUE(journal.reserve(kJournalAttempt, kJournalDigest));
    journal.append(event(JournalState::reserved));
    auto text = test::readFile(record());
    const auto at = text.find("\"step\"");
    ASSERT_NE(at, std::string::npos);
    text[at + 1] = 'S';
    test::writeFile(record(), text);
    EXPECT_THROW_CASE(static_cast<void>(journal.readEvents(kJournalAttempt)), JournalFailure::journalIntegrityFailure);
    EXPECT_THROW_CASE(journal.append(event(JournalState::running)), JournalFailure::journalIntegrityFailure);
    EXPECT_THROW_CASE(static_cast<void>(journal.reserve(kJournalAttempt, kJournalDigest)),
                      JournalFailure::journalIntegrityFailure);
    EXPECT_EQ(test::readFile(record()), text);
}

// Without a reservation: no folder, no lock, or a lock without a record each fail apart;
// reading creates nothing.
TEST_F(AttemptJournalTest, UnreservedAttempts) {
    EXPECT_TRUE(journal.readEvents(kJournalAttempt).empty());
    EXPECT_FALSE(std::filesystem::exists(folder()));
    EXPECT_THROW_CASE(journal.append(event(JournalState::reserved)), JournalFailure::journalUnavailable);
    EXPECT_FALSE(std::filesystem::exists(folder()));

    ASSERT_TRUE(journal.reserve("other", kJournalDigest));
    EXPECT_THROW_CASE(journal.append(event(JournalState::reserved)), JournalFailure::journalIntegrityFailure);
    EXPECT_TRUE(journal.readEvents(kJournalAttempt).empty());

    test::writeFile(lock(), "");
    EXPECT_THROW_CASE(journal.append(event(JournalState::reserved)), JournalFailure::alreadyReserved);

    // A record whose lock is gone is refused by readers and writers; reserve mends the lock.
    ASSERT_TRUE(journal.reserve(kJournalAttempt, kJournalDigest));
    std::filesystem::remove(lock());
    EXPECT_THROW_CASE(static_cast<void>(journal.readEvents(kJournalAttempt)), JournalFailure::journalIntegrityFailure);
    EXPECT_THROW_CASE(journal.append(event(JournalState::reserved)), JournalFailure::journalIntegrityFailure);
    EXPECT_FALSE(journal.reserve(kJournalAttempt, kJournalDigest));
    EXPECT_NO_THROW(journal.append(event(JournalState::reserved)));
    EXPECT_THROW_CASE(static_cast<void>(journal.readEvents(".bad")), JournalFailure::invalidRequest);
}

// A failing system call during an append gives a typed error, the old record and no temporary.
TEST_F(AttemptJournalTest, AppendUnderFaults) {
    ASSERT_TRUE(journal.reserve(kJournalAttempt, kJournalDigest));
    journal.append(event(JournalState::reserved));
    const auto before = test::readFile(record());
    test::forEachInjectedFault<JournalFailure>(
        {JournalFailure::journalUnavailable, JournalFailure::journalIntegrityFailure},
        [&] { journal.append(event(JournalState::running)); },
        [&](bool threw) {
            EXPECT_TRUE(leftovers().empty());
            if (threw) {
                const auto now = test::readFile(record());
                // Only the folder's flush fails after the rename, with the new record in place.
                if (now != before) {
                    EXPECT_EQ(journal.readEvents(kJournalAttempt).size(), 2u);
                    test::writeFile(record(), before);
                }
            } else {
                test::writeFile(record(), before);
            }
        });
    EXPECT_EQ(journal.readEvents(kJournalAttempt).size(), 2u);
}

// A writer killed at any call leaves the old record or the new one, and the chain verifies;
// a stray temporary is never read.
TEST_F(AttemptJournalTest, KilledAppendLeavesOldOrNew) {
    ASSERT_TRUE(journal.reserve(kJournalAttempt, kJournalDigest));
    journal.append(event(JournalState::reserved));
    const auto before = test::readFile(record());
    test::forEachKilledCall(
        [&] {
            test::writeFile(record(), before);
            for (const auto& name : leftovers())
                std::filesystem::remove(folder() / name);
        },
        [&] { journal.append(event(JournalState::running)); },
        [&] {
            const auto events = journal.readEvents(kJournalAttempt);
            ASSERT_TRUE(events.size() == 1 || events.size() == 2) << events.size();
            EXPECT_EQ(events[0].state, JournalState::reserved);
            // The next append succeeds and takes away the killed writer's temporary.
            journal.append(event(JournalState::failed));
            EXPECT_EQ(journal.readEvents(kJournalAttempt).size(), events.size() + 1);
            EXPECT_TRUE(leftovers().empty());
        });
}

// Two processes recording 200 attempts each keep all 400, every record reading back; two of
// them also append to one shared attempt under its lock and both rows are kept in order.
TEST_F(AttemptJournalTest, TwoProcessesKeepEveryAttempt) {
    ASSERT_TRUE(journal.reserve(kJournalAttempt, kJournalDigest));
    journal.append(event(JournalState::reserved));
    test::runInChildProcesses(2, [&](int index) {
        NativeDrumoFileAttemptJournal own(sandbox.dataRoot());
        bool reserved = true;
        for (int i = 0; i < 200; ++i) {
            const std::string id = "attempt-" + std::to_string(index) + "-" + std::to_string(i);
            reserved = own.reserve(id, kJournalDigest) && reserved;
            own.append(event(JournalState::reserved, id));
        }
        try {
            own.append(event(index == 0 ? JournalState::running : JournalState::failed));
        } catch (const Error<JournalFailure>&) {
            // the other process's row came first and closes this transition
        }
        return reserved;
    });
    for (int index = 0; index < 2; ++index) {
        for (int i = 0; i < 200; ++i) {
            const auto events = journal.readEvents("attempt-" + std::to_string(index) + "-" + std::to_string(i));
            ASSERT_EQ(events.size(), 1u);
        }
    }
    const auto shared = journal.readEvents(kJournalAttempt);
    EXPECT_GE(shared.size(), 2u);
    EXPECT_EQ(shared.front().state, JournalState::reserved);
}

// A record that is a hard link to an outside file, another user's, 3 GiB or a FIFO is refused
// as journalIntegrityFailure by reads, appends and reservations, and stays as it was.
TEST_F(AttemptJournalTest, PlantedRecordsAreRefused) {
    ASSERT_TRUE(journal.reserve(kJournalAttempt, kJournalDigest));
    journal.append(event(JournalState::reserved));
    const std::string valid = test::readFile(record());
    for (const test::PlantRow& row : test::plantRows()) {
        SCOPED_TRACE(row.label);
        if (test::leftOutUnlessRoot(row)) continue;
        const auto watched = test::plant(row.plant, record(), sandbox.work(), valid);
        const test::FileSnapshot before = test::snapshotOf(watched);
        EXPECT_THROW_CASE(static_cast<void>(journal.readEvents(kJournalAttempt)),
                          JournalFailure::journalIntegrityFailure);
        EXPECT_THROW_CASE(journal.append(event(JournalState::running)), JournalFailure::journalIntegrityFailure);
        EXPECT_THROW_CASE(static_cast<void>(journal.reserve(kJournalAttempt, kJournalDigest)),
                          JournalFailure::journalIntegrityFailure);
        EXPECT_EQ(test::snapshotOf(watched), before);
        std::filesystem::remove(record());
    }
}

} // namespace
} // namespace tavrix
