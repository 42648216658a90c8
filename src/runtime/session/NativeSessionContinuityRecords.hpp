#pragma once
// The stored records of the session continuity runtime: the privacy attestation block, the
// session snapshot and its index (one file each in the data root), and the decision
// provenance receipt with its decision summary and event type (one line each in the ledger).
//
// JSON: one object per record, the field names below as keys, optional members left out when
// absent. Decoding wants every required key with a value of the right type (a missing key, a
// null or a mistyped value throws Error<JSONDecodingError>), reads a missing or null optional
// member as absent and ignores unknown keys. On disk, and for every digest, records are written
// by PlatformJSON::compactSorted (no blanks, keys sorted by bytes, "/" left as it is).
//
// The privacy block is always written with all seven flags false; decoding it wants the first
// four keys, takes the last three as optional, and refuses any true flag with dataCorrupted
// "privacy flags must all be false". Identifiers follow one pattern:
// "^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$" (ASCII, 1 to 128 characters).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

namespace NativeSessionContinuity {
// The schema of the snapshot, the index and the bootstrap report.
inline constexpr std::string_view schema = "tavrix.native_session_continuity_bootstrap_api.v1";
// The one snapshot version this runtime writes or accepts.
inline constexpr std::int64_t snapshotSchemaVersion = 1;
// True when the whole text matches "^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$".
[[nodiscard]] bool isIdentifier(std::string_view text) noexcept;
// True for valid UTF-8 of at most `maximum` user-perceived characters (grapheme clusters).
[[nodiscard]] bool hasAtMostCharacters(std::string_view text, std::size_t maximum);
} // namespace NativeSessionContinuity

struct NativeContinuityPrivacy {
    bool raw_prompt_stored = false;
    bool raw_output_stored = false;
    bool hidden_reasoning_stored = false;
    bool credentials_stored = false;
    bool raw_transcript_stored = false;
    bool filesystem_paths_stored = false;
    bool environment_or_secret_stored = false;

    [[nodiscard]] bool allFalse() const noexcept;
    friend bool operator==(const NativeContinuityPrivacy&, const NativeContinuityPrivacy&) = default;
};

void to_json(nlohmann::json& json, const NativeContinuityPrivacy& privacy);
void from_json(const nlohmann::json& json, NativeContinuityPrivacy& privacy);

struct NativeSessionSnapshot {
    std::string schema{NativeSessionContinuity::schema};
    std::int64_t schema_version = NativeSessionContinuity::snapshotSchemaVersion;
    std::string session_id;
    std::optional<std::string> previous_session_id;
    std::string scene;
    std::string local_scene_id;
    std::optional<std::string> selection_id;
    std::vector<std::string> active_task_ids;
    std::optional<std::string> active_agent_id;
    std::int64_t last_event_cursor = 0;
    std::string updated_at;
    std::string integrity_digest;
    NativeContinuityPrivacy privacy;

    NativeSessionSnapshot() = default;
    // Both set `schema` to the runtime's schema string.
    NativeSessionSnapshot(std::int64_t schemaVersion, std::string sessionID,
                          std::optional<std::string> previousSessionID, std::string scene, std::string localSceneID,
                          std::optional<std::string> selectionID, std::vector<std::string> activeTaskIDs,
                          std::optional<std::string> activeAgentID, std::int64_t lastEventCursor, std::string updatedAt,
                          std::string integrityDigest, NativeContinuityPrivacy privacy);
    // The cursor as text: see cursorValue.
    NativeSessionSnapshot(std::int64_t schemaVersion, std::string sessionID,
                          std::optional<std::string> previousSessionID, std::string scene, std::string localSceneID,
                          std::optional<std::string> selectionID, std::vector<std::string> activeTaskIDs,
                          std::optional<std::string> activeAgentID, const std::optional<std::string>& lastEventCursor,
                          std::string updatedAt, std::string integrityDigest, NativeContinuityPrivacy privacy);

    // A base-10 integer with an optional leading "+" or "-"; absent text, any other character,
    // an empty text or a number past 64 bits gives 0.
    [[nodiscard]] static std::int64_t cursorValue(const std::optional<std::string>& text);

    [[nodiscard]] bool raw_transcript_stored() const noexcept { return privacy.raw_transcript_stored; }
    [[nodiscard]] bool raw_prompt_stored() const noexcept { return privacy.raw_prompt_stored; }
    [[nodiscard]] bool raw_output_stored() const noexcept { return privacy.raw_output_stored; }
    [[nodiscard]] bool credentials_stored() const noexcept { return privacy.credentials_stored; }
    [[nodiscard]] bool filesystem_paths_stored() const noexcept { return privacy.filesystem_paths_stored; }
    [[nodiscard]] bool environment_or_secret_stored() const noexcept { return privacy.environment_or_secret_stored; }

    friend bool operator==(const NativeSessionSnapshot&, const NativeSessionSnapshot&) = default;
};

void to_json(nlohmann::json& json, const NativeSessionSnapshot& snapshot);
void from_json(const nlohmann::json& json, NativeSessionSnapshot& snapshot);

struct NativeSessionIndex {
    std::string schema{NativeSessionContinuity::schema};
    std::optional<std::string> last_snapshot_id;
    std::optional<std::string> last_snapshot_digest;
    std::string safe_default_scene;
    std::string updated_at;

    NativeSessionIndex() = default;
    NativeSessionIndex(std::optional<std::string> lastSnapshotID, std::optional<std::string> lastSnapshotDigest,
                       std::string safeDefaultScene, std::string updatedAt);

    friend bool operator==(const NativeSessionIndex&, const NativeSessionIndex&) = default;
};

void to_json(nlohmann::json& json, const NativeSessionIndex& index);
void from_json(const nlohmann::json& json, NativeSessionIndex& index);

struct NativeDecisionSummary {
    std::string claim;
    std::vector<std::string> evidence;
    std::string uncertainty;
    std::vector<std::string> alternatives;
    std::string selected_action;
    std::vector<std::string> constraints;
    std::string outcome;

    friend bool operator==(const NativeDecisionSummary&, const NativeDecisionSummary&) = default;
};

void to_json(nlohmann::json& json, const NativeDecisionSummary& summary);
void from_json(const nlohmann::json& json, NativeDecisionSummary& summary);

enum class NativeProvenanceEvent {
    sessionOpened,
    sessionRestored,
    sessionClosed,
    snapshotRejected,
    bootstrapAuthorityAcquired,
    bootstrapPrerequisiteChecked,
    bootstrapProviderDetected,
    bootstrapUpdateChecked,
    bootstrapCompleted,
    decisionReceipt,
    modelInvocationSummary,
    toolInvocationReceipt,
    codeChangeReceipt,
};

// "session.opened", "bootstrap.completed", ...
[[nodiscard]] std::string_view rawValue(NativeProvenanceEvent event) noexcept;
// The event whose raw value is exactly `text`; nothing for any other text.
[[nodiscard]] std::optional<NativeProvenanceEvent> provenanceEvent(std::string_view text) noexcept;

void to_json(nlohmann::json& json, NativeProvenanceEvent event);
// An unknown text throws dataCorrupted.
void from_json(const nlohmann::json& json, NativeProvenanceEvent& event);

struct NativeDecisionProvenanceReceipt {
    std::string record_id;
    std::string session_id;
    std::optional<std::string> parent_session_id;
    std::string correlation_id;
    NativeProvenanceEvent event_type = NativeProvenanceEvent::sessionOpened;
    std::string source;
    std::string payload_digest;
    std::vector<std::string> evidence_refs;
    NativeDecisionSummary decision_summary;
    NativeContinuityPrivacy privacy;
    std::string occurred_at;

    [[nodiscard]] const std::string& receipt_id() const noexcept { return record_id; }
    [[nodiscard]] const std::string& id() const noexcept { return record_id; }
    [[nodiscard]] bool raw_prompt_stored() const noexcept { return privacy.raw_prompt_stored; }
    [[nodiscard]] bool raw_output_stored() const noexcept { return privacy.raw_output_stored; }
    [[nodiscard]] bool hidden_reasoning_stored() const noexcept { return privacy.hidden_reasoning_stored; }
    [[nodiscard]] bool credentials_stored() const noexcept { return privacy.credentials_stored; }
    [[nodiscard]] bool raw_transcript_stored() const noexcept { return privacy.raw_transcript_stored; }
    [[nodiscard]] bool filesystem_paths_stored() const noexcept { return privacy.filesystem_paths_stored; }
    [[nodiscard]] bool environment_or_secret_stored() const noexcept { return privacy.environment_or_secret_stored; }

    friend bool operator==(const NativeDecisionProvenanceReceipt&, const NativeDecisionProvenanceReceipt&) = default;
};

void to_json(nlohmann::json& json, const NativeDecisionProvenanceReceipt& receipt);
void from_json(const nlohmann::json& json, NativeDecisionProvenanceReceipt& receipt);

} // namespace tavrix
