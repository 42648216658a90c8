#pragma once
// The application's documents of skill synchronisation, model detection and skill adaptation:
// a sync preview with its candidate changes, the models detected behind the configured
// connectors, and proposals to adapt a skill to the model behind one connector through an
// overlay entry. They are built in the application process and held in the monitor's snapshot.
//
// Coding as the other application-side documents (DocumentReader): the key sets are closed and
// matched by exact, case-sensitive text; a required member must be present with its JSON type
// (no default is filled in, a number never reads as a boolean); an optional member that is
// missing or null is empty, so a JSON-value member never holds null and is never written back
// as one; one failing element fails the whole document, naming its key path. Nothing else is
// checked: `schema` is carried, `changes_detected` need not count `changes`, identities need
// not be unique, times and digests are text.

#include "app/monitor/DocumentReader.hpp"
#include "app/monitor/MonitorJSONValue.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

// The size and an excerpt of one skill change.
struct SkillSyncDiffSummary {
    std::int64_t lines_added = 0;
    std::int64_t lines_removed = 0;
    std::vector<std::string> excerpt;
    bool excerpt_truncated = false;

    [[nodiscard]] static SkillSyncDiffSummary decode(const nlohmann::json& value, const std::string& path = {});
    [[nodiscard]] nlohmann::json encode() const;
};

// One skill change found by a synchronisation; identified by `sync_candidate_id`.
struct SkillSyncCandidate {
    std::string sync_candidate_id;
    std::string operation;
    std::string skill_id;
    std::string origin;
    std::string provenance_handle;
    std::optional<std::string> previous_digest;
    std::optional<std::string> current_digest;
    SkillSyncDiffSummary diff_summary;
    std::string observed_at;
    std::string status;

    [[nodiscard]] const std::string& id() const noexcept { return sync_candidate_id; }
    [[nodiscard]] static SkillSyncCandidate decode(const nlohmann::json& value, const std::string& path = {});
    [[nodiscard]] nlohmann::json encode() const;
};

// The result of one synchronisation of the local skill overlay.
struct SkillSyncPreviewResponse {
    std::string schema;
    std::string observed_at;
    std::vector<SkillSyncCandidate> changes;
    std::int64_t changes_detected = 0;
    std::vector<std::string> adaptation_candidate_ids;
    std::string automatic_scope;
    bool source_mutation = false;
    std::optional<std::string> claim_boundary;

    [[nodiscard]] static SkillSyncPreviewResponse decode(const nlohmann::json& value, const std::string& path = {});
    [[nodiscard]] nlohmann::json encode() const;
};

// What is known of the model behind one configured connector; identified by `connector_id`.
struct DetectedModel {
    std::string connector_id;
    bool connector_ready = false;
    std::string readiness_evidence;
    std::optional<std::string> reported_model_identity;
    std::optional<std::string> model_identity;
    std::string identity_status;
    std::optional<MonitorJSONValue> identity_evidence;
    std::optional<std::string> model_fingerprint;
    std::string candidate_scope;
    bool network_called = false;
    bool credential_discovery_attempted = false;

    [[nodiscard]] const std::string& id() const noexcept { return connector_id; }
    [[nodiscard]] static DetectedModel decode(const nlohmann::json& value, const std::string& path = {});
    [[nodiscard]] nlohmann::json encode() const;
};

// One detection pass.
struct DetectedModelsResponse {
    std::string schema;
    std::string observed_at;
    std::vector<DetectedModel> models;
    std::string claim_boundary;

    [[nodiscard]] static DetectedModelsResponse decode(const nlohmann::json& value, const std::string& path = {});
    [[nodiscard]] nlohmann::json encode() const;
};

// The period over which a candidate's evidence counts.
struct SkillAdaptationEvidenceWindow {
    std::string starts_at;
    std::string ends_at;
    std::string unit;

    [[nodiscard]] static SkillAdaptationEvidenceWindow decode(const nlohmann::json& value,
                                                              const std::string& path = {});
    [[nodiscard]] nlohmann::json encode() const;
};

// The overlay entry a candidate proposes for one skill version on one connector's model.
struct SkillAdaptationOverlay {
    std::string adaptation_mode;
    std::string skill_digest;
    std::string connector_id;
    std::optional<std::string> model_fingerprint;
    std::optional<std::string> hint;
    std::optional<MonitorJSONValue> instruction_profile;
    std::optional<MonitorJSONValue> profile;
    std::optional<MonitorJSONValue> model_profile;
    std::optional<MonitorJSONValue> adaptation_profile;

    [[nodiscard]] static SkillAdaptationOverlay decode(const nlohmann::json& value, const std::string& path = {});
    [[nodiscard]] nlohmann::json encode() const;
};

// The record of an applied overlay entry.
struct SkillAdaptationApplication {
    std::string application_id;
    std::string overlay_entry_digest_after;
    std::string recorded_at;
    bool source_mutated = false;

    [[nodiscard]] static SkillAdaptationApplication decode(const nlohmann::json& value, const std::string& path = {});
    [[nodiscard]] nlohmann::json encode() const;
};

// One governed adaptation proposal; identified by `candidate_id`.
struct SkillAdaptationCandidate {
    std::string candidate_id;
    std::string sync_candidate_id;
    std::string skill_id;
    std::string origin;
    std::string provenance_handle;
    std::string skill_digest;
    std::optional<std::string> previous_skill_digest;
    std::string connector_id;
    bool connector_ready = false;
    std::string connector_readiness_evidence;
    std::optional<std::string> reported_model_identity;
    std::optional<std::string> model_identity;
    std::optional<std::string> identity_status; // required in DetectedModel, optional here
    std::optional<MonitorJSONValue> identity_evidence;
    std::optional<std::string> model_fingerprint;
    std::string binding_scope;
    std::string binding_key;
    std::string status;
    std::string created_at;
    std::string expires_at;
    SkillAdaptationEvidenceWindow evidence_window;
    SkillAdaptationOverlay proposed_overlay;
    std::string expected_effect_hypothesis;
    std::vector<std::string> uncertainty;
    std::string rollback_plan;
    std::string claim_boundary;
    bool automatic_generation = false;
    std::string candidate_digest;
    std::optional<MonitorJSONValue> decision;
    std::optional<SkillAdaptationApplication> application;
    std::optional<MonitorJSONValue> rollback;

    [[nodiscard]] const std::string& id() const noexcept { return candidate_id; }
    [[nodiscard]] static SkillAdaptationCandidate decode(const nlohmann::json& value, const std::string& path = {});
    [[nodiscard]] nlohmann::json encode() const;
};

// One listing of candidates.
struct SkillAdaptationCandidatesResponse {
    std::string schema;
    std::vector<SkillAdaptationCandidate> candidates;
    std::string claim_boundary;

    [[nodiscard]] static SkillAdaptationCandidatesResponse decode(const nlohmann::json& value,
                                                                  const std::string& path = {});
    [[nodiscard]] nlohmann::json encode() const;
};

} // namespace tavrix
