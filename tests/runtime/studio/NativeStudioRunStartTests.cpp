// Run start records: naming, mode, write-once, strict reading, bounds, their removal by the
// save that holds their run, how a load takes in a start its list never got, and durability
// under faults and under a killed writer.
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/studio/NativeStudioSessionStore.hpp"
#include "support/FaultLoop.hpp"
#include "support/KillLoop.hpp"
#include "support/LockHeldElsewhere.hpp"
#include "support/OpenDescriptors.hpp"
#include "support/TestSandbox.hpp"
#include "support/studio/StudioRecordSamples.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <vector>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
namespace file = NativeStudioSessionFile;
using StoreError = NativeStudioSessionStoreError;
using Record = NativeStudioTaskRecord;
using test::finishedRecord;
using test::namesIn;
using test::readFile;
using test::writeFile;

Record runningRecord(const std::string& id, double startedAt = 10) {
    auto record = finishedRecord(id, "");
    record.state = "running";
    record.startedAt = record.updatedAt = test::sampleTime(startedAt);
    return record;
}

NativeStudioRunStart startOf(const Record& record, const std::string& conversation = "session-1") {
    return {record, test::conversation(conversation, {record.id})};
}

std::vector<std::string> startsIn(const fs::path& folder) {
    auto names = namesIn(folder);
    std::erase_if(names, [](const std::string& name) { return !name.starts_with("native-studio-run-start-"); });
    return names;
}

std::vector<std::string> idsOf(const std::vector<Record>& records) {
    std::vector<std::string> ids;
    for (const auto& record : records)
        ids.push_back(record.id);
    return ids;
}

class RunStartTest : public test::SandboxTest {
  protected:
    fs::path studio() const { return sandbox.dataRoot() / "studio"; }
    fs::path fileOf(const NativeStudioRunStart& start) const {
        return studio() / NativeStudioSessionStore::runStartName(NativeStudioSessionStore::encodedRunStart(start));
    }
    NativeStudioSessionStore store;
};

// A start record holds the session file's form of its one record and conversation, is named
// after the SHA-256 of its bytes, has mode 0600 and is written once; it reads back as written.
TEST_F(RunStartTest, StartIsNamedByItsDigestAndWrittenOnce) {
    const auto start = startOf(runningRecord("task-0001"));
    store.preserveStart(start);
    const auto bytes = NativeStudioSessionStore::encodedRunStart(start);
    const auto path = studio() / ("native-studio-run-start-" + sha256Hex(bytes) + ".json");
    EXPECT_EQ(readFile(path), bytes);
    EXPECT_EQ(file::decodedSnapshot(bytes),
              (NativeStudioSessionSnapshot{
                  0, {start.record}, NativeStudioConversationState{{start.conversation}, "session-1"}}));
    EXPECT_EQ(test::fileMode(path), 0600u);
    EXPECT_TRUE(NativeStudioSessionStore::validRunStartName(path.filename().string()));

    test::setFileTimes(path, 1'000'000'000);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    store.preserveStart(start);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(namesIn(studio()), (std::vector<std::string>{".native-studio-run-start.lock", path.filename().string()}));
    EXPECT_EQ(store.recoverableStarts(), std::vector<NativeStudioRunStart>{start});

    // The conversation holds the run's id alone, whatever else the caller's copy held.
    auto wider = startOf(runningRecord("task-0002", 11));
    wider.conversation.taskIds = {"task-0001", "task-0002"};
    store.preserveStart(wider);
    const auto listed = store.recoverableStarts();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1].conversation.taskIds, std::vector<std::string>{"task-0002"});
}

// Finished or invalid runs, and conversations the session file would refuse, are refused with
// nothing written.
TEST_F(RunStartTest, OnlyUnfinishedValidStarts) {
    const auto with = [](auto change) {
        auto start = startOf(runningRecord("task-0001"));
        change(start);
        return start;
    };
    for (const auto& [label, start] : std::vector<std::tuple<const char*, NativeStudioRunStart>>{
             {"finished", with([](auto& start) { start.record.state = "succeeded"; })},
             {"interrupted", with([](auto& start) { start.record.state = "interrupted"; })},
             {"no id", with([](auto& start) { start.record.id = ""; })},
             {"unknown state", with([](auto& start) { start.record.state = "paused"; })},
             {"conversation without an id", with([](auto& start) { start.conversation.id = ""; })},
         }) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE(store.preserveStart(start), StoreError::invalidRecords);
    }
    EXPECT_FALSE(fs::exists(studio()));
    EXPECT_TRUE(store.recoverableStarts().empty());
    auto held = startOf(runningRecord("task-0001"));
    held.record.state = "held";
    store.preserveStart(held);
    EXPECT_EQ(store.recoverableStarts().size(), 1u);
}

// A start record that was renamed, reformatted, misnamed or holds anything but one unfinished
// run in its one conversation breaks recovery and is never removed; a start beside it reads no
// other start, so only a name that is not a digest's refuses it too. Names without the prefix
// are ignored.
TEST_F(RunStartTest, BrokenStartsAreCorrupt) {
    const auto start = startOf(runningRecord("task-0001"));
    const auto bytes = NativeStudioSessionStore::encodedRunStart(start);
    const auto pretty = nlohmann::json::parse(bytes).dump(2);
    auto finished = start;
    finished.record.state = "succeeded";
    const auto two = file::encoded(NativeStudioSessionSnapshot{
        0,
        {start.record, runningRecord("task-0002")},
        NativeStudioConversationState{{test::conversation("session-1", {"task-0001", "task-0002"})}, "session-1"}});
    const auto revised = file::encoded(NativeStudioSessionSnapshot{
        4, {start.record}, NativeStudioConversationState{{start.conversation}, "session-1"}});
    for (const auto& [label, name, text, refusesStart] :
         std::vector<std::tuple<const char*, std::string, std::string, bool>>{
             {"renamed", "native-studio-run-start-" + sha256Hex("other") + ".json", bytes, false},
             {"reformatted", "", pretty, false},
             {"not 64 hex digits", "native-studio-run-start-abc.json", bytes, true},
             {"finished", "", NativeStudioSessionStore::encodedRunStart(finished), false},
             {"two runs", "", two, false},
             {"a revision", "", revised, false},
             {"a bare record", "", file::encodedRecord(start.record), false},
         }) {
        SCOPED_TRACE(label);
        test::removeTree(studio());
        const auto target = name.empty() ? NativeStudioSessionStore::runStartName(text) : name;
        writeFile(studio() / target, text);
        EXPECT_THROW_CASE((void)store.recoverableStarts(), StoreError::corruptCompletionJournal);
        const auto next = startOf(runningRecord("task-0003"));
        if (refusesStart) {
            EXPECT_THROW_CASE(store.preserveStart(next), StoreError::corruptCompletionJournal);
            EXPECT_FALSE(fs::exists(fileOf(next)));
        } else {
            store.preserveStart(next);
            EXPECT_TRUE(fs::exists(fileOf(next)));
        }
        EXPECT_THROW_CASE((void)store.recoverableStarts(), StoreError::corruptCompletionJournal);
        (void)store.save({start.record}, 0, test::oneConversation({start.record}));
        EXPECT_TRUE(fs::exists(studio() / target));
    }
    test::removeTree(studio());
    writeFile(studio() / ".native-studio-session.lock", "");
    writeFile(studio() / "notes.txt", "x");
    writeFile(studio() / ".native-studio-run-start-ABC.tmp", "partial");
    store.preserveStart(start);
    EXPECT_EQ(store.recoverableStarts().size(), 1u);
}

// Up to 10,000 start records list; a writer refuses the one its reader would refuse, with
// nothing written.
TEST_F(RunStartTest, StartCountLimit) {
    test::makeDirectory(studio());
    for (int i = 0; i < 10'000; ++i) {
        const auto bytes =
            NativeStudioSessionStore::encodedRunStart(startOf(runningRecord("task-" + std::to_string(i))));
        // Unsynced: the files only need to be there for this process.
        std::ofstream(studio() / NativeStudioSessionStore::runStartName(bytes), std::ios::binary) << bytes;
    }
    EXPECT_EQ(store.recoverableStarts().size(), 10'000u);
    const auto extra = startOf(runningRecord("task-x"));
    EXPECT_THROW_CASE(store.preserveStart(extra), StoreError::recordLimitExceeded);
    EXPECT_FALSE(fs::exists(fileOf(extra)));
}

// A start reads no other start: after recovery has seen the pending ones, the system calls of one
// start are the same with 10 and with 1,000 pending. The total's bound still holds.
TEST_F(RunStartTest, StartCostsTheSameHoweverManyArePending) {
    if (!fault::available()) GTEST_SKIP() << "fault hook not compiled in";
    const auto callsWithPending = [&](int pending) {
        test::removeTree(studio());
        test::makeDirectory(studio());
        for (int i = 0; i < pending; ++i) {
            const auto bytes =
                NativeStudioSessionStore::encodedRunStart(startOf(runningRecord("task-" + std::to_string(i))));
            std::ofstream(studio() / NativeStudioSessionStore::runStartName(bytes), std::ios::binary) << bytes;
        }
        NativeStudioSessionStore fresh(studio());
        EXPECT_EQ(fresh.recoverableStarts().size(), static_cast<std::size_t>(pending));
        fresh.preserveStart(startOf(runningRecord("task-warm", 20)));
        const fault::Scope count(1'000'000, EIO);
        fresh.preserveStart(startOf(runningRecord("task-counted", 21)));
        return fault::calls();
    };
    const int few = callsWithPending(10);
    const int many = callsWithPending(1'000);
    EXPECT_GT(few, 0);
    EXPECT_EQ(few, many);

    // Starts written by another process since are sized once, so the bound counts them.
    test::removeTree(studio());
    test::makeDirectory(studio());
    NativeStudioSessionStore fresh(studio());
    fresh.preserveStart(startOf(runningRecord("task-0001")));
    auto large = runningRecord("task-large");
    large.context = std::string(4'000'000, 'c');
    large.prompt = std::string(1'000'000, 'p');
    // 13 of 5 MB each pass the 64 MiB bound with one more, not without it.
    for (int i = 0; i < 13; ++i) {
        auto copy = large;
        copy.id = "task-large-" + std::to_string(i);
        const auto bytes = NativeStudioSessionStore::encodedRunStart(startOf(copy));
        std::ofstream(studio() / NativeStudioSessionStore::runStartName(bytes), std::ios::binary) << bytes;
    }
    auto last = large;
    last.id = "task-large-last";
    EXPECT_THROW_CASE(fresh.preserveStart(startOf(last)), StoreError::encodedSizeLimitExceeded);
    EXPECT_FALSE(fs::exists(fileOf(startOf(last))));
    EXPECT_EQ(fresh.recoverableStarts().size(), 14u);
}

// A list save holds the session file's writer lock while it writes, flushes and reads back: a
// start beside it takes its own lock and lands while another process holds the session lock
// (it would fail lockTimeout after 2 s were it waiting there); the lock is let go only after.
TEST_F(RunStartTest, StartLandsWhileTheSessionFileIsHeld) {
    const auto a = finishedRecord("task-a");
    (void)store.save({a}, 0, test::oneConversation({a}));
    test::LockHeldElsewhere sessionHeld(studio() / ".native-studio-session.lock");
    ASSERT_TRUE(sessionHeld.held());
    const auto start = startOf(runningRecord("task-0001"));
    store.preserveStart(start);
    EXPECT_TRUE(sessionHeld.held());
    EXPECT_EQ(store.recoverableStarts(), std::vector<NativeStudioRunStart>{start});
    sessionHeld.release();
    // The start records' own lock held elsewhere is what a start waits for.
    test::LockHeldElsewhere startsHeld(studio() / ".native-studio-run-start.lock");
    ASSERT_TRUE(startsHeld.held());
    EXPECT_THROW_CASE(store.preserveStart(startOf(runningRecord("task-0002", 11))), StoreError::lockTimeout);
}

// A successful save removes the start records of the runs its list holds, whatever their state
// there; the others stay, and a failed save removes nothing.
TEST_F(RunStartTest, SaveRemovesStartsOfSavedRuns) {
    const auto first = startOf(runningRecord("task-0001"));
    const auto second = startOf(runningRecord("task-0002", 11));
    store.preserveStart(first);
    store.preserveStart(second);
    auto ended = first.record;
    ended.state = "succeeded";
    EXPECT_THROW_CASE((void)store.save({ended}, 3, test::oneConversation({ended})), StoreError::staleRevision);
    EXPECT_EQ(startsIn(studio()).size(), 2u);

    (void)store.save({ended}, 0, test::oneConversation({ended}));
    EXPECT_EQ(startsIn(studio()), std::vector<std::string>{fileOf(second).filename().string()});
    EXPECT_EQ(store.recoverableStarts(), std::vector<NativeStudioRunStart>{second});
}

// A load takes in the runs whose start its list does not hold: latest start first, before the
// stored records, each last in its conversation (added when the list has none of that id, and
// selected when nothing was); a run the list holds is left as the list has it. What comes out
// saves as it is.
TEST_F(RunStartTest, StartsTheListLacksAreTakenIn) {
    const auto a = finishedRecord("task-a");
    const auto b = finishedRecord("task-b");
    const auto early = startOf(runningRecord("task-early", 10), "session-1");
    const auto late = startOf(runningRecord("task-late", 20), "session-new");
    auto known = startOf(runningRecord("task-a", 15));
    const NativeStudioSessionSnapshot stored{7, {a, b}, test::oneConversation({a, b})};

    const auto merged = NativeStudioSessionStore::withRunStarts(stored, {late, known, early});
    EXPECT_EQ(merged.revision, 7);
    EXPECT_EQ(idsOf(merged.records), (std::vector<std::string>{"task-late", "task-early", "task-a", "task-b"}));
    EXPECT_EQ(merged.records[2], a);
    ASSERT_TRUE(merged.conversations);
    ASSERT_EQ(merged.conversations->sessions.size(), 2u);
    EXPECT_EQ(merged.conversations->sessions[0].taskIds, (std::vector<std::string>{"task-a", "task-b", "task-early"}));
    EXPECT_EQ(merged.conversations->sessions[1], late.conversation);
    EXPECT_EQ(merged.conversations->selectedSessionID, "session-1");
    EXPECT_EQ(NativeStudioSessionStore::withRunStarts(stored, {}), stored);

    // Nothing stored yet: the run's conversation is the only one, selected.
    const auto fresh = NativeStudioSessionStore::withRunStarts({}, {late});
    EXPECT_EQ(fresh.records, std::vector<Record>{late.record});
    EXPECT_EQ(fresh.conversations, (NativeStudioConversationState{{late.conversation}, "session-new"}));
    // An older file without conversations: the records alone, the reader makes up their conversation.
    const auto older = NativeStudioSessionStore::withRunStarts({2, {a}, std::nullopt}, {late});
    EXPECT_EQ(idsOf(older.records), (std::vector<std::string>{"task-late", "task-a"}));
    EXPECT_FALSE(older.conversations);

    (void)store.save(stored.records, 0, stored.conversations);
    store.preserveStart(early);
    store.preserveStart(late);
    const auto loaded = NativeStudioSessionStore::withRunStarts(store.load(), store.recoverableStarts());
    EXPECT_EQ(store.save(loaded.records, loaded.revision, loaded.conversations).records.size(), 4u);
    EXPECT_TRUE(startsIn(studio()).empty());
}

// Every injected system-call failure (an I/O error, a full disk) gives a typed error with its
// sentence, never the unsafe case; afterwards there is either no start record or the whole one,
// never a temporary file, and nothing stays open. Wherever the start is there after the fault,
// the case is the written-unconfirmed one.
TEST_F(RunStartTest, PreserveFaultsLeaveNoPartialStart) {
    if (!fault::available()) GTEST_SKIP() << "fault hook not compiled in";
    for (const auto& [label, error] : {std::pair{"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT}}) {
        SCOPED_TRACE(label);
        test::removeTree(studio());
        store.preserveStart(startOf(runningRecord("task-0000")));
        const auto start = startOf(runningRecord("task-0001", 11));
        const auto path = fileOf(start);
        const auto descriptors = test::openDescriptorCount();
        std::optional<StoreError> reported;
        test::forEachInjectedFault(
            {StoreError::durabilityFailure, StoreError::writtenUnconfirmed, StoreError::lockTimeout},
            [&] {
                reported.reset();
                try {
                    store.preserveStart(start);
                } catch (const Error<StoreError>& failure) {
                    reported = failure.code();
                    EXPECT_NE(std::string(failure.what()), std::string(failure.caseName()));
                    throw;
                }
            },
            [&](bool threw) {
                const bool there = fs::exists(path);
                if (there) {
                    EXPECT_EQ(readFile(path), NativeStudioSessionStore::encodedRunStart(start));
                    if (threw) {
                        EXPECT_EQ(reported, StoreError::writtenUnconfirmed);
                    }
                } else {
                    EXPECT_NE(reported, StoreError::writtenUnconfirmed);
                }
                EXPECT_EQ(startsIn(studio()).size(), there ? 2u : 1u);
                for (const auto& name : namesIn(studio()))
                    EXPECT_FALSE(name.ends_with(".tmp")) << name;
                EXPECT_EQ(test::openDescriptorCount(), descriptors);
                if (there) fs::remove(path);
            },
            error);
        EXPECT_EQ(store.recoverableStarts().size(), 2u);
    }
}

// A writer killed before any of its system calls leaves the start records readable, with the
// new one whole or absent, and the next start after every kill succeeds and leaves no temporary.
TEST_F(RunStartTest, KilledWriterLeavesEveryStartWhole) {
    const auto seed = startOf(runningRecord("task-seed"));
    const auto start = startOf(runningRecord("task-0001", 11));
    const auto after = startOf(runningRecord("task-after", 12));
    const int kills = test::forEachKilledCall(
        [&] {
            test::removeTree(studio());
            store.preserveStart(seed);
        },
        [&] { NativeStudioSessionStore(studio()).preserveStart(start); },
        [&] {
            const auto listed = store.recoverableStarts();
            ASSERT_TRUE(listed.size() == 1 || listed.size() == 2) << listed.size();
            EXPECT_EQ(listed.front(), seed);
            if (listed.size() == 2) {
                EXPECT_EQ(listed.back(), start);
            }
            store.preserveStart(after);
            const auto next = store.recoverableStarts();
            EXPECT_EQ(next.size(), listed.size() + 1);
            EXPECT_EQ(next.back(), after);
            for (const auto& name : namesIn(studio()))
                EXPECT_FALSE(name.ends_with(".tmp")) << name;
        });
    if (fault::available()) {
        EXPECT_GT(kills, 5);
    }
}

} // namespace
} // namespace tavrix
