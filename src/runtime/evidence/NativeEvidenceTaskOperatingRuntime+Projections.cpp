// The read side of the evidence and task operating runtime: listings, the operating snapshot,
// the activity, pending-decision and judgment projections, and the audited view of one record.
#include "runtime/evidence/NativeEvidenceTaskOperatingRuntime+Internal.hpp"

#include <algorithm>

namespace tavrix {

using EvidenceTaskOperatingProjectionsFailure = NativeEvidenceTaskOperatingError;
using EvidenceTaskOperatingProjectionsRequest = NativeEvidenceTaskOperatingRequest;
using Response = NativeEvidenceTaskOperatingResponse;
using EvidenceTaskOperatingProjectionsState = NativeEvidenceTaskOperatingRuntime::State;
using LedgerRead = NativeEvidenceTaskOperatingRuntime::LedgerRead;

namespace {

// Fills the part of an answer that each read shares: the request's identifying fields echoed back
// and the ledger's condition as it was read. The status is left unset, so each branch of the
// callers has to set one. A caller that appends to the ledger afterwards must also replace the
// three integrity fields, as view does.
Response started(const EvidenceTaskOperatingProjectionsRequest& request, const std::string& requestDigest,
                 const LedgerRead& read) {
    Response response;
    response.operation = request.operation;
    response.execution_class = request.execution_class;
    response.idempotency_key = request.idempotency_key;
    response.correlation_id = request.correlation_id;
    response.request_digest = requestDigest;
    response.integrity = read.integrity;
    // Despite its name, this field takes the number of valid records, not a byte position.
    response.last_valid_offset = read.validCount();
    response.integrity_reason = read.reason;
    return response;
}

// The newest `limit` records (100 without one), oldest of them first.
std::vector<NativeEvidenceRecord> newest(const LedgerRead& read,
                                         const EvidenceTaskOperatingProjectionsRequest& request) {
    const auto count = static_cast<std::size_t>(request.limit.value_or(100));
    // The size test comes first because stepping back further than the vector is long would be
    // undefined. With 250 records and no limit, the range starts at index 150; with 40 records it
    // covers all 40; a limit of 0 gives an empty list.
    const auto begin =
        read.records.size() > count ? read.records.end() - static_cast<std::ptrdiff_t>(count) : read.records.begin();
    return {begin, read.records.end()};
}

// Ascending by task_id in byte order; equal ids keep their stored order.
std::vector<NativeTaskSubject> sortedByID(std::vector<NativeTaskSubject> tasks) {
    // Works on its own copy, because the order of the stored tasks carries meaning: the journal
    // compares them position by position to find what changed. Byte order puts "task-10" before
    // "task-9".
    std::stable_sort(tasks.begin(), tasks.end(),
                     [](const NativeTaskSubject& a, const NativeTaskSubject& b) { return a.task_id < b.task_id; });
    return tasks;
}

NativePendingDecisionProjection pendingDecision(const NativeTaskSubject& task, const LedgerRead& read) {
    NativePendingDecisionProjection decision;
    // Derived from the task id alone, so the same task keeps the same decision id across listings
    // even when its revision moves on.
    decision.decision_id = "decision-" + task.task_id;
    decision.task_id = task.task_id;
    decision.agent_id = task.agent_id;
    decision.task_state = task.task_state;
    decision.correlation_id = task.correlation_id;
    decision.revision = task.revision;
    decision.summary = "Local task " + task.task_id + " is " + task.task_state + " and awaits human review.";
    // Searches from the end because new records are appended there, so the first match is the
    // task's latest. The kind is tested as well as the id, since evidence.append takes its subject
    // from the request and another kind of subject may carry the same id.
    const auto newestRecord = std::find_if(read.records.rbegin(), read.records.rend(), [&](const auto& record) {
        return record.subject.kind == "task" && record.subject.id == task.task_id;
    });
    // The handle and digest are the pair that view compares with evidence_handle and
    // target_record_digest. When the ledger has no record of the task, both keep their default
    // values and the decision is still listed.
    if (newestRecord != read.records.rend()) {
        decision.evidence_handle = newestRecord->record_id;
        decision.evidence_digest = newestRecord->record_digest;
    }
    return decision;
}

} // namespace

NativeOperatingSnapshot NativeEvidenceTaskOperatingRuntime::snapshot(const LedgerRead& ledger,
                                                                     const std::vector<NativeTaskSubject>& tasks) {
    using namespace evidence_detail;
    NativeOperatingSnapshot snapshot;
    snapshot.integrity = ledger.integrity;
    snapshot.evidence_count = ledger.validCount();
    snapshot.task_count = static_cast<std::int64_t>(tasks.size());
    for (const auto& task : tasks) {
        const std::string& state = task.task_state;
        if (state == "reserved") ++snapshot.reserved_count;
        if (state == "running") ++snapshot.running_count;
        if (state == "held") ++snapshot.held_count;
        if (state == "cancel_requested") ++snapshot.cancel_requested_count;
        // Uses the same test that mutate applies to the result state of task.result and to the
        // task being retried, so the count follows any change to that set of states.
        if (isTerminalState(state)) ++snapshot.terminal_count;
        // This tally overlaps the ones above: a held task adds to both held_count and this one. It
        // also covers cancel_requested, which decisions.pending does not list, so one reserved,
        // one held and one cancel_requested task give 3 here and two entries there.
        if (state == "reserved" || state == "held" || state == "cancel_requested") {
            ++snapshot.pending_user_decision_count;
        }
    }
    return snapshot;
}

Response NativeEvidenceTaskOperatingRuntime::readOnly(const EvidenceTaskOperatingProjectionsRequest& request,
                                                      const std::string& requestDigest,
                                                      const EvidenceTaskOperatingProjectionsState& state,
                                                      const OpenedRoot& root) const {
    const LedgerRead read = readLedger(root);
    Response response = started(request, requestDigest, read);
    const bool corrupt = read.integrity == "corrupt";
    // A corrupt ledger replaces the status but does not empty the answer: the records that were
    // read are still returned with it. operating.status does not use this and shows the corruption
    // only through the integrity fields.
    const auto listing = [&](std::string status) { return corrupt ? std::string("evidence_corrupt") : status; };
    const std::string& op = request.operation;

    // These operations throw on a corrupt ledger instead of answering with a changed status, the
    // same refusal mutate gives.
    if (op == "task.list" || op == "task.status" || op == "decisions.pending") {
        if (corrupt) fail(EvidenceTaskOperatingProjectionsFailure::corruptLedger);
    }
    if (op == "evidence.list") {
        response.status = listing("evidence_listed");
        response.records = newest(read, request);
    } else if (op == "evidence.integrity") {
        response.status = listing("evidence_integrity_reported");
        // Returns every record read; the request's limit has no effect here.
        response.records = read.records;
    } else if (op == "task.list") {
        response.status = "task_listed";
        response.tasks = sortedByID(state.tasks);
    } else if (op == "task.status") {
        // The lookup returns a copy, so moving it into the response below leaves the stored state
        // untouched. The request must already carry a task_id.
        auto task = state.task(*request.task_id);
        if (!task) fail(EvidenceTaskOperatingProjectionsFailure::unknownTask);
        response.status = "task_status_reported";
        response.task = std::move(task);
    } else if (op == "operating.status") {
        response.status = "operating_reported";
        response.snapshot = snapshot(read, state.tasks);
    } else if (op == "operating.logs") {
        response.status = listing("operating_logs_listed");
        response.records = newest(read, request);
    } else if (op == "activity.stream") {
        response.status = listing("activity_streamed");
        std::vector<NativeActivityProjection> items;
        for (const auto& record : newest(read, request)) {
            // The values are matched by position, so their order must follow the members of the
            // projection.
            items.push_back(NativeActivityProjection{record.record_id, record.correlation_id, record.subject,
                                                     record.event_type, record.state, record.occurred_at});
        }
        response.activity_items = std::move(items);
    } else if (op == "decisions.pending") {
        response.status = "pending_decisions_listed";
        std::vector<NativeTaskSubject> pending;
        std::copy_if(state.tasks.begin(), state.tasks.end(), std::back_inserter(pending),
                     [](const auto& task) { return task.task_state == "reserved" || task.task_state == "held"; });
        std::vector<NativePendingDecisionProjection> decisions;
        // Each pending task searches the ledger again, so the cost grows with pending tasks times
        // records.
        for (const auto& task : sortedByID(std::move(pending)))
            decisions.push_back(pendingDecision(task, read));
        response.pending_decisions = std::move(decisions);
    } else if (op == "judgment.recent") {
        response.status = listing("judgment_projection_listed");
        std::vector<NativeJudgmentProjection> judgments;
        for (const auto& record : newest(read, request)) {
            judgments.push_back(NativeJudgmentProjection{record.record_id, record.subject, record.event_type,
                                                         record.state, record.occurred_at, record.record_digest});
        }
        response.judgments = std::move(judgments);
    } else {
        fail(EvidenceTaskOperatingProjectionsFailure::invalidRequest);
    }
    return response;
}

Response NativeEvidenceTaskOperatingRuntime::view(const EvidenceTaskOperatingProjectionsRequest& request,
                                                  const std::string& requestDigest, const LedgerRead& read,
                                                  const EvidenceTaskOperatingProjectionsState& state,
                                                  const OpenedRoot& root) const {
    using namespace evidence_detail;
    Response response = started(request, requestDigest, read);
    // This refusal and the two below are ordinary answers, not errors, and they return before
    // anything is appended, so only a successful view leaves an audit record.
    if (read.integrity == "corrupt") {
        response.status = "evidence_blocked";
        response.block_handle = "block.evidence.chain_invalid";
        return response;
    }
    const auto viewed = std::find_if(read.records.begin(), read.records.end(),
                                     [&](const auto& record) { return record.record_id == *request.evidence_handle; });
    if (viewed == read.records.end()) {
        response.status = "evidence_gap";
        return response;
    }
    // The caller must name the content as well as the handle, so a record differing from the one
    // it expects is not shown.
    if (viewed->record_digest != *request.target_record_digest) {
        response.status = "evidence_blocked";
        response.block_handle = "block.evidence.digest_mismatch";
        return response;
    }
    // Becomes the audit record's payload digest. It holds the request digest and no time, so
    // repeating one request gives the same value, which lets appendOnce recognise it.
    const std::string viewDigest = digest(nlohmann::json{{"schema", std::string(NativeEvidence::viewSchema)},
                                                         {"request_digest", requestDigest},
                                                         {"evidence_handle", viewed->record_id},
                                                         {"target_record_digest", viewed->record_digest},
                                                         {"correlation_id", request.correlation_id},
                                                         {"event", "evidence.viewed"}});
    // The ledger cannot be empty here, since a record was found, so back() is valid. If an earlier
    // try appended this audit record but its response was never stored, appendOnce returns that
    // record instead of adding a second.
    const NativeEvidenceRecord audit =
        appendOnce(root, read.records.back(), state,
                   newRecord(read.records.back().record_digest, request.correlation_id, viewed->subject,
                             "evidence.viewed", "viewed", std::string(NativeEvidence::nativeSource), viewDigest));
    // Read again because the append may have moved the end: 12 valid records become 13, or stay 12
    // when the tail was reused.
    const LedgerSummary after = readLedgerSummary(root);
    response.integrity = after.integrity;
    response.last_valid_offset = after.count;
    response.integrity_reason = after.reason;
    // Once this response is stored, its audit record id counts as answered, and appendOnce will
    // not reuse that record.
    response.view_receipt = NativeEvidenceViewReceipt{"receipt-" + prefix24(requestDigest),
                                                      request.operation,
                                                      request.idempotency_key,
                                                      request.correlation_id,
                                                      requestDigest,
                                                      viewed->record_id,
                                                      viewed->record_digest,
                                                      viewDigest,
                                                      audit.record_id,
                                                      audit.record_digest};
    response.evidence_detail = NativeEvidenceSafeDetail(*viewed);
    response.status = "evidence_viewed";
    return response;
}

} // namespace tavrix
