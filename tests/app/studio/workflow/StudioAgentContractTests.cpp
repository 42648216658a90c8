/*
 * Checks the agent contract and file check controllers, their Qt panels and the restore sheet
 * against a store kept in a sandbox, down to the exact Korean labels, receipts and button states.
 * The label tables call static functions only; the other tests make a store, install a plan of
 * roles, and then act through a controller, a widget click or the store itself. Receipts live in
 * the store, so a result published through one object shows up in, or disappears from, the others.
 * File checks and role runs finish later than the call that begins them, so a test turns the Qt
 * event loop until a state is reached before it asserts the outcome.
 */
#include "app/base/TavrixUserDefaults.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/studio/workflow/StudioAgentContractController.hpp"
#include "app/studio/workflow/StudioAgentContractPanel.hpp"
#include "app/studio/workflow/StudioAgentRestoreView.hpp"
#include "app/studio/workflow/StudioArtifactVerificationController.hpp"
#include "app/studio/workflow/StudioArtifactVerificationPanel.hpp"
#include "app/support/StudioStoreSettle.hpp"
#include "support/workflow/WorkflowRunFixture.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <future>
#include <gtest/gtest.h>

namespace tavrix::StudioAgentContractTests {
namespace {

using Contract = StudioAgentContractController;
using Artifacts = StudioArtifactVerificationController;
using J = nlohmann::json;

// Polls the condition while Qt events keep being handled, and gives up with false after 20
// seconds. A plain blocking wait would hold up the very events that carry results to this thread.
// Callers wrap it in ASSERT_TRUE so that a timeout ends the test there.
template <class Done>
bool turnUntil(Done&& done) {
    return QTest::qWaitFor(done, 20'000);
}

// Qt getters return QString while the expected Korean texts are UTF-8 literals; converting here
// lets gtest compare two values of one type.
QString q(const char* text) { return QString::fromUtf8(text); }

// Overrides three keys of the fixture's criterion and parses the result, so the remaining fields
// stay valid. Those defaults surface in the ContractPanel test as rule exact_json, source stdout,
// author alice, version 1.
NativeAgentAcceptanceCriterion criterion(const std::string& id, const J& expected,
                                         const std::string& artifact = "report") {
    auto made = test::criterionJSON();
    made["criterion_id"] = id;
    made["artifact_id"] = artifact;
    made["expected"] = expected;
    return NativeAgentAcceptanceCriterion::fromJSON(made);
}

// Role b waits for a's "report" file value.
std::vector<NativeAgentWorkflowRole> snapshotRoles() {
    auto a = test::role("a");
    auto b = test::role("b", {"a"});
    // The fields are source role, source field, target field and required evidence. With
    // artifact_snapshot_verified, a's success alone does not make b ready; a passing file check
    // has to be connected first.
    b.inputBindings =
        std::vector{NativeAgentWorkflowInputBinding{"a", "report", "report", "artifact_snapshot_verified"}};
    return {a, b};
}

// Stores made within one test share the coordinator, the studio folder and the defaults, which is
// why such tests give each plan its own run ID.
class StudioAgentContractTest : public test::WorkflowRunTest {
  protected:
    std::unique_ptr<TavrixStudioStore> makeStore() {
        TavrixStudioStore::Collaborators collaborators;
        // Made on first use and then kept, so a second or third makeStore call in the same test
        // does not replace the coordinator that earlier stores hold.
        if (!coordinator) coordinator = makeCoordinator();
        collaborators.taskCoordinator = coordinator;
        collaborators.agentWorkflowJournal = journal();
        // Answers with an empty list, so the store sees the same host on every machine that runs
        // the tests.
        collaborators.hostInspection = [] { return std::vector<NativeHostIntegrationRow>{}; };
        return std::make_unique<TavrixStudioStore>(
            std::make_shared<NativeStudioSessionStore>(sandbox.work() / "studio"), defaults, false,
            std::move(collaborators));
    }
    // The fatal assertion needs a function returning void, and when it fails it leaves only this
    // helper, not the calling test. It proves that some workflow is present, not that it is the
    // one just passed in.
    static void install(TavrixStudioStore& store, std::vector<NativeAgentWorkflowRole> roles,
                        const std::string& runID = "run-1") {
        store.workflow().configureAgentWorkflow(runID, "Fix the login bug", std::move(roles), std::nullopt);
        ASSERT_TRUE(store.workflow().agentWorkflow());
    }
    // Reports an empty signal list straight to the store, without a controller. The observation
    // carries the digest of the role's current risk contract, which ties it to that contract and
    // not just to the role's name.
    static void observeNoRisk(TavrixStudioStore& store, const std::string& roleID) {
        // Dereferences the workflow and the role's risk contract, so a plan must be installed and
        // the role must have a risk policy.
        const auto digest = store.workflow().agentWorkflow()->riskContract(roleID)->sha256();
        (void)store.workflow().setAgentRoleRiskObservation(roleID, NativeAgentRiskObservation{digest, {}});
    }
    // Approves and starts the role through the store.
    static void start(TavrixStudioStore& store, const std::string& roleID) {
        // The observation has to come first: without one, preparing the role fails, as
        // SheetReviewAfterTheRiskReport shows.
        observeNoRisk(store, roleID);
        // The digest of the prepared scope goes back with the approval, so what is approved is
        // exactly what was prepared.
        const auto scope = store.workflow().prepareAgentRole(roleID);
        // The callback ignores its argument; callers follow the role through agentWorkflowStates
        // instead. The role may still be running when this returns.
        store.workflow().approveAndExecuteAgentRole(roleID, scope.scopeDigest, [](auto) {});
    }
    // Runs the role through the store until it has succeeded.
    static void runToEnd(TavrixStudioStore& store, const std::string& roleID) {
        start(store, roleID);
        ASSERT_TRUE(turnUntil([&] { return store.workflow().agentWorkflowStates().at(roleID) == "succeeded"; }));
    }
    // Builds by hand the receipt a file reader would return for the installed plan: same run, same
    // role, same acceptance digest, and one check for criterion c1 on artifact report. The
    // workflow and the role's acceptance contract must exist, since both are dereferenced.
    static NativeArtifactVerificationReceipt receiptFor(const TavrixStudioStore& store, const std::string& roleID,
                                                        const std::string& status = "pass") {
        NativeArtifactVerificationReceipt receipt;
        receipt.runID = store.workflow().agentWorkflow()->runID();
        receipt.roleID = roleID;
        receipt.acceptanceSHA256 = store.workflow().agentWorkflow()->acceptanceContract(roleID)->sha256();
        receipt.status = status;
        NativeArtifactVerificationCheck check;
        check.criterionID = "c1";
        check.artifactID = "report";
        check.status = status;
        // Reason and status go together: "pass" gives exact_value_match, and any other status
        // gives not_selected.
        check.reason = status == "pass" ? "exact_value_match" : "not_selected";
        // 64 characters is the length of a SHA-256 in hex. A check that selected no file has read
        // nothing and so carries no digest.
        if (status == "pass") check.fileSHA256 = std::string(64, 'a');
        receipt.checks = {check};
        return receipt;
    }
    // Searches all descendants by object name and type. A null result is meaningful, because
    // several tests use it to prove that a control is absent and not merely disabled.
    template <class T>
    static T* find(const QWidget& host, const std::string& name) {
        return host.findChild<T*>(QString::fromStdString(name));
    }
    static QString shown(const QWidget& host, const std::string& name) {
        auto* label = find<QLabel>(host, name);
        return label == nullptr ? QStringLiteral("<none>") : label->text();
    }
    // Matches the whole text of a label, not a part of it. Hidden labels count as well, so this
    // proves that a text exists in the widget tree, not that it is on screen.
    static bool showsText(const QWidget& host, const char* text) {
        for (auto* label : host.findChildren<QLabel*>())
            if (label->text() == q(text)) return true;
        return false;
    }

    // Base class members are built first, so the sandbox folder already exists when this
    // initializer uses it.
    TavrixUserDefaults defaults{sandbox.work() / "config"};
};

// --- label tables ----------------------------------------------------------------------------------

TEST(StudioAgentContractLabels, RiskLabel) {
    // The match is exact, including case: "Held" gets the same text as "unknown" and as no status
    // at all. An unrecognised status therefore reads as unobserved with the start held, and not as
    // free of signals.
    const std::vector<std::pair<std::optional<std::string>, const char*>> cases{
        {"held", "중단 신호 있음 · 시작 보류"},  {"no_reported_risk", "신고된 신호 없음 · 안전성/승인 미검증"},
        {"unknown", "관측 없음 · 시작 보류"},    {"Held", "관측 없음 · 시작 보류"},
        {std::nullopt, "관측 없음 · 시작 보류"},
    };
    // The streamed status names the failing row; an absent one prints as "none".
    for (const auto& [status, label] : cases)
        EXPECT_EQ(Contract::riskLabel(status), label) << status.value_or("none");
}

// Both spellings of a match occur in receipts: a single criterion says "match" and the receipt as
// a whole says "values_match". They share one label, and anything unrecognised falls back to the
// unobserved text.
TEST(StudioAgentContractLabels, AcceptanceLabel) {
    const std::vector<std::pair<std::optional<std::string>, const char*>> cases{
        {"match", "입력값 일치 · 근거/효과 미검증"},
        {"values_match", "입력값 일치 · 근거/효과 미검증"},
        {"mismatch", "입력값 불일치"},
        {"unknown", "미확인 · 관측 누락 또는 미입력"},
        {"Match", "미확인 · 관측 누락 또는 미입력"},
        {std::nullopt, "미확인 · 관측 누락 또는 미입력"},
    };
    for (const auto& [status, label] : cases)
        EXPECT_EQ(Contract::acceptanceLabel(status), label) << status.value_or("none");
}

// "unknown" and no status are different here: the first means a check ran without deciding, the
// second that there is no result. An unrecognised spelling such as "PASS" counts as no result.
TEST(StudioAgentContractLabels, StatusLabel) {
    const std::vector<std::pair<std::optional<std::string>, const char*>> cases{
        {"pass", "관찰 시점의 파일 값 일치"},
        {"fail", "파일 값 불일치"},
        {"unknown", "미확인 · 읽을 수 없거나 선택하지 않은 기준 있음"},
        {"PASS", "파일 검사 결과 없음"},
        {std::nullopt, "파일 검사 결과 없음"},
    };
    for (const auto& [status, label] : cases)
        EXPECT_EQ(Artifacts::statusLabel(status), label) << status.value_or("none");
}

// A reason outside the known set is appended as it stands to a fixed prefix, case and underscores
// kept, so it stays readable in the panel. An empty reason leaves just the prefix with its
// trailing space.
TEST(StudioAgentContractLabels, ReasonLabel) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"exact_value_match", "기대 JSON과 일치"},
        {"value_mismatch", "기대 JSON과 다름"},
        {"not_selected", "파일 미선택"},
        {"read_unavailable", "읽기 불가 · 경로/유형/권한/크기 확인"},
        {"root_unavailable", "선택 폴더를 열 수 없음"},
        {"root_changed", "검사 중 폴더 변경 감지"},
        {"file_changed", "검사 중 파일 변경 감지"},
        {"invalid_json", "지원하지 않는 JSON 형식"},
        {"Symlink_Seen", "관찰 불가 · Symlink_Seen"},
        {"", "관찰 불가 · "},
    };
    for (const auto& [reason, label] : cases)
        EXPECT_EQ(Artifacts::reasonLabel(reason), label) << reason;
}

// --- the contract controller -----------------------------------------------------------------------

// No bindings and no dependencies, none but dependencies, an empty list, and two bindings listed by
// target field; a controller made without a run, or bound to a replaced one, says the plan changed
// and refuses every operation.
TEST_F(StudioAgentContractTest, InputBindingSummaryAndStaleControllers) {
    auto store = makeStore();
    // Made before any plan is installed, so it is bound to no run. Installing run-1 afterwards
    // does not attach it, which the checks on it below depend on.
    Contract early(*store, "a");
    install(*store, {test::role("a"), test::role("b", {"a"})});
    EXPECT_EQ(Contract(*store, "a").inputBindingSummary(), "선행 역할에서 받는 입력 없음");
    // b depends on a but has no inputBindings at all, the case in which the predecessor's whole
    // report body is handed over.
    EXPECT_EQ(Contract(*store, "b").inputBindingSummary(),
              "기존 전달 방식 · 선행 역할의 보고 본문 전체가 전달됩니다. 필드별 연결은 지정하지 않았습니다.");
    // A role ID that the plan does not contain gets the same text as a controller whose run is
    // gone.
    EXPECT_EQ(Contract(*store, "zz").inputBindingSummary(), "역할 계획이 바뀜 · 입력 연결을 다시 확인하세요.");

    // Once one role names its inputs, every role with predecessors does.
    auto bound = makeStore();
    auto b = test::role("b", {"a"});
    b.inputBindings = std::vector{NativeAgentWorkflowInputBinding{"a", "w", "w", "reported"}};
    auto c = test::role("c", {"a", "b"});
    // Target fields are listed as b, then a, the reverse of the order the summary must show.
    c.inputBindings = std::vector{NativeAgentWorkflowInputBinding{"a", "x", "b", "reported"},
                                  NativeAgentWorkflowInputBinding{"b", "y", "a", "artifact_snapshot_verified"}};
    auto d = test::role("d");
    // An empty list is not the same as no list: it says that the role takes no inputs. The
    // resulting text matches that of a role without predecessors.
    d.inputBindings = std::vector<NativeAgentWorkflowInputBinding>{};
    auto e = test::role("e", {"a"});
    e.inputBindings = std::vector{NativeAgentWorkflowInputBinding{"a", "z", "q", "effect_verified"}};
    install(*bound, {test::role("a"), b, c, d, e}, "run-2");
    EXPECT_EQ(Contract(*bound, "d").inputBindingSummary(), "선행 역할에서 받는 입력 없음");
    // Each binding takes two lines, the route and what its evidence is worth. Sorting by target
    // puts c.a before c.b, although the source roles then appear as b, a.
    EXPECT_EQ(Contract(*bound, "c").inputBindingSummary(),
              "b.y → c.a\n관찰 시점의 검증된 파일 값 · 새 검증 연결 필요 · 현재 파일 상태나 외부 효과 보장 아님\n"
              "a.x → c.b\n성공한 프로세스의 JSON 보고 필드 · 독립 효과 검증 아님");
    // effect_verified has its own wording: the role stays held because no verifier for independent
    // effects is connected.
    EXPECT_EQ(Contract(*bound, "e").inputBindingSummary(),
              "a.z → e.q\n독립 효과 검증 필요 · 검증기 미연결로 실행 보류");
    EXPECT_EQ(early.inputBindingSummary(), "역할 계획이 바뀜 · 입력 연결을 다시 확인하세요.");

    // A controller bound to a run the store has since replaced (a plan change or a restore).
    auto other = makeStore();
    install(*other, {test::role("a")}, "run-3");
    Contract replaced(*other, "a");
    // Fills in the form while the controller is still valid, so the last check of this test can
    // show that typed values outlive the run they were meant for.
    replaced.setValue("c1", "3");
    replaced.setSource("c1", "stdout");
    replaced.setReportsNoSignals(true);
    // Proves that the controller did see its contract before the replacement; otherwise the empty
    // results below would show nothing.
    ASSERT_TRUE(replaced.acceptance());
    // Run-3 is brought to its end before the next plan goes in.
    runToEnd(*other, "a");
    install(*other, {test::role("a")}, "run-4");
    // install only asserts that a workflow exists, so this confirms that run-4 really took the
    // place of run-3.
    ASSERT_EQ(other->workflow().agentWorkflow()->runID(), "run-4");

    // Both ways of being stale must behave alike. Each refused operation writes its own message
    // over the previous one, so checking after every call proves that each of the four was refused
    // in its own right.
    for (auto* stale : {&early, &replaced}) {
        EXPECT_EQ(stale->inputBindingSummary(), "역할 계획이 바뀜 · 입력 연결을 다시 확인하세요.");
        EXPECT_EQ(stale->riskStatusLabel(), "역할 계획이 바뀜 · 다시 읽기 필요");
        EXPECT_FALSE(stale->acceptance());
        EXPECT_FALSE(stale->risk());
        EXPECT_FALSE(stale->acceptanceReceipt());
        EXPECT_FALSE(stale->riskReceipt());
        EXPECT_FALSE(stale->canSubmitRisk());
        EXPECT_FALSE(stale->canRequestRiskStop());
        stale->compare();
        EXPECT_EQ(stale->message(), std::optional<std::string>(Contract::compareRefused));
        stale->submitRisk();
        EXPECT_EQ(stale->message(), std::optional<std::string>(Contract::submitRefused));
        stale->withdrawRisk();
        EXPECT_EQ(stale->message(), std::optional<std::string>(Contract::withdrawRefused));
        stale->requestRiskStop();
        EXPECT_EQ(stale->message(), std::optional<std::string>(Contract::stopRefused));
    }
    // The refused comparisons left no receipt in the store, neither for the old run nor for the
    // new one.
    EXPECT_TRUE(other->workflow().agentWorkflowAcceptanceReceipts().empty());
    EXPECT_EQ(replaced.values().at("c1"), "3");
}

// Blank values compare as unobserved; a fraction refuses the whole comparison and leaves an all
// unobserved receipt; true and "1" differ from 1; a source one character off refuses.
TEST_F(StudioAgentContractTest, Compare) {
    auto store = makeStore();
    auto a = test::role("a");
    // The three criteria cover two plain numbers and an object, so that number rules, type
    // differences and key order can be tested side by side.
    a.acceptance =
        std::vector{criterion("c1", 3), criterion("c2", 1), criterion("c3", J::parse(R"({"b":1,"a":"x/y"})"))};
    install(*store, {a});
    Contract controller(*store, "a");
    const std::map<std::string, std::string> allUnknown{{"c1", "unknown"}, {"c2", "unknown"}, {"c3", "unknown"}};

    // Whitespace, an empty string and a value that was never set (c3) all count as unobserved. No
    // source is set yet either, and the comparison still succeeds.
    controller.setValue("c1", "  \n ");
    controller.setValue("c2", "");
    controller.compare();
    EXPECT_EQ(controller.message(), std::optional<std::string>(Contract::compared));
    ASSERT_TRUE(controller.acceptanceReceipt());
    EXPECT_EQ(controller.acceptanceReceipt()->status, "unknown");
    EXPECT_EQ(controller.acceptanceReceipt()->checks, allUnknown);

    // The sources have to equal the one named in the criteria, here stdout, before typed values
    // can be judged.
    for (const auto& c : {"c1", "c2", "c3"})
        controller.setSource(c, "stdout");
    controller.setValue("c1", "3");
    // The contract text had b before a and this has a before b; the match shows that JSON values
    // are compared, not their spelling.
    controller.setValue("c3", R"({"a":"x/y","b":1})");
    controller.compare();
    EXPECT_EQ(controller.acceptanceReceipt()->checks.at("c1"), "match");
    EXPECT_EQ(controller.acceptanceReceipt()->checks.at("c3"), "match");

    // 1.5 is valid JSON but a fraction, which refuses the comparison as a whole. c1 and c3 matched
    // a moment ago, yet all three checks fall back to unknown, so no partial result survives. The
    // typed text stays in the form to be corrected.
    controller.setValue("c2", "1.5");
    controller.compare();
    EXPECT_EQ(controller.message(), std::optional<std::string>(Contract::compareFailed));
    ASSERT_TRUE(controller.acceptanceReceipt());
    EXPECT_EQ(controller.acceptanceReceipt()->checks, allUnknown);
    EXPECT_EQ(controller.values().at("c2"), "1.5");
    EXPECT_EQ(controller.values().at("c1"), "3");

    // Both inputs are acceptable JSON of another type than the expected number 1, so they are
    // compared and judged a mismatch, not refused. One mismatch decides the overall status even
    // though c1 and c3 match.
    for (const auto& typed : {"true", "\"1\""}) {
        controller.setValue("c2", typed);
        controller.compare();
        EXPECT_EQ(controller.message(), std::optional<std::string>(Contract::compared)) << typed;
        EXPECT_EQ(controller.acceptanceReceipt()->checks.at("c2"), "mismatch") << typed;
        EXPECT_EQ(controller.acceptanceReceipt()->status, "mismatch") << typed;
    }
    controller.setValue("c2", "1");
    controller.compare();
    // The overall status becomes values_match only now, with c1, c2 and c3 matching together.
    EXPECT_EQ(controller.acceptanceReceipt()->status, "values_match");

    // Sources are compared by exact case. A wrong one is a refusal that resets every check, not a
    // mismatch of c1 alone.
    controller.setSource("c1", "stdouT");
    controller.compare();
    EXPECT_EQ(controller.message(), std::optional<std::string>(Contract::compareFailed));
    EXPECT_EQ(controller.acceptanceReceipt()->checks, allUnknown);
}

// Marks and the no-signals report, submission, withdrawal.
TEST_F(StudioAgentContractTest, RiskReports) {
    auto store = makeStore();
    install(*store, {test::role("a")});
    Contract controller(*store, "a");
    // With neither a marked signal nor the no-signals report there is nothing to submit. That
    // differs from reporting that no signal was seen.
    EXPECT_FALSE(controller.canSubmitRisk());
    controller.submitRisk();
    EXPECT_EQ(controller.message(), std::optional<std::string>(Contract::submitRefused));

    controller.setReportsNoSignals(true);
    EXPECT_TRUE(controller.canSubmitRisk());
    controller.submitRisk();
    EXPECT_EQ(controller.message(), std::optional<std::string>(Contract::submitted));
    ASSERT_TRUE(controller.riskReceipt());
    EXPECT_EQ(controller.riskReceipt()->status, "no_reported_risk");
    EXPECT_TRUE(controller.riskReceipt()->branches.empty()); // the report alone sends no signal
    // Submitting the report marks nothing in the form.
    EXPECT_TRUE(controller.markedSignals().empty());
    EXPECT_EQ(controller.riskStatusLabel(), "신고된 신호 없음 · 안전성/승인 미검증");

    // Marking a signal contradicts the no-signals report and clears it. Taking the mark off again
    // does not bring the report back, so the form ends up with nothing to submit.
    controller.setSignal(NativeAgentRiskSignal::conflict, true);
    EXPECT_FALSE(controller.reportsNoSignals());
    controller.setSignal(NativeAgentRiskSignal::conflict, false);
    EXPECT_FALSE(controller.canSubmitRisk());
    controller.setSignal(NativeAgentRiskSignal::conflict, true);
    // Two marks lead to two branches in the receipt, one per signal.
    controller.setSignal(NativeAgentRiskSignal::approvalExpired, true);
    controller.submitRisk();
    EXPECT_EQ(controller.riskReceipt()->status, "held");
    EXPECT_EQ(controller.riskReceipt()->branches.size(), 2U);
    EXPECT_EQ(controller.riskStatusLabel(), "중단 신호 있음 · 시작 보류");
    EXPECT_FALSE(controller.canRequestRiskStop()); // not running

    // Withdrawing empties the form, but the receipt remains and turns to "unknown" instead of
    // disappearing.
    controller.withdrawRisk();
    EXPECT_EQ(controller.message(), std::optional<std::string>(Contract::withdrawn));
    EXPECT_TRUE(controller.markedSignals().empty());
    EXPECT_FALSE(controller.reportsNoSignals());
    EXPECT_EQ(controller.riskReceipt()->status, "unknown");
}

// A running role with a held risk: the label asks for a separate stop; the panel's confirmation
// requests it once; a second request does not reach the store; the finished role keeps the
// unconfirmed wording.
TEST_F(StudioAgentContractTest, ConfirmedStopOfARunningRole) {
    // The gated answer keeps role a running until openGate below, so the labels of a running role
    // can be read without racing its normal end.
    fake(gated("ok"));
    auto store = makeStore();
    install(*store, {test::role("a")});
    // The panel works on this same controller object; the extra pointer lets the test watch the
    // state behind the widgets.
    auto* controller = new Contract(*store, "a");
    StudioAgentContractPanel panel(controller, true);
    panel.show();
    start(*store, "a");
    // start returns before the role is under way, and the labels below depend on the running
    // state.
    ASSERT_TRUE(turnUntil([&] { return store->workflow().agentWorkflowStates().at("a") == "running"; }));
    // Started after a "no signals" report: a running role with that receipt reads as the receipt.
    EXPECT_EQ(controller->riskStatusLabel(), "신고된 신호 없음 · 안전성/승인 미검증");
    // Withdrawing the report while the role runs changes the label only; the process goes on, as
    // the state check confirms.
    controller->withdrawRisk();
    EXPECT_EQ(controller->riskStatusLabel(), "실행 중 관측 없음 · 실제 종료 미확인");
    EXPECT_EQ(store->workflow().agentWorkflowStates().at("a"), "running");
    auto* review = find<QPushButton>(panel, "agent-contract.review-risk-stop.a");
    ASSERT_NE(review, nullptr);

    controller->setSignal(NativeAgentRiskSignal::timeout, true);
    controller->submitRisk();
    // A held receipt does not stop a running role by itself. The label asks for a separate
    // request, and the stop button becomes available.
    EXPECT_EQ(controller->riskStatusLabel(), "실행 중 중단 신호 있음 · 별도 중단 요청 필요");
    EXPECT_EQ(shown(panel, "agent-contract.risk-status.a"), q("실행 중 중단 신호 있음 · 별도 중단 요청 필요"));
    EXPECT_TRUE(review->isEnabled());

    // "돌아가기" closes the confirmation and requests nothing.
    review->click();
    // The click has returned with the box still open, so the confirmation does not block inside
    // its own event loop. Pressing its buttons from here depends on that.
    ASSERT_TRUE(panel.confirmingRiskStop());
    auto* box = panel.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), q("a 역할의 중단을 요청할까요?"));
    QAbstractButton* back = nullptr;
    QAbstractButton* confirm = nullptr;
    // The buttons are told apart by their text, since the box holds both the way back and the
    // confirming one.
    for (auto* each : box->buttons()) {
        if (each->text() == q("돌아가기")) back = each;
        if (each->text() == q("이 역할 중단 요청")) confirm = each;
    }
    ASSERT_NE(back, nullptr);
    ASSERT_NE(confirm, nullptr);
    // The destructive role tells Qt that this button has a lasting effect.
    EXPECT_EQ(box->buttonRole(confirm), QMessageBox::DestructiveRole);
    back->click();
    EXPECT_FALSE(panel.confirmingRiskStop());
    EXPECT_FALSE(controller->riskStopRequested());

    review->click();
    // The box from the first round may still be a child of the panel, so the visible one is chosen
    // instead of the first one found.
    box = nullptr;
    for (auto* each : panel.findChildren<QMessageBox*>())
        if (each->isVisible()) box = each;
    ASSERT_NE(box, nullptr);
    for (auto* each : box->buttons())
        if (each->text() == q("이 역할 중단 요청")) each->click();
    EXPECT_FALSE(panel.confirmingRiskStop());
    EXPECT_TRUE(controller->riskStopRequested());
    EXPECT_EQ(controller->message(), std::optional<std::string>(Contract::stopRequested));
    EXPECT_EQ(shown(panel, "agent-contract.message.a"), q(Contract::stopRequested));
    // The stop may already have ended the role by now. The "requested" label applies only while it
    // is still running, hence the condition.
    if (store->workflow().agentWorkflowStates().at("a") == "running") {
        EXPECT_EQ(controller->riskStatusLabel(), "중단 요청됨 · 실제 종료 미확인");
    }
    // One request per run is enough; the button does not offer a second one.
    EXPECT_FALSE(review->isEnabled());

    // The store announces its risk receipts on every stop request it takes, granted or not.
    int storeCalls = 0;
    // Connected only after the first request, so the counter sees nothing but the second one. A
    // count of zero proves that the controller refused it without calling the store.
    const auto counting = QObject::connect(&store->workflow(), &StudioWorkflowSession::agentWorkflowRiskReceiptsChanged,
                                           [&] { ++storeCalls; });
    controller->requestRiskStop();
    // The lambda refers to storeCalls, which is destroyed before the store because it is declared
    // later; the connection must not outlast the counter.
    QObject::disconnect(counting);
    EXPECT_EQ(controller->message(), std::optional<std::string>(Contract::stopRefused));
    // The refusal changes the message but not the fact that a stop was requested earlier.
    EXPECT_TRUE(controller->riskStopRequested());
    EXPECT_EQ(storeCalls, 0);

    openGate();
    ASSERT_TRUE(turnUntil([&] { return store->workflow().agentWorkflowStates().at("a") != "running"; }));
    // Gives queued updates a turn, so that the label is read after the controller has caught up
    // with the final state.
    QCoreApplication::processEvents();
    const auto& completions = store->workflow().agentWorkflow()->completions();
    const auto completion = completions.find("a");
    ASSERT_NE(completion, completions.end());
    // An end counts as unconfirmed in two states, or in any state that comes without a receipt.
    // How the role ends after a stop request is not fixed here, so the test works out which
    // wording applies; both keep mentioning the held signal.
    const bool unconfirmedEnd = completion->second.state == "termination_unconfirmed" ||
                                completion->second.state == "interrupted" || !completion->second.receipt;
    EXPECT_EQ(controller->riskStatusLabel(), unconfirmedEnd ? "중단 신호 있음 · 실제 종료 미확인"
                                                            : "프로세스 종료 확인 · 중단 신호 있음 · 효과 복구 미확인")
        << completion->second.state;
}

// --- the artifact controller -----------------------------------------------------------------------

// No path: no check, only the refusal message. A path of one space reaches the reader as typed;
// editing a path after a passing check withdraws it everywhere.
TEST_F(StudioAgentContractTest, ArtifactChecksWithAFakeReader) {
    auto store = makeStore();
    install(*store, snapshotRoles());
    Artifacts controller(*store, "a");
    controller.setRoot(sandbox.work());
    // An empty path is not kept as a selection, so a chosen root alone does not permit a check.
    controller.setPath("c1", "");
    EXPECT_TRUE(controller.selectedPaths().empty());
    EXPECT_FALSE(controller.canVerify());
    int reads = 0;
    // The reader only counts its calls. The refusal is visible directly after the call, and the
    // zero below shows that the reader was never started.
    controller.verify([&](auto&&...) {
        ++reads;
        return receiptFor(*store, "a");
    });
    EXPECT_EQ(controller.message(), std::optional<std::string>(Artifacts::verifyRefused));
    EXPECT_FALSE(controller.isReading());
    EXPECT_EQ(reads, 0);

    // Paths are not trimmed, unlike typed values in Compare, where blanks count as unobserved. A
    // single space is a possible file name and must reach the reader unchanged.
    controller.setPath("c1", " ");
    EXPECT_TRUE(controller.canVerify());
    NativeArtifactVerificationRuntime::SelectedPaths seen;
    // Built here on the test's thread and copied into the reader, which then has no need to touch
    // the store from another thread.
    const auto passing = receiptFor(*store, "a");
    // The reader writes seen in the background. The test reads it only after isReading has turned
    // false, so the two do not overlap.
    controller.verify([&seen, passing](const auto&, const auto&, const auto& selected) {
        seen = selected;
        return passing;
    });
    // The reading state begins with the call itself, and the earlier refusal message is cleared
    // before any answer arrives.
    EXPECT_TRUE(controller.isReading());
    EXPECT_EQ(controller.message(), std::nullopt);
    ASSERT_TRUE(turnUntil([&] { return !controller.isReading(); }));
    EXPECT_EQ(seen, (NativeArtifactVerificationRuntime::SelectedPaths{{"c1", " "}}));
    EXPECT_EQ(controller.message(), std::optional<std::string>(Artifacts::verified));
    ASSERT_TRUE(controller.receipt());
    EXPECT_EQ(controller.receipt()->status, "pass");

    // The panel's edit: invalidate, then the new path.
    controller.invalidate();
    controller.setPath("c1", "result.json");
    EXPECT_FALSE(controller.receipt());
    // The receipt goes from the store as well as from the controller, so nothing else can go on
    // using a check of the old path.
    EXPECT_TRUE(store->workflow().agentWorkflowArtifactReceipts().empty());
    EXPECT_EQ(Artifacts::statusLabel(std::nullopt), "파일 검사 결과 없음");

    // A reader that throws: the failure line, no receipt.
    controller.verify([](auto&&...) -> NativeArtifactVerificationReceipt { throw std::runtime_error("unreadable"); });
    // An exception from the reader also ends the reading state. Without that, the controller would
    // stay busy and refuse further checks.
    ASSERT_TRUE(turnUntil([&] { return !controller.isReading(); }));
    EXPECT_EQ(controller.message(), std::optional<std::string>(Artifacts::verifyFailed));
    EXPECT_FALSE(controller.receipt());

    // A connect while a has not succeeded is refused before any read.
    EXPECT_TRUE(controller.hasSnapshotConsumers());
    // Root and path are set and b is waiting for the value, so the one thing lacking is a's
    // success: the role was installed but not started.
    controller.verifyAndConnect([&](auto&&...) -> NativeArtifactInputSnapshot {
        ++reads;
        return {};
    });
    EXPECT_EQ(controller.message(), std::optional<std::string>(Artifacts::connectRefused));
    EXPECT_EQ(reads, 0);
    // No role takes a snapshot from b.
    EXPECT_FALSE(Artifacts(*store, "b").hasSnapshotConsumers());
}

// An answer that arrives after an invalidation, or for a cancelled task, publishes nothing.
TEST_F(StudioAgentContractTest, LateAnswersAreDropped) {
    auto store = makeStore();
    install(*store, snapshotRoles());
    Artifacts controller(*store, "a");
    controller.setRoot(sandbox.work());
    controller.setPath("c1", "result.json");
    const auto passing = receiptFor(*store, "a");
    // Runs both ways of dropping an answer on the same controller, so the second round also shows
    // that a check can start again after an invalidation.
    for (const bool cancel : {false, true}) {
        // The promise holds the answer back until the test has invalidated or cancelled, which
        // makes the late arrival certain instead of a matter of timing. The future is shared
        // because a shared_future can be copied along with the lambda that captures it.
        auto release = std::make_shared<std::promise<void>>();
        auto released = release->get_future().share();
        CancellationSource task;
        controller.verify(
            [released, passing](auto&&...) {
                // Blocks the reader's thread, not the one running the test. If the check ran on
                // the test's thread, the release below would not be reached.
                released.wait();
                return passing;
            },
            task.get_token());
        ASSERT_TRUE(controller.isReading());
        if (cancel) {
            task.request_stop();
        } else {
            controller.invalidate();
        }
        // Must come before the wait below, since a blocked reader could not finish.
        release->set_value();
        ASSERT_TRUE(turnUntil([&] { return !controller.isReading(); })) << cancel;
        // The reader returned a passing receipt, yet neither a result nor a message appears: a
        // dropped answer counts as neither success nor failure.
        EXPECT_FALSE(controller.receipt()) << cancel;
        EXPECT_EQ(controller.message(), std::nullopt) << cancel;
        // Let the store finish its own bookkeeping before the next round.
        QCoreApplication::processEvents();
    }
}

// Real files: a finished role's verified value becomes the waiting role's frozen input.
TEST_F(StudioAgentContractTest, ConnectFreezesTheWaitingRolesInput) {
    auto store = makeStore();
    install(*store, snapshotRoles());
    start(*store, "a");
    ASSERT_TRUE(turnUntil([&] { return store->workflow().agentWorkflowStates().at("a") == "succeeded"; }));
    // Asks the store anew on each call, because the ready roles change with every check and
    // withdrawal below.
    const auto ready = [&] { return store->workflow().agentWorkflow()->readyRoleIDs(); };
    // a has finished and b still lacks its verified input, so no role can start.
    EXPECT_EQ(ready(), std::vector<std::string>{});
    // The sheet is built before the check, and the same button pointer is used throughout. The
    // test thereby shows that an open sheet follows the store's changes without being rebuilt.
    StudioAgentRestoreView sheet(*store, nullptr, false, std::nullopt);
    auto* reviewB = find<QPushButton>(sheet, "agent-workflow.review.b");
    ASSERT_NE(reviewB, nullptr);
    EXPECT_FALSE(reviewB->isEnabled());

    test::makeDirectory(sandbox.work() / "out");
    // The whole file is the JSON number 3, which is what criterion c1 of the fixture's role
    // expects.
    test::writeFile(sandbox.work() / "out" / "result.json", "3");
    Artifacts controller(*store, "a");
    controller.setRoot(sandbox.work() / "out");
    controller.setPath("c1", "result.json");
    EXPECT_TRUE(controller.canConnectInputs());
    // This time with the real file reader. The one call both publishes the receipt and freezes the
    // value for b, so the value handed on is the one that was checked.
    controller.verifyAndConnect(StudioArtifactFileReader::snapshot);
    ASSERT_TRUE(turnUntil([&] { return !controller.isReading(); }));
    EXPECT_EQ(controller.message(), std::optional<std::string>(Artifacts::connected));
    ASSERT_TRUE(controller.receipt());
    EXPECT_EQ(controller.receipt()->status, "pass");
    EXPECT_EQ(ready(), std::vector<std::string>{"b"});
    EXPECT_TRUE(reviewB->isEnabled());

    // Withdrawing the check withdraws the frozen input too.
    controller.invalidate();
    EXPECT_EQ(ready(), std::vector<std::string>{});
    EXPECT_FALSE(reviewB->isEnabled());
}

// --- the panels ------------------------------------------------------------------------------------

// Closing the sheet after a passing check: each role's file check withdraws its receipt on the way
// out, and the store's announcement of it reaches no view that is already being taken apart.
TEST_F(StudioAgentContractTest, ClosingTheSheetWithdrawsTheCheckQuietly) {
    auto store = makeStore();
    install(*store, snapshotRoles());
    runToEnd(*store, "a");
    test::makeDirectory(sandbox.work() / "out");
    test::writeFile(sandbox.work() / "out" / "result.json", "3");
    int announced = 0;
    QObject::connect(&store->workflow(), &StudioWorkflowSession::agentWorkflowArtifactReceiptsChanged,
                     [&] { ++announced; });
    {
        // The inner scope decides when the sheet is destroyed, so that the checks after it see the
        // state left behind by closing.
        auto sheet = std::make_unique<StudioAgentRestoreView>(*store, nullptr, true, std::nullopt);
        sheet->show();
        auto* panel = qobject_cast<StudioArtifactVerificationPanel*>(find<QWidget>(*sheet, "artifact-check.panel.a"));
        ASSERT_NE(panel, nullptr);
        // Sets the folder directly, which spares the test a folder dialog; path and button still
        // go through the widgets.
        panel->controller().setRoot(sandbox.work() / "out");
        QTest::keyClicks(find<QLineEdit>(*sheet, "artifact-check.path.a.c1"), "result.json");
        find<QPushButton>(*sheet, "artifact-check.connect-inputs.a")->click();
        ASSERT_TRUE(turnUntil([&] { return !panel->controller().isReading(); }));
        ASSERT_TRUE(panel->controller().receipt());
        EXPECT_EQ(store->workflow().agentWorkflow()->readyRoleIDs(), std::vector<std::string>{"b"});
        // Drops the announcements of the check itself, so that the count below covers the teardown
        // alone.
        announced = 0;
    }
    // Only a lower bound, since more than one withdrawal may be announced while the sheet closes.
    EXPECT_GE(announced, 1);
    EXPECT_TRUE(store->workflow().agentWorkflowArtifactReceipts().empty());
    // b was ready before the sheet closed and no longer is: its frozen input went away together
    // with the receipt.
    EXPECT_EQ(store->workflow().agentWorkflow()->readyRoleIDs(), std::vector<std::string>{});
}

// Identifiers, the expected-value form, the risk rows, and what a stale panel shows.
TEST_F(StudioAgentContractTest, ContractPanel) {
    auto store = makeStore();
    auto a = test::role("a");
    a.acceptance = std::vector{criterion("c1", J::parse(R"({"b":"x/y","a":1})")), criterion("c2", 1)};
    auto plain = test::role("p");
    // p keeps its acceptance criteria but has no risk policy; n has neither. Together with a they
    // cover the panel's full, half and empty forms.
    plain.riskPolicy.reset();
    auto bare = test::role("n");
    bare.riskPolicy.reset();
    bare.acceptance.reset();
    install(*store, {a, plain, bare});
    StudioAgentContractPanel panel(new Contract(*store, "a"), true);
    panel.show();

    EXPECT_EQ(panel.objectName(), q("agent-contract.panel.a"));
    EXPECT_NE(find<QAbstractButton>(panel, "agent-contract.expand.a"), nullptr);
    EXPECT_EQ(shown(panel, "agent-contract.input-bindings.a"), q("선행 역할에서 받는 입력 없음"));
    // The expected value is shown with its keys sorted, a before b although b was written first,
    // and with the slash unescaped.
    EXPECT_TRUE(showsText(panel, "기대 JSON: {\"a\":1,\"b\":\"x/y\"}"));
    EXPECT_TRUE(showsText(panel, "규칙: exact_json · 출처: stdout · 작성자: alice · 버전: 1"));
    // Before the first comparison, each criterion and the overall line show the unobserved text
    // instead of staying empty.
    for (const auto& id :
         {"agent-contract.check.a.c1", "agent-contract.check.a.c2", "agent-contract.acceptance-status.a"})
        EXPECT_EQ(shown(panel, id), q("미확인 · 관측 누락 또는 미입력")) << id;

    auto* value = find<QLineEdit>(panel, "agent-contract.value.a.c2");
    auto* source = find<QLineEdit>(panel, "agent-contract.source.a.c2");
    ASSERT_NE(value, nullptr);
    ASSERT_NE(source, nullptr);
    QTest::keyClicks(value, "1");
    QTest::keyClicks(source, "stdout");
    // Typing reaches the controller at once, before the compare button is pressed.
    EXPECT_EQ(panel.controller().values().at("c2"), "1");
    find<QPushButton>(panel, "agent-contract.compare.a")->click();
    // c1 has no value at this point, so only the line of c2 turns to a match.
    EXPECT_EQ(shown(panel, "agent-contract.check.a.c2"), q("입력값 일치 · 근거/효과 미검증"));
    EXPECT_EQ(shown(panel, "agent-contract.message.a"), q(Contract::compared));
    value->selectAll();
    QTest::keyClick(value, Qt::Key_Backspace); // an edit that leaves the field empty
    // The cleared field is stored as an empty string. Were the key dropped instead, at() would
    // throw.
    EXPECT_EQ(panel.controller().values().at("c2"), "");

    // Risk rows: one checkbox per signal, a stop line only where the policy has a rule.
    EXPECT_TRUE(showsText(panel, "행위: read · 자료: private"));
    EXPECT_TRUE(showsText(panel, "복구 담당: operator · 재시도: never · 자동 재시도 없음"));
    // The object name ends in the signal's own text, for example
    // agent-contract.signal.a.permission_denied, so a renamed signal changes the name as well.
    for (const auto signal : NativeAgentRisk::allSignals)
        EXPECT_NE(find<QCheckBox>(panel, "agent-contract.signal.a." + std::string(NativeAgentRisk::text(signal))),
                  nullptr);
    int ruleLines = 0;
    for (auto* label : panel.findChildren<QLabel*>())
        if (label->text().startsWith(q("중단 동작: "))) ++ruleLines;
    EXPECT_EQ(ruleLines, 7); // a policy names a stop rule for every signal
    auto* submit = find<QPushButton>(panel, "agent-contract.submit-risk.a");
    auto* noSignals = find<QCheckBox>(panel, "agent-contract.no-signals.a");
    auto* denied = find<QCheckBox>(panel, "agent-contract.signal.a.permission_denied");
    ASSERT_NE(submit, nullptr);
    EXPECT_FALSE(submit->isEnabled());
    // Withdrawing is offered even though nothing has been submitted yet.
    EXPECT_TRUE(find<QPushButton>(panel, "agent-contract.withdraw-risk.a")->isEnabled());
    // The report and the signal marks exclude each other in both directions: ticking the signal
    // clears the report, and ticking the report again clears the signal.
    noSignals->click();
    EXPECT_TRUE(submit->isEnabled());
    denied->click();
    EXPECT_FALSE(noSignals->isChecked());
    EXPECT_TRUE(denied->isChecked());
    noSignals->click();
    EXPECT_FALSE(denied->isChecked());
    // The role was not started, so there is nothing to stop.
    EXPECT_FALSE(find<QPushButton>(panel, "agent-contract.review-risk-stop.a")->isEnabled());

    // Roles without contracts.
    StudioAgentContractPanel noPolicy(new Contract(*store, "p"), true);
    EXPECT_TRUE(showsText(noPolicy, StudioAgentContractPanel::noPolicyText));
    // Without a risk policy the signal boxes and the stop button are not created at all.
    EXPECT_EQ(find<QCheckBox>(noPolicy, "agent-contract.signal.p.conflict"), nullptr);
    EXPECT_EQ(find<QPushButton>(noPolicy, "agent-contract.review-risk-stop.p"), nullptr);
    StudioAgentContractPanel none(new Contract(*store, "n"), true);
    EXPECT_TRUE(showsText(none, StudioAgentContractPanel::noCriteriaText));
    EXPECT_EQ(find<QPushButton>(none, "agent-contract.compare.n"), nullptr);
}

// A panel whose run the store replaced shows neither contract and the plan-changed summary.
TEST_F(StudioAgentContractTest, StalePanel) {
    auto store = makeStore();
    install(*store, {test::role("a")});
    StudioAgentContractPanel panel(new Contract(*store, "a"), true);
    // Shows that the checkbox exists while the run is current, so its absence below means that the
    // panel took it away.
    EXPECT_NE(find<QCheckBox>(panel, "agent-contract.signal.a.conflict"), nullptr);
    runToEnd(*store, "a");
    install(*store, {test::role("a")}, "run-2");
    // Lets queued work from the replacement run before the panel is read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(showsText(panel, StudioAgentContractPanel::noCriteriaText));
    EXPECT_TRUE(showsText(panel, StudioAgentContractPanel::noPolicyText));
    EXPECT_EQ(shown(panel, "agent-contract.input-bindings.a"), q("역할 계획이 바뀜 · 입력 연결을 다시 확인하세요."));
    EXPECT_EQ(find<QCheckBox>(panel, "agent-contract.signal.a.conflict"), nullptr);
    EXPECT_TRUE(showsText(panel, "현재 완료 기준이 없거나 역할 계획이 바뀌었습니다. 역할을 다시 여세요."));
    // The folder button stays in place but is disabled, unlike the signal boxes, which are gone.
    EXPECT_FALSE(find<QPushButton>(panel, "artifact-check.folder.a")->isEnabled());
}

// The file check part: paths per criterion, the chooser, the reading state, the connect row.
TEST_F(StudioAgentContractTest, ArtifactPanel) {
    auto store = makeStore();
    auto a = test::role("a");
    // The criteria name different artifacts, report and summary, so each needs a path of its own.
    // c2 is left without one on purpose.
    a.acceptance = std::vector{criterion("c1", 3), criterion("c2", 4, "summary")};
    auto b = test::role("b", {"a"});
    b.inputBindings =
        std::vector{NativeAgentWorkflowInputBinding{"a", "report", "report", "artifact_snapshot_verified"}};
    install(*store, {a, b});
    test::makeDirectory(sandbox.work() / "out");
    test::writeFile(sandbox.work() / "out" / "one.json", "3");

    // The chooser reads this flag by reference, so one panel can go through a failing and then a
    // succeeding choice.
    bool failChooser = true;
    auto chooser = [&](QWidget*) -> std::vector<std::filesystem::path> {
        if (failChooser) throw std::runtime_error("no portal");
        return {sandbox.work() / "out"};
    };
    StudioArtifactVerificationPanel panel(new Artifacts(*store, "a"), chooser);
    panel.show();
    auto& controller = panel.controller();
    EXPECT_EQ(panel.objectName(), q("artifact-check.panel.a"));
    EXPECT_EQ(shown(panel, "artifact-check.root.a"), q("폴더 미선택"));
    auto* verify = find<QPushButton>(panel, "artifact-check.verify.a");
    ASSERT_NE(verify, nullptr);
    EXPECT_FALSE(verify->isEnabled());
    auto* connectButton = find<QPushButton>(panel, "artifact-check.connect-inputs.a");
    ASSERT_NE(connectButton, nullptr);
    EXPECT_FALSE(connectButton->isEnabled()); // a has not succeeded

    // An exception from the chooser must not escape the click. It becomes a message, and no root
    // is set.
    find<QPushButton>(panel, "artifact-check.folder.a")->click();
    EXPECT_EQ(controller.message(), std::optional<std::string>(StudioArtifactVerificationPanel::chooserFailed));
    EXPECT_FALSE(controller.root());
    failChooser = false;
    find<QPushButton>(panel, "artifact-check.folder.a")->click();
    EXPECT_EQ(controller.root(), std::optional<std::filesystem::path>(sandbox.work() / "out"));
    // A successful choice also clears the message left by the failed one.
    EXPECT_EQ(controller.message(), std::nullopt);

    auto* first = find<QLineEdit>(panel, "artifact-check.path.a.c1");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(find<QLineEdit>(panel, "artifact-check.path.a.c2"), nullptr);
    EXPECT_EQ(first->accessibleName(), q("c1 검사 파일 상대 경로"));
    QTest::keyClicks(first, "one.json");
    // One path is enough to allow a check; c2 is still empty.
    EXPECT_TRUE(verify->isEnabled());
    verify->click();
    // The answer cannot have been handled yet, because no events have been turned since the click.
    // The path field is locked meanwhile so that the selection cannot change under a running read.
    EXPECT_EQ(verify->text(), q("파일 읽는 중…"));
    EXPECT_FALSE(verify->isEnabled());
    EXPECT_FALSE(first->isEnabled());
    ASSERT_TRUE(turnUntil([&] { return !controller.isReading(); }));
    EXPECT_EQ(verify->text(), q("파일 검사"));
    // c1 expects 3 and one.json holds 3, but c2 has no file. A criterion that was not looked at
    // keeps the total at unknown, even with no mismatch.
    EXPECT_EQ(shown(panel, "artifact-check.status.a"), q("미확인 · 읽을 수 없거나 선택하지 않은 기준 있음"));
    EXPECT_TRUE(showsText(panel, "c1: 기대 JSON과 일치"));
    EXPECT_TRUE(showsText(panel, "c2: 파일 미선택"));
    QCoreApplication::processEvents(); // rows added to a shown layout show one turn later
    int digests = 0;
    // Only visible labels count, since hidden rows would inflate the number. One digest is right:
    // only the file for c1 was read.
    for (auto* label : panel.findChildren<QLabel*>())
        if (label->isVisible() && label->text().startsWith(q("SHA-256: "))) ++digests;
    EXPECT_EQ(digests, 1);
    EXPECT_TRUE(showsText(panel, Artifacts::verified));

    // An edit withdraws the receipt at once.
    QTest::keyClick(first, Qt::Key_Backspace);
    // The edit shortens the path to one.jso, which is no longer the file that was checked. The
    // event turn lets the status line follow.
    QCoreApplication::processEvents();
    EXPECT_EQ(shown(panel, "artifact-check.status.a"), q("파일 검사 결과 없음"));
    EXPECT_FALSE(controller.receipt());
    EXPECT_TRUE(store->workflow().agentWorkflowArtifactReceipts().empty());

    // A role no one waits for has no connect row at all.
    StudioArtifactVerificationPanel other(new Artifacts(*store, "b"), chooser);
    // The button is missing altogether, not disabled as it was for a before its success.
    EXPECT_EQ(find<QPushButton>(other, "artifact-check.connect-inputs.b"), nullptr);

    // Ids go into identifiers as they are, dots included.
    StudioAgentContractPanel dotted(new Contract(*store, "r.1"), true);
    // The plan has no role r.1, and the panel is built all the same: it carries its names and
    // shows the text for a missing or changed plan.
    EXPECT_EQ(dotted.objectName(), q("agent-contract.panel.r.1"));
    EXPECT_NE(find<QLabel>(dotted, "agent-contract.input-bindings.r.1"), nullptr);
    EXPECT_NE(find<QPushButton>(dotted, "artifact-check.verify.r.1"), nullptr);
    EXPECT_TRUE(showsText(dotted, "현재 완료 기준이 없거나 역할 계획이 바뀌었습니다. 역할을 다시 여세요."));
}

// The sheet puts a contract panel in each role block; submitting "no signals" there lets the
// role's input review go ahead.
TEST_F(StudioAgentContractTest, SheetReviewAfterTheRiskReport) {
    auto store = makeStore();
    // The view exists before the plan does, so the role blocks found below must have been added in
    // answer to install.
    StudioAgentRestoreView view(*store, nullptr, true, std::nullopt);
    view.resize(680, 900);
    view.show();
    install(*store, {test::role("a"), test::role("b", {"a"})});
    QCoreApplication::processEvents();
    auto* review = find<QPushButton>(view, "agent-workflow.review.a");
    ASSERT_NE(review, nullptr);
    // First attempt without a risk report: preparing the role fails, the sheet shows the issue and
    // opens nothing.
    review->click();
    ASSERT_TRUE(test::settle(*store));
    EXPECT_EQ(view.restoreIssue(), std::optional<std::string>(StudioAgentRestoreView::prepareFailedIssue));
    EXPECT_FALSE(view.review());

    ASSERT_NE(find<QWidget>(view, "agent-contract.panel.b"), nullptr);
    auto* expand = find<QAbstractButton>(view, "agent-contract.expand.a");
    ASSERT_NE(expand, nullptr);
    // Opens the contract part of the role block before its controls are used.
    expand->click();
    find<QCheckBox>(view, "agent-contract.no-signals.a")->click();
    find<QPushButton>(view, "agent-contract.submit-risk.a")->click();
    EXPECT_EQ(shown(view, "agent-contract.risk-status.a"), q("신고된 신호 없음 · 안전성/승인 미검증"));
    review->click();
    ASSERT_TRUE(test::settle(*store));
    // The same button pressed a second time now leads through; the submitted report is the only
    // thing that changed in between.
    EXPECT_TRUE(view.review());
}

} // namespace
} // namespace tavrix::StudioAgentContractTests
