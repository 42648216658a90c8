// Saving, restoring, recovering and acknowledging the Studio's saved tasks.
#include "studio/TavrixStudioStore.hpp"

#include "json/PlatformJSON.hpp"
#include "shell/GuiWorker.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tavrix {
namespace {

// Unfinished states are those observedRecords() turns into "interrupted" on restore; unconfirmed
// ones hold the recovery gate until acknowledgeRecoveredTasks() changes them to
// "interrupted_acknowledged".
bool isUnfinished(const std::string& state) { return state == "running" || state == "held"; }
bool isUnconfirmed(const std::string& state) { return state == "interrupted" || state == "termination_unconfirmed"; }

} // namespace

NativeStudioConversationState TavrixStudioStore::currentConversationState() const {
    return NativeStudioConversationState{chatSessions_, activeChatSessionId_};
}

bool TavrixStudioStore::anyUnconfirmed() const {
    return std::any_of(savedTasks_.begin(), savedTasks_.end(),
                       [](const auto& record) { return isUnconfirmed(record.state); });
}

// Writes the records and conversations together and then takes the store's answer as the new
// in-memory state. On false the tasks, sessions and revision are unchanged, so callers pass an
// edited copy of savedTasks_ and need no rollback.
bool TavrixStudioStore::persistTasks(const std::vector<NativeStudioTaskRecord>& records,
                                     const std::optional<NativeStudioConversationState>& conversations,
                                     bool adoptingUnboundDraft) {
    // Until a restoration has succeeded, memory does not reflect what is stored, and saving it
    // could replace good data. After a failure, retrySessionSave() is what lifts this block.
    if (isRestoringSession_ || sessionRestorationFailed_) return false;
    const auto state = conversations ? *conversations : currentConversationState();
    NativeStudioSessionSnapshot saved;
    try {
        saved = sessionStore_->save(records, sessionRevision_, state);
    } catch (const std::exception&) {
        setSessionIssue(saveFailedIssue);
        return false;
    }
    // The next save must pass the revision this one produced.
    sessionRevision_ = saved.revision;
    setSavedTasks(saved.records);
    if (saved.conversations) {
        const auto& stored = *saved.conversations;
        // Text typed before any session existed follows the user into the session the store has
        // just selected. This must run before setChatSessions(), because the session counts as new
        // only while it is absent from the old list.
        if (adoptingUnboundDraft && !activeChatSessionId_ && stored.selectedSessionID &&
            std::none_of(chatSessions_.begin(), chatSessions_.end(),
                         [&](const auto& session) { return session.id == *stored.selectedSessionID; })) {
            std::string draft = composerDraft_;
            // A draft filed under the unbound key wins over the composer's text, and its entry is
            // removed so that it is not adopted twice.
            if (const auto unbound = sessionDrafts_.find(unboundDraftKey); unbound != sessionDrafts_.end()) {
                draft = unbound->second;
                sessionDrafts_.erase(unbound);
            }
            sessionDrafts_[*stored.selectedSessionID] = std::move(draft);
        }
        setChatSessions(stored.sessions);
        setActiveChatSessionId(stored.selectedSessionID);
        hasStoredConversations_ = true;
    }
    setSessionIssue(std::nullopt);
    return true;
}

// Uses nothing but its arguments, so it can run on a worker as well as on the GUI thread. Any
// error in loading or merging marks the whole restoration as failed; an error in reading evidence
// does not.
TavrixStudioStore::Restoration TavrixStudioStore::readRestoration(const NativeStudioSessionStore& store,
                                                                  bool withEvidence) {
    Restoration out;
    try {
        out.snapshot = store.load();
        auto merged = mergeCompletions(store.recoverableCompletions(), out.snapshot.records);
        out.records = observedRecords(std::move(merged));
    } catch (const std::exception&) {
        out.failed = true;
        return out;
    }
    if (!withEvidence) return out;
    std::vector<std::string> ids;
    ids.reserve(out.records.size());
    for (const auto& record : out.records) ids.push_back(record.id);
    try {
        // One load, one journal listing and one pass over the reservations for every task.
        auto evidence = store.evidence(ids);
        // Tasks without a link get no entry in the map.
        for (auto& result : evidence.results)
            if (result.link) out.evidence.emplace(result.taskID, std::move(*result.link));
    } catch (const std::exception&) {
        // Unreadable evidence is shown per task by the projection.
    }
    return out;
}

void TavrixStudioStore::restoreSavedTasksInBackground() {
    setRestoringSession(true);
    // The worker holds the session store alone; the result is dropped when the store is gone.
    GuiWorker::run(
        this, [sessionStore = sessionStore_] { return readRestoration(*sessionStore, true); },
        [this](Restoration restored) {
            if (restored.failed) {
                sessionRestorationFailed_ = true;
                setSessionIssue(readFailedIssue);
                setRestoringSession(false);
                return;
            }
            // The order matters: the gate and the projection read the tasks that adopt() sets, and
            // the restoring flag drops only after both, so persistTasks() refuses any save
            // attempted in between.
            adopt(restored.snapshot, std::move(restored.records));
            updateRecoveryGate();
            projectSavedTasks(std::move(restored.evidence));
            setRestoringSession(false);
            restoreSelectedRoute();
            refreshExecutionAvailability();
        });
}

void TavrixStudioStore::restoreSavedTasks() {
    // The blocking variant, without evidence: the projection receives nullopt instead of a
    // prepared map.
    auto restored = readRestoration(*sessionStore_, false);
    if (restored.failed) {
        sessionRestorationFailed_ = true;
        setSessionIssue(readFailedIssue);
        return;
    }
    adopt(restored.snapshot, std::move(restored.records));
    updateRecoveryGate();
    projectSavedTasks(std::nullopt);
}

void TavrixStudioStore::adopt(const NativeStudioSessionSnapshot& snapshot, std::vector<NativeStudioTaskRecord> records) {
    sessionRevision_ = snapshot.revision;
    hasStoredConversations_ = snapshot.conversations.has_value();
    // Snapshots without conversations get one made from the snapshot's own records, not from the
    // merged ones passed beside it.
    const auto state = snapshot.conversations ? *snapshot.conversations : legacyConversationState(snapshot.records);
    setChatSessions(state.sessions);
    setActiveChatSessionId(state.selectedSessionID);
    setSavedTasks(std::move(records));
    // Only stored conversations carry a chosen route, so a made-up one leaves the current route
    // alone. A stored route name that is not recognised does too.
    if (!snapshot.conversations || !activeChatSessionId_) return;
    for (const auto& session : chatSessions_) {
        if (session.id != *activeChatSessionId_) continue;
        if (const auto route = Studio::modelRoute(session.modelRoute)) assignRouteSuppressed(*route);
        return;
    }
}

void TavrixStudioStore::updateRecoveryGate() {
    const bool required = anyUnconfirmed();
    setRequiresRecoveryAcknowledgement(required);
    if (required) setExecutionNotice(recoveryGateNotice);
}

// Brings finished results into the stored records by task id. A completion with no stored record
// is ignored, never added.
std::vector<NativeStudioTaskRecord> TavrixStudioStore::mergeCompletions(std::vector<NativeStudioTaskRecord> completions,
                                                                       std::vector<NativeStudioTaskRecord> records) {
    // Oldest first, so the newest completion ends up in the record. The sort is stable and the
    // comparison below strict, so of two finished completions with equal times the one given first
    // wins.
    std::stable_sort(completions.begin(), completions.end(),
                     [](const auto& a, const auto& b) { return a.updatedAt < b.updatedAt; });
    for (auto& completion : completions) {
        const auto match = std::find_if(records.begin(), records.end(),
                                        [&](const auto& record) { return record.id == completion.id; });
        if (match == records.end()) continue;
        // The same id with a different prompt, provider, context or start time is not the same
        // task. The error aborts the merge, and with it the restoration or retry, rather than
        // mixing two histories.
        if (match->prompt != completion.prompt || match->provider != completion.provider ||
            match->context != completion.context || match->startedAt != completion.startedAt)
            fail(StudioCompletionMergeError::contradictingCompletion);
        // For a record updated at 10:00, a finished completion from 10:05 replaces it; one from
        // 10:00, or one still "running", does not.
        if (completion.updatedAt > match->updatedAt && !isUnfinished(completion.state)) *match = std::move(completion);
    }
    return records;
}

std::vector<NativeStudioTaskRecord> TavrixStudioStore::observedRecords(std::vector<NativeStudioTaskRecord> records) {
    for (auto& record : records) {
        // A task read back as "running" or "held" has no run behind it in this session. updatedAt
        // is left alone, so a completion found later can still count as newer in
        // mergeCompletions().
        if (!isUnfinished(record.state)) continue;
        record.state = "interrupted";
        record.response = preservingResponse(record.response, restorationNotice, "restoration_notice");
    }
    return records;
}

// Adds a notice without breaking a strategy run's JSON. A response such as {"stage_results":[]}
// gets the notice as a key, overwriting an earlier one; plain text "abc" becomes "abc", a line
// break and the notice.
std::string TavrixStudioStore::preservingResponse(const std::string& response, const std::string& notice,
                                                  const std::string& field) {
    // The last argument turns parse exceptions off; text that is not JSON comes back as a
    // discarded value.
    auto object = nlohmann::json::parse(response, nullptr, false);
    if (!object.is_discarded() && object.is_object()) {
        const auto stages = object.find("stage_results");
        if (stages != object.end() && stages->is_array() &&
            std::all_of(stages->begin(), stages->end(), [](const auto& stage) { return stage.is_object(); })) {
            object[field] = notice;
            try {
                return PlatformJSON::compactSorted(object);
            } catch (const std::exception&) {
                // If serialising fails, keeping the response intact matters more than adding the
                // notice.
                return response;
            }
        }
    }
    return response.empty() ? notice : response + "\n" + notice;
}

NativeStudioConversationState TavrixStudioStore::legacyConversationState(const std::vector<NativeStudioTaskRecord>& records) {
    if (records.empty()) return {};
    NativeStudioConversation legacy;
    legacy.id = legacyConversationID;
    legacy.title = legacyConversationTitle;
    legacy.modelRoute = "auto";
    // Seeded from a real record so that min and max below start from valid times: tasks running
    // 9:00 to 9:10 and 8:30 to 9:05 give 8:30 and 9:10.
    legacy.createdAt = records.front().startedAt;
    legacy.updatedAt = records.front().updatedAt;
    for (const auto& record : records) {
        legacy.createdAt = std::min(legacy.createdAt, record.startedAt);
        legacy.updatedAt = std::max(legacy.updatedAt, record.updatedAt);
        legacy.taskIds.push_back(record.id);
    }
    return NativeStudioConversationState{{legacy}, legacy.id};
}

void TavrixStudioStore::retrySessionSave() {
    if (isRestoringSession_ || isExecuting_) return;
    NativeStudioSessionSnapshot saved;
    try {
        const auto snapshot = sessionStore_->load();
        auto candidates = sessionStore_->recoverableCompletions();
        // The store's completions go in front of the in-memory tasks, so they win when times are
        // equal.
        candidates.insert(candidates.end(), savedTasks_.begin(), savedTasks_.end());
        auto merged = mergeCompletions(std::move(candidates), snapshot.records);
        const auto conversations =
            snapshot.conversations ? *snapshot.conversations : legacyConversationState(snapshot.records);
        // Saves against the revision just loaded, not sessionRevision_, which may be stale or was
        // never set if restoring failed.
        saved = sessionStore_->save(merged, snapshot.revision, conversations);
    } catch (const std::exception&) {
        setSessionIssue(retryFailedIssue);
        return;
    }
    // The store keeps the merged states, while memory shows unfinished ones as "interrupted". The
    // failure flag is cleared only now, after both load and save have succeeded.
    adopt(saved, observedRecords(saved.records));
    sessionRestorationFailed_ = false;
    updateRecoveryGate();
    projectSavedTasks(std::nullopt);
    restoreSelectedRoute();
    setSessionIssue(std::nullopt);
}

void TavrixStudioStore::acknowledgeRecoveredTasks() {
    if (isRestoringSession_ || !requiresRecoveryAcknowledgement_ || isExecuting_) return;
    auto records = savedTasks_;
    const auto now = std::chrono::system_clock::now();
    for (auto& record : records) {
        if (!isUnconfirmed(record.state)) continue;
        record.state = "interrupted_acknowledged";
        record.updatedAt = now;
        record.response = preservingResponse(record.response, acknowledgementNotice, "recovery_acknowledgement");
    }
    // If saving fails, the gate stays closed and savedTasks_ keeps its states, so the
    // acknowledgement can be given again.
    if (!persistTasks(records, std::nullopt, false)) return;
    setRequiresRecoveryAcknowledgement(false);
    setExecutionNotice(acknowledgedNotice);
    projectSavedTasks(std::nullopt);
    refreshExecutionAvailability();
}

} // namespace tavrix
