// Saving, restoring, recovering and acknowledging the Studio's saved tasks.
#include "app/store/StudioSessionHistory.hpp"

#include "app/base/GuiWorker.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/ProcessQuit.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/studio/NativeStudioTaskRecord.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tavrix {
namespace {

bool isUnfinished(const std::string& state) { return state == "running" || state == "held"; }
bool isUnconfirmed(const std::string& state) { return state == "interrupted" || state == "termination_unconfirmed"; }

// A record as the file will hold it (its dates at the precision stored), so that what a save
// lands shows the same; the record itself when its dates cannot be stored (the save says so).
NativeStudioTaskRecord asStored(const NativeStudioTaskRecord& record) {
    try {
        return NativeStudioSessionFile::storedForm(std::vector{record}).front();
    } catch (const std::exception&) {
        return record;
    }
}

} // namespace

StudioSessionHistory::StudioSessionHistory(std::shared_ptr<NativeStudioSessionStore> sessionStore,
                                           StudioConversations& conversations, QObject& context, Hooks hooks)
    : sessionStore_(std::move(sessionStore)), conversations_(conversations), context_(&context),
      hooks_(std::move(hooks)) {}

void StudioSessionHistory::changed(Field field) {
    switch (field) {
    case Field::savedTasks:
        Q_EMIT savedTasksChanged();
        break;
    case Field::sessionIssue:
        Q_EMIT sessionIssueChanged();
        break;
    case Field::restoring:
        Q_EMIT isRestoringSessionChanged();
        break;
    case Field::recoveryAcknowledgement:
        Q_EMIT requiresRecoveryAcknowledgementChanged();
        break;
    case Field::saving:
        Q_EMIT isSavingSessionChanged();
        break;
    }
}

// --- plain published fields -------------------------------------------------------------------

void StudioSessionHistory::setRestoringSession(bool restoring) {
    isRestoringSession_ = restoring;
    changed(Field::restoring);
}
void StudioSessionHistory::setSavedTasks(std::vector<NativeStudioTaskRecord> tasks) {
    // Made as a list that may change (holdUnsaved moves its records on when nothing else holds it);
    // shared as one that does not.
    savedTasks_ = std::make_shared<std::vector<NativeStudioTaskRecord>>(std::move(tasks));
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
    return std::any_of(savedTasks_->begin(), savedTasks_->end(),
                       [](const auto& record) { return isUnconfirmed(record.state); });
}

void StudioSessionHistory::persistTasks(const std::vector<NativeStudioTaskRecord>& records,
                                        const std::optional<NativeStudioConversationState>& conversations,
                                        bool adoptingUnboundDraft, std::function<void(bool)> done) {
    if (isRestoringSession_ || sessionRestorationFailed_) {
        if (done) done(false);
        return;
    }
    Plan plan{std::make_shared<const std::vector<NativeStudioTaskRecord>>(records), conversations};
    persistPlanned([plan = std::move(plan)] { return plan; }, adoptingUnboundDraft, std::move(done));
}

void StudioSessionHistory::persistPlanned(std::function<Plan()> plan, bool adoptingUnboundDraft,
                                          std::function<void(bool)> done) {
    if (isRestoringSession_ || sessionRestorationFailed_) {
        if (done) done(false);
        return;
    }
    const bool wasSaving = isSavingSession();
    SaveJob job;
    job.plan = std::move(plan);
    job.adoptingUnboundDraft = adoptingUnboundDraft;
    job.done = std::move(done);
    saveQueue_.push_back(std::move(job));
    if (!wasSaving) changed(Field::saving);
    if (!saveInFlight_) startNextSave();
}

void StudioSessionHistory::persistSelection(std::string id, std::function<void(bool)> done) {
    if (isRestoringSession_ || sessionRestorationFailed_) {
        if (done) done(false);
        return;
    }
    pendingSelection_ = id;
    // A selection still waiting to start is dropped: only the last one asked is written, after
    // every save asked before it (a new conversation's save selects it, the click after wins).
    std::erase_if(saveQueue_, [](const SaveJob& job) { return job.selection; });
    const bool wasSaving = isSavingSession();
    SaveJob job;
    job.selection = true;
    job.selectionID = std::move(id);
    job.done = std::move(done);
    saveQueue_.push_back(std::move(job));
    if (!wasSaving) changed(Field::saving);
    if (!saveInFlight_) startNextSave();
}

bool StudioSessionHistory::selectionQueued() const {
    return std::any_of(saveQueue_.begin(), saveQueue_.end(), [](const SaveJob& job) { return job.selection; });
}

void StudioSessionHistory::holdUnsaved(const NativeStudioTaskRecord& started,
                                       const NativeStudioConversation& conversation) {
    const auto record = asStored(started);
    unsaved_.push_back(Unsaved{record, conversation});
    std::vector<NativeStudioTaskRecord> records;
    records.reserve(savedTasks_->size() + 1);
    records.push_back(record);
    if (savedTasks_.use_count() == 1) {
        // No save or read holds the list (only this thread makes copies of it): its records move
        // over instead of being copied. setSavedTasks made it as a list that may change.
        auto& owned = const_cast<std::vector<NativeStudioTaskRecord>&>(*savedTasks_);
        std::move(owned.begin(), owned.end(), std::back_inserter(records));
    } else {
        records.insert(records.end(), savedTasks_->begin(), savedTasks_->end());
    }
    setSavedTasks(std::move(records));
    // The prompt is shown in its conversation at once, saved or not.
    conversations_.show(withUnsavedBound(conversations_.state()));
    hooks_.project(std::nullopt);
}

void StudioSessionHistory::showFinished(const NativeStudioTaskRecord& finished) {
    const auto record = asStored(finished);
    const auto held = std::find_if(unsaved_.begin(), unsaved_.end(),
                                   [&](const Unsaved& entry) { return entry.record.id == record.id; });
    if (held != unsaved_.end()) {
        held->record = record;
    } else {
        // Its start's list save landed: it is shown in the conversation that save stored.
        NativeStudioConversation owner;
        for (const auto& conversation : conversations_.state().sessions)
            if (std::find(conversation.taskIds.begin(), conversation.taskIds.end(), record.id) !=
                conversation.taskIds.end())
                owner = conversation;
        unsaved_.push_back(Unsaved{record, std::move(owner)});
    }
    const auto shown = std::find_if(savedTasks_->begin(), savedTasks_->end(),
                                    [&](const auto& entry) { return entry.id == record.id; });
    if (shown != savedTasks_->end() && savedTasks_.use_count() == 1) {
        // No save or read holds the list (only this thread makes copies of it): the record is
        // replaced where it is. setSavedTasks made it as a list that may change.
        const_cast<NativeStudioTaskRecord&>(*shown) = record;
        changed(Field::savedTasks);
        return;
    }
    std::vector<NativeStudioTaskRecord> records;
    records.reserve(savedTasks_->size() + 1);
    if (shown == savedTasks_->end()) records.push_back(record);
    for (const auto& entry : *savedTasks_)
        records.push_back(entry.id == record.id ? record : entry);
    setSavedTasks(std::move(records));
}

bool StudioSessionHistory::isWaitingToBeSaved(const std::string& taskID) const {
    return saveHeldUp_ &&
           std::any_of(unsaved_.begin(), unsaved_.end(), [&](const Unsaved& held) { return held.record.id == taskID; });
}

std::string StudioSessionHistory::notSavedIssue(const std::string& why) {
    return why.empty() ? std::string(saveFailedIssue) : why + " " + notSavedAdvice;
}

void StudioSessionHistory::setSaveHeldUp(bool heldUp) {
    if (saveHeldUp_ == heldUp) return;
    saveHeldUp_ = heldUp;
    // The marks of the runs' turns change.
    if (!unsaved_.empty()) hooks_.project(std::nullopt);
}

NativeStudioConversationState StudioSessionHistory::withUnsavedBound(NativeStudioConversationState state) const {
    for (const auto& held : unsaved_) {
        const auto& id = held.record.id;
        if (held.conversation.id.empty()) continue;
        const bool bound = std::any_of(state.sessions.begin(), state.sessions.end(), [&](const auto& conversation) {
            return std::find(conversation.taskIds.begin(), conversation.taskIds.end(), id) !=
                   conversation.taskIds.end();
        });
        if (bound) continue;
        auto owner = std::find_if(state.sessions.begin(), state.sessions.end(),
                                  [&](const auto& conversation) { return conversation.id == held.conversation.id; });
        if (owner == state.sessions.end()) {
            auto added = held.conversation;
            added.taskIds = {id};
            state.sessions.push_back(std::move(added));
        } else {
            owner->taskIds.push_back(id);
        }
        if (!state.selectedSessionID) state.selectedSessionID = held.conversation.id;
    }
    return state;
}

void StudioSessionHistory::startNextSave() {
    if (saveQueue_.empty()) {
        changed(Field::saving);
        return;
    }
    auto job = std::move(saveQueue_.front());
    saveQueue_.pop_front();
    if (isRestoringSession_ || sessionRestorationFailed_) {
        if (job.selection && !selectionQueued()) pendingSelection_.reset();
        if (job.done) job.done(false);
        startNextSave();
        return;
    }
    if (job.selection) {
        startSelectionSave(std::move(job));
        return;
    }
    // The records, the conversations and the revision are those the saves before this one left.
    auto plan = job.plan ? job.plan() : Plan{};
    if (!plan.records) plan.records = savedTasks_;
    if (!plan.conversations) plan.conversations = conversations_.state();
    bindUnsaved(plan);
    saveInFlight_ = true;
    // The worker shares the list (never copied for it) and gets the conversations.
    auto save = [sessionStore = sessionStore_, records = std::move(plan.records),
                 conversations = std::move(*plan.conversations), revision = sessionRevision_,
                 context = fault::current()]() {
        // The GUI thread's fault count (test builds) covers its saves.
        const fault::Share share(context);
        SaveOutcome outcome;
        try {
            outcome.saved = sessionStore->save(*records, revision, conversations);
        } catch (const Error<NativeStudioSessionStoreError>& error) {
            GuiWorker::logFailure("session save", std::current_exception());
            outcome.sentence = error.what();
            if (error.code() == NativeStudioSessionStoreError::lockTimeout) {
                outcome.busy = true;
            } else if (error.code() == NativeStudioSessionStoreError::writtenUnconfirmed) {
                // In place, not confirmed: the file holds this list at the next revision.
                try {
                    outcome.saved = NativeStudioSessionSnapshot{
                        revision + 1, NativeStudioSessionFile::storedForm(*records), conversations};
                    outcome.unconfirmed = true;
                } catch (const std::exception&) {
                    GuiWorker::logFailure("session save", std::current_exception());
                }
            }
        } catch (const std::exception&) {
            GuiWorker::logFailure("session save", std::current_exception());
        }
        return outcome;
    };
    GuiWorker::run(context_, std::move(save), [this, job = std::move(job)](SaveOutcome outcome) mutable {
        saveInFlight_ = false;
        landSave(std::move(job), std::move(outcome));
    });
}

void StudioSessionHistory::watchLockThenSave() {
    saveInFlight_ = true;
    // 2 s, 4 s, 8 s, 16 s, then 30 s each: the watch ends as soon as the lock frees.
    const auto window = std::min(longestLockWatch, firstLockWatch * (1 << std::min(lockWatches_, 4)));
    ++lockWatches_;
    GuiWorker::run(
        context_, [sessionStore = sessionStore_, window] { return sessionStore->awaitUnlocked(window); },
        [this](bool) {
            saveInFlight_ = false;
            if (ProcessQuit::requested()) {
                // The saves that wait are not made: the start records and journals stay for the
                // next start.
                setSessionIssue(quitUnsavedIssue);
                while (!saveQueue_.empty()) {
                    auto job = std::move(saveQueue_.front());
                    saveQueue_.pop_front();
                    if (job.done) job.done(false);
                }
                changed(Field::saving);
                return;
            }
            startNextSave();
        });
}

void StudioSessionHistory::bindUnsaved(Plan& plan) const {
    // Held records are few (a run at a time): each is looked for by a pass over the ids, with
    // nothing built per saved task.
    for (const auto& held : unsaved_) {
        const auto& id = held.record.id;
        const bool written = std::any_of(plan.records->begin(), plan.records->end(),
                                         [&](const auto& record) { return record.id == id; });
        auto& sessions = plan.conversations->sessions;
        if (!written) {
            // Shown in its conversation, not in this list: the conversations written leave it out.
            for (auto& conversation : sessions)
                std::erase(conversation.taskIds, id);
            continue;
        }
        const bool bound = std::any_of(sessions.begin(), sessions.end(), [&](const auto& conversation) {
            return std::find(conversation.taskIds.begin(), conversation.taskIds.end(), id) !=
                   conversation.taskIds.end();
        });
        if (bound || held.conversation.id.empty()) continue;
        auto owner = std::find_if(sessions.begin(), sessions.end(),
                                  [&](const auto& conversation) { return conversation.id == held.conversation.id; });
        if (owner == sessions.end()) {
            auto added = held.conversation;
            added.taskIds = {held.record.id};
            sessions.push_back(std::move(added));
        } else {
            owner->taskIds.push_back(held.record.id);
        }
        if (!plan.conversations->selectedSessionID) plan.conversations->selectedSessionID = held.conversation.id;
    }
}

void StudioSessionHistory::startSelectionSave(SaveJob job) {
    saveInFlight_ = true;
    // Taken before the job moves into the landing call.
    auto id = job.selectionID;
    GuiWorker::run(
        context_,
        [sessionStore = sessionStore_, revision = sessionRevision_, id = std::move(id), context = fault::current()] {
            const fault::Share share(context);
            SaveOutcome outcome;
            try {
                sessionStore->saveSelection(revision, id);
                outcome.saved.emplace();
            } catch (const Error<NativeStudioSessionStoreError>& error) {
                GuiWorker::logFailure("session selection save", std::current_exception());
                outcome.sentence = error.what();
                outcome.busy = error.code() == NativeStudioSessionStoreError::lockTimeout;
                // In place, not confirmed: recorded.
                if (error.code() == NativeStudioSessionStoreError::writtenUnconfirmed) outcome.saved.emplace();
            } catch (const std::exception&) {
                GuiWorker::logFailure("session selection save", std::current_exception());
            }
            return outcome;
        },
        [this, job = std::move(job)](SaveOutcome outcome) mutable {
            saveInFlight_ = false;
            if (outcome.busy && !ProcessQuit::requested()) {
                // Recorded once the lock frees, unless a later selection takes its place.
                if (!selectionQueued()) saveQueue_.push_front(std::move(job));
                if (sessionIssue_ != saveWaitingIssue) setSessionIssue(saveWaitingIssue);
                watchLockThenSave();
                return;
            }
            // A later selection asked meanwhile waits in the queue and stays the one shown.
            if (!selectionQueued()) pendingSelection_.reset();
            const bool saved = outcome.saved.has_value();
            if (saved) {
                hasStoredConversations_ = true;
                lockWatches_ = 0;
                if (sessionIssue_ == saveWaitingIssue) setSessionIssue(std::nullopt);
            } else {
                setSessionIssue(notSavedIssue(outcome.sentence));
            }
            if (job.done) job.done(saved);
            startNextSave();
        });
}

void StudioSessionHistory::landSave(SaveJob job, SaveOutcome outcome) {
    if (outcome.busy && !ProcessQuit::requested()) {
        // Another process holds the file: nothing failed. The save goes again, made anew, once
        // the lock frees; the ones asked after it wait their turn.
        saveQueue_.push_front(std::move(job));
        if (sessionIssue_ != saveWaitingIssue) setSessionIssue(saveWaitingIssue);
        setSaveHeldUp(true);
        watchLockThenSave();
        return;
    }
    if (!outcome.saved) {
        setSessionIssue(outcome.busy ? std::string(quitUnsavedIssue) : notSavedIssue(outcome.sentence));
        setSaveHeldUp(true);
        if (job.done) job.done(false);
        startNextSave();
        return;
    }
    auto& saved = outcome.saved;
    lockWatches_ = 0;
    sessionRevision_ = saved->revision;
    // Runs whose record the saved list holds as shown are saved; the others (started since, or
    // finished since that save was made) stay shown as they are, latest first.
    std::erase_if(unsaved_, [&](const Unsaved& held) {
        return std::any_of(saved->records.begin(), saved->records.end(),
                           [&](const auto& record) { return record.id == held.record.id && record == held.record; });
    });
    if (!unsaved_.empty()) {
        std::vector<NativeStudioTaskRecord> records;
        records.reserve(unsaved_.size() + saved->records.size());
        for (auto held = unsaved_.rbegin(); held != unsaved_.rend(); ++held) {
            const auto stored = std::find_if(saved->records.begin(), saved->records.end(),
                                             [&](const auto& record) { return record.id == held->record.id; });
            if (stored == saved->records.end()) records.push_back(held->record);
        }
        for (auto& record : saved->records) {
            const auto held = std::find_if(unsaved_.begin(), unsaved_.end(),
                                           [&](const Unsaved& entry) { return entry.record.id == record.id; });
            records.push_back(held == unsaved_.end() ? std::move(record) : held->record);
        }
        saved->records = std::move(records);
    }
    setSavedTasks(std::move(saved->records));
    if (saved->conversations) {
        // A selection asked since this save started stays shown; its own save records it. The
        // runs still to be saved stay shown in their conversations.
        auto stored = withUnsavedBound(std::move(*saved->conversations));
        if (pendingSelection_ && std::any_of(stored.sessions.begin(), stored.sessions.end(),
                                             [&](const auto& session) { return session.id == *pendingSelection_; }))
            stored.selectedSessionID = pendingSelection_;
        conversations_.showSaved(stored, job.adoptingUnboundDraft);
        hasStoredConversations_ = true;
    }
    setSessionIssue(std::nullopt);
    setSaveHeldUp(false);
    if (outcome.unconfirmed) hooks_.notice(outcome.sentence);
    if (job.done) job.done(true);
    startNextSave();
}

StudioSessionHistory::Restoration StudioSessionHistory::readRestoration(const NativeStudioSessionStore& store,
                                                                        bool withEvidence) {
    Restoration out;
    try {
        // A run whose start was recorded but whose list save never landed is taken in first. The
        // starts are read before the list: a save that lands in between holds the runs whose
        // starts it removed.
        auto starts = store.recoverableStarts();
        out.snapshot = NativeStudioSessionStore::withRunStarts(store.load(), std::move(starts));
        auto merged = mergeCompletions(store.recoverableCompletions(), out.snapshot.records);
        out.records = observedRecords(std::move(merged));
    } catch (const Error<NativeStudioSessionStoreError>& error) {
        GuiWorker::logFailure("session restoration", std::current_exception());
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

void StudioSessionHistory::restoreSavedTasksInBackground() {
    setRestoringSession(true);
    readRestorationInBackground();
}

void StudioSessionHistory::readRestorationInBackground() {
    // The worker holds the session store alone; the result is dropped when the store is gone.
    GuiWorker::run(
        context_, [sessionStore = sessionStore_] { return readRestoration(*sessionStore, true); },
        [this](Restoration restored) {
            if (restored.busy && !ProcessQuit::requested()) {
                // Another process holds the file: wait for it again, saying so.
                if (sessionIssue_ != waitingIssue) setSessionIssue(waitingIssue);
                readRestorationInBackground();
                return;
            }
            if (restored.failed || restored.busy) {
                sessionRestorationFailed_ = true;
                setSessionIssue(readFailedIssue);
                setRestoringSession(false);
                return;
            }
            adopt(restored.snapshot, std::move(restored.records));
            updateRecoveryGate();
            hooks_.project(std::move(restored.evidence));
            if (sessionIssue_) setSessionIssue(std::nullopt);
            setRestoringSession(false);
            hooks_.restoreSelectedRoute();
            hooks_.refreshExecutionAvailability();
        });
}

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

void StudioSessionHistory::adopt(const NativeStudioSessionSnapshot& snapshot,
                                 std::vector<NativeStudioTaskRecord> records) {
    sessionRevision_ = snapshot.revision;
    hasStoredConversations_ = snapshot.conversations.has_value();
    const auto state = snapshot.conversations ? *snapshot.conversations : legacyConversationState(snapshot.records);
    conversations_.show(state);
    setSavedTasks(std::move(records));
    if (snapshot.conversations) conversations_.followSelectedRoute();
}

void StudioSessionHistory::updateRecoveryGate() {
    const bool required = anyUnconfirmed();
    setRequiresRecoveryAcknowledgement(required);
    if (required) hooks_.notice(recoveryGateNotice);
}

std::vector<NativeStudioTaskRecord>
StudioSessionHistory::mergeCompletions(std::vector<NativeStudioTaskRecord> completions,
                                       std::vector<NativeStudioTaskRecord> records) {
    std::stable_sort(completions.begin(), completions.end(),
                     [](const auto& a, const auto& b) { return a.updatedAt < b.updatedAt; });
    for (auto& completion : completions) {
        const auto match = std::find_if(records.begin(), records.end(),
                                        [&](const auto& record) { return record.id == completion.id; });
        if (match == records.end()) continue;
        if (match->prompt != completion.prompt || match->provider != completion.provider ||
            match->context != completion.context || match->startedAt != completion.startedAt)
            fail(StudioCompletionMergeError::contradictingCompletion);
        if (completion.updatedAt > match->updatedAt && !isUnfinished(completion.state)) *match = std::move(completion);
    }
    return records;
}

std::vector<NativeStudioTaskRecord> StudioSessionHistory::observedRecords(std::vector<NativeStudioTaskRecord> records) {
    for (auto& record : records) {
        if (!isUnfinished(record.state)) continue;
        record.state = "interrupted";
        record.response = preservingResponse(record.response, restorationNotice, "restoration_notice");
    }
    return records;
}

std::string StudioSessionHistory::preservingResponse(const std::string& response, const std::string& notice,
                                                     const std::string& field) {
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

void StudioSessionHistory::retrySessionSave() {
    if (isRestoringSession_ || hooks_.executing()) return;
    if (isSavingSession()) {
        // The retry reads the file again: it waits for no save of its own, so it is asked again.
        hooks_.notice(savingNotice);
        return;
    }
    // Read, merge and save on a worker, as one more save in the queue's place.
    saveInFlight_ = true;
    retrying_ = true;
    changed(Field::saving);
    struct Retried {
        std::optional<NativeStudioSessionSnapshot> saved;
        std::string issue;
    };
    GuiWorker::run(
        context_,
        [sessionStore = sessionStore_, inMemory = savedTasks_]() {
            Retried retried;
            try {
                auto starts = sessionStore->recoverableStarts();
                const auto snapshot = NativeStudioSessionStore::withRunStarts(sessionStore->load(), std::move(starts));
                auto candidates = sessionStore->recoverableCompletions();
                // What is shown, as the file would hold it: a run of this window is the same run
                // as its start record and journals, whatever precision its dates had in memory.
                auto shown = NativeStudioSessionFile::storedForm(*inMemory);
                candidates.insert(candidates.end(), std::make_move_iterator(shown.begin()),
                                  std::make_move_iterator(shown.end()));
                auto merged = mergeCompletions(std::move(candidates), snapshot.records);
                const auto conversations =
                    snapshot.conversations ? *snapshot.conversations : legacyConversationState(snapshot.records);
                retried.saved = sessionStore->save(merged, snapshot.revision, conversations);
            } catch (const Error<StudioCompletionMergeError>&) {
                GuiWorker::logFailure("session recovery save", std::current_exception());
                retried.issue = retryFailedIssue;
            } catch (const Error<NativeStudioSessionStoreError>& error) {
                GuiWorker::logFailure("session recovery save", std::current_exception());
                retried.issue = error.code() == NativeStudioSessionStoreError::lockTimeout
                                    ? std::string(retryBusyIssue)
                                    : std::string(error.what()) + " " + retryKeptAdvice;
            } catch (const std::exception&) {
                GuiWorker::logFailure("session recovery save", std::current_exception());
                retried.issue = std::string(saveFailedIssue);
            }
            return retried;
        },
        [this](Retried retried) {
            saveInFlight_ = false;
            retrying_ = false;
            if (!retried.saved) {
                setSessionIssue(std::move(retried.issue));
            } else {
                auto& saved = *retried.saved;
                std::erase_if(unsaved_, [&](const Unsaved& held) {
                    return std::any_of(saved.records.begin(), saved.records.end(),
                                       [&](const auto& record) { return record.id == held.record.id; });
                });
                lockWatches_ = 0;
                adopt(saved, observedRecords(saved.records));
                sessionRestorationFailed_ = false;
                updateRecoveryGate();
                setSaveHeldUp(false);
                hooks_.project(std::nullopt);
                hooks_.restoreSelectedRoute();
                setSessionIssue(std::nullopt);
            }
            startNextSave();
        });
}

void StudioSessionHistory::acknowledgeRecoveredTasks() {
    if (isRestoringSession_ || !requiresRecoveryAcknowledgement_ || hooks_.executing()) return;
    // Made to the list the saves before it leave.
    persistPlanned(
        [this] {
            auto records = *savedTasks_;
            const auto now = std::chrono::system_clock::now();
            for (auto& record : records) {
                if (!isUnconfirmed(record.state)) continue;
                record.state = "interrupted_acknowledged";
                record.updatedAt = now;
                record.response =
                    preservingResponse(record.response, acknowledgementNotice, "recovery_acknowledgement");
            }
            return Plan{std::make_shared<const std::vector<NativeStudioTaskRecord>>(std::move(records)), std::nullopt};
        },
        false,
        [this](bool saved) {
            if (!saved) return;
            setRequiresRecoveryAcknowledgement(false);
            hooks_.notice(acknowledgedNotice);
            hooks_.project(std::nullopt);
            hooks_.refreshExecutionAvailability();
        });
}

} // namespace tavrix
