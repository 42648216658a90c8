/*
 * Turns skill synchronisation, model detection and adaptation documents from JSON into plain
 * records and back. Each decode wraps its value and key path in a DocumentReader and returns a new
 * record, so a read that throws leaves no half-filled record with the caller. Nested records have
 * their own decode and encode, so a change to an inner record reaches the documents around it. The
 * two directions share no key table: a key renamed in a decode must be renamed in the matching
 * encode, or the member is lost on the way back. No state is kept between calls.
 */
#include "app/monitor/SkillAdaptationDocuments.hpp"

namespace tavrix {

using DocumentWriting::putOptional;
using DocumentWriting::putOptionalRecord;

// The counts are read on their own and not compared with the excerpt: 40 added lines beside an
// excerpt of 3 strings are a valid summary.
SkillSyncDiffSummary SkillSyncDiffSummary::decode(const nlohmann::json& value, const std::string& path) {
    const DocumentReader in(value, path);
    SkillSyncDiffSummary out;
    out.lines_added = in.integer("lines_added");
    out.lines_removed = in.integer("lines_removed");
    out.excerpt = in.strings("excerpt");
    out.excerpt_truncated = in.boolean("excerpt_truncated");
    return out;
}

nlohmann::json SkillSyncDiffSummary::encode() const {
    // nlohmann reads a braced list as an object only when every entry is a pair that starts with a
    // string; an entry of another shape would turn the whole result into an array.
    return {{"lines_added", lines_added},
            {"lines_removed", lines_removed},
            {"excerpt", excerpt},
            {"excerpt_truncated", excerpt_truncated}};
}

SkillSyncCandidate SkillSyncCandidate::decode(const nlohmann::json& value, const std::string& path) {
    const DocumentReader in(value, path);
    SkillSyncCandidate out;
    out.sync_candidate_id = in.string("sync_candidate_id");
    out.operation = in.string("operation");
    out.skill_id = in.string("skill_id");
    out.origin = in.string("origin");
    out.provenance_handle = in.string("provenance_handle");
    // The two digests are independent: either, both or neither may be present, and `operation` is
    // not consulted.
    out.previous_digest = in.optionalString("previous_digest");
    out.current_digest = in.optionalString("current_digest");
    // The summary is required, so a change with no line differences still has to carry one, with
    // zero counts.
    out.diff_summary = in.record<SkillSyncDiffSummary>("diff_summary");
    out.observed_at = in.string("observed_at");
    out.status = in.string("status");
    return out;
}

nlohmann::json SkillSyncCandidate::encode() const {
    nlohmann::json out = {{"sync_candidate_id", sync_candidate_id},
                          {"operation", operation},
                          {"skill_id", skill_id},
                          {"origin", origin},
                          {"provenance_handle", provenance_handle},
                          {"diff_summary", diff_summary.encode()},
                          {"observed_at", observed_at},
                          {"status", status}};
    // An absent digest leaves its key out, so a digest read as null is missing after a round trip.
    putOptional(out, "previous_digest", previous_digest);
    putOptional(out, "current_digest", current_digest);
    return out;
}

SkillSyncPreviewResponse SkillSyncPreviewResponse::decode(const nlohmann::json& value, const std::string& path) {
    const DocumentReader in(value, path);
    SkillSyncPreviewResponse out;
    out.schema = in.string("schema");
    out.observed_at = in.string("observed_at");
    out.changes = in.records<SkillSyncCandidate>("changes");
    // Carried as given, not counted from `changes`. The monitor's refresh tests this number, so a
    // preview with an empty list and a 2 here still becomes its most recent sync receipt.
    out.changes_detected = in.integer("changes_detected");
    out.adaptation_candidate_ids = in.strings("adaptation_candidate_ids");
    out.automatic_scope = in.string("automatic_scope");
    out.source_mutation = in.boolean("source_mutation");
    out.claim_boundary = in.optionalString("claim_boundary");
    return out;
}

nlohmann::json SkillSyncPreviewResponse::encode() const {
    nlohmann::json out = {{"schema", schema},
                          {"observed_at", observed_at},
                          {"changes", DocumentWriting::records(changes)},
                          {"changes_detected", changes_detected},
                          {"adaptation_candidate_ids", adaptation_candidate_ids},
                          {"automatic_scope", automatic_scope},
                          {"source_mutation", source_mutation}};
    // Adding the optional member last does not put it last in the text: nlohmann's default object
    // keeps its keys sorted.
    putOptional(out, "claim_boundary", claim_boundary);
    return out;
}

DetectedModel DetectedModel::decode(const nlohmann::json& value, const std::string& path) {
    const DocumentReader in(value, path);
    DetectedModel out;
    out.connector_id = in.string("connector_id");
    out.connector_ready = in.boolean("connector_ready");
    out.readiness_evidence = in.string("readiness_evidence");
    // Both identities, the evidence and the fingerprint may be missing while identity_status may
    // not, so a record can state a status with no identity beside it.
    out.reported_model_identity = in.optionalString("reported_model_identity");
    out.model_identity = in.optionalString("model_identity");
    out.identity_status = in.string("identity_status");
    // Any JSON shape is accepted and kept whole; its members are not looked into.
    out.identity_evidence = in.optionalValue("identity_evidence");
    out.model_fingerprint = in.optionalString("model_fingerprint");
    out.candidate_scope = in.string("candidate_scope");
    out.network_called = in.boolean("network_called");
    out.credential_discovery_attempted = in.boolean("credential_discovery_attempted");
    return out;
}

nlohmann::json DetectedModel::encode() const {
    nlohmann::json out = {{"connector_id", connector_id},
                          {"connector_ready", connector_ready},
                          {"readiness_evidence", readiness_evidence},
                          {"identity_status", identity_status},
                          {"candidate_scope", candidate_scope},
                          {"network_called", network_called},
                          {"credential_discovery_attempted", credential_discovery_attempted}};
    putOptional(out, "reported_model_identity", reported_model_identity);
    putOptional(out, "model_identity", model_identity);
    putOptional(out, "identity_evidence", identity_evidence);
    putOptional(out, "model_fingerprint", model_fingerprint);
    return out;
}

DetectedModelsResponse DetectedModelsResponse::decode(const nlohmann::json& value, const std::string& path) {
    const DocumentReader in(value, path);
    DetectedModelsResponse out;
    out.schema = in.string("schema");
    out.observed_at = in.string("observed_at");
    out.models = in.records<DetectedModel>("models");
    out.claim_boundary = in.string("claim_boundary");
    return out;
}

nlohmann::json DetectedModelsResponse::encode() const {
    return {{"schema", schema},
            {"observed_at", observed_at},
            {"models", DocumentWriting::records(models)},
            {"claim_boundary", claim_boundary}};
}

SkillAdaptationEvidenceWindow SkillAdaptationEvidenceWindow::decode(const nlohmann::json& value,
                                                                    const std::string& path) {
    const DocumentReader in(value, path);
    // The aggregate is filled by position, in the order the header declares its fields. All three
    // are strings, so swapping two declarations would still compile and could silently exchange
    // the start and the end. Braces also fix the evaluation from left to right, so starts_at is
    // the first member to fail when several are bad.
    return SkillAdaptationEvidenceWindow{in.string("starts_at"), in.string("ends_at"), in.string("unit")};
}

// Start and end are written as the text they were read as, with no parsing or reordering, so an
// end before the start passes through both ways.
nlohmann::json SkillAdaptationEvidenceWindow::encode() const {
    return {{"starts_at", starts_at}, {"ends_at", ends_at}, {"unit", unit}};
}

SkillAdaptationOverlay SkillAdaptationOverlay::decode(const nlohmann::json& value, const std::string& path) {
    const DocumentReader in(value, path);
    SkillAdaptationOverlay out;
    out.adaptation_mode = in.string("adaptation_mode");
    // skill_digest and connector_id repeat members of the surrounding candidate; neither decode
    // compares the two, so they can disagree.
    out.skill_digest = in.string("skill_digest");
    out.connector_id = in.string("connector_id");
    out.model_fingerprint = in.optionalString("model_fingerprint");
    out.hint = in.optionalString("hint");
    // The four profiles are opaque: an object, a list or a plain text is kept alike, and no member
    // inside is required.
    out.instruction_profile = in.optionalValue("instruction_profile");
    out.profile = in.optionalValue("profile");
    out.model_profile = in.optionalValue("model_profile");
    out.adaptation_profile = in.optionalValue("adaptation_profile");
    return out;
}

nlohmann::json SkillAdaptationOverlay::encode() const {
    nlohmann::json out = {
        {"adaptation_mode", adaptation_mode}, {"skill_digest", skill_digest}, {"connector_id", connector_id}};
    putOptional(out, "model_fingerprint", model_fingerprint);
    putOptional(out, "hint", hint);
    putOptional(out, "instruction_profile", instruction_profile);
    putOptional(out, "profile", profile);
    putOptional(out, "model_profile", model_profile);
    putOptional(out, "adaptation_profile", adaptation_profile);
    return out;
}

SkillAdaptationApplication SkillAdaptationApplication::decode(const nlohmann::json& value, const std::string& path) {
    const DocumentReader in(value, path);
    // Filled by position as well: three strings and then the flag, so the reads must follow the
    // header's field order. A boolean moved among the strings would not compile, but two exchanged
    // strings would.
    return SkillAdaptationApplication{in.string("application_id"), in.string("overlay_entry_digest_after"),
                                      in.string("recorded_at"), in.boolean("source_mutated")};
}

nlohmann::json SkillAdaptationApplication::encode() const {
    return {{"application_id", application_id},
            {"overlay_entry_digest_after", overlay_entry_digest_after},
            {"recorded_at", recorded_at},
            {"source_mutated", source_mutated}};
}

SkillAdaptationCandidate SkillAdaptationCandidate::decode(const nlohmann::json& value, const std::string& path) {
    const DocumentReader in(value, path);
    SkillAdaptationCandidate out;
    out.candidate_id = in.string("candidate_id");
    out.sync_candidate_id = in.string("sync_candidate_id");
    out.skill_id = in.string("skill_id");
    out.origin = in.string("origin");
    out.provenance_handle = in.string("provenance_handle");
    out.skill_digest = in.string("skill_digest");
    out.previous_skill_digest = in.optionalString("previous_skill_digest");
    out.connector_id = in.string("connector_id");
    out.connector_ready = in.boolean("connector_ready");
    out.connector_readiness_evidence = in.string("connector_readiness_evidence");
    out.reported_model_identity = in.optionalString("reported_model_identity");
    out.model_identity = in.optionalString("model_identity");
    out.identity_status = in.optionalString("identity_status");
    out.identity_evidence = in.optionalValue("identity_evidence");
    out.model_fingerprint = in.optionalString("model_fingerprint");
    out.binding_scope = in.string("binding_scope");
    out.binding_key = in.string("binding_key");
    out.status = in.string("status");
    out.created_at = in.string("created_at");
    // Expiry is only carried: an expired candidate decodes like any other, and no clock is read.
    out.expires_at = in.string("expires_at");
    // Both nested records are required and must be complete: a candidate lacking
    // evidence_window.unit fails as a whole.
    out.evidence_window = in.record<SkillAdaptationEvidenceWindow>("evidence_window");
    out.proposed_overlay = in.record<SkillAdaptationOverlay>("proposed_overlay");
    out.expected_effect_hypothesis = in.string("expected_effect_hypothesis");
    out.uncertainty = in.strings("uncertainty");
    out.rollback_plan = in.string("rollback_plan");
    out.claim_boundary = in.string("claim_boundary");
    out.automatic_generation = in.boolean("automatic_generation");
    out.candidate_digest = in.string("candidate_digest");
    // decision and rollback have no record type, so they are kept as raw JSON and their contents
    // are not checked.
    out.decision = in.optionalValue("decision");
    // A missing application leaves the field empty, but one that is present must be whole: an
    // object holding just application_id fails, since the digest, time and flag are required too.
    out.application = in.optionalRecord<SkillAdaptationApplication>("application");
    out.rollback = in.optionalValue("rollback");
    return out;
}

nlohmann::json SkillAdaptationCandidate::encode() const {
    nlohmann::json out = {{"candidate_id", candidate_id},
                          {"sync_candidate_id", sync_candidate_id},
                          {"skill_id", skill_id},
                          {"origin", origin},
                          {"provenance_handle", provenance_handle},
                          {"skill_digest", skill_digest},
                          {"connector_id", connector_id},
                          {"connector_ready", connector_ready},
                          {"connector_readiness_evidence", connector_readiness_evidence},
                          {"binding_scope", binding_scope},
                          {"binding_key", binding_key},
                          {"status", status},
                          {"created_at", created_at},
                          {"expires_at", expires_at},
                          {"evidence_window", evidence_window.encode()},
                          {"proposed_overlay", proposed_overlay.encode()},
                          {"expected_effect_hypothesis", expected_effect_hypothesis},
                          {"uncertainty", uncertainty},
                          {"rollback_plan", rollback_plan},
                          {"claim_boundary", claim_boundary},
                          {"automatic_generation", automatic_generation},
                          {"candidate_digest", candidate_digest}};
    putOptional(out, "previous_skill_digest", previous_skill_digest);
    putOptional(out, "reported_model_identity", reported_model_identity);
    putOptional(out, "model_identity", model_identity);
    putOptional(out, "identity_status", identity_status);
    putOptional(out, "identity_evidence", identity_evidence);
    putOptional(out, "model_fingerprint", model_fingerprint);
    putOptional(out, "decision", decision);
    // application is a record with its own encode, so it takes the record variant of the helper;
    // the others hold strings or JSON values.
    putOptionalRecord(out, "application", application);
    putOptional(out, "rollback", rollback);
    return out;
}

SkillAdaptationCandidatesResponse SkillAdaptationCandidatesResponse::decode(const nlohmann::json& value,
                                                                            const std::string& path) {
    const DocumentReader in(value, path);
    SkillAdaptationCandidatesResponse out;
    out.schema = in.string("schema");
    // The list may be empty, which is what the monitor's refresh itself produces after listing the
    // skills.
    out.candidates = in.records<SkillAdaptationCandidate>("candidates");
    out.claim_boundary = in.string("claim_boundary");
    return out;
}

nlohmann::json SkillAdaptationCandidatesResponse::encode() const {
    return {
        {"schema", schema}, {"candidates", DocumentWriting::records(candidates)}, {"claim_boundary", claim_boundary}};
}

} // namespace tavrix
