// Saving, restoring, recovering and acknowledging the Studio's saved tasks.
#include "app/studio/store/StudioSessionHistory.hpp"

#include "app/base/GuiWorker.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/ProcessQuit.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tavrix {
namespace {

// A record in one of these states claims that its work still goes on. observedRecords rewrites
// such a record on restoration, and mergeCompletions does not let a completion in such a state
// replace anything.
bool isUnfinished(const std::string& state) { return state == "running" || state == "held"; }
// These states keep the recovery gate shut: updateRecoveryGate requires an acknowledgement while
// one is in the list, and acknowledgeRecoveredTasks moves them to "interrupted_acknowledged".
bool isUnconfirmed(const std::string& state) { return state == "interrupted" || state == "termination_unconfirmed"; }

} // namespace

// Keeps the address of context, so that object has to live as long as this one. The hooks are
// called further down without testing them first.
StudioSessionHistory::StudioSessionHistory(std::shared_ptr<NativeStudioSessionStore> sessionStore, QObject& context,
                                           Hooks hooks)
    : sessionStore_(std::move(sessionStore)), context_(&context), hooks_(std::move(hooks)) {}

// --- plain published fields -------------------------------------------------------------------

void StudioSessionHistory::setRestoringSession(bool restoring) {
    // Like the setters below, it assigns before it announces, so a listener that reads the field
    // back sees the new value. It announces even when the value did not change.
    isRestoringSession_ = restoring;
    changed(Field::restoring);
}
void StudioSessionHistory::setSavedTasks(std::vector<NativeStudioTaskRecord> tasks) {
    savedTasks_ = std::move(tasks);
    changed(Field::savedTasks);
}
void StudioSessionHistory::setSessionIssue(std::optional<std::string> issue) {
    sessionIssue_ = std::move(issue);
    changed(Field::sessionIssue);
}
void StudioSessionHistory::setRequiresRecoveryAcknowledgement(bool required) {
    requiresRecoveryAcknowledgement_ = required;
    changed(Field::recoveryAcknowledgement);
}

// --- saves ------------------------------------------------------------------------------------

bool StudioSessionHistory::anyUnconfirmed() const {
    // Reads the adopted list, so updateRecoveryGate has to run after setSavedTasks.
    return std::any_of(savedTasks_.begin(), savedTasks_.end(),
                       [](const auto& record) { return isUnconfirmed(record.state); });
}

void StudioSessionHistory::persistTasks(const std::vector<NativeStudioTaskRecord>& records,
                                        const std::optional<NativeStudioConversationState>& conversations,
                                        bool adoptingUnboundDraft, std::function<void(bool)> done) {
    // Until a restoration succeeds, the revision and the list held here are not those of the file,
    // so nothing may be written from them. The refusal is synchronous: done(false) runs before
    // this method returns.
    if (isRestoringSession_ || sessionRestorationFailed_) {
        if (done) done(false);
        return;
    }
    // Taken before the push, because the new job itself makes the store count as saving. The
    // change is announced on the step from idle to saving and not for later jobs.
    const bool wasSaving = isSavingSession();
    saveQueue_.push_back(SaveJob{records, conversations, adoptingUnboundDraft, std::move(done)});
    if (!wasSaving) changed(Field::saving);
    // With a save in flight the job waits in the queue; the handler of that save calls
    // startNextSave when it lands.
    if (!saveInFlight_) startNextSave();
}

void StudioSessionHistory::startNextSave() {
    if (saveQueue_.empty()) {
        // The queue has run dry. The caller has already cleared saveInFlight_, so listeners now
        // learn that saving is over.
        changed(Field::saving);
        return;
    }
    auto job = std::move(saveQueue_.front());
    saveQueue_.pop_front();
    // The restoration state is tested again because it can change while a job waits. A refused job
    // is answered with false and the next one is tried, so in this state the calls empty the whole
    // queue.
    if (isRestoringSession_ || sessionRestorationFailed_) {
        if (job.done) job.done(false);
        startNextSave();
        return;
    }
    // The conversations and the revision are those the saves before this one left.
    if (!job.conversations) job.conversations = hooks_.conversations();
    saveInFlight_ = true;
    // The records move to the worker: a failed save does not need them back.
    auto save = [sessionStore = sessionStore_, records = std::move(job.records), conversations = *job.conversations,
                 revision = sessionRevision_,
                 context = fault::current()]() -> std::optional<NativeStudioSessionSnapshot> {
        // The GUI thread's fault count (test builds) covers its saves.
        const fault::Share share(context);
        // A failed save comes back as an empty value, not as an exception, so the handler below
        // gets an answer, landSave reports it and the queue moves on.
        try {
            return sessionStore->save(records, revision, conversations);
        } catch (const std::exception&) {
            GuiWorker::logFailure("session save", std::current_exception());
            return std::nullopt;
        }
    };
    // The save closure was built first because it takes the records out of job. What reaches
    // landSave is a job without its records, which may use its flag and callback but not its list.
    GuiWorker::run(context_, std::move(save),
                   [this, job = std::move(job)](std::optional<NativeStudioSessionSnapshot> saved) mutable {
                       saveInFlight_ = false;
                       landSave(job, std::move(saved));
                       startNextSave();
                   });
}

// Success updates the revision, the tasks, the conversations and the issue, and calls done last,
// so the callback sees the state as saved. Failure leaves revision and list as they were and sets
// an issue, which completeExecution relies on when it shows an unsaved result itself.
void StudioSessionHistory::landSave(const SaveJob& job, std::optional<NativeStudioSessionSnapshot> saved) {
    if (!saved) {
        setSessionIssue(saveFailedIssue);
        if (job.done) job.done(false);
        return;
    }
    // The next save hands this revision to the store, so it has to be taken from the snapshot that
    // has just landed.
    sessionRevision_ = saved->revision;
    setSavedTasks(std::move(saved->records));
    if (saved->conversations) {
        hooks_.conversationsSaved(*saved->conversations, job.adoptingUnboundDraft);
        hasStoredConversations_ = true;
    }
    setSessionIssue(std::nullopt);
    if (job.done) job.done(true);
}

// Touches no member and reports failure through flags, so a worker can run it with nothing but the
// store. Busy and failed exclude each other, and with either of them set the records are not to be
// adopted.
StudioSessionHistory::Restoration StudioSessionHistory::readRestoration(const NativeStudioSessionStore& store,
                                                                        bool withEvidence) {
    Restoration out;
    try {
        // A run whose start was recorded but whose list save never landed is taken in first.
        out.snapshot = NativeStudioSessionStore::withRunStarts(store.load(), store.recoverableStarts());
        // Completions go in before observedRecords runs. A "running" record of 10:00 with a
        // "succeeded" completion of 10:05 becomes succeeded; without a completion it stays
        // unfinished and is turned into "interrupted" on the next line.
        auto merged = mergeCompletions(store.recoverableCompletions(), out.snapshot.records);
        out.records = observedRecords(std::move(merged));
    } catch (const Error<NativeStudioSessionStoreError>& error) {
        GuiWorker::logFailure("session restoration", std::current_exception());
        // A lock timeout means that the file could not be reached yet, not that it is unreadable,
        // so the background reader may try again. Other store errors count as failed.
        out.busy = error.code() == NativeStudioSessionStoreError::lockTimeout;
        out.failed = !out.busy;
        return out;
    } catch (const std::exception&) {
        GuiWorker::logFailure("session restoration", std::current_exception());
        out.failed = true;
        return out;
    }
    if (!withEvidence) return out;
    std::vector<std::string> ids;
    ids.reserve(out.records.size());
    for (const auto& record : out.records)
        ids.push_back(record.id);
    // A separate try block, because the records are already complete here: lost evidence sets
    // neither flag, and the restoration goes on without it.
    try {
        // One load, one journal listing and one pass over the reservations for every task.
        auto evidence = store.evidence(ids);
        for (auto& result : evidence.results)
            if (result.link) out.evidence.emplace(result.taskID, std::move(*result.link));
    } catch (const std::exception&) {
        // Unreadable evidence is shown per task by the projection.
        GuiWorker::logFailure("session evidence", std::current_exception());
    }
    return out;
}

// The flag goes up before the read starts and stays up over repeated reads, since those call
// readRestorationInBackground directly. Meanwhile persistTasks, retrySessionSave and
// acknowledgeRecoveredTasks refuse to work.
void StudioSessionHistory::restoreSavedTasksInBackground() {
    setRestoringSession(true);
    readRestorationInBackground();
}

void StudioSessionHistory::readRestorationInBackground() {
    // The worker holds the session store alone; the result is dropped when the store is gone.
    GuiWorker::run(
        context_, [sessionStore = sessionStore_] { return readRestoration(*sessionStore, true); },
        [this](Restoration restored) {
            // A requested quit ends the waiting: a busy result then falls through to the failure
            // branch below.
            if (restored.busy && !ProcessQuit::requested()) {
                // Another process holds the file: wait for it again, saying so.
                if (sessionIssue_ != waitingIssue) setSessionIssue(waitingIssue);
                readRestorationInBackground();
                return;
            }
            if (restored.failed || restored.busy) {
                // Set before the restoring flag is dropped. persistTasks refuses on either flag,
                // so there is no moment between the two at which a save gets through.
                sessionRestorationFailed_ = true;
                setSessionIssue(readFailedIssue);
                setRestoringSession(false);
                return;
            }
            // The order counts: adopt fills the task list, updateRecoveryGate reads it, and the
            // projection then works on both. The restoring flag falls only after that, followed by
            // the hooks for route and availability.
            adopt(restored.snapshot, std::move(restored.records));
            updateRecoveryGate();
            hooks_.project(std::move(restored.evidence));
            if (sessionIssue_) setSessionIssue(std::nullopt);
            setRestoringSession(false);
            hooks_.restoreSelectedRoute();
            hooks_.refreshExecutionAvailability();
        });
}

// Does the reading on the calling thread, asks for no evidence and leaves the restoring flag
// alone. The projection is therefore given std::nullopt instead of an evidence map.
void StudioSessionHistory::restoreSavedTasks() {
    auto restored = readRestoration(*sessionStore_, false);
    if (restored.failed) {
        sessionRestorationFailed_ = true;
        setSessionIssue(readFailedIssue);
        return;
    }
    adopt(restored.snapshot, std::move(restored.records));
    updateRecoveryGate();
    hooks_.project(std::nullopt);
}

// The records are passed apart from the snapshot because they carry merged completions and
// interrupted states that the file does not. Merging keeps ids and order, so a legacy conversation
// built from the snapshot's records still names the right tasks.
void StudioSessionHistory::adopt(const NativeStudioSessionSnapshot& snapshot,
                                 std::vector<NativeStudioTaskRecord> records) {
    sessionRevision_ = snapshot.revision;
    hasStoredConversations_ = snapshot.conversations.has_value();
    const auto state = snapshot.conversations ? *snapshot.conversations : legacyConversationState(snapshot.records);
    hooks_.showConversations(state);
    setSavedTasks(std::move(records));
    if (snapshot.conversations) hooks_.followSelectedRoute();
}

// Works both ways: with no unconfirmed task left it also takes the requirement back. The notice is
// sent only when the gate is shut.
void StudioSessionHistory::updateRecoveryGate() {
    const bool required = anyUnconfirmed();
    setRequiresRecoveryAcknowledgement(required);
    if (required) hooks_.notice(recoveryGateNotice);
}

// Brings newer finished results into the records. It replaces entries by id and adds none, so a
// completion for an unknown task is passed over.
std::vector<NativeStudioTaskRecord>
StudioSessionHistory::mergeCompletions(std::vector<NativeStudioTaskRecord> completions,
                                       std::vector<NativeStudioTaskRecord> records) {
    // Oldest first, with equal times kept in input order. As the test below asks for a strictly
    // later time, the first of two equally late completions stays. With a record of 10:00 and
    // completions of 10:05 and 10:07, both are applied in turn and 10:07 remains.
    std::stable_sort(completions.begin(), completions.end(),
                     [](const auto& a, const auto& b) { return a.updatedAt < b.updatedAt; });
    for (auto& completion : completions) {
        const auto match = std::find_if(records.begin(), records.end(),
                                        [&](const auto& record) { return record.id == completion.id; });
        if (match == records.end()) continue;
        // The same id with another prompt, provider, context or start time is a contradiction, not
        // an update, and goes to fail instead of overwriting the record.
        if (match->prompt != completion.prompt || match->provider != completion.provider ||
            match->context != completion.context || match->startedAt != completion.startedAt)
            fail(StudioCompletionMergeError::contradictingCompletion);
        if (completion.updatedAt > match->updatedAt && !isUnfinished(completion.state)) *match = std::move(completion);
    }
    return records;
}

// Leaves updatedAt as it was, so a finished completion with a later time can still replace the
// record in a later merge.
std::vector<NativeStudioTaskRecord> StudioSessionHistory::observedRecords(std::vector<NativeStudioTaskRecord> records) {
    for (auto& record : records) {
        if (!isUnfinished(record.state)) continue;
        record.state = "interrupted";
        record.response = preservingResponse(record.response, restorationNotice, "restoration_notice");
    }
    return records;
}

// Adds the notice without losing the response. A JSON object whose stage_results is an array of
// objects, an empty array included, gets the notice as a field and stays parseable. Other text
// gets it as a last line: "done" becomes "done", a line break and the notice, and an empty
// response becomes the notice alone.
std::string StudioSessionHistory::preservingResponse(const std::string& response, const std::string& notice,
                                                     const std::string& field) {
    // With false as the third argument the parser returns a discarded value for plain text instead
    // of throwing.
    auto object = nlohmann::json::parse(response, nullptr, false);
    if (!object.is_discarded() && object.is_object()) {
        const auto stages = object.find("stage_results");
        if (stages != object.end() && stages->is_array() &&
            std::all_of(stages->begin(), stages->end(), [](const auto& stage) { return stage.is_object(); })) {
            object[field] = notice;
            try {
                return PlatformJSON::compactSorted(object);
            } catch (const std::exception&) {
                GuiWorker::logFailure("response notice encoding", std::current_exception());
                return response;
            }
        }
    }
    return response.empty() ? notice : response + "\n" + notice;
}

// Gathers the tasks of a file without conversations into a single one that spans them all. Tasks
// of 9:00 to 9:10 and 8:30 to 9:40 give 8:30 to 9:40. An empty list gives an empty state, which
// also keeps front() below valid.
NativeStudioConversationState
StudioSessionHistory::legacyConversationState(const std::vector<NativeStudioTaskRecord>& records) {
    if (records.empty()) return {};
    NativeStudioConversation legacy;
    legacy.id = legacyConversationID;
    legacy.title = legacyConversationTitle;
    legacy.modelRoute = "auto";
    legacy.createdAt = records.front().startedAt;
    legacy.updatedAt = records.front().updatedAt;
    for (const auto& record : records) {
        legacy.createdAt = std::min(legacy.createdAt, record.startedAt);
        legacy.updatedAt = std::max(legacy.updatedAt, record.updatedAt);
        legacy.taskIds.push_back(record.id);
    }
    return NativeStudioConversationState{{legacy}, legacy.id};
}

// The way back from a failed restoration: persistTasks refuses in that state, so this method fills
// the save slot itself. It reads the file anew and saves against the revision just read, not
// against sessionRevision_.
void StudioSessionHistory::retrySessionSave() {
    if (isRestoringSession_ || hooks_.executing() || isSavingSession()) return;
    // Read, merge and save on a worker, as one more save in the queue's place.
    saveInFlight_ = true;
    changed(Field::saving);
    GuiWorker::run(
        context_,
        [sessionStore = sessionStore_, inMemory = savedTasks_]() -> std::optional<NativeStudioSessionSnapshot> {
            try {
                const auto snapshot =
                    NativeStudioSessionStore::withRunStarts(sessionStore->load(), sessionStore->recoverableStarts());
                auto candidates = sessionStore->recoverableCompletions();
                // The list in memory joins the candidates because it can hold a finished result
                // whose own save failed.
                candidates.insert(candidates.end(), inMemory.begin(), inMemory.end());
                auto merged = mergeCompletions(std::move(candidates), snapshot.records);
                const auto conversations =
                    snapshot.conversations ? *snapshot.conversations : legacyConversationState(snapshot.records);
                return sessionStore->save(merged, snapshot.revision, conversations);
            } catch (const std::exception&) {
                GuiWorker::logFailure("session recovery save", std::current_exception());
                return std::nullopt;
            }
        },
        [this](std::optional<NativeStudioSessionSnapshot> saved) {
            saveInFlight_ = false;
            if (!saved) {
                setSessionIssue(retryFailedIssue);
            } else {
                adopt(*saved, observedRecords(saved->records));
                // Cleared before startNextSave below, which would otherwise refuse the jobs that
                // were queued meanwhile. After a failed retry the flag keeps its value.
                sessionRestorationFailed_ = false;
                updateRecoveryGate();
                hooks_.project(std::nullopt);
                hooks_.restoreSelectedRoute();
                setSessionIssue(std::nullopt);
            }
            startNextSave();
        });
}

void StudioSessionHistory::acknowledgeRecoveredTasks() {
    if (isRestoringSession_ || !requiresRecoveryAcknowledgement_ || hooks_.executing() || isSavingSession()) return;
    // Works on a copy, so the shown list changes only when the save lands.
    auto records = savedTasks_;
    const auto now = std::chrono::system_clock::now();
    for (auto& record : records) {
        if (!isUnconfirmed(record.state)) continue;
        record.state = "interrupted_acknowledged";
        // The new time also counts in mergeCompletions: a journal entry older than the
        // acknowledgement no longer replaces the record.
        record.updatedAt = now;
        record.response = preservingResponse(record.response, acknowledgementNotice, "recovery_acknowledgement");
    }
    persistTasks(records, std::nullopt, false, [this](bool saved) {
        // If the save failed, the gate stays shut and the person can acknowledge again.
        if (!saved) return;
        setRequiresRecoveryAcknowledgement(false);
        hooks_.notice(acknowledgedNotice);
        hooks_.project(std::nullopt);
        hooks_.refreshExecutionAvailability();
    });
}

} // namespace tavrix
