// The agent workflow session without a window or a store: what it announces through its signals,
// in order; the owner's busy states refusing work on the run; a step refused while another
// holds the run on the workflow worker; and an answer dropped once the session is gone.
#include "app/store/StudioSessionHistory.hpp"
#include "app/store/StudioWorkflowSession.hpp"
#include "app/support/StudioStoreSettle.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "support/workflow/WorkflowRunFixture.hpp"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace tavrix::StudioWorkflowSessionTests {
namespace {

using Field = StudioWorkflowSession::Field;
using test::WE;

template <class E>
void expectError(E code, const std::exception_ptr& error) {
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const Error<E>& caught) {
        EXPECT_EQ(caught.code(), code);
    } catch (...) {
        ADD_FAILURE() << "another error";
    }
}
template <class E, class Body>
void expectThrows(E code, Body&& body) {
    try {
        body();
        ADD_FAILURE() << "no error";
    } catch (const Error<E>& caught) {
        EXPECT_EQ(caught.code(), code);
    }
}

std::string fieldName(Field field) {
    switch (field) {
    case Field::states:
        return "states";
    case Field::persistenceIssue:
        return "persistence";
    case Field::acceptanceReceipts:
        return "acceptance";
    case Field::artifactReceipts:
        return "artifacts";
    case Field::riskReceipts:
        return "risk";
    case Field::savedRunIDs:
        return "saved runs";
    case Field::catalogIssue:
        return "catalog";
    case Field::operationBusy:
        return "busy";
    case Field::sideConversationIssue:
        return "side issue";
    }
    return "?";
}

// Each field's signal.
const std::vector<std::pair<Field, void (StudioWorkflowSession::*)()>> fieldSignals{
    {Field::states, &StudioWorkflowSession::agentWorkflowStatesChanged},
    {Field::persistenceIssue, &StudioWorkflowSession::agentWorkflowPersistenceIssueChanged},
    {Field::acceptanceReceipts, &StudioWorkflowSession::agentWorkflowAcceptanceReceiptsChanged},
    {Field::artifactReceipts, &StudioWorkflowSession::agentWorkflowArtifactReceiptsChanged},
    {Field::riskReceipts, &StudioWorkflowSession::agentWorkflowRiskReceiptsChanged},
    {Field::savedRunIDs, &StudioWorkflowSession::savedAgentWorkflowRunIDsChanged},
    {Field::catalogIssue, &StudioWorkflowSession::agentWorkflowCatalogIssueChanged},
    {Field::operationBusy, &StudioWorkflowSession::agentWorkflowOperationBusyChanged},
    {Field::sideConversationIssue, &StudioWorkflowSession::sideConversationIssueChanged},
};

class StudioWorkflowSessionTest : public test::WorkflowRunTest {
  protected:
    // A session over the sandbox's journal whose owner records what it is told (its fields'
    // signals and its hooks), in order. The
    // journal's lock waits pass time as `lockPacing` says (the real clock when empty).
    std::unique_ptr<StudioWorkflowSession> makeSession(FileLock::Pacing lockPacing = {}) {
        if (!coordinator) coordinator = makeCoordinator();
        StudioWorkflowSession::Hooks hooks{
            .executing = [this] { return executing; },
            .approvalPending = [this] { return approvalPending; },
            .activeChatSessionId = [this] { return selected; },
        };
        histories.push_back(std::make_unique<StudioSessionHistory>(std::make_shared<NativeStudioSessionStore>(studio()),
                                                                   conversations, historyContext,
                                                                   StudioSessionHistory::Hooks{}));
        auto session = std::make_unique<StudioWorkflowSession>(
            StudioWorkflowSession::Collaborators{
                coordinator, NativeAgentWorkflowJournal(folder(), std::move(lockPacing)), nullptr, nullptr},
            *histories.back(), std::move(hooks));
        made = session.get();
        for (const auto& [field, signal] : fieldSignals)
            QObject::connect(session.get(), signal, [this, field = field] {
                told.push_back(fieldName(field));
                if (field == Field::operationBusy) busyTold.push_back(made->agentWorkflowOperationBusy());
            });
        return session;
    }
    static std::vector<NativeAgentWorkflowRole> plainRoles() { return {test::role("a"), test::role("b")}; }
    static NativeAgentWorkflowPlan plan(const std::string& runID = "run-1") {
        return NativeAgentWorkflowPlan{runID, "Fix the login bug", plainRoles(), std::nullopt};
    }
    // The person saw no risk signal for the role.
    static void observeNoRisk(StudioWorkflowSession& session, const std::string& roleID) {
        const auto digest = session.agentWorkflow()->riskContract(roleID)->sha256();
        (void)session.setAgentRoleRiskObservation(roleID, NativeAgentRiskObservation{digest, {}});
    }
    // Holds the workflow worker until the returned promise is kept.
    static std::shared_ptr<std::promise<void>> holdWorker(StudioWorkflowSession& session) {
        auto release = std::make_shared<std::promise<void>>();
        session.agentWorkflowWorker().start([held = release->get_future().share()] { held.wait(); });
        return release;
    }
    static bool idle(const StudioWorkflowSession& session) {
        return test::settleUntil([&] {
            return !session.agentWorkflowOperationBusy() && session.agentWorkflowWorker().activeThreadCount() == 0;
        });
    }

    // The saved tasks' restoration fails: the session file holds what is not a session.
    void failRestoration() {
        test::makeDirectory(studio());
        test::writeFile(studio() / std::string(NativeStudioSessionStore::sessionFileName), "not a session", 0600);
        histories.back()->restoreSavedTasks();
        ASSERT_TRUE(histories.back()->sessionRestorationFailed());
    }
    std::filesystem::path studio() const { return sandbox.work() / "studio"; }

    // Each session's saved tasks, kept until the test ends.
    QObject historyContext;
    StudioConversations conversations;
    std::vector<std::unique_ptr<StudioSessionHistory>> histories;
    StudioWorkflowSession* made = nullptr;
    std::vector<std::string> told;
    std::vector<bool> busyTold;
    bool executing = false;
    bool approvalPending = false;
    std::optional<std::string> selected;
};

// Installing a run tells every copy the views read, once each, in the order they are replaced;
// a catalog that cannot be read empties the list and raises its issue (a journal busy with
// another operation past the wait its own, not a storage fault), and reading it again once it
// can be read clears the issue.
TEST_F(StudioWorkflowSessionTest, InstallTellsEachCopyInOrder) {
    // The journal's lock waits pass a second at each pause: a lock held throughout ends them at once.
    auto lockClock = std::make_shared<std::chrono::steady_clock::time_point>();
    auto session = makeSession({[lockClock] { return *lockClock; },
                                [lockClock](std::chrono::milliseconds) { *lockClock += std::chrono::seconds(1); }});
    told.clear();
    session->configureAgentWorkflow("run-1", "Fix the login bug", plainRoles(), std::nullopt);
    EXPECT_EQ(told, (std::vector<std::string>{"side issue", "states", "acceptance", "artifacts", "risk", "persistence",
                                              "saved runs", "catalog"}));
    EXPECT_EQ(session->agentWorkflowStates(), (std::map<std::string, std::string>{{"a", "queued"}, {"b", "queued"}}));
    EXPECT_EQ(session->savedAgentWorkflowRunIDs(), (std::vector<std::string>{"run-1"}));
    EXPECT_FALSE(session->agentWorkflowCatalogIssue());

    // The journal's folder is moved away and a file takes its place.
    const auto aside = sandbox.work() / "journal-aside";
    std::filesystem::rename(folder(), aside);
    test::writeFile(folder(), "x");
    told.clear();
    session->refreshSavedAgentWorkflows();
    std::filesystem::remove(folder());
    std::filesystem::rename(aside, folder());
    EXPECT_EQ(told, (std::vector<std::string>{"saved runs", "catalog"}));
    EXPECT_TRUE(session->savedAgentWorkflowRunIDs().empty());
    EXPECT_EQ(session->agentWorkflowCatalogIssue(),
              std::optional<std::string>(StudioWorkflowSession::agentWorkflowCatalogReadIssue));

    {
        // Another operation holds the journal lock past the wait.
        const UniqueFd lock(::open((folder() / ".workflow.lock").c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
        told.clear();
        session->refreshSavedAgentWorkflows();
        EXPECT_EQ(told, (std::vector<std::string>{"saved runs", "catalog"}));
        EXPECT_TRUE(session->savedAgentWorkflowRunIDs().empty());
        EXPECT_EQ(session->agentWorkflowCatalogIssue(),
                  std::optional<std::string>(StudioWorkflowSession::agentWorkflowCatalogBusyIssue));
    }

    session->reloadSavedAgentWorkflows();
    ASSERT_TRUE(test::settleUntil([&] { return !session->agentWorkflowCatalogIssue(); }));
    EXPECT_EQ(session->savedAgentWorkflowRunIDs(), (std::vector<std::string>{"run-1"}));
}

// What the owner is busy with refuses work on the run: while the saved tasks are restored (or
// their restoration failed) nothing is installed, prepared or reconciled; a prompt's run and a
// waiting approval refuse a new run and a preparation, while reconciliation goes to the worker
// (where the run refuses a role that is not unconfirmed).
TEST_F(StudioWorkflowSessionTest, OwnerBusyStatesRefuseTheRun) {
    struct Case {
        const char* name;
        bool restoring;
        bool executing;
        bool approvalPending;
        bool reconcileRefusedAtOnce;
    };
    const std::vector<Case> cases{
        {"restoring", true, false, false, true},
        {"executing", false, true, false, false},
        {"approval pending", false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = makeSession();
        session->configureAgentWorkflow("run-1", "Fix the login bug", plainRoles(), std::nullopt);
        const auto live = session->agentWorkflow();
        if (c.restoring) failRestoration();
        executing = c.executing;
        approvalPending = c.approvalPending;

        expectThrows(WE::notReady,
                     [&] { session->configureAgentWorkflow("run-2", "Other", plainRoles(), std::nullopt); });
        expectThrows(WE::notReady, [&] { (void)session->prepareAgentRole("a"); });
        std::optional<std::exception_ptr> registered;
        session->registerAgentWorkflow(plan("run-3"), [&](std::exception_ptr error) { registered = error; });
        ASSERT_TRUE(registered); // at once: nothing went to the worker
        expectError(WE::notReady, *registered);
        std::optional<Outcome<StudioWorkflowSession::PreparedAgentRole>> prepared;
        session->prepareAgentRole("a", [&](auto outcome) { prepared = std::move(outcome); });
        ASSERT_TRUE(prepared);
        expectError(WE::notReady, prepared->error);

        std::optional<Outcome<bool>> reconciled;
        session->reconcileAgentRole("a", [&](Outcome<bool> outcome) { reconciled = std::move(outcome); });
        EXPECT_EQ(reconciled.has_value(), c.reconcileRefusedAtOnce);
        ASSERT_TRUE(test::settleUntil([&] { return reconciled.has_value(); }));
        expectError(WE::notReady, reconciled->error);
        EXPECT_EQ(session->agentWorkflow(), live);
        EXPECT_EQ(session->agentWorkflowStates().at("a"), "queued");
        ASSERT_TRUE(idle(*session));
        executing = approvalPending = false;
    }
}

// A step holds the run on the worker until its answer: meanwhile another step, a synchronous
// preparation, a new run, a stop and a risk change are refused at once, and the owner hears the
// busy state rise and fall once. The answer publishes the states copied on the worker.
TEST_F(StudioWorkflowSessionTest, StepRefusedWhileAnotherHoldsTheRun) {
    auto session = makeSession();
    session->configureAgentWorkflow("run-1", "Fix the login bug", plainRoles(), std::nullopt);
    observeNoRisk(*session, "a");
    const auto release = holdWorker(*session);
    told.clear();

    std::optional<Outcome<StudioWorkflowSession::PreparedAgentRole>> first;
    session->prepareAgentRole("a", [&](auto outcome) { first = std::move(outcome); });
    EXPECT_FALSE(first);
    EXPECT_TRUE(session->agentWorkflowOperationBusy());
    EXPECT_TRUE(session->agentWorkflowBusy());

    std::optional<Outcome<StudioWorkflowSession::PreparedAgentRole>> second;
    session->prepareAgentRole("b", [&](auto outcome) { second = std::move(outcome); });
    ASSERT_TRUE(second);
    expectError(WE::notReady, second->error);
    std::optional<std::exception_ptr> cancelled;
    session->cancelAgentRolePreparation("a", [&](std::exception_ptr error) { cancelled = error; });
    ASSERT_TRUE(cancelled);
    expectError(WE::notReady, *cancelled);
    expectThrows(WE::notReady, [&] { (void)session->prepareAgentRole("b"); });
    expectThrows(WE::notReady, [&] { session->configureAgentWorkflow("run-2", "Other", plainRoles(), std::nullopt); });
    expectThrows(WE::notReady, [&] { session->cancelAgentRoleExecution("a"); });
    expectThrows(NativeAgentRiskError::invalidPolicy,
                 [&] { (void)session->setAgentRoleRiskObservation("b", std::nullopt); });
    std::optional<Outcome<NativeStudioTaskCompletion>> executed;
    session->approveAndExecuteAgentRole("a", "digest", [&](auto outcome) { executed = std::move(outcome); });
    ASSERT_TRUE(executed);
    expectError(WE::notReady, executed->error);
    // Nothing of the run was read meanwhile: the copies still show it queued.
    EXPECT_EQ(session->agentWorkflowStates().at("a"), "queued");

    release->set_value();
    ASSERT_TRUE(test::settleUntil([&] { return first.has_value(); }));
    ASSERT_FALSE(first->error);
    EXPECT_EQ(session->agentWorkflow()->preparedInput("a", first->value->scope.scopeDigest),
              std::optional<std::string>(first->value->input));
    EXPECT_EQ(session->agentWorkflowStates().at("a"), "awaiting_approval");
    EXPECT_FALSE(session->agentWorkflowOperationBusy());
    EXPECT_EQ(busyTold, (std::vector<bool>{true, false}));
    EXPECT_EQ(std::count(told.begin(), told.end(), "states"), 1);
}

// An approved role runs with its jobs on the GUI thread: the session is busy until it ends, and a
// step on the run is refused while it runs (its jobs use the run here); the execution's waiter
// answers once the role has ended, with the role's state published.
TEST_F(StudioWorkflowSessionTest, ExecutionAnswersThroughItsWaiter) {
    fake(gated("ok"));
    auto session = makeSession();
    session->configureAgentWorkflow("run-1", "Fix the login bug", plainRoles(), std::nullopt);
    observeNoRisk(*session, "a");
    const auto scope = session->prepareAgentRole("a");
    std::optional<Outcome<NativeStudioTaskCompletion>> executed;
    session->approveAndExecuteAgentRole("a", scope.scopeDigest, [&](auto outcome) { executed = std::move(outcome); });
    EXPECT_FALSE(executed);
    ASSERT_TRUE(test::settleUntil([&] { return session->agentWorkflow()->isRunning() || executed.has_value(); }));
    ASSERT_FALSE(executed);
    EXPECT_TRUE(session->agentWorkflowBusy());
    std::optional<Outcome<StudioWorkflowSession::PreparedAgentRole>> prepared;
    session->prepareAgentRole("b", [&](auto outcome) { prepared = std::move(outcome); });
    ASSERT_TRUE(prepared);
    expectError(WE::notReady, prepared->error);

    openGate();
    ASSERT_TRUE(test::settleUntil([&] { return executed.has_value(); }, std::chrono::seconds(30)));
    ASSERT_FALSE(executed->error);
    EXPECT_EQ(executed->value->text, "ok");
    ASSERT_TRUE(idle(*session));
    EXPECT_EQ(session->agentWorkflowStates().at("a"), "succeeded");
    EXPECT_FALSE(session->agentWorkflowBusy());
}

// An answer that comes back after the session is gone is dropped: the install built on the
// worker is never handed to `done`, and the worker's job finished before the session went.
TEST_F(StudioWorkflowSessionTest, AnswerDroppedOnceTheSessionIsGone) {
    auto session = makeSession();
    const auto release = holdWorker(*session);
    bool answered = false;
    session->registerAgentWorkflow(plan(), [&](std::exception_ptr) { answered = true; });
    EXPECT_TRUE(session->agentWorkflowOperationBusy());
    release->set_value();
    session.reset(); // waits for the worker's journal write
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
    // The run's first checkpoint was written all the same: a new session lists it.
    auto again = makeSession();
    again->refreshSavedAgentWorkflows();
    EXPECT_EQ(again->savedAgentWorkflowRunIDs(), (std::vector<std::string>{"run-1"}));
}

} // namespace
} // namespace tavrix::StudioWorkflowSessionTests
