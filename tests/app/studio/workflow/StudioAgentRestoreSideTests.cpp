// The agent workflow sheet's saved runs, their restore, the side-conversation result recovery and
// the side-conversation controls.
#include "app/base/TavrixUserDefaults.hpp"
#include "app/store/StudioLocalSideConversationAdapter.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/studio/workflow/StudioAgentRestoreView.hpp"
#include "app/support/GuiThreadCalls.hpp"
#include "app/support/StudioStoreSettle.hpp"
#include "fakes/FakeLocalMailbox.hpp"
#include "runtime/python/NativeOwnedPythonRuntime.hpp"
#include "support/LockHeldElsewhere.hpp"
#include "support/workflow/WorkflowRunFixture.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <atomic>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>

// Named rather than anonymous: the test folder compiles in unity batches.
namespace tavrix::restore_side_tests {

using View = StudioAgentRestoreView;

template <class Done>
bool turnUntil(Done&& done) {
    return QTest::qWaitFor(done, 20'000);
}

// The project root the sheet finds, for one test.
class ProjectRootVariable {
  public:
    explicit ProjectRootVariable(const std::filesystem::path& root) {
        ::setenv("TAVRIX_PROJECT_ROOT", root.c_str(), 1);
    }
    ~ProjectRootVariable() { ::unsetenv("TAVRIX_PROJECT_ROOT"); }
    ProjectRootVariable(const ProjectRootVariable&) = delete;
    ProjectRootVariable& operator=(const ProjectRootVariable&) = delete;
};

class StudioAgentRestoreSideTest : public test::WorkflowRunTest {
  protected:
    std::unique_ptr<TavrixStudioStore> makeStore(std::optional<NativeAgentWorkflowJournal> journalOverride = {}) {
        TavrixStudioStore::Collaborators collaborators;
        if (!coordinator) coordinator = makeCoordinator();
        collaborators.taskCoordinator = coordinator;
        collaborators.agentWorkflowJournal = journalOverride ? *journalOverride : journal();
        collaborators.hostInspection = [] { return std::vector<NativeHostIntegrationRow>{}; };
        collaborators.sideConversationFactory = StudioLocalSideConversationAdapter::factory();
        auto store =
            std::make_unique<TavrixStudioStore>(std::make_shared<NativeStudioSessionStore>(sandbox.work() / "studio"),
                                                defaults, false, std::move(collaborators));
        // The saved runs are listed on the workflow worker as the store is made, under the journal's
        // lock: the test's own calls into the journal come after that listing, never beside it.
        EXPECT_TRUE(test::settle(*store));
        return store;
    }
    std::unique_ptr<View> sheet(TavrixStudioStore& store) {
        auto made = std::make_unique<View>(store, nullptr, true, std::nullopt);
        made->resize(680, 900);
        made->show();
        return made;
    }
    static std::string plan() {
        nlohmann::json roles = nlohmann::json::array({test::role("a").toJSON(), test::role("b", {"a"}).toJSON()});
        return nlohmann::json{{"schema", "tavrix.agent_workflow_plan.v1"},
                              {"runID", "run-1"},
                              {"goal", "Fix the login bug"},
                              {"roles", roles}}
            .dump(2);
    }
    static void type(View& view, const std::string& text) {
        view.findChild<QPlainTextEdit*>(QStringLiteral("agent-workflow.plan-json"))
            ->setPlainText(QString::fromStdString(text));
    }
    // The side section's text field or editor with that accessible name.
    static void fill(View& view, const QString& name, const std::string& text) {
        for (auto* field : view.findChildren<QLineEdit*>())
            if (field->accessibleName() == name) return field->setText(QString::fromStdString(text));
        for (auto* editor : view.findChildren<QPlainTextEdit*>())
            if (editor->accessibleName() == name) return editor->setPlainText(QString::fromStdString(text));
        ADD_FAILURE() << name.toStdString();
    }
    // The plan typed, and the side section bound to the fake mailbox's ledger, project and main conversation.
    static void bindToMailbox(View& view, const test::FakeLocalMailbox& fake) {
        type(view, plan());
        fill(view, QStringLiteral("전용 원장 절대 경로"), fake.ledger().native());
        fill(view, QStringLiteral("프로젝트 ID"), "project-1");
        fill(view, QStringLiteral("메인 대화 ID"), "main");
    }
    static QPushButton* button(const View& view, const QString& name) { return view.findChild<QPushButton*>(name); }
    static QPushButton* titled(const View& view, const QString& title) {
        for (auto* found : view.findChildren<QPushButton*>())
            if (found->text() == title && found->isVisible()) return found;
        return nullptr;
    }
    static QString label(const View& view, const QString& name) {
        QCoreApplication::processEvents();
        auto* found = view.findChild<QLabel*>(name);
        return found != nullptr && found->isVisible() ? found->text() : QString();
    }
    static void observeNoRisk(TavrixStudioStore& store, const std::string& roleID) {
        const auto digest = store.workflow().agentWorkflow()->riskContract(roleID)->sha256();
        (void)store.workflow().setAgentRoleRiskObservation(roleID, NativeAgentRiskObservation{digest, {}});
    }
    // Runs one side action and waits for its notice.
    static std::string act(View& view, bool registering, bool query) {
        view.performSideAction(registering, query);
        EXPECT_TRUE(view.sideBusy());
        EXPECT_TRUE(turnUntil([&] { return !view.sideBusy(); }));
        return view.sideNotice();
    }
    // Reviews role a and approves it; waits until the run and its side bookkeeping ended.
    void approveA(TavrixStudioStore& store, View& view) {
        observeNoRisk(store, "a");
        button(view, QStringLiteral("agent-workflow.review.a"))->click();
        ASSERT_TRUE(test::settle(store));
        ASSERT_TRUE(view.review());
        button(view, QStringLiteral("agent-workflow.approve-execute"))->click();
        ASSERT_TRUE(turnUntil([&] { return store.workflow().agentWorkflowStates().at("a") == "succeeded"; }));
    }
    static void save(QWidget& widget, const char* name) {
        QTest::qWait(300);
        const auto image = widget.grab().toImage();
        ASSERT_FALSE(image.isNull());
        ASSERT_TRUE(image.save(QDir(QString::fromUtf8(TAVRIX_TEST_BINARY_DIR)).filePath(QString::fromUtf8(name))));
    }
    // The refusal line of a failure, worded for a person (the case name never shows).
    static std::string failure(const char* name) {
        const std::string words =
            std::string(name) == "invalidBinding" ? "대화 연결 정보가 맞지 않습니다" : std::string(name);
        return "연결·기록을 확인하지 못했습니다: " + words + ". 모델을 실행하지 않았습니다.";
    }

    TavrixUserDefaults defaults{sandbox.work() / "config"};
};

// No saved run: the empty notice; a registered run gets its row and restore button; a restore
// the store refuses, or of a missing run, leaves the fixed issue; another store restores it.
TEST_F(StudioAgentRestoreSideTest, SavedRunsAndRestore) {
    auto store = makeStore();
    auto view = sheet(*store);
    EXPECT_EQ(label(*view, QStringLiteral("agent-workflow.empty")), QString::fromUtf8(View::emptyRunsText));
    EXPECT_EQ(label(*view, QStringLiteral("agent-workflow.catalog-error")), QString());

    type(*view, plan());
    button(*view, QStringLiteral("agent-workflow.register-plan"))->click();
    ASSERT_TRUE(test::settle(*store));
    ASSERT_EQ(store->workflow().savedAgentWorkflowRunIDs(), (std::vector<std::string>{"run-1"}));
    EXPECT_EQ(label(*view, QStringLiteral("agent-workflow.empty")), QString());
    auto* restore = button(*view, QStringLiteral("agent-workflow.restore.run-1"));
    ASSERT_NE(restore, nullptr);
    EXPECT_EQ(restore->text(), QStringLiteral("복원"));
    EXPECT_EQ(restore->accessibleName(), QStringLiteral("run-1 역할 실행 복원"));
    EXPECT_TRUE(restore->isEnabled());
    const auto installed = store->workflow().agentWorkflow();
    restore->click(); // role a is queued: refused
    EXPECT_EQ(label(*view, QStringLiteral("agent-workflow.restore-error")),
              QString::fromUtf8(View::restoreFailedIssue));
    EXPECT_EQ(store->workflow().agentWorkflow(), installed);
    store->execution().setExecuting(true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(button(*view, QStringLiteral("agent-workflow.restore.run-1"))->isEnabled());
    store->execution().setExecuting(false);

    // A fresh store over the same journal restores the run as records only.
    view.reset();
    store.reset();
    auto other = makeStore();
    auto fresh = sheet(*other);
    fresh->restoreRun("missing");
    ASSERT_TRUE(test::settle(*other));
    EXPECT_EQ(fresh->restoreIssue(), std::optional<std::string>(View::restoreFailedIssue));
    button(*fresh, QStringLiteral("agent-workflow.restore.run-1"))->click();
    ASSERT_TRUE(test::settle(*other));
    EXPECT_EQ(fresh->restoreIssue(), std::nullopt);
    ASSERT_TRUE(other->workflow().agentWorkflow());
    EXPECT_EQ(other->workflow().agentWorkflow()->runID(), "run-1");
    EXPECT_EQ(starts(), 0);
    QCoreApplication::processEvents();
    EXPECT_NE(fresh->findChild<QWidget*>(QStringLiteral("agent-workflow.role.a")), nullptr);
}

// With a catalog issue only its text shows, not the empty notice.
TEST_F(StudioAgentRestoreSideTest, CatalogIssue) {
    test::writeFile(sandbox.work() / "not-a-folder", "x");
    auto store = makeStore(NativeAgentWorkflowJournal(sandbox.work() / "not-a-folder"));
    auto view = sheet(*store);
    // The saved runs are listed on a worker once the store is made.
    ASSERT_TRUE(test::settle(*store));
    EXPECT_EQ(label(*view, QStringLiteral("agent-workflow.catalog-error")),
              QStringLiteral("저장된 역할 실행 목록을 읽지 못했습니다. 원본을 보존했습니다."));
    EXPECT_EQ(label(*view, QStringLiteral("agent-workflow.empty")), QString());
}

// An unrecorded finish shows the store's issue with one recovery button per role, by role id; a
// recovery that fails leaves the fixed issue and runs nothing, one that succeeds removes the row.
TEST_F(StudioAgentRestoreSideTest, SideResultRecovery) {
    auto store = makeStore();
    auto view = sheet(*store);
    std::atomic<bool> finishFails{true};
    std::atomic<int> finishes{0};
    const StudioSideConversationAdapter::Transport transport = [&](const std::vector<std::string>& arguments) {
        nlohmann::json reply;
        if (arguments[0] == "dispatch-packet") {
            const std::string input = "side input";
            reply = {{"schema", "tavrix.side_dispatch.v1"},
                     {"main_id", arguments[2]},
                     {"side_id", arguments[4]},
                     {"input", input},
                     {"input_sha256", sha256Hex(input)},
                     {"owner", "o"},
                     {"authority_granted", false}};
        } else {
            const auto request = nlohmann::json::parse(arguments[2]);
            if (request["op"] == "finish_execution") {
                ++finishes;
                if (finishFails) fail(NativeOwnedPythonRuntime::Failure::validatorExit);
            }
            nlohmann::json result = {{"state", "dispatching"}, {"side_id", request["side_id"]}};
            reply = {{"status", "recorded_local"}, {"authority_granted", false}, {"result", result}};
        }
        return toBytes(reply.dump());
    };
    std::optional<std::exception_ptr> connected;
    store->workflow().connectSideConversations(asBytes(plan()), "main", {{"b", "side-b"}, {"a", "side-a"}}, transport,
                                               [&](std::exception_ptr error) { connected = error; });
    ASSERT_TRUE(turnUntil([&] { return connected.has_value(); }));
    ASSERT_FALSE(*connected);
    approveA(*store, *view);
    ASSERT_TRUE(turnUntil([&] { return store->workflow().sideConversationIssue().has_value(); }));
    EXPECT_EQ(label(*view, QStringLiteral("agent-workflow.side-error")),
              QString::fromStdString(*store->workflow().sideConversationIssue()));
    QStringList recoveries;
    for (auto* found : view->findChildren<QPushButton*>())
        if (found->text().endsWith(QStringLiteral(" 결과 기록만 다시 반영"))) recoveries << found->text();
    EXPECT_EQ(recoveries,
              (QStringList{QStringLiteral("a 결과 기록만 다시 반영"), QStringLiteral("b 결과 기록만 다시 반영")}));
    save(*view, "agent-workflow-side-recovery.png");

    // The run's own report: the result could not be recorded.
    EXPECT_EQ(view->restoreIssue(), std::optional<std::string>(View::approveFailedIssue));
    titled(*view, QStringLiteral("a 결과 기록만 다시 반영"))->click();
    ASSERT_TRUE(
        turnUntil([&] { return view->restoreIssue() == std::optional<std::string>(View::sideRecoveryFailedIssue); }));
    EXPECT_EQ(finishes, 2);
    EXPECT_EQ(starts(), 1);

    finishFails = false;
    titled(*view, QStringLiteral("a 결과 기록만 다시 반영"))->click();
    ASSERT_TRUE(turnUntil([&] { return !store->workflow().sideConversationIssue().has_value(); }));
    EXPECT_EQ(label(*view, QStringLiteral("agent-workflow.side-error")), QString());
    EXPECT_EQ(titled(*view, QStringLiteral("a 결과 기록만 다시 반영")), nullptr);
    EXPECT_EQ(starts(), 1);
}

// Refusals of the controls end in the fixed notice before any script run.
TEST_F(StudioAgentRestoreSideTest, ControlRefusals) {
    test::FakeLocalMailbox fake(sandbox.work() / "mailbox");
    ProjectRootVariable variable(fake.root());
    auto store = makeStore();
    auto view = sheet(*store);
    type(*view, plan());
    fill(*view, QStringLiteral("프로젝트 ID"), "project-1");
    fill(*view, QStringLiteral("메인 대화 ID"), "main");

    fill(*view, QStringLiteral("전용 원장 절대 경로"), "ledger/mailbox.json");
    EXPECT_EQ(act(*view, false, true), failure("invalidBinding"));
    fill(*view, QStringLiteral("전용 원장 절대 경로"), fake.ledger().native());
    const struct {
        std::string roles;
        std::string request;
        bool registering;
    } cases[] = {
        {"[]", "{}", true},
        {R"({"a":"side-a","b":1})", "{}", true},
        {"{}", "{}", true},
        {"{}", R"({"op":"delete","main_id":"main"})", false},
        {"{}", R"({"op":"send","main_id":"other"})", false},
        {"{}", R"({"op":"send"})", false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.roles + " " + entry.request);
        fill(*view, QStringLiteral("역할 ID → 사이드 ID JSON"), entry.roles);
        fill(*view, QStringLiteral("로컬 대화 요청 JSON"), entry.request);
        EXPECT_EQ(act(*view, entry.registering, false), failure("invalidBinding"));
    }
    EXPECT_TRUE(fake.runs().empty());
    EXPECT_FALSE(store->workflow().agentWorkflow());

    // An empty project id is the transport's refusal.
    fill(*view, QStringLiteral("프로젝트 ID"), "");
    EXPECT_EQ(act(*view, false, true), failure("invalidBinding"));
    EXPECT_TRUE(fake.runs().empty());

    // While the store executes a task the section is off and the action does nothing.
    store->execution().setExecuting(true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(button(*view, QStringLiteral("agent-workflow.side-connect"))->isEnabled());
    view->performSideAction(false, true);
    EXPECT_FALSE(view->sideBusy());
    store->execution().setExecuting(false);
}

// Against the fake mailbox: "ack" goes through, the query shows one sorted JSON line, and a
// registration binds both roles; approving role a then claims it before and finishes it after.
TEST_F(StudioAgentRestoreSideTest, ControlsWithTheMailbox) {
    test::FakeLocalMailbox fake(sandbox.work() / "mailbox");
    ProjectRootVariable variable(fake.root());
    auto store = makeStore();
    auto view = sheet(*store);
    bindToMailbox(*view, fake);

    fill(*view, QStringLiteral("로컬 대화 요청 JSON"), R"({"op":"ack","main_id":"main","note":"x/y"})");
    EXPECT_EQ(act(*view, false, false), R"({"op":"ack"})");
    EXPECT_EQ(act(*view, false, true), R"({"count":1,"main_id":"main","path":"a/b"})");

    fill(*view, QStringLiteral("역할 ID → 사이드 ID JSON"), R"({"a":"side-a","b":"side-b"})");
    EXPECT_EQ(act(*view, true, false), View::sideRegisteredNotice);
    ASSERT_TRUE(store->workflow().sideConversations());
    EXPECT_EQ(store->workflow().sideConversations()->roleSides(),
              (std::map<std::string, std::string>{{"a", "side-a"}, {"b", "side-b"}}));
    EXPECT_NE(store->workflow().agentWorkflow()->roles()[0].prompt.find("input of side-a"), std::string::npos);
    save(*view, "agent-workflow-side-controls.png");

    approveA(*store, *view);
    ASSERT_TRUE(turnUntil([&] { return fake.ops().size() == 3; }));
    EXPECT_EQ(fake.ops(), (std::vector<std::string>{"ack", "claim_execution", "finish_execution"}));
    EXPECT_FALSE(store->workflow().sideConversationIssue());
    EXPECT_EQ(starts(), 1);
}

// Registering the side conversations with the journal's lock held by another process and the
// workflow worker slow: the run is made on the worker, the GUI thread makes no system call for it
// (the click and the turning loop meanwhile), and the section stays busy until the run is installed or refused. A
// refusal keeps no run; once the lock is free the same registration binds both roles.
TEST_F(StudioAgentRestoreSideTest, RegistrationWithTheJournalLockHeldElsewhere) {
    for (const bool freedFirst : {false, true}) {
        SCOPED_TRACE(freedFirst ? "lock freed first" : "lock held");
        std::filesystem::remove_all(folder());
        test::FakeLocalMailbox fake(sandbox.work() / (freedFirst ? "mailbox-2" : "mailbox-1"));
        ProjectRootVariable variable(fake.root());
        auto store = makeStore();
        auto view = sheet(*store);
        bindToMailbox(*view, fake);
        fill(*view, QStringLiteral("역할 ID → 사이드 ID JSON"), R"({"a":"side-a","b":"side-b"})");

        // A first registration finds no journal folder yet: the other process makes it as the journal would.
        std::filesystem::create_directories(folder());
        std::filesystem::permissions(folder(), std::filesystem::perms::owner_all);
        test::LockHeldElsewhere lock(folder() / ".workflow.lock");
        ASSERT_TRUE(lock.held());
        std::promise<void> release;
        store->workflow().agentWorkflowWorker().start([held = release.get_future().share()] { held.wait(); });

        const long calls = test::systemCallsDuring([&] {
            view->performSideAction(true, false);
            EXPECT_TRUE(view->sideBusy());
            // The sheet's own reads come first; then the store's registration waits on the held worker.
            EXPECT_TRUE(turnUntil([&] { return store->workflow().sideConnectionBusy(); }));
            test::turnEventLoop();
        });
        EXPECT_EQ(calls, 0);
        EXPECT_TRUE(view->sideBusy());
        EXPECT_TRUE(store->workflow().sideConnectionBusy());
        EXPECT_FALSE(store->workflow().agentWorkflow());

        if (freedFirst) lock.release();
        release.set_value();
        ASSERT_TRUE(turnUntil([&] { return !view->sideBusy(); }));
        EXPECT_FALSE(store->workflow().sideConnectionBusy());
        if (freedFirst) {
            EXPECT_EQ(view->sideNotice(), View::sideRegisteredNotice);
            ASSERT_TRUE(store->workflow().agentWorkflow());
            EXPECT_EQ(store->workflow().agentWorkflow()->runID(), "run-1");
            ASSERT_TRUE(store->workflow().sideConversations());
        } else {
            EXPECT_TRUE(view->sideNotice().starts_with("연결·기록을 확인하지 못했습니다: ")) << view->sideNotice();
            EXPECT_FALSE(store->workflow().agentWorkflow());
            EXPECT_FALSE(store->workflow().sideConversations());
            lock.release();
        }
        EXPECT_EQ(starts(), 0);
    }
}

} // namespace tavrix::restore_side_tests
