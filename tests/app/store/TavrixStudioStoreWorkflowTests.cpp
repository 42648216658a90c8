#include "app/base/TavrixUserDefaults.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/store/TavrixConnotationEngine.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/studio/inspector/StudioInspectorView.hpp"
#include "app/support/OwnSignals.hpp"
#include "app/support/StudioStoreSettle.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/workflow/NativeAgentWorkflowPlan.hpp"
#include "support/workflow/WorkflowRunFixture.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <future>
#include <gtest/gtest.h>
#include <utility>

namespace tavrix::TavrixStudioStoreWorkflowTests {
namespace {

using test::WE;

template <class E, class Body>
void expectError(E code, Body&& body) {
    try {
        body();
        ADD_FAILURE() << "no error";
    } catch (const Error<E>& error) {
        EXPECT_EQ(error.code(), code);
    }
}
template <class E>
void expectError(E code, std::exception_ptr error) {
    ASSERT_TRUE(error);
    expectError(code, [&] { std::rethrow_exception(error); });
}

// Side conversations that record what they are told; each answer can be held back.
class RecordingSide final : public StudioSideConversationAdapter {
  public:
    void claim(const std::string& roleID, const std::string&, Done done) override {
        calls.push_back("claim " + roleID);
        if (holdClaim) {
            heldClaim = std::move(done);
            return;
        }
        done(nullptr);
    }
    void finish(const std::string& roleID, const NativeStudioTaskCompletion& completion, Done done) override {
        calls.push_back("finish " + roleID + " " + completion.state);
        finished.push_back(completion);
        done(failFinish ? std::make_exception_ptr(std::runtime_error("side ledger")) : nullptr);
    }
    void roles(const NativeAgentWorkflowPlan& plan,
               std::function<void(std::vector<NativeAgentWorkflowRole>, std::exception_ptr)> done) override {
        calls.push_back("roles " + plan.runID);
        heldRoles = [done, roles = plan.roles] { done(roles, nullptr); };
    }
    void reconcile(const std::string& roleID, Done done) override {
        calls.push_back("reconcile " + roleID);
        done(nullptr);
    }
    const std::map<std::string, std::string>& roleSides() const override { return sides; }
    std::map<std::string, std::string> sides;
    std::vector<std::string> calls;
    std::vector<NativeStudioTaskCompletion> finished;
    std::function<void()> heldRoles;
    bool holdClaim = false;
    bool failFinish = false;
    Done heldClaim;
};

class TavrixStudioStoreWorkflowTest : public test::WorkflowRunTest {
  protected:
    std::unique_ptr<TavrixStudioStore> makeStore(std::optional<NativeAgentWorkflowJournal> journalOverride = {},
                                                 bool deferSessionRestoration = false) {
        TavrixStudioStore::Collaborators collaborators;
        collaborators.sideConversationFactory = [this](const std::string&, const std::string&,
                                                       const std::map<std::string, std::string>&,
                                                       StudioSideConversationAdapter::Transport) {
            made = std::make_shared<RecordingSide>();
            return made;
        };
        if (!coordinator) coordinator = makeCoordinator();
        collaborators.taskCoordinator = coordinator;
        collaborators.agentWorkflowJournal = journalOverride ? *journalOverride : journal();
        collaborators.hostInspection = [] { return std::vector<NativeHostIntegrationRow>{}; };
        return std::make_unique<TavrixStudioStore>(
            std::make_shared<NativeStudioSessionStore>(sandbox.work() / "studio"), defaults, deferSessionRestoration,
            std::move(collaborators));
    }
    static std::vector<NativeAgentWorkflowRole> plainRoles() { return {test::role("a"), test::role("b", {"a"})}; }
    // The person saw no risk signal for the role.
    static void observeNoRisk(TavrixStudioStore& store, const std::string& roleID) {
        const auto digest = store.workflow().agentWorkflow()->riskContract(roleID)->sha256();
        (void)store.workflow().setAgentRoleRiskObservation(roleID, NativeAgentRiskObservation{digest, {}});
    }
    static Bytes planBytes(const std::vector<NativeAgentWorkflowRole>& roles, const std::string& goal) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& role : roles)
            list.push_back(role.toJSON());
        return toBytes(nlohmann::json{
            {"schema", "tavrix.agent_workflow_plan.v1"}, {"runID", "run-1"}, {"goal", goal}, {"roles", list}}
                           .dump());
    }
    template <class T>
    static Outcome<T> await(std::optional<Outcome<T>>& slot) {
        for (int turn = 0; !slot && turn < 200000; ++turn)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_TRUE(slot);
        return slot ? *slot : Outcome<T>{};
    }
    NativeArtifactVerificationReceipt receiptFor(const TavrixStudioStore& store, const std::string& roleID) const {
        NativeArtifactVerificationReceipt receipt;
        receipt.runID = store.workflow().agentWorkflow()->runID();
        receipt.roleID = roleID;
        receipt.acceptanceSHA256 = store.workflow().agentWorkflow()->acceptanceContract(roleID)->sha256();
        return receipt;
    }

    TavrixUserDefaults defaults{sandbox.work() / "config"};
    std::shared_ptr<RecordingSide> made;
};

// Made on the GUI thread with its saved tasks restored in the background, the store lists the
// saved workflow runs on its workflow worker: its construction makes no system call on this
// thread, and the list shows once the answer lands.
TEST_F(TavrixStudioStoreWorkflowTest, ConstructionListsSavedRunsOffTheGuiThread) {
    if (!fault::available()) GTEST_SKIP() << "built without the fault hook";
    {
        auto first = makeStore();
        first->workflow().configureAgentWorkflow("run-1", "Fix the login bug", plainRoles(), std::nullopt);
        ASSERT_TRUE(test::settle(*first));
    }
    const int before = fault::calls();
    auto store = makeStore({}, true);
    EXPECT_EQ(fault::calls() - before, 0);
    ASSERT_TRUE(test::settle(*store));
    EXPECT_EQ(store->workflow().savedAgentWorkflowRunIDs(), (std::vector<std::string>{"run-1"}));
}

// A run's fields are written together: configuring a run writes each of them once (the side
// conversations' issue, the states, the three kinds of receipts, the persistence issue and the
// saved runs with their catalog issue), a step taking the run writes its busy flag; each write
// emits that field's signal of the session, once, and the store itself announces none of it.
TEST_F(TavrixStudioStoreWorkflowTest, WorkflowFieldsAnnounceThemselves) {
    auto store = makeStore();
    test::expectFieldSignals(
        *store, store->workflow(),
        {
            {"configure a run",
             [](TavrixStudioStore& subject) {
                 subject.workflow().configureAgentWorkflow("run-1", "Fix the login bug", plainRoles(), std::nullopt);
             },
             {{"sideConversationIssueChanged", 1},
              {"agentWorkflowStatesChanged", 1},
              {"agentWorkflowAcceptanceReceiptsChanged", 1},
              {"agentWorkflowArtifactReceiptsChanged", 1},
              {"agentWorkflowRiskReceiptsChanged", 1},
              {"agentWorkflowPersistenceIssueChanged", 1},
              {"savedAgentWorkflowRunIDsChanged", 1},
              {"agentWorkflowCatalogIssueChanged", 1}}},
            // The step runs on the workflow worker; its answer lands after the count.
            {"a step on the run",
             [](TavrixStudioStore& subject) {
                 subject.workflow().prepareAgentRole("a", [](Outcome<TavrixStudioStore::PreparedAgentRole>) {});
             },
             {{"agentWorkflowOperationBusyChanged", 1}}},
        });
}

// Configure installs a run and lists it; a new run is refused while a live role is queued or
// awaiting approval, or while the Studio waits for an approval; an unknown run is not restored.
TEST_F(TavrixStudioStoreWorkflowTest, ConfigureAndRestoreRules) {
    auto store = makeStore();
    EXPECT_TRUE(store->workflow().savedAgentWorkflowRunIDs().empty());
    store->workflow().configureAgentWorkflow("run-1", "Fix the login bug", plainRoles(), std::nullopt);
    ASSERT_TRUE(store->workflow().agentWorkflow());
    EXPECT_EQ(store->workflow().agentWorkflowStates().at("a"), "queued");
    EXPECT_EQ(store->workflow().savedAgentWorkflowRunIDs(), (std::vector<std::string>{"run-1"}));
    const auto live = store->workflow().agentWorkflow();

    expectError(WE::notReady,
                [&] { store->workflow().configureAgentWorkflow("run-2", "Other", plainRoles(), std::nullopt); });
    observeNoRisk(*store, "a");
    (void)store->workflow().prepareAgentRole("a");
    EXPECT_EQ(store->workflow().agentWorkflowStates().at("a"), "awaiting_approval");
    expectError(WE::notReady,
                [&] { store->workflow().configureAgentWorkflow("run-2", "Other", plainRoles(), std::nullopt); });
    expectError(WE::notReady, [&] { store->workflow().restoreAgentWorkflow("missing"); });
    EXPECT_EQ(store->workflow().agentWorkflow(), live);

    store->execution().setPendingExecutionApproval(
        TavrixStudioStore::StudioExecutionApproval{"t", "p", "codex", std::nullopt});
    expectError(WE::notReady, [&] { (void)store->workflow().prepareAgentRole("b"); });
    store->execution().setPendingExecutionApproval(std::nullopt);

    // A fresh store restores the saved run: the role awaiting approval comes back queued.
    auto again = makeStore();
    again->workflow().restoreAgentWorkflow("run-1");
    EXPECT_EQ(again->workflow().agentWorkflowStates().at("a"), "queued");
}

// The repair selection passes for the same roles in another order and for no live run, and
// refuses one changed prompt.
TEST_F(TavrixStudioStoreWorkflowTest, RepairSelectionComparesRolesInAnyOrder) {
    auto store = makeStore();
    NativeAgentWorkflowReplacementReview review;
    review.sourceRunID = "run-1";
    EXPECT_NO_THROW(
        store->workflow().requireAgentWorkflowReplacementRepairSelection(planBytes(plainRoles(), "G"), review));
    store->workflow().configureAgentWorkflow("run-1", "Fix the login bug", plainRoles(), std::nullopt);
    auto reordered = plainRoles();
    std::reverse(reordered.begin(), reordered.end());
    EXPECT_NO_THROW(store->workflow().requireAgentWorkflowReplacementRepairSelection(
        planBytes(reordered, "Fix the login bug"), review));
    auto changed = plainRoles();
    changed[1].prompt = "Do something else";
    expectError(WE::replacementMismatch, [&] {
        store->workflow().requireAgentWorkflowReplacementRepairSelection(planBytes(changed, "Fix the login bug"),
                                                                         review);
    });
    expectError(WE::replacementMismatch, [&] {
        store->workflow().requireAgentWorkflowReplacementRepairSelection(planBytes(plainRoles(), "Other goal"), review);
    });
    review.sourceRunID = "run-9";
    expectError(WE::notReady, [&] {
        store->workflow().requireAgentWorkflowReplacementRepairSelection(planBytes(plainRoles(), "Fix the login bug"),
                                                                         review);
    });
}

// A change of the live run empties the artifact receipts and keeps the acceptance receipts.
TEST_F(TavrixStudioStoreWorkflowTest, ChangeDropsArtifactReceiptsOnly) {
    auto store = makeStore();
    store->workflow().configureAgentWorkflow("run-1", "Fix the login bug", plainRoles(), std::nullopt);
    const auto contract = *store->workflow().agentWorkflow()->acceptanceContract("a");
    const auto acceptance = store->workflow().evaluateAgentRoleAcceptance(
        "a", {{"c1", NativeAgentAcceptanceObservation{NativeCanonicalJSON::number(3), "stdout", contract.sha256()}}});
    EXPECT_EQ(acceptance.status, "values_match");

    std::optional<Outcome<NativeArtifactVerificationReceipt>> verified;
    const auto receipt = receiptFor(*store, "a");
    store->workflow().verifyAgentRoleArtifacts(
        "a", contract.sha256(), sandbox.work(), {}, [receipt](auto&&...) { return receipt; }, nullptr,
        [&](auto outcome) { verified = std::move(outcome); });
    const auto outcome = await(verified);
    ASSERT_TRUE(outcome.value) << "verification failed";
    EXPECT_EQ(store->workflow().agentWorkflowArtifactReceipts().size(), 1U);

    observeNoRisk(*store, "a");
    EXPECT_EQ(store->workflow().agentWorkflowArtifactReceipts().size(), 1U);
    (void)store->workflow().prepareAgentRole("a");
    EXPECT_TRUE(store->workflow().agentWorkflowArtifactReceipts().empty());
    EXPECT_EQ(store->workflow().agentWorkflowAcceptanceReceipts().size(), 1U);
}

// The inspector's 근거 tab shows the artifact receipts the store holds, and its notice again
// once they are gone.
TEST_F(TavrixStudioStoreWorkflowTest, SourceTabShowsTheArtifactReceipts) {
    auto store = makeStore();
    TavrixConnotationEngine engine;
    store->navigation().setActiveInspectorTab(StudioInspectorTab::sot);
    StudioInspectorView view(*store, engine);
    const auto receiptBox = [&view] { return view.findChild<QWidget*>("tavrix.studio.inspector.sot.receipt.a"); };
    EXPECT_EQ(receiptBox(), nullptr);
    EXPECT_NE(view.findChild<QLabel*>("notice"), nullptr);

    store->workflow().configureAgentWorkflow("run-1", "Fix the login bug", plainRoles(), std::nullopt);
    const auto contract = *store->workflow().agentWorkflow()->acceptanceContract("a");
    (void)store->workflow().evaluateAgentRoleAcceptance(
        "a", {{"c1", NativeAgentAcceptanceObservation{NativeCanonicalJSON::number(3), "stdout", contract.sha256()}}});
    std::optional<Outcome<NativeArtifactVerificationReceipt>> verified;
    const auto receipt = receiptFor(*store, "a");
    store->workflow().verifyAgentRoleArtifacts(
        "a", contract.sha256(), sandbox.work(), {}, [receipt](auto&&...) { return receipt; }, nullptr,
        [&](auto outcome) { verified = std::move(outcome); });
    ASSERT_TRUE(await(verified).value);
    ASSERT_NE(receiptBox(), nullptr);
    QStringList texts;
    for (auto* line : receiptBox()->findChildren<StudioViewKit::WrappingText*>())
        texts << line->text();
    EXPECT_TRUE(texts.join('\n').contains(QString::fromStdString(receipt.acceptanceSHA256)))
        << texts.join('\n').toStdString();
    EXPECT_EQ(view.findChild<QLabel*>("notice"), nullptr);

    observeNoRisk(*store, "a");
    (void)store->workflow().prepareAgentRole("a");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(receiptBox(), nullptr);
    EXPECT_NE(view.findChild<QLabel*>("notice"), nullptr);
}

// An unreadable run catalog gives an empty list and the catalog notice, and nothing throws.
TEST_F(TavrixStudioStoreWorkflowTest, UnreadableCatalog) {
    test::writeFile(sandbox.work() / "not-a-folder", "x");
    auto store = makeStore(NativeAgentWorkflowJournal(sandbox.work() / "not-a-folder"));
    ASSERT_TRUE(test::settle(*store)); // the list is read on the workflow worker
    EXPECT_TRUE(store->workflow().savedAgentWorkflowRunIDs().empty());
    EXPECT_EQ(store->workflow().agentWorkflowCatalogIssue(),
              std::optional<std::string>("저장된 역할 실행 목록을 읽지 못했습니다. 원본을 보존했습니다."));
}

// With side conversations: a digest that is not the prepared one is refused before the side is
// contacted; a failed execution tells the side it is unconfirmed; a side that cannot record a
// successful result leaves the notice and hands its error to the caller.
TEST_F(TavrixStudioStoreWorkflowTest, ExecutionKeepsTheSideConversationInStep) {
    auto store = makeStore();
    store->workflow().configureAgentWorkflow("run-1", "Fix the login bug", plainRoles(), std::nullopt);
    auto side = std::make_shared<RecordingSide>();
    store->workflow().setSideConversations(side);

    std::optional<Outcome<NativeStudioTaskCompletion>> result;
    observeNoRisk(*store, "a");
    auto scope = store->workflow().prepareAgentRole("a");
    store->workflow().approveAndExecuteAgentRole("a", "wrong", [&](auto outcome) { result = std::move(outcome); });
    expectError(WE::approvalMismatch, await(result).error);
    EXPECT_TRUE(side->calls.empty());

    // The observation is withdrawn after preparation: the run refuses to execute.
    try {
        (void)store->workflow().setAgentRoleRiskObservation("a", std::nullopt);
    } catch (...) {
        // Without an observation the evaluation may refuse; the withdrawal stands either way.
    }
    result.reset();
    store->workflow().approveAndExecuteAgentRole("a", scope.scopeDigest,
                                                 [&](auto outcome) { result = std::move(outcome); });
    EXPECT_TRUE(await(result).error);
    ASSERT_EQ(side->finished.size(), 1U);
    EXPECT_EQ(side->finished[0].text, "Execution outcome could not be durably confirmed; inspect workflow journal.");
    EXPECT_EQ(side->finished[0].provider, "unknown");
    EXPECT_EQ(side->finished[0].state, "unconfirmed");
    EXPECT_EQ(side->finished[0].taskID, "run-1-a");
    EXPECT_FALSE(store->workflow().sideConversationIssue());

    // A role seen without risk runs; the side cannot record the result.
    auto plain = makeStore();
    plain->workflow().configureAgentWorkflow("run-2", "Fix the login bug", plainRoles(), std::nullopt);
    observeNoRisk(*plain, "a");
    auto failing = std::make_shared<RecordingSide>();
    failing->failFinish = true;
    plain->workflow().setSideConversations(failing);
    scope = plain->workflow().prepareAgentRole("a");
    result.reset();
    plain->workflow().approveAndExecuteAgentRole("a", scope.scopeDigest,
                                                 [&](auto outcome) { result = std::move(outcome); });
    const auto ended = await(result);
    EXPECT_FALSE(ended.value);
    EXPECT_TRUE(ended.error);
    EXPECT_EQ(failing->calls, (std::vector<std::string>{"claim a", "finish a succeeded"}));
    EXPECT_EQ(plain->workflow().sideConversationIssue(),
              std::optional<std::string>("실행 결과는 역할 원장에 보존됐지만 사이드 원장 반영은 미확인입니다. "
                                         "실행하지 말고 결과만 다시 결속하세요."));
    EXPECT_EQ(plain->workflow().agentWorkflowStates().at("a"), "succeeded");
}

// A run replaced while the side claim is awaited is not executed.
TEST_F(TavrixStudioStoreWorkflowTest, ReplacedWhileClaimingIsRefused) {
    auto store = makeStore();
    store->workflow().configureAgentWorkflow("run-1", "Fix the login bug", plainRoles(), std::nullopt);
    auto side = std::make_shared<RecordingSide>();
    side->holdClaim = true;
    store->workflow().setSideConversations(side);
    observeNoRisk(*store, "a");
    const auto scope = store->workflow().prepareAgentRole("a");
    std::optional<Outcome<NativeStudioTaskCompletion>> result;
    store->workflow().approveAndExecuteAgentRole("a", scope.scopeDigest,
                                                 [&](auto outcome) { result = std::move(outcome); });
    ASSERT_TRUE(side->heldClaim);
    store->workflow().setSideConversations(std::make_shared<RecordingSide>());
    // The double lets go of the answer it was holding, as a real adapter does once it answers.
    auto answer = std::exchange(side->heldClaim, nullptr);
    answer(nullptr);
    expectError(WE::notReady, await(result).error);
    EXPECT_EQ(store->workflow().agentWorkflowStates().at("a"), "awaiting_approval");
}

// A second verification of a role while its first read is in flight is refused at once, and the
// first still publishes its receipt.
TEST_F(TavrixStudioStoreWorkflowTest, OneReadPerRole) {
    auto store = makeStore();
    store->workflow().configureAgentWorkflow("run-1", "Fix the login bug", plainRoles(), std::nullopt);
    const auto sha = store->workflow().agentWorkflow()->acceptanceContract("a")->sha256();
    const auto receipt = receiptFor(*store, "a");
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    std::optional<Outcome<NativeArtifactVerificationReceipt>> first;
    std::optional<Outcome<NativeArtifactVerificationReceipt>> second;
    store->workflow().verifyAgentRoleArtifacts(
        "a", sha, sandbox.work(), {},
        [receipt, released](auto&&...) {
            released.wait();
            return receipt;
        },
        nullptr, [&](auto outcome) { first = std::move(outcome); });
    store->workflow().verifyAgentRoleArtifacts(
        "a", sha, sandbox.work(), {}, [receipt](auto&&...) { return receipt; }, nullptr,
        [&](auto outcome) { second = std::move(outcome); });
    ASSERT_TRUE(second);
    expectError(WE::notReady, second->error);
    release->set_value();
    const auto done = await(first);
    ASSERT_TRUE(done.value);
    EXPECT_EQ(store->workflow().agentWorkflowArtifactReceipts().at("a").roleID, "a");

    // A receipt of another role is refused; a snapshot read for a role that has not succeeded too.
    auto wrong = receipt;
    wrong.roleID = "b";
    std::optional<Outcome<NativeArtifactVerificationReceipt>> third;
    store->workflow().verifyAgentRoleArtifacts(
        "a", sha, sandbox.work(), {}, [wrong](auto&&...) { return wrong; }, nullptr,
        [&](auto outcome) { third = std::move(outcome); });
    expectError(WE::notReady, await(third).error);
    EXPECT_TRUE(store->workflow().agentWorkflowArtifactReceipts().empty());
}

// Connecting reads the roles from the side conversations and installs the run with them; a
// connection that ends after another conversation was selected is refused and keeps no adapter;
// a second connection waits for the first; reconciling clears the side issue.
TEST_F(TavrixStudioStoreWorkflowTest, ConnectSideConversations) {
    auto store = makeStore();
    const auto plan = planBytes(plainRoles(), "Fix the login bug");
    std::optional<std::exception_ptr> result;
    store->workflow().connectSideConversations(plan, "main", {{"a", "side-a"}, {"b", "side-b"}}, nullptr,
                                               [&](std::exception_ptr error) { result = error; });
    EXPECT_TRUE(store->workflow().sideConnectionBusy());
    std::optional<std::exception_ptr> second;
    store->workflow().connectSideConversations(plan, "main", {}, nullptr,
                                               [&](std::exception_ptr error) { second = error; });
    ASSERT_TRUE(second);
    expectError(WE::notReady, *second);
    const auto first = made;
    ASSERT_TRUE(first && first->heldRoles);
    store->conversations().setActiveChatSessionId(std::string("another"));
    std::exchange(first->heldRoles, nullptr)();
    ASSERT_TRUE(result);
    expectError(WE::notReady, *result);
    EXPECT_FALSE(store->workflow().sideConversations());
    EXPECT_FALSE(store->workflow().agentWorkflow());
    EXPECT_FALSE(store->workflow().sideConnectionBusy());

    // The roles are back: the run is made on the workflow worker, the connection busy meanwhile.
    // A session switched while it is made gets no run.
    result.reset();
    store->conversations().setActiveChatSessionId(std::nullopt);
    store->workflow().connectSideConversations(plan, "main", {{"a", "side-a"}, {"b", "side-b"}}, nullptr,
                                               [&](std::exception_ptr error) { result = error; });
    std::exchange(made->heldRoles, nullptr)();
    EXPECT_FALSE(result);
    EXPECT_TRUE(store->workflow().sideConnectionBusy());
    store->conversations().setActiveChatSessionId(std::string("switched"));
    ASSERT_TRUE(test::settleUntil([&] { return result.has_value(); }));
    expectError(WE::notReady, *result);
    EXPECT_FALSE(store->workflow().sideConversations());
    EXPECT_FALSE(store->workflow().agentWorkflow());
    EXPECT_FALSE(store->workflow().sideConnectionBusy());

    result.reset();
    store->workflow().connectSideConversations(plan, "main", {{"a", "side-a"}, {"b", "side-b"}}, nullptr,
                                               [&](std::exception_ptr error) { result = error; });
    std::exchange(made->heldRoles, nullptr)();
    EXPECT_TRUE(store->workflow().sideConnectionBusy());
    ASSERT_TRUE(test::settleUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(store->workflow().sideConnectionBusy());
    EXPECT_FALSE(*result);
    EXPECT_EQ(store->workflow().sideConversations(), made);
    ASSERT_TRUE(store->workflow().agentWorkflow());
    EXPECT_EQ(store->workflow().agentWorkflow()->runID(), "run-1");

    result.reset();
    store->workflow().reconcileSideConversation("a", [&](std::exception_ptr error) { result = error; });
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    EXPECT_FALSE(store->workflow().sideConversationIssue());
}

} // namespace
} // namespace tavrix::TavrixStudioStoreWorkflowTests
