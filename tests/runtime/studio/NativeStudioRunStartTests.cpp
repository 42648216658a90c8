// Run start records: what they hold, unfinished runs only, a start's cost beside many pending
// ones, their own lock, their removal by the save that holds their run and how a load takes in a
// start its list never got. What they share with the pending completions (naming, write-once,
// strict reading, bounds, faults, a killed writer) is NativeStudioJournalTests.cpp.
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/studio/NativeStudioSessionStore.hpp"
#include "support/LeftOutRows.hpp"
#include "support/LockHeldElsewhere.hpp"
#include "support/TestSandbox.hpp"
#include "support/studio/StudioRecordSamples.hpp"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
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

// A start record holds the session file's form of its one record and conversation, revision 0,
// the conversation holding the run's id alone, whatever else the caller's copy held.
TEST_F(RunStartTest, AStartHoldsTheSessionFilesFormOfItsRun) {
    const auto start = startOf(runningRecord("task-0001"));
    store.preserveStart(start);
    const auto bytes = NativeStudioSessionStore::encodedRunStart(start);
    EXPECT_EQ(readFile(fileOf(start)), bytes);
    EXPECT_EQ(file::decodedSnapshot(bytes),
              (NativeStudioSessionSnapshot{
                  0, {start.record}, NativeStudioConversationState{{start.conversation}, "session-1"}}));
    EXPECT_EQ(store.recoverableStarts(), std::vector<NativeStudioRunStart>{start});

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

// A start reads no other start: after recovery has seen the pending ones, the system calls of one
// start are the same with 10 and with 1,000 pending. The total's bound still holds.
TEST_F(RunStartTest, StartCostsTheSameHoweverManyArePending) {
    if (test::leftOutWithoutFaultHook()) return;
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

} // namespace
} // namespace tavrix
