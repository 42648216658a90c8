// Saving, restoring, recovering and acknowledging the Studio's saved tasks.
#include "app/store/StudioSessionHistory.hpp"

#include "app/base/GuiWorker.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/ProcessQuit.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tavrix {
namespace {

bool isUnfinished(const std::string& state) { return state == "running" || state == "held"; }
bool isUnconfirmed(const std::string& state) { return state == "interrupted" || state == "termination_unconfirmed"; }

} // namespace

StudioSessionHistory::StudioSessionHistory(std::shared_ptr<NativeStudioSessionStore> sessionStore, QObject& context,
                                           Hooks hooks)
    : sessionStore_(std::move(sessionStore)), context_(&context), hooks_(std::move(hooks)) {}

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

void StudioSessionHistory::holdUnsaved(const NativeStudioTaskRecord& record,
                                       const NativeStudioConversation& conversation) {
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
    if (!plan.conversations) plan.conversations = hooks_.conversations();
    bindUnsaved(plan);
    saveInFlight_ = true;
    // The worker shares the list (never copied for it) and gets the conversations.
    auto save = [sessionStore = sessionStore_, records = std::move(plan.records),
                 conversations = std::move(*plan.conversations), revision = sessionRevision_,
                 context = fault::current()]() -> std::optional<NativeStudioSessionSnapshot> {
        // The GUI thread's fault count (test builds) covers its saves.
        const fault::Share share(context);
        try {
            return sessionStore->save(*records, revision, conversations);
        } catch (const std::exception&) {
            GuiWorker::logFailure("session save", std::current_exception());
            return std::nullopt;
        }
    };
    GuiWorker::run(context_, std::move(save),
                   [this, job = std::move(job)](std::optional<NativeStudioSessionSnapshot> saved) mutable {
                       saveInFlight_ = false;
                       landSave(job, std::move(saved));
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
        if (!written) continue;
        const bool bound = std::any_of(plan.conversations->sessions.begin(), plan.conversations->sessions.end(),
                                       [&](const auto& conversation) {
                                           return std::find(conversation.taskIds.begin(), conversation.taskIds.end(),
                                                            id) != conversation.taskIds.end();
                                       });
        if (bound) continue;
        auto& sessions = plan.conversations->sessions;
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
            try {
                sessionStore->saveSelection(revision, id);
                return true;
            } catch (const std::exception&) {
                GuiWorker::logFailure("session selection save", std::current_exception());
                return false;
            }
        },
        [this, job = std::move(job)](bool saved) mutable {
            saveInFlight_ = false;
            // A later selection asked meanwhile waits in the queue and stays the one shown.
            if (!selectionQueued()) pendingSelection_.reset();
            if (saved) {
                hasStoredConversations_ = true;
            } else {
                setSessionIssue(saveFailedIssue);
            }
            if (job.done) job.done(saved);
            startNextSave();
        });
}

void StudioSessionHistory::landSave(const SaveJob& job, std::optional<NativeStudioSessionSnapshot> saved) {
    if (!saved) {
        setSessionIssue(saveFailedIssue);
        if (job.done) job.done(false);
        return;
    }
    sessionRevision_ = saved->revision;
    // Runs started since whose own list save is still to come stay shown, latest first.
    std::erase_if(unsaved_, [&](const Unsaved& held) {
        return std::any_of(saved->records.begin(), saved->records.end(),
                           [&](const auto& record) { return record.id == held.record.id; });
    });
    if (!unsaved_.empty()) {
        std::vector<NativeStudioTaskRecord> records;
        records.reserve(unsaved_.size() + saved->records.size());
        for (auto held = unsaved_.rbegin(); held != unsaved_.rend(); ++held)
            records.push_back(held->record);
        records.insert(records.end(), std::make_move_iterator(saved->records.begin()),
                       std::make_move_iterator(saved->records.end()));
        saved->records = std::move(records);
    }
    setSavedTasks(std::move(saved->records));
    if (saved->conversations) {
        // A selection asked since this save started stays shown; its own save records it.
        auto stored = std::move(*saved->conversations);
        if (pendingSelection_ && std::any_of(stored.sessions.begin(), stored.sessions.end(),
                                             [&](const auto& session) { return session.id == *pendingSelection_; }))
            stored.selectedSessionID = pendingSelection_;
        hooks_.conversationsSaved(stored, job.adoptingUnboundDraft);
        hasStoredConversations_ = true;
    }
    setSessionIssue(std::nullopt);
    if (job.done) job.done(true);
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
    hooks_.showConversations(state);
    setSavedTasks(std::move(records));
    if (snapshot.conversations) hooks_.followSelectedRoute();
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
    GuiWorker::run(
        context_,
        [sessionStore = sessionStore_, inMemory = savedTasks_]() -> std::optional<NativeStudioSessionSnapshot> {
            try {
                auto starts = sessionStore->recoverableStarts();
                const auto snapshot = NativeStudioSessionStore::withRunStarts(sessionStore->load(), std::move(starts));
                auto candidates = sessionStore->recoverableCompletions();
                candidates.insert(candidates.end(), inMemory->begin(), inMemory->end());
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
            retrying_ = false;
            if (!saved) {
                setSessionIssue(retryFailedIssue);
            } else {
                adopt(*saved, observedRecords(saved->records));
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
