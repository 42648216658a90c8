// Pending-completion journals: finished records only, their order, and the removal of journals a
// save has made redundant. What they share with the run starts (naming, write-once, strict
// reading, bounds, faults, a killed writer) is NativeStudioJournalTests.cpp.
#include "runtime/studio/NativeStudioSessionStore.hpp"
#include "support/TestSandbox.hpp"
#include "support/studio/StudioRecordSamples.hpp"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
namespace file = NativeStudioSessionFile;
using StoreError = NativeStudioSessionStoreError;
using Record = NativeStudioTaskRecord;
using test::finishedRecord;
using test::namesIn;

std::vector<std::string> journalsIn(const fs::path& folder) {
    auto names = namesIn(folder);
    std::erase_if(names,
                  [](const std::string& name) { return !name.starts_with("native-studio-pending-completion-"); });
    return names;
}

class PendingCompletionTest : public test::SandboxTest {
  protected:
    fs::path studio() const { return sandbox.dataRoot() / "studio"; }
    fs::path journalOf(const Record& record) const {
        return studio() / NativeStudioSessionStore::completionName(file::encodedRecord(record));
    }
    NativeStudioSessionStore store;
};

// Unfinished or invalid records are refused and nothing is written.
TEST_F(PendingCompletionTest, OnlyFinishedValidRecords) {
    for (const auto& state : {"running", "held"}) {
        SCOPED_TRACE(state);
        auto record = finishedRecord("task-0001");
        record.state = state;
        EXPECT_THROW_CASE(store.preserveCompletion(record), StoreError::invalidRecords);
    }
    auto invalid = finishedRecord("task-0001");
    invalid.state = "observed";
    EXPECT_THROW_CASE(store.preserveCompletion(invalid), StoreError::invalidRecords);
    EXPECT_FALSE(fs::exists(studio()));
    EXPECT_TRUE(store.recoverableCompletions().empty());
}

// Two journals of one task are both returned, ordered by updatedAt, startedAt, then id.
TEST_F(PendingCompletionTest, CompletionsAreSorted) {
    EXPECT_TRUE(store.recoverableCompletions().empty());
    auto late = finishedRecord("task-0001", "second answer");
    late.updatedAt = test::sampleTime(9);
    auto early = finishedRecord("task-0001", "first answer");
    auto sameTimesOtherID = finishedRecord("task-0000", "x");
    for (const auto& record : {late, early, sameTimesOtherID})
        store.preserveCompletion(record);
    const auto listed = store.recoverableCompletions();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].id, "task-0000");
    EXPECT_EQ(listed[1].response, "first answer");
    EXPECT_EQ(listed[2].response, "second answer");
}

// A successful save removes the journals of the records it saved and of those its list
// replaced (the same task, prompt, provider, context and start, saved no older than the
// journal); a journal newer than the saved record, of another task or of another prompt stays.
TEST_F(PendingCompletionTest, SaveRemovesJournalsOfSavedRecords) {
    const auto first = finishedRecord("task-0001", "first answer");
    const auto second = finishedRecord("task-0001", "second answer");
    const auto other = finishedRecord("task-0002");
    for (const auto& record : {first, second, other})
        store.preserveCompletion(record);
    ASSERT_EQ(journalsIn(studio()).size(), 3u);

    // The earlier answer of the same start and time is one the reader never takes over the saved one.
    (void)store.save({second}, 0, std::nullopt);
    EXPECT_FALSE(fs::exists(journalOf(second)));
    EXPECT_FALSE(fs::exists(journalOf(first)));
    EXPECT_TRUE(fs::exists(journalOf(other)));
    EXPECT_EQ(store.recoverableCompletions(), std::vector<Record>{other});

    // A save that fails (stale revision) removes nothing.
    EXPECT_THROW_CASE((void)store.save({second, other}, 0, std::nullopt), StoreError::staleRevision);
    EXPECT_TRUE(fs::exists(journalOf(other)));
    (void)store.save({second, other}, 1, std::nullopt);
    EXPECT_TRUE(journalsIn(studio()).empty());

    // A run stopped by a quit, journalled unconfirmed, then saved acknowledged later: its journal
    // goes; one newer than the saved record, or of another prompt, stays.
    auto stopped = finishedRecord("task-0003");
    stopped.state = "termination_unconfirmed";
    auto acknowledged = stopped;
    acknowledged.state = "interrupted_acknowledged";
    acknowledged.updatedAt = test::sampleTime(30);
    auto newer = finishedRecord("task-0004", "older saved answer");
    auto newerJournal = newer;
    newerJournal.response = "a later answer";
    newerJournal.updatedAt = test::sampleTime(40);
    auto otherPrompt = finishedRecord("task-0005");
    auto otherPromptJournal = otherPrompt;
    otherPromptJournal.prompt = "another prompt";
    otherPromptJournal.updatedAt = test::sampleTime(0.5);
    for (const auto& record : {stopped, newerJournal, otherPromptJournal})
        store.preserveCompletion(record);
    (void)store.save({second, other, acknowledged, newer, otherPrompt}, 2, std::nullopt);
    EXPECT_FALSE(fs::exists(journalOf(stopped)));
    EXPECT_TRUE(fs::exists(journalOf(newerJournal)));
    EXPECT_TRUE(fs::exists(journalOf(otherPromptJournal)));
}

// A journalled local run under an earlier policy text can still be merged and saved.
TEST_F(PendingCompletionTest, JournalledLocalRunSavesUnderALaterPolicy) {
    const auto local = test::wrappedLocalRecord("task-0001");
    store.preserveCompletion(local);
    NativeStudioSessionStore later(studio(), [] { return std::string("a later policy text"); });
    const auto recovered = later.recoverableCompletions();
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(later.save(recovered, 0, test::oneConversation(recovered)).records, recovered);
    EXPECT_TRUE(journalsIn(studio()).empty());
}

} // namespace
} // namespace tavrix
