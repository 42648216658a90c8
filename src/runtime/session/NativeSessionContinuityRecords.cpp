/*
 * Carries the session continuity records between their structs and JSON, and holds the text checks
 * for identifiers and lengths. nlohmann::json finds the to_json and from_json overloads by
 * argument type, so a receipt or snapshot reaches the privacy, event and summary converters
 * through a plain assignment or get. Each decoder writes to its target only as its last step, so a
 * throw leaves the caller's value as it was. Decoding checks presence and type, the privacy flags
 * and the event text; schema strings, versions, identifiers and digests are taken as stored, and
 * comparing them is left to the caller.
 */
#include "runtime/session/NativeSessionContinuityRecords.hpp"

#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/JSONEncoding.hpp"

#include <array>
#include <charconv>
#include <utility>

namespace tavrix {

namespace D = JSONDecoding;
namespace {
using JSON = nlohmann::json;
} // namespace

namespace NativeSessionContinuity {

bool isIdentifier(std::string_view text) noexcept {
    // The size counts bytes, which equals characters here because a non-ASCII byte is refused
    // below. Refusing empty text first also makes front() and substr(1) valid.
    if (text.empty() || text.size() > 128) return false;
    // Spelled-out ranges keep the answer independent of the locale, and a byte of 0x80 or above
    // fails them whether char is signed or not.
    const auto alphanumeric = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    // The first character has the stricter rule: "a:b" passes while ":ab" does not. For a text of
    // one character the loop below has nothing to look at.
    if (!alphanumeric(text.front())) return false;
    for (const char c : text.substr(1)) {
        if (!alphanumeric(c) && c != '.' && c != '_' && c != ':' && c != '-') return false;
    }
    return true;
}

bool hasAtMostCharacters(std::string_view text, std::size_t maximum) {
    // A grapheme cluster holds at least one byte, so a short valid text needs no counting.
    if (text.size() <= maximum) return unicode::isValidUtf8(text);
    // Only text with more bytes than `maximum` is counted. One Hangul syllable takes three bytes,
    // so with a maximum of 2 it gets here and passes with a count of 1. When there is no count the
    // answer is false.
    const auto count = unicode::graphemeCount(text);
    return count && *count <= maximum;
}

} // namespace NativeSessionContinuity

// Privacy block

bool NativeContinuityPrivacy::allFalse() const noexcept {
    // The flags are listed by hand here, in to_json and in from_json; a new flag has to be added
    // to all three, or it goes unchecked or unwritten.
    return !raw_prompt_stored && !raw_output_stored && !hidden_reasoning_stored && !credentials_stored &&
           !raw_transcript_stored && !filesystem_paths_stored && !environment_or_secret_stored;
}

// The parameter has no name because its flags are not read: a block with a true flag is written
// all false too, so only allFalse can show such a flag before writing.
void to_json(JSON& out, const NativeContinuityPrivacy&) {
    // The block attests that nothing private is stored; it is never written otherwise.
    out = JSON{{"raw_prompt_stored", false},           {"raw_output_stored", false},
               {"hidden_reasoning_stored", false},     {"credentials_stored", false},
               {"raw_transcript_stored", false},       {"filesystem_paths_stored", false},
               {"environment_or_secret_stored", false}};
}

// The first four keys must be present and the last three may be missing, in which case they count
// as false.
void from_json(const JSON& in, NativeContinuityPrivacy& privacy) {
    D::object(in);
    bool anyTrue = false;
    for (const char* key :
         {"raw_prompt_stored", "raw_output_stored", "hidden_reasoning_stored", "credentials_stored"}) {
        // The decoding call stands left of `||` so that it runs for each key. The other way round,
        // a first true flag would skip the type checks of the rest. With raw_prompt_stored true
        // and credentials_stored missing, the missing key is what gets reported.
        anyTrue = D::boolean(D::required(in, key), key) || anyTrue;
    }
    for (const char* key : {"raw_transcript_stored", "filesystem_paths_stored", "environment_or_secret_stored"}) {
        if (const auto* member = D::optional(in, key)) anyTrue = D::boolean(*member, key) || anyTrue;
    }
    if (anyTrue) {
        fail(JSONDecodingError::dataCorrupted, "privacy flags must all be false");
    }
    // Each flag that was read is false at this point, so a default block is the decoded value.
    privacy = NativeContinuityPrivacy{};
}

// Snapshot

NativeSessionSnapshot::NativeSessionSnapshot(std::int64_t schemaVersion, std::string sessionID,
                                             std::optional<std::string> previousSessionID, std::string scene_,
                                             std::string localSceneID, std::optional<std::string> selectionID,
                                             std::vector<std::string> activeTaskIDs,
                                             std::optional<std::string> activeAgentID, std::int64_t lastEventCursor,
                                             std::string updatedAt, std::string integrityDigest,
                                             NativeContinuityPrivacy privacy_)
    : schema_version(schemaVersion), session_id(std::move(sessionID)),
      previous_session_id(std::move(previousSessionID)), scene(std::move(scene_)),
      local_scene_id(std::move(localSceneID)), selection_id(std::move(selectionID)),
      active_task_ids(std::move(activeTaskIDs)), active_agent_id(std::move(activeAgentID)),
      last_event_cursor(lastEventCursor), updated_at(std::move(updatedAt)),
      integrity_digest(std::move(integrityDigest)), privacy(privacy_) {}

// Differs from the constructor above only in taking the cursor as text. Unreadable text is no
// error but becomes 0, so a cursor of 0 does not tell a real zero from a bad text.
NativeSessionSnapshot::NativeSessionSnapshot(std::int64_t schemaVersion, std::string sessionID,
                                             std::optional<std::string> previousSessionID, std::string scene_,
                                             std::string localSceneID, std::optional<std::string> selectionID,
                                             std::vector<std::string> activeTaskIDs,
                                             std::optional<std::string> activeAgentID,
                                             const std::optional<std::string>& lastEventCursor, std::string updatedAt,
                                             std::string integrityDigest, NativeContinuityPrivacy privacy_)
    : NativeSessionSnapshot(schemaVersion, std::move(sessionID), std::move(previousSessionID), std::move(scene_),
                            std::move(localSceneID), std::move(selectionID), std::move(activeTaskIDs),
                            std::move(activeAgentID), cursorValue(lastEventCursor), std::move(updatedAt),
                            std::move(integrityDigest), privacy_) {}

// Traced: "+42" gives 42, "-7" gives -7, and absent text, " 5" and "12x" give 0.
std::int64_t NativeSessionSnapshot::cursorValue(const std::optional<std::string>& text) {
    if (!text) return 0;
    std::string_view digits = *text;
    // std::from_chars accepts a leading "-" but no "+", so the plus is taken off first. Without
    // the digit test that follows, "+-3" would be read as -3. The empty test comes before front(),
    // which a lone "+" would otherwise call on an empty view.
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
        // "+-3" and "++3" are not numbers.
        if (digits.empty() || digits.front() < '0' || digits.front() > '9') return 0;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
    // Parsing stops at the first character that does not fit, so `end` must be the end of the
    // text: "12x" stops after 12 and is refused. 9223372036854775808, one past the largest value,
    // comes back as an error and also gives 0.
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return 0;
    return value;
}

void to_json(JSON& out, const NativeSessionSnapshot& snapshot) {
    // Starting from an empty object drops whatever `out` held, so an absent optional member cannot
    // leave an old key behind.
    out = JSON::object();
    json::putOptional(out, "active_agent_id", snapshot.active_agent_id);
    out["active_task_ids"] = snapshot.active_task_ids;
    // The digest is written as the struct holds it; nothing here computes or refreshes it after a
    // member changes.
    out["integrity_digest"] = snapshot.integrity_digest;
    out["last_event_cursor"] = snapshot.last_event_cursor;
    out["local_scene_id"] = snapshot.local_scene_id;
    json::putOptional(out, "previous_session_id", snapshot.previous_session_id);
    out["privacy"] = snapshot.privacy;
    out["scene"] = snapshot.scene;
    out["schema"] = snapshot.schema;
    out["schema_version"] = snapshot.schema_version;
    json::putOptional(out, "selection_id", snapshot.selection_id);
    out["session_id"] = snapshot.session_id;
    out["updated_at"] = snapshot.updated_at;
}

// Members are read in a fixed order and the first bad one throws, so an object with several faults
// reports just one.
void from_json(const JSON& in, NativeSessionSnapshot& snapshot) {
    D::object(in);
    // The default schema and version do not stand in for missing ones: both keys are required and
    // overwrite them. A different version, say 2, still decodes and has to be compared with
    // snapshotSchemaVersion by the caller.
    NativeSessionSnapshot decoded;
    decoded.schema = D::requiredString(in, "schema");
    decoded.schema_version = D::int64(D::required(in, "schema_version"), "schema_version");
    decoded.session_id = D::requiredString(in, "session_id");
    decoded.previous_session_id = D::optionalString(in, "previous_session_id");
    decoded.scene = D::requiredString(in, "scene");
    decoded.local_scene_id = D::requiredString(in, "local_scene_id");
    decoded.selection_id = D::optionalString(in, "selection_id");
    decoded.active_task_ids = D::strings(D::required(in, "active_task_ids"), "active_task_ids");
    decoded.active_agent_id = D::optionalString(in, "active_agent_id");
    decoded.last_event_cursor = D::int64(D::required(in, "last_event_cursor"), "last_event_cursor");
    decoded.updated_at = D::requiredString(in, "updated_at");
    decoded.integrity_digest = D::requiredString(in, "integrity_digest");
    // Runs the privacy decoder, so one true flag refuses the whole snapshot.
    decoded.privacy = D::required(in, "privacy").get<NativeContinuityPrivacy>();
    snapshot = std::move(decoded);
}

// Index

NativeSessionIndex::NativeSessionIndex(std::optional<std::string> lastSnapshotID,
                                       std::optional<std::string> lastSnapshotDigest, std::string safeDefaultSceneName,
                                       std::string updatedAt)
    : last_snapshot_id(std::move(lastSnapshotID)), last_snapshot_digest(std::move(lastSnapshotDigest)),
      safe_default_scene(std::move(safeDefaultSceneName)), updated_at(std::move(updatedAt)) {}

// An index without a last snapshot has neither of the two last_snapshot keys, rather than nulls.
void to_json(JSON& out, const NativeSessionIndex& index) {
    out = JSON::object();
    json::putOptional(out, "last_snapshot_digest", index.last_snapshot_digest);
    json::putOptional(out, "last_snapshot_id", index.last_snapshot_id);
    out["safe_default_scene"] = index.safe_default_scene;
    out["schema"] = index.schema;
    out["updated_at"] = index.updated_at;
}

void from_json(const JSON& in, NativeSessionIndex& index) {
    D::object(in);
    NativeSessionIndex decoded;
    decoded.schema = D::requiredString(in, "schema");
    // The id and the digest are read independently, so an index holding only one of them decodes
    // as well.
    decoded.last_snapshot_id = D::optionalString(in, "last_snapshot_id");
    decoded.last_snapshot_digest = D::optionalString(in, "last_snapshot_digest");
    decoded.safe_default_scene = D::requiredString(in, "safe_default_scene");
    decoded.updated_at = D::requiredString(in, "updated_at");
    index = std::move(decoded);
}

// Decision summary

void to_json(JSON& out, const NativeDecisionSummary& summary) {
    // A braced list whose elements are all pairs starting with a string becomes a JSON object.
    // Empty lists are written as [], which keeps the keys the decoder requires.
    out = JSON{{"alternatives", summary.alternatives}, {"claim", summary.claim},
               {"constraints", summary.constraints},   {"evidence", summary.evidence},
               {"outcome", summary.outcome},           {"selected_action", summary.selected_action},
               {"uncertainty", summary.uncertainty}};
}

// No member is optional here: all seven keys must be present, even where a list or text has
// nothing to say.
void from_json(const JSON& in, NativeDecisionSummary& summary) {
    D::object(in);
    NativeDecisionSummary decoded;
    decoded.claim = D::requiredString(in, "claim");
    decoded.evidence = D::strings(D::required(in, "evidence"), "evidence");
    decoded.uncertainty = D::requiredString(in, "uncertainty");
    decoded.alternatives = D::strings(D::required(in, "alternatives"), "alternatives");
    decoded.selected_action = D::requiredString(in, "selected_action");
    decoded.constraints = D::strings(D::required(in, "constraints"), "constraints");
    decoded.outcome = D::requiredString(in, "outcome");
    summary = std::move(decoded);
}

// Event types

namespace {
// The entries must stand in the order of the enumerators, because rawValue indexes by position
// while provenanceEvent searches by text. A new event needs its enumerator, an entry at the same
// position and a larger array size; with an entry too few, the last slot would be an empty text.
// Changing a text makes records stored with the old one undecodable.
constexpr std::array<std::pair<NativeProvenanceEvent, std::string_view>, 13> eventTexts{{
    {NativeProvenanceEvent::sessionOpened, "session.opened"},
    {NativeProvenanceEvent::sessionRestored, "session.restored"},
    {NativeProvenanceEvent::sessionClosed, "session.closed"},
    {NativeProvenanceEvent::snapshotRejected, "snapshot.rejected"},
    {NativeProvenanceEvent::bootstrapAuthorityAcquired, "bootstrap.authority_acquired"},
    {NativeProvenanceEvent::bootstrapPrerequisiteChecked, "bootstrap.prerequisite_checked"},
    {NativeProvenanceEvent::bootstrapProviderDetected, "bootstrap.provider_detected"},
    {NativeProvenanceEvent::bootstrapUpdateChecked, "bootstrap.update_checked"},
    {NativeProvenanceEvent::bootstrapCompleted, "bootstrap.completed"},
    {NativeProvenanceEvent::decisionReceipt, "decision.receipt"},
    {NativeProvenanceEvent::modelInvocationSummary, "model.invocation.summary"},
    {NativeProvenanceEvent::toolInvocationReceipt, "tool.invocation.receipt"},
    {NativeProvenanceEvent::codeChangeReceipt, "code.change.receipt"},
}};
} // namespace

// The enumerator's number is the index: sessionRestored is 1 and gives "session.restored". The
// index is not checked, so the event must be one of the named enumerators. The view points at a
// string literal and stays valid.
std::string_view rawValue(NativeProvenanceEvent event) noexcept {
    return eventTexts[static_cast<std::size_t>(event)].second;
}

// Compares exactly, case included, so "Session.Opened" finds nothing.
std::optional<NativeProvenanceEvent> provenanceEvent(std::string_view text) noexcept {
    for (const auto& [event, raw] : eventTexts) {
        if (raw == text) return event;
    }
    return std::nullopt;
}

void to_json(JSON& out, NativeProvenanceEvent event) { out = std::string(rawValue(event)); }

void from_json(const JSON& in, NativeProvenanceEvent& event) {
    // `in` is the value itself, not the object around it; "event_type" is passed along only as the
    // name of the field.
    const auto known = provenanceEvent(D::string(in, "event_type"));
    // This call has to throw, since the next line dereferences `known` without another test.
    if (!known) D::corrupted("event_type", "Unknown event type");
    event = *known;
}

// Receipt

void to_json(JSON& out, const NativeDecisionProvenanceReceipt& receipt) {
    out = JSON::object();
    out["correlation_id"] = receipt.correlation_id;
    out["decision_summary"] = receipt.decision_summary;
    // Written as text such as "session.opened" through the overload above; without that overload
    // nlohmann::json would store the enum as a number.
    out["event_type"] = receipt.event_type;
    out["evidence_refs"] = receipt.evidence_refs;
    out["occurred_at"] = receipt.occurred_at;
    json::putOptional(out, "parent_session_id", receipt.parent_session_id);
    out["payload_digest"] = receipt.payload_digest;
    out["privacy"] = receipt.privacy;
    out["record_id"] = receipt.record_id;
    out["session_id"] = receipt.session_id;
    out["source"] = receipt.source;
}

// A fault in the nested event, summary or privacy block throws out of this decoder as well, so a
// receipt is taken whole or not at all.
void from_json(const JSON& in, NativeDecisionProvenanceReceipt& receipt) {
    D::object(in);
    NativeDecisionProvenanceReceipt decoded;
    decoded.record_id = D::requiredString(in, "record_id");
    decoded.session_id = D::requiredString(in, "session_id");
    decoded.parent_session_id = D::optionalString(in, "parent_session_id");
    decoded.correlation_id = D::requiredString(in, "correlation_id");
    // The key is required, so the struct's default of sessionOpened cannot stand in for a missing
    // event.
    decoded.event_type = D::required(in, "event_type").get<NativeProvenanceEvent>();
    decoded.source = D::requiredString(in, "source");
    decoded.payload_digest = D::requiredString(in, "payload_digest");
    decoded.evidence_refs = D::strings(D::required(in, "evidence_refs"), "evidence_refs");
    decoded.decision_summary = D::required(in, "decision_summary").get<NativeDecisionSummary>();
    decoded.privacy = D::required(in, "privacy").get<NativeContinuityPrivacy>();
    decoded.occurred_at = D::requiredString(in, "occurred_at");
    receipt = std::move(decoded);
}

} // namespace tavrix
