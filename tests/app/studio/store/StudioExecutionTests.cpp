// The execution gate and runs without a window: a command-line task goes from its approval to
// its run and outcome in one order of hooks; the run starts while the save of the whole list is
// still held; a refused approval, a run record that cannot be written and a cancelled approval
// leave everything else as it was; a failed save of the outcome
// keeps it shown; a strategy run without its saved root or with its stage cancelled ends with
// nothing run or saved.
#include "app/studio/store/StudioExecution.hpp"
#include "app/support/FastTaskCoordinator.hpp"
#include "app/support/StrategySkillFolder.hpp"
#include "runtime/broker/NativeSystemTaskExecutionProcessDriver.hpp"
#include "support/TestSandbox.hpp"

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
constexpr const char* saveFailedIssue = "작업 기록을 저장하지 못했습니다. 원본을 보존하고 새 실행을 멈췄습니다.";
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

    // An execution whose owner keeps the saved tasks in memory and records what it is told, in order.
    StudioExecution& makeExecution() {
        StudioExecution::Hooks hooks{
            .changed =
                [this](Field field) {
                    if (field == Field::executing) told.push_back(made->isExecuting() ? "executing" : "idle");
                    if (field == Field::pendingApproval)
                        told.push_back(made->pendingExecutionApproval() ? "pending" : "no approval");
                    if (field == Field::latency) told.push_back("latency");
                },
            .notice = [this](std::string notice) { told.push_back("notice " + notice); },
            .selectedConversation = [this] { return conversation; },
            .route = [this] { return route; },
            .selectedSkill = [] { return std::optional<NativeSkillCatalog::Selection>(); },
            .releaseSkill = [this] { told.push_back("release skill"); },
            .composerDraft = [this] { return draft; },
            .setComposerDraft = [this](std::string text) { draft = std::move(text); },
            .showApproval = [this] { told.push_back("show approval"); },
            .showStage = [this] { told.push_back("show stage"); },
            .savedTasks = [this]() -> const std::vector<NativeStudioTaskRecord>& { return saved; },
            .saving = [this] { return saving; },
            .persist =
                [this](const std::vector<NativeStudioTaskRecord>& records,
                       const std::optional<NativeStudioConversationState>&, bool, std::function<void(bool)> done) {
                    told.push_back("save " + statesOf(records));
                    if (holdSaves) {
                        held.emplace_back(records, std::move(done));
                        return;
                    }
                    // Answered later, as the save queue does.
                    QMetaObject::invokeMethod(
                        &context,
                        [this, records, done = std::move(done)] {
                            if (savesSucceed) saved = records;
                            done(savesSucceed);
                        },
                        Qt::QueuedConnection);
                },
            .showTasks = [this](std::vector<NativeStudioTaskRecord> records) { saved = std::move(records); },
            .issue = [this](std::string issue) { told.push_back("issue " + issue); },
            .unconfirmed = [this] { told.push_back("unconfirmed"); },
            .conversationCandidate =
                [this](const std::string& taskID, const std::string& prompt) {
                    const auto now = std::chrono::system_clock::now();
                    return NativeStudioConversationState{
                        {NativeStudioConversation{*conversation, prompt, "codex", now, now, {taskID}}}, conversation};
                },
            .project = [this] { told.push_back("project"); },
            .refreshAvailability = [this] { told.push_back("availability"); },
            .stateLabel = [](std::string_view state) { return "state " + std::string(state); },
            .cancelPreparation =
                [this](const NativeTaskExecutionApprovalScope& scope) { cancelled.push_back(scope.taskID); },
        };
        made = std::make_unique<StudioExecution>(std::make_shared<NativeStudioSessionStore>(studio), coordinator(),
                                                 std::make_shared<std::mutex>(),
                                                 std::make_shared<std::atomic<bool>>(false), context, std::move(hooks));
        return *made;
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
    std::unique_ptr<StudioExecution> made;
    std::vector<std::string> told;
    std::vector<NativeStudioTaskRecord> saved;
    std::optional<std::string> conversation = "conversation-a";
    StudioModelRoute route = StudioModelRoute::codex;
    bool saving = false;
    bool savesSucceed = true;
    // With holdSaves, saves wait here, in the order asked, until the test answers them.
    bool holdSaves = false;
    std::vector<std::pair<std::vector<NativeStudioTaskRecord>, std::function<void(bool)>>> held;
    std::string draft;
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
    EXPECT_EQ(approval.sessionID, conversation);
    EXPECT_EQ(approval.taskID, "studio-task-1");
    EXPECT_TRUE(approval.scope && approval.scope->matchesTextInput(approval.requestText));
    told.clear();

    ASSERT_TRUE(execution.approvePendingExecutionApproval(approval.id));
    // Once accepted, the same approval cannot be used again.
    EXPECT_FALSE(execution.approvePendingExecutionApproval(approval.id));
    EXPECT_TRUE(execution.isRecordingApproval());
    ASSERT_TRUE(waitFor([&] { return !told.empty() && told.back() == "availability"; }));

    EXPECT_EQ(told, (std::vector<std::string>{"no approval", "executing", "save running",
                                              std::string("notice ") + runningNotice, "project", "save succeeded",
                                              "project", "latency", "notice state succeeded", "idle", "availability"}));
    EXPECT_FALSE(execution.isExecuting() || execution.hasExecutionTask() || execution.isRecordingApproval());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved.front().response, "the answer");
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
        {"another conversation", [this](auto&) { conversation = "conversation-b"; }, {}},
        {"no conversation", [this](auto&) { conversation.reset(); }, {}},
        {"another route", [this](auto&) { route = StudioModelRoute::claude; }, {}},
        {"a save under way", [this](auto&) { saving = true; }, {}},
        {"edited text",
         [](auto& approval) { approval.requestText += " and delete everything"; },
         {std::string("notice ") + mismatchNotice}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        conversation = "conversation-a";
        route = StudioModelRoute::codex;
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
        EXPECT_TRUE(saved.empty());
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
    EXPECT_EQ(told, (std::vector<std::string>{"executing", std::string("issue ") + saveFailedIssue, "idle"}));
    EXPECT_FALSE(execution.hasExecutionTask());
    EXPECT_TRUE(saved.empty());
    EXPECT_FALSE(fs::exists(calls));
}

// The run starts once its own record is durable, while the save of the whole list is still
// held: the provider has the request and the start record holds the run before that save is
// answered; the run's end is saved after it, and the list holds the run as it ended.
TEST_F(StudioExecutionHooksTest, RunStartsWhileTheListSaveIsHeld) {
    const auto calls = sandbox.work() / "calls";
    fake("codex", "echo ran >> '" + calls.string() + "'; printf 'the answer'");
    auto& execution = makeExecution();
    saved = {runningRecord("older")};
    saved.front().id = "studio-task-0";
    saved.front().state = "succeeded";
    const auto approval = prepare(execution, "Summarise the change");
    holdSaves = true;
    told.clear();
    ASSERT_TRUE(execution.approvePendingExecutionApproval(approval.id));

    // The run's end lands and asks for its save behind the held one.
    ASSERT_TRUE(waitFor([&] { return held.size() == 2; }));
    EXPECT_TRUE(fs::exists(calls));
    const auto starts = NativeStudioSessionStore(studio).recoverableStarts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts.front().record.id, "studio-task-1");
    EXPECT_EQ(starts.front().record.state, "running");
    EXPECT_EQ(statesOf(held[0].first), "running,succeeded");
    EXPECT_EQ(statesOf(held[1].first), "succeeded,succeeded");
    EXPECT_EQ(held[1].first.front().response, "the answer");
    EXPECT_EQ(told, (std::vector<std::string>{"no approval", "executing", "save running,succeeded",
                                              std::string("notice ") + runningNotice, "save succeeded,succeeded"}));

    for (auto& [records, done] : held) {
        saved = records;
        done(true);
    }
    ASSERT_TRUE(waitFor([&] { return !execution.isExecuting(); }));
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved.front().state, "succeeded");
    EXPECT_EQ(saved.front().response, "the answer");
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
        saved = {record};
        savesSucceed = false;
        told.clear();
        NativeStudioTaskCompletion completion;
        completion.taskID = record.id;
        completion.state = "succeeded";
        completion.text = "the answer";
        completion.provider = record.provider;
        execution.finishExecution(record, completion);
        ASSERT_TRUE(waitFor([&] { return !told.empty() && told.back() == "notice state succeeded"; }));

        std::vector<std::string> expected{"save succeeded", "project", "latency", "notice state succeeded"};
        if (!journalled) expected.insert(expected.begin() + 1, std::string("issue ") + lostIssue);
        EXPECT_EQ(told, expected);
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(saved.front().state, "succeeded");
        EXPECT_EQ(saved.front().response, "the answer");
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
        draft = typed;
        told.clear();
        execution.cancelPendingExecutionApproval();
        EXPECT_EQ(told, (std::vector<std::string>{"no approval", std::string("notice ") + cancelledNotice}));
        EXPECT_EQ(cancelled, std::vector<std::string>{"studio-task-1"});
        EXPECT_EQ(draft, after);
        // Nothing is left to cancel.
        execution.cancelPendingExecutionApproval();
        EXPECT_EQ(cancelled.size(), 1u);
        EXPECT_TRUE(saved.empty());
    }
}

// A strategy run whose root task cannot be saved runs no stage: the refusal stands for the
// stage's end, the run ends, the attached skill is released and no stage has an owner.
TEST_F(StudioExecutionHooksTest, StrategyWithoutItsSavedRootRunsNoStage) {
    auto& execution = makeExecution();
    savesSucceed = false;
    startStrategy(execution, StudioModelRoute::localQwen);
    EXPECT_TRUE(execution.strategyRunID() && execution.hasExecutionTask());
    ASSERT_TRUE(waitFor([&] { return !execution.isExecuting(); }));

    ASSERT_EQ(told.size(), 7u);
    EXPECT_EQ(std::vector(told.begin(), told.begin() + 3),
              (std::vector<std::string>{"executing", std::string("notice ") + strategyStartNotice, "save running"}));
    EXPECT_TRUE(isEndNotice(told[3])) << told[3];
    EXPECT_EQ(std::vector(told.begin() + 4, told.end()),
              (std::vector<std::string>{"idle", "release skill", "availability"}));
    EXPECT_FALSE(execution.strategyRunID() || execution.hasExecutionTask());
    EXPECT_TRUE(execution.strategyChildOwners().empty());
    EXPECT_TRUE(saved.empty());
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
    EXPECT_TRUE(saved.empty());
    EXPECT_FALSE(fs::exists(calls));
}

} // namespace
} // namespace tavrix::StudioExecutionTests
