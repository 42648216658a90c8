/*
 * Turns the lifecycle records and packets into nlohmann::json objects and rebuilds from JSON those
 * types that have a decode. Keys are listed by hand in both directions, so the key strings in a
 * type's encode and decode must stay identical. The state nests the records: its encode runs
 * encodeAll over four vectors, and its decode runs decodeAll, which calls each record's own
 * decode. Every decode passes its input through JSONDecoding::object and fills a local value, so a
 * failure part-way hands the caller nothing half-filled. Simulation, candidate, feedback and
 * decision packets are only encoded.
 */
#include "runtime/pattern/NativePatternLifecycleState.hpp"

#include "runtime/json/JSONDecoding.hpp"

namespace tavrix {

namespace {

using JSONDecoding::requiredInt64;
using JSONDecoding::requiredString;

// Looks the key up with required, then converts the value found there with strings. The key is
// passed a second time because a JSON value does not carry its own name.
std::vector<std::string> patternLifecycleStateStringsOf(const nlohmann::json& object, std::string_view key) {
    return JSONDecoding::strings(JSONDecoding::required(object, key), key);
}

// Record can be any type with an encode that returns JSON. The array has one element per record in
// vector order, which decodeAll reproduces on reading.
template <class Record>
nlohmann::json encodeAll(const std::vector<Record>& records) {
    // The explicit array matters for an empty vector: a default-built json is null, which
    // decodeAll refuses, whereas this gives [].
    nlohmann::json list = nlohmann::json::array();
    for (const Record& record : records)
        list.push_back(record.encode());
    return list;
}

// Record appears only in the return type and cannot be deduced, so callers name it, as in
// decodeAll<NativePatternCandidate>(object, "candidates"). One element that fails to decode fails
// the whole list; bad elements are not skipped.
template <class Record>
std::vector<Record> decodeAll(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json& list = JSONDecoding::required(object, key);
    // This test has to come before the loop because nlohmann::json also iterates over other kinds:
    // null would pass as an empty list and an object would yield its member values. The code below
    // relies on corrupted not returning.
    if (!list.is_array()) JSONDecoding::corrupted(key, "not an array");
    std::vector<Record> records;
    // Reserving the element count up front avoids moving records already decoded while the vector
    // grows.
    records.reserve(list.size());
    for (const nlohmann::json& value : list)
        records.push_back(Record::decode(value));
    return records;
}

} // namespace

// The order of the rows does not reach the text: nlohmann::json keeps object keys sorted, so a
// dump starts with candidate_id, claim_boundary, decision_count, whatever the order here.
nlohmann::json NativePatternCandidate::encode() const {
    // A braced list becomes a JSON object only while every row is a pair that starts with a
    // string. A single row of another shape would turn the whole result into an array.
    return {{"candidate_id", candidate_id},
            {"template_id", template_id},
            {"status", status},
            {"local_context_summary", local_context_summary},
            {"evidence_surface", evidence_surface},
            {"recognized_cue", recognized_cue},
            {"expected_evidence_path", expected_evidence_path},
            {"feedback_count", feedback_count},
            {"decision_count", decision_count},
            {"claim_boundary", claim_boundary}};
}

// All ten fields are assigned, so the default status and claim_boundary do not survive a
// successful read; the stored texts win.
NativePatternCandidate NativePatternCandidate::decode(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    NativePatternCandidate candidate;
    candidate.candidate_id = requiredString(object, "candidate_id");
    candidate.template_id = requiredString(object, "template_id");
    candidate.status = requiredString(object, "status");
    candidate.local_context_summary = requiredString(object, "local_context_summary");
    candidate.evidence_surface = requiredString(object, "evidence_surface");
    candidate.recognized_cue = requiredString(object, "recognized_cue");
    candidate.expected_evidence_path = requiredString(object, "expected_evidence_path");
    // Both counts are taken as stored and not recounted from the event arrays: a stored 3 stays 3
    // whatever number of feedback events the state holds.
    candidate.feedback_count = requiredInt64(object, "feedback_count");
    candidate.decision_count = requiredInt64(object, "decision_count");
    candidate.claim_boundary = requiredString(object, "claim_boundary");
    return candidate;
}

// A field left empty is still written, as "", because decode demands the key to be present.
nlohmann::json NativePatternFeedbackEvent::encode() const {
    return {
        {"feedback_id", feedback_id},         {"candidate_id", candidate_id}, {"template_id", template_id},
        {"feedback_signal", feedback_signal}, {"outcome", outcome},           {"evidence_surface", evidence_surface},
        {"claim_boundary", claim_boundary}};
}

// The candidate and template ids are read as plain text; no candidate is looked up here, so an
// event can be decoded without the rest of the state.
NativePatternFeedbackEvent NativePatternFeedbackEvent::decode(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    NativePatternFeedbackEvent event;
    event.feedback_id = requiredString(object, "feedback_id");
    event.candidate_id = requiredString(object, "candidate_id");
    event.template_id = requiredString(object, "template_id");
    event.feedback_signal = requiredString(object, "feedback_signal");
    event.outcome = requiredString(object, "outcome");
    event.evidence_surface = requiredString(object, "evidence_surface");
    event.claim_boundary = requiredString(object, "claim_boundary");
    return event;
}

// candidate_status is written from the event's own copy, not from the candidate, so the entry
// keeps its value when the candidate's status changes later.
nlohmann::json NativePatternDecisionEvent::encode() const {
    return {{"decision_id", decision_id},           {"candidate_id", candidate_id},
            {"template_id", template_id},           {"decision", decision},
            {"candidate_status", candidate_status}, {"evidence_surface", evidence_surface},
            {"claim_boundary", claim_boundary}};
}

// decision and candidate_status are read as free strings. They are not compared with the
// decision_values and candidate_status_values lists that the state carries.
NativePatternDecisionEvent NativePatternDecisionEvent::decode(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    NativePatternDecisionEvent event;
    event.decision_id = requiredString(object, "decision_id");
    event.candidate_id = requiredString(object, "candidate_id");
    event.template_id = requiredString(object, "template_id");
    event.decision = requiredString(object, "decision");
    event.candidate_status = requiredString(object, "candidate_status");
    event.evidence_surface = requiredString(object, "evidence_surface");
    event.claim_boundary = requiredString(object, "claim_boundary");
    return event;
}

// This object is used in two places: as an element of the state's "exports" and as the "export"
// member of an export packet. A changed key therefore alters both formats.
nlohmann::json NativePatternExportEvent::encode() const {
    return {{"export_id", export_id},
            {"candidate_id", candidate_id},
            {"template_id", template_id},
            {"candidate_status", candidate_status},
            {"claim_boundary", claim_boundary}};
}

// Serves both decodeAll for the state's "exports" and NativePatternExportPacket::decode, so the
// same five keys are required in either place.
NativePatternExportEvent NativePatternExportEvent::decode(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    NativePatternExportEvent event;
    event.export_id = requiredString(object, "export_id");
    event.candidate_id = requiredString(object, "candidate_id");
    event.template_id = requiredString(object, "template_id");
    event.candidate_status = requiredString(object, "candidate_status");
    event.claim_boundary = requiredString(object, "claim_boundary");
    return event;
}

// The string vectors convert to JSON arrays by themselves, while the record vectors go through
// encodeAll, because the records offer only their encode method. A default-built state writes []
// for each of the four record arrays.
nlohmann::json NativePatternLifecycleState::encode() const {
    return {{"schema", schema},
            {"status", status},
            {"claim_boundary", claim_boundary},
            {"candidate_status_values", candidate_status_values},
            {"decision_values", decision_values},
            {"candidates", encodeAll(candidates)},
            {"feedback", encodeAll(feedback)},
            {"decisions", encodeAll(decisions)},
            {"exports", encodeAll(exports)},
            {"excluded_claims", excluded_claims}};
}

// Fields are read in the order below and the first failure ends the read. If both "schema" and
// "exports" are missing, the failure comes from "schema".
NativePatternLifecycleState NativePatternLifecycleState::decode(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    NativePatternLifecycleState state;
    // The value is not compared with the default schema, so encode later writes back whatever was
    // read here.
    state.schema = requiredString(object, "schema");
    state.status = requiredString(object, "status");
    state.claim_boundary = requiredString(object, "claim_boundary");
    // Replaces the list that the default-built state took from NativePatternCatalogValues. A file
    // therefore keeps its own list of values even when the built-in list has changed since it was
    // written.
    state.candidate_status_values = patternLifecycleStateStringsOf(object, "candidate_status_values");
    state.decision_values = patternLifecycleStateStringsOf(object, "decision_values");
    // Each array is decoded on its own; ids are not matched between candidates, feedback,
    // decisions and exports, so the order of these four calls affects only which failure comes
    // first.
    state.candidates = decodeAll<NativePatternCandidate>(object, "candidates");
    state.feedback = decodeAll<NativePatternFeedbackEvent>(object, "feedback");
    state.decisions = decodeAll<NativePatternDecisionEvent>(object, "decisions");
    state.exports = decodeAll<NativePatternExportEvent>(object, "exports");
    state.excluded_claims = patternLifecycleStateStringsOf(object, "excluded_claims");
    return state;
}

// Starts from the default excluded claims and adds three more, so n defaults give n + 3 entries.
NativePatternSimulationPacket::NativePatternSimulationPacket()
    : excluded_claims(NativePatternCatalogValues::texts(NativePatternCatalogValues::defaultExcludedClaims)) {
    // Appending keeps the defaults in front. The position counts, since the list is encoded in
    // order and vector equality compares element by element.
    excluded_claims.insert(excluded_claims.end(), {"template_installed", "pattern_promoted", "template_shared"});
}

// Writes every field, including local_context as it was given. The packet has no decode, so a
// renamed key shows up only for readers of the JSON.
nlohmann::json NativePatternSimulationPacket::encode() const {
    return {{"schema", schema},
            {"ok", ok},
            {"status", status},
            {"template_id", template_id},
            {"template_type", template_type},
            {"local_context", local_context},
            {"evidence_surface", evidence_surface},
            {"recognized_cue", recognized_cue},
            {"intended_action", intended_action},
            {"action_script_template", action_script_template},
            {"expected_evidence_path", expected_evidence_path},
            {"stop_rules", stop_rules},
            {"local_adaptation_required", local_adaptation_required},
            {"promotion_rule", promotion_rule},
            {"simulation_result", simulation_result},
            {"next_local_decision", next_local_decision},
            {"claim_boundary", claim_boundary},
            {"excluded_claims", excluded_claims},
            {"fixed_check", fixed_check},
            {"flexible_boundary", flexible_boundary},
            {"decision_boundary", decision_boundary}};
}

// Several keys occur twice at different depths: next_local_decision at the top is the packet's
// own, while the one under "simulation" belongs to the simulation. Nesting keeps them from
// overwriting each other.
nlohmann::json NativePatternCandidatePacket::encode() const {
    return {{"schema", schema},
            {"ok", ok},
            {"status", status},
            {"candidate", candidate.encode()},
            {"simulation", simulation.encode()},
            {"next_local_decision", next_local_decision},
            {"claim_boundary", claim_boundary},
            {"excluded_claims", excluded_claims},
            {"fixed_check", fixed_check},
            {"flexible_boundary", flexible_boundary},
            {"decision_boundary", decision_boundary}};
}

// The event and the candidate are written as whole nested objects in the same form as in the state
// file, so a changed record key changes this packet too.
nlohmann::json NativePatternFeedbackPacket::encode() const {
    return {{"schema", schema},
            {"ok", ok},
            {"status", status},
            {"feedback", feedback.encode()},
            {"candidate", candidate.encode()},
            {"next_local_decision", next_local_decision},
            {"claim_boundary", claim_boundary},
            {"excluded_claims", excluded_claims},
            {"fixed_check", fixed_check},
            {"flexible_boundary", flexible_boundary},
            {"decision_boundary", decision_boundary}};
}

// The name decision is used at two levels: the packet's "decision" is the event object, and the
// decided value sits inside it as "decision" again.
nlohmann::json NativePatternDecisionPacket::encode() const {
    return {{"schema", schema},
            {"ok", ok},
            {"status", status},
            {"decision", decision.encode()},
            {"candidate", candidate.encode()},
            {"next_local_decision", next_local_decision},
            {"claim_boundary", claim_boundary},
            {"excluded_claims", excluded_claims},
            {"fixed_check", fixed_check},
            {"flexible_boundary", flexible_boundary},
            {"decision_boundary", decision_boundary}};
}

// Copies nine fields by name instead of converting the entry as a whole. A field added to
// NativePatternTemplateEntry thus stays out of exports until it is added here and to the packet's
// struct, encode and decode.
NativePatternExportTemplatePacket NativePatternExportTemplatePacket::of(const NativePatternTemplateEntry& entry) {
    // sanitization_rule is the one field not taken from the entry; it keeps the default text set
    // in the struct.
    NativePatternExportTemplatePacket packet;
    packet.template_id = entry.template_id;
    packet.template_type = entry.template_type;
    packet.intent = entry.intent;
    packet.cue_schema = entry.cue_schema;
    packet.action_script_template = entry.action_script_template;
    packet.action_script = entry.action_script;
    packet.verifier_template = entry.verifier_template;
    packet.stop_rules = entry.stop_rules;
    packet.promotion_rule = entry.promotion_rule;
    return packet;
}

// Three of the values are string lists and become JSON arrays, so an empty list is written as []
// and its key is still there for decode.
nlohmann::json NativePatternExportTemplatePacket::encode() const {
    return {{"template_id", template_id},
            {"template_type", template_type},
            {"intent", intent},
            {"cue_schema", cue_schema},
            {"action_script_template", action_script_template},
            {"action_script", action_script},
            {"verifier_template", verifier_template},
            {"stop_rules", stop_rules},
            {"promotion_rule", promotion_rule},
            {"sanitization_rule", sanitization_rule}};
}

// Rebuilds the packet from JSON alone, without a template entry. Unlike in of, sanitization_rule
// comes from the input, so the text it was exported with is kept.
NativePatternExportTemplatePacket NativePatternExportTemplatePacket::decode(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    NativePatternExportTemplatePacket packet;
    packet.template_id = requiredString(object, "template_id");
    packet.template_type = requiredString(object, "template_type");
    packet.intent = requiredString(object, "intent");
    packet.cue_schema = patternLifecycleStateStringsOf(object, "cue_schema");
    packet.action_script_template = patternLifecycleStateStringsOf(object, "action_script_template");
    packet.action_script = requiredString(object, "action_script");
    packet.verifier_template = requiredString(object, "verifier_template");
    packet.stop_rules = patternLifecycleStateStringsOf(object, "stop_rules");
    packet.promotion_rule = requiredString(object, "promotion_rule");
    packet.sanitization_rule = requiredString(object, "sanitization_rule");
    return packet;
}

// Builds the list of a fresh packet as the defaults plus two entries, so n defaults give n + 2.
NativePatternExportPacket::NativePatternExportPacket()
    : excluded_claims(NativePatternCatalogValues::texts(NativePatternCatalogValues::defaultExcludedClaims)) {
    excluded_claims.emplace_back("raw_local_context_exported");
    excluded_claims.emplace_back("private_run_evidence_exported");
}

// The member exportEvent is written under the key "export", the one place in this packet where key
// and member name differ; decode must use the same key.
nlohmann::json NativePatternExportPacket::encode() const {
    return {{"schema", schema},
            {"ok", ok},
            {"status", status},
            {"export", exportEvent.encode()},
            {"template_packet", template_packet.encode()},
            {"claim_boundary", claim_boundary},
            {"excluded_claims", excluded_claims},
            {"fixed_check", fixed_check},
            {"flexible_boundary", flexible_boundary},
            {"decision_boundary", decision_boundary}};
}

// Needs both nested objects as well as the packet's own keys; a failure inside either one fails
// the whole packet.
NativePatternExportPacket NativePatternExportPacket::decode(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    NativePatternExportPacket packet;
    packet.schema = requiredString(object, "schema");
    // A stored false is accepted and kept. The flag does not decide whether the rest is read.
    packet.ok = JSONDecoding::requiredBoolean(object, "ok");
    packet.status = requiredString(object, "status");
    // required only fetches the nested value; the event's decode then checks that it is an object
    // and reads its keys.
    packet.exportEvent = NativePatternExportEvent::decode(JSONDecoding::required(object, "export"));
    packet.template_packet =
        NativePatternExportTemplatePacket::decode(JSONDecoding::required(object, "template_packet"));
    packet.claim_boundary = requiredString(object, "claim_boundary");
    // Assignment replaces the list the constructor filled in. Appending instead would leave the
    // defaults and the two export claims in it twice after reading back an encoded packet.
    packet.excluded_claims = patternLifecycleStateStringsOf(object, "excluded_claims");
    packet.fixed_check = requiredString(object, "fixed_check");
    packet.flexible_boundary = requiredString(object, "flexible_boundary");
    packet.decision_boundary = requiredString(object, "decision_boundary");
    return packet;
}

} // namespace tavrix
