// The publication repair controller over a real journal: a replacement publication interrupted
// between its link and its unlink is reviewed, confirmed against the exact review and selection
// shown, repaired and selected; stale confirmations, failed steps and read-backs.
#include "app/base/TavrixUserDefaults.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/studio/workflow/StudioAgentPublicationRepairController.hpp"
#include "app/studio/workflow/StudioAgentPublicationRepairPanel.hpp"
#include "app/support/GuiThreadCalls.hpp"
#include "app/support/ReturnKeyProbe.hpp"
#include "support/LockHeldElsewhere.hpp"
#include "support/workflow/WorkflowRunFixture.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>
#include <QToolButton>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tavrix::StudioAgentPublicationRepairTests {
namespace {

using RepairController = StudioAgentPublicationRepairController;
namespace fs = std::filesystem;

template <class Done>
bool repairTurnUntil(Done&& done) {
    return QTest::qWaitFor(done, 20'000);
}

std::vector<NativeAgentWorkflowRole> repairRoles() { return {test::role("a"), test::role("b", {"a"})}; }

std::string repairPlanText(const std::string& runID) {
    nlohmann::json roles = nlohmann::json::array();
    for (const auto& role : repairRoles())
        roles.push_back(role.toJSON());
    return nlohmann::json{
        {"schema", "tavrix.agent_workflow_plan.v1"}, {"runID", runID}, {"goal", "Fix the login bug"}, {"roles", roles}}
        .dump();
}

nlink_t repairLinkCount(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_nlink : 0;
}

class StudioAgentPublicationRepairTest : public test::WorkflowRunTest {
  protected:
    void SetUp() override {
        coordinator = makeCoordinator();
        // The source run's checkpoint is saved either way: by this store when it selects the run,
        // otherwise by a store of its own that is gone before the test starts.
        if (!selectsRun()) {
            auto seed = makeStore();
            seed->workflow().configureAgentWorkflow("run-1", "Fix the login bug", repairRoles(), std::nullopt);
        }
        store = makeStore();
        if (selectsRun()) {
            selectRun();
            ASSERT_TRUE(store->workflow().agentWorkflow());
        }
        owned = std::make_unique<RepairController>(store->workflow());
        controller = owned.get();
    }
    std::unique_ptr<TavrixStudioStore> makeStore() {
        TavrixStudioStore::Collaborators collaborators;
        collaborators.taskCoordinator = coordinator;
        collaborators.agentWorkflowJournal = journal();
        collaborators.hostInspection = [] { return std::vector<NativeHostIntegrationRow>{}; };
        return std::make_unique<TavrixStudioStore>(
            std::make_shared<NativeStudioSessionStore>(sandbox.work() / "studio"), defaults, false,
            std::move(collaborators));
    }
    virtual bool selectsRun() const { return true; }
    // Installs a new run object of the source plan in the store (its saved checkpoint restored).
    void selectRun() {
        if (selectsRun())
            return store->workflow().configureAgentWorkflow("run-1", "Fix the login bug", repairRoles(), std::nullopt);
        store->workflow().restoreAgentWorkflow("run-1");
    }
    // The state a crash between the candidate's link and its unlink leaves behind.
    void interrupt() {
        const auto source = toBytes(sourceText);
        const auto review = NativeAgentWorkflowReplacementReview::reviewReplacement(source, sha256Hex(ByteView(source)),
                                                                                    toBytes(candidateText))
                                .boundToCheckpoint(sourceRevision);
        ASSERT_EQ(journal().registerReplacement(source, toBytes(candidateText), review), 1);
        ASSERT_EQ(::link(runFile("run-2").c_str(), (folder() / leaf).c_str()), 0);
    }
    void fill() { fill(std::to_string(sourceRevision)); }
    void fill(const std::string& revision) {
        controller->setSourceJSON(sourceText);
        controller->setCandidateJSON(candidateText);
        controller->setSourceRevision(revision);
        controller->setTemporaryLeaf(leaf);
    }
    void settle() {
        ASSERT_TRUE(repairTurnUntil([&] { return !controller->busy(); }));
    }
    // A review's worker holds the run's journal lock for a moment, and the journal refuses rather
    // than waits: an install made meanwhile is tried again until the lock is free.
    template <class Install>
    static void whenJournalFree(Install&& install) {
        for (int attempt = 0;; ++attempt) {
            try {
                install();
                return;
            } catch (const Error<NativeAgentWorkflowJournalError>& error) {
                if (error.code() != NativeAgentWorkflowJournalError::unsafeStorage || attempt == 20'000) throw;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
    void reviewed() {
        fill();
        controller->preview();
        settle();
        ASSERT_EQ(controller->status(), "reviewed");
        ASSERT_TRUE(controller->pending());
    }
    void confirmPending() {
        const auto shown = *controller->pending();
        controller->confirm(shown.id, shown.repair.checkpointSHA256, true);
        settle();
    }
    // Another selection in the store: a run where there was none, or another object of the run.
    virtual void changeSelection() {
        whenJournalFree([&] { selectRun(); });
    }

    // The three places a changed selection is noticed, each over an interrupted publication.
    void reviewAnsweredAfterTheSelectionChangedFails() {
        fill();
        controller->preview();
        ASSERT_TRUE(controller->busy());
        changeSelection();
        settle();
        EXPECT_EQ(controller->status(), "input");
        EXPECT_EQ(controller->message(), RepairController::reviewFailedMessage);
        EXPECT_FALSE(controller->pending());
        EXPECT_EQ(repairLinkCount(runFile("run-2")), 2u);
    }
    void confirmAfterTheSelectionChangedIsStale() {
        reviewed();
        EXPECT_TRUE(controller->canConfirm());
        changeSelection();
        EXPECT_FALSE(controller->canConfirm());
        confirmPending();
        EXPECT_EQ(controller->status(), "selection_changed");
        EXPECT_EQ(controller->message(), RepairController::staleMessage);
        EXPECT_FALSE(controller->pending());
        EXPECT_FALSE(controller->attempted());
        EXPECT_EQ(repairLinkCount(runFile("run-2")), 2u);
        EXPECT_EQ(repairLinkCount(folder() / leaf), 2u);
        EXPECT_EQ(store->workflow().agentWorkflow()->runID(), "run-1");
    }
    void readbackNeedsTheSameSelection() {
        reviewed();
        ASSERT_EQ(::unlink((folder() / leaf).c_str()), 0);
        confirmPending();
        ASSERT_EQ(controller->status(), "uncertain");
        EXPECT_TRUE(controller->canReadback());
        changeSelection();
        EXPECT_FALSE(controller->canReadback());
        controller->readback();
        EXPECT_FALSE(controller->busy());
        EXPECT_EQ(controller->status(), "uncertain");
        EXPECT_EQ(controller->message(), RepairController::uncertainMessage);
        EXPECT_EQ(store->workflow().agentWorkflow()->runID(), "run-1");
    }

    std::int64_t sourceRevision = 1;
    const std::string sourceText = repairPlanText("run-1");
    const std::string candidateText = repairPlanText("run-2");
    const std::string leaf = ".workflow-0123abcd-4567-89ab-cdef-0123456789ab.tmp";
    TavrixUserDefaults defaults{sandbox.work() / "config"};
    std::unique_ptr<TavrixStudioStore> store;
    std::unique_ptr<RepairController> owned;
    RepairController* controller = nullptr;
};

TEST(StudioAgentPublicationRepairRevision, ParsesOnlyWholeSignedDecimals) {
    for (const auto* bad : {"0", "-3", " 1", "1.0", "", "+", "1 ", "0x1", "99999999999999999999"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(RepairController::parseRevision(bad), std::nullopt);
    }
    EXPECT_EQ(RepairController::parseRevision("+7"), 7);
    EXPECT_EQ(RepairController::parseRevision("007"), 7);
    EXPECT_EQ(RepairController::parseRevision("9223372036854775807"), INT64_MAX);
}

// A bad revision fails before the store is asked: an otherwise sound review is refused.
TEST_F(StudioAgentPublicationRepairTest, BadRevisionFailsTheReview) {
    interrupt();
    for (const auto* bad : {"0", "-3", " 1", "1.0", ""}) {
        SCOPED_TRACE(bad);
        fill(bad);
        controller->preview();
        EXPECT_FALSE(controller->busy());
        EXPECT_EQ(controller->status(), "input");
        EXPECT_FALSE(controller->pending());
        EXPECT_EQ(controller->message(), RepairController::reviewFailedMessage);
    }
    EXPECT_EQ(repairLinkCount(runFile("run-2")), 2u);
}

// Plan texts are measured in UTF-8 bytes: exactly 8 MiB passes the size step (the plan reader
// then refuses the padding), one more byte is refused before anything is parsed.
TEST_F(StudioAgentPublicationRepairTest, PlanTextSizeLimit) {
    EXPECT_TRUE(RepairController::planTextFits(std::string(RepairController::maximumPlanBytes, 'x')));
    EXPECT_FALSE(RepairController::planTextFits(std::string(RepairController::maximumPlanBytes + 1, 'x')));
    // "가" is three bytes.
    std::string wide(RepairController::maximumPlanBytes - 2, 'x');
    EXPECT_TRUE(RepairController::planTextFits(wide + "y"));
    EXPECT_FALSE(RepairController::planTextFits(wide + "가"));
    interrupt();
    fill();
    controller->setCandidateJSON(std::string(RepairController::maximumPlanBytes + 1, ' '));
    controller->preview();
    EXPECT_EQ(controller->message(), RepairController::reviewFailedMessage);
}

// Review, then a consented confirmation: the run file stands alone, the leaf is kept as a copy,
// and the candidate is the store's run.
TEST_F(StudioAgentPublicationRepairTest, ReviewConfirmRepairsAndSelects) {
    interrupt();
    const auto before = store->workflow().agentWorkflow();
    reviewed();
    EXPECT_EQ(controller->message(), RepairController::reviewedMessage);
    EXPECT_EQ(controller->pending()->repair.temporaryLeaf, leaf);
    EXPECT_EQ(controller->pending()->repair.candidateRunID, "run-2");
    EXPECT_TRUE(controller->canConfirm());
    EXPECT_EQ(repairLinkCount(runFile("run-2")), 2u);

    confirmPending();
    EXPECT_EQ(controller->status(), "repaired");
    EXPECT_EQ(controller->message(), RepairController::repairedMessage);
    EXPECT_FALSE(controller->pending());
    EXPECT_FALSE(controller->attempted());
    EXPECT_EQ(repairLinkCount(runFile("run-2")), 1u);
    EXPECT_EQ(repairLinkCount(folder() / leaf), 1u);
    ASSERT_TRUE(store->workflow().agentWorkflow());
    EXPECT_NE(store->workflow().agentWorkflow(), before);
    EXPECT_EQ(store->workflow().agentWorkflow()->runID(), "run-2");
}

// Stale confirmations are refused without touching a file; a missing consent keeps the review.
TEST_F(StudioAgentPublicationRepairTest, StaleOrUnconsentedConfirmations) {
    interrupt();
    reviewed();
    const auto older = *controller->pending();
    controller->confirm(older.id, older.repair.checkpointSHA256, false);
    EXPECT_EQ(controller->message(), RepairController::consentMessage);
    EXPECT_EQ(controller->status(), "reviewed");
    EXPECT_TRUE(controller->pending());

    struct Case {
        const char* label;
        std::function<std::pair<Uuid, std::string>()> make;
    };
    const std::vector<Case> cases{
        {"older ticket",
         [&] {
             controller->preview();
             settle();
             return std::pair{older.id, controller->pending()->repair.checkpointSHA256};
         }},
        {"digest one character off",
         [&] {
             auto digest = controller->pending()->repair.checkpointSHA256;
             digest.back() = digest.back() == '0' ? '1' : '0';
             return std::pair{controller->pending()->id, digest};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        reviewed();
        const auto [ticket, digest] = c.make();
        ASSERT_TRUE(controller->pending());
        controller->confirm(ticket, digest, true);
        EXPECT_FALSE(controller->busy());
        EXPECT_EQ(controller->status(), "selection_changed");
        EXPECT_EQ(controller->message(), RepairController::staleMessage);
        EXPECT_FALSE(controller->pending());
        EXPECT_FALSE(controller->attempted());
        EXPECT_EQ(repairLinkCount(runFile("run-2")), 2u);
        EXPECT_EQ(repairLinkCount(folder() / leaf), 2u);
    }
}

// Cancel and input edits: a cancel with nothing pending changes nothing; any edit clears the
// review and the message; an answer that arrives after an edit is dropped.
TEST_F(StudioAgentPublicationRepairTest, CancelAndEdits) {
    interrupt();
    controller->cancel();
    EXPECT_EQ(controller->status(), "input");
    EXPECT_FALSE(controller->message());

    reviewed();
    controller->cancel();
    EXPECT_EQ(controller->status(), "cancelled");
    EXPECT_EQ(controller->message(), RepairController::cancelledMessage);
    controller->cancel();
    EXPECT_EQ(controller->status(), "cancelled");

    const std::vector<std::function<void()>> edits{
        [&] { controller->setSourceJSON(sourceText); }, [&] { controller->setCandidateJSON(candidateText); },
        [&] { controller->setSourceRevision("1"); }, [&] { controller->setTemporaryLeaf(leaf); }};
    for (const auto& edit : edits) {
        reviewed();
        edit();
        EXPECT_EQ(controller->status(), "inputs_changed");
        EXPECT_FALSE(controller->message());
        EXPECT_FALSE(controller->pending());
        EXPECT_FALSE(controller->canConfirm());
    }

    // The worker's answer lands after the edit: nothing is pending and the word stays.
    controller->preview();
    EXPECT_TRUE(controller->busy());
    controller->preview(); // ignored while busy
    controller->setTemporaryLeaf(leaf);
    settle();
    EXPECT_EQ(controller->status(), "inputs_changed");
    EXPECT_FALSE(controller->pending());
    EXPECT_FALSE(controller->message());
}

// A repair that fails leaves "uncertain" and the attempted review; the read-back works only
// while the same run object is selected, keeps "uncertain" when it fails, and never repairs.
TEST_F(StudioAgentPublicationRepairTest, UncertainRepairAndReadback) {
    interrupt();
    reviewed();
    // The leaf goes away after the review: the journal no longer finds what was confirmed.
    ASSERT_EQ(::unlink((folder() / leaf).c_str()), 0);
    confirmPending();
    EXPECT_EQ(controller->status(), "uncertain");
    EXPECT_EQ(controller->message(), RepairController::uncertainMessage);
    ASSERT_TRUE(controller->attempted());
    EXPECT_TRUE(controller->canReadback());
    EXPECT_EQ(store->workflow().agentWorkflow()->runID(), "run-1");

    // Nothing registered to read: the read-back fails and may be tried again.
    const auto registered = runFile("run-2");
    const auto aside = folder() / "aside";
    fs::rename(registered, aside);
    controller->readback();
    EXPECT_TRUE(controller->busy()); // the journal is read on a worker
    settle();
    EXPECT_EQ(controller->status(), "uncertain");
    EXPECT_EQ(controller->message(), RepairController::readbackFailedMessage);
    EXPECT_TRUE(controller->canReadback());
    fs::rename(aside, registered);

    controller->readback();
    settle();
    EXPECT_EQ(controller->status(), "readback_recovered");
    EXPECT_EQ(controller->message(), RepairController::readbackMessage);
    EXPECT_FALSE(controller->attempted());
    EXPECT_EQ(store->workflow().agentWorkflow()->runID(), "run-2");
    EXPECT_FALSE(fs::exists(folder() / leaf));
}

// The repair's review and its selection step (the read-back that installs the registered
// candidate) with the journal's lock held by another process: both wait on the store's workflow
// worker (held here, like a slow disk) and the GUI thread makes no system call for them; with
// the lock still held they fail with their messages and change nothing, once it is free they
// succeed.
TEST_F(StudioAgentPublicationRepairTest, ReviewAndSelectionWithTheLockHeldElsewhere) {
    interrupt();
    fill();
    const auto waitingOnTheWorker = [&](const std::function<void()>& act, bool freeTheLockFirst,
                                        test::LockHeldElsewhere& lock) {
        std::promise<void> release;
        store->workflow().agentWorkflowWorker().start([held = release.get_future().share()] { held.wait(); });
        const long calls = test::systemCallsDuring([&] {
            act();
            EXPECT_TRUE(controller->busy());
            test::turnEventLoop();
        });
        EXPECT_EQ(calls, 0);
        EXPECT_TRUE(controller->busy());
        if (freeTheLockFirst) lock.release();
        release.set_value();
        settle();
    };
    {
        test::LockHeldElsewhere lock(folder() / ".workflow.lock");
        ASSERT_TRUE(lock.held());
        waitingOnTheWorker([&] { controller->preview(); }, false, lock);
        EXPECT_EQ(controller->status(), "input");
        EXPECT_EQ(controller->message(), RepairController::reviewFailedMessage);
        EXPECT_EQ(repairLinkCount(runFile("run-2")), 2u);
        waitingOnTheWorker([&] { controller->preview(); }, true, lock);
        EXPECT_EQ(controller->status(), "reviewed");
    }

    // The kept copy goes away: the repair is uncertain and the registration is read back.
    ASSERT_EQ(::unlink((folder() / leaf).c_str()), 0);
    confirmPending();
    ASSERT_EQ(controller->status(), "uncertain");
    const auto before = store->workflow().agentWorkflow();
    test::LockHeldElsewhere lock(folder() / ".workflow.lock");
    ASSERT_TRUE(lock.held());
    waitingOnTheWorker([&] { controller->readback(); }, false, lock);
    EXPECT_EQ(controller->message(), RepairController::readbackFailedMessage);
    EXPECT_EQ(store->workflow().agentWorkflow(), before);
    waitingOnTheWorker([&] { controller->readback(); }, true, lock);
    EXPECT_EQ(controller->status(), "readback_recovered");
    ASSERT_TRUE(store->workflow().agentWorkflow());
    EXPECT_EQ(store->workflow().agentWorkflow()->runID(), "run-2");
}

// The source run's roles have all finished, so the store may install another run object of the
// same run (a restore makes one): a new object is a new selection even with the same id and plan.
class StudioAgentPublicationRepairFinishedTest : public StudioAgentPublicationRepairTest {
  protected:
    void SetUp() override {
        StudioAgentPublicationRepairTest::SetUp();
        for (const std::string id : {"a", "b"}) {
            const auto digest = store->workflow().agentWorkflow()->riskContract(id)->sha256();
            (void)store->workflow().setAgentRoleRiskObservation(id, NativeAgentRiskObservation{digest, {}});
            const auto scope = store->workflow().prepareAgentRole(id);
            store->workflow().approveAndExecuteAgentRole(id, scope.scopeDigest, [](auto) {});
            ASSERT_TRUE(repairTurnUntil([&] { return store->workflow().agentWorkflowStates().at(id) == "succeeded"; }))
                << id;
        }
        const auto saved = journal().load("run-1");
        ASSERT_TRUE(saved);
        sourceRevision = saved->revision;
        ASSERT_GT(sourceRevision, 1);
        interrupt();
    }
    // Another object of the same run, read back from its checkpoint.
    void changeSelection() override {
        const auto before = store->workflow().agentWorkflow();
        whenJournalFree([&] { store->workflow().restoreAgentWorkflow("run-1"); });
        ASSERT_NE(store->workflow().agentWorkflow(), before);
        ASSERT_EQ(store->workflow().agentWorkflow()->runID(), "run-1");
    }
};

TEST_F(StudioAgentPublicationRepairFinishedTest, TheSourceRunReviewsAndRepairs) {
    reviewed();
    confirmPending();
    EXPECT_EQ(controller->status(), "repaired");
    EXPECT_EQ(store->workflow().agentWorkflow()->runID(), "run-2");
    EXPECT_EQ(repairLinkCount(runFile("run-2")), 1u);
}

TEST_F(StudioAgentPublicationRepairFinishedTest, ReviewAnsweredAfterAnotherRunObjectFails) {
    reviewAnsweredAfterTheSelectionChangedFails();
}

TEST_F(StudioAgentPublicationRepairFinishedTest, ConfirmAfterAnotherRunObjectIsStale) {
    confirmAfterTheSelectionChangedIsStale();
}

// A failed repair offers the read-back to the same object only: another object of the same run
// takes it away, and asking then does nothing.
TEST_F(StudioAgentPublicationRepairFinishedTest, ReadbackNeedsTheSameRunObject) { readbackNeedsTheSameSelection(); }

// The journal's repair is done but its answer has not come back when the store installs another
// run: selecting the candidate is refused, the outcome is uncertain, and the read-back belongs to
// the object that was selected at review time, which is gone.
TEST_F(StudioAgentPublicationRepairFinishedTest, SelectionStepFailsWhenAnotherRunArrivesDuringTheRepair) {
    reviewed();
    const auto shown = *controller->pending();
    controller->confirm(shown.id, shown.repair.checkpointSHA256, true);
    ASSERT_TRUE(controller->busy());
    // No event is served meanwhile, so the worker's answer waits in the queue.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (repairLinkCount(runFile("run-2")) != 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(repairLinkCount(runFile("run-2")), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the worker leaves the journal
    store->workflow().configureAgentWorkflow("run-9", "Fix the login bug", repairRoles(), std::nullopt);
    EXPECT_TRUE(controller->busy());
    settle();
    EXPECT_EQ(controller->status(), "uncertain");
    EXPECT_EQ(controller->message(), RepairController::uncertainMessage);
    EXPECT_TRUE(controller->attempted());
    EXPECT_FALSE(controller->canReadback());
    EXPECT_EQ(store->workflow().agentWorkflow()->runID(), "run-9");
}

// The same journal with no run selected in the store: the selection the controller remembers is
// "none", and a run the store installs afterwards is a different selection.
class StudioAgentPublicationRepairUnselectedTest : public StudioAgentPublicationRepairTest {
  protected:
    bool selectsRun() const override { return false; }
};

// A review whose answer arrives after the store installed a run is not shown.
TEST_F(StudioAgentPublicationRepairUnselectedTest, ReviewAnsweredAfterTheRunChangedFails) {
    interrupt();
    reviewAnsweredAfterTheSelectionChangedFails();
}

// A review taken with no run selected is stale once the store holds one: no repair, review cleared.
TEST_F(StudioAgentPublicationRepairUnselectedTest, ConfirmAfterAnotherRunWasInstalled) {
    interrupt();
    confirmAfterTheSelectionChangedIsStale();
}

// "None" at both times counts as the same selection for the read-back; a run installed after the
// failed repair takes the read-back away, and asking for it then does nothing.
TEST_F(StudioAgentPublicationRepairUnselectedTest, ReadbackOnlyWhileTheSameSelectionHolds) {
    interrupt();
    readbackNeedsTheSameSelection();
}

TEST(StudioAgentPublicationRepairConfirmationText, RevisionLineInFullDecimal) {
    NativeAgentWorkflowPublicationRepairReview repair;
    repair.sourceRevision = 3;
    repair.inode = 812;
    repair.device = 7;
    EXPECT_EQ(StudioAgentPublicationRepairConfirmation::revisionLine(repair), QStringLiteral("3 · 812 · 7"));
    repair.inode = UINT64_MAX;
    repair.device = UINT64_MAX;
    EXPECT_EQ(StudioAgentPublicationRepairConfirmation::revisionLine(repair),
              QStringLiteral("3 · 18446744073709551615 · 18446744073709551615"));
}

class StudioAgentPublicationRepairPanelTest : public StudioAgentPublicationRepairTest {
  protected:
    void SetUp() override {
        StudioAgentPublicationRepairTest::SetUp();
        panel = std::make_unique<StudioAgentPublicationRepairPanel>(store->workflow());
        panel->show();
        controller = &panel->controller();
        panel->findChild<QToolButton*>()->click();
        EXPECT_TRUE(panel->isExpanded());
    }
    template <class T>
    T* find(const char* identifier) const {
        auto* found = panel->findChild<T*>(QString::fromUtf8(identifier));
        if (!found && panel->confirmation())
            found = panel->confirmation()->findChild<T*>(QString::fromUtf8(identifier));
        return found;
    }
    void fillPanel(const std::string& revision = "1") {
        find<QPlainTextEdit>("agent-repair.source")->setPlainText(QString::fromStdString(sourceText));
        find<QPlainTextEdit>("agent-repair.candidate")->setPlainText(QString::fromStdString(candidateText));
        auto* revisionField = find<QLineEdit>("agent-repair.revision");
        revisionField->selectAll();
        QTest::keyClicks(revisionField, QString::fromStdString(revision));
        QTest::keyClicks(find<QLineEdit>("agent-repair.backup-leaf"), QString::fromStdString(leaf));
    }
    void review() {
        find<QPushButton>("agent-repair.preview")->click();
        settle();
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        panel.reset();
        StudioAgentPublicationRepairTest::TearDown();
    }
    std::unique_ptr<StudioAgentPublicationRepairPanel> panel;
};

// A keystroke in a plan editor marks the inputs changed at once but hands the editor's text to the
// controller only when a review asks for it; the review then reads exactly what the editor holds.
TEST_F(StudioAgentPublicationRepairPanelTest, PlanTextsAreHandedOverWhenReviewed) {
    interrupt();
    fillPanel();
    auto* source = find<QPlainTextEdit>("agent-repair.source");
    source->setPlainText(QString::fromStdString(sourceText + "x"));
    review();
    EXPECT_EQ(controller->sourceJSON(), sourceText + "x");
    EXPECT_EQ(controller->message(), RepairController::reviewFailedMessage);
    EXPECT_FALSE(panel->confirmation());

    source->setFocus();
    source->moveCursor(QTextCursor::End);
    QTest::keyClick(source, Qt::Key_Backspace);
    EXPECT_EQ(source->toPlainText().toStdString(), sourceText);
    EXPECT_EQ(controller->status(), "inputs_changed");
    EXPECT_EQ(controller->sourceJSON(), sourceText + "x");

    review();
    EXPECT_EQ(controller->sourceJSON(), sourceText);
    EXPECT_EQ(controller->status(), "reviewed");
    EXPECT_TRUE(panel->confirmation());
}

// A failed review opens nothing and shows its text under the buttons.
TEST_F(StudioAgentPublicationRepairPanelTest, FailedReviewShowsTheResult) {
    interrupt();
    fillPanel("0");
    EXPECT_EQ(controller->status(), "inputs_changed");
    review();
    EXPECT_FALSE(panel->confirmation());
    auto* result = find<QLabel>("agent-repair.result");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text(), QString::fromUtf8(RepairController::reviewFailedMessage));
}

// The sheet opens on a review, its repair button waits for the consent, and the repair runs.
TEST_F(StudioAgentPublicationRepairPanelTest, ConfirmationRepairs) {
    interrupt();
    fillPanel();
    review();
    ASSERT_TRUE(panel->confirmation());
    EXPECT_TRUE(panel->confirmation()->isVisible());
    EXPECT_FALSE(panel->confirmation()->showsDropped());
    auto* confirm = find<QPushButton>("agent-repair.confirm");
    auto* consent = find<QCheckBox>("agent-repair.consent");
    ASSERT_TRUE(confirm && consent);
    EXPECT_FALSE(consent->isChecked());
    EXPECT_FALSE(confirm->isEnabled());
    // Return never repairs: not even with the consent ticked, in the consent box or the dialog.
    EXPECT_FALSE(confirm->isDefault());
    EXPECT_FALSE(confirm->autoDefault());
    consent->click();
    EXPECT_TRUE(confirm->isEnabled());
    EXPECT_EQ(test::returnProbePressed(*panel->confirmation()), QStringList());
    QTest::keyClick(panel->confirmation(), Qt::Key_Return);
    settle();
    EXPECT_TRUE(panel->confirmation());
    EXPECT_NE(controller->status(), "repaired");
    confirm->click();
    settle();
    ASSERT_TRUE(repairTurnUntil([&] { return !panel->confirmation(); }));
    EXPECT_EQ(controller->status(), "repaired");
    EXPECT_EQ(find<QLabel>("agent-repair.result")->text(), QString::fromUtf8(RepairController::repairedMessage));
    EXPECT_EQ(store->workflow().agentWorkflow()->runID(), "run-2");
}

// Escape cancels; a review dropped while the sheet is up leaves only "닫기".
TEST_F(StudioAgentPublicationRepairPanelTest, EscapeAndDroppedReview) {
    interrupt();
    fillPanel();
    review();
    ASSERT_TRUE(panel->confirmation());
    QTest::keyClick(panel->confirmation(), Qt::Key_Escape);
    ASSERT_TRUE(repairTurnUntil([&] { return !panel->confirmation(); }));
    EXPECT_EQ(controller->status(), "cancelled");
    EXPECT_EQ(controller->message(), RepairController::cancelledMessage);

    review();
    ASSERT_TRUE(panel->confirmation());
    controller->setSourceRevision("1");
    EXPECT_TRUE(panel->confirmation()->showsDropped());
    QCoreApplication::processEvents();
    QStringList shownTexts;
    for (auto* label : panel->confirmation()->findChildren<QLabel*>())
        if (label->isVisible()) shownTexts << label->text();
    EXPECT_EQ(shownTexts, QStringList{QStringLiteral("검토가 바뀌었습니다. 다시 검토하세요.")});
    QStringList shownButtons;
    for (auto* button : panel->confirmation()->findChildren<QPushButton*>())
        if (button->isVisible()) shownButtons << button->text();
    EXPECT_EQ(shownButtons, QStringList{QStringLiteral("닫기")});
    QTest::keyClick(panel->confirmation(), Qt::Key_Escape);
    ASSERT_TRUE(repairTurnUntil([&] { return !panel->confirmation(); }));
    EXPECT_EQ(controller->status(), "inputs_changed");
}

} // namespace
} // namespace tavrix::StudioAgentPublicationRepairTests
