// A send on the local route while another process holds the session file's lock, in the Studio
// store: the prompt and the answer are on screen at once in their conversation, marked as
// waiting to be saved, with a line that says the save waits and the run is not stopped; the save
// goes again until the lock frees and then lands, and a restart shows the answer; a quit first
// leaves what the next start shows. The manual retry after a save another writer refused takes the
// window's own run as the same run. The holds are stages on the store's own lock-wait clock.
#include "app/base/TavrixUserDefaults.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/support/FastTaskCoordinator.hpp"
#include "app/support/LogCapture.hpp"
#include "app/support/StudioStoreSettle.hpp"
#include "fakes/FakeHTTPServer.hpp"
#include "runtime/broker/NativeSystemTaskExecutionProcessDriver.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMContractStore.hpp"
#include "support/LockHeldElsewhere.hpp"
#include "support/TestSandbox.hpp"
#include "support/studio/PacedLockWaits.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tavrix::TavrixStudioStoreHeldLockTests {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Store = TavrixStudioStore;

constexpr const char* answer = "고쳤습니다.";

struct Stage {
    const char* label;
    // How long the other process holds the lock, on the store's lock-wait clock.
    std::chrono::milliseconds hold;
    // The window closes (the app quits) before the holder lets go.
    bool untilTheQuit;
};

void PrintTo(const Stage& stage, std::ostream* out) { *out << stage.label; }

class HeldLockStudioTest : public test::SandboxTest {
  protected:
    fs::path studio() const { return sandbox.work() / "studio"; }

    void serveModel(std::function<void()> whileAnswering = {}) {
        server.server.Get("/api/tags", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"models":[{"name":"qwen2.5:7b"}]})", "application/json");
        });
        server.server.Post("/api/chat", [whileAnswering = std::move(whileAnswering)](const httplib::Request&,
                                                                                     httplib::Response& response) {
            if (whileAnswering) whileAnswering();
            response.set_content(nlohmann::json{{"message", {{"role", "assistant"}, {"content", answer}}}}.dump(),
                                 "application/json");
        });
        server.start();
        (void)NativeStudioLocalLLMContractStore().saveConfigured(NativeStudioLocalLLMServiceContract::make(
            server.base(), NativeStudioLocalLLMServiceKind::ollama, std::nullopt, "qwen2.5:7b", 30, 256, 0.2,
            NativeStudioLocalLLMContractStatus::configured, std::nullopt, std::nullopt));
    }
    // A store over the sandbox's studio folder whose lock waits run on `pacing` (none: real time).
    std::unique_ptr<Store> makeStore(FileLock::Pacing pacing = {}) {
        Store::Collaborators collaborators;
        collaborators.taskCoordinator = test::fastTaskCoordinator(
            std::make_shared<NativeSystemTaskExecutionProcessDriver>(std::vector<fs::path>{}));
        auto store = std::make_unique<Store>(std::make_shared<NativeStudioSessionStore>(studio(), nullptr, pacing),
                                             defaults, false, std::move(collaborators));
        EXPECT_TRUE(test::settle(*store));
        store->setCommittedRoute(StudioModelRoute::localQwen);
        return store;
    }
    static bool waitUntil(const std::function<bool()>& done) { return test::settleUntil(done, 60s); }
    // The answer's turns as the store shows them in its selected conversation.
    static void expectAnswerShown(const Store& store, bool marked) {
        ASSERT_EQ(store.turns().size(), 2u);
        const auto& prompt = store.turns().front();
        const auto& reply = store.turns().back();
        EXPECT_TRUE(prompt.isUser);
        EXPECT_EQ(prompt.text, "Fix the bug");
        EXPECT_FALSE(reply.isUser);
        EXPECT_EQ(reply.text, answer);
        EXPECT_EQ(reply.outcomeNotice, std::nullopt);
        const std::optional<std::string> mark =
            marked ? std::optional<std::string>(StudioSessionHistory::waitingToBeSavedMark) : std::nullopt;
        EXPECT_EQ(prompt.saveMark, mark);
        EXPECT_EQ(reply.saveMark, mark);
        const auto session = store.conversations().activeChatSession();
        ASSERT_TRUE(session);
        ASSERT_EQ(session->taskIds.size(), 1u);
        EXPECT_EQ(session->taskIds.front(), store.history().savedTasks().front().id);
    }

    TavrixUserDefaults defaults{sandbox.work() / "config"};
    test::FakeHTTPServer server;
};

class HeldLockStageTest : public HeldLockStudioTest, public ::testing::WithParamInterface<Stage> {};

// Sent while the lock is held: the answer is on screen at once, in its conversation, marked, its
// journal written; the line says the save waits and the run goes on, through the whole hold, and
// nothing reads as changed elsewhere. Released: the save lands without a click, the marks and the
// line go, the file holds the answer and a restart shows it. Closed first: the next start shows
// the answer and its first save lands it.
TEST_P(HeldLockStageTest, AnswerIsShownAtOnceAndSavedOnceTheLockFrees) {
    const Stage& stage = GetParam();
    serveModel();
    test::PacedLockWaits waits;
    const test::LogCapture log;
    auto store = makeStore(waits.pacing());
    test::makeDirectory(studio());
    auto holder = std::make_unique<test::LockHeldElsewhere>(studio() / NativeStudioSessionStore::lockFileName);
    ASSERT_TRUE(holder->held());

    ASSERT_TRUE(store->submitPrompt("Fix the bug"));
    ASSERT_TRUE(waitUntil([&] {
        return !store->execution().isExecuting() &&
               store->history().sessionIssue() == StudioSessionHistory::saveWaitingIssue;
    }));
    expectAnswerShown(*store, true);
    EXPECT_EQ(store->history().savedTasks().front().state, "succeeded");
    EXPECT_EQ(store->executionNotice(), "응답을 받았습니다");
    EXPECT_TRUE(store->history().isSavingSession());
    // Durable before anything waited: the journal holds the answer, the start record the run.
    const NativeStudioSessionStore reader(studio());
    ASSERT_EQ(reader.recoverableCompletions().size(), 1u);
    EXPECT_EQ(reader.recoverableCompletions().front().response, answer);
    EXPECT_EQ(reader.recoverableStarts().size(), 1u);

    // Held through the stage: the save keeps waiting, the answer stays shown.
    ASSERT_TRUE(waitUntil([&] { return waits.passed() >= stage.hold; }));
    EXPECT_EQ(store->history().sessionIssue(), StudioSessionHistory::saveWaitingIssue);
    expectAnswerShown(*store, true);
    EXPECT_FALSE(log.matching("warning", "lockTimeout").empty());

    const auto id = store->history().savedTasks().front().id;
    if (stage.untilTheQuit) {
        store.reset();
        holder->release();
        // The next start shows the answer, from the run's start record and its journal.
        auto next = makeStore();
        expectAnswerShown(*next, false);
        EXPECT_EQ(next->history().savedTasks().front().state, "succeeded");
        EXPECT_EQ(next->history().sessionIssue(), std::nullopt);
        // Its first save lands them in the file.
        bool saved = false;
        next->history().persistTasks(next->history().savedTasks(), std::nullopt, false,
                                     [&saved](bool done) { saved = done; });
        ASSERT_TRUE(test::settle(*next));
        EXPECT_TRUE(saved);
    } else {
        holder->release();
        ASSERT_TRUE(test::settle(*store));
        EXPECT_EQ(store->history().sessionIssue(), std::nullopt);
        expectAnswerShown(*store, false);
    }
    const auto stored = NativeStudioSessionStore(studio()).load();
    ASSERT_EQ(stored.records.size(), 1u);
    EXPECT_EQ(stored.records.front().id, id);
    EXPECT_EQ(stored.records.front().state, "succeeded");
    EXPECT_EQ(stored.records.front().response, answer);
    ASSERT_TRUE(stored.conversations);
    EXPECT_EQ(stored.conversations->sessions.front().taskIds, std::vector<std::string>{id});
    EXPECT_TRUE(NativeStudioSessionStore(studio()).recoverableCompletions().empty());
    EXPECT_TRUE(NativeStudioSessionStore(studio()).recoverableStarts().empty());
    // After a restart the answer is there.
    store.reset();
    auto restarted = makeStore();
    expectAnswerShown(*restarted, false);
    EXPECT_TRUE(log.matching("warning", "contradictingCompletion").empty());
}

INSTANTIATE_TEST_SUITE_P(Holds, HeldLockStageTest,
                         ::testing::Values(Stage{"five_seconds", 5s, false}, Stage{"thirty_seconds", 30s, false},
                                           Stage{"until_the_quit", 30s, true}),
                         [](const ::testing::TestParamInfo<Stage>& row) { return std::string(row.param.label); });

// Another writer moves the file on while the model answers: the save of the answer is refused as
// stale, says so and what to do, and keeps the answer shown; 저장 다시 확인 merges the window's own
// run (its start record and journal, the dates the file keeps) as the same run and saves it.
TEST_F(HeldLockStudioTest, RetryTakesTheWindowsOwnRunAsTheSameRun) {
    serveModel([this] {
        NativeStudioSessionStore writer(studio());
        const auto current = writer.load();
        (void)writer.save(current.records, current.revision, current.conversations);
    });
    const test::LogCapture log;
    auto store = makeStore();
    ASSERT_TRUE(store->submitPrompt("Fix the bug"));
    ASSERT_TRUE(waitUntil([&] { return !store->execution().isExecuting(); }));
    ASSERT_TRUE(test::settle(*store));
    EXPECT_EQ(store->history().sessionIssue(),
              StudioSessionHistory::notSavedIssue(NativeStudioSessionStaleRevision::sentence));
    expectAnswerShown(*store, true);

    store->history().retrySessionSave();
    ASSERT_TRUE(test::settle(*store));
    EXPECT_EQ(store->history().sessionIssue(), std::nullopt);
    expectAnswerShown(*store, false);
    const auto stored = NativeStudioSessionStore(studio()).load();
    ASSERT_EQ(stored.records.size(), 1u);
    EXPECT_EQ(stored.records.front().response, answer);
    EXPECT_TRUE(log.matching("warning", "contradictingCompletion").empty());
}

} // namespace
} // namespace tavrix::TavrixStudioStoreHeldLockTests
