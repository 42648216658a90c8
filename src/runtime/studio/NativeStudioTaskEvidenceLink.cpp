/*
 * Builds, on request, a record of which stored facts back a task's result, and turns it into JSON.
 * A facts object first indexes saved records, journal records and conversations by task id;
 * projecting a task then picks its record, checks the reservation and receipt against it, and
 * classifies how the run was carried out and ended. The index is read-only after construction, so
 * many tasks can be projected from one build in whatever order. Checks run in a fixed sequence and
 * the first contradiction ends the projection with an error, so a returned link has passed them
 * all.
 */
#include "runtime/studio/NativeStudioTaskEvidenceLink.hpp"

#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/json/JSONEncoding.hpp"

namespace tavrix {

namespace {

using LinkError = NativeStudioTaskEvidenceLinkError;
namespace file = NativeStudioSessionFile;

// The digest of the request a run sent, as its receipt holds it: the broker's input digest (a
// legacy receipt has none) or the local model's request digest.
std::optional<std::string> runRequestDigest(const NativeStudioTaskRecord& record) {
    // A broker receipt takes precedence even when its digest is absent, so the local receipt is
    // not consulted then. project() has already rejected records holding both by the time it calls
    // this.
    if (record.receipt) return record.receipt->inputSHA256;
    if (record.localReceipt) return record.localReceipt->requestSHA256;
    return std::nullopt;
}

// Whether a stored request digest belongs to the record: the digest of its effectivePrompt,
// or of that text as the coordinator wraps it with the policy. The wrapped digest is made
// only when the plain one does not match. A task run under an earlier policy text matches
// neither; its reservation and its receipt then bind it when both digested the same request
// (`agreed`), the one the run actually sent.
class RequestDigests {
  public:
    // Keeps references to the record and the policy, so both must outlive this object; project()
    // passes a record from the indexed storage and its own member. The plain digest is computed at
    // once because the link reports it whatever the checks need.
    RequestDigests(const NativeStudioTaskRecord& record, const std::optional<std::string>& policy,
                   std::optional<std::string> agreed)
        : record_(record), policy_(policy), plain_(record.effectiveRequestSHA256()), agreed_(std::move(agreed)) {}

    [[nodiscard]] const std::string& plain() const noexcept { return plain_; }

    // Not const, because the first digest that misses the plain and agreed values fills the cache
    // for the later receipt check. An empty agreed_ compares unequal to every string, so it never
    // lets a digest through.
    [[nodiscard]] bool matches(const std::string& digest) {
        if (digest == plain_ || digest == agreed_) return true;
        if (!policy_) return false;
        // The cache is filled once even when the wrapping yields no digest; that result then
        // matches nothing.
        if (!wrapped_) wrapped_.emplace(file::wrappedRequestSHA256(record_, *policy_));
        return *wrapped_ && digest == **wrapped_;
    }

  private:
    const NativeStudioTaskRecord& record_;
    const std::optional<std::string>& policy_;
    std::string plain_;
    std::optional<std::string> agreed_;
    // The outer optional tells whether wrapping was tried, the inner one whether it gave a digest.
    std::optional<std::optional<std::string>> wrapped_;
};

// Judges the ending from the receipt alone. A timed-out run with an exit code gives
// localExitObserved, since the process was seen to end; without one, only the request to stop is
// known. A succeeded or failed run without an exit code gives unknown, so the state alone is not
// taken as proof of an exit.
NativeStudioTerminationEvidence brokerTermination(const NativeTaskExecutionReceipt& receipt) {
    using State = NativeTaskExecutionState;
    using Evidence = NativeStudioTerminationEvidence;
    switch (receipt.state) {
    case State::running:
    case State::held:
        return Evidence::notObserved;
    case State::timedOut:
    case State::cancelled:
        return receipt.exitCode ? Evidence::localExitObserved : Evidence::terminationRequestedUnconfirmed;
    case State::succeeded:
    case State::failed:
        return receipt.exitCode ? Evidence::localExitObserved : Evidence::unknown;
    }
    return Evidence::unknown;
}

} // namespace

// These spellings are what toJSON() writes, so changing one changes the output for its readers.
// The views point at string literals and stay valid for the whole program.
std::string_view rawValue(NativeStudioEvidenceStorage value) {
    switch (value) {
    case NativeStudioEvidenceStorage::mainSnapshot:
        return "main_snapshot";
    case NativeStudioEvidenceStorage::pendingCompletionJournal:
        return "pending_completion_journal";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "";
}

std::string_view rawValue(NativeStudioPendingCompletionState value) {
    switch (value) {
    case NativeStudioPendingCompletionState::none:
        return "none";
    case NativeStudioPendingCompletionState::matchesSnapshot:
        return "matches_snapshot";
    case NativeStudioPendingCompletionState::needsMerge:
        return "needs_merge";
    case NativeStudioPendingCompletionState::pendingOnly:
        return "pending_only";
    }
    return "";
}

// notObserved means that no reservation was handed in; one that contradicts the record raises an
// error instead of getting a value here.
std::string_view rawValue(NativeStudioAttemptBinding value) {
    switch (value) {
    case NativeStudioAttemptBinding::matched:
        return "matched";
    case NativeStudioAttemptBinding::notObserved:
        return "not_observed";
    }
    return "";
}

std::string_view rawValue(NativeStudioRequestBinding value) {
    switch (value) {
    case NativeStudioRequestBinding::matched:
        return "matched";
    case NativeStudioRequestBinding::legacyDigestMissing:
        return "legacy_digest_missing";
    case NativeStudioRequestBinding::noExecutionReceipt:
        return "no_execution_receipt";
    }
    return "";
}

// The two receipt values come from a stored receipt, the other four from the record's state when
// it has none.
std::string_view rawValue(NativeStudioExecutionEvidence value) {
    switch (value) {
    case NativeStudioExecutionEvidence::notObserved:
        return "not_observed";
    case NativeStudioExecutionEvidence::preparedOrUnknown:
        return "prepared_or_unknown";
    case NativeStudioExecutionEvidence::processReceipt:
        return "process_receipt";
    case NativeStudioExecutionEvidence::localTransportReceipt:
        return "local_transport_receipt";
    case NativeStudioExecutionEvidence::localObservation:
        return "local_observation";
    case NativeStudioExecutionEvidence::outcomeUnknown:
        return "outcome_unknown";
    }
    return "";
}

// notApplicable and unknown are kept apart: the first says there is no ending to look for, the
// second that one is expected but not evidenced.
std::string_view rawValue(NativeStudioTerminationEvidence value) {
    switch (value) {
    case NativeStudioTerminationEvidence::notApplicable:
        return "not_applicable";
    case NativeStudioTerminationEvidence::notObserved:
        return "not_observed";
    case NativeStudioTerminationEvidence::localExitObserved:
        return "local_exit_observed";
    case NativeStudioTerminationEvidence::terminationRequestedUnconfirmed:
        return "termination_requested_unconfirmed";
    case NativeStudioTerminationEvidence::remoteEffectUnknown:
        return "remote_effect_unknown";
    case NativeStudioTerminationEvidence::unknown:
        return "unknown";
    }
    return "";
}

// The map keys are views into the id strings of the snapshot and the journal records, so besides
// outliving this object these must not be changed or moved while it is in use.
NativeStudioTaskEvidenceFacts::NativeStudioTaskEvidenceFacts(
    const NativeStudioSessionSnapshot& snapshot, const std::vector<NativeStudioTaskRecord>& pendingCompletions,
    std::optional<std::string> informationPolicy)
    : snapshot_(snapshot), informationPolicy_(std::move(informationPolicy)) {
    // Room for the case where no id repeats; ids found only in conversations can still make the
    // map grow.
    tasks_.reserve(snapshot.records.size() + pendingCompletions.size());
    for (const auto& record : snapshot.records) {
        auto& task = tasks_[record.id];
        if (!task.saved) task.saved = &record; // the first record of an id is the saved one
    }
    // Duplicates are collected here and rejected in project(), so one ambiguous task does not stop
    // the others from being projected.
    for (const auto& record : pendingCompletions)
        tasks_[record.id].pending.push_back(&record);
    // A conversation may name a task that has no record. It still gets an entry, with no saved or
    // pending record, which project() reports as unknownTask.
    if (snapshot.conversations) {
        for (const auto& session : snapshot.conversations->sessions) {
            for (const auto& id : session.taskIds) {
                // Comparing with the last holder is enough because one session's ids are handled
                // in a single run. If session A lists t1 twice and session B once, t1 gets two
                // holders and project() fails with ambiguousConversation. Addresses are compared,
                // not text, so two sessions with equal ids would also count as two.
                auto& holders = tasks_[id].conversations;
                // An id listed twice in one conversation counts that conversation once.
                if (holders.empty() || holders.back() != &session.id) holders.push_back(&session.id);
            }
        }
    }
}

// The order of the checks decides which error a caller sees: a task with two journal records and
// two conversations reports ambiguousCompletion. The code after each fail() relies on it not
// returning.
NativeStudioTaskEvidenceLink
NativeStudioTaskEvidenceFacts::project(const std::string& taskID,
                                       const std::optional<NativeStudioAttemptReservation>& attempt) const {
    const auto found = tasks_.find(taskID);
    if (found == tasks_.end()) fail(LinkError::unknownTask);
    const Task& task = found->second;

    // Two journal records are ambiguous even if they are equal or a saved record exists.
    if (task.pending.size() > 1) fail(LinkError::ambiguousCompletion);
    const NativeStudioTaskRecord* pending = task.pending.empty() ? nullptr : task.pending.front();
    // The saved record wins, so under needsMerge the state, digests and receipts in the link
    // describe the snapshot and not the journal's differing version.
    const NativeStudioTaskRecord* record = task.saved ? task.saved : pending;
    // Catches the entries made only by a conversation's task list.
    if (!record) fail(LinkError::unknownTask);

    NativeStudioTaskEvidenceLink link;
    link.snapshotRevision = snapshot_.revision;
    link.storage =
        task.saved ? NativeStudioEvidenceStorage::mainSnapshot : NativeStudioEvidenceStorage::pendingCompletionJournal;
    if (!pending) {
        link.pendingCompletion = NativeStudioPendingCompletionState::none;
    } else if (!task.saved) {
        link.pendingCompletion = NativeStudioPendingCompletionState::pendingOnly;
    } else {
        // Compares the whole records, so a difference in one compared field is enough for
        // needsMerge.
        link.pendingCompletion = *pending == *task.saved ? NativeStudioPendingCompletionState::matchesSnapshot
                                                         : NativeStudioPendingCompletionState::needsMerge;
    }

    // Belonging to no conversation is allowed and leaves conversationID empty.
    if (task.conversations.size() > 1) fail(LinkError::ambiguousConversation);
    if (task.conversations.size() == 1) link.conversationID = *task.conversations.front();

    // Must come before the run digest is read, which would otherwise silently choose the broker
    // receipt.
    if (record->receipt && record->localReceipt) fail(LinkError::receiptMismatch);

    const auto runDigest = runRequestDigest(*record);
    // Say the record's plain digest is P and its wrapped one W. Reservation X with receipt X
    // agree, so both pass. Reservation X with receipt Y agree on nothing, and X fails as neither P
    // nor W. Reservation P with receipt W do not agree either, yet each passes by itself. An
    // absent receipt digest never equals the reservation's.
    RequestDigests digests(*record, informationPolicy_,
                           attempt && runDigest == attempt->promptSHA256 ? runDigest : std::nullopt);
    if (attempt) {
        // The task id is checked although the caller chose the reservation, so one read for
        // another task cannot be bound here.
        if (attempt->taskID != record->id || rawValue(attempt->provider) != record->provider ||
            !digests.matches(attempt->promptSHA256)) {
            fail(LinkError::receiptMismatch);
        }
        link.attemptBinding = NativeStudioAttemptBinding::matched;
        link.attemptID = attempt->attemptID;
        // Copied for reporting only; the binding above rests on promptSHA256.
        link.attemptRequestSHA256 = attempt->requestSHA256;
    } else {
        link.attemptBinding = NativeStudioAttemptBinding::notObserved;
    }

    if (const auto& receipt = record->receipt) {
        if (receipt->taskID != record->id || rawValue(receipt->provider) != record->provider) {
            fail(LinkError::receiptMismatch);
        }
        // A receipt without a digest is accepted on its task id and provider alone, and the link
        // says so through legacyDigestMissing. A reservation beside it then has to match the
        // record by itself.
        if (receipt->inputSHA256) {
            if (!digests.matches(*receipt->inputSHA256)) fail(LinkError::receiptMismatch);
            link.requestBinding = NativeStudioRequestBinding::matched;
        } else {
            link.requestBinding = NativeStudioRequestBinding::legacyDigestMissing;
        }
        link.executionEvidence = NativeStudioExecutionEvidence::processReceipt;
        link.terminationEvidence = brokerTermination(*receipt);
        link.brokerTaskID = receipt->taskID;
        link.brokerCorrelationID = receipt->correlationID;
        link.brokerIdempotencyKey = receipt->idempotencyKey;
        link.processState = std::string(rawValue(receipt->state));
        link.processExitCode = receipt->exitCode;
    } else if (const auto& local = record->localReceipt) {
        // Unlike a broker receipt, a local one has no legacy form: its digest must match.
        if (record->provider != file::localModelProvider || local->taskID != record->id ||
            !digests.matches(local->requestSHA256)) {
            fail(LinkError::receiptMismatch);
        }
        link.requestBinding = NativeStudioRequestBinding::matched;
        link.executionEvidence = NativeStudioExecutionEvidence::localTransportReceipt;
        // The cancellation flag is enough by itself, whatever the state says. When the client
        // stops waiting, that does not show that the server stopped working, hence
        // remoteEffectUnknown.
        const bool unconfirmed = local->clientCancellationRequested ||
                                 local->state == "client_cancelled_server_unconfirmed" ||
                                 local->state == "client_timeout_server_unconfirmed";
        link.terminationEvidence = unconfirmed ? NativeStudioTerminationEvidence::remoteEffectUnknown
                                               : NativeStudioTerminationEvidence::notApplicable;
        link.localReceiptID = local->receiptID;
        link.localCorrelationID = local->correlationID;
        link.localIdempotencyKey = local->idempotencyKey;
        link.localTransportState = local->state;
    } else {
        // With no receipt, the record's own state is the only source left, and it is never treated
        // as proof of a run.
        link.requestBinding = NativeStudioRequestBinding::noExecutionReceipt;
        const std::string& state = record->state;
        // Both the provider and the state must fit; an observation record in another state falls
        // through to the tests below.
        if (record->provider == file::localObservationProvider && state == file::observedState) {
            link.executionEvidence = NativeStudioExecutionEvidence::localObservation;
            link.terminationEvidence = NativeStudioTerminationEvidence::notApplicable;
        } else if (file::isUnfinishedState(state)) {
            link.executionEvidence = NativeStudioExecutionEvidence::preparedOrUnknown;
            // An unfinished record may have been prepared only or may have started, so no ending
            // is claimed.
            link.terminationEvidence = NativeStudioTerminationEvidence::notObserved;
        } else if (state == "interrupted" || state == "termination_unconfirmed" || state == "succeeded" ||
                   state == "failed" || state == "timed_out" || state == "cancelled") {
            // Even "succeeded" ends here without a receipt: the record claims an outcome that
            // nothing stored backs up.
            link.executionEvidence = NativeStudioExecutionEvidence::outcomeUnknown;
            link.terminationEvidence = NativeStudioTerminationEvidence::unknown;
        } else {
            // The remaining states give no sign that a run took place.
            link.executionEvidence = NativeStudioExecutionEvidence::notObserved;
            link.terminationEvidence = NativeStudioTerminationEvidence::notApplicable;
        }
    }

    link.studioTaskID = record->id;
    link.originalPromptSHA256 = record->inputSHA256();
    // Reuses the digest made for the matching, always the unwrapped form, even when the run was
    // bound by the wrapped or agreed one.
    link.effectiveRequestSHA256 = digests.plain();
    link.displayResponseSHA256 = record->responseSHA256();
    link.recordState = record->state;
    link.provider = record->provider;
    return link;
}

// Builds the whole index for a single task; for many tasks, keep one facts object and call its
// project() instead. The temporary lives until the call returns, and the link owns its strings, so
// nothing in it refers back to the index.
NativeStudioTaskEvidenceLink
NativeStudioTaskEvidenceLink::project(const NativeStudioSessionSnapshot& snapshot, const std::string& taskID,
                                      const std::vector<NativeStudioTaskRecord>& pendingCompletions,
                                      const std::optional<NativeStudioAttemptReservation>& attempt,
                                      const std::optional<std::string>& informationPolicy) {
    return NativeStudioTaskEvidenceFacts(snapshot, pendingCompletions, informationPolicy).project(taskID, attempt);
}

// The default JSON object sorts its keys, so the order of these assignments does not affect the
// output. The enum fields are always written, which lets a reader tell why an optional key is
// absent.
nlohmann::json NativeStudioTaskEvidenceLink::toJSON() const {
    nlohmann::json object = nlohmann::json::object();
    object["schema"] = schema;
    object["snapshotRevision"] = snapshotRevision;
    object["storage"] = std::string(rawValue(storage));
    object["pendingCompletion"] = std::string(rawValue(pendingCompletion));
    object["studioTaskID"] = studioTaskID;
    json::putOptional(object, "conversationID", conversationID);
    object["originalPromptSHA256"] = originalPromptSHA256;
    object["effectiveRequestSHA256"] = effectiveRequestSHA256;
    object["displayResponseSHA256"] = displayResponseSHA256;
    object["recordState"] = recordState;
    object["provider"] = provider;
    json::putOptional(object, "brokerTaskID", brokerTaskID);
    json::putOptional(object, "attemptID", attemptID);
    json::putOptional(object, "attemptRequestSHA256", attemptRequestSHA256);
    object["attemptBinding"] = std::string(rawValue(attemptBinding));
    json::putOptional(object, "brokerCorrelationID", brokerCorrelationID);
    json::putOptional(object, "brokerIdempotencyKey", brokerIdempotencyKey);
    json::putOptional(object, "localReceiptID", localReceiptID);
    json::putOptional(object, "localCorrelationID", localCorrelationID);
    json::putOptional(object, "localIdempotencyKey", localIdempotencyKey);
    json::putOptional(object, "localTransportState", localTransportState);
    json::putOptional(object, "processState", processState);
    json::putOptional(object, "processExitCode", processExitCode);
    object["requestBinding"] = std::string(rawValue(requestBinding));
    object["executionEvidence"] = std::string(rawValue(executionEvidence));
    object["terminationEvidence"] = std::string(rawValue(terminationEvidence));
    // project() leaves this at its initial value, so a projected link says "not_evaluated" even
    // for a succeeded task.
    object["goalVerificationState"] = goalVerificationState;
    return object;
}

} // namespace tavrix
