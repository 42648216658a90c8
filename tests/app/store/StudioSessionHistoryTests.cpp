// The Studio's saved tasks without a window: the save queue's order and revisions, saves
// refused around a restoration, and the recovery gate from a task found running to the
// person's acknowledgement, each told through its signals, its conversations' and its owner's
// hooks in order; a run whose list save never happened is restored from its start record.
#include "app/store/StudioSessionHistory.hpp"
#include "app/support/LogCapture.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "support/KillLoop.hpp"
#include "support/LockHeldElsewhere.hpp"
#include "support/TestSandbox.hpp"
#include "support/studio/StudioRecordSamples.hpp"

#include <QObject>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tavrix::StudioSessionHistoryTests {
namespace {

using Field = StudioSessionHistory::Field;
using test::finishedRecord;

// One selected conversation holding `records`, under `title`.
NativeStudioConversationState titled(const std::string& title, const std::vector<NativeStudioTaskRecord>& records) {
    auto state = test::oneConversation(records);
    state.sessions.at(0).title = title;
    return state;
}

std::vector<std::string> idsOf(const std::vector<NativeStudioTaskRecord>& records) {
    std::vector<std::string> ids;
    for (const auto& record : records)
        ids.push_back(record.id);
    return ids;
}

class StudioSessionHistoryTest : public test::SandboxTest {
  protected:
    std::filesystem::path studio() const { return sandbox.work() / "studio"; }

    // A history over fresh conversations (a route other than the conversations' own shown) whose
    // owner records what it is told (its hooks, its signals and its conversations'), in order: the
    // conversations a save landed with ("stored <title>"), those shown otherwise ("show"), and the
    // selected conversation's route followed ("route").
    StudioSessionHistory& makeHistory() {
        made.reset();
        conversations = std::make_unique<StudioConversations>();
        conversations->assignRouteSuppressed(StudioModelRoute::codex);
        // A save that lands moves the revision on before it shows what it stored; a restoration
        // shows what it read.
        toldRevision = 0;
        QObject::connect(conversations.get(), &StudioConversations::chatSessionsChanged, [this] {
            if (quiet) return;
            const bool stored = !restoring && !made->isRestoringSession() && made->sessionRevision() != toldRevision;
            toldRevision = made->sessionRevision();
            told.push_back(stored ? "stored " + conversations->chatSessions().at(0).title : std::string("show"));
        });
        QObject::connect(conversations.get(), &StudioConversations::activeModelChanged, [this] {
            if (!quiet) told.push_back("route");
        });
        StudioSessionHistory::Hooks hooks{
            .project =
                [this](const std::optional<StudioSessionHistory::EvidenceMap>& evidence) {
                    told.push_back(evidence ? "project with evidence" : "project");
                },
            .restoreSelectedRoute = [this] { told.push_back("preference"); },
            .refreshExecutionAvailability = [this] { told.push_back("availability"); },
            .notice = [this](std::string notice) { told.push_back("notice " + notice); },
            .executing = [this] { return executing; },
            .otherSaveRunning = [this] { return refreshing; },
        };
        made = std::make_unique<StudioSessionHistory>(std::make_shared<NativeStudioSessionStore>(studio()),
                                                      *conversations, context, std::move(hooks));
        QObject::connect(made.get(), &StudioSessionHistory::isSavingSessionChanged,
                         [this] { told.push_back(made->isSavingSession() ? "saving" : "saved"); });
        QObject::connect(made.get(), &StudioSessionHistory::isRestoringSessionChanged,
                         [this] { told.push_back(made->isRestoringSession() ? "restoring" : "restored"); });
        QObject::connect(made.get(), &StudioSessionHistory::requiresRecoveryAcknowledgementChanged,
                         [this] { told.push_back(made->requiresRecoveryAcknowledgement() ? "gate up" : "gate down"); });
        return *made;
    }
    NativeStudioSessionSnapshot seed(const std::vector<NativeStudioTaskRecord>& records) {
        NativeStudioSessionStore writer(studio());
        return writer.save(records, writer.load().revision, test::oneConversation(records));
    }
    // Processes queued calls until `done` holds.
    static bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 10'000); }

    // What the conversations show, put there as a person's earlier steps left it (not told).
    void show(const NativeStudioConversationState& state) {
        quiet = true;
        conversations->setChatSessions(state.sessions);
        conversations->setActiveChatSessionId(state.selectedSessionID);
        quiet = false;
    }
    [[nodiscard]] NativeStudioConversationState shown() const { return conversations->state(); }
    // Restores on this thread.
    void restoreHere(StudioSessionHistory& history) {
        restoring = true;
        history.restoreSavedTasks();
        restoring = false;
    }

    QObject context;
    std::unique_ptr<StudioConversations> conversations;
    std::unique_ptr<StudioSessionHistory> made;
    bool quiet = false;
    bool restoring = false;
    std::int64_t toldRevision = 0;
    std::vector<std::string> told;
    bool executing = false;
    bool refreshing = false;
};

// Saves asked in a row run one at a time in the order asked, each against the revision its
// predecessor left; one that names no conversations takes those shown when it starts, not when
// it was asked; saving is told once when the queue starts and once when it empties.
TEST_F(StudioSessionHistoryTest, SavesRunInTheOrderAsked) {
    auto& history = makeHistory();
    restoreHere(history);
    ASSERT_EQ(history.sessionRevision(), 0);
    told.clear();
    show(titled("before", {finishedRecord("task-a")}));

    std::vector<std::string> answers;
    const auto answer = [&answers](std::string name) {
        return [&answers, name](bool saved) { answers.push_back(name + (saved ? " saved" : " refused")); };
    };
    const auto a = finishedRecord("task-a");
    const auto b = finishedRecord("task-b");
    const auto c = finishedRecord("task-c");
    // What is shown changes after the second save was asked, once the first landed (which
    // shows what it stored) and before the second starts.
    history.persistTasks({a}, std::nullopt, false, [&, first = answer("first")](bool saved) {
        first(saved);
        show(titled("after", {a, b}));
    });
    history.persistTasks({a, b}, std::nullopt, false, answer("second"));
    history.persistTasks({a, b, c}, titled("named", {a, b, c}), false, answer("third"));
    EXPECT_TRUE(history.isSavingSession());
    ASSERT_TRUE(waitFor([&] { return !history.isSavingSession(); }));

    EXPECT_EQ(answers, (std::vector<std::string>{"first saved", "second saved", "third saved"}));
    EXPECT_EQ(told, (std::vector<std::string>{"saving", "stored before", "stored after", "stored named", "saved"}));
    EXPECT_EQ(history.sessionRevision(), 3);
    EXPECT_EQ(idsOf(history.savedTasks()), (std::vector<std::string>{"task-a", "task-b", "task-c"}));
    EXPECT_TRUE(history.hasStoredConversations());
    EXPECT_EQ(history.sessionIssue(), std::nullopt);
    const auto stored = NativeStudioSessionStore(studio()).load();
    EXPECT_EQ(stored.revision, 3);
    EXPECT_EQ(stored.conversations->sessions.at(0).title, "named");

    // Another step that counts as saving holds the flag; a retry asked then says it waits.
    refreshing = true;
    EXPECT_TRUE(history.isSavingSession());
    history.retrySessionSave();
    EXPECT_EQ(told.back(), std::string("notice ") + StudioSessionHistory::savingNotice);
}

// A run started while other saves wait is shown at once; a save asked before the run's own and
// started after it (a route change, a new conversation, an acknowledgement: the list as shown,
// the conversations as shown) writes the run bound to its conversation, never a task without
// one, and the run's own save then finds it there. A conversation gone meanwhile comes back.
TEST_F(StudioSessionHistoryTest, SavesAskedBeforeARunsOwnBindItsTask) {
    auto& history = makeHistory();
    restoreHere(history);
    const auto a = finishedRecord("task-a");
    show(titled("before", {a}));
    std::vector<std::string> answers;
    const auto answer = [&answers](std::string name) {
        return [&answers, name](bool saved) { answers.push_back(name + (saved ? " saved" : " refused")); };
    };
    history.persistTasks({a}, shown(), false, answer("first"));
    // Asked before the run started, made when it starts: the list and the conversations as shown.
    history.persistPlanned([] { return StudioSessionHistory::Plan{}; }, false, answer("route"));
    auto x = finishedRecord("task-x");
    x.state = "running";
    history.holdUnsaved(x, test::conversation("session-1", {}));
    ASSERT_EQ(idsOf(history.savedTasks()), (std::vector<std::string>{"task-x"}));
    // The run's own save, as the execution makes it: its task bound into the conversation shown.
    history.persistPlanned(
        [&] {
            auto state = shown();
            auto& ids = state.sessions.at(0).taskIds;
            if (std::find(ids.begin(), ids.end(), x.id) == ids.end()) ids.push_back(x.id);
            return StudioSessionHistory::Plan{history.sharedSavedTasks(), state};
        },
        true, answer("run"));
    // Held while the saves before it land.
    ASSERT_TRUE(waitFor([&] { return !history.isSavingSession(); }));
    EXPECT_EQ(answers, (std::vector<std::string>{"first saved", "route saved", "run saved"}));
    EXPECT_EQ(history.sessionIssue(), std::nullopt);
    EXPECT_EQ(idsOf(history.savedTasks()), (std::vector<std::string>{"task-x", "task-a"}));
    const auto stored = NativeStudioSessionStore(studio()).load();
    EXPECT_EQ(stored.revision, 3);
    ASSERT_EQ(stored.conversations->sessions.size(), 1u);
    EXPECT_EQ(stored.conversations->sessions.at(0).taskIds, (std::vector<std::string>{"task-a", "task-x"}));

    // A run whose conversation is gone from those shown when an earlier save starts: it comes back
    // with the task in it.
    show(*stored.conversations);
    auto y = finishedRecord("task-y");
    y.state = "running";
    history.persistTasks(history.savedTasks(), shown(), false, answer("third"));
    history.persistPlanned([] { return StudioSessionHistory::Plan{}; }, false, answer("second route"));
    history.holdUnsaved(y, test::conversation("session-y", {}));
    ASSERT_TRUE(waitFor([&] { return !history.isSavingSession(); }));
    EXPECT_EQ(answers, (std::vector<std::string>{"first saved", "route saved", "run saved", "third saved",
                                                 "second route saved"}));
    EXPECT_EQ(history.sessionIssue(), std::nullopt);
    const auto again = NativeStudioSessionStore(studio()).load();
    ASSERT_EQ(again.conversations->sessions.size(), 2u);
    EXPECT_EQ(again.conversations->sessions.at(1).id, "session-y");
    EXPECT_EQ(again.conversations->sessions.at(1).taskIds, (std::vector<std::string>{"task-y"}));
    EXPECT_EQ(again.records.front().id, "task-y");
}

// A save that loses its revision to another writer keeps the list it had and says so; while a
// background restoration reads, and after one failed, saves are refused at once.
TEST_F(StudioSessionHistoryTest, SavesRefusedAroundRestoration) {
    seed({finishedRecord("task-a")});
    auto& history = makeHistory();
    history.restoreSavedTasksInBackground();
    EXPECT_TRUE(history.isRestoringSession());
    std::optional<bool> during;
    history.persistTasks({}, std::nullopt, false, [&during](bool saved) { during = saved; });
    EXPECT_EQ(during, false);
    EXPECT_FALSE(history.isSavingSession());
    ASSERT_TRUE(waitFor([&] { return !history.isRestoringSession(); }));
    EXPECT_EQ(told, (std::vector<std::string>{"restoring", "show", "route", "gate down", "project with evidence",
                                              "restored", "preference", "availability"}));
    EXPECT_EQ(idsOf(history.savedTasks()), std::vector<std::string>{"task-a"});

    // Another writer moves the file on: this save names a revision that is gone.
    seed({finishedRecord("task-a"), finishedRecord("task-b")});
    std::optional<bool> stale;
    history.persistTasks(history.savedTasks(), std::nullopt, false, [&stale](bool saved) { stale = saved; });
    ASSERT_TRUE(waitFor([&] { return stale.has_value(); }));
    EXPECT_EQ(stale, false);
    EXPECT_EQ(history.sessionIssue(), StudioSessionHistory::notSavedIssue(NativeStudioSessionStaleRevision::sentence));
    EXPECT_EQ(idsOf(history.savedTasks()), std::vector<std::string>{"task-a"});

    // An unreadable file: the restoration fails, the file stays as it was, nothing is saved.
    test::writeFile(studio() / "native-studio-session.json", "{not json");
    auto& failed = makeHistory();
    told.clear();
    restoreHere(failed);
    EXPECT_TRUE(failed.sessionRestorationFailed());
    EXPECT_EQ(failed.sessionIssue(), StudioSessionHistory::readFailedIssue);
    EXPECT_TRUE(told.empty());
    std::optional<bool> after;
    failed.persistTasks({finishedRecord("task-c")}, std::nullopt, false, [&after](bool saved) { after = saved; });
    EXPECT_EQ(after, false);
    EXPECT_EQ(test::readFile(studio() / "native-studio-session.json"), "{not json");
}

// A save whose new file landed but whose folder flush or read-back could not be made is taken as
// saved: the revision moves on, the notice says it was written but not confirmed, nothing waits
// to be saved and the next save lands without a retry. A failure before the rename keeps the old
// revision and says it was not saved and what to do.
TEST_F(StudioSessionHistoryTest, UnconfirmedSaveIsTakenAsSaved) {
    if (!fault::available()) GTEST_SKIP() << "fault hook not compiled in";
    const auto a = finishedRecord("task-a");
    const auto b = finishedRecord("task-b");
    const auto c = finishedRecord("task-c");
    const std::string unconfirmedNotice = "notice 작업 기록을 썼지만 디스크에 기록됐는지 확인하지 못했습니다.";
    int unconfirmed = 0;
    int failed = 0;
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        made.reset();
        test::removeTree(studio());
        (void)seed({a});
        auto& history = makeHistory();
        restoreHere(history);
        ASSERT_EQ(history.sessionRevision(), 1);
        told.clear();
        show(test::oneConversation({a, b}));
        std::optional<bool> first;
        bool fired = false;
        {
            // The save's worker counts its calls with this thread's.
            fault::Scope scope(nth, EIO);
            history.persistTasks({a, b}, std::nullopt, false, [&first](bool saved) { first = saved; });
            ASSERT_TRUE(waitFor([&] { return first.has_value(); }));
            fired = fault::fired();
        }
        if (!fired) {
            EXPECT_EQ(first, true);
            break;
        }
        const auto stored = NativeStudioSessionStore(studio()).load();
        if (stored.revision == 2) {
            EXPECT_EQ(first, true);
            EXPECT_EQ(history.sessionRevision(), 2);
            EXPECT_EQ(history.sessionIssue(), std::nullopt);
            if (std::find(told.begin(), told.end(), unconfirmedNotice) != told.end()) ++unconfirmed;
            show(test::oneConversation({a, b, c}));
            std::optional<bool> next;
            history.persistTasks({a, b, c}, std::nullopt, false, [&next](bool saved) { next = saved; });
            ASSERT_TRUE(waitFor([&] { return next.has_value(); }));
            EXPECT_EQ(next, true);
            EXPECT_EQ(NativeStudioSessionStore(studio()).load().revision, 3);
        } else {
            ++failed;
            EXPECT_EQ(first, false);
            EXPECT_EQ(stored.revision, 1);
            EXPECT_EQ(history.sessionRevision(), 1);
            ASSERT_TRUE(history.sessionIssue());
            EXPECT_TRUE(history.sessionIssue()->ends_with(StudioSessionHistory::notSavedAdvice))
                << *history.sessionIssue();
        }
        ASSERT_TRUE(waitFor([&] { return !history.isSavingSession(); }));
    }
    // The folder's flush and the read-back each fail once after the rename.
    EXPECT_GE(unconfirmed, 2);
    EXPECT_GT(failed, 0);
}

// A start while another process holds the session file's lock shows no empty history and no
// read failure: once a wait has run out the page says it is waiting, the worker reads again on
// its own, and the history appears as soon as the lock frees, with nothing asked of the person.
// Rows: freed during the second wait (a lock held about 3 s), and held through several waits.
TEST_F(StudioSessionHistoryTest, RestorationWaitsForALockHeldElsewhere) {
    struct Row {
        const char* label;
        std::size_t timedOutWaits; // waits run out before the holder lets go
    };
    for (const Row row : {Row{"freed during the second wait", 1}, Row{"held through three waits", 3}}) {
        SCOPED_TRACE(row.label);
        seed({finishedRecord("task-a"), finishedRecord("task-b")});
        const test::LogCapture log;
        auto holder = std::make_unique<test::LockHeldElsewhere>(studio() / NativeStudioSessionStore::lockFileName);
        ASSERT_TRUE(holder->held());
        auto& history = makeHistory();
        told.clear();
        history.restoreSavedTasksInBackground();
        const auto timedOut = [&log] { return log.matching("warning", "lockTimeout").size(); };
        ASSERT_TRUE(QTest::qWaitFor([&] { return timedOut() >= row.timedOutWaits; }, 60'000));
        ASSERT_TRUE(waitFor([&] { return history.sessionIssue().has_value(); }));

        // Waiting, not failed: nothing shown yet, saves still refused, no click needed later.
        EXPECT_EQ(history.sessionIssue(), StudioSessionHistory::waitingIssue);
        EXPECT_TRUE(history.isRestoringSession());
        EXPECT_FALSE(history.sessionRestorationFailed());
        EXPECT_TRUE(history.savedTasks().empty());
        EXPECT_EQ(told, std::vector<std::string>{"restoring"});

        holder->release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !history.isRestoringSession(); }, 60'000));
        EXPECT_EQ(history.sessionIssue(), std::nullopt);
        EXPECT_FALSE(history.sessionRestorationFailed());
        EXPECT_EQ(idsOf(history.savedTasks()), (std::vector<std::string>{"task-a", "task-b"}));
        EXPECT_EQ(told, (std::vector<std::string>{"restoring", "show", "route", "gate down", "project with evidence",
                                                  "restored", "preference", "availability"}));
        made.reset();
    }
}

// A task found running becomes interrupted and raises the gate with its notice; the person's
// acknowledgement waits for a live run, then saves the acknowledged state and lowers the gate.
TEST_F(StudioSessionHistoryTest, RecoveryGateFromRestorationToAcknowledgement) {
    auto running = finishedRecord("task-a");
    running.state = "running";
    running.response = "";
    seed({running, finishedRecord("task-b")});
    auto& history = makeHistory();
    restoreHere(history);
    ASSERT_EQ(history.savedTasks().size(), 2U);
    EXPECT_EQ(history.savedTasks()[0].state, "interrupted");
    EXPECT_EQ(history.savedTasks()[0].response, StudioSessionHistory::restorationNotice);
    EXPECT_EQ(history.savedTasks()[1].state, "succeeded");
    EXPECT_TRUE(history.requiresRecoveryAcknowledgement());
    EXPECT_EQ(told,
              (std::vector<std::string>{"show", "route", "gate up",
                                        std::string("notice ") + StudioSessionHistory::recoveryGateNotice, "project"}));
    // Restoring only reads: the file still says "running".
    EXPECT_EQ(NativeStudioSessionStore(studio()).load().records.at(0).state, "running");

    executing = true;
    told.clear();
    history.acknowledgeRecoveredTasks();
    EXPECT_FALSE(history.isSavingSession());
    EXPECT_TRUE(told.empty());

    executing = false;
    history.acknowledgeRecoveredTasks();
    ASSERT_TRUE(waitFor([&] { return !history.isSavingSession(); }));
    EXPECT_FALSE(history.requiresRecoveryAcknowledgement());
    EXPECT_EQ(told, (std::vector<std::string>{"saving", "stored 첫 대화", "gate down",
                                              std::string("notice ") + StudioSessionHistory::acknowledgedNotice,
                                              "project", "availability", "saved"}));
    const auto stored = NativeStudioSessionStore(studio()).load().records;
    EXPECT_EQ(stored.at(0).state, "interrupted_acknowledged");
    EXPECT_EQ(stored.at(1).state, "succeeded");
    // Nothing is left to acknowledge.
    told.clear();
    history.acknowledgeRecoveredTasks();
    EXPECT_TRUE(told.empty());
}

// A process killed after a run's own record was made durable and before the list holding it was
// saved loses nothing: the next start shows the run first, interrupted, in its conversation, with
// the gate up; a kill inside the start record's write leaves the list as it was or the same.
// Acknowledging saves the run into the list and drops its start record.
TEST_F(StudioSessionHistoryTest, RunKilledBeforeItsListSaveIsRestoredInterrupted) {
    const std::vector stored{finishedRecord("task-a"), finishedRecord("task-b")};
    auto run = finishedRecord("task-run");
    run.state = "running";
    run.response = "";
    const NativeStudioRunStart start{run, test::conversation("session-1", {run.id})};
    const auto restore = [&]() -> StudioSessionHistory& {
        made.reset();
        told.clear();
        auto& history = makeHistory();
        restoreHere(history);
        return history;
    };
    const auto reset = [&] {
        test::removeTree(studio());
        (void)seed(stored);
    };
    (void)test::forEachKilledCall(
        reset, [&] { NativeStudioSessionStore(studio()).preserveStart(start); },
        [&] {
            const auto& history = restore();
            EXPECT_FALSE(history.sessionRestorationFailed());
            const auto ids = idsOf(history.savedTasks());
            EXPECT_TRUE(ids.size() == 2 || ids.front() == "task-run");
            EXPECT_EQ(std::vector(ids.end() - 2, ids.end()), (std::vector<std::string>{"task-a", "task-b"}));
        });

    // The run's record is written, then the process ends before the list is saved.
    reset();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            NativeStudioSessionStore(studio()).preserveStart(start);
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(NativeStudioSessionStore(studio()).load().records.size(), 2u);

    auto& history = restore();
    EXPECT_EQ(idsOf(history.savedTasks()), (std::vector<std::string>{"task-run", "task-a", "task-b"}));
    EXPECT_EQ(history.savedTasks()[0].state, "interrupted");
    EXPECT_EQ(history.savedTasks()[0].response, StudioSessionHistory::restorationNotice);
    EXPECT_TRUE(history.requiresRecoveryAcknowledgement());
    EXPECT_EQ(shown().sessions.at(0).taskIds, (std::vector<std::string>{"task-a", "task-b", "task-run"}));

    history.acknowledgeRecoveredTasks();
    ASSERT_TRUE(waitFor([&] { return !history.isSavingSession(); }));
    EXPECT_FALSE(history.requiresRecoveryAcknowledgement());
    NativeStudioSessionStore store(studio());
    const auto saved = store.load();
    EXPECT_EQ(idsOf(saved.records), (std::vector<std::string>{"task-run", "task-a", "task-b"}));
    EXPECT_EQ(saved.records.at(0).state, "interrupted_acknowledged");
    EXPECT_TRUE(store.recoverableStarts().empty());
}

} // namespace
} // namespace tavrix::StudioSessionHistoryTests
