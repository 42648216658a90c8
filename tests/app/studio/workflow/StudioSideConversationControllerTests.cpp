// The side-conversation section's controller, driven without any widget: its three actions
// against the fake mailbox, each refusal of its checks, what it refuses to start, and answers
// that arrive after it is gone.
#include "app/base/TavrixUserDefaults.hpp"
#include "app/store/StudioLocalSideConversationAdapter.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/studio/workflow/StudioSideConversationController.hpp"
#include "app/support/StudioStoreSettle.hpp"
#include "fakes/FakeLocalMailbox.hpp"
#include "support/workflow/WorkflowRunFixture.hpp"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

// Named rather than anonymous: the test folder compiles in unity batches.
namespace tavrix::side_controller_tests {

using Controller = StudioSideConversationController;
using Action = Controller::Action;
using Inputs = Controller::Inputs;

class StudioSideConversationControllerTest : public test::WorkflowRunTest {
  protected:
    void SetUp() override { ::setenv("TAVRIX_PROJECT_ROOT", mailbox.root().c_str(), 1); }
    void TearDown() override {
        // Work the controller started on the shared pool ends before the sandbox goes.
        EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
        ::unsetenv("TAVRIX_PROJECT_ROOT");
    }

    std::unique_ptr<TavrixStudioStore> makeStore() {
        TavrixStudioStore::Collaborators collaborators;
        collaborators.taskCoordinator = makeCoordinator();
        collaborators.agentWorkflowJournal = journal();
        collaborators.hostInspection = [] { return std::vector<NativeHostIntegrationRow>{}; };
        collaborators.sideConversationFactory = StudioLocalSideConversationAdapter::factory();
        return std::make_unique<TavrixStudioStore>(
            std::make_shared<NativeStudioSessionStore>(sandbox.work() / "studio"), defaults, false,
            std::move(collaborators));
    }
    // The draft plan: roles a and b, b after a.
    static std::string plan() { return test::workflowPlanJSON({test::role("a"), test::role("b", {"a"})}).dump(2); }
    // Fields that reach the fake mailbox, changed by `edit`.
    Inputs inputs(const std::function<void(Inputs&)>& edit = {}) const {
        Inputs made{mailbox.ledger().native(), "project-1", "main", R"({"a":"side-a","b":"side-b"})",
                    R"({"op":"ack","main_id":"main"})"};
        if (edit) edit(made);
        return made;
    }
    // Runs one action to its end: busy at once with one change, done with a second.
    static std::string act(Controller& controller, Action action, const std::string& draft = plan()) {
        QSignalSpy changes(&controller, &Controller::changed);
        controller.perform(action, draft);
        EXPECT_TRUE(controller.busy());
        EXPECT_EQ(changes.count(), 1);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !controller.busy(); }, 20'000));
        EXPECT_EQ(changes.count(), 2);
        return controller.notice();
    }
    static std::string refusal(const std::string& words) {
        return "연결·기록을 확인하지 못했습니다: " + words + ". 모델을 실행하지 않았습니다.";
    }
    std::filesystem::path gate() const { return sandbox.work() / "mailbox-gate"; }

    test::FakeLocalMailbox mailbox{sandbox.work() / "mailbox"};
    TavrixUserDefaults defaults{sandbox.work() / "config"};
};

// Each action reaches the mailbox and ends in its notice: "ack" gives the reply's result, the
// query the sessions as one sorted line, and registering binds both roles and installs the plan
// with each side's input in its role's prompt, starting nothing.
TEST_F(StudioSideConversationControllerTest, ActionsEndInTheirNotices) {
    auto store = makeStore();
    Controller controller(*store);
    EXPECT_TRUE(controller.canAct());
    EXPECT_EQ(controller.notice(), "");
    controller.setInputs(inputs());

    const struct {
        const char* label;
        Action action;
        std::string notice;
    } cases[] = {
        {"send", Action::send, R"({"op":"ack"})"},
        {"query", Action::query, R"({"count":1,"main_id":"main","path":"a/b"})"},
        {"register", Action::registerPlan, Controller::registeredNotice},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.label);
        EXPECT_EQ(act(controller, entry.action), entry.notice);
    }
    ASSERT_TRUE(store->workflow().sideConversations());
    EXPECT_EQ(store->workflow().sideConversations()->roleSides(),
              (std::map<std::string, std::string>{{"a", "side-a"}, {"b", "side-b"}}));
    ASSERT_TRUE(store->workflow().agentWorkflow());
    EXPECT_EQ(store->workflow().agentWorkflow()->runID(), "run-1");
    EXPECT_NE(store->workflow().agentWorkflow()->roles()[0].prompt.find("input of side-a"), std::string::npos);
    EXPECT_EQ(mailbox.ops(), (std::vector<std::string>{"ack"}));
    EXPECT_EQ(starts(), 0);
    ASSERT_TRUE(test::settle(*store));
}

// Inputs the checks refuse end in the refusal line, the failure in words, before the mailbox
// script runs and with nothing installed. A request that is no JSON at all, and a plan the store
// cannot read, end in the same line around their own failure's text.
TEST_F(StudioSideConversationControllerTest, RefusalsBeforeAnyScriptRun) {
    auto store = makeStore();
    Controller controller(*store);
    const std::string invalidBinding = refusal("대화 연결 정보가 맞지 않습니다");
    const struct {
        const char* label;
        Action action;
        std::function<void(Inputs&)> edit;
    } cases[] = {
        {"relative ledger", Action::query, [](Inputs& in) { in.ledger = "ledger/mailbox.json"; }},
        {"no ledger", Action::send, [](Inputs& in) { in.ledger.clear(); }},
        {"no project id", Action::query, [](Inputs& in) { in.projectID.clear(); }},
        {"role map not an object", Action::registerPlan, [](Inputs& in) { in.roleSides = "[]"; }},
        {"side not a text", Action::registerPlan, [](Inputs& in) { in.roleSides = R"({"a":"side-a","b":1})"; }},
        {"a role without a side", Action::registerPlan, [](Inputs& in) { in.roleSides = R"({"a":"side-a"})"; }},
        {"request not an object", Action::send, [](Inputs& in) { in.request = R"(["ack"])"; }},
        {"no op", Action::send, [](Inputs& in) { in.request = R"({"main_id":"main"})"; }},
        {"op not a text", Action::send, [](Inputs& in) { in.request = R"({"op":1,"main_id":"main"})"; }},
        {"op not accepted", Action::send, [](Inputs& in) { in.request = R"({"op":"delete","main_id":"main"})"; }},
        {"finish not accepted", Action::send,
         [](Inputs& in) { in.request = R"({"op":"finish_execution","main_id":"main"})"; }},
        {"no main id", Action::send, [](Inputs& in) { in.request = R"({"op":"send"})"; }},
        {"main id not a text", Action::send, [](Inputs& in) { in.request = R"({"op":"send","main_id":7})"; }},
        {"another main", Action::send, [](Inputs& in) { in.request = R"({"op":"send","main_id":"other"})"; }},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.label);
        controller.setInputs(inputs(entry.edit));
        EXPECT_EQ(act(controller, entry.action), invalidBinding);
    }

    controller.setInputs(inputs([](Inputs& in) { in.request = "{\"op\":"; }));
    const std::pair<const char*, std::string> others[] = {
        {"request no JSON", act(controller, Action::send)},
        {"plan not readable", act(controller, Action::registerPlan, R"({"schema":"other"})")},
    };
    for (const auto& [label, notice] : others) {
        SCOPED_TRACE(label);
        EXPECT_TRUE(notice.starts_with("연결·기록을 확인하지 못했습니다: ")) << notice;
        EXPECT_TRUE(notice.ends_with(". 모델을 실행하지 않았습니다.")) << notice;
        EXPECT_NE(notice, invalidBinding);
    }

    EXPECT_TRUE(mailbox.runs().empty());
    EXPECT_FALSE(store->workflow().agentWorkflow());
    EXPECT_FALSE(store->workflow().sideConversations());
}

// Nothing starts while an action runs or the store executes a task: no change, no run, the notice
// kept. The store refusing the registration itself ends in the refusal line too.
TEST_F(StudioSideConversationControllerTest, RefusesToStartWhileHeld) {
    auto store = makeStore();
    Controller controller(*store);
    controller.setInputs(inputs());
    mailbox.holdRunsUntil(gate());
    QSignalSpy changes(&controller, &Controller::changed);

    controller.perform(Action::query, plan());
    ASSERT_TRUE(QTest::qWaitFor([&] { return mailbox.runs().size() == 1; }, 20'000));
    EXPECT_FALSE(controller.canAct());
    controller.perform(Action::send, plan());
    EXPECT_EQ(changes.count(), 1);
    test::writeFile(gate(), "open");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.busy(); }, 20'000));
    EXPECT_EQ(controller.notice(), R"({"count":0,"main_id":"main","path":"a/b"})");
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(mailbox.runs().size(), 1U);

    store->execution().setExecuting(true);
    EXPECT_FALSE(controller.canAct());
    controller.perform(Action::query, plan());
    EXPECT_FALSE(controller.busy());
    EXPECT_EQ(changes.count(), 2);
    store->execution().setExecuting(false);
    EXPECT_TRUE(controller.canAct());
    QCoreApplication::processEvents();
    EXPECT_EQ(mailbox.runs().size(), 1U);
}

// An answer that lands after the controller is gone is dropped: taken away before its queued
// step nothing runs; taken away while the script runs, the reply arrives and nobody is told; a
// registration under way still completes in the store, which owns it.
TEST_F(StudioSideConversationControllerTest, LateAnswersAfterTheControllerIsGone) {
    auto store = makeStore();
    mailbox.holdRunsUntil(gate());
    const struct {
        const char* label;
        Action action;
        bool waitForScript;
        std::size_t runs;
    } cases[] = {
        {"before the queued step", Action::query, false, 0},
        {"while the query runs", Action::query, true, 1},
        {"while the registration runs", Action::registerPlan, true, 2},
    };
    std::size_t before = 0;
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.label);
        std::filesystem::remove(gate());
        auto controller = std::make_unique<Controller>(*store);
        controller->setInputs(inputs());
        controller->perform(entry.action, plan());
        if (entry.waitForScript) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return mailbox.runs().size() == before + 1; }, 20'000));
        }
        controller.reset();
        test::writeFile(gate(), "open");
        if (entry.action == Action::registerPlan) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return store->workflow().sideConversations() != nullptr; }, 20'000));
        }
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
        QCoreApplication::processEvents();
        EXPECT_EQ(mailbox.runs().size(), before + entry.runs);
        before = mailbox.runs().size();
    }
    ASSERT_TRUE(store->workflow().agentWorkflow());
    EXPECT_EQ(store->workflow().agentWorkflow()->runID(), "run-1");
    EXPECT_EQ(starts(), 0);
    ASSERT_TRUE(test::settle(*store));
}

} // namespace tavrix::side_controller_tests
