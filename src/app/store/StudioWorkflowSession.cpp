/*
 * Holds the Studio's current agent workflow run and publishes its states, receipts and issues as
 * signals. Operations on the run check their gates on the GUI thread, then either act there or
 * hand the run to one workflow worker, which returns copies for the GUI thread to publish. Because
 * the session can change while an answer is under way, answers test again that the run, chat or
 * read they belong to is still the current one. Installing a run clears what belonged to the
 * former one, so an adapter, receipt or observation has to be set after the installation.
 */
#include "app/store/StudioWorkflowSession.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/kit/QuitBound.hpp"
#include "app/store/StudioSessionHistory.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/workflow/NativeAgentWorkflowPlan.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <set>

namespace tavrix {

namespace {

using WorkflowError = NativeAgentWorkflowError;

// A role in one of these states has ended. requireAgentWorkflowReplaceable asks this of each role,
// so a single role that is "queued" or "awaiting_approval" keeps the current run in place.
bool terminalState(const std::string& state) {
    return state == "succeeded" || state == "failed" || state == "blocked" || state == "cancelled";
}
// The wider test used by the registered replacement: a role that has not started may be replaced
// too, while one that is running or awaiting approval may not.
bool settledState(const std::string& state) { return state == "queued" || terminalState(state); }

// Sorts its own copy by id so that two role lists can be compared regardless of order: [b, a] and
// [a, b] come out equal. Roles sharing an id keep their relative order.
std::vector<NativeAgentWorkflowRole> sortedRoles(std::vector<NativeAgentWorkflowRole> roles) {
    std::stable_sort(roles.begin(), roles.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return roles;
}

// Erases the entry only while it still holds `value`. A finishing artifact read removes its own
// token this way and leaves alone one that a later read has put under the same role.
template <class Map, class Key>
void eraseIfHolds(Map& map, const Key& key, const std::string& value) {
    const auto found = map.find(key);
    if (found != map.end() && found->second == value) map.erase(found);
}

// Throws and catches at once to obtain a pointer to the same exception that a direct fail()
// raises. Callers of the asynchronous methods can therefore treat an immediate refusal and a
// failure from the worker alike.
template <class E>
std::exception_ptr makeErrorPtr(E code) {
    try {
        fail(code);
    } catch (...) {
        return std::current_exception();
    }
}

// What `step` threw, or nothing.
std::exception_ptr failureOf(const std::function<void()>& step) {
    // The exception is returned as a value because it has to travel in the worker's answer to the
    // callback on the other thread.
    try {
        step();
        return nullptr;
    } catch (...) {
        return std::current_exception();
    }
}

// The saved runs, or none (and whether the journal was busy) when the catalog cannot be read.
StudioWorkflowSession::SavedRuns readSavedAgentWorkflows(const NativeAgentWorkflowJournal& journal) {
    try {
        return {journal.listRunIDs(), false};
    } catch (const Error<NativeAgentWorkflowJournalError>& error) {
        GuiWorker::logFailure("saved workflow list", std::current_exception());
        // The busy code of the journal is kept apart from other failures, since
        // setSavedAgentWorkflows shows a different issue for it. nullopt means the list could not
        // be read, whereas an empty list is a successful read of an empty catalog.
        return {std::nullopt, error.code() == NativeAgentWorkflowJournalError::busy};
    } catch (...) {
        GuiWorker::logFailure("saved workflow list", std::current_exception());
        return {std::nullopt, false};
    }
}

} // namespace

StudioWorkflowSession::StudioWorkflowSession(Collaborators collaborators, StudioSessionHistory& history, Hooks hooks,
                                             QObject* parent)
    : QObject(parent), collaborators_(std::move(collaborators)), history_(history), hooks_(std::move(hooks)) {}

// Maps a field to its signal. Callers store the new value first and call this afterwards, because
// a directly connected slot runs inside the emit and would otherwise read the old value.
void StudioWorkflowSession::changed(Field field) {
    switch (field) {
    case Field::states:
        Q_EMIT agentWorkflowStatesChanged();
        break;
    case Field::persistenceIssue:
        Q_EMIT agentWorkflowPersistenceIssueChanged();
        break;
    case Field::acceptanceReceipts:
        Q_EMIT agentWorkflowAcceptanceReceiptsChanged();
        break;
    case Field::artifactReceipts:
        Q_EMIT agentWorkflowArtifactReceiptsChanged();
        break;
    case Field::riskReceipts:
        Q_EMIT agentWorkflowRiskReceiptsChanged();
        break;
    case Field::savedRunIDs:
        Q_EMIT savedAgentWorkflowRunIDsChanged();
        break;
    case Field::catalogIssue:
        Q_EMIT agentWorkflowCatalogIssueChanged();
        break;
    case Field::operationBusy:
        Q_EMIT agentWorkflowOperationBusyChanged();
        break;
    case Field::sideConversationIssue:
        Q_EMIT sideConversationIssueChanged();
        break;
    }
}

// A failed restoration counts the same as one in progress: the operations gated on this stay
// closed in both cases.
bool StudioWorkflowSession::restoring() const {
    return history_.isRestoringSession() || history_.sessionRestorationFailed();
}

// Waits at most quitWaitMs for the worker. If the drain does not succeed, the pointer is released
// without deleting the worker, so work that is still going on does not lose the object it runs on;
// the worker is then left to the end of the process.
StudioWorkflowSession::~StudioWorkflowSession() {
    if (!QuitBound::drain(*agentWorkflowWorker_, quitWaitMs)) (void)agentWorkflowWorker_.release();
}

// The same bounded wait, but the worker stays owned whatever the result; the destructor drains
// once more and decides then.
void StudioWorkflowSession::applicationWillQuit() { (void)QuitBound::drain(*agentWorkflowWorker_, quitWaitMs); }

bool StudioWorkflowSession::agentWorkflowBusy() const {
    // A step on the workflow worker holds the run: it is not read here meanwhile.
    if (agentWorkflowOperationBusy()) return true;
    if (!agentWorkflow_) return false;
    if (agentWorkflow_->isRunning()) return true;
    // A prepared role that waits for approval counts as busy although nothing is executing. The
    // published copy of the states is read here, not the run's own map.
    return std::any_of(agentWorkflowStates_.begin(), agentWorkflowStates_.end(),
                       [](const auto& entry) { return entry.second == "awaiting_approval"; });
}

void StudioWorkflowSession::requireRestored() const {
    if (restoring()) fail(WorkflowError::notReady);
}

// Stricter than requireRestored: it also refuses while the Studio executes something or has an
// approval open. Both gates throw, so the methods that answer through a callback catch the
// exception and pass it on.
void StudioWorkflowSession::requireStudioIdle() const {
    requireRestored();
    if (executing() || approvalPending()) fail(WorkflowError::notReady);
}

// Call this after the run is in place: installAgentWorkflow drops the adapter it finds.
void StudioWorkflowSession::setSideConversations(std::shared_ptr<StudioSideConversationAdapter> adapter) {
    sideConversations_ = std::move(adapter);
}

// The receipt setters replace the whole map and signal once. To change one role, callers copy the
// current map, edit the copy and hand it back.
void StudioWorkflowSession::setAgentWorkflowArtifactReceipts(
    std::map<std::string, NativeArtifactVerificationReceipt> receipts) {
    agentWorkflowArtifactReceipts_ = std::move(receipts);
    changed(Field::artifactReceipts);
}
void StudioWorkflowSession::setAgentWorkflowRiskReceipts(std::map<std::string, NativeAgentRiskReceipt> receipts) {
    agentWorkflowRiskReceipts_ = std::move(receipts);
    changed(Field::riskReceipts);
}
void StudioWorkflowSession::setAgentWorkflowAcceptanceReceipts(
    std::map<std::string, NativeAgentAcceptanceReceipt> receipts) {
    agentWorkflowAcceptanceReceipts_ = std::move(receipts);
    changed(Field::acceptanceReceipts);
}
void StudioWorkflowSession::setSideConversationIssue(std::optional<std::string> issue) {
    sideConversationIssue_ = std::move(issue);
    changed(Field::sideConversationIssue);
}

// Collects everything a new run needs into a closure that can be called on the workflow worker. It
// must be called on the session's own thread, because it reads members here; the closure then
// works from its copies and weak references and does not touch the session to build a run.
StudioWorkflowSession::AgentWorkflowMaker StudioWorkflowSession::agentWorkflowMaker() {
    // The closure reads the session's observations at the moment the run asks, so a withdrawal
    // made before that point counts; it outlives neither the map nor reads a dead session.
    std::weak_ptr<std::map<std::string, NativeAgentRiskObservation>> observations = agentWorkflowRiskObservations_;
    auto riskCheck = [observations](const std::string& roleID,
                                    const std::string&) -> std::optional<NativeAgentRiskObservation> {
        // Locking keeps the map alive for the length of the lookup. A destroyed session and a role
        // without an entry both give no observation.
        const auto held = observations.lock();
        if (!held) return std::nullopt;
        const auto found = held->find(roleID);
        if (found == held->end()) return std::nullopt;
        return found->second;
    };
    // Jobs of an execution run on the GUI thread, one queued call each; after each one the
    // session looks whether an execution it waits for has ended.
    QPointer<StudioWorkflowSession> guard(this);
    // The job is posted to the application object, so it still runs if the session has been
    // deleted; only the poll afterwards depends on the session. The queued call also means the job
    // does not run inside the caller, even when that is already on the GUI thread.
    auto executor = [guard](std::function<void()> job) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, job = std::move(job)] {
                job();
                if (guard) guard->pollAgentExecutions();
            },
            Qt::QueuedConnection);
    };
    // A role's end, a risk stop and an approval that could not be confirmed are written on the
    // workflow worker after the work before them (the sheet busy meanwhile); the run hears how
    // the write went in the write's answer, then waiting executions look.
    auto writer = [guard, worker = agentWorkflowWorker_.get()](std::function<void()> write,
                                                               std::function<void(std::exception_ptr)> landed) {
        if (!guard) return; // no worker left to write on
        // Counted before the write is posted, so the session shows busy from the moment the write
        // is due.
        guard->countAgentWorkflowSave(1);
        GuiWorker::run(
            *worker, guard.data(), [write = std::move(write)] { return failureOf(write); },
            [guard, landed = std::move(landed)](std::exception_ptr failure) {
                // The count goes down before `landed` runs, so code called from there no longer
                // finds this write in the way.
                guard->countAgentWorkflowSave(-1);
                landed(failure);
                // `landed` runs code from outside this closure that may delete the session, so the
                // guard is tested a second time.
                if (guard) guard->pollAgentExecutions();
            });
    };
    // A launch's pre-launch reads wait on the same worker, after the writes before them; the role
    // shows running meanwhile and can still be stopped.
    auto reader = [guard, worker = agentWorkflowWorker_.get()](std::function<void()> read,
                                                               std::function<void(std::exception_ptr)> done) {
        if (!guard) return; // the execution's wait ends with the dropped answer
        GuiWorker::run(
            *worker, guard.data(), [read = std::move(read)] { return failureOf(read); }, std::move(done));
    };
    // The collaborators are copied into the closure here, on the calling thread, which lets the
    // closure run on the worker without reading collaborators_.
    return [riskCheck, executor, writer, reader, coordinator = collaborators_.taskCoordinator,
            journal = collaborators_.journal, skills = collaborators_.skillSources](
               const std::string& runID, const std::string& goal, std::vector<NativeAgentWorkflowRole> roles,
               std::optional<NativeAgentWorkflowReviewedIntake> reviewedIntake, bool requireExistingCheckpoint) {
        // requireExistingCheckpoint is passed through unchanged. The recovery of a registered
        // replacement asks for true; registering, restoring and connecting side conversations pass
        // false.
        return std::make_shared<NativeAgentWorkflowRuntime>(runID, goal, std::move(roles), coordinator, journal,
                                                            requireExistingCheckpoint, riskCheck, skills,
                                                            std::move(reviewedIntake), executor, writer, reader);
    };
}

// Builds the run on the calling thread, with whatever journal work that involves. The asynchronous
// installs call the maker on the worker instead.
std::shared_ptr<NativeAgentWorkflowRuntime> StudioWorkflowSession::makeAgentWorkflow(
    const std::string& runID, const std::string& goal, std::vector<NativeAgentWorkflowRole> roles,
    std::optional<NativeAgentWorkflowReviewedIntake> reviewedIntake, bool requireExistingCheckpoint) {
    return agentWorkflowMaker()(runID, goal, std::move(roles), std::move(reviewedIntake), requireExistingCheckpoint);
}

// Reads the catalog on the calling thread; the asynchronous paths bring a list already read by the
// worker.
void StudioWorkflowSession::installAgentWorkflow(std::shared_ptr<NativeAgentWorkflowRuntime> runtime) {
    installAgentWorkflow(std::move(runtime), readSavedAgentWorkflows(collaborators_.journal));
}

// Makes `runtime` the current run and resets what was tied to the former one. A role of the new
// run may have the same id as an old role, so receipts, observations, read generations and waiting
// invalidations are all cleared; otherwise the new role would seem to have been verified or
// observed already.
void StudioWorkflowSession::installAgentWorkflow(std::shared_ptr<NativeAgentWorkflowRuntime> runtime,
                                                 SavedRuns savedRuns) {
    sideConversations_.reset();
    setSideConversationIssue(std::nullopt);
    QPointer<StudioWorkflowSession> guard(this);
    // The run stores the callback built below. A strong pointer to the run inside it would make
    // the run own itself and keep it from being destroyed, hence the weak one.
    std::weak_ptr<NativeAgentWorkflowRuntime> weak = runtime;
    // A change made by a step on the workflow worker is published by the step's answer.
    runtime->onChange = [guard, weak, owner = thread()] {
        // `owner` is the session's thread, noted at installation. A change reported from another
        // thread stops here, before session members are touched.
        if (QThread::currentThread() != owner) return;
        const auto held = weak.lock();
        if (guard && held) guard->agentWorkflowChanged(held);
    };
    agentWorkflow_ = std::move(runtime);
    // Invalidations that waited for a step were meant for the former run and must not reach this
    // one.
    pendingInputInvalidations_.clear();
    // `runtime` has been moved from by now, so the states are read through agentWorkflow_.
    agentWorkflowStates_ = agentWorkflow_->states();
    changed(Field::states);
    setAgentWorkflowAcceptanceReceipts({});
    setAgentWorkflowArtifactReceipts({});
    artifactReadGenerations_.clear();
    setAgentWorkflowRiskReceipts({});
    // Emptied in place, not replaced by a new map: the risk check given to this run holds a weak
    // pointer to this very map and would find nothing after a swap.
    agentWorkflowRiskObservations_->clear();
    agentWorkflowPersistenceIssue_ = agentWorkflow_->persistenceIssue();
    changed(Field::persistenceIssue);
    setSavedAgentWorkflows(std::move(savedRuns));
}

void StudioWorkflowSession::agentWorkflowChanged(const std::shared_ptr<NativeAgentWorkflowRuntime>& runtime) {
    // Only the live run speaks; a replaced one's notifications are ignored.
    if (runtime != agentWorkflow_ || agentWorkflowOperationBusy_) return;
    // The early return above tests the step flag and not the pending saves, so a change of the run
    // is still shown while a save is being written.
    publishAgentWorkflow(agentWorkflowCopies(*runtime));
}

// Returns values, not references, so that the GUI thread can show them while the run is in use on
// the worker. Call it on whichever thread holds the run at that moment.
StudioWorkflowSession::AgentWorkflowCopies
StudioWorkflowSession::agentWorkflowCopies(const NativeAgentWorkflowRuntime& runtime) {
    return {runtime.states(), runtime.persistenceIssue(), runtime.riskReceipts()};
}

// A change in the run makes earlier artifact checks outdated, so their receipts go first. Clearing
// the generations also refuses reads still under way: their answers no longer find their token.
// Acceptance receipts are left as they are.
void StudioWorkflowSession::publishAgentWorkflow(AgentWorkflowCopies copies) {
    setAgentWorkflowArtifactReceipts({});
    artifactReadGenerations_.clear();
    agentWorkflowStates_ = std::move(copies.states);
    changed(Field::states);
    agentWorkflowPersistenceIssue_ = std::move(copies.persistenceIssue);
    changed(Field::persistenceIssue);
    setAgentWorkflowRiskReceipts(std::move(copies.riskReceipts));
}

// The common path for work on the run that may block. A refusal calls `done` at once, within this
// call; otherwise `done` is called from the worker's answer. A `done` that relies on state set
// after this call returns would therefore break in the refused case.
template <class T>
void StudioWorkflowSession::runAgentWorkflowStep(std::function<T(NativeAgentWorkflowRuntime&)> step,
                                                 std::function<void(Outcome<T>)> done) {
    // A run that is executing is refused as well, so stopping an execution has to take another
    // way, as cancelAgentRoleExecution does.
    if (agentWorkflowOperationBusy() || !agentWorkflow_ || agentWorkflow_->isRunning())
        return done({std::nullopt, makeErrorPtr(WorkflowError::notReady)});
    setAgentWorkflowOperationBusy(true);
    struct Ran {
        Outcome<T> outcome;
        AgentWorkflowCopies copies;
    };
    // The shared pointer keeps the run alive until the answer and lets the answer tell whether it
    // is still the current one.
    const auto runtime = agentWorkflow_;
    // The run is the worker's until the answer: the GUI thread reads only the copies.
    GuiWorker::run(
        *agentWorkflowWorker_, this,
        [runtime, step = std::move(step)]() -> Ran {
            Ran ran;
            try {
                ran.outcome.value = step(*runtime);
            } catch (...) {
                ran.outcome.error = std::current_exception();
            }
            // Taken after a failure too, because a step may have changed the run before it threw,
            // and the views should show that state.
            ran.copies = agentWorkflowCopies(*runtime);
            return ran;
        },
        [this, runtime, done = std::move(done)](Ran ran) {
            // The flag is lowered before anything is published or `done` is called, so that `done`
            // can start the next step directly.
            setAgentWorkflowOperationBusy(false);
            if (runtime == agentWorkflow_) {
                // Invalidations that came in during the step reach the run before `done`, so a
                // follow-up started there does not work from a snapshot already withdrawn. The
                // results of a replaced run are not published, yet its caller still gets an
                // answer.
                applyPendingInputInvalidations();
                publishAgentWorkflow(std::move(ran.copies));
            }
            done(std::move(ran.outcome));
        });
}

void StudioWorkflowSession::prepareAgentRole(std::string roleID, std::function<void(Outcome<PreparedAgentRole>)> done) {
    try {
        requireStudioIdle();
    } catch (...) {
        return done({std::nullopt, std::current_exception()});
    }
    // The scope and the input are fetched in one step, with nothing else using the run in between.
    // The input is asked for by the digest of the scope just prepared, so the caller sees the text
    // that belongs to what it will approve; if there is none, the whole step fails.
    runAgentWorkflowStep<PreparedAgentRole>(
        [roleID = std::move(roleID)](NativeAgentWorkflowRuntime& runtime) {
            auto scope = runtime.prepare(roleID);
            auto input = runtime.preparedInput(roleID, scope.scopeDigest);
            if (!input) fail(WorkflowError::notReady);
            return PreparedAgentRole{std::move(scope), std::move(*input)};
        },
        std::move(done));
}

void StudioWorkflowSession::cancelAgentRolePreparation(std::string roleID,
                                                       std::function<void(std::exception_ptr)> done) {
    // No idle gate here: a preparation can be withdrawn while the Studio itself is executing or
    // has an approval open. The bool merely fills the value slot of Outcome; callers receive the
    // error or null.
    runAgentWorkflowStep<bool>(
        [roleID = std::move(roleID)](NativeAgentWorkflowRuntime& runtime) {
            runtime.cancelPreparation(roleID);
            return true;
        },
        [done = std::move(done)](Outcome<bool> outcome) { done(outcome.error); });
}

// Needs a restored session but not an idle Studio. The run's own true or false is passed on as the
// value, separate from an exception in the error slot.
void StudioWorkflowSession::reconcileAgentRole(std::string roleID, std::function<void(Outcome<bool>)> done) {
    try {
        requireRestored();
    } catch (...) {
        return done({std::nullopt, std::current_exception()});
    }
    runAgentWorkflowStep<bool>(
        [roleID = std::move(roleID)](NativeAgentWorkflowRuntime& runtime) {
            return runtime.reconcileUnconfirmed(roleID);
        },
        std::move(done));
}

void StudioWorkflowSession::cancelAgentRoleExecution(const std::string& roleID) {
    // Tests the step flag alone, so a save still being written does not prevent a stop. The call
    // goes straight to the run on this thread, because runAgentWorkflowStep refuses a run that is
    // executing.
    if (agentWorkflowOperationBusy_ || !agentWorkflow_) fail(WorkflowError::notReady);
    agentWorkflow_->cancelExecution(roleID);
}

void StudioWorkflowSession::invalidateInputSnapshot(const std::string& roleID) {
    // While a step holds the run on the worker, the request is noted and carried out in the step's
    // answer. The set folds repeats: three requests for one role lead to one call.
    if (agentWorkflowOperationBusy_) {
        pendingInputInvalidations_.insert(roleID);
        return;
    }
    if (const auto runtime = agentWorkflow_) runtime->invalidateInputSnapshot(roleID);
}

void StudioWorkflowSession::applyPendingInputInvalidations() {
    // The requests are taken out before the loop, and the member is cleared explicitly because a
    // moved-from set has no promised content.
    auto pending = std::move(pendingInputInvalidations_);
    pendingInputInvalidations_.clear();
    if (const auto runtime = agentWorkflow_)
        for (const auto& roleID : pending)
            runtime->invalidateInputSnapshot(roleID);
}

// The synchronous way to install: the run is built and the catalog read on the calling thread. The
// run is built before installAgentWorkflow is entered, so if that throws, the former run stays
// untouched.
void StudioWorkflowSession::configureAgentWorkflow(const std::string& runID, const std::string& goal,
                                                   std::vector<NativeAgentWorkflowRole> roles,
                                                   std::optional<NativeAgentWorkflowReviewedIntake> reviewedIntake) {
    requireAgentWorkflowReplaceable();
    if (agentWorkflowOperationBusy()) fail(WorkflowError::notReady);
    installAgentWorkflow(makeAgentWorkflow(runID, goal, std::move(roles), std::move(reviewedIntake), false));
}

void StudioWorkflowSession::requireAgentWorkflowReplaceable() const {
    requireStudioIdle();
    if (agentWorkflowOperationBusy()) fail(WorkflowError::notReady);
    // Without a run there is nothing to protect, and the checks above suffice. With one, each role
    // must have ended: {a: succeeded, b: queued} is refused, {a: succeeded, b: failed} passes.
    if (agentWorkflow_) {
        if (agentWorkflow_->isRunning()) fail(WorkflowError::notReady);
        for (const auto& [role, state] : agentWorkflowStates_)
            if (!terminalState(state)) fail(WorkflowError::notReady);
    }
}

// Busy, as seen from outside, combines this flag with the saves still being written. The signal
// goes out only when the combined value changes: lowering the flag while a save is pending leaves
// it true and emits nothing.
void StudioWorkflowSession::setAgentWorkflowOperationBusy(bool busy) {
    const bool before = agentWorkflowOperationBusy();
    agentWorkflowOperationBusy_ = busy;
    if (agentWorkflowOperationBusy() != before) changed(Field::operationBusy);
}

void StudioWorkflowSession::countAgentWorkflowSave(int change) {
    const bool before = agentWorkflowOperationBusy();
    // A count and not a flag, because saves can overlap. With no step running, 0 to 1 turns busy
    // on, 1 to 2 and 2 to 1 change nothing, and 1 to 0 turns it off. Each +1 needs its -1, or the
    // session stays busy.
    agentWorkflowSavesPending_ += change;
    if (agentWorkflowOperationBusy() != before) changed(Field::operationBusy);
}

// Builds a run on the worker and installs it on the GUI thread. The gates are checked before the
// work is posted, to refuse early, and again in the answer, because chats, approvals or executions
// may have changed meanwhile. `stillWanted` adds a condition of the caller to the second check and
// may be empty.
void StudioWorkflowSession::startAgentWorkflowInstall(
    std::function<std::shared_ptr<NativeAgentWorkflowRuntime>()> build, std::function<void(std::exception_ptr)> done,
    std::function<bool()> stillWanted) {
    try {
        if (agentWorkflowOperationBusy()) fail(WorkflowError::notReady);
        requireAgentWorkflowReplaceable();
    } catch (...) {
        return done(std::current_exception());
    }
    setAgentWorkflowOperationBusy(true);
    struct Built {
        std::shared_ptr<NativeAgentWorkflowRuntime> runtime;
        SavedRuns savedRuns;
        std::exception_ptr error;
    };
    // The new run is touched only by the worker until its answer hands it to the GUI thread.
    GuiWorker::run(
        *agentWorkflowWorker_, this,
        [build = std::move(build), journal = collaborators_.journal]() -> Built {
            Built built;
            try {
                built.runtime = build();
            } catch (...) {
                // The catalog is not read after a failed build, since the answer then leaves the
                // current run and list as they are.
                built.error = std::current_exception();
                return built;
            }
            built.savedRuns = readSavedAgentWorkflows(journal);
            return built;
        },
        [this, done = std::move(done), stillWanted = std::move(stillWanted)](Built built) {
            // Must come before the gate below: requireAgentWorkflowReplaceable refuses a busy
            // session and would otherwise turn down this very install.
            setAgentWorkflowOperationBusy(false);
            try {
                if (built.error) std::rethrow_exception(built.error);
                requireAgentWorkflowReplaceable();
                if (stillWanted && !stillWanted()) fail(WorkflowError::notReady);
            } catch (...) {
                return done(std::current_exception());
            }
            // Installed before `done` is called, so the caller finds the new run in place;
            // connectSideConversations relies on this when it sets its adapter.
            installAgentWorkflow(std::move(built.runtime), std::move(built.savedRuns));
            done(nullptr);
        });
}

void StudioWorkflowSession::registerAgentWorkflow(NativeAgentWorkflowPlan plan,
                                                  std::function<void(std::exception_ptr)> done) {
    // agentWorkflowMaker() is evaluated here, on the session's thread; only the closure it returns
    // goes to the worker.
    startAgentWorkflowInstall(
        [make = agentWorkflowMaker(), plan = std::move(plan)] {
            return make(plan.runID, plan.goal, plan.roles, plan.reviewedIntake, false);
        },
        std::move(done));
}

void StudioWorkflowSession::restoreAgentWorkflow(std::string runID, std::function<void(std::exception_ptr)> done) {
    // The journal is read in the build step, on the worker. A run id without a saved checkpoint
    // ends as notReady and leaves the current run installed. Otherwise the run is rebuilt from the
    // checkpoint's goal, roles and intake.
    startAgentWorkflowInstall(
        [make = agentWorkflowMaker(), journal = collaborators_.journal, runID = std::move(runID)] {
            const auto loaded = journal.load(runID);
            if (!loaded) fail(WorkflowError::notReady);
            const auto& checkpoint = loaded->checkpoint;
            return make(checkpoint.runID, checkpoint.goal, checkpoint.roles, checkpoint.reviewedIntake, false);
        },
        std::move(done));
}

void StudioWorkflowSession::restoreAgentWorkflow(const std::string& runID) {
    // Checked before the journal is touched. The other gates follow in configureAgentWorkflow,
    // after the load.
    requireRestored();
    const auto loaded = collaborators_.journal.load(runID);
    if (!loaded) fail(WorkflowError::notReady);
    const auto& checkpoint = loaded->checkpoint;
    configureAgentWorkflow(checkpoint.runID, checkpoint.goal, checkpoint.roles, checkpoint.reviewedIntake);
}

void StudioWorkflowSession::refreshSavedAgentWorkflows() {
    setSavedAgentWorkflows(readSavedAgentWorkflows(collaborators_.journal));
}

void StudioWorkflowSession::reloadSavedAgentWorkflows() {
    GuiWorker::run(
        *agentWorkflowWorker_, this, [journal = collaborators_.journal] { return readSavedAgentWorkflows(journal); },
        [this, asked = savedAgentWorkflowsGeneration_](SavedRuns saved) {
            if (savedAgentWorkflowsGeneration_ == asked) setSavedAgentWorkflows(std::move(saved));
        });
}

void StudioWorkflowSession::setSavedAgentWorkflows(SavedRuns saved) {
    ++savedAgentWorkflowsGeneration_;
    // A failed read empties the list and does not keep the last one, so runs are not offered from
    // a catalog that could not be read. A successful read, even of an empty catalog, clears the
    // issue.
    if (saved.runIDs) {
        savedAgentWorkflowRunIDs_ = std::move(*saved.runIDs);
        agentWorkflowCatalogIssue_.reset();
    } else {
        savedAgentWorkflowRunIDs_.clear();
        agentWorkflowCatalogIssue_ = saved.busy ? agentWorkflowCatalogBusyIssue : agentWorkflowCatalogReadIssue;
    }
    changed(Field::savedRunIDs);
    changed(Field::catalogIssue);
}

// Unlike requireAgentWorkflowReplaceable, this accepts roles that are still queued, but the
// current run, if there is one, has to be the source named in the review. With {a: succeeded, b:
// queued} the replacement may go on, where a plain install would be refused.
void StudioWorkflowSession::requireReplacementGate(const NativeAgentWorkflowReplacementReview& review) const {
    requireStudioIdle();
    if (agentWorkflowOperationBusy()) fail(WorkflowError::notReady);
    if (agentWorkflow_ && (agentWorkflow_->isRunning() || agentWorkflow_->runID() != review.sourceRunID))
        fail(WorkflowError::notReady);
    for (const auto& [role, state] : agentWorkflowStates_)
        if (!settledState(state)) fail(WorkflowError::notReady);
}

// Works in two rounds on the worker: read the registered replacement and build a run from it, then
// read it again before installing. The step flag is not raised meanwhile, so other operations can
// begin in between; that is why the gate is checked at the start and in both answers.
void StudioWorkflowSession::recoverRegisteredAgentWorkflowReplacement(Bytes sourcePlanJSON, Bytes candidatePlanJSON,
                                                                      NativeAgentWorkflowReplacementReview review,
                                                                      std::function<void(std::exception_ptr)> done) {
    try {
        requireReplacementGate(review);
    } catch (...) {
        return done(std::current_exception());
    }
    using Registered = Outcome<NativeAgentWorkflowCheckpoint>;
    // Owns copies of both plans and the review, because it runs twice and outlives this call.
    // Failures are returned as values so that they travel in the worker's answer.
    auto readRegistered = [journal = collaborators_.journal, source = std::move(sourcePlanJSON),
                           candidate = std::move(candidatePlanJSON), review]() -> Registered {
        try {
            auto registered = journal.readRegisteredReplacement(source, candidate, review);
            if (!registered) fail(WorkflowError::replacementMismatch);
            return {std::move(registered), nullptr};
        } catch (...) {
            return {std::nullopt, std::current_exception()};
        }
    };
    // The first read and the run built from it stay on the worker; the run reaches the GUI
    // thread only in the answer.
    struct Built {
        std::shared_ptr<NativeAgentWorkflowRuntime> runtime;
        std::exception_ptr error;
    };
    auto readAndBuild = [readRegistered, make = agentWorkflowMaker()]() -> Built {
        try {
            auto first = readRegistered();
            if (first.error) std::rethrow_exception(first.error);
            const auto& registered = *first.value;
            // The true demands a checkpoint that already exists: this path takes up a replacement
            // the journal holds and is not meant to begin a new run.
            auto runtime = make(registered.runID, registered.goal, registered.roles, registered.reviewedIntake, true);
            // A run with a persistence issue, or with states other than the registered ones, is
            // not the replacement that was reviewed, so it is refused before it reaches the GUI
            // thread.
            if (runtime->persistenceIssue() || runtime->states() != registered.states)
                fail(WorkflowError::replacementMismatch);
            return {std::move(runtime), nullptr};
        } catch (...) {
            return {nullptr, std::current_exception()};
        }
    };
    QPointer<StudioWorkflowSession> guard(this);
    GuiWorker::run(*agentWorkflowWorker_, this, readAndBuild, [guard, readRegistered, review, done](Built built) {
        if (!guard) return;
        try {
            if (built.error) std::rethrow_exception(built.error);
            // Time has passed on the worker, so the gate is checked before a second read is spent
            // on a replacement that could no longer be installed.
            guard->requireReplacementGate(review);
        } catch (...) {
            return done(std::current_exception());
        }
        // Read again: the run is installed only while the journal still holds that replacement.
        struct Again {
            Registered registered;
            SavedRuns savedRuns;
        };
        auto readAgain = [readRegistered, journal = guard->collaborators_.journal]() -> Again {
            // The catalog is read in the same job, which lets the install use that list without a
            // read on the GUI thread.
            return {readRegistered(), readSavedAgentWorkflows(journal)};
        };
        GuiWorker::run(*guard->agentWorkflowWorker_, guard.data(), readAgain,
                       [guard, runtime = built.runtime, review, done](Again second) {
                           if (!guard) return;
                           try {
                               if (second.registered.error) std::rethrow_exception(second.registered.error);
                               guard->requireReplacementGate(review);
                           } catch (...) {
                               return done(std::current_exception());
                           }
                           guard->installAgentWorkflow(runtime, std::move(second.savedRuns));
                           done(nullptr);
                       });
    });
}

// Throws unless a publication repair may go ahead. Without a current run the gate alone decides;
// with one, the run must still match the source plan in goal, intake and roles. Order of roles
// does not matter, as both lists are sorted first. The source plan is decoded only in that second
// case.
void StudioWorkflowSession::requireAgentWorkflowReplacementRepairSelection(
    ByteView sourcePlanJSON, const NativeAgentWorkflowReplacementReview& review) {
    requireReplacementGate(review);
    if (!agentWorkflow_) return;
    const auto plan = NativeAgentWorkflowPlan::decode(sourcePlanJSON);
    const auto& live = *agentWorkflow_;
    if (live.persistenceIssue() || live.goal() != plan.goal || live.reviewedIntake() != plan.reviewedIntake ||
        sortedRoles(live.roles()) != sortedRoles(plan.roles))
        fail(WorkflowError::replacementMismatch);
}

void StudioWorkflowSession::reviewAgentWorkflowPublicationRepair(
    Bytes sourcePlanJSON, Bytes candidatePlanJSON, NativeAgentWorkflowReplacementReview review,
    std::string temporaryLeaf, std::function<void(Outcome<NativeAgentWorkflowPublicationRepairReview>)> done) {
    using Answer = Outcome<NativeAgentWorkflowPublicationRepairReview>;
    try {
        requireAgentWorkflowReplacementRepairSelection(sourcePlanJSON, review);
    } catch (...) {
        return done(Answer{std::nullopt, std::current_exception()});
    }
    // Works on the journal alone and leaves the current run unchanged. The review it answers with
    // is what repairAgentWorkflowPublication later expects as confirmedReview.
    GuiWorker::runCatching(
        *agentWorkflowWorker_, this, "workflow publication repair review",
        [journal = collaborators_.journal, source = std::move(sourcePlanJSON), candidate = std::move(candidatePlanJSON),
         review = std::move(review), leaf = std::move(temporaryLeaf)] {
            return journal.reviewInterruptedReplacementPublication(source, candidate, review, leaf);
        },
        std::move(done));
}

void StudioWorkflowSession::repairAgentWorkflowPublication(
    Bytes sourcePlanJSON, Bytes candidatePlanJSON, NativeAgentWorkflowReplacementReview review,
    NativeAgentWorkflowPublicationRepairReview confirmedReview, std::string confirmationCheckpointSHA256,
    std::function<void(Outcome<NativeAgentWorkflowCheckpoint>)> done) {
    using Answer = Outcome<NativeAgentWorkflowCheckpoint>;
    try {
        requireAgentWorkflowReplacementRepairSelection(sourcePlanJSON, review);
    } catch (...) {
        return done(Answer{std::nullopt, std::current_exception()});
    }
    // The confirmed review and the checkpoint digest go to the journal together with the plans.
    // The repaired checkpoint is only returned: no run is installed from it here.
    GuiWorker::runCatching(
        *agentWorkflowWorker_, this, "workflow publication repair",
        [journal = collaborators_.journal, source = std::move(sourcePlanJSON), candidate = std::move(candidatePlanJSON),
         review = std::move(review), confirmed = std::move(confirmedReview),
         digest = std::move(confirmationCheckpointSHA256)] {
            return journal.repairInterruptedReplacementPublication(source, candidate, review, confirmed, digest);
        },
        std::move(done));
}

// The synchronous counterpart of the callback version: it prepares on the calling thread and
// returns the scope without the input text.
NativeTaskExecutionApprovalScope StudioWorkflowSession::prepareAgentRole(const std::string& roleID) {
    requireStudioIdle();
    if (!agentWorkflow_ || agentWorkflowOperationBusy()) fail(WorkflowError::notReady);
    return agentWorkflow_->prepare(roleID);
}

// Stores or, with nullopt, withdraws the observation of a role, then has the run judge the risk
// anew. The map has to change before evaluateRisk, because it is the one the run's risk check
// reads. Not being ready is reported as invalidPolicy here, unlike in the neighbouring methods.
NativeAgentRiskReceipt
StudioWorkflowSession::setAgentRoleRiskObservation(const std::string& roleID,
                                                   std::optional<NativeAgentRiskObservation> observation) {
    if (restoring() || !agentWorkflow_ || agentWorkflowOperationBusy_) fail(NativeAgentRiskError::invalidPolicy);
    const auto runtime = agentWorkflow_;
    if (!runtime->riskContract(roleID)) fail(NativeAgentRiskError::invalidPolicy);
    if (observation) {
        (*agentWorkflowRiskObservations_)[roleID] = *observation;
    } else {
        agentWorkflowRiskObservations_->erase(roleID);
    }
    try {
        auto receipt = runtime->evaluateRisk(roleID);
        // Edits a copy so that the receipts of other roles survive and the change goes out as one
        // signal.
        auto receipts = agentWorkflowRiskReceipts_;
        receipts.insert_or_assign(roleID, receipt);
        setAgentWorkflowRiskReceipts(std::move(receipts));
        return receipt;
    } catch (...) {
        // After a failed evaluation the observation must not remain for a later risk check to use.
        // The published receipt falls back to the one the run still holds for the role, or
        // disappears if there is none.
        agentWorkflowRiskObservations_->erase(roleID);
        auto receipts = agentWorkflowRiskReceipts_;
        receipts.erase(roleID);
        if (const auto found = runtime->riskReceipts().find(roleID); found != runtime->riskReceipts().end())
            receipts.insert_or_assign(roleID, found->second);
        setAgentWorkflowRiskReceipts(std::move(receipts));
        throw;
    }
}

NativeAgentRiskReceipt StudioWorkflowSession::requestAgentRoleRiskStop(const std::string& roleID,
                                                                       std::function<void(std::exception_ptr)> saved) {
    requireRestored();
    if (!agentWorkflow_ || agentWorkflowOperationBusy_) fail(WorkflowError::notReady);
    const auto runtime = agentWorkflow_;
    try {
        // The receipt is returned without waiting for the disk; the stop is written on the
        // workflow worker, and `saved` goes to the run along with the request.
        auto receipt = runtime->requestRiskStop(roleID, std::move(saved));
        setAgentWorkflowRiskReceipts(runtime->riskReceipts());
        return receipt;
    } catch (...) {
        // Published on failure as well, since the run may have changed its receipts before it
        // threw.
        setAgentWorkflowRiskReceipts(runtime->riskReceipts());
        throw;
    }
}

NativeAgentAcceptanceReceipt StudioWorkflowSession::evaluateAgentRoleAcceptance(
    const std::string& roleID, const std::map<std::string, NativeAgentAcceptanceObservation>& observations) {
    requireRestored();
    if (!agentWorkflow_ || agentWorkflowOperationBusy_) fail(WorkflowError::notReady);
    // A failed evaluation leaves no earlier receipt standing.
    auto receipts = agentWorkflowAcceptanceReceipts_;
    receipts.erase(roleID);
    // Passed as a copy because the same map receives the new receipt below. Publishing the removal
    // first means a missing contract or a throwing evaluation leaves the role without a receipt.
    setAgentWorkflowAcceptanceReceipts(receipts);
    const auto contract = agentWorkflow_->acceptanceContract(roleID);
    if (!contract) fail(NativeAgentAcceptanceError::invalidCriteria);
    auto receipt = contract->evaluate(observations);
    receipts.insert_or_assign(roleID, receipt);
    setAgentWorkflowAcceptanceReceipts(std::move(receipts));
    return receipt;
}

// Withdraws the artifact results of all roles. Clearing the generations makes reads under way end
// as notReady, and the input snapshots are invalidated role by role through the method that can
// defer to a running step. The receipt signal is skipped when there was nothing to remove.
void StudioWorkflowSession::invalidateAllArtifactObservations() {
    artifactReadGenerations_.clear();
    if (!agentWorkflowArtifactReceipts_.empty()) setAgentWorkflowArtifactReceipts({});
    if (!agentWorkflow_) return;
    for (const auto& role : agentWorkflow_->roles())
        invalidateInputSnapshot(role.id);
}

// --- execution ------------------------------------------------------------------------------------

void StudioWorkflowSession::pollAgentExecutions() {
    // A waiter that finds its outcome ready continues and leaves the list.
    auto waiters = std::move(agentExecutionWaiters_);
    // The list is taken out before the waiters run, because a waiter calls foreign code that may
    // add another one or poll again. Those additions land in the emptied member and stay there
    // beside the waiters put back below.
    agentExecutionWaiters_.clear();
    for (auto& waiter : waiters) {
        if (!waiter()) agentExecutionWaiters_.push_back(std::move(waiter));
    }
}

// Waits for an execution without blocking the GUI thread: the waiter looks at the future and,
// while it is not ready, is kept for the polls made after executor jobs and saves.
void StudioWorkflowSession::awaitAgentExecution(std::shared_ptr<std::future<NativeStudioTaskCompletion>> future,
                                                std::function<void(Outcome<NativeStudioTaskCompletion>)> done) {
    auto waiter = [future, done]() mutable {
        // A zero wait only asks for the state. get() may be called once per future, so the waiter
        // returns true after it and is not run again.
        if (future->wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
        Outcome<NativeStudioTaskCompletion> outcome;
        try {
            outcome.value = future->get();
        } catch (...) {
            outcome.error = std::current_exception();
        }
        done(std::move(outcome));
        return true;
    };
    // Tried at once: if the future is already ready, `done` is called inside this call and nothing
    // is stored.
    if (!waiter()) agentExecutionWaiters_.push_back(std::move(waiter));
}

// Carries out an approval in stages: claim the side conversation if one is connected, write the
// running checkpoint on the worker, start the role on the GUI thread, await its end, report it to
// the side, then answer. After a successful claim, later failures are still reported to the side
// as "unconfirmed", so that the claim is not left open.
void StudioWorkflowSession::approveAndExecuteAgentRole(const std::string& roleID, const std::string& scopeDigest,
                                                       std::function<void(Outcome<NativeStudioTaskCompletion>)> done) {
    // Called later too, from the worker's answer: it keeps its own copy of `done`.
    const auto failWith = [done](std::exception_ptr error) { done({std::nullopt, std::move(error)}); };
    try {
        requireStudioIdle();
        if (!agentWorkflow_ || agentWorkflowOperationBusy()) fail(WorkflowError::notReady);
    } catch (...) {
        return failWith(std::current_exception());
    }
    const auto runtime = agentWorkflow_;
    // The adapter is remembered so that the finish goes to the same one that made the claim, even
    // if the session has dropped or replaced it meanwhile.
    const auto side = sideConversations_;
    QPointer<StudioWorkflowSession> guard(this);

    // Runs the role on the remembered run and keeps the side conversation in step. The "running"
    // checkpoint and its read-back are the worker's; the role starts here once they are done. An
    // approval refused here comes back through the execution's outcome once the role's way back
    // to awaiting approval is written.
    auto start = [guard, runtime, side, roleID, done, failWith](std::exception_ptr prepared) {
        if (!guard) return;
        std::shared_ptr<std::future<NativeStudioTaskCompletion>> future;
        try {
            if (prepared) std::rethrow_exception(prepared);
            // The run can have been replaced while the checkpoint was written; starting the role
            // on the old one would execute something no longer shown.
            if (guard->agentWorkflow_ != runtime) fail(WorkflowError::notReady);
            future = std::make_shared<std::future<NativeStudioTaskCompletion>>(runtime->startExecution(roleID));
        } catch (...) {
            future.reset();
            // Without a side conversation the error is the whole answer. With one, the claim has
            // been made already and has to be closed first.
            if (!side) return failWith(std::current_exception());
            auto error = std::current_exception();
            NativeStudioTaskCompletion unconfirmed;
            unconfirmed.text = unconfirmedSideText;
            unconfirmed.provider = "unknown";
            unconfirmed.state = "unconfirmed";
            // Composed from run and role: run "r1" with role "plan" gives "r1-plan".
            unconfirmed.taskID = runtime->runID() + "-" + roleID;
            // The result of this finish is ignored on purpose of the answer: the caller gets the
            // original error, which explains why the role did not run.
            side->finish(roleID, unconfirmed, [done, error](std::exception_ptr) { done({std::nullopt, error}); });
            return;
        }
        guard->awaitAgentExecution(
            future, [guard, runtime, side, roleID, done](Outcome<NativeStudioTaskCompletion> outcome) {
                if (!side) return done(std::move(outcome));
                if (outcome.error) {
                    NativeStudioTaskCompletion unconfirmed;
                    unconfirmed.text = unconfirmedSideText;
                    unconfirmed.provider = "unknown";
                    unconfirmed.state = "unconfirmed";
                    unconfirmed.taskID = runtime->runID() + "-" + roleID;
                    side->finish(roleID, unconfirmed, [done, error = outcome.error](std::exception_ptr) {
                        done({std::nullopt, error});
                    });
                    return;
                }
                // The side is told the state the run recorded for the role, which may differ from
                // the one in the completion; a role the run does not list is reported as
                // "unconfirmed". The change is made on a copy, so `done` still receives the
                // completion as it came.
                auto copy = *outcome.value;
                const auto state = runtime->states().find(roleID);
                copy.state = state != runtime->states().end() ? state->second : "unconfirmed";
                side->finish(roleID, copy, [guard, done, outcome](std::exception_ptr error) {
                    // If the finish fails, the caller gets that error even though the role has
                    // run, and the session shows an issue until reconcileSideConversation
                    // succeeds.
                    if (!error) return done(outcome);
                    if (guard) guard->setSideConversationIssue(sideConversationFinishIssue);
                    done({std::nullopt, error});
                });
            });
    };

    auto execute = [guard, roleID, scopeDigest, start]() {
        if (!guard) return;
        // A refusal by runAgentWorkflowStep itself also arrives in `start`, so a claim made before
        // it is closed in the same way as after a failed checkpoint.
        guard->runAgentWorkflowStep<bool>(
            [roleID, scopeDigest](NativeAgentWorkflowRuntime& run) {
                run.beginExecution(roleID, scopeDigest);
                return true;
            },
            [start](Outcome<bool> outcome) { start(outcome.error); });
    };

    if (!side) return execute();
    // Checked before the claim, so a digest that does not match the prepared input leaves the side
    // conversation untouched.
    if (!runtime->preparedInput(roleID, scopeDigest)) return failWith(makeErrorPtr(WorkflowError::approvalMismatch));
    side->claim(roleID, scopeDigest, [guard, runtime, side, execute, failWith](std::exception_ptr error) {
        if (error) return failWith(error);
        // The claim answers later. If the run or the adapter is no longer the same, the approval
        // belonged to something else and must not start a role.
        if (!guard || guard->agentWorkflow_ != runtime || guard->sideConversations_ != side)
            return failWith(makeErrorPtr(WorkflowError::notReady));
        execute();
    });
}

// --- side conversations ----------------------------------------------------------------------------

void StudioWorkflowSession::connectSideConversations(ByteView planJSON, const std::string& mainID,
                                                     const std::map<std::string, std::string>& roleSides,
                                                     StudioSideConversationAdapter::Transport transport,
                                                     std::function<void(std::exception_ptr)> done) {
    // One connection at a time: sideConnectionBusy_ stays set from here until the install answers,
    // and each way out on a live session has to lower it, or no further connection could be made.
    // A role awaiting approval also refuses the connection, through agentWorkflowBusy.
    if (sideConnectionBusy_ || restoring() || executing() || approvalPending() || agentWorkflowBusy() ||
        !collaborators_.sideConversationFactory)
        return done(makeErrorPtr(WorkflowError::notReady));
    sideConnectionBusy_ = true;
    const auto runtime = agentWorkflow_;
    // The run and the selected chat are noted now, so that the answers can tell whether the user
    // has moved on.
    const auto selected = activeChatSessionId();
    std::shared_ptr<StudioSideConversationAdapter> adapter;
    std::optional<NativeAgentWorkflowPlan> plan;
    try {
        plan = NativeAgentWorkflowPlan::decode(planJSON);
        // The adapter is made for the plan's own run id, the same one the new run is built with
        // further down.
        adapter = collaborators_.sideConversationFactory(plan->runID, mainID, roleSides, std::move(transport));
    } catch (...) {
        sideConnectionBusy_ = false;
        return done(std::current_exception());
    }
    QPointer<StudioWorkflowSession> guard(this);
    adapter->roles(*plan, [guard, adapter, plan = *plan, runtime, selected,
                           done](std::vector<NativeAgentWorkflowRole> roles, std::exception_ptr error) {
        if (!guard) return done(makeErrorPtr(WorkflowError::notReady));
        auto& self = *guard;
        // Used twice: right after the roles arrive, and as stillWanted when the built run is about
        // to be installed.
        const auto unchanged = [guard, runtime, selected] {
            return guard && guard->agentWorkflow_ == runtime && guard->activeChatSessionId() == selected;
        };
        if (error || !unchanged()) {
            self.sideConnectionBusy_ = false;
            return done(error ? error : makeErrorPtr(WorkflowError::notReady));
        }
        // The run with the bound roles is made (its first checkpoint written) on the workflow
        // worker; the connection stays busy until it is installed.
        self.startAgentWorkflowInstall(
            [make = self.agentWorkflowMaker(), plan, roles = std::move(roles)] {
                // The roles returned by the adapter take the place of the plan's own, and the run
                // is made without a reviewed intake.
                return make(plan.runID, plan.goal, roles, std::nullopt, false);
            },
            [guard, adapter, done](std::exception_ptr failure) {
                if (!guard) return done(makeErrorPtr(WorkflowError::notReady));
                guard->sideConnectionBusy_ = false;
                if (failure) return done(failure);
                // Set only now because the install that has just taken place resets
                // sideConversations_; set earlier, the adapter would be lost.
                guard->sideConversations_ = adapter;
                done(nullptr);
            },
            unchanged);
    });
}

void StudioWorkflowSession::reconcileSideConversation(const std::string& roleID,
                                                      std::function<void(std::exception_ptr)> done) {
    if (!sideConversations_ || (agentWorkflow_ && agentWorkflow_->isRunning()))
        return done(makeErrorPtr(WorkflowError::notReady));
    QPointer<StudioWorkflowSession> guard(this);
    sideConversations_->reconcile(roleID, [guard, done](std::exception_ptr error) {
        // The issue is cleared after a successful reconciliation only. The caller is answered even
        // if the session has gone in the meantime.
        if (!error && guard) guard->setSideConversationIssue(std::nullopt);
        done(error);
    });
}

// --- artifact verification -------------------------------------------------------------------------

void StudioWorkflowSession::invalidateAgentRoleArtifacts(const std::string& roleID) {
    // Removing the generation makes a read under way end as notReady. Its entry in
    // artifactReadTokens_ stays, so a second read of the role has to wait until the first has
    // returned.
    artifactReadGenerations_.erase(roleID);
    if (agentWorkflowArtifactReceipts_.contains(roleID)) {
        auto receipts = agentWorkflowArtifactReceipts_;
        receipts.erase(roleID);
        setAgentWorkflowArtifactReceipts(std::move(receipts));
    }
    invalidateInputSnapshot(roleID);
}

// Verifies a role's files off the GUI thread and publishes the receipt if nothing has changed
// meanwhile. Two maps hold the read's token: artifactReadTokens_ says that a read is under way,
// artifactReadGenerations_ that its result is still wanted. Invalidation clears the second alone,
// which is how a late answer is recognised.
void StudioWorkflowSession::verifyAgentRoleArtifacts(
    const std::string& roleID, const std::string& expectedAcceptanceSHA256, const std::filesystem::path& root,
    const NativeArtifactVerificationRuntime::SelectedPaths& selectedPaths, ArtifactReader reader,
    InputSnapshotReader inputSnapshotReader, std::function<void(Outcome<NativeArtifactVerificationReceipt>)> done) {
    // Holds `done` by reference, so it may be used only before this method returns; the later
    // answer captures a copy.
    const auto failWith = [&done](std::exception_ptr error) { done({std::nullopt, std::move(error)}); };
    if (artifactReadTokens_.contains(roleID)) return failWith(makeErrorPtr(WorkflowError::notReady));
    // Done before the checks below, so a refused verification also leaves the role without its
    // earlier receipt.
    invalidateAgentRoleArtifacts(roleID);
    std::shared_ptr<NativeAgentWorkflowRuntime> runtime;
    std::optional<NativeAgentAcceptanceContract> contract;
    std::vector<std::string> fields;
    try {
        if (restoring() || executing() || !agentWorkflow_ || agentWorkflowOperationBusy_ || agentWorkflow_->isRunning())
            fail(WorkflowError::notReady);
        runtime = agentWorkflow_;
        contract = runtime->acceptanceContract(roleID);
        // The caller names the contract it has seen. A different digest means the criteria are not
        // those, and the read is not begun.
        if (!contract || contract->sha256() != expectedAcceptanceSHA256) fail(WorkflowError::notReady);
        // Gathers the fields that other roles bind from this one as verified snapshots. The set
        // removes repeats and sorts: bindings to "report", "diff" and "report" give [diff,
        // report].
        std::set<std::string> requested;
        for (const auto& role : runtime->roles()) {
            for (const auto& binding : role.inputBindings.value_or(std::vector<NativeAgentWorkflowInputBinding>{}))
                if (binding.sourceStep == roleID && binding.requiredState == "artifact_snapshot_verified")
                    requested.insert(binding.sourceField);
        }
        fields.assign(requested.begin(), requested.end());
        // A snapshot is input for later roles, so it is read only from a role that has succeeded
        // and that at least one binding refers to.
        if (inputSnapshotReader) {
            const auto state = runtime->states().find(roleID);
            if (state == runtime->states().end() || state->second != "succeeded" || fields.empty())
                fail(WorkflowError::notReady);
        }
    } catch (...) {
        return failWith(std::current_exception());
    }

    const auto token = Uuid::random().lowercaseString();
    artifactReadTokens_[roleID] = token;
    artifactReadGenerations_[roleID] = token;

    struct Read {
        std::optional<NativeArtifactVerificationReceipt> receipt;
        std::optional<NativeArtifactInputSnapshot> snapshot;
        std::exception_ptr error;
    };
    QPointer<StudioWorkflowSession> guard(this);
    auto finish = [guard, roleID, token, expectedAcceptanceSHA256, runtime, done](Read read) {
        if (!guard) return;
        auto& self = *guard;
        // Removes the tokens of this read and no others; the generation may have been cleared or
        // replaced since.
        const auto cleanUp = [&] {
            eraseIfHolds(self.artifactReadTokens_, roleID, token);
            eraseIfHolds(self.artifactReadGenerations_, roleID, token);
        };
        Outcome<NativeArtifactVerificationReceipt> outcome;
        try {
            if (read.error) std::rethrow_exception(read.error);
            // A missing or different token means the artifacts were invalidated during the read.
            // The state of the run and the Studio is checked again too, because both could change
            // while the files were read.
            const auto generation = self.artifactReadGenerations_.find(roleID);
            if (generation == self.artifactReadGenerations_.end() || generation->second != token ||
                self.agentWorkflow_ != runtime || self.agentWorkflowOperationBusy_ || self.restoring() ||
                self.executing() || runtime->isRunning())
                fail(WorkflowError::notReady);
            const auto again = runtime->acceptanceContract(roleID);
            if (!again || again->sha256() != expectedAcceptanceSHA256) fail(WorkflowError::notReady);
            const auto& receipt = *read.receipt;
            // The reader is supplied by the caller, so its receipt is matched against run, role
            // and contract before it is accepted.
            if (receipt.runID != runtime->runID() || receipt.roleID != roleID ||
                receipt.acceptanceSHA256 != expectedAcceptanceSHA256)
                fail(WorkflowError::notReady);
            // Accepted before the receipt is published: if the run refuses the snapshot, no
            // receipt appears. Should the run report a change from here, publishing it clears the
            // artifact receipts, so the new one has to be added afterwards.
            if (read.snapshot) runtime->acceptInputSnapshot(*read.snapshot);
            auto receipts = self.agentWorkflowArtifactReceipts_;
            receipts.insert_or_assign(roleID, receipt);
            self.setAgentWorkflowArtifactReceipts(std::move(receipts));
            outcome.value = receipt;
        } catch (...) {
            outcome.error = std::current_exception();
        }
        // The tokens go before `done` is called, so the caller may start another read of the same
        // role from there.
        cleanUp();
        done(std::move(outcome));
    };
    // The files are read off the GUI thread; the result comes back in one queued call.
    GuiWorker::run(
        this,
        [contract = *contract, root, selectedPaths, fields, reader = std::move(reader),
         snapshotReader = std::move(inputSnapshotReader)] {
            Read read;
            try {
                // With a snapshot reader the plain reader is not called. The receipt is taken from
                // the snapshot, so both describe the same read of the files.
                if (snapshotReader) {
                    read.snapshot = snapshotReader(contract, root, selectedPaths, fields);
                    read.receipt = read.snapshot->receipt;
                } else {
                    read.receipt = reader(contract, root, selectedPaths);
                }
            } catch (...) {
                read.error = std::current_exception();
            }
            return read;
        },
        std::move(finish));
}

} // namespace tavrix
