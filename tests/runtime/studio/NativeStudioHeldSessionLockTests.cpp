// A run's answer while another process holds the session file's lock: the start record and the
// finished run's journal land at once (their locks are their own), the list save meets the busy
// lock, and once the holder lets go the list saves with the answer; a store gone before that (the
// app quit) leaves what the next one reads back, answer included. The holds are stages on the
// waits' own clock, reached without real sleeps.
#include "runtime/studio/NativeStudioSessionStore.hpp"
#include "support/LockHeldElsewhere.hpp"
#include "support/TestSandbox.hpp"
#include "support/studio/PacedLockWaits.hpp"
#include "support/studio/StudioRecordSamples.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace tavrix::NativeStudioHeldSessionLockTests {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using StoreError = NativeStudioSessionStoreError;
using Record = NativeStudioTaskRecord;
using test::finishedRecord;

std::vector<std::string> namesWith(const fs::path& folder, const std::string& prefix) {
    auto names = test::namesIn(folder);
    std::erase_if(names, [&](const std::string& name) { return !name.starts_with(prefix); });
    return names;
}

struct Stage {
    const char* label;
    // How long the other process holds the lock, on the waits' clock.
    std::chrono::milliseconds hold;
    // The store (the app) is gone before the holder lets go.
    bool untilTheQuit;
};

class HeldSessionLockTest : public test::SandboxTest, public ::testing::WithParamInterface<Stage> {
  protected:
    fs::path studio() const { return sandbox.dataRoot() / "studio"; }
};

void PrintTo(const Stage& stage, std::ostream* out) { *out << stage.label; }

// The run's start and its answer are durable while the list's lock is held, without waiting for
// it; the list save waits its 2 s and says lockTimeout, the lock watch says it is still held, and
// the next save after the holder lets go lands the answer in the file, the journal and the start
// record going with it. With the store gone first, a fresh one reads the start and the journal
// back (the answer the same run's, its dates as stored) and its first save lands them.
TEST_P(HeldSessionLockTest, AnswerIsKeptAndSavedOnceTheLockFrees) {
    const Stage& stage = GetParam();
    const auto older = finishedRecord("task-older");
    (void)NativeStudioSessionStore(studio()).save({older}, 0, test::oneConversation({older}));

    test::PacedLockWaits waits;
    auto store = std::make_unique<NativeStudioSessionStore>(studio(), nullptr, waits.pacing());
    auto holder = std::make_unique<test::LockHeldElsewhere>(studio() / NativeStudioSessionStore::lockFileName);
    ASSERT_TRUE(holder->held());

    auto running = finishedRecord("task-run", "");
    running.state = "running";
    running.startedAt = running.updatedAt = test::sampleTime(20.123456);
    const NativeStudioRunStart start{running, test::conversation("session-1", {running.id})};
    store->publishStart(start);
    store->flushStarts();
    auto finished = running;
    finished.state = "succeeded";
    finished.response = "the answer";
    finished.updatedAt = test::sampleTime(21.5);
    store->preserveCompletion(finished);
    // Neither waited on the held lock: not one pause of a wait passed.
    EXPECT_EQ(waits.passed(), 0ms);
    ASSERT_EQ(store->recoverableCompletions().size(), 1u);
    EXPECT_EQ(store->recoverableCompletions().front().response, "the answer");
    ASSERT_EQ(store->recoverableStarts().size(), 1u);

    // The list save waits for the lock until the stage's hold has passed, watched between tries.
    const std::vector records{finished, older};
    auto conversations = test::oneConversation(records);
    int tries = 0;
    while (waits.passed() < stage.hold) {
        ++tries;
        try {
            (void)store->save(records, 1, conversations);
            FAIL() << "saved while the lock was held";
        } catch (const Error<StoreError>& error) {
            EXPECT_EQ(error.code(), StoreError::lockTimeout);
            EXPECT_NE(std::string(error.what()), std::string(error.caseName()));
        }
        EXPECT_FALSE(store->awaitUnlocked(2s));
    }
    EXPECT_GE(tries, static_cast<int>(stage.hold / 4s));
    EXPECT_EQ(NativeStudioSessionStore(studio()).recoverableCompletions().size(), 1u);

    if (stage.untilTheQuit) {
        store.reset();
        holder->release();
        // The next start reads the run back from its start record and its answer from its journal.
        NativeStudioSessionStore next(studio());
        const auto snapshot = NativeStudioSessionStore::withRunStarts(next.load(), next.recoverableStarts());
        ASSERT_EQ(snapshot.records.size(), 2u);
        EXPECT_EQ(snapshot.records.front().id, "task-run");
        ASSERT_TRUE(snapshot.conversations);
        const auto completions = next.recoverableCompletions();
        ASSERT_EQ(completions.size(), 1u);
        // The same run: the journal's prompt, route, context and start are the start record's.
        const auto& journalled = completions.front();
        EXPECT_EQ(journalled.prompt, snapshot.records.front().prompt);
        EXPECT_EQ(journalled.provider, snapshot.records.front().provider);
        EXPECT_EQ(journalled.context, snapshot.records.front().context);
        EXPECT_EQ(journalled.startedAt, snapshot.records.front().startedAt);
        auto merged = snapshot.records;
        merged.front() = journalled;
        (void)next.save(merged, snapshot.revision, snapshot.conversations);
    } else {
        holder->release();
        EXPECT_TRUE(store->awaitUnlocked(30s));
        EXPECT_EQ(store->save(records, 1, conversations).revision, 2);
    }
    const NativeStudioSessionStore fresh(studio());
    const auto saved = fresh.load();
    ASSERT_EQ(saved.records.size(), 2u);
    EXPECT_EQ(saved.records.front().id, "task-run");
    EXPECT_EQ(saved.records.front().state, "succeeded");
    EXPECT_EQ(saved.records.front().response, "the answer");
    EXPECT_EQ(saved.conversations->sessions.front().taskIds.size(), 2u);
    // The saved list holds both: the journal and the start record are gone.
    EXPECT_TRUE(namesWith(studio(), "native-studio-pending-completion-").empty());
    EXPECT_TRUE(namesWith(studio(), "native-studio-run-start-").empty());
}

INSTANTIATE_TEST_SUITE_P(Holds, HeldSessionLockTest,
                         ::testing::Values(Stage{"five_seconds", 5s, false}, Stage{"thirty_seconds", 30s, false},
                                           Stage{"until_the_quit", 30s, true}),
                         [](const ::testing::TestParamInfo<Stage>& row) { return std::string(row.param.label); });

// A journal waits only for its own lock: held elsewhere for the whole wait, the journal is
// lockTimeout with its sentence and nothing is written; the list's lock held elsewhere changes
// nothing for it.
TEST_F(HeldSessionLockTest, JournalWaitsOnlyForItsOwnLock) {
    test::PacedLockWaits waits;
    NativeStudioSessionStore store(studio(), nullptr, waits.pacing());
    store.preserveCompletion(finishedRecord("task-0001"));
    {
        test::LockHeldElsewhere journalsHeld(studio() / NativeStudioSessionStore::completionLockFileName);
        ASSERT_TRUE(journalsHeld.held());
        try {
            store.preserveCompletion(finishedRecord("task-0002"));
            ADD_FAILURE() << "written while its lock was held";
        } catch (const Error<StoreError>& error) {
            EXPECT_EQ(error.code(), StoreError::lockTimeout);
            EXPECT_EQ(std::string(error.what()), "다른 창이나 프로그램이 작업 결과 복구 기록을 쓰는 중이라 이번에는 "
                                                 "쓰지 않았습니다. 원본은 그대로입니다.");
        }
        EXPECT_GE(waits.passed(), 2s);
    }
    EXPECT_EQ(store.recoverableCompletions().size(), 1u);
    const auto before = waits.passed();
    test::LockHeldElsewhere listHeld(studio() / NativeStudioSessionStore::lockFileName);
    ASSERT_TRUE(listHeld.held());
    store.preserveCompletion(finishedRecord("task-0002"));
    EXPECT_EQ(waits.passed(), before);
    EXPECT_EQ(store.recoverableCompletions().size(), 2u);
}

} // namespace
} // namespace tavrix::NativeStudioHeldSessionLockTests
