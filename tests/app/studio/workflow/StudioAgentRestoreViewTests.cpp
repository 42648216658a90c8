#include "app/base/TavrixUserDefaults.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/studio/workflow/StudioAgentContractController.hpp"
#include "app/studio/workflow/StudioAgentRestoreView.hpp"
#include "app/support/GuiThreadCalls.hpp"
#include "app/support/StudioStoreSettle.hpp"
#include "support/LockHeldElsewhere.hpp"
#include "support/workflow/WorkflowRunFixture.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace tavrix::StudioAgentRestoreViewTests {
namespace {

using View = StudioAgentRestoreView;

template <class Done>
bool turnUntil(Done&& done) {
    return QTest::qWaitFor(done, 20'000);
}

class StudioAgentRestoreViewTest : public test::WorkflowRunTest {
  protected:
    std::unique_ptr<TavrixStudioStore> makeStore() {
        TavrixStudioStore::Collaborators collaborators;
        if (!coordinator) coordinator = makeCoordinator();
        collaborators.taskCoordinator = coordinator;
        collaborators.agentWorkflowJournal = journal();
        collaborators.hostInspection = [] { return std::vector<NativeHostIntegrationRow>{}; };
        auto store =
            std::make_unique<TavrixStudioStore>(std::make_shared<NativeStudioSessionStore>(sandbox.work() / "studio"),
                                                defaults, false, std::move(collaborators));
        // The saved runs are listed on the workflow worker as the store is made, under the journal's
        // lock: the test's own calls into the journal come after that listing, never beside it.
        EXPECT_TRUE(test::settle(*store));
        return store;
    }
    std::unique_ptr<View> sheet(TavrixStudioStore& store, std::optional<std::string> request = std::nullopt) {
        auto made = std::make_unique<View>(store, nullptr, true, std::move(request));
        made->resize(680, 900);
        made->show();
        return made;
    }
    // The plan of roles a and b (b after a), with their execution contracts.
    static std::string plan() {
        nlohmann::json roles = nlohmann::json::array({test::role("a").toJSON(), test::role("b", {"a"}).toJSON()});
        return nlohmann::json{{"schema", "tavrix.agent_workflow_plan.v1"},
                              {"runID", "run-1"},
                              {"goal", "Fix the login bug"},
                              {"roles", roles}}
            .dump(2);
    }
    static void type(View& view, const std::string& text) {
        auto* editor = view.findChild<QPlainTextEdit*>(QStringLiteral("agent-workflow.plan-json"));
        ASSERT_NE(editor, nullptr);
        editor->setPlainText(QString::fromStdString(text));
    }
    static QPushButton* button(const View& view, const QString& name) { return view.findChild<QPushButton*>(name); }
    static QString label(const View& view, const QString& name) {
        QCoreApplication::processEvents(); // a widget added to a shown layout shows one turn later
        auto* found = view.findChild<QLabel*>(name);
        return found != nullptr && found->isVisible() ? found->text() : QString();
    }
    static StudioAgentContractController* contract(const View& view, const std::string& roleID) {
        for (auto* each : view.findChildren<StudioAgentContractController*>())
            if (each->roleID() == roleID) return each;
        return nullptr;
    }
    static QStringList roleLines(const View& view, const std::string& roleID) {
        QStringList lines;
        auto* block = view.findChild<QWidget*>(QString::fromStdString("agent-workflow.role." + roleID));
        if (block == nullptr) return lines;
        for (auto* line : block->findChildren<QLabel*>())
            lines << line->text();
        return lines;
    }
    static void observeNoRisk(TavrixStudioStore& store, const std::string& roleID) {
        const auto digest = store.workflow().agentWorkflow()->riskContract(roleID)->sha256();
        (void)store.workflow().setAgentRoleRiskObservation(roleID, NativeAgentRiskObservation{digest, {}});
    }
    // A registered plan whose role a may be reviewed.
    std::unique_ptr<View> registered(TavrixStudioStore& store) {
        auto view = sheet(store);
        type(*view, plan());
        button(*view, QStringLiteral("agent-workflow.register-plan"))->click();
        EXPECT_TRUE(test::settle(store));
        observeNoRisk(store, "a");
        return view;
    }
    // Holds the store's workflow worker, like a slow disk, until the promise is kept.
    static std::promise<void> holdWorker(TavrixStudioStore& store) {
        std::promise<void> release;
        store.workflow().agentWorkflowWorker().start([held = release.get_future().share()] { held.wait(); });
        return release;
    }
    // Quits while another thread lets the held worker go 50 ms later; the caller joins that
    // thread only after reading what the quit's wait let land.
    static std::thread quitReleasingLater(TavrixStudioStore& store, std::promise<void>& release) {
        std::thread later([&release] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            release.set_value();
        });
        store.applicationWillQuit();
        return later;
    }
    // A registered plan with role a reviewed.
    std::unique_ptr<View> reviewing(TavrixStudioStore& store) {
        auto view = registered(store);
        button(*view, QStringLiteral("agent-workflow.review.a"))->click();
        EXPECT_TRUE(test::settle(store));
        EXPECT_TRUE(view->review());
        return view;
    }
    // A picture of the sheet scrolled to its end, for a look.
    static void save(QWidget& widget, const char* name) {
        QTest::qWait(300); // shows and layouts asked for during the last action land first
        if (auto* scroll = widget.findChild<QScrollArea*>()) {
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            QTest::qWait(50);
        }
        const auto image = widget.grab().toImage();
        ASSERT_FALSE(image.isNull());
        ASSERT_TRUE(image.save(QDir(QString::fromUtf8(TAVRIX_TEST_BINARY_DIR)).filePath(QString::fromUtf8(name))));
    }

    TavrixUserDefaults defaults{sandbox.work() / "config"};
};

// The skeleton does not register; roles a and b (b after a) do, and clear the issue; a second
// registration while they are queued fails the same way and leaves the installed run.
TEST_F(StudioAgentRestoreViewTest, RegisterPlan) {
    auto store = makeStore();
    auto view = sheet(*store);
    EXPECT_EQ(view->controller().text(), StudioAgentSkillDraftController::emptyPlan);
    EXPECT_EQ(label(*view, QStringLiteral("agent-workflow.restore-error")), QString());
    button(*view, QStringLiteral("agent-workflow.register-plan"))->click();
    EXPECT_TRUE(test::settle(*store));
    EXPECT_EQ(label(*view, QStringLiteral("agent-workflow.restore-error")),
              QString::fromUtf8(View::registerFailedIssue));
    EXPECT_FALSE(store->workflow().agentWorkflow());

    type(*view, plan());
    EXPECT_EQ(view->controller().roleIDs(), (std::vector<std::string>{"a", "b"}));
    button(*view, QStringLiteral("agent-workflow.register-plan"))->click();
    EXPECT_TRUE(test::settle(*store));
    EXPECT_EQ(view->restoreIssue(), std::nullopt);
    EXPECT_EQ(label(*view, QStringLiteral("agent-workflow.restore-error")), QString());
    ASSERT_TRUE(store->workflow().agentWorkflow());
    const auto installed = store->workflow().agentWorkflow();
    EXPECT_EQ(roleLines(*view, "a"),
              (QStringList{QStringLiteral("a · codex · 대기"), QStringLiteral("선행 역할: 없음")}));
    EXPECT_EQ(roleLines(*view, "b"), (QStringList{QStringLiteral("b · codex · 대기"), QStringLiteral("선행 역할: a")}));
    EXPECT_TRUE(button(*view, QStringLiteral("agent-workflow.review.a"))->isEnabled());
    EXPECT_FALSE(button(*view, QStringLiteral("agent-workflow.review.b"))->isEnabled());
    EXPECT_FALSE(button(*view, QStringLiteral("agent-workflow.reconcile.a"))->isVisible());
    EXPECT_FALSE(button(*view, QStringLiteral("agent-workflow.cancel-execution.a"))->isVisible());

    button(*view, QStringLiteral("agent-workflow.register-plan"))->click();
    EXPECT_TRUE(test::settle(*store));
    EXPECT_EQ(label(*view, QStringLiteral("agent-workflow.restore-error")),
              QString::fromUtf8(View::registerFailedIssue));
    EXPECT_EQ(store->workflow().agentWorkflow(), installed);
    EXPECT_EQ(view->controller().text(), plan());
}

// Registering and restoring read and write the journal on the store's workflow worker: while that
// worker is held (a slow disk) the GUI thread makes no system call (the click and the turning loop
// meanwhile), the sheet's buttons are off and nothing is installed; once it is free the run lands
// and the buttons come back.
TEST_F(StudioAgentRestoreViewTest, RegisterAndRestoreNeverBlockTheGuiThread) {
    struct Case {
        const char* name;
        bool savedBefore;
        QString button;
    };
    for (const auto& c : {Case{"register", false, QStringLiteral("agent-workflow.register-plan")},
                          Case{"restore", true, QStringLiteral("agent-workflow.restore.run-1")}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder());
        if (c.savedBefore) {
            auto seed = makeStore();
            seed->workflow().configureAgentWorkflow("run-1", "Fix the login bug", {test::role("a")}, std::nullopt);
        }
        auto store = makeStore();
        auto view = sheet(*store);
        ASSERT_TRUE(test::settle(*store)); // the saved runs are listed on the workflow worker
        if (!c.savedBefore) type(*view, plan());
        auto* action = button(*view, c.button);
        ASSERT_NE(action, nullptr);
        ASSERT_TRUE(action->isEnabled());
        QSignalSpy busy(&store->workflow(), &StudioWorkflowSession::agentWorkflowOperationBusyChanged);

        std::promise<void> release;
        store->workflow().agentWorkflowWorker().start([held = release.get_future().share()] { held.wait(); });
        const long calls = test::systemCallsDuring([&] {
            action->click();
            test::turnEventLoop();
        });
        EXPECT_EQ(calls, 0);
        EXPECT_TRUE(store->workflow().agentWorkflowOperationBusy());
        EXPECT_FALSE(store->workflow().agentWorkflow());
        EXPECT_FALSE(button(*view, c.button)->isEnabled());
        EXPECT_EQ(busy.count(), 1);

        release.set_value();
        ASSERT_TRUE(test::settle(*store));
        ASSERT_TRUE(store->workflow().agentWorkflow());
        EXPECT_EQ(store->workflow().agentWorkflow()->runID(), "run-1");
        EXPECT_EQ(view->restoreIssue(), std::nullopt);
        EXPECT_EQ(store->workflow().savedAgentWorkflowRunIDs(), (std::vector<std::string>{"run-1"}));
        EXPECT_FALSE(store->workflow().agentWorkflowOperationBusy());
        EXPECT_EQ(busy.count(), 2);
        EXPECT_NE(button(*view, QStringLiteral("agent-workflow.register-plan")), nullptr);
    }
}

// Quitting while a registration waits on the worker finishes its journal write first.
TEST_F(StudioAgentRestoreViewTest, QuittingKeepsTheRegisteredRun) {
    auto store = makeStore();
    auto view = sheet(*store);
    type(*view, plan());
    std::promise<void> release;
    store->workflow().agentWorkflowWorker().start([held = release.get_future().share()] { held.wait(); });
    button(*view, QStringLiteral("agent-workflow.register-plan"))->click();
    auto later = quitReleasingLater(*store, release);
    // Read before the releasing thread is joined: only the quit's wait can have let the write land.
    EXPECT_EQ(journal().listRunIDs(), (std::vector<std::string>{"run-1"}));
    EXPECT_TRUE(journal().load("run-1").has_value());
    later.join();
}

// Each of the sheet's journal actions with the journal's lock held by another process. The action
// runs on the store's workflow worker (held here, like a slow disk): the GUI thread makes no system
// call from the action on while the lock is held, the busy line shows and the action's button is off. With the lock
// still held when the worker reaches it the action reports its Korean issue; with the lock released before, it
// completes. Asking a running role to stop, or a risk stop, answers at once; the run's record of it (and of how the
// role ended) is then written on the held worker meanwhile. A role approved before the lock is taken reaches its
// pre-launch check, whose reads wait on the worker too, as does the record of an approval that could not be confirmed.
TEST_F(StudioAgentRestoreViewTest, JournalActionsWithTheLockHeldElsewhere) {
    using StorePtr = std::unique_ptr<TavrixStudioStore>;
    using ViewPtr = std::unique_ptr<View>;
    using Contract = StudioAgentContractController;
    const auto ready = [this](StorePtr& store, ViewPtr& view) {
        store = makeStore();
        view = registered(*store);
    };
    const auto reviewed = [this](StorePtr& store, ViewPtr& view) {
        store = makeStore();
        view = reviewing(*store);
        ASSERT_TRUE(view->review());
    };
    const auto running = [this, reviewed](StorePtr& store, ViewPtr& view) {
        fake(gated("ok"));
        reviewed(store, view);
        const auto before = starts();
        button(*view, QStringLiteral("agent-workflow.approve-execute"))->click();
        // Its process started: the checks before the launch are behind it.
        ASSERT_TRUE(turnUntil([&] { return starts() > before; }));
        ASSERT_EQ(store->workflow().agentWorkflowStates().at("a"), "running");
    };
    // The role's end, as the run holds it, is what the journal reads: no checkpoint more or less.
    const auto endRecorded = [this](TavrixStudioStore& store, bool riskStopped) {
        ASSERT_TRUE(turnUntil([&] { return store.workflow().agentWorkflowStates().at("a") != "running"; }));
        EXPECT_EQ(store.workflow().agentWorkflowPersistenceIssue(), std::nullopt);
        const auto saved = journal().load("run-1");
        ASSERT_TRUE(saved);
        // Registered, reviewed, running, then the end (and the risk stop before it).
        EXPECT_EQ(saved->revision, riskStopped ? 5 : 4);
        EXPECT_EQ(saved->revision, store.workflow().agentWorkflow()->journalRevision());
        EXPECT_EQ(saved->checkpoint.states, store.workflow().agentWorkflowStates());
        EXPECT_EQ(saved->checkpoint.stopped, store.workflow().agentWorkflow()->stopped());
        ASSERT_TRUE(saved->checkpoint.completions.contains("a"));
        EXPECT_EQ(
            saved->checkpoint.completions.at("a").toJSON(),
            NativeAgentWorkflowStoredCompletion(store.workflow().agentWorkflow()->completions().at("a")).toJSON());
    };
    // Approves role a: the "running" checkpoint is the worker's first job, then the worker waits
    // (a slow disk) with the answer and the start not yet on the GUI thread, until `firstHold`
    // is kept.
    const auto firstHold = std::make_shared<std::optional<std::promise<void>>>();
    const auto startsAtApproval = std::make_shared<int>(0);
    const auto approvedThenHeld = [this, firstHold, startsAtApproval](TavrixStudioStore& store, View& view) {
        *startsAtApproval = starts();
        button(view, QStringLiteral("agent-workflow.approve-execute"))->click();
        auto reached = std::make_shared<std::promise<void>>();
        firstHold->emplace();
        store.workflow().agentWorkflowWorker().start([reached, held = (*firstHold)->get_future().share()] {
            reached->set_value();
            held.wait();
        });
        reached->get_future().wait();
    };
    const auto releaseFirstHold = [firstHold](View&) { (*firstHold)->set_value(); };
    struct Case {
        const char* name;
        std::function<void(StorePtr&, ViewPtr&)> setUp;
        QString button;             // empty: `act`, or else the sheet closes
        bool onWorker;              // the action itself waits on the worker
        const char* immediateIssue; // what an action not on the worker answers at once
        const char* lockedIssue;
        std::function<void(TavrixStudioStore&, View&)> completed;
        std::function<void(View&)> act = nullptr;
        std::function<void(TavrixStudioStore&, View&)> locked = nullptr;   // what else the lock held shows
        std::function<void(TavrixStudioStore&, View&)> underWay = nullptr; // before the lock is taken
        // What the sheet shows while the worker is held, instead of the busy line and the action off.
        std::function<void(TavrixStudioStore&, View&)> meanwhile = nullptr;
    };
    const std::vector<Case> cases{
        {"register",
         [this](StorePtr& store, ViewPtr& view) {
             store = makeStore();
             view = sheet(*store);
             type(*view, plan());
         },
         QStringLiteral("agent-workflow.register-plan"), true, nullptr, View::registerFailedIssue,
         [](TavrixStudioStore& store, View& view) {
             ASSERT_TRUE(store.workflow().agentWorkflow());
             EXPECT_EQ(store.workflow().agentWorkflow()->runID(), "run-1");
             EXPECT_EQ(view.restoreIssue(), std::nullopt);
         }},
        {"restore",
         [this](StorePtr& store, ViewPtr& view) {
             makeStore()->workflow().configureAgentWorkflow("run-1", "Fix the login bug", {test::role("a")},
                                                            std::nullopt);
             store = makeStore();
             view = sheet(*store);
         },
         QStringLiteral("agent-workflow.restore.run-1"), true, nullptr, View::restoreFailedIssue,
         [](TavrixStudioStore& store, View& view) {
             ASSERT_TRUE(store.workflow().agentWorkflow());
             EXPECT_EQ(store.workflow().agentWorkflow()->runID(), "run-1");
             EXPECT_EQ(view.restoreIssue(), std::nullopt);
         }},
        {"review", ready, QStringLiteral("agent-workflow.review.a"), true, nullptr, View::prepareFailedIssue,
         [](TavrixStudioStore& store, View& view) {
             ASSERT_TRUE(view.review());
             EXPECT_EQ(view.review()->roleID, "a");
             EXPECT_EQ(store.workflow().agentWorkflowStates().at("a"), "awaiting_approval");
             EXPECT_EQ(store.workflow().agentWorkflow()->preparedInput("a", view.review()->scope.scopeDigest),
                       view.review()->input);
         }},
        {"cancel review", reviewed, QStringLiteral("agent-workflow.cancel-review"), true, nullptr,
         View::cancelReviewFailedIssue,
         [](TavrixStudioStore& store, View& view) {
             EXPECT_FALSE(view.review());
             EXPECT_EQ(store.workflow().agentWorkflowStates().at("a"), "queued");
             EXPECT_EQ(view.restoreIssue(), std::nullopt);
         }},
        {"close with the review up", reviewed, QString(), true, nullptr, View::cancelReviewFailedIssue,
         [this](TavrixStudioStore& store, View& view) {
             EXPECT_EQ(store.workflow().agentWorkflowStates().at("a"), "queued");
             EXPECT_EQ(journal().load("run-1")->checkpoint.states.at("a"), "queued");
             EXPECT_EQ(view.restoreIssue(), std::nullopt);
         }},
        {"reconcile",
         [this](StorePtr& store, ViewPtr& view) {
             makeStore()->workflow().configureAgentWorkflow("run-1", "Fix the login bug", {test::role("a")},
                                                            std::nullopt);
             auto saved = *journal().load("run-1");
             saved.checkpoint.states["a"] = "running";
             (void)journal().save(saved.checkpoint, saved.revision);
             store = makeStore();
             store->workflow().restoreAgentWorkflow("run-1");
             ASSERT_EQ(store->workflow().agentWorkflowStates().at("a"), "unconfirmed");
             view = sheet(*store);
         },
         QStringLiteral("agent-workflow.reconcile.a"), true, nullptr, View::reconcileUnconfirmedIssue,
         [](TavrixStudioStore& store, View& view) {
             EXPECT_EQ(view.restoreIssue(), View::reconcileUnconfirmedIssue);
             EXPECT_EQ(store.workflow().agentWorkflowStates().at("a"), "unconfirmed");
         }},
        // The "running" checkpoint and its read-back wait on the worker; the role starts after them.
        {"execute", reviewed, QStringLiteral("agent-workflow.approve-execute"), true, nullptr, View::approveFailedIssue,
         [endRecorded](TavrixStudioStore& store, View& view) {
             EXPECT_EQ(view.restoreIssue(), std::nullopt);
             endRecorded(store, false);
             EXPECT_EQ(store.workflow().agentWorkflowStates().at("a"), "succeeded");
         },
         nullptr,
         // The lease is refused with the lock: nothing is saved and nothing starts.
         [](TavrixStudioStore& store, View&) {
             EXPECT_EQ(store.workflow().agentWorkflowStates().at("a"), "awaiting_approval");
             EXPECT_EQ(store.workflow().agentWorkflowPersistenceIssue(), std::nullopt);
         }},
        {"cancel", running, QStringLiteral("agent-workflow.cancel-execution.a"), false,
         View::cancelExecutionRequestedIssue, View::approveFailedIssue,
         [endRecorded](TavrixStudioStore& store, View& view) {
             EXPECT_EQ(view.restoreIssue(), View::cancelExecutionRequestedIssue);
             endRecorded(store, false);
         },
         nullptr,
         // The run could not record how the role ended: the person is told, new runs stop.
         [](TavrixStudioStore& store, View& view) {
             EXPECT_EQ(store.workflow().agentWorkflowPersistenceIssue(),
                       std::optional<std::string>("checkpoint_write_failed"));
             EXPECT_FALSE(label(view, QStringLiteral("agent-workflow.persistence-error")).isEmpty());
         }},
        {"risk stop",
         [running](StorePtr& store, ViewPtr& view) {
             running(store, view);
             const auto digest = store->workflow().agentWorkflow()->riskContract("a")->sha256();
             (void)store->workflow().setAgentRoleRiskObservation(
                 "a", NativeAgentRiskObservation{digest, {NativeAgentRiskSignal::timeout}});
             ASSERT_NE(contract(*view, "a"), nullptr);
             ASSERT_TRUE(contract(*view, "a")->canRequestRiskStop());
         },
         QString(), false, nullptr, View::approveFailedIssue,
         [endRecorded](TavrixStudioStore& store, View& view) {
             EXPECT_EQ(contract(view, "a")->message(), std::optional<std::string>(Contract::stopRequested));
             EXPECT_TRUE(contract(view, "a")->riskStopRequested());
             endRecorded(store, true);
         },
         [](View& view) {
             contract(view, "a")->requestRiskStop();
             EXPECT_EQ(contract(view, "a")->message(), std::optional<std::string>(Contract::stopRequested));
         },
         [](TavrixStudioStore& store, View& view) {
             EXPECT_EQ(contract(view, "a")->message(), std::optional<std::string>(Contract::stopFailed));
             EXPECT_FALSE(contract(view, "a")->riskStopRequested());
             EXPECT_EQ(store.workflow().agentWorkflowPersistenceIssue(),
                       std::optional<std::string>("checkpoint_write_failed"));
         }},
        // The check just before the launch reads the lease, the saved run and the skills on the
        // worker; the GUI thread only copies what it compares and decides on what was read.
        // Meanwhile the role shows running and can still be stopped.
        {"launch at its pre-launch check", reviewed, QString(), true, nullptr, View::approveFailedIssue,
         [endRecorded](TavrixStudioStore& store, View& view) {
             EXPECT_EQ(view.restoreIssue(), std::nullopt);
             endRecorded(store, false);
             EXPECT_EQ(store.workflow().agentWorkflowStates().at("a"), "succeeded");
         },
         releaseFirstHold,
         // The saved run cannot be read back: the role is held before its start, and its end
         // cannot be recorded either.
         [this, startsAtApproval](TavrixStudioStore& store, View&) {
             EXPECT_EQ(store.workflow().agentWorkflowStates().at("a"), "failed");
             EXPECT_EQ(store.workflow().agentWorkflow()->completions().at("a").state, "risk_held_before_start");
             EXPECT_EQ(store.workflow().agentWorkflowPersistenceIssue(),
                       std::optional<std::string>("checkpoint_write_failed"));
             EXPECT_EQ(starts(), *startsAtApproval);
         },
         approvedThenHeld,
         [](TavrixStudioStore& store, View& view) {
             EXPECT_FALSE(store.workflow().agentWorkflowOperationBusy());
             EXPECT_EQ(store.workflow().agentWorkflowStates().at("a"), "running");
             auto* stop = button(view, QStringLiteral("agent-workflow.cancel-execution.a"));
             ASSERT_NE(stop, nullptr);
             EXPECT_TRUE(stop->isVisible());
             EXPECT_TRUE(stop->isEnabled());
         }},
        // The authority no longer holds the approval: its confirmation fails on the worker, after
        // the "running" checkpoint, and the role's way back to awaiting approval is written there too.
        {"approval not confirmed", reviewed, QString(), true, nullptr, View::approveFailedIssue,
         [this, startsAtApproval](TavrixStudioStore& store, View& view) {
             EXPECT_EQ(view.restoreIssue(), View::approveFailedIssue);
             EXPECT_EQ(store.workflow().agentWorkflowStates().at("a"), "awaiting_approval");
             EXPECT_EQ(store.workflow().agentWorkflowPersistenceIssue(), std::nullopt);
             const auto saved = journal().load("run-1");
             ASSERT_TRUE(saved);
             // Registered, reviewed, running, then awaiting approval again.
             EXPECT_EQ(saved->revision, 4);
             EXPECT_EQ(saved->revision, store.workflow().agentWorkflow()->journalRevision());
             EXPECT_EQ(saved->checkpoint.states.at("a"), "awaiting_approval");
             EXPECT_NO_THROW((void)journal().acquireRoleLease("run-1", "a"));
             EXPECT_EQ(starts(), *startsAtApproval);
         },
         releaseFirstHold,
         [this, startsAtApproval](TavrixStudioStore& store, View&) {
             EXPECT_EQ(store.workflow().agentWorkflowStates().at("a"), "awaiting_approval");
             EXPECT_EQ(store.workflow().agentWorkflowPersistenceIssue(),
                       std::optional<std::string>("checkpoint_write_failed"));
             EXPECT_EQ(starts(), *startsAtApproval);
         },
         [this, approvedThenHeld](TavrixStudioStore& store, View& view) {
             ASSERT_TRUE(view.review());
             coordinator->cancelExecutionApprovalPreparation(view.review()->scope);
             approvedThenHeld(store, view);
         }},
    };
    for (const auto& c : cases) {
        for (const bool freedFirst : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (freedFirst ? " · lock freed first" : " · lock held"));
            std::filesystem::remove_all(folder());
            std::filesystem::remove_all(bin());
            // A role whose end was never recorded keeps its attempt and approval: each case starts afresh.
            std::filesystem::remove_all(sandbox.dataRoot());
            authority = std::make_shared<NativeTaskExecutionApprovalAuthorityRuntime>(
                NativeTaskExecutionApprovalAuthorityRuntime::defaultRoot(), clock, 300);
            coordinator.reset();
            StorePtr store;
            ViewPtr view;
            c.setUp(store, view);
            ASSERT_TRUE(store && view);
            ASSERT_TRUE(test::settle(*store));
            QPointer<QPushButton> action = c.button.isEmpty() ? nullptr : button(*view, c.button);
            if (!c.button.isEmpty()) {
                ASSERT_NE(action, nullptr);
                ASSERT_TRUE(action->isEnabled());
            }
            if (c.underWay) c.underWay(*store, *view);

            // A registration finds no journal folder yet: the other process makes it as the journal would.
            std::filesystem::create_directories(folder());
            std::filesystem::permissions(folder(), std::filesystem::perms::owner_all);
            test::LockHeldElsewhere lock(folder() / ".workflow.lock");
            ASSERT_TRUE(lock.held());
            auto release = holdWorker(*store);
            const long callsBefore = fault::threadCalls();
            if (action) {
                action->click();
            } else if (c.act) {
                c.act(*view);
            } else {
                view->disappear();
            }
            if (!c.onWorker) {
                // Answered at once; the run's record of it waits on the worker once the role ended.
                if (c.immediateIssue) {
                    EXPECT_EQ(view->restoreIssue(), c.immediateIssue);
                }
                ASSERT_TRUE(turnUntil([&] { return store->workflow().agentWorkflowOperationBusy(); }));
                EXPECT_EQ(store->workflow().agentWorkflowStates().at("a"), "running"); // until the record lands
            }
            test::turnEventLoop();
            EXPECT_EQ(fault::threadCalls() - callsBefore, 0);
            if (c.meanwhile) {
                c.meanwhile(*store, *view);
            } else {
                EXPECT_TRUE(store->workflow().agentWorkflowOperationBusy());
                EXPECT_FALSE(label(*view, QStringLiteral("agent-workflow.busy")).isEmpty());
                if (c.onWorker && action) {
                    EXPECT_FALSE(action->isEnabled());
                }
            }

            if (freedFirst) lock.release();
            release.set_value();
            ASSERT_TRUE(test::settle(*store));
            if (c.onWorker) {
                EXPECT_FALSE(store->workflow().agentWorkflowOperationBusy());
                EXPECT_TRUE(label(*view, QStringLiteral("agent-workflow.busy")).isEmpty());
            }
            if (freedFirst) {
                c.completed(*store, *view);
            } else {
                EXPECT_TRUE(turnUntil([&] { return view->restoreIssue() == c.lockedIssue; }));
                EXPECT_EQ(label(*view, QStringLiteral("agent-workflow.restore-error")),
                          QString::fromUtf8(c.lockedIssue));
                if (c.locked) c.locked(*store, *view);
                lock.release();
            }
            EXPECT_TRUE(turnUntil([&] { return !store->workflow().agentWorkflowOperationBusy(); }));
            EXPECT_TRUE(label(*view, QStringLiteral("agent-workflow.busy")).isEmpty());
        }
    }
}

// A sheet closed while its "입력 검토" waits on the worker shows no review when the answer lands:
// the preparation is withdrawn and the role is back to "대기" in the journal too.
TEST_F(StudioAgentRestoreViewTest, ClosingWhilePreparingWithdrawsThePreparation) {
    auto store = makeStore();
    auto view = registered(*store);
    auto release = holdWorker(*store);
    button(*view, QStringLiteral("agent-workflow.review.a"))->click();
    view->disappear();
    release.set_value();
    ASSERT_TRUE(test::settle(*store));
    EXPECT_FALSE(view->review());
    EXPECT_EQ(view->restoreIssue(), std::nullopt);
    EXPECT_EQ(store->workflow().agentWorkflowStates().at("a"), "queued");
    EXPECT_EQ(journal().load("run-1")->checkpoint.states.at("a"), "queued");
}

// Quitting while "입력 검토" waits on the worker finishes its checkpoint write first.
TEST_F(StudioAgentRestoreViewTest, QuittingKeepsThePreparedRole) {
    auto store = makeStore();
    auto view = registered(*store);
    auto release = holdWorker(*store);
    button(*view, QStringLiteral("agent-workflow.review.a"))->click();
    auto later = quitReleasingLater(*store, release);
    // Read before the releasing thread is joined: only the quit's wait can have let the write land.
    EXPECT_EQ(journal().load("run-1")->checkpoint.states.at("a"), "awaiting_approval");
    later.join();
}

// Quitting while the record of a cancelled role's end waits on the worker writes it first.
TEST_F(StudioAgentRestoreViewTest, QuittingKeepsTheCancelledRolesEnd) {
    fake(gated("ok"));
    auto store = makeStore();
    auto view = reviewing(*store);
    const auto before = starts();
    button(*view, QStringLiteral("agent-workflow.approve-execute"))->click();
    ASSERT_TRUE(turnUntil([&] { return starts() > before; }));
    auto release = holdWorker(*store);
    button(*view, QStringLiteral("agent-workflow.cancel-execution.a"))->click();
    ASSERT_TRUE(turnUntil([&] { return store->workflow().agentWorkflowOperationBusy(); }));
    EXPECT_EQ(journal().load("run-1")->checkpoint.states.at("a"), "running");
    auto later = quitReleasingLater(*store, release);
    // Read before the releasing thread is joined: only the quit's wait can have let the write land.
    const auto saved = journal().load("run-1");
    EXPECT_EQ(saved->revision, 4);
    EXPECT_NE(saved->checkpoint.states.at("a"), "running");
    EXPECT_TRUE(saved->checkpoint.completions.contains("a"));
    later.join();
}

// Quitting while the record of an approval that could not be confirmed waits on the worker writes
// it first: the role is saved awaiting approval again.
TEST_F(StudioAgentRestoreViewTest, QuittingKeepsTheRefusedApprovalsRecord) {
    auto store = makeStore();
    auto view = reviewing(*store);
    coordinator->cancelExecutionApprovalPreparation(view->review()->scope);
    button(*view, QStringLiteral("agent-workflow.approve-execute"))->click();
    // The "running" checkpoint is written first; the refusal's record then waits behind the hold.
    auto release = holdWorker(*store);
    ASSERT_TRUE(turnUntil([&] { return store->workflow().agentWorkflow()->checkpointsPending(); }));
    EXPECT_EQ(journal().load("run-1")->checkpoint.states.at("a"), "running");
    auto later = quitReleasingLater(*store, release);
    // Read before the releasing thread is joined: only the quit's wait can have let the write land.
    const auto saved = journal().load("run-1");
    EXPECT_EQ(saved->revision, 4);
    EXPECT_EQ(saved->checkpoint.states.at("a"), "awaiting_approval");
    later.join();
}

// The saved-run rows are made again only when the runs they list change: a role's state or a
// task starting keeps the same buttons and only enables or disables them.
TEST_F(StudioAgentRestoreViewTest, SavedRunRowsSurviveStateChanges) {
    auto store = makeStore();
    auto view = sheet(*store);
    type(*view, plan());
    button(*view, QStringLiteral("agent-workflow.register-plan"))->click();
    EXPECT_TRUE(test::settle(*store));
    QPointer<QPushButton> restore = button(*view, QStringLiteral("agent-workflow.restore.run-1"));
    ASSERT_NE(restore, nullptr);
    const bool enabled = restore->isEnabled();
    for (int round = 0; round < 3; ++round) {
        Q_EMIT store->workflow().agentWorkflowStatesChanged();
        Q_EMIT store->execution().isExecutingChanged();
        Q_EMIT store->history().isRestoringSessionChanged();
    }
    QCoreApplication::processEvents();
    ASSERT_FALSE(restore.isNull());
    EXPECT_EQ(button(*view, QStringLiteral("agent-workflow.restore.run-1")), restore.data());
    EXPECT_EQ(restore->isEnabled(), enabled);
    EXPECT_EQ(view->findChildren<QPushButton*>(QStringLiteral("agent-workflow.restore.run-1")).size(), 1);
}

// A sheet opened with a request starts with the request section open and holding it; the plan
// section follows the presenter's choice; nothing of the issue, persistence or run rows shows.
TEST_F(StudioAgentRestoreViewTest, FreshSheet) {
    auto store = makeStore();
    View closed(*store, nullptr, false, std::nullopt);
    closed.show();
    EXPECT_FALSE(closed.draftExpanded());
    EXPECT_FALSE(closed.intakeExpanded());
    EXPECT_EQ(closed.intakeRequest(), "");
    EXPECT_FALSE(closed.findChild<QPlainTextEdit*>(QStringLiteral("agent-workflow.plan-json"))->isVisible());
    EXPECT_EQ(closed.objectName(), QStringLiteral("agent-workflow.restore-sheet"));

    auto open = sheet(*store, std::string("  검토할 요청"));
    EXPECT_TRUE(open->draftExpanded());
    EXPECT_TRUE(open->intakeExpanded());
    EXPECT_EQ(open->intakeRequest(), "  검토할 요청");
    EXPECT_TRUE(open->findChild<QPlainTextEdit*>(QStringLiteral("agent-workflow.plan-json"))->isVisible());
    for (const auto* name : {"agent-workflow.restore-error", "agent-workflow.persistence-error"})
        EXPECT_FALSE(open->findChild<QLabel*>(QString::fromLatin1(name))->isVisible()) << name;
    EXPECT_EQ(open->findChild<QWidget*>(QStringLiteral("agent-workflow.installed-run")), nullptr);
}

// "닫기" and Escape both ask the presenter to close.
TEST_F(StudioAgentRestoreViewTest, CloseAndEscape) {
    auto store = makeStore();
    auto view = sheet(*store);
    QSignalSpy dismissed(view.get(), &View::dismissRequested);
    button(*view, QStringLiteral("agent-workflow.close"))->click();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    auto* editor = view->findChild<QPlainTextEdit*>(QStringLiteral("agent-workflow.plan-json"));
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_EQ(dismissed.count(), 2);
}

// The review shows the whole prepared input and the scope's limits; approving hides it first and
// runs the role once through the store.
TEST_F(StudioAgentRestoreViewTest, ReviewAndApprove) {
    auto store = makeStore();
    auto view = reviewing(*store);
    const auto& review = *view->review();
    QCoreApplication::processEvents();
    auto* input = view->findChild<StudioViewKit::WrappingText*>(QStringLiteral("agent-workflow.review-input"));
    ASSERT_NE(input, nullptr);
    EXPECT_TRUE(input->isVisible());
    EXPECT_EQ(input->text(), QString::fromStdString(review.input));
    EXPECT_EQ(store->workflow().agentWorkflow()->preparedInput("a", review.scope.scopeDigest), review.input);
    EXPECT_EQ(roleLines(*view, "a").front(), QStringLiteral("a · codex · 승인 검토 대기"));
    EXPECT_FALSE(button(*view, QStringLiteral("agent-workflow.review.a"))->isEnabled());
    EXPECT_FALSE(button(*view, QStringLiteral("agent-workflow.register-plan"))->isEnabled());
    EXPECT_TRUE(view->skillDraftInteractionBlocked());
    QStringList lines;
    for (auto* line : view->findChild<QWidget*>(QStringLiteral("agent-workflow.review"))->findChildren<QLabel*>())
        lines << line->text();
    EXPECT_TRUE(lines.contains(QStringLiteral("모델: 미선언")));
    EXPECT_TRUE(lines.contains(QStringLiteral("작업 경로: ") +
                               QString::fromStdString(review.scope.workingDirectory.value_or("미지정"))));
    EXPECT_TRUE(lines.contains(QStringLiteral("권한 모드: 미선언 · 제한 시간: 120초")) ||
                lines.contains(QStringLiteral("권한 모드: 읽기·검토 전용 (read_only) · 제한 시간: 120초")));
    EXPECT_TRUE(lines.contains(QStringLiteral("출력 한계: stdout 16384 / stderr 16384 bytes")));
    save(*view, "agent-workflow-review.png");

    button(*view, QStringLiteral("agent-workflow.approve-execute"))->click();
    EXPECT_FALSE(view->review());
    EXPECT_EQ(view->findChild<QWidget*>(QStringLiteral("agent-workflow.review")), nullptr);
    ASSERT_TRUE(turnUntil([&] { return store->workflow().agentWorkflowStates().at("a") == "succeeded"; }));
    EXPECT_EQ(starts(), 1);
    EXPECT_EQ(view->restoreIssue(), std::nullopt);
    EXPECT_EQ(roleLines(*view, "a").front(), QStringLiteral("a · codex · 프로세스 완료"));
    auto* output = view->findChild<QWidget*>(QStringLiteral("agent-workflow.reported-output.a"));
    ASSERT_NE(output, nullptr);
    EXPECT_TRUE(output->isVisible());
    save(*view, "agent-workflow-succeeded.png");
}

// The store refusing the approved run leaves the fixed issue and no review.
TEST_F(StudioAgentRestoreViewTest, RefusedApproval) {
    auto store = makeStore();
    auto view = reviewing(*store);
    store->execution().setExecuting(true);
    button(*view, QStringLiteral("agent-workflow.approve-execute"))->click();
    EXPECT_FALSE(view->review());
    ASSERT_TRUE(turnUntil([&] { return view->restoreIssue().has_value(); }));
    EXPECT_EQ(label(*view, QStringLiteral("agent-workflow.restore-error")),
              QString::fromUtf8(View::approveFailedIssue));
    store->execution().setExecuting(false);
    EXPECT_EQ(starts(), 0);
}

// "검토 취소" and closing with the review up both return the role to "대기"; closing without one
// calls nothing on the run.
TEST_F(StudioAgentRestoreViewTest, WithdrawingTheReview) {
    auto store = makeStore();
    auto view = reviewing(*store);
    button(*view, QStringLiteral("agent-workflow.cancel-review"))->click();
    EXPECT_FALSE(view->review());
    ASSERT_TRUE(test::settle(*store));
    EXPECT_EQ(store->workflow().agentWorkflowStates().at("a"), "queued");
    EXPECT_EQ(view->restoreIssue(), std::nullopt);
    EXPECT_TRUE(button(*view, QStringLiteral("agent-workflow.review.a"))->isEnabled());

    button(*view, QStringLiteral("agent-workflow.review.a"))->click();
    ASSERT_TRUE(test::settle(*store));
    ASSERT_TRUE(view->review());
    view->disappear();
    ASSERT_TRUE(test::settle(*store));
    EXPECT_EQ(store->workflow().agentWorkflowStates().at("a"), "queued");

    button(*view, QStringLiteral("agent-workflow.review.a"))->click();
    ASSERT_TRUE(test::settle(*store));
    auto other = sheet(*store);
    other->disappear();
    ASSERT_TRUE(test::settle(*store));
    EXPECT_EQ(store->workflow().agentWorkflowStates().at("a"), "awaiting_approval");
    EXPECT_EQ(other->restoreIssue(), std::nullopt);
}

// A preparation the run refuses (no risk observation) leaves the fixed issue and no review.
TEST_F(StudioAgentRestoreViewTest, RefusedPreparation) {
    auto store = makeStore();
    auto view = sheet(*store);
    type(*view, plan());
    button(*view, QStringLiteral("agent-workflow.register-plan"))->click();
    EXPECT_TRUE(test::settle(*store));
    button(*view, QStringLiteral("agent-workflow.review.a"))->click();
    EXPECT_TRUE(test::settle(*store));
    EXPECT_FALSE(view->review());
    EXPECT_EQ(label(*view, QStringLiteral("agent-workflow.restore-error")),
              QString::fromUtf8(View::prepareFailedIssue));
    save(*view, "agent-workflow-registered.png");
}

TEST_F(StudioAgentRestoreViewTest, StateLabels) {
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {std::nullopt, "상태 미확인"},
        {"queued", "대기"},
        {"awaiting_approval", "승인 검토 대기"},
        {"running", "실행 중"},
        {"succeeded", "프로세스 완료"},
        {"failed", "실행 실패"},
        {"cancelled", "취소 확인"},
        {"blocked", "보류"},
        {"unconfirmed", "결과 미확정"},
        {"paused", "상태 미확인"},
        {"Queued", "상태 미확인"},
    };
    for (const auto& [state, expected] : cases)
        EXPECT_EQ(View::stateLabel(state), QString::fromUtf8(expected)) << state.value_or("(none)");
}

// A picked skill is accepted only for the unchanged draft, role and conversation of its request.
TEST_F(StudioAgentRestoreViewTest, PickedSkillNeedsItsRequest) {
    auto store = makeStore();
    auto view = sheet(*store);
    type(*view, plan());
    view->controller().setSelectedRoleID("a");
    const NativeSkillCatalog::Selection chosen{sha256Hex(std::string("s")), "Style", "file:///skills/s/",
                                               NativeSkillCatalog::Kind::owned, sha256Hex(std::string("m"))};
    View::SkillPickerRequest request{QUuid::createUuid(), view->controller().text(), std::nullopt, "a", std::nullopt};
    view->setSkillPickerRequest(request);
    view->skillPicked(QUuid::createUuid(), chosen); // another picker's answer
    EXPECT_TRUE(view->skillPickerRequest());

    store->conversations().setActiveChatSessionId(std::string("session-2")); // the conversation moved on
    EXPECT_FALSE(view->skillPickerRequest());
    store->conversations().setActiveChatSessionId(std::nullopt);
    view->setSkillPickerRequest(request);
    view->controller().setSelectedRoleID("b");
    EXPECT_FALSE(view->skillPickerRequest());
    view->setSkillPickerRequest(request);
    view->skillPicked(request.id, chosen);
    EXPECT_FALSE(view->skillPickerRequest());
    EXPECT_FALSE(view->controller().selection());

    view->controller().setSelectedRoleID("a");
    view->setSkillPickerRequest(request);
    view->skillPicked(request.id, chosen);
    EXPECT_FALSE(view->skillPickerRequest());
    EXPECT_EQ(view->controller().selection(), chosen);
    view->controller().cancel();
}

} // namespace
} // namespace tavrix::StudioAgentRestoreViewTests
