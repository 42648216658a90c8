// Role execution over the real coordinator and fake provider scripts: approval and lease
// refusals, the outcome of each kind of completion, the dispatch read-back, risk held after
// the run, cancellation, risk stops and reconciliation of an unconfirmed role.
#include "fakes/FakeStubbornProcessDriver.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "support/LeftOutRows.hpp"
#include "support/workflow/WorkflowRunFixture.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

namespace tavrix::NativeAgentWorkflowExecutionTests {
namespace {

using namespace test;

// A file worker on a thread of its own, for checkpoint writes and pre-launch reads alike: what
// is handed over runs there in order, and each answer goes to the owner thread through `post`.
// Handed-over steps still waiting are run before the thread ends.
class FileWorker {
  public:
    explicit FileWorker(Workflow::Executor post) : post_(std::move(post)), thread_([this] { loop(); }) {}
    ~FileWorker() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        thread_.join();
    }
    FileWorker(const FileWorker&) = delete;
    FileWorker& operator=(const FileWorker&) = delete;

    [[nodiscard]] Workflow::CheckpointWriter steps() {
        return [this](std::function<void()> write, std::function<void(std::exception_ptr)> landed) {
            {
                const std::lock_guard lock(mutex_);
                steps_.emplace_back(std::move(write), std::move(landed));
            }
            ready_.notify_all();
        };
    }

  private:
    void loop() {
        for (;;) {
            std::pair<std::function<void()>, std::function<void(std::exception_ptr)>> step;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return stopping_ || !steps_.empty(); });
                if (steps_.empty()) return;
                step = std::move(steps_.front());
                steps_.pop_front();
            }
            std::exception_ptr failure;
            try {
                step.first();
            } catch (...) {
                failure = std::current_exception();
            }
            post_([landed = std::move(step.second), failure] { landed(failure); });
        }
    }

    Workflow::Executor post_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::pair<std::function<void()>, std::function<void(std::exception_ptr)>>> steps_;
    bool stopping_ = false;
    std::thread thread_;
};

class WorkflowExecution : public WorkflowRunTest {
  protected:
    bool leaseFree(const std::string& runID, const std::string& roleID) {
        try {
            (void)journal().acquireRoleLease(runID, roleID);
            return true;
        } catch (const Error<JE>& error) {
            EXPECT_EQ(error.code(), JE::leaseBusy);
            return false;
        }
    }
    // Where a gated agent writes its process id.
    fs::path agentFile() const { return sandbox.work() / "agent-pid"; }
    // A poll hook that, at the first poll, opens the gate of the agent that wrote agentFile() and
    // waits until that agent has exited (its parent, this process, has not reaped it yet).
    std::function<void()> releaseAndAwaitExit() {
        return [this, released = false]() mutable {
            if (released) return;
            released = true;
            const auto agent = [this]() -> pid_t {
                std::ifstream in(agentFile());
                long id = 0;
                return in >> id ? static_cast<pid_t>(id) : 0;
            };
            const auto exited = [](pid_t id) {
                siginfo_t info{};
                return ::waitid(P_PID, static_cast<id_t>(id), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                       info.si_pid == id;
            };
            // Bounds far beyond a shell's start and end on a busy machine, so that a lost agent
            // fails the test instead of hanging it; they decide nothing otherwise.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            pid_t id = 0;
            while ((id = agent()) == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            openGate();
            while (id != 0 && !exited(id) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_TRUE(id != 0 && exited(id)) << "the agent did not exit";
        };
    }

    // Pumps the owner's jobs until the agent's first poll.
    void untilPolled() {
        ASSERT_TRUE(owner->pumpUntil([&] { return polled.load(); }));
    }
    std::atomic<bool> polled{false};

    // Checkpoint writes kept in order until the test writes them.
    using Handed = std::vector<std::pair<std::function<void()>, std::function<void(std::exception_ptr)>>>;
    static Workflow::CheckpointWriter keptIn(Handed& handed) {
        return [&handed](std::function<void()> write, std::function<void(std::exception_ptr)> landed) {
            handed.emplace_back(std::move(write), std::move(landed));
        };
    }
    // Runs the first kept write, into a journal folder with group bits unless `writable`; its failure.
    std::exception_ptr writeFirst(Handed& handed, bool writable) {
        if (!writable) {
            EXPECT_EQ(::chmod(folder().c_str(), 0750), 0);
        }
        std::exception_ptr failure;
        try {
            handed.front().first();
        } catch (...) {
            failure = std::current_exception();
        }
        EXPECT_EQ(::chmod(folder().c_str(), 0700), 0);
        return failure;
    }

    // The saved run edited on disk at the same revision, with a valid digest.
    void editSaved(const std::string& runID) {
        auto saved = journal().load(runID);
        ASSERT_TRUE(saved);
        saved->checkpoint.stopped = true;
        const J envelope{{"schema", Journal::checkpointSchema},
                         {"revision", saved->revision},
                         {"checkpoint", saved->checkpoint.toJSON()},
                         {"sha256", Journal::digest(saved->checkpoint)}};
        writeFile(runFile(runID), Journal::encode(envelope));
    }
};

// Confirmation refusals change nothing: another digest, no journal, a lease held elsewhere.
TEST_F(WorkflowExecution, ConfirmationRefusals) {
    const auto run = makeRun({role("a")});
    const auto scope = run->prepare("a");
    EXPECT_THROW_CASE((void)run->confirmAndExecute("a", "other"), WE::approvalMismatch);
    EXPECT_THROW_CASE((void)run->confirmAndExecute("b", scope.scopeDigest), WE::approvalMismatch);

    {
        const auto held = journal().acquireRoleLease("run-1", "a");
        EXPECT_THROW_CASE((void)run->confirmAndExecute("a", scope.scopeDigest), JE::leaseBusy);
    }
    EXPECT_EQ(run->states().at("a"), "awaiting_approval");
    EXPECT_TRUE(run->preparedInput("a", scope.scopeDigest));
    EXPECT_EQ(journal().load("run-1")->checkpoint.states.at("a"), "awaiting_approval");

    CancellationSource cancelled;
    cancelled.request_stop();
    EXPECT_THROW_CASE((void)run->confirmAndExecute("a", scope.scopeDigest, cancelled.get_token()),
                      CancellationError::cancelled);

    const auto unsaved = makeRun({role("a")}, false, false, "run-2");
    const auto unsavedScope = unsaved->prepare("a");
    EXPECT_THROW_CASE((void)unsaved->confirmAndExecute("a", unsavedScope.scopeDigest), WE::executionContractRequired);
    EXPECT_EQ(starts(), 0);
}

// Each kind of completion gives its role state; a role whose process is known to have ended
// releases its lease, the outcome is saved, and the task id names run and role.
TEST_F(WorkflowExecution, Outcomes) {
    struct Row {
        const char* label;
        std::string script;
        std::string completionState;
        std::string roleState;
        bool exitedBeforeAPoll = false;
    };
    // Output over the limit ends the agent at the next poll unless it has exited by then. The
    // agent that exits waits for the gate, which the first poll's sleep opens; that sleep then
    // waits until the agent has exited, so no poll sees it running with its output cut.
    const std::string writesThenExits = "echo $$ > '" + agentFile().string() + ".new'; /bin/mv '" +
                                        agentFile().string() + ".new' '" + agentFile().string() + "'; " +
                                        gated("%020000d");
    const std::vector<Row> rows{
        {"succeeded with text", "printf 'done/1'", "succeeded", "succeeded"},
        {"empty output", "exit 0", "failed", "failed"},
        {"truncated output, exited", writesThenExits, "succeeded", "failed", true},
        {"truncated output, still running", "printf '%020000d' 0; while :; do /bin/sleep 0.01; done", "failed",
         "failed"},
        {"failing agent", "echo no >&2; exit 3", "failed", "failed"},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        fake(row.script);
        onPoll = row.exitedBeforeAPoll ? releaseAndAwaitExit() : std::function<void()>();
        const auto runID = "run-" + std::to_string(++index);
        const auto run = makeRun({role("a"), role("b", {"a"})}, true, false, runID);
        int changes = 0;
        run->onChange = [&] { ++changes; };
        const auto completion = execute(*run, "a");
        EXPECT_EQ(completion.taskID, "agent-" + runID + "-a");
        EXPECT_EQ(completion.state, row.completionState);
        ASSERT_TRUE(completion.receipt);
        EXPECT_TRUE(completion.receipt->exitCode);
        EXPECT_EQ(run->states().at("a"), row.roleState);
        EXPECT_EQ(run->completions().at("a"), completion);
        EXPECT_FALSE(run->isRunning());
        EXPECT_TRUE(leaseFree(runID, "a"));
        const auto saved = journal().load(runID);
        EXPECT_EQ(saved->checkpoint.states.at("a"), row.roleState);
        EXPECT_EQ(saved->revision, run->journalRevision());
        if (row.roleState == "succeeded") {
            EXPECT_EQ(completion.text, "done/1");
            EXPECT_EQ(run->readyRoleIDs(), std::vector<std::string>{"b"});
        } else {
            EXPECT_TRUE(run->stopped());
            EXPECT_EQ(run->states().at("b"), "blocked");
        }
        EXPECT_GE(changes, 2);
    }
    EXPECT_EQ(starts(), 5);
}

// A run cancelled while its agent runs ends "cancelled" with the broker's cancelled receipt and
// exit code, and releases its lease; another role can be prepared meanwhile.
TEST_F(WorkflowExecution, CancelledWhileRunning) {
    const auto driver = std::make_shared<FakeStubbornProcessDriver>();
    coordinator = makeCoordinator(driver);
    onPoll = [this] { polled = true; };
    onWatch = [driver] { driver->process->exited = true; };
    const auto run = makeRun({role("a"), role("c")});
    const auto scope = run->prepare("a");
    EXPECT_THROW_CASE(run->cancelExecution("a"), WE::notReady);
    auto future = run->confirmAndExecute("a", scope.scopeDigest);
    EXPECT_TRUE(run->isRunning());
    untilPolled();
    EXPECT_EQ(run->states().at("a"), "running");
    EXPECT_EQ(journal().load("run-1")->checkpoint.states.at("a"), "running");
    EXPECT_FALSE(leaseFree("run-1", "a"));
    EXPECT_THROW_CASE((void)run->acceptInputSnapshot(NativeArtifactInputSnapshot{}), WE::notReady);
    EXPECT_NO_THROW((void)run->prepare("c")); // the coordinator is free while the agent runs

    run->cancelExecution("a");
    const auto completion = finish(future);
    EXPECT_EQ(completion.state, "cancelled");
    ASSERT_TRUE(completion.receipt);
    EXPECT_EQ(completion.receipt->state, NativeTaskExecutionState::cancelled);
    EXPECT_TRUE(completion.receipt->exitCode);
    EXPECT_EQ(run->states().at("a"), "cancelled");
    EXPECT_TRUE(leaseFree("run-1", "a"));
    EXPECT_EQ(run->states().at("c"), "blocked"); // stopOnFailure stopped the run
}

// An agent whose end cannot be confirmed leaves its role unconfirmed with the lease held, and
// reconciliation settles it once the exit is known.
TEST_F(WorkflowExecution, UnconfirmedThenReconciled) {
    const auto driver = std::make_shared<FakeStubbornProcessDriver>();
    coordinator = makeCoordinator(driver);
    onPoll = [this] { polled = true; };
    const auto run = makeRun({role("a"), role("b")});
    const auto scope = run->prepare("a");
    auto future = run->confirmAndExecute("a", scope.scopeDigest);
    untilPolled();
    run->cancelExecution("a");
    const auto completion = finish(future);
    EXPECT_EQ(completion.state, "termination_unconfirmed");
    EXPECT_EQ(run->states().at("a"), "unconfirmed");
    EXPECT_TRUE(run->readyRoleIDs().empty());
    EXPECT_FALSE(leaseFree("run-1", "a"));
    EXPECT_FALSE(run->reconcileUnconfirmed("a"));
    EXPECT_THROW_CASE((void)run->reconcileUnconfirmed("b"), WE::notReady);

    driver->process->exited = true;
    EXPECT_TRUE(run->reconcileUnconfirmed("a"));
    EXPECT_EQ(run->states().at("a"), "cancelled");
    EXPECT_TRUE(leaseFree("run-1", "a"));
    EXPECT_EQ(journal().load("run-1")->checkpoint.states.at("a"), "cancelled");
}

// A saved run that no longer equals the run in memory is never launched: the read-back text,
// the role failed, nothing started.
TEST_F(WorkflowExecution, CheckpointEditedBeforeLaunch) {
    const auto run = makeRun({role("a")});
    const auto scope = run->prepare("a");
    auto future = run->confirmAndExecute("a", scope.scopeDigest);
    // Edited on disk at the same revision, with a valid digest.
    auto saved = journal().load("run-1");
    ASSERT_TRUE(saved);
    saved->checkpoint.stopped = true;
    const J envelope{{"schema", Journal::checkpointSchema},
                     {"revision", saved->revision},
                     {"checkpoint", saved->checkpoint.toJSON()},
                     {"sha256", Journal::digest(saved->checkpoint)}};
    writeFile(runFile("run-1"), Journal::encode(envelope));

    const auto completion = finish(future);
    EXPECT_EQ(completion.state, "risk_held_before_start");
    EXPECT_EQ(completion.text, std::string(Workflow::readbackHeldText));
    EXPECT_FALSE(completion.receipt);
    EXPECT_EQ(run->states().at("a"), "failed");
    EXPECT_EQ(run->persistenceIssue(), "dispatch_readback_failed");
    EXPECT_TRUE(leaseFree("run-1", "a"));
    EXPECT_EQ(starts(), 0);
}

// A risk signal reported while the agent runs turns its success into "risk_held_after_execution",
// fails the role, stops the run and blocks its dependants.
TEST_F(WorkflowExecution, RiskReportedDuringRun) {
    fake(gated("done"));
    onPoll = [this] {
        signalAll = true;
        openGate();
    };
    const auto run = makeRun({role("a", {}, false), role("b", {"a"}), role("c")});
    const auto completion = execute(*run, "a");
    EXPECT_EQ(completion.state, "risk_held_after_execution");
    EXPECT_EQ(completion.text, "done");
    EXPECT_EQ(run->states().at("a"), "failed");
    EXPECT_TRUE(run->stopped());
    EXPECT_EQ(run->states().at("b"), "blocked");
    EXPECT_EQ(run->states().at("c"), "blocked");
    EXPECT_EQ(run->riskReceipts().at("a").status, "held");
    EXPECT_EQ(starts(), 1);
}

// A risk stop needs a held receipt; an accepted one stops the run and cancels the agent, a
// second one is refused, and the signal still reported holds the outcome after the run.
TEST_F(WorkflowExecution, RiskStop) {
    const auto driver = std::make_shared<FakeStubbornProcessDriver>();
    coordinator = makeCoordinator(driver);
    onPoll = [this] { polled = true; };
    onWatch = [driver] { driver->process->exited = true; };
    const auto run = makeRun({role("a"), role("b")});
    const auto scope = run->prepare("a");
    auto future = run->confirmAndExecute("a", scope.scopeDigest);
    untilPolled();
    EXPECT_THROW_CASE((void)run->requestRiskStop("a"), NativeAgentRiskError::invalidObservation);
    EXPECT_EQ(run->riskReceipts().at("a").status, "no_reported_risk");
    signalled.insert("a");
    const auto receipt = run->requestRiskStop("a");
    EXPECT_EQ(receipt.status, "held");
    EXPECT_TRUE(run->stopped());
    EXPECT_EQ(run->states().at("b"), "blocked");
    EXPECT_TRUE(journal().load("run-1")->checkpoint.stopped);
    EXPECT_THROW_CASE((void)run->requestRiskStop("a"), WE::notReady);
    const auto completion = finish(future);
    EXPECT_EQ(completion.state, "risk_held_after_execution");
    ASSERT_TRUE(completion.receipt);
    EXPECT_EQ(completion.receipt->state, NativeTaskExecutionState::cancelled);
    EXPECT_EQ(run->states().at("a"), "failed");
    EXPECT_TRUE(leaseFree("run-1", "a"));
}

// An approval the authority no longer holds sends the role back to awaiting approval, saved,
// with its lease released and nothing started.
TEST_F(WorkflowRunTest, ApprovalNotConfirmed) {
    const auto run = makeRun({role("a")});
    const auto scope = run->prepare("a");
    coordinator->cancelExecutionApprovalPreparation(scope);
    EXPECT_THROW((void)run->confirmAndExecute("a", scope.scopeDigest),
                 Error<NativeTaskExecutionApprovalAuthorityError>);
    EXPECT_EQ(run->states().at("a"), "awaiting_approval");
    EXPECT_TRUE(run->preparedInput("a", scope.scopeDigest));
    EXPECT_EQ(journal().load("run-1")->checkpoint.states.at("a"), "awaiting_approval");
    EXPECT_NO_THROW((void)journal().acquireRoleLease("run-1", "a"));
    EXPECT_EQ(starts(), 0);
}

// An outcome that cannot be saved is reported instead of the completion; the run keeps it in
// memory, is frozen, and keeps the lease.
TEST_F(WorkflowRunTest, OutcomeNotSaved) {
    fake(gated("done"));
    onPoll = [this] {
        (void)::chmod(folder().c_str(), 0750);
        openGate();
    };
    const auto run = makeRun({role("a")});
    const auto scope = run->prepare("a");
    auto future = run->confirmAndExecute("a", scope.scopeDigest);
    ASSERT_TRUE(
        owner->pumpUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_THROW_CASE((void)future.get(), JE::unsafeStorage);
    EXPECT_EQ(run->states().at("a"), "succeeded");
    EXPECT_EQ(run->persistenceIssue(), "checkpoint_write_failed");
    EXPECT_TRUE(run->readyRoleIDs().empty());
    ASSERT_EQ(::chmod(folder().c_str(), 0700), 0);
    EXPECT_THROW_CASE((void)journal().acquireRoleLease("run-1", "a"), JE::leaseBusy);
    EXPECT_EQ(journal().load("run-1")->checkpoint.states.at("a"), "running");
}

// With a checkpoint writer the end's checkpoint is handed over as a copy: the run shows the end
// at once, the journal and the outcome follow the write. A failed write sets the persistence
// issue, keeps the lease and fails the outcome, as a failed save at once does.
TEST_F(WorkflowExecution, EndWrittenByTheCheckpointWriter) {
    coordinator = makeCoordinator();
    for (const bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "written" : "write failed");
        const std::string runID = writable ? "run-1" : "run-2";
        Handed handed;
        const auto writer = keptIn(handed);
        Workflow run(runID, "Fix the login bug", {role("a")}, coordinator, journal(), false, riskCheck(), nullptr,
                     std::nullopt, executor(), writer);
        const auto scope = run.prepare("a");
        auto future = run.confirmAndExecute("a", scope.scopeDigest);
        ASSERT_TRUE(owner->pumpUntil([&] { return !handed.empty(); }));
        EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        EXPECT_EQ(run.states().at("a"), "succeeded");
        EXPECT_TRUE(run.checkpointsPending());
        EXPECT_EQ(journal().load(runID)->checkpoint.states.at("a"), "running");

        const auto failure = writeFirst(handed, writable);
        EXPECT_EQ(failure == nullptr, writable);
        handed.front().second(failure);
        ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_FALSE(run.checkpointsPending());
        const auto saved = journal().load(runID);
        if (writable) {
            EXPECT_EQ(future.get().state, "succeeded");
            EXPECT_EQ(saved->revision, 4);
            EXPECT_EQ(saved->checkpoint.states.at("a"), "succeeded");
            EXPECT_EQ(run.journalRevision(), 4);
            EXPECT_EQ(run.persistenceIssue(), std::nullopt);
            EXPECT_TRUE(leaseFree(runID, "a"));
        } else {
            EXPECT_THROW_CASE((void)future.get(), JE::unsafeStorage);
            EXPECT_EQ(saved->revision, 3);
            EXPECT_EQ(saved->checkpoint.states.at("a"), "running");
            EXPECT_EQ(run.journalRevision(), 3);
            EXPECT_EQ(run.persistenceIssue(), "checkpoint_write_failed");
            EXPECT_FALSE(leaseFree(runID, "a"));
        }
        EXPECT_EQ(handed.size(), 1U);
    }
}

// A start in two halves: the first takes the lease, saves "running" and reads it back, and
// nothing starts until the second. A second half without a first, twice, or after a first that
// could not save, is refused.
TEST_F(WorkflowExecution, StartInTwoHalves) {
    const auto run = makeRun({role("a")});
    const auto scope = run->prepare("a");
    EXPECT_THROW_CASE((void)run->startExecution("a"), WE::notReady);
    run->beginExecution("a", scope.scopeDigest);
    EXPECT_EQ(run->states().at("a"), "running");
    const auto saved = journal().load("run-1");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->revision, 3);
    EXPECT_EQ(saved->checkpoint.states, run->states());
    EXPECT_FALSE(leaseFree("run-1", "a"));
    EXPECT_EQ(starts(), 0);

    auto future = run->startExecution("a");
    EXPECT_THROW_CASE((void)run->startExecution("a"), WE::notReady);
    EXPECT_EQ(finish(future).state, "succeeded");
    EXPECT_EQ(run->states().at("a"), "succeeded");
    EXPECT_EQ(journal().load("run-1")->revision, 4);
    EXPECT_EQ(run->persistenceIssue(), std::nullopt);
    EXPECT_TRUE(leaseFree("run-1", "a"));
    EXPECT_EQ(starts(), 1);

    const auto unsaved = makeRun({role("a")}, true, false, "run-2");
    const auto second = unsaved->prepare("a");
    ASSERT_EQ(::chmod(folder().c_str(), 0750), 0);
    EXPECT_ANY_THROW(unsaved->beginExecution("a", second.scopeDigest));
    ASSERT_EQ(::chmod(folder().c_str(), 0700), 0);
    EXPECT_THROW_CASE((void)unsaved->startExecution("a"), WE::notReady);
    EXPECT_EQ(journal().load("run-2")->checkpoint.states.at("a"), "awaiting_approval");
    EXPECT_TRUE(leaseFree("run-2", "a"));
    EXPECT_EQ(starts(), 1);
}

// The check just before the agent starts refuses what changed after the task passed its
// dispatch: the saved run edited, a bound skill rewritten, a risk reported. The role fails held
// with the coordinator's text, the run keeps no persistence issue, nothing starts and the lease
// is free; the same with the check's reads on a file worker shared with the checkpoint writer.
// Unchanged, it runs.
TEST_F(WorkflowExecution, PreLaunchRefusals) {
    coordinator = makeCoordinator();
    const auto alpha = boundSkill();
    const auto document = alpha.folder / "references" / "a.md";
    auto bound = role("a");
    bound.skills = {alpha.skill};
    struct Case {
        const char* name;
        std::function<void(const std::string& runID)> change; // none: nothing changes
    };
    const std::vector<Case> cases{
        {"unchanged", nullptr},
        {"saved run edited", [this](const std::string& runID) { editSaved(runID); }},
        {"bound skill rewritten", [&document](const std::string&) { rewrite(document, "Document B\n"); }},
        {"risk reported", [this](const std::string&) { signalled.insert("a"); }},
    };
    int runs = 0;
    for (const bool onFileWorker : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (onFileWorker ? " · reads on the file worker" : " · reads on the execution's worker"));
            rewrite(document, "Document A\n");
            signalled.clear();
            const auto runID = "run-" + std::to_string(++runs);
            FileWorker fileWorker(executor());
            Workflow run(
                runID, "Fix the login bug", {bound}, coordinator, journal(), false, riskCheck(),
                [sources = alpha.sources] { return sources; }, std::nullopt, executor(),
                onFileWorker ? fileWorker.steps() : nullptr, onFileWorker ? fileWorker.steps() : nullptr);
            const auto scope = run.prepare("a");
            run.beginExecution("a", scope.scopeDigest);
            auto future = run.startExecution("a");
            // The task body's one job: its dispatch gate passes and the agent's worker starts.
            ASSERT_TRUE(owner->pumpUntil([] { return true; }));
            const auto startsBefore = starts();
            if (c.change) c.change(runID);
            const auto completion = finish(future);
            if (!c.change) {
                EXPECT_EQ(completion.state, "succeeded");
                EXPECT_EQ(run.states().at("a"), "succeeded");
                EXPECT_EQ(starts(), startsBefore + 1);
                continue;
            }
            EXPECT_EQ(completion.state, "risk_held_before_start");
            EXPECT_EQ(completion.text, std::string(Workflow::riskHeldText));
            EXPECT_FALSE(completion.receipt);
            EXPECT_EQ(run.states().at("a"), "failed");
            EXPECT_EQ(run.persistenceIssue(), std::nullopt);
            EXPECT_EQ(journal().load(runID)->checkpoint.states.at("a"), "failed");
            EXPECT_EQ(starts(), startsBefore);
            EXPECT_TRUE(leaseFree(runID, "a"));
        }
    }
}

// Started in two halves, the approval's confirmation is the first half's, and the pre-launch
// check's reads (the lease, the saved run, the skills' sources and the bound skills) run off the
// owner thread: from the second half's call to the agent's start, the owner's calls and jobs make
// no system call, with the reads on the execution's worker or on a file worker.
TEST_F(WorkflowExecution, PreLaunchReadsRunOffTheOwnerThread) {
    if (test::leftOutWithoutFaultHook()) return;
    coordinator = makeCoordinator();
    const auto alpha = boundSkill();
    auto bound = role("a");
    bound.skills = {alpha.skill};
    int runs = 0;
    for (const bool onFileWorker : {false, true}) {
        SCOPED_TRACE(onFileWorker ? "reads on the file worker" : "reads on the execution's worker");
        struct Job {
            int systemCalls;
            bool beforeTheStart;
        };
        std::vector<Job> jobs;
        const auto startsBefore = starts();
        const Workflow::Executor counted = [this, &jobs, startsBefore](std::function<void()> job) {
            owner->post([this, &jobs, startsBefore, job = std::move(job)] {
                const bool beforeTheStart = starts() == startsBefore;
                const int calls = fault::calls();
                job();
                jobs.push_back({fault::calls() - calls, beforeTheStart});
            });
        };
        const auto runID = "run-" + std::to_string(++runs);
        FileWorker fileWorker(counted);
        Workflow run(
            runID, "Fix the login bug", {bound}, coordinator, journal(), false, riskCheck(),
            [sources = alpha.sources] { return sources; }, std::nullopt, counted,
            onFileWorker ? fileWorker.steps() : nullptr, onFileWorker ? fileWorker.steps() : nullptr);
        const auto scope = run.prepare("a");
        run.beginExecution("a", scope.scopeDigest);
        // The authority's answer is kept: a preparation dropped after it changes nothing.
        coordinator->cancelExecutionApprovalPreparation(scope);
        const int beforeTheCall = fault::calls();
        auto future = run.startExecution("a");
        EXPECT_EQ(fault::calls() - beforeTheCall, 0);
        EXPECT_EQ(finish(future).state, "succeeded");
        // The first job is the task body's dispatch gate; the check's jobs follow it.
        ASSERT_FALSE(jobs.empty());
        std::vector<int> ownerCalls;
        for (const auto& job : jobs)
            if (job.beforeTheStart) ownerCalls.push_back(job.systemCalls);
        EXPECT_GE(ownerCalls.size(), 3U);
        EXPECT_EQ(ownerCalls, std::vector<int>(ownerCalls.size(), 0));
    }
}

// The decision is taken against the run as it is once the reads are back: a run stopped while
// they wait on the file worker (a slow disk) is not launched.
TEST_F(WorkflowExecution, StoppedWhileThePreLaunchReadsWait) {
    coordinator = makeCoordinator();
    FileWorker fileWorker(executor());
    const auto writer = fileWorker.steps();
    std::atomic<int> handed{0};
    Workflow run("run-1", "Fix the login bug", {role("a"), role("b", {"a"})}, coordinator, journal(), false,
                 riskCheck(), nullptr, std::nullopt, executor(), writer,
                 [&handed, writer](std::function<void()> read, std::function<void(std::exception_ptr)> done) {
                     ++handed;
                     writer(std::move(read), std::move(done));
                 });
    const auto scope = run.prepare("a");
    run.beginExecution("a", scope.scopeDigest);
    std::promise<void> release;
    writer([held = release.get_future().share()] { held.wait(); }, [](std::exception_ptr) {});
    auto future = run.startExecution("a");
    ASSERT_TRUE(owner->pumpUntil([&] { return handed > 0; }));
    signalled.insert("a");
    (void)run.requestRiskStop("a");
    release.set_value();
    const auto completion = finish(future);
    EXPECT_EQ(completion.state, "risk_held_before_start");
    EXPECT_FALSE(completion.receipt);
    EXPECT_EQ(run.states().at("a"), "failed");
    EXPECT_EQ(run.states().at("b"), "blocked");
    EXPECT_TRUE(run.stopped());
    EXPECT_EQ(run.persistenceIssue(), std::nullopt);
    EXPECT_EQ(journal().load("run-1")->checkpoint.states.at("a"), "failed");
    EXPECT_TRUE(leaseFree("run-1", "a"));
    EXPECT_EQ(starts(), 0);
}

// With a checkpoint writer, an approval that cannot be confirmed hands the role's way back to
// awaiting approval to the writer: the refusal arrives through the future once that write has
// landed, the lease released then, as a save at once does. A failed write fails the future with
// its own error and sets the persistence issue.
TEST_F(WorkflowExecution, ApprovalNotConfirmedThroughTheCheckpointWriter) {
    coordinator = makeCoordinator();
    for (const bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "written" : "write failed");
        const std::string runID = writable ? "run-1" : "run-2";
        Handed handed;
        const auto writer = keptIn(handed);
        Workflow run(runID, "Fix the login bug", {role("a")}, coordinator, journal(), false, riskCheck(), nullptr,
                     std::nullopt, executor(), writer);
        int changes = 0;
        run.onChange = [&changes] { ++changes; };
        const auto scope = run.prepare("a");
        coordinator->cancelExecutionApprovalPreparation(scope);
        // The first half asks the authority and keeps its answer; the second acts on it.
        run.beginExecution("a", scope.scopeDigest);
        EXPECT_EQ(run.states().at("a"), "running");
        EXPECT_TRUE(handed.empty());
        auto future = run.startExecution("a");
        ASSERT_EQ(handed.size(), 1U);
        EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        EXPECT_EQ(run.states().at("a"), "awaiting_approval");
        EXPECT_TRUE(run.checkpointsPending());
        EXPECT_EQ(journal().load(runID)->checkpoint.states.at("a"), "running");
        EXPECT_FALSE(leaseFree(runID, "a"));

        const auto failure = writeFirst(handed, writable);
        EXPECT_EQ(failure == nullptr, writable);
        changes = 0;
        handed.front().second(failure);
        ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_FALSE(run.checkpointsPending());
        EXPECT_GE(changes, 1);
        EXPECT_TRUE(leaseFree(runID, "a"));
        const auto saved = journal().load(runID);
        if (writable) {
            EXPECT_THROW((void)future.get(), Error<NativeTaskExecutionApprovalAuthorityError>);
            EXPECT_EQ(saved->revision, 4);
            EXPECT_EQ(saved->checkpoint.states.at("a"), "awaiting_approval");
            EXPECT_EQ(run.journalRevision(), 4);
            EXPECT_EQ(run.persistenceIssue(), std::nullopt);
            EXPECT_TRUE(run.preparedInput("a", scope.scopeDigest));
        } else {
            EXPECT_THROW_CASE((void)future.get(), JE::unsafeStorage);
            EXPECT_EQ(saved->revision, 3);
            EXPECT_EQ(saved->checkpoint.states.at("a"), "running");
            EXPECT_EQ(run.journalRevision(), 3);
            EXPECT_EQ(run.persistenceIssue(), "checkpoint_write_failed");
        }
        EXPECT_EQ(handed.size(), 1U);
        EXPECT_EQ(starts(), 0);
    }
}

} // namespace
} // namespace tavrix::NativeAgentWorkflowExecutionTests
