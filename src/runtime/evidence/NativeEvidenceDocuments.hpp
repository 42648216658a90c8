#pragma once
// The documents of the evidence and task operating service: the request and response of the
// API "tavrix.native_evidence_task_operating_api.v1", the evidence record of the ledger, the
// task subject, receipts, projections and the three digest inputs.
//
// Writing: every document becomes a JSON value with its field names as keys; fixed fields
// (schemas, false flags, claim boundaries) are always written; an absent optional field is
// left out, never written as null (the one exception: the safe detail's
// "previous_record_digest" is written as null when the record has none).
// Reading (from_json): a JSON object; required keys must be present with their JSON type,
// optional keys may be absent or null; fixed fields are never read, so a decoded document
// holds the constants whatever the input said. Decoding checks shape and types only;
// patterns, lengths and enumerations belong to request validation and the ledger checks.
// Failures are JSONDecodingError.
// Equality (==): field by field, strings by canonical equivalence (NFC), optional fields
// equal when both are absent or both equal, arrays element by element.

#include "runtime/foundation/NativeImplementationTag.hpp"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace tavrix {

namespace NativeEvidence {
inline constexpr std::string_view apiSchema = "tavrix.native_evidence_task_operating_api.v1";
inline constexpr std::string_view recordSchema = "tavrix.evidence_record.v1";
inline constexpr std::string_view taskSubjectSchema = "tavrix.task_subject.v1";
inline constexpr std::string_view viewSchema = "tavrix.evidence_view.v1";
inline constexpr std::string_view verified = "verified";
// The three producers a record may name: this implementation, another native implementation
// that appends through "evidence.append", and contract fixtures.
inline constexpr std::string_view nativeSource = nativeImplementationTag;
inline constexpr std::string_view peerSource = "native_peer";
inline constexpr std::string_view fixtureSource = "source_contract_fixture";
[[nodiscard]] bool isSourceLabel(std::string_view text) noexcept;
// 64 "0": the digest of a subject that does not exist yet.
inline constexpr std::string_view zeroDigest = "0000000000000000000000000000000000000000000000000000000000000000";
} // namespace NativeEvidence

namespace evidence_detail {
// Canonical equivalence of two texts (byte-equal texts are equivalent without normalising).
[[nodiscard]] bool same(const std::string& a, const std::string& b);
[[nodiscard]] inline bool same(std::int64_t a, std::int64_t b) { return a == b; }
[[nodiscard]] inline bool same(bool a, bool b) { return a == b; }
template <class T>
[[nodiscard]] bool same(const std::optional<T>& a, const std::optional<T>& b);
template <class T>
[[nodiscard]] bool same(const std::vector<T>& a, const std::vector<T>& b);
template <class T>
[[nodiscard]] auto same(const T& a, const T& b) -> decltype(a.fields(), true);
template <class... F>
[[nodiscard]] bool sameFields(const std::tuple<F...>& a, const std::tuple<F...>& b);

template <class T>
bool same(const std::optional<T>& a, const std::optional<T>& b) {
    return a.has_value() == b.has_value() && (!a || same(*a, *b));
}
template <class T>
bool same(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same(a[i], b[i])) return false;
    }
    return true;
}
template <class T>
auto same(const T& a, const T& b) -> decltype(a.fields(), true) {
    return sameFields(a.fields(), b.fields());
}
template <class... F>
bool sameFields(const std::tuple<F...>& a, const std::tuple<F...>& b) {
    return std::apply(
        [&](const auto&... left) {
            return std::apply([&](const auto&... right) { return (same(left, right) && ...); }, b);
        },
        a);
}
} // namespace evidence_detail

#define TAVRIX_EVIDENCE_EQUALITY(Type)                                                                                 \
    friend bool operator==(const Type& a, const Type& b) { return ::tavrix::evidence_detail::same(a, b); }             \
    friend void to_json(nlohmann::json& json, const Type& value);                                                      \
    friend void from_json(const nlohmann::json& json, Type& value)

struct NativeEvidenceSubject {
    std::string kind; // "agent", "skill", "tool", "task" or "operating"
    std::string id;
    [[nodiscard]] auto fields() const { return std::tie(kind, id); }
    TAVRIX_EVIDENCE_EQUALITY(NativeEvidenceSubject);
};

// Three flags, always false; written as such, never read.
struct NativeEvidenceRecordClaimBoundary {
    [[nodiscard]] auto fields() const { return std::tuple<>(); }
    TAVRIX_EVIDENCE_EQUALITY(NativeEvidenceRecordClaimBoundary);
};

// Written as an empty object.
struct NativeEvidenceSemanticProjection {
    [[nodiscard]] auto fields() const { return std::tuple<>(); }
    TAVRIX_EVIDENCE_EQUALITY(NativeEvidenceSemanticProjection);
};

struct NativeCapabilityBinding {
    std::string kind; // "skill" or "tool"
    std::string id;
    std::string digest;
    [[nodiscard]] auto fields() const { return std::tie(kind, id, digest); }
    TAVRIX_EVIDENCE_EQUALITY(NativeCapabilityBinding);
};

// One ledger line. Fixed: schema "tavrix.evidence_record.v1", integrity "verified", the
// all-false claim boundary.
struct NativeEvidenceRecord {
    std::string record_id; // "evidence-" + 24 lower-case hex digits
    std::string correlation_id;
    NativeEvidenceSubject subject;
    std::string event_type;
    std::string state;
    std::string occurred_at; // ISO 8601, UTC, whole seconds, "Z"
    std::string source;
    std::string payload_digest;
    std::optional<std::string> previous_record_digest; // absent on the first record
    std::string record_digest;
    [[nodiscard]] const std::string& id() const noexcept { return record_id; }
    [[nodiscard]] auto fields() const {
        return std::tie(record_id, correlation_id, subject, event_type, state, occurred_at, source, payload_digest,
                        previous_record_digest, record_digest);
    }
    TAVRIX_EVIDENCE_EQUALITY(NativeEvidenceRecord);
};

// The canonical encodings of a record, written in a fixed key order that equals the sorted
// order of PlatformJSON::compactSorted (checked by the tests): the ledger line (without its line
// feed) and the digest input (every field but record_digest).
[[nodiscard]] std::string encodeEvidenceLine(const NativeEvidenceRecord& record);
[[nodiscard]] std::string encodeEvidenceDigestInput(const NativeEvidenceRecord& record);

struct NativeTaskSubject {
    std::string task_id;
    std::string correlation_id;
    std::string goal_digest;
    std::string agent_id;
    std::vector<NativeCapabilityBinding> capability_bindings;
    std::vector<std::string> permission_references;
    std::string authorization_receipt_id;
    std::string task_state;
    std::int64_t revision = 1;
    std::optional<std::string> retry_of_task_id;
    std::optional<std::string> result_digest;
    std::string subject_digest;
    [[nodiscard]] const std::string& id() const noexcept { return task_id; }
    [[nodiscard]] auto fields() const {
        return std::tie(task_id, correlation_id, goal_digest, agent_id, capability_bindings, permission_references,
                        authorization_receipt_id, task_state, revision, retry_of_task_id, result_digest,
                        subject_digest);
    }
    TAVRIX_EVIDENCE_EQUALITY(NativeTaskSubject);
};

// The task subject without its digest: what subject_digest is the canonical digest of.
[[nodiscard]] nlohmann::json taskDigestInput(const NativeTaskSubject& task);

// Fixed: recorded_before_mutation true.
struct NativeEvidenceTaskReceipt {
    std::string receipt_id;
    std::string operation;
    std::string idempotency_key;
    std::string correlation_id;
    std::string request_digest;
    std::string evidence_record_id;
    std::string subject_digest_before;
    std::string subject_digest_after;
    [[nodiscard]] auto fields() const {
        return std::tie(receipt_id, operation, idempotency_key, correlation_id, request_digest, evidence_record_id,
                        subject_digest_before, subject_digest_after);
    }
    TAVRIX_EVIDENCE_EQUALITY(NativeEvidenceTaskReceipt);
};

struct NativeOperatingSnapshot {
    std::string integrity;
    std::int64_t evidence_count = 0;
    std::int64_t task_count = 0;
    std::int64_t reserved_count = 0;
    std::int64_t running_count = 0;
    std::int64_t held_count = 0;
    std::int64_t cancel_requested_count = 0;
    std::int64_t terminal_count = 0;
    std::int64_t pending_user_decision_count = 0;
    [[nodiscard]] auto fields() const {
        return std::tie(integrity, evidence_count, task_count, reserved_count, running_count, held_count,
                        cancel_requested_count, terminal_count, pending_user_decision_count);
    }
    TAVRIX_EVIDENCE_EQUALITY(NativeOperatingSnapshot);
};

// Fixed: projection_kind "evidence_activity_projection" and its claim boundary text.
struct NativeActivityProjection {
    std::string activity_id;
    std::string correlation_id;
    NativeEvidenceSubject subject;
    std::string event_type;
    std::string state;
    std::string occurred_at;
    [[nodiscard]] const std::string& id() const noexcept { return activity_id; }
    [[nodiscard]] auto fields() const {
        return std::tie(activity_id, correlation_id, subject, event_type, state, occurred_at);
    }
    TAVRIX_EVIDENCE_EQUALITY(NativeActivityProjection);
};

// Fixed: decision_state "pending_human_review", action_id "task.local_review", claim boundary.
struct NativePendingDecisionProjection {
    std::string decision_id;
    std::string task_id;
    std::string agent_id;
    std::string task_state;
    std::string correlation_id;
    std::int64_t revision = 0;
    std::string summary;
    std::optional<std::string> evidence_handle;
    std::optional<std::string> evidence_digest;
    [[nodiscard]] const std::string& id() const noexcept { return decision_id; }
    [[nodiscard]] auto fields() const {
        return std::tie(decision_id, task_id, agent_id, task_state, correlation_id, revision, summary, evidence_handle,
                        evidence_digest);
    }
    TAVRIX_EVIDENCE_EQUALITY(NativePendingDecisionProjection);
};

// Fixed: projection_kind "evidence_projection", decision_status "candidate_only", claim boundary.
struct NativeJudgmentProjection {
    std::string evidence_handle;
    NativeEvidenceSubject subject;
    std::string event_type;
    std::string state;
    std::string recorded_at;
    std::string record_digest;
    [[nodiscard]] const std::string& id() const noexcept { return evidence_handle; }
    [[nodiscard]] auto fields() const {
        return std::tie(evidence_handle, subject, event_type, state, recorded_at, record_digest);
    }
    TAVRIX_EVIDENCE_EQUALITY(NativeJudgmentProjection);
};

// A viewed record without its schema, integrity and claim boundary. Fixed: an empty
// semantic projection.
struct NativeEvidenceSafeDetail {
    NativeEvidenceSafeDetail() = default;
    explicit NativeEvidenceSafeDetail(const NativeEvidenceRecord& record);
    std::string evidence_handle;
    NativeEvidenceSubject subject;
    std::string event_type;
    std::string state;
    std::string occurred_at;
    std::string source;
    std::string correlation_id;
    std::string payload_digest;
    std::optional<std::string> previous_record_digest; // written as null when absent
    std::string record_digest;
    [[nodiscard]] auto fields() const {
        return std::tie(evidence_handle, subject, event_type, state, occurred_at, source, correlation_id,
                        payload_digest, previous_record_digest, record_digest);
    }
    TAVRIX_EVIDENCE_EQUALITY(NativeEvidenceSafeDetail);
};

// Fixed: recorded_before_response true.
struct NativeEvidenceViewReceipt {
    std::string receipt_id;
    std::string operation;
    std::string idempotency_key;
    std::string correlation_id;
    std::string request_digest;
    std::string evidence_handle;
    std::string target_record_digest;
    std::string view_digest;
    std::string audit_record_id;
    std::string audit_record_digest;
    [[nodiscard]] auto fields() const {
        return std::tie(receipt_id, operation, idempotency_key, correlation_id, request_digest, evidence_handle,
                        target_record_digest, view_digest, audit_record_id, audit_record_digest);
    }
    TAVRIX_EVIDENCE_EQUALITY(NativeEvidenceViewReceipt);
};

// Five fixed texts: the implementation tag, "not_proven", "local_lifecycle_only", "not_proven",
// "not_proven". Read back from any JSON object without looking at it.
struct NativeEvidenceTaskClaimBoundary {
    [[nodiscard]] auto fields() const { return std::tuple<>(); }
    TAVRIX_EVIDENCE_EQUALITY(NativeEvidenceTaskClaimBoundary);
};

// Fixed: schema (the API schema); decoding never reads "schema".
struct NativeEvidenceTaskOperatingRequest {
    std::string operation;
    std::string execution_class;
    std::string idempotency_key;
    std::string correlation_id;
    std::optional<NativeEvidenceSubject> subject;
    std::optional<std::string> event_type;
    std::optional<std::string> state;
    std::optional<std::string> payload_digest;
    std::optional<std::string> source;
    std::optional<std::string> task_id;
    std::optional<std::string> goal_digest;
    std::optional<std::string> agent_id;
    std::optional<std::vector<NativeCapabilityBinding>> capability_bindings;
    std::optional<std::vector<std::string>> permission_references;
    std::optional<std::string> authorization_receipt_id;
    std::optional<std::string> expected_digest;
    std::optional<std::string> result_state;
    std::optional<std::string> result_digest;
    std::optional<std::string> retry_of_task_id;
    std::optional<bool> explicit_user_confirmed;
    std::optional<std::string> evidence_handle;
    std::optional<std::string> target_record_digest;
    std::optional<std::int64_t> limit;
    [[nodiscard]] auto fields() const {
        return std::tie(operation, execution_class, idempotency_key, correlation_id, subject, event_type, state,
                        payload_digest, source, task_id, goal_digest, agent_id, capability_bindings,
                        permission_references, authorization_receipt_id, expected_digest, result_state, result_digest,
                        retry_of_task_id, explicit_user_confirmed, evidence_handle, target_record_digest, limit);
    }
    TAVRIX_EVIDENCE_EQUALITY(NativeEvidenceTaskOperatingRequest);
};

// Fixed: schema, the four false flags (legacy_sidecar_fallback, network_called,
// credential_accessed, upstream_mutated) and the claim boundary; a stored response read back
// holds these constants whatever its file says.
struct NativeEvidenceTaskOperatingResponse {
    std::string operation;
    std::string execution_class;
    std::string status;
    std::string idempotency_key;
    std::string correlation_id;
    std::string request_digest;
    std::string integrity;
    std::optional<std::int64_t> last_valid_offset;
    std::optional<std::string> integrity_reason;
    std::optional<std::vector<NativeEvidenceRecord>> records;
    std::optional<std::vector<NativeTaskSubject>> tasks;
    std::optional<NativeTaskSubject> task;
    std::optional<NativeEvidenceTaskReceipt> receipt;
    std::optional<NativeOperatingSnapshot> snapshot;
    std::optional<std::vector<NativeActivityProjection>> activity_items;
    std::optional<std::vector<NativePendingDecisionProjection>> pending_decisions;
    std::optional<std::vector<NativeJudgmentProjection>> judgments;
    std::optional<NativeEvidenceSafeDetail> evidence_detail;
    std::optional<NativeEvidenceViewReceipt> view_receipt;
    std::optional<std::string> block_handle;
    [[nodiscard]] auto fields() const {
        return std::tie(operation, execution_class, status, idempotency_key, correlation_id, request_digest, integrity,
                        last_valid_offset, integrity_reason, records, tasks, task, receipt, snapshot, activity_items,
                        pending_decisions, judgments, evidence_detail, view_receipt, block_handle);
    }
    TAVRIX_EVIDENCE_EQUALITY(NativeEvidenceTaskOperatingResponse);
};

#undef TAVRIX_EVIDENCE_EQUALITY

} // namespace tavrix
