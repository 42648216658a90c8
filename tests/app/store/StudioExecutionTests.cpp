// The execution gate and runs without a window: a command-line task goes from its approval to
// its run and outcome in one order of hooks; the run starts before the save of the whole list is
// asked; a refused approval, a run record that cannot be written and a cancelled approval
// leave everything else as it was; a failed save of the outcome
// keeps it shown; a strategy run without its saved root or with its stage cancelled ends with
// nothing run or saved.
#include "app/store/StudioConversations.hpp"
#include "app/store/StudioExecution.hpp"
#include "app/store/StudioSessionHistory.hpp"
#include "app/support/FastTaskCoordinator.hpp"
#include "app/support/StrategySkillFolder.hpp"
#include "runtime/broker/NativeSystemTaskExecutionProcessDriver.hpp"
#include "support/TestSandbox.hpp"
#include "support/studio/StudioRecordSamples.hpp"

#include <QObject>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace tavrix::StudioExecutionTests {
namespace {

namespace fs = std::filesystem;
using Field = StudioExecution::Field;

constexpr const char* awaitingNotice =
    "실행 범위를 확인한 뒤 승인하세요. 아직 요청을 저장하거나 AI를 시작하지 않았습니다.";
constexpr const char* runningNotice = "실행 중입니다. 중단하면 종료 여부를 확인합니다.";
constexpr const char* mismatchNotice =
    "표시할 입력과 승인 범위가 다릅니다. 취소하고 다시 준비하세요. AI를 시작하지 않았습니다.";
constexpr const char* cancelledNotice = "실행 승인을 취소했습니다. AI를 시작하지 않았습니다.";
constexpr const char* saveFailedIssue =
    "작업 기록을 저장하지 못했습니다. 원본과 화면의 기록은 그대로 두었으니 저장 다시 확인을 누르세요.";
constexpr const char* lostIssue =
    "결과와 복구 기록을 저장하지 못했습니다. 앱을 닫기 전에 결과를 복사하고 저장을 다시 확인하세요.";
constexpr const char* strategyStartNotice = "스킬 원문과 첫 단계 입력을 읽고 있습니다. 아직 AI를 시작하지 않았습니다.";
constexpr const char* stageApprovalNotice = "이번 단계의 실제 전송 입력을 확인하고 승인하거나 취소하세요.";
constexpr const char* strategyCommand = "/lean-ir-mcii analysis | 투자자 | 시드 유치 | 우리 앱은 동네 빵집을 묶습니다.";

std::string statesOf(const std::vector<NativeStudioTaskRecord>& records) {
    std::string states;
    for (const auto& record : records)
        states += (states.empty() ? "" : ",") + record.state;
    return states;
}

class StudioExecutionHooksTest : public test::SandboxTest {
  protected:
    fs::path bin() const { return sandbox.work() / "bin"; }

    void fake(const std::string& name, const std::string& body) {
        test::makeDirectory(bin());
        test::writeFile(bin() / name, "#!/bin/sh\n" + body + "\n", 0700);
    }
    std::shared_ptr<NativeStudioTaskCoordinator> coordinator() {
        auto driver = std::make_shared<NativeSystemTaskExecutionProcessDriver>(std::vector<fs::path>{bin()});
        return test::fastTaskCoordinator(std::move(driver));
    }

    // An execution over a session history on the sandbox's studio folder and over conversations
    // showing "conversation-a" on Codex, whose owner records what it is told, in order: the saved
    // tasks as shown ("shown <states>"), each save that landed with its conversations ("stored")
    // or failed (its issue), the attached skill released, and with watchSaveStart what was durable
    // and live when the list save was asked.
    StudioExecution& makeExecution() {
        made.reset();
        history.reset();
        conversations = std::make_unique<StudioConversations>();
        const auto now = std::chrono::system_clock::now();
        conversations->setChatSessions({NativeStudioConversation{"conversation-a", "대화", "codex", now, now, {}}});
        conversations->setActiveChatSessionId("conversation-a");
        conversations->assignRouteSuppressed(StudioModelRoute::codex);
        // A save that lands moves the revision on before its conversations are shown.
        toldRevision = 0;
        QObject::connect(conversations.get(), &StudioConversations::chatSessionsChanged, [this] {
            if (history->sessionRevision() == toldRevision) return;
            toldRevision = history->sessionRevision();
            told.push_back("stored");
        });
        QObject::connect(conversations.get(), &StudioConversations::selectedSkillBindingChanged,
                         [this] { told.push_back("release skill"); });
        StudioSessionHistory::Hooks historyHooks{
            .project = [](const std::optional<StudioSessionHistory::EvidenceMap>&) {},
            .restoreSelectedRoute = [] {},
            .refreshExecutionAvailability = [] {},
            .notice = [](std::string) {},
            .executing = [this] { return made && made->isExecuting(); },
            // A save of another step under way.
            .otherSaveRunning = [this] { return saving; },
        };
        auto sessionStore = std::make_shared<NativeStudioSessionStore>(studio);
        history =
            std::make_unique<StudioSessionHistory>(sessionStore, *conversations, context, std::move(historyHooks));
        QObject::connect(history.get(), &StudioSessionHistory::savedTasksChanged,
                         [this] { told.push_back("shown " + statesOf(history->savedTasks())); });
        QObject::connect(history.get(), &StudioSessionHistory::sessionIssueChanged, [this] {
            // A save that did not land is told with its reason and what the person can do.
            if (!history->sessionIssue()) return;
            const auto& issue = *history->sessionIssue();
            told.push_back(issue.ends_with(StudioSessionHistory::notSavedAdvice) ? "history issue not saved"
                                                                                 : "history issue " + issue);
        });
        QObject::connect(history.get(), &StudioSessionHistory::isSavingSessionChanged, [this] {
            if (watchSaveStart && history->isSavingSession()) {
                const auto starts = NativeStudioSessionStore(studio).recoverableStarts();
                watchSaveStart = false;
                told.push_back("saving with " + std::to_string(starts.size()) + " start record" +
                               (made->hasExecutionTask() ? ", run live" : ", no run"));
            }
        });
        StudioExecution::Hooks hooks{
            .notice = [this](std::string notice) { told.push_back("notice " + notice); },
            .showApproval = [this] { told.push_back("show approval"); },
            .showStage = [this] { told.push_back("show stage"); },
            .issue = [this](std::string issue) { told.push_back("issue " + issue); },
            .unconfirmed = [this] { told.push_back("unconfirmed"); },
            .project = [this] { told.push_back("project"); },
            .refreshAvailability = [this] { told.push_back("availability"); },
            .stateLabel = [](std::string_view state) { return "state " + std::string(state); },
            .cancelPreparation =
                [this](const NativeTaskExecutionApprovalScope& scope) { cancelled.push_back(scope.taskID); },
        };
        made = std::make_unique<StudioExecution>(std::move(sessionStore), coordinator(), std::make_shared<std::mutex>(),
                                                 std::make_shared<std::atomic<bool>>(false), *history, *conversations,
                                                 context, std::move(hooks));
        QObject::connect(made.get(), &StudioExecution::isExecutingChanged,
                         [this] { told.push_back(made->isExecuting() ? "executing" : "idle"); });
        QObject::connect(made.get(), &StudioExecution::pendingExecutionApprovalChanged,
                         [this] { told.push_back(made->pendingExecutionApproval() ? "pending" : "no approval"); });
        QObject::connect(made.get(), &StudioExecution::lastProcessingLatencyMsChanged,
                         [this] { told.push_back("latency"); });
        return *made;
    }
    // No run, approval or save under way.
    bool settled(const StudioExecution& execution) const {
        return !execution.isExecuting() && !history->isSavingSession();
    }
    // The saved tasks as the history holds them.
    const std::vector<NativeStudioTaskRecord>& saved() const { return history->savedTasks(); }
    // Another writer moves the session file on: the history's next save names a stale revision.
    void moveTheFileOn() const {
        NativeStudioSessionStore writer(studio);
        (void)writer.save({}, writer.load().revision, std::nullopt);
    }
    static NativeStudioTaskRecord runningRecord(const std::string& prompt,
                                                StudioModelRoute selected = StudioModelRoute::codex) {
        NativeStudioTaskRecord record;
        record.id = "studio-task-1";
        record.prompt = prompt;
        record.provider = std::string(Studio::rawValue(selected));
        record.state = "running";
        record.startedAt = std::chrono::system_clock::now();
        record.updatedAt = record.startedAt;
        return record;
    }
    static bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 30'000); }
    // Prepares the task's approval with the text the coordinator would send and waits for the
    // worker's answer to land.
    StudioExecutionApproval prepare(StudioExecution& execution, const std::string& prompt) {
        const auto requestText = execution.executionPrompt(prompt);
        std::optional<bool> accepted;
        execution.prepareApproval(runningRecord(prompt), requestText, StudioModelRoute::codex,
                                  [&accepted](bool outcome) { accepted = outcome; });
        EXPECT_TRUE(execution.isPreparingApproval());
        EXPECT_TRUE(waitFor([&] { return accepted.has_value(); }));
        EXPECT_EQ(accepted, true);
        EXPECT_FALSE(execution.isPreparingApproval());
        if (!execution.pendingExecutionApproval()) {
            ADD_FAILURE() << "no approval waits";
            return {};
        }
        return *execution.pendingExecutionApproval();
    }
    fs::path skillFolder() const { return sandbox.work() / "skills" / "lean-ir-mcii-strategy"; }
    // Starts the strategy command on `selected` with the skill written in skillFolder().
    void startStrategy(StudioExecution& execution, StudioModelRoute selected) {
        test::writeStrategySkill(skillFolder());
        execution.startStrategyPreparation(runningRecord(strategyCommand, selected), selected,
                                           *NativeLeanIRMCIICommand::parse(strategyCommand), std::nullopt,
                                           skillFolder() / "SKILL.md");
    }
    // How a strategy run ended, as the owner is told it: its state's label, then the text.
    static bool isEndNotice(const std::string& told) { return told.starts_with("notice state "); }

    QObject context;
    // Where finished runs are journalled.
    fs::path studio = sandbox.work() / "studio";
    std::unique_ptr<StudioConversations> conversations;
    std::unique_ptr<StudioSessionHistory> history;
    std::unique_ptr<StudioExecution> made;
    std::vector<std::string> told;
    std::int64_t toldRevision = 0;
    bool saving = false;
    bool watchSaveStart = false;
    std::vector<std::string> cancelled;
};

// Approving a prepared task writes its grant, saves it running, runs it on a worker and saves
// how it ended, telling the owner each step in this order.
TEST_F(StudioExecutionHooksTest, ApprovalRunAndOutcomeInOrder) {
    fake("codex", "printf 'the answer'");
    auto& execution = makeExecution();
    const auto approval = prepare(execution, "Summarise the change");
    // Busy while the scope is prepared on a worker; the approval waits once its answer lands.
    EXPECT_EQ(told, (std::vector<std::string>{"executing", "idle", "pending", "show approval",
                                              std::string("notice ") + awaitingNotice}));
    EXPECT_EQ(approval.sessionID, conversations->activeChatSessionId());
    EXPECT_EQ(approval.taskID, "studio-task-1");
    EXPECT_TRUE(approval.scope && approval.scope->matchesTextInput(approval.requestText));
    told.clear();

    ASSERT_TRUE(execution.approvePendingExecutionApproval(approval.id));
    // Once accepted, the same approval cannot be used again.
    EXPECT_FALSE(execution.approvePendingExecutionApproval(approval.id));
    EXPECT_TRUE(execution.isRecordingApproval());
    ASSERT_TRUE(waitFor([&] { return settled(execution) && !told.empty() && told.back() == "project"; }));

    // The answer is shown and the run ends before its save lands.
    EXPECT_EQ(told, (std::vector<std::string>{
                        "no approval", "executing", "shown running", std::string("notice ") + runningNotice,
                        "shown running", "stored", "project", "shown succeeded", "project", "latency",
                        "notice state succeeded", "idle", "availability", "shown succeeded", "stored", "project"}));
    EXPECT_FALSE(execution.isExecuting() || execution.hasExecutionTask() || execution.isRecordingApproval());
    ASSERT_EQ(saved().size(), 1u);
    EXPECT_EQ(saved().front().response, "the answer");
    EXPECT_GE(execution.lastProcessingLatencyMs(), 0);
    EXPECT_TRUE(cancelled.empty());
}

// An approval refused at the gate changes nothing: it stays pending as it was, nothing is saved
// or run, and only an edited text says why.
TEST_F(StudioExecutionHooksTest, RefusedApprovalLeavesEverythingAsItWas) {
    fake("codex", "printf 'never'");
    struct Row {
        const char* label;
        std::function<void(StudioExecutionApproval&)> change;
        std::vector<std::string> told;
        bool wrongID = false;
    };
    const std::vector<Row> rows{
        {"another id", {}, {}, true},
        {"another conversation", [this](auto&) { conversations->setActiveChatSessionId("conversation-b"); }, {}},
        {"no conversation", [this](auto&) { conversations->setActiveChatSessionId(std::nullopt); }, {}},
        {"another route", [this](auto&) { conversations->assignRouteSuppressed(StudioModelRoute::claude); }, {}},
        {"edited text",
         [](auto& approval) { approval.requestText += " and delete everything"; },
         {std::string("notice ") + mismatchNotice}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        saving = false;
        auto& execution = makeExecution();
        auto approval = prepare(execution, "Summarise the change");
        if (row.change) row.change(approval);
        execution.setPendingExecutionApproval(approval);
        told.clear();

        EXPECT_FALSE(execution.approvePendingExecutionApproval(row.wrongID ? "not-" + approval.id : approval.id));
        EXPECT_EQ(told, row.told);
        ASSERT_TRUE(execution.pendingExecutionApproval());
        EXPECT_EQ(execution.pendingExecutionApproval()->id, approval.id);
        EXPECT_EQ(execution.pendingExecutionApproval()->requestText, approval.requestText);
        EXPECT_FALSE(execution.isExecuting() || execution.hasExecutionTask() || execution.isRecordingApproval());
        EXPECT_TRUE(saved().empty());
        EXPECT_TRUE(cancelled.empty());
    }
}

// A run whose own record cannot be written never starts: the owner hears that the record was
// not saved, busy falls again and nothing is saved, projected or run.
TEST_F(StudioExecutionHooksTest, UnwritableStartRecordStartsNothing) {
    const auto calls = sandbox.work() / "calls";
    fake("codex", "echo ran >> '" + calls.string() + "'");
    // A file where the session store's folder should be refuses the start record.
    test::writeFile(studio, "not a folder");
    auto& execution = makeExecution();
    const auto record = runningRecord("Summarise the change");
    ASSERT_TRUE(
        execution.startPreparedExecution(record, execution.executionPrompt(record.prompt), StudioModelRoute::codex));
    EXPECT_TRUE(execution.isExecuting());
    ASSERT_TRUE(waitFor([&] { return !execution.isExecuting(); }));
    // The sentence says why; the prompt goes back into the empty composer.
    EXPECT_EQ(told, (std::vector<std::string>{"executing", std::string("issue ") + saveFailedIssue, "idle",
                                              "notice 작업 기록 폴더나 시작 기록 파일이 예상한 형태가 아닙니다(링크, "
                                              "다른 소유자 또는 다른 종류의 파일). 새 실행을 시작하지 않았습니다."}));
    EXPECT_FALSE(execution.hasExecutionTask());
    EXPECT_TRUE(saved().empty());
    EXPECT_FALSE(fs::exists(calls));
}

// The run starts once its own record is durable, before the save of the whole list is asked:
// when it is, the start record holds the run and the run is live; the run's end is saved after
// that save, and the stored list holds the run as it ended.
TEST_F(StudioExecutionHooksTest, RunStartsBeforeTheListSaveIsAsked) {
    const auto calls = sandbox.work() / "calls";
    fake("codex", "echo ran >> '" + calls.string() + "'; printf 'the answer'");
    const auto older = test::finishedRecord("studio-task-0");
    {
        NativeStudioSessionStore writer(studio);
        // The conversation of a Codex run.
        auto conversation = test::oneConversation({older});
        conversation.sessions.at(0).modelRoute = "codex";
        (void)writer.save({older}, 0, conversation);
    }
    auto& execution = makeExecution();
    history->restoreSavedTasks();
    ASSERT_EQ(statesOf(saved()), "succeeded");
    const auto approval = prepare(execution, "Summarise the change");
    watchSaveStart = true;
    told.clear();
    ASSERT_TRUE(execution.approvePendingExecutionApproval(approval.id));
    ASSERT_TRUE(waitFor([&] { return settled(execution) && !told.empty() && told.back() == "project"; }));

    EXPECT_EQ(told, (std::vector<std::string>{
                        "no approval", "executing", "shown running,succeeded", "saving with 1 start record, run live",
                        std::string("notice ") + runningNotice, "shown running,succeeded", "stored", "project",
                        "shown succeeded,succeeded", "project", "latency", "notice state succeeded", "idle",
                        "availability", "shown succeeded,succeeded", "stored", "project"}));
    const NativeStudioSessionStore store(studio);
    const auto stored = store.load();
    EXPECT_EQ(stored.revision, 3);
    ASSERT_EQ(statesOf(stored.records), "succeeded,succeeded");
    EXPECT_EQ(stored.records.front().id, "studio-task-1");
    EXPECT_EQ(stored.records.front().response, "the answer");
    // The saved list holds the run: its start record is gone.
    EXPECT_TRUE(store.recoverableStarts().empty());
    EXPECT_TRUE(fs::exists(calls));
}

// A finished run whose save fails is still shown; the owner hears that the result is lost only
// when its journal could not be written either.
TEST_F(StudioExecutionHooksTest, FailedOutcomeSaveIsShownAndLostOnlyWithoutItsJournal) {
    for (const auto& [label, journalled] : {std::pair{"journalled", true}, {"journal unwritable", false}}) {
        SCOPED_TRACE(label);
        studio = sandbox.work() / label;
        // A file where the journal's folder should be refuses the journal.
        if (journalled) {
            test::makeDirectory(studio);
        } else {
            test::writeFile(studio, "not a folder");
        }
        auto& execution = makeExecution();
        const auto record = runningRecord("Summarise the change");
        history->setSavedTasks({record});
        // The history's save names a revision another writer moved on from (or finds no folder).
        if (journalled) moveTheFileOn();
        told.clear();
        NativeStudioTaskCompletion completion;
        completion.taskID = record.id;
        completion.state = "succeeded";
        completion.text = "the answer";
        completion.provider = record.provider;
        execution.finishExecution(record, completion);
        ASSERT_TRUE(waitFor([&] { return settled(execution) && !told.empty() && told.back() == "project"; }));

        // Shown at once; the save that fails after says why and what to do.
        std::vector<std::string> expected{"shown succeeded",         "project", "latency", "notice state succeeded",
                                          "history issue not saved", "project"};
        if (!journalled) expected.insert(expected.end() - 1, std::string("issue ") + lostIssue);
        EXPECT_EQ(told, expected);
        ASSERT_EQ(saved().size(), 1u);
        EXPECT_EQ(saved().front().state, "succeeded");
        EXPECT_EQ(saved().front().response, "the answer");
        if (journalled) {
            EXPECT_EQ(NativeStudioSessionStore(studio).recoverableCompletions().size(), 1u);
        }
    }
}

// Cancelling drops the prepared scope once and hands the request back to an empty composer only.
TEST_F(StudioExecutionHooksTest, CancelDropsTheScopeAndReturnsTheRequest) {
    fake("codex", "printf 'never'");
    for (const auto& [label, typed, after] :
         {std::tuple{"empty composer", "", "Summarise the change"}, {"typed meanwhile", "new text", "new text"}}) {
        SCOPED_TRACE(label);
        auto& execution = makeExecution();
        cancelled.clear();
        (void)prepare(execution, "Summarise the change");
        conversations->setComposerDraft(typed);
        told.clear();
        execution.cancelPendingExecutionApproval();
        EXPECT_EQ(told, (std::vector<std::string>{"no approval", std::string("notice ") + cancelledNotice}));
        EXPECT_EQ(cancelled, std::vector<std::string>{"studio-task-1"});
        EXPECT_EQ(conversations->composerDraft(), after);
        // Nothing is left to cancel.
        execution.cancelPendingExecutionApproval();
        EXPECT_EQ(cancelled.size(), 1u);
        EXPECT_TRUE(saved().empty());
    }
}

// A strategy run whose root task cannot be saved runs no stage: the refusal stands for the
// stage's end, the run ends, the attached skill is released and no stage has an owner.
TEST_F(StudioExecutionHooksTest, StrategyWithoutItsSavedRootRunsNoStage) {
    auto& execution = makeExecution();
    moveTheFileOn();
    startStrategy(execution, StudioModelRoute::localQwen);
    EXPECT_TRUE(execution.strategyRunID() && execution.hasExecutionTask());
    ASSERT_TRUE(waitFor([&] { return !execution.isExecuting(); }));

    ASSERT_EQ(told.size(), 7u);
    EXPECT_EQ(std::vector(told.begin(), told.begin() + 3),
              (std::vector<std::string>{"executing", std::string("notice ") + strategyStartNotice,
                                        "history issue not saved"}));
    EXPECT_TRUE(isEndNotice(told[3])) << told[3];
    EXPECT_EQ(std::vector(told.begin() + 4, told.end()),
              (std::vector<std::string>{"idle", "release skill", "availability"}));
    EXPECT_FALSE(execution.strategyRunID() || execution.hasExecutionTask());
    EXPECT_TRUE(execution.strategyChildOwners().empty());
    EXPECT_TRUE(saved().empty());
}

// A command-line stage waits at the gate with its own scope; cancelling it drops that scope,
// refuses the stage and ends the run with nothing run or saved.
TEST_F(StudioExecutionHooksTest, CancelledStageEndsTheRun) {
    const auto calls = sandbox.work() / "calls";
    fake("codex", "echo ran >> '" + calls.string() + "'");
    auto& execution = makeExecution();
    startStrategy(execution, StudioModelRoute::codex);
    ASSERT_TRUE(waitFor([&] { return execution.isStrategyStageWaiting(); }));
    const auto approval = *execution.pendingExecutionApproval();
    EXPECT_EQ(approval.strategyRunID, execution.strategyRunID());
    EXPECT_EQ(approval.record.id, "studio-task-1");
    EXPECT_NE(approval.taskID, approval.record.id);
    EXPECT_FALSE(approval.hasPriorStages);
    EXPECT_EQ(told, (std::vector<std::string>{"executing", std::string("notice ") + strategyStartNotice, "pending",
                                              "show stage", std::string("notice ") + stageApprovalNotice}));
    told.clear();

    execution.cancelPendingExecutionApproval();
    EXPECT_FALSE(execution.isStrategyStageWaiting());
    ASSERT_TRUE(waitFor([&] { return !execution.isExecuting(); }));
    ASSERT_EQ(told.size(), 6u);
    EXPECT_EQ(std::vector(told.begin(), told.begin() + 2),
              (std::vector<std::string>{"no approval", std::string("notice ") + cancelledNotice}));
    EXPECT_TRUE(isEndNotice(told[2])) << told[2];
    EXPECT_EQ(std::vector(told.begin() + 3, told.end()),
              (std::vector<std::string>{"idle", "release skill", "availability"}));
    EXPECT_EQ(cancelled, std::vector<std::string>{approval.taskID});
    EXPECT_FALSE(execution.strategyRunID() || execution.hasExecutionTask());
    EXPECT_TRUE(saved().empty());
    EXPECT_FALSE(fs::exists(calls));
}

} // namespace
} // namespace tavrix::StudioExecutionTests
