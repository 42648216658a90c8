/*
 * Maps the bootstrap documents to and from nlohmann JSON through to_json and from_json overloads,
 * which the library finds by argument type. The larger documents are built from the smaller ones:
 * a result holds a report, and a report holds checks and states, so a get<T>() on the outer
 * document runs the inner decoders too. States travel as texts from one table that serves both
 * directions. Each struct decoder first asks for an object, fills a local value and moves it into
 * the caller's only at the end. An exception from any depth thus leaves the caller's document as
 * it was.
 */
#include "runtime/session/NativeBootstrapDocuments.hpp"

#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/JSONEncoding.hpp"

#include <array>
#include <utility>

namespace tavrix {

namespace D = JSONDecoding;

namespace {

using JSON = nlohmann::json;

// A text's position is the number of its enumerator: text() indexes with the state and
// bootstrapState() casts the index back. Reordering or inserting an entry on one side only would
// silently rename states in documents already written.
constexpr std::array<std::string_view, 8> stateTexts{
    "cold_start", "authority_acquired", "snapshot_validated", "shell_usable_cached", "checking", "ready", "degraded",
    "blocked"};

// Decodes a required array, element by element, with the from_json that belongs to T. An empty
// array gives an empty vector, while a missing key, a value that is no array or a single bad
// element ends the whole decode with an exception.
template <class T>
std::vector<T> list(const JSON& object, const char* key) {
    const JSON& value = D::required(object, key);
    if (!value.is_array()) D::corrupted(key, "Expected an array");
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& element : value)
        out.push_back(element.get<T>());
    return out;
}

// Takes the key both to find the member and to pass it on to the boolean check. A missing flag is
// an error and never read as false.
bool bootstrapDocumentsFlag(const JSON& object, const char* key) { return D::boolean(D::required(object, key), key); }

} // namespace

// The state must be one of the eight in the table, since the index is not checked. The view points
// at a string literal, so it stays valid for the life of the process.
std::string_view text(NativeBootstrapState state) noexcept { return stateTexts[static_cast<std::size_t>(state)]; }

// Compares exactly: "ready" matches at index 5 and gives the state with value 5, while "Ready" or
// an empty text gives nothing.
std::optional<NativeBootstrapState> bootstrapState(std::string_view candidate) noexcept {
    for (std::size_t i = 0; i < stateTexts.size(); ++i) {
        if (stateTexts[i] == candidate) return static_cast<NativeBootstrapState>(i);
    }
    return std::nullopt;
}

// Without this overload the library would write the enumerator's number. It also serves each
// element of a state_trace vector.
void to_json(JSON& out, NativeBootstrapState state) { out = std::string(text(state)); }

// The target is assigned only once the text is known, so an unknown state throws and leaves it
// unchanged.
void from_json(const JSON& in, NativeBootstrapState& state) {
    const auto known = bootstrapState(D::string(in, "state"));
    if (!known) D::corrupted("state", "Unknown bootstrap state");
    state = *known;
}

void to_json(JSON& out, const NativeBootstrapReadiness& readiness) {
    // A braced list whose entries are all pairs starting with a string becomes a JSON object. The
    // library's default object keeps its keys sorted, so the order written here does not show in
    // the output.
    out = JSON{{"authority_available", readiness.authority_available},
               {"local_data_writable", readiness.local_data_writable},
               {"ledger_integrity_verified", readiness.ledger_integrity_verified},
               {"sdk_authority_verified", readiness.sdk_authority_verified},
               {"provider_detected", readiness.provider_detected},
               {"update_check_status", readiness.update_check_status},
               {"available_task_ids", readiness.available_task_ids},
               {"platform", readiness.platform}};
}

void from_json(const JSON& in, NativeBootstrapReadiness& readiness) {
    D::object(in);
    // Decoding goes into a local because any of the reads below may throw; writing straight into
    // the caller's value could leave old and new fields mixed.
    NativeBootstrapReadiness decoded;
    decoded.authority_available = bootstrapDocumentsFlag(in, "authority_available");
    decoded.local_data_writable = bootstrapDocumentsFlag(in, "local_data_writable");
    decoded.ledger_integrity_verified = bootstrapDocumentsFlag(in, "ledger_integrity_verified");
    decoded.sdk_authority_verified = bootstrapDocumentsFlag(in, "sdk_authority_verified");
    decoded.provider_detected = bootstrapDocumentsFlag(in, "provider_detected");
    decoded.update_check_status = D::requiredString(in, "update_check_status");
    decoded.available_task_ids = D::strings(D::required(in, "available_task_ids"), "available_task_ids");
    decoded.platform = D::requiredString(in, "platform");
    readiness = std::move(decoded);
}

void to_json(JSON& out, const NativeBootstrapCheck& check) {
    out = JSON{{"check_id", check.check_id},
               {"kind", check.kind},
               {"status", check.status},
               {"blocking", check.blocking},
               {"observed_at", check.observed_at}};
}

// Kind and status are accepted as any string; only their presence and type matter to this decoder.
void from_json(const JSON& in, NativeBootstrapCheck& check) {
    D::object(in);
    NativeBootstrapCheck decoded;
    decoded.check_id = D::requiredString(in, "check_id");
    decoded.kind = D::requiredString(in, "kind");
    decoded.status = D::requiredString(in, "status");
    decoded.blocking = bootstrapDocumentsFlag(in, "blocking");
    decoded.observed_at = D::requiredString(in, "observed_at");
    check = std::move(decoded);
}

void to_json(JSON& out, const NativeResumeReceipt& receipt) {
    out = JSON{{"receipt_id", receipt.receipt_id},
               {"session_id", receipt.session_id},
               {"restore_state", receipt.restore_state},
               {"restored_scene", receipt.restored_scene},
               {"reason_code", receipt.reason_code},
               {"occurred_at", receipt.occurred_at},
               {"privacy", receipt.privacy}};
    // The digest is the one member that may be absent, so it is added after the list above, whose
    // entries are always written.
    json::putOptional(out, "snapshot_digest", receipt.snapshot_digest);
}

void from_json(const JSON& in, NativeResumeReceipt& receipt) {
    D::object(in);
    NativeResumeReceipt decoded;
    decoded.receipt_id = D::requiredString(in, "receipt_id");
    decoded.session_id = D::requiredString(in, "session_id");
    decoded.restore_state = D::requiredString(in, "restore_state");
    decoded.restored_scene = D::requiredString(in, "restored_scene");
    decoded.reason_code = D::requiredString(in, "reason_code");
    decoded.occurred_at = D::requiredString(in, "occurred_at");
    // The optional counterpart of that write: a receipt without a digest still decodes, whereas
    // the other members are required.
    decoded.snapshot_digest = D::optionalString(in, "snapshot_digest");
    // Privacy is a document of its own, so get() hands the value to that type's decoder, and its
    // exceptions pass through here.
    decoded.privacy = D::required(in, "privacy").get<NativeContinuityPrivacy>();
    receipt = std::move(decoded);
}

// Schema, shell_usable_before_checks_complete and the four flags from legacy_sidecar_fallback to
// upstream_mutated have no parameter. They keep the values their declarations give them until the
// caller sets them.
NativeBootstrapReport::NativeBootstrapReport(std::string bootstrapID, std::string platform_,
                                             std::vector<NativeBootstrapState> stateTrace,
                                             NativeBootstrapState terminalState,
                                             std::vector<NativeBootstrapCheck> checks_,
                                             NativeContinuityPrivacy privacy_)
    : bootstrap_id(std::move(bootstrapID)), platform(std::move(platform_)), state_trace(std::move(stateTrace)),
      terminal_state(terminalState), checks(std::move(checks_)), privacy(privacy_) {}

void to_json(JSON& out, const NativeBootstrapReport& report) {
    out = JSON{{"schema", report.schema},
               {"bootstrap_id", report.bootstrap_id},
               {"platform", report.platform},
               {"state_trace", report.state_trace},
               {"terminal_state", report.terminal_state},
               {"shell_usable_before_checks_complete", report.shell_usable_before_checks_complete},
               {"checks", report.checks},
               {"legacy_sidecar_fallback", report.legacy_sidecar_fallback},
               {"network_called", report.network_called},
               {"credential_accessed", report.credential_accessed},
               {"upstream_mutated", report.upstream_mutated},
               {"privacy", report.privacy}};
}

void from_json(const JSON& in, NativeBootstrapReport& report) {
    D::object(in);
    NativeBootstrapReport decoded;
    decoded.schema = D::requiredString(in, "schema");
    decoded.bootstrap_id = D::requiredString(in, "bootstrap_id");
    decoded.platform = D::requiredString(in, "platform");
    // One unknown text in the trace rejects the whole report. Entries keep their order and may
    // repeat.
    decoded.state_trace = list<NativeBootstrapState>(in, "state_trace");
    // Read on its own and not derived from the trace, so code that builds a report has to keep the
    // two in agreement.
    decoded.terminal_state = D::required(in, "terminal_state").get<NativeBootstrapState>();
    decoded.shell_usable_before_checks_complete = bootstrapDocumentsFlag(in, "shell_usable_before_checks_complete");
    decoded.checks = list<NativeBootstrapCheck>(in, "checks");
    decoded.legacy_sidecar_fallback = bootstrapDocumentsFlag(in, "legacy_sidecar_fallback");
    decoded.network_called = bootstrapDocumentsFlag(in, "network_called");
    decoded.credential_accessed = bootstrapDocumentsFlag(in, "credential_accessed");
    decoded.upstream_mutated = bootstrapDocumentsFlag(in, "upstream_mutated");
    decoded.privacy = D::required(in, "privacy").get<NativeContinuityPrivacy>();
    report = std::move(decoded);
}

// Parameters come by value and are moved into place, so a caller that passes temporaries or moved
// values avoids copying the snapshots and receipt lists. The three flags network_called,
// credential_accessed and legacy_sidecar_fallback have no parameter and keep their declared
// values.
NativeBootstrapResult::NativeBootstrapResult(
    std::string sessionID, std::optional<std::string> previousSessionID, std::vector<NativeBootstrapState> stateTrace,
    NativeBootstrapState finalState, std::optional<NativeSessionSnapshot> restoredSnapshot, std::string restoreStatus,
    std::vector<std::string> staleDetachedTaskIDs, std::vector<NativeDecisionProvenanceReceipt> receipts_,
    NativeSessionSnapshot sessionSnapshot, NativeSessionIndex sessionIndex, NativeResumeReceipt resumeReceipt,
    NativeBootstrapReport bootstrapReport, std::vector<NativeDecisionProvenanceReceipt> provenanceRecords)
    : session_id(std::move(sessionID)), previous_session_id(std::move(previousSessionID)),
      state_trace(std::move(stateTrace)), final_state(finalState), restored_snapshot(std::move(restoredSnapshot)),
      restore_status(std::move(restoreStatus)), stale_detached_task_ids(std::move(staleDetachedTaskIDs)),
      receipts(std::move(receipts_)), session_snapshot(std::move(sessionSnapshot)),
      session_index(std::move(sessionIndex)), resume_receipt(std::move(resumeReceipt)),
      bootstrap_report(std::move(bootstrapReport)), provenance_records(std::move(provenanceRecords)) {}

// Nested documents are written by their own overloads. The three flags here stand beside those
// inside bootstrap_report, and each set is written from its own members; upstream_mutated is a
// member of the report and is not repeated at this level.
void to_json(JSON& out, const NativeBootstrapResult& result) {
    out = JSON{{"session_id", result.session_id},
               {"state_trace", result.state_trace},
               {"final_state", result.final_state},
               {"restore_status", result.restore_status},
               {"stale_detached_task_ids", result.stale_detached_task_ids},
               {"receipts", result.receipts},
               {"session_snapshot", result.session_snapshot},
               {"session_index", result.session_index},
               {"resume_receipt", result.resume_receipt},
               {"bootstrap_report", result.bootstrap_report},
               {"provenance_records", result.provenance_records},
               {"network_called", result.network_called},
               {"credential_accessed", result.credential_accessed},
               {"legacy_sidecar_fallback", result.legacy_sidecar_fallback}};
    // These two may be empty, for instance when there was no earlier session, so they stay out of
    // the list of members that are always written.
    json::putOptional(out, "previous_session_id", result.previous_session_id);
    json::putOptional(out, "restored_snapshot", result.restored_snapshot);
}

void from_json(const JSON& in, NativeBootstrapResult& result) {
    D::object(in);
    NativeBootstrapResult decoded;
    decoded.session_id = D::requiredString(in, "session_id");
    decoded.previous_session_id = D::optionalString(in, "previous_session_id");
    decoded.state_trace = list<NativeBootstrapState>(in, "state_trace");
    decoded.final_state = D::required(in, "final_state").get<NativeBootstrapState>();
    // A null pointer means there is no snapshot to read, and the member stays empty. When one is
    // present it must decode in full, otherwise its exception ends the decode of the whole result.
    if (const auto* restored = D::optional(in, "restored_snapshot")) {
        decoded.restored_snapshot = restored->get<NativeSessionSnapshot>();
    }
    decoded.restore_status = D::requiredString(in, "restore_status");
    decoded.stale_detached_task_ids = D::strings(D::required(in, "stale_detached_task_ids"), "stale_detached_task_ids");
    decoded.receipts = list<NativeDecisionProvenanceReceipt>(in, "receipts");
    // Unlike restored_snapshot, the session's own snapshot is required.
    decoded.session_snapshot = D::required(in, "session_snapshot").get<NativeSessionSnapshot>();
    decoded.session_index = D::required(in, "session_index").get<NativeSessionIndex>();
    decoded.resume_receipt = D::required(in, "resume_receipt").get<NativeResumeReceipt>();
    decoded.bootstrap_report = D::required(in, "bootstrap_report").get<NativeBootstrapReport>();
    decoded.provenance_records = list<NativeDecisionProvenanceReceipt>(in, "provenance_records");
    // Read from this object itself, not taken from the report decoded above, so the two sets may
    // differ in a document and both survive a round trip.
    decoded.network_called = bootstrapDocumentsFlag(in, "network_called");
    decoded.credential_accessed = bootstrapDocumentsFlag(in, "credential_accessed");
    decoded.legacy_sidecar_fallback = bootstrapDocumentsFlag(in, "legacy_sidecar_fallback");
    result = std::move(decoded);
}

} // namespace tavrix
