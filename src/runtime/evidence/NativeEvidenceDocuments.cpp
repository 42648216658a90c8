/*
 * Converts evidence records, task subjects, projections and the operating request and response to
 * and from nlohmann JSON, and also writes a record directly as one exact text for lines and
 * digests. The library finds each to_json and from_json by argument type, so decoding a response
 * runs the readers of the values nested in it. Schema names, claim boundaries and similar fixed
 * members are not fields: writers put in constants and readers pass over them. Readers check shape
 * and member types; what a state, digest or operation means is left to the caller. No state is
 * shared between calls.
 */
#include "runtime/evidence/NativeEvidenceDocuments.hpp"

#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/JSONEncoding.hpp"
#include "runtime/json/PlatformJSON.hpp"

namespace tavrix {

namespace D = JSONDecoding;
using json::putOptional;

namespace NativeEvidence {
// Exact, case-sensitive match against the accepted labels. A new label must be added here as well,
// or it is answered with false.
bool isSourceLabel(std::string_view text) noexcept {
    return text == nativeSource || text == peerSource || text == fixtureSource;
}
} // namespace NativeEvidence

namespace evidence_detail {
// Compares texts by canonical Unicode form instead of by bytes: U+00E9 and "e" followed by U+0301
// look the same, differ in bytes, and count as equal here because NFC turns both into U+00E9.
bool same(const std::string& a, const std::string& b) {
    // Identical bytes settle the question without the cost of normalising. It also means that a
    // text which cannot be normalised still equals itself.
    if (a == b) return true;
    const auto left = unicode::nfc(a);
    const auto right = unicode::nfc(b);
    // If either side has no normalised form the answer is false. The order matters: both results
    // are tested before they are dereferenced.
    return left && right && *left == *right;
}
} // namespace evidence_detail

namespace {

using JSON = nlohmann::json;

// Reading helpers: required members of a JSON type, optional ones absent or null.
std::int64_t integer(const JSON& object, std::string_view key) { return D::int64(D::required(object, key), key); }

// Decodes one object into a T: D::object is the shape check, then get<T> makes a default T and
// fills it through that type's from_json. T therefore needs a default constructor and a from_json
// visible by argument type. The key takes no part in the result.
template <class T>
T nested(const JSON& value, std::string_view key) {
    (void)key;
    return D::object(value).get<T>();
}

// Decodes a JSON array element by element, keeping its order. An empty array gives an empty
// vector, and one element that does not decode fails the whole array, so no shortened list is
// returned.
template <class T>
std::vector<T> array(const JSON& value, std::string_view key) {
    // This test has to come first: iterating an nlohmann object would walk its member values, so
    // {"a":{...}} would otherwise pass for a list of one element.
    if (!value.is_array()) fail(JSONDecodingError::typeMismatch, std::string(key) + ": Expected an array");
    std::vector<T> out;
    // The final size is known, so the vector allocates once and does not move elements while it
    // grows.
    out.reserve(value.size());
    for (const auto& element : value)
        out.push_back(nested<T>(element, key));
    return out;
}

// Decodes a member that may be missing. Once the member is there it must be complete: "subject":{}
// is not taken as missing, it goes to from_json and fails on the required members.
template <class T>
std::optional<T> optionalNested(const JSON& object, std::string_view key) {
    const JSON* value = D::optional(object, key);
    // A null pointer stands for both a missing member and an explicit null, so the two cannot be
    // told apart after decoding.
    if (value == nullptr) return std::nullopt;
    return nested<T>(*value, key);
}

// Keeps a missing list apart from an empty one: without "tasks" the result is nullopt, while
// "tasks":[] gives an engaged optional holding an empty vector. Callers should test the optional
// before the vector's size.
template <class T>
std::optional<std::vector<T>> optionalArray(const JSON& object, std::string_view key) {
    const JSON* value = D::optional(object, key);
    if (value == nullptr) return std::nullopt;
    return array<T>(*value, key);
}

// The same three members are spelled out as literal text in encodeRecord, so a change here must be
// made there too, or the two written forms of a record disagree.
JSON recordClaimBoundary() {
    return JSON{{"human_outcome_proven", false}, {"provider_effect_proven", false}, {"task_execution_proven", false}};
}

// Fixed statement of what a task response does and does not show. It takes no input, so neither
// the task's state nor its result can alter the text.
JSON taskClaimBoundary() {
    return JSON{{"implementation", std::string(nativeImplementationTag)},
                {"sidecar_removal", "not_proven"},
                {"task_execution", "local_lifecycle_only"},
                {"provider_effect", "not_proven"},
                {"human_outcome", "not_proven"}};
}

// Appends one string member with its separator in front, for example ,"state":"x" for key state
// and value x. Since the comma comes first, the object must already hold a member when this is
// called.
void appendMember(std::string& out, std::string_view key, std::string_view value) {
    out.push_back(',');
    // Key and value both go through the platform quoting, so quotes and control characters in a
    // value cannot break the surrounding text.
    PlatformJSON::appendQuoted(out, key);
    out.push_back(':');
    PlatformJSON::appendQuoted(out, value);
}

// The record's members in sorted key order; `withDigest` adds record_digest (the line form).
std::string encodeRecord(const NativeEvidenceRecord& record, bool withDigest) {
    // The text is built by hand so that member order and spacing are fixed here. Any change to
    // them changes the bytes, and with them a digest taken over this text. A new member belongs at
    // its sorted place and in to_json for the record as well.
    std::string out;
    // A starting capacity, not a limit: longer records make the string grow.
    out.reserve(640);
    // The two literals join into one string that opens the record and closes just the inner
    // object. The record stays open, which is what lets each appendMember below begin with a
    // comma.
    out += R"({"claim_boundary":{"human_outcome_proven":false,"provider_effect_proven":false,)"
           R"("task_execution_proven":false})";
    appendMember(out, "correlation_id", record.correlation_id);
    appendMember(out, "event_type", record.event_type);
    // Written from the constant, not from the record: the struct's contents have no influence on
    // this member.
    appendMember(out, "integrity", NativeEvidence::verified);
    appendMember(out, "occurred_at", record.occurred_at);
    appendMember(out, "payload_digest", record.payload_digest);
    // Without a previous digest the key is left out entirely instead of being written as null, so
    // the two cases give different bytes. An engaged but empty string would still be written.
    if (record.previous_record_digest) appendMember(out, "previous_record_digest", *record.previous_record_digest);
    // With withDigest false the text does not depend on record_digest at all, so it can be
    // produced before that field is filled and again later with the same result. Sorted order puts
    // record_digest before record_id, because "d" precedes "i".
    if (withDigest) appendMember(out, "record_digest", record.record_digest);
    appendMember(out, "record_id", record.record_id);
    appendMember(out, "schema", NativeEvidence::recordSchema);
    appendMember(out, "source", record.source);
    appendMember(out, "state", record.state);
    // The subject is the one nested value, so its members are written in place; "id" precedes
    // "kind" to keep the sorted order inside it too.
    out += R"(,"subject":{"id":)";
    PlatformJSON::appendQuoted(out, record.subject.id);
    out += R"(,"kind":)";
    PlatformJSON::appendQuoted(out, record.subject.kind);
    // The first brace closes the subject, the second the record.
    out += "}}";
    return out;
}

} // namespace

// The line form ends at the closing brace. No newline is added, so whoever stores several records
// must separate them.
std::string encodeEvidenceLine(const NativeEvidenceRecord& record) { return encodeRecord(record, true); }
// The same text as the line form minus the record_digest member; both come from one function so
// that they cannot drift apart in anything else.
std::string encodeEvidenceDigestInput(const NativeEvidenceRecord& record) { return encodeRecord(record, false); }

// Subject, bindings, boundaries ---------------------------------------------------------------

void to_json(JSON& json, const NativeEvidenceSubject& value) { json = JSON{{"kind", value.kind}, {"id", value.id}}; }
// Like the other readers, this one fills the value field by field. Called directly on an existing
// value, a failure halfway leaves the earlier fields already overwritten; through get<T> the
// half-filled value is discarded.
void from_json(const JSON& json, NativeEvidenceSubject& value) {
    D::object(json);
    value.kind = D::requiredString(json, "kind");
    value.id = D::requiredString(json, "id");
}

void to_json(JSON& json, const NativeEvidenceRecordClaimBoundary&) { json = recordClaimBoundary(); }
// Checks the shape and ignores the members, since there is nothing to store. An input with
// "provider_effect_proven":true decodes, yet writing it back gives false from the constant.
void from_json(const JSON& json, NativeEvidenceRecordClaimBoundary&) { D::object(json); }

// Written as {} on purpose: a default-constructed nlohmann value would be null, which the reader's
// object check is there to tell apart.
void to_json(JSON& json, const NativeEvidenceSemanticProjection&) { json = JSON::object(); }
void from_json(const JSON& json, NativeEvidenceSemanticProjection&) { D::object(json); }

// The argument is unused; a response writes the same constant directly, so both places stay in
// step through taskClaimBoundary.
void to_json(JSON& json, const NativeEvidenceTaskClaimBoundary&) { json = taskClaimBoundary(); }
void from_json(const JSON& json, NativeEvidenceTaskClaimBoundary&) { D::object(json); }

void to_json(JSON& json, const NativeCapabilityBinding& value) {
    json = JSON{{"kind", value.kind}, {"id", value.id}, {"digest", value.digest}};
}
// All three members are required, so a binding without a digest fails to decode, and with it the
// whole capability_bindings list it stands in.
void from_json(const JSON& json, NativeCapabilityBinding& value) {
    D::object(json);
    value.kind = D::requiredString(json, "kind");
    value.id = D::requiredString(json, "id");
    value.digest = D::requiredString(json, "digest");
}

// Record ---------------------------------------------------------------------------------------

void to_json(JSON& json, const NativeEvidenceRecord& value) {
    // Listing order has no effect on the output: nlohmann's default object keeps its keys sorted.
    // This form and encodeRecord carry the same members, but only encodeRecord fixes the exact
    // bytes.
    json = JSON{{"schema", std::string(NativeEvidence::recordSchema)},
                {"record_id", value.record_id},
                {"correlation_id", value.correlation_id},
                {"subject", value.subject},
                {"event_type", value.event_type},
                {"state", value.state},
                {"occurred_at", value.occurred_at},
                {"source", value.source},
                {"payload_digest", value.payload_digest}};
    // Added after the initialiser because the member is conditional, while an initialiser list
    // would need a value for it.
    putOptional(json, "previous_record_digest", value.previous_record_digest);
    json["record_digest"] = value.record_digest;
    json["integrity"] = std::string(NativeEvidence::verified);
    json["claim_boundary"] = recordClaimBoundary();
}
// Copies the digests as text and does not recompute them. A decoded record is therefore well
// formed but not yet checked against its own content; encodeEvidenceDigestInput gives the text for
// such a check.
void from_json(const JSON& json, NativeEvidenceRecord& value) {
    D::object(json);
    value.record_id = D::requiredString(json, "record_id");
    value.correlation_id = D::requiredString(json, "correlation_id");
    value.subject = nested<NativeEvidenceSubject>(D::required(json, "subject"), "subject");
    value.event_type = D::requiredString(json, "event_type");
    value.state = D::requiredString(json, "state");
    value.occurred_at = D::requiredString(json, "occurred_at");
    value.source = D::requiredString(json, "source");
    value.payload_digest = D::requiredString(json, "payload_digest");
    // The one member a record may lack. Missing and null both end as nullopt, and encodeRecord
    // then leaves the key out.
    value.previous_record_digest = D::optionalString(json, "previous_record_digest");
    value.record_digest = D::requiredString(json, "record_digest");
}

// Task subject and receipt -----------------------------------------------------------------------

JSON taskDigestInput(const NativeTaskSubject& value) {
    // Holds everything in the task subject except subject_digest, so a digest over this value does
    // not depend on itself. State and revision are included: moving from revision 1 to 2 alone
    // already gives a different input. The lists keep their order, so reordering bindings or
    // permissions changes it too.
    JSON json{{"schema", std::string(NativeEvidence::taskSubjectSchema)},
              {"task_id", value.task_id},
              {"correlation_id", value.correlation_id},
              {"goal_digest", value.goal_digest},
              {"agent_id", value.agent_id},
              {"capability_bindings", value.capability_bindings},
              {"permission_references", value.permission_references},
              {"authorization_receipt_id", value.authorization_receipt_id},
              {"task_state", value.task_state},
              {"revision", value.revision}};
    // Both members are conditional, so a task gaining a result_digest changes the digest input
    // even when its other fields stay the same.
    putOptional(json, "retry_of_task_id", value.retry_of_task_id);
    putOptional(json, "result_digest", value.result_digest);
    return json;
}

void to_json(JSON& json, const NativeTaskSubject& value) {
    // Starts from the digest input and adds the digest on top. A member added to taskDigestInput
    // thus reaches the written subject without a second edit, but it also changes the digests
    // computed from then on.
    json = taskDigestInput(value);
    json["subject_digest"] = value.subject_digest;
}
// The stored subject_digest is taken over as it stands. To compare it, the caller has to build
// taskDigestInput from the decoded value.
void from_json(const JSON& json, NativeTaskSubject& value) {
    D::object(json);
    value.task_id = D::requiredString(json, "task_id");
    value.correlation_id = D::requiredString(json, "correlation_id");
    value.goal_digest = D::requiredString(json, "goal_digest");
    value.agent_id = D::requiredString(json, "agent_id");
    // Required, but allowed to be empty: [] decodes to no bindings, while a missing list is an
    // error.
    value.capability_bindings =
        array<NativeCapabilityBinding>(D::required(json, "capability_bindings"), "capability_bindings");
    value.permission_references = D::strings(D::required(json, "permission_references"), "permission_references");
    value.authorization_receipt_id = D::requiredString(json, "authorization_receipt_id");
    value.task_state = D::requiredString(json, "task_state");
    value.revision = integer(json, "revision");
    value.retry_of_task_id = D::optionalString(json, "retry_of_task_id");
    value.result_digest = D::optionalString(json, "result_digest");
    value.subject_digest = D::requiredString(json, "subject_digest");
}

// The before and after digests tie the receipt to one change of a task subject.
// recorded_before_mutation is a constant, so it says nothing about how this particular receipt
// came about.
void to_json(JSON& json, const NativeEvidenceTaskReceipt& value) {
    json = JSON{{"receipt_id", value.receipt_id},
                {"operation", value.operation},
                {"idempotency_key", value.idempotency_key},
                {"correlation_id", value.correlation_id},
                {"request_digest", value.request_digest},
                {"evidence_record_id", value.evidence_record_id},
                {"subject_digest_before", value.subject_digest_before},
                {"subject_digest_after", value.subject_digest_after},
                {"recorded_before_mutation", true}};
}
// recorded_before_mutation is not read, so its absence or value does not affect decoding.
void from_json(const JSON& json, NativeEvidenceTaskReceipt& value) {
    D::object(json);
    value.receipt_id = D::requiredString(json, "receipt_id");
    value.operation = D::requiredString(json, "operation");
    value.idempotency_key = D::requiredString(json, "idempotency_key");
    value.correlation_id = D::requiredString(json, "correlation_id");
    value.request_digest = D::requiredString(json, "request_digest");
    value.evidence_record_id = D::requiredString(json, "evidence_record_id");
    value.subject_digest_before = D::requiredString(json, "subject_digest_before");
    value.subject_digest_after = D::requiredString(json, "subject_digest_after");
}

// Projections ------------------------------------------------------------------------------------

void to_json(JSON& json, const NativeOperatingSnapshot& value) {
    // The counts are written as stored; nothing is added up or derived here, so they must be
    // consistent before the snapshot is written.
    json = JSON{{"integrity", value.integrity},
                {"evidence_count", value.evidence_count},
                {"task_count", value.task_count},
                {"reserved_count", value.reserved_count},
                {"running_count", value.running_count},
                {"held_count", value.held_count},
                {"cancel_requested_count", value.cancel_requested_count},
                {"terminal_count", value.terminal_count},
                {"pending_user_decision_count", value.pending_user_decision_count}};
}
// Each count is required. A missing one is an error instead of a silent zero, which keeps "none
// running" apart from "not reported".
void from_json(const JSON& json, NativeOperatingSnapshot& value) {
    D::object(json);
    value.integrity = D::requiredString(json, "integrity");
    value.evidence_count = integer(json, "evidence_count");
    value.task_count = integer(json, "task_count");
    value.reserved_count = integer(json, "reserved_count");
    value.running_count = integer(json, "running_count");
    value.held_count = integer(json, "held_count");
    value.cancel_requested_count = integer(json, "cancel_requested_count");
    value.terminal_count = integer(json, "terminal_count");
    value.pending_user_decision_count = integer(json, "pending_user_decision_count");
}

// The last two members are fixed text that labels the item as derived from the ledger. They have
// no field to change them by.
void to_json(JSON& json, const NativeActivityProjection& value) {
    json = JSON{{"activity_id", value.activity_id},
                {"correlation_id", value.correlation_id},
                {"subject", value.subject},
                {"event_type", value.event_type},
                {"state", value.state},
                {"occurred_at", value.occurred_at},
                {"projection_kind", "evidence_activity_projection"},
                {"claim_boundary", "ledger-derived activity only; no provider effect or human outcome is proven"}};
}
// Reads just the members that vary; projection_kind and claim_boundary come back from the
// constants when the value is written again.
void from_json(const JSON& json, NativeActivityProjection& value) {
    D::object(json);
    value.activity_id = D::requiredString(json, "activity_id");
    value.correlation_id = D::requiredString(json, "correlation_id");
    value.subject = nested<NativeEvidenceSubject>(D::required(json, "subject"), "subject");
    value.event_type = D::requiredString(json, "event_type");
    value.state = D::requiredString(json, "state");
    value.occurred_at = D::requiredString(json, "occurred_at");
}

// decision_state and action_id are constants, so an item of this type is written as pending
// whatever its task_state says. An item that has been decided needs another representation.
void to_json(JSON& json, const NativePendingDecisionProjection& value) {
    json = JSON{{"decision_id", value.decision_id},
                {"task_id", value.task_id},
                {"agent_id", value.agent_id},
                {"task_state", value.task_state},
                {"correlation_id", value.correlation_id},
                {"revision", value.revision},
                {"decision_state", "pending_human_review"},
                {"action_id", "task.local_review"},
                {"summary", value.summary}};
    // Handle and digest are independent optionals: one can be present without the other, and
    // nothing here ties them together.
    putOptional(json, "evidence_handle", value.evidence_handle);
    putOptional(json, "evidence_digest", value.evidence_digest);
    json["claim_boundary"] = "native local pending-task projection only; no legacy decision binding, approval, "
                             "provider effect, or human outcome is proven";
}
// The fixed members are skipped, so a different decision_state in the input is not noticed or
// kept.
void from_json(const JSON& json, NativePendingDecisionProjection& value) {
    D::object(json);
    value.decision_id = D::requiredString(json, "decision_id");
    value.task_id = D::requiredString(json, "task_id");
    value.agent_id = D::requiredString(json, "agent_id");
    value.task_state = D::requiredString(json, "task_state");
    value.correlation_id = D::requiredString(json, "correlation_id");
    value.revision = integer(json, "revision");
    value.summary = D::requiredString(json, "summary");
    value.evidence_handle = D::optionalString(json, "evidence_handle");
    value.evidence_digest = D::optionalString(json, "evidence_digest");
}

// The time goes out as recorded_at here, whereas records and activities use occurred_at; a reader
// shared between them would miss it. decision_status is fixed, so state cannot turn the item into
// a decision.
void to_json(JSON& json, const NativeJudgmentProjection& value) {
    json = JSON{{"evidence_handle", value.evidence_handle},
                {"subject", value.subject},
                {"event_type", value.event_type},
                {"state", value.state},
                {"recorded_at", value.recorded_at},
                {"record_digest", value.record_digest},
                {"projection_kind", "evidence_projection"},
                {"decision_status", "candidate_only"},
                {"claim_boundary",
                 "evidence projection only; no judgment, approval, provider effect, or human outcome is proven"}};
}
// Needs the nested subject to be a complete object; one without an id fails the whole judgment.
void from_json(const JSON& json, NativeJudgmentProjection& value) {
    D::object(json);
    value.evidence_handle = D::requiredString(json, "evidence_handle");
    value.subject = nested<NativeEvidenceSubject>(D::required(json, "subject"), "subject");
    value.event_type = D::requiredString(json, "event_type");
    value.state = D::requiredString(json, "state");
    value.recorded_at = D::requiredString(json, "recorded_at");
    value.record_digest = D::requiredString(json, "record_digest");
}

// View -------------------------------------------------------------------------------------------

NativeEvidenceSafeDetail::NativeEvidenceSafeDetail(const NativeEvidenceRecord& record)
    : evidence_handle(record.record_id), subject(record.subject), event_type(record.event_type), state(record.state),
      occurred_at(record.occurred_at), source(record.source), correlation_id(record.correlation_id),
      payload_digest(record.payload_digest), previous_record_digest(record.previous_record_digest),
      record_digest(record.record_digest) {}

// The constructor above fills evidence_handle from record_id, so the handle is what leads back to
// the record. The record's integrity and claim boundary are not carried over.
void to_json(JSON& json, const NativeEvidenceSafeDetail& value) {
    json = JSON{
        {"evidence_handle", value.evidence_handle},
        {"subject", value.subject},
        {"event_type", value.event_type},
        {"state", value.state},
        {"occurred_at", value.occurred_at},
        {"source", value.source},
        {"correlation_id", value.correlation_id},
        {"payload_digest", value.payload_digest},
        {"previous_record_digest", value.previous_record_digest ? JSON(*value.previous_record_digest) : JSON(nullptr)},
        {"record_digest", value.record_digest},
        {"semantic_projection", JSON::object()}};
}
// semantic_projection is not read, so content placed there is dropped and becomes {} again on
// writing. A null previous_record_digest, as the writer produces it, comes back as nullopt.
void from_json(const JSON& json, NativeEvidenceSafeDetail& value) {
    D::object(json);
    value.evidence_handle = D::requiredString(json, "evidence_handle");
    value.subject = nested<NativeEvidenceSubject>(D::required(json, "subject"), "subject");
    value.event_type = D::requiredString(json, "event_type");
    value.state = D::requiredString(json, "state");
    value.occurred_at = D::requiredString(json, "occurred_at");
    value.source = D::requiredString(json, "source");
    value.correlation_id = D::requiredString(json, "correlation_id");
    value.payload_digest = D::requiredString(json, "payload_digest");
    value.previous_record_digest = D::optionalString(json, "previous_record_digest");
    value.record_digest = D::requiredString(json, "record_digest");
}

// Links three things by digest: the record that was viewed, the view that was returned and the
// audit record about it. recorded_before_response is a constant and not evidence from this value.
void to_json(JSON& json, const NativeEvidenceViewReceipt& value) {
    json = JSON{{"receipt_id", value.receipt_id},
                {"operation", value.operation},
                {"idempotency_key", value.idempotency_key},
                {"correlation_id", value.correlation_id},
                {"request_digest", value.request_digest},
                {"evidence_handle", value.evidence_handle},
                {"target_record_digest", value.target_record_digest},
                {"view_digest", value.view_digest},
                {"audit_record_id", value.audit_record_id},
                {"audit_record_digest", value.audit_record_digest},
                {"recorded_before_response", true}};
}
// Every field is required, so a receipt lacking its audit record id or digest does not decode.
void from_json(const JSON& json, NativeEvidenceViewReceipt& value) {
    D::object(json);
    value.receipt_id = D::requiredString(json, "receipt_id");
    value.operation = D::requiredString(json, "operation");
    value.idempotency_key = D::requiredString(json, "idempotency_key");
    value.correlation_id = D::requiredString(json, "correlation_id");
    value.request_digest = D::requiredString(json, "request_digest");
    value.evidence_handle = D::requiredString(json, "evidence_handle");
    value.target_record_digest = D::requiredString(json, "target_record_digest");
    value.view_digest = D::requiredString(json, "view_digest");
    value.audit_record_id = D::requiredString(json, "audit_record_id");
    value.audit_record_digest = D::requiredString(json, "audit_record_digest");
}

// Request and response ---------------------------------------------------------------------------

void to_json(JSON& json, const NativeEvidenceTaskOperatingRequest& value) {
    // The five members listed here are written for every operation; the rest are optional because
    // operations need different inputs.
    json = JSON{{"schema", std::string(NativeEvidence::apiSchema)},
                {"operation", value.operation},
                {"execution_class", value.execution_class},
                {"idempotency_key", value.idempotency_key},
                {"correlation_id", value.correlation_id}};
    putOptional(json, "subject", value.subject);
    putOptional(json, "event_type", value.event_type);
    putOptional(json, "state", value.state);
    putOptional(json, "payload_digest", value.payload_digest);
    putOptional(json, "source", value.source);
    putOptional(json, "task_id", value.task_id);
    putOptional(json, "goal_digest", value.goal_digest);
    putOptional(json, "agent_id", value.agent_id);
    putOptional(json, "capability_bindings", value.capability_bindings);
    putOptional(json, "permission_references", value.permission_references);
    putOptional(json, "authorization_receipt_id", value.authorization_receipt_id);
    putOptional(json, "expected_digest", value.expected_digest);
    putOptional(json, "result_state", value.result_state);
    putOptional(json, "result_digest", value.result_digest);
    putOptional(json, "retry_of_task_id", value.retry_of_task_id);
    putOptional(json, "explicit_user_confirmed", value.explicit_user_confirmed);
    putOptional(json, "evidence_handle", value.evidence_handle);
    putOptional(json, "target_record_digest", value.target_record_digest);
    putOptional(json, "limit", value.limit);
}
// Does not check which optional members an operation needs, or whether they fit together. A
// request with just the four required strings decodes, so the code handling the operation must
// test the optionals it uses.
void from_json(const JSON& json, NativeEvidenceTaskOperatingRequest& value) {
    D::object(json);
    value.operation = D::requiredString(json, "operation");
    value.execution_class = D::requiredString(json, "execution_class");
    value.idempotency_key = D::requiredString(json, "idempotency_key");
    value.correlation_id = D::requiredString(json, "correlation_id");
    value.subject = optionalNested<NativeEvidenceSubject>(json, "subject");
    value.event_type = D::optionalString(json, "event_type");
    value.state = D::optionalString(json, "state");
    value.payload_digest = D::optionalString(json, "payload_digest");
    value.source = D::optionalString(json, "source");
    value.task_id = D::optionalString(json, "task_id");
    value.goal_digest = D::optionalString(json, "goal_digest");
    value.agent_id = D::optionalString(json, "agent_id");
    value.capability_bindings = optionalArray<NativeCapabilityBinding>(json, "capability_bindings");
    // Read by hand because the elements are plain strings, and optionalArray expects objects. The
    // pointer is tested first since it is null when there is no list.
    if (const JSON* references = D::optional(json, "permission_references")) {
        value.permission_references = D::strings(*references, "permission_references");
    } else {
        // Clears what the value may have held before, so decoding into a reused request does not
        // leave the permissions of an earlier one behind.
        value.permission_references.reset();
    }
    value.authorization_receipt_id = D::optionalString(json, "authorization_receipt_id");
    value.expected_digest = D::optionalString(json, "expected_digest");
    value.result_state = D::optionalString(json, "result_state");
    value.result_digest = D::optionalString(json, "result_digest");
    value.retry_of_task_id = D::optionalString(json, "retry_of_task_id");
    // Has three outcomes: nullopt, false and true. Testing whether the optional is engaged would
    // take an explicit false for a confirmation, so the contained value must be looked at.
    value.explicit_user_confirmed = D::optionalBoolean(json, "explicit_user_confirmed");
    value.evidence_handle = D::optionalString(json, "evidence_handle");
    value.target_record_digest = D::optionalString(json, "target_record_digest");
    // Passed on as a signed 64-bit number without a range check in this function; zero or a
    // negative limit is for the user of the request to handle.
    value.limit = D::optionalInt64(json, "limit");
}

void to_json(JSON& json, const NativeEvidenceTaskOperatingResponse& value) {
    // The four false flags are constants, not measurements: they hold only as long as the code
    // producing responses does none of these things. If that changes, they have to become fields.
    json = JSON{{"schema", std::string(NativeEvidence::apiSchema)},
                {"operation", value.operation},
                {"execution_class", value.execution_class},
                {"status", value.status},
                {"idempotency_key", value.idempotency_key},
                {"correlation_id", value.correlation_id},
                {"request_digest", value.request_digest},
                {"legacy_sidecar_fallback", false},
                {"network_called", false},
                {"credential_accessed", false},
                {"upstream_mutated", false},
                {"integrity", value.integrity}};
    // The payload is conditional. Several parts may be set together, and nothing here enforces
    // that they match the operation or status.
    putOptional(json, "last_valid_offset", value.last_valid_offset);
    putOptional(json, "integrity_reason", value.integrity_reason);
    putOptional(json, "records", value.records);
    putOptional(json, "tasks", value.tasks);
    putOptional(json, "task", value.task);
    putOptional(json, "receipt", value.receipt);
    putOptional(json, "snapshot", value.snapshot);
    putOptional(json, "activity_items", value.activity_items);
    putOptional(json, "pending_decisions", value.pending_decisions);
    putOptional(json, "judgments", value.judgments);
    putOptional(json, "evidence_detail", value.evidence_detail);
    putOptional(json, "view_receipt", value.view_receipt);
    putOptional(json, "block_handle", value.block_handle);
    // Added last, though the position in the output comes from key order, not from this line.
    json["claim_boundary"] = taskClaimBoundary();
}
// The flags, schema and claim boundary are not read, so decoding and writing again yields the
// constants and not what the input said.
void from_json(const JSON& json, NativeEvidenceTaskOperatingResponse& value) {
    D::object(json);
    value.operation = D::requiredString(json, "operation");
    value.execution_class = D::requiredString(json, "execution_class");
    value.status = D::requiredString(json, "status");
    value.idempotency_key = D::requiredString(json, "idempotency_key");
    value.correlation_id = D::requiredString(json, "correlation_id");
    value.request_digest = D::requiredString(json, "request_digest");
    value.integrity = D::requiredString(json, "integrity");
    // Kept as an optional so that an offset of 0 remains different from no offset being reported.
    value.last_valid_offset = D::optionalInt64(json, "last_valid_offset");
    value.integrity_reason = D::optionalString(json, "integrity_reason");
    // Each payload part is decoded completely or fails the response: one malformed record is not
    // skipped, because dropping it would make the list look complete.
    value.records = optionalArray<NativeEvidenceRecord>(json, "records");
    value.tasks = optionalArray<NativeTaskSubject>(json, "tasks");
    value.task = optionalNested<NativeTaskSubject>(json, "task");
    value.receipt = optionalNested<NativeEvidenceTaskReceipt>(json, "receipt");
    value.snapshot = optionalNested<NativeOperatingSnapshot>(json, "snapshot");
    value.activity_items = optionalArray<NativeActivityProjection>(json, "activity_items");
    value.pending_decisions = optionalArray<NativePendingDecisionProjection>(json, "pending_decisions");
    value.judgments = optionalArray<NativeJudgmentProjection>(json, "judgments");
    value.evidence_detail = optionalNested<NativeEvidenceSafeDetail>(json, "evidence_detail");
    value.view_receipt = optionalNested<NativeEvidenceViewReceipt>(json, "view_receipt");
    value.block_handle = D::optionalString(json, "block_handle");
}

} // namespace tavrix
