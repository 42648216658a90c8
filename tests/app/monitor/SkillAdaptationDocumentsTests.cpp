/*
 * Runs hand-built JSON documents through the decode and encode functions of the skill adaptation
 * types, and checks what is accepted, what is refused and what is written back. The builders each
 * return a complete document that decodes, and the tests then erase, replace or add single
 * members, so a result can be traced to that one change. Refusals are compared by their full
 * message, which joins the key path to the reason. The builders return a fresh value on each call,
 * so one test's edits can't reach another.
 */
#include "app/monitor/SkillAdaptationDocuments.hpp"
#include "support/TestSandbox.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

// The object is taken by value, so the caller's document keeps the key. Erasing a key that isn't
// there does nothing: a misspelled key would leave the document whole, and a row expecting a
// failure would then report "decoded".
nlohmann::json skillAdaptationWithout(nlohmann::json object, const char* key) {
    object.erase(key);
    return object;
}

// The connector name is the one part that varies, and it is also what DetectedModel's id()
// returns. The empty list is spelled json::array() because empty braces would make a null instead.
nlohmann::json skillAdaptationModel(const std::string& connector) {
    return {{"connector_id", connector},
            {"connector_ready", false},
            {"readiness_evidence", "cli found"},
            {"identity_status", "installation_detected"},
            {"identity_evidence", {{"installation_detected", true}, {"source_evidence", nlohmann::json::array()}}},
            {"candidate_scope", "metadata_only_local_detection"},
            {"network_called", false},
            {"credential_discovery_attempted", false}};
}

// Two models are needed here so that the table test can damage the second one and see its index in
// the key path.
nlohmann::json skillAdaptationModels() {
    return {{"schema", "tavrix.native_connections_observation.v2"},
            {"observed_at", "2026-01-01T00:00:00Z"},
            {"models", {skillAdaptationModel("codex"), skillAdaptationModel("claude")}},
            {"claim_boundary", "metadata only"}};
}

// This is the short form: identity_status, identity_evidence, decision, rollback and application
// are left out, and the candidate must still decode. The round-trip test adds them to cover the
// long form.
nlohmann::json skillAdaptationCandidate() {
    return {{"candidate_id", "cand-1"},
            {"sync_candidate_id", "sync-1"},
            {"skill_id", "skill"},
            {"origin", "local"},
            {"provenance_handle", "prov"},
            {"skill_digest", std::string(64, 'b')},
            {"connector_id", "codex"},
            {"connector_ready", true},
            {"connector_readiness_evidence", "ready"},
            {"binding_scope", "connector_model"},
            {"binding_key", "codex:model"},
            {"status", "proposed"},
            {"created_at", "2026-01-01T00:00:00Z"},
            {"expires_at", "2026-01-02T00:00:00Z"},
            {"evidence_window", {{"starts_at", "a"}, {"ends_at", "b"}, {"unit", "day"}}},
            {"proposed_overlay", {{"adaptation_mode", "hint"}, {"skill_digest", "d"}, {"connector_id", "codex"}}},
            {"expected_effect_hypothesis", "fewer retries"},
            {"uncertainty", {"small sample"}},
            {"rollback_plan", "remove the entry"},
            {"claim_boundary", "proposal only"},
            {"automatic_generation", true},
            {"candidate_digest", std::string(64, 'c')}};
}

// The lists are present but empty and the count is 0, so tests can fill in changes and change the
// count independently of each other.
nlohmann::json skillAdaptationPreview() {
    return {{"schema", "tavrix.native_agent_skill_api.v1"},
            {"observed_at", "2026-01-01T00:00:00Z"},
            {"changes", nlohmann::json::array()},
            {"changes_detected", 0},
            {"adaptation_candidate_ids", nlohmann::json::array()},
            {"automatic_scope", "read_only_local_overlay"},
            {"source_mutation", false},
            {"claim_boundary", "overlay only"}};
}

// Required and optional members as the tables give them, each failure naming its key path.
TEST(SkillAdaptationDocumentsTests, RequiredMembersFailTheRecordOptionalOnesMayBeMissing) {
    // Each decode is stored as a callable, which puts off its exception until the loop runs it
    // inside the try block and under the row's label.
    struct Row {
        const char* label;
        std::function<void()> decode;
        std::optional<std::string> failure; // nothing: decodes
    };
    // The rows capture this model by reference and share it, so a row that changes a member must
    // work on its own copy. Editing it in place would alter the input of later rows.
    auto model = skillAdaptationModel("codex");
    const std::vector<Row> rows = {
        {"model without identity_status",
         [&] { (void)DetectedModel::decode(skillAdaptationWithout(model, "identity_status")); },
         "identity_status: No value associated with key"},
        {"candidate without identity_status",
         [&] { (void)SkillAdaptationCandidate::decode(skillAdaptationCandidate()); }, std::nullopt},
        {"preview without claim_boundary",
         [&] {
             (void)SkillSyncPreviewResponse::decode(skillAdaptationWithout(skillAdaptationPreview(), "claim_boundary"));
         },
         std::nullopt},
        {"preview without automatic_scope",
         [&] {
             (void)SkillSyncPreviewResponse::decode(
                 skillAdaptationWithout(skillAdaptationPreview(), "automatic_scope"));
         },
         "automatic_scope: No value associated with key"},
        {"second model without candidate_scope",
         [&] {
             // The first model stays whole, so the error has to carry the index of the entry that
             // failed: models[1], counted from zero.
             auto response = skillAdaptationModels();
             response["models"][1].erase("candidate_scope");
             (void)DetectedModelsResponse::decode(response);
         },
         "models[1].candidate_scope: No value associated with key"},
        {"connector_ready 1",
         [&] {
             // A number isn't taken as a truth value: 1 is refused where a boolean belongs, though
             // C++ itself would convert it.
             auto ready = model;
             ready["connector_ready"] = 1;
             (void)DetectedModel::decode(ready);
         },
         "connector_ready: Expected a boolean"},
        {"key in another letter case",
         [&] {
             // The value is still there under "Connector_id", but keys are matched exactly, so the
             // decoder reports connector_id as missing.
             auto renamed = skillAdaptationWithout(model, "connector_id");
             renamed["Connector_id"] = "codex";
             (void)DetectedModel::decode(renamed);
         },
         "connector_id: No value associated with key"},
        {"candidate's overlay without connector",
         [&] {
             // The damage is inside a nested object, so the path joins the outer and inner keys
             // with a dot.
             auto candidate = skillAdaptationCandidate();
             candidate["proposed_overlay"].erase("connector_id");
             (void)SkillAdaptationCandidate::decode(candidate);
         },
         "proposed_overlay.connector_id: No value associated with key"},
        {"string where an integer belongs",
         [&] {
             // The text "0" holds a number, yet it isn't parsed into one. The type of the JSON
             // value decides.
             auto preview = skillAdaptationPreview();
             preview["changes_detected"] = "0";
             (void)SkillSyncPreviewResponse::decode(preview);
         },
         "changes_detected: Expected an integer"},
        {"not an object", [&] { (void)DetectedModel::decode(nlohmann::json::array()); }, ": Expected an object"},
    };
    // One loop serves both kinds of row. ADD_FAILURE and the EXPECT checks don't stop the test, so
    // a bad row still lets the later ones run.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        if (row.failure) {
            try {
                row.decode();
                // Reached when the decode returned although the row expects a failure. Without
                // this line a missing exception would pass unnoticed.
                ADD_FAILURE() << "decoded";
            } catch (const Error<JSONDecodingError>& error) {
                // The whole text is compared: key path, colon, reason. A failure at the root has
                // an empty path, which is why the "not an object" row expects a message that
                // begins with the colon.
                EXPECT_EQ(std::string(error.what()), *row.failure);
            }
        } else {
            EXPECT_NO_THROW(row.decode());
        }
    }
}

// A null JSON-value member reads as empty and is not written back; extra keys are dropped.
TEST(SkillAdaptationDocumentsTests, NullJSONValueMemberIsEmptyAndNotWrittenBack) {
    auto model = skillAdaptationModel("codex");
    // The key stays in the document with a null value, which is a different input from a missing
    // key but must give the same empty member.
    model["identity_evidence"] = nullptr;
    model["extra"] = "ignored";
    const auto decoded = DetectedModel::decode(model);
    EXPECT_FALSE(decoded.identity_evidence.has_value());
    const auto written = decoded.encode();
    EXPECT_FALSE(written.contains("identity_evidence"));
    EXPECT_FALSE(written.contains("extra"));
    EXPECT_EQ(decoded.id(), "codex");

    // The counterpart to the null case: real evidence is kept, and the encoded model equals its
    // source document.
    auto withEvidence = DetectedModel::decode(skillAdaptationModel("codex"));
    EXPECT_EQ(withEvidence.encode(), skillAdaptationModel("codex"));
    // Here the optional is set but holds a default-built value. The key must still be left out, so
    // encode can't decide by has_value() alone.
    withEvidence.identity_evidence = MonitorJSONValue();
    EXPECT_FALSE(withEvidence.encode().contains("identity_evidence"));
}

// Only the three members of an overlay are needed; the others stay empty.
TEST(SkillAdaptationDocumentsTests, OverlayWithOnlyItsRequiredMembersDecodes) {
    const nlohmann::json overlay = {{"adaptation_mode", "hint"}, {"skill_digest", "d"}, {"connector_id", "codex"}};
    const auto decoded = SkillAdaptationOverlay::decode(overlay);
    EXPECT_FALSE(decoded.model_fingerprint || decoded.hint || decoded.instruction_profile || decoded.profile ||
                 decoded.model_profile || decoded.adaptation_profile);
    // The empty members must be left out of the output. Writing them as nulls would make it differ
    // from the three-member overlay.
    EXPECT_EQ(decoded.encode(), overlay);
}

// Counts are carried as written, and full documents come back member for member.
TEST(SkillAdaptationDocumentsTests, DocumentsRoundTripUnchanged) {
    auto preview = skillAdaptationPreview();
    // The list of changes is still empty while the count says 3. Decoding must accept this and
    // keep the 3, so the count is neither recomputed from the list nor checked against it.
    preview["changes_detected"] = 3;
    const auto decodedPreview = SkillSyncPreviewResponse::decode(preview);
    EXPECT_EQ(decodedPreview.changes_detected, 3);
    EXPECT_TRUE(decodedPreview.changes.empty());
    EXPECT_EQ(decodedPreview.encode(), preview);

    // One change is added and the count stays at 3, so the second round trip also has a count that
    // differs from the list's length. The nested diff_summary has to survive as well.
    preview["changes"] = {
        {{"sync_candidate_id", "sync-1"},
         {"operation", "update"},
         {"skill_id", "skill"},
         {"origin", "local"},
         {"provenance_handle", "p"},
         {"current_digest", "c"},
         {"diff_summary",
          {{"lines_added", 2}, {"lines_removed", 1}, {"excerpt", {"+a"}}, {"excerpt_truncated", false}}},
         {"observed_at", "t"},
         {"status", "pending"}}};
    preview["adaptation_candidate_ids"] = {"cand-1"};
    const auto withChange = SkillSyncPreviewResponse::decode(preview);
    // A change is identified by its sync_candidate_id, here "sync-1", and not by its skill_id.
    EXPECT_EQ(withChange.changes.at(0).id(), "sync-1");
    EXPECT_EQ(withChange.encode(), preview);

    // From here on the candidate gets the members that the builder leaves out, with evidence,
    // decision and profile given as free-form JSON of different kinds.
    auto candidate = skillAdaptationCandidate();
    candidate["identity_status"] = "verified";
    candidate["identity_evidence"] = {{"k", 1.5}};
    candidate["decision"] = {{"approved", true}};
    candidate["rollback"] = "none";
    candidate["application"] = {{"application_id", "app-1"},
                                {"overlay_entry_digest_after", "e"},
                                {"recorded_at", "t"},
                                {"source_mutated", false}};
    candidate["proposed_overlay"]["profile"] = {{"temperature", 0}};
    // The listing holds the filled candidate and a short one side by side, so a member written for
    // the first must not appear in the second as a null.
    const nlohmann::json listing = {
        {"schema", "s"}, {"candidates", {candidate, skillAdaptationCandidate()}}, {"claim_boundary", "c"}};
    const auto decoded = SkillAdaptationCandidatesResponse::decode(listing);
    EXPECT_EQ(decoded.candidates.at(0).id(), "cand-1");
    EXPECT_EQ(decoded.encode(), listing);
    EXPECT_EQ(DetectedModelsResponse::decode(skillAdaptationModels()).encode(), skillAdaptationModels());
    // The same response also goes through encodeDocument and decodeDocument, which must lose
    // nothing compared with calling encode directly.
    EXPECT_EQ(
        decodeDocument<DetectedModelsResponse>(encodeDocument(DetectedModelsResponse::decode(skillAdaptationModels())))
            .encode(),
        skillAdaptationModels());
}

} // namespace
} // namespace tavrix
