#pragma once
// Version governance of one skill of the local overlay: which recorded version is active, whether
// one is pinned, whether an offered version may replace the active one, and whether the skill may
// be retired. A pure decision: the caller hands over the whole state inside a request and gets back
// the new state, the impact of the skill's dependents, a receipt when the state changed and a fixed
// block naming what was not done. Nothing is read or written, no process is started, no network is
// used; storing the new state is the caller's business. Safe from any thread.
//
// Documents are JSON objects whose keys are the snake_case names given beside each field; unknown
// keys are ignored when reading; an absent optional member is left out (never null). Digests are
// the lower-case hex SHA-256 of a document's canonical bytes (NativeHandoffJSON::canonical).
//
// Every refusal is one NativeSkillVersionGovernanceError case with a fixed snake_case `code`.
// Two refusals no request reaches otherwise: an update or drift authorization that would append to
// a history already holding 256 records, and any change of a state whose `revision` is already
// INT64_MAX, are both refused as invalidTransition, so no response carries a state the service
// itself would refuse.

#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Error.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeSkillVersionGovernanceError, invalidRequest, staleState, invalidHistory,
                   invalidDependencySnapshot, invalidCandidate, sameTrustClaimMismatch, unknownVersion,
                   invalidTransition)

// "invalid_request", "stale_state", "invalid_history", "invalid_dependency_snapshot",
// "invalid_candidate", "same_trust_claim_mismatch", "unknown_version", "invalid_transition".
[[nodiscard]] std::string_view code(NativeSkillVersionGovernanceError error) noexcept;

// Who stands behind a version.
struct NativeSkillVersionTrustTuple {
    std::string publisherID;    // "publisher_id"
    std::string trustDomain;    // "trust_domain"
    std::string authorityScope; // "authority_scope"
    std::string updateChannel;  // "update_channel": "stable", "preview" or "local"

    [[nodiscard]] nlohmann::json json() const;
    [[nodiscard]] static NativeSkillVersionTrustTuple fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativeSkillVersionTrustTuple&, const NativeSkillVersionTrustTuple&) = default;
};

// One version in a skill's history.
struct NativeSkillVersionRecord {
    std::string version;                     // "version"
    std::int64_t sequence = 0;               // "sequence"
    std::string contentDigest;               // "content_digest"
    NativeSkillVersionTrustTuple trustTuple; // "trust_tuple"
    bool verifiedImmutable = false;          // "verified_immutable"
    std::string postflightStatus;            // "postflight_status": "passed" or "failed"

    [[nodiscard]] nlohmann::json json() const;
    [[nodiscard]] static NativeSkillVersionRecord fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativeSkillVersionRecord&, const NativeSkillVersionRecord&) = default;
};

// An agent that uses the skill.
struct NativeSkillDependentAgent {
    std::string agentID;         // "agent_id"
    std::string dependencyState; // "dependency_state"

    [[nodiscard]] nlohmann::json json() const;
    [[nodiscard]] static NativeSkillDependentAgent fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativeSkillDependentAgent&, const NativeSkillDependentAgent&) = default;
};

// The whole governed state of one skill.
struct NativeSkillVersionState {
    std::string skillID;                                    // "skill_id"
    std::string overlayScope;                               // "overlay_scope"
    std::string lifecycleState;                             // "lifecycle_state"
    std::string activeVersion;                              // "active_version"
    std::string pinnedVersion;                              // "pinned_version" ("none" when nothing is pinned)
    std::vector<NativeSkillVersionRecord> versions;         // "versions"
    std::vector<NativeSkillDependentAgent> dependentAgents; // "dependent_agents"
    bool explicitFirstInstall = false;                      // "explicit_first_install"
    std::int64_t revision = 0;                              // "revision"

    [[nodiscard]] nlohmann::json json() const;
    [[nodiscard]] static NativeSkillVersionState fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativeSkillVersionState&, const NativeSkillVersionState&) = default;
};

struct NativeSkillVersionGovernanceRequest {
    std::string schema;                                // "schema"
    std::string operation;                             // "operation"
    std::string action;                                // "action"
    std::string executionClass;                        // "execution_class"
    std::string idempotencyKey;                        // "idempotency_key"
    std::string skillID;                               // "skill_id"
    std::string expectedStateDigest;                   // "expected_state_digest"
    NativeSkillVersionState state;                     // "state"
    std::optional<NativeSkillVersionRecord> candidate; // "candidate"
    std::string selectedVersion;                       // "selected_version"
    bool sameTrustVerified = false;                    // "same_trust_verified"
    bool explicitUserConfirmed = false;                // "explicit_user_confirmed"

    [[nodiscard]] nlohmann::json json() const;
    // The same with the state's JSON form already built.
    [[nodiscard]] nlohmann::json json(nlohmann::json stateJSON) const;
    [[nodiscard]] static NativeSkillVersionGovernanceRequest fromJSON(const nlohmann::json& value);
    // A request from JSON bytes: at most `maximumBytes`, UTF-8 without a byte-order mark, one
    // object without repeated keys, integers only; then the typed reading. Refusals are the JSON
    // readers' own errors (JSONDecodingError for a missing or mistyped member or too many bytes).
    static constexpr std::size_t maximumBytes = 4 * 1024 * 1024;
    [[nodiscard]] static NativeSkillVersionGovernanceRequest read(const Bytes& document);
    friend bool operator==(const NativeSkillVersionGovernanceRequest&,
                           const NativeSkillVersionGovernanceRequest&) = default;
};

struct NativeSkillVersionDependencyImpact {
    std::vector<std::string> activeAgentIDs;   // "active_agent_ids"
    std::vector<std::string> unknownAgentIDs;  // "unknown_agent_ids"
    std::vector<std::string> blockingAgentIDs; // "blocking_agent_ids"
    std::string retirementGate;                // "retirement_gate": "clear" or "block"

    [[nodiscard]] nlohmann::json json() const;
    [[nodiscard]] static NativeSkillVersionDependencyImpact fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativeSkillVersionDependencyImpact&,
                           const NativeSkillVersionDependencyImpact&) = default;
};

// What a decision did not do; the defaults are the only values a response carries.
struct NativeSkillVersionNoEffect {
    bool localOverlayProjectionOnly = true;  // "local_overlay_projection_only"
    bool persistentStateWritten = false;     // "persistent_state_written"
    bool upstreamSkillMutated = false;       // "upstream_skill_mutated"
    bool nativeHostSkillSlotWritten = false; // "native_host_skill_slot_written"
    bool networkCalled = false;              // "network_called"
    bool credentialAccessed = false;         // "credential_accessed"
    bool providerCalled = false;             // "provider_called"
    bool processStarted = false;             // "process_started"
    bool packageDownloaded = false;          // "package_downloaded"
    bool catalogMutated = false;             // "catalog_mutated"
    bool legacySidecarFallbackUsed = false;  // "legacy_sidecar_fallback_used"
    bool sidecarRemovable = false;           // "sidecar_removable"

    [[nodiscard]] nlohmann::json json() const;
    [[nodiscard]] static NativeSkillVersionNoEffect fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativeSkillVersionNoEffect&, const NativeSkillVersionNoEffect&) = default;
};

// A receipt without its own digest: what `receipt_digest` covers. Never returned.
struct NativeSkillVersionUnsignedReceipt {
    std::string schema;                   // "schema"
    std::string operation;                // "operation"
    std::string action;                   // "action"
    std::string status;                   // "status"
    std::string event;                    // "event"
    std::string receiptID;                // "receipt_id"
    std::string idempotencyKey;           // "idempotency_key"
    std::string requestDigest;            // "request_digest"
    std::string beforeStateDigest;        // "before_state_digest"
    std::string afterStateDigest;         // "after_state_digest"
    std::string candidateVersion;         // "candidate_version"
    std::string previousVersion;          // "previous_version"
    std::string activeVersionAfter;       // "active_version_after"
    std::string rollbackVersion;          // "rollback_version"
    bool recordedBeforeProjection = true; // "recorded_before_projection"

    [[nodiscard]] nlohmann::json json() const;
};

// Proof of one change of the state: the unsigned fields and their digest.
struct NativeSkillVersionReceipt : NativeSkillVersionUnsignedReceipt {
    std::string receiptDigest; // "receipt_digest"

    [[nodiscard]] nlohmann::json json() const;
    [[nodiscard]] static NativeSkillVersionReceipt fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativeSkillVersionReceipt& left, const NativeSkillVersionReceipt& right) {
        return left.json() == right.json();
    }
};

struct NativeSkillVersionGovernanceResponse {
    std::string schema;                                  // "schema"
    std::string operation;                               // "operation"
    std::string action;                                  // "action"
    std::string executionClass;                          // "execution_class"
    std::string status;                                  // "status"
    std::string event;                                   // "event"
    std::string requestDigest;                           // "request_digest"
    std::string stateBeforeDigest;                       // "state_before_digest"
    std::string stateAfterDigest;                        // "state_after_digest"
    std::vector<std::string> driftFields;                // "drift_fields"
    std::string decisionRequired;                        // "decision_required"
    NativeSkillVersionState state;                       // "state"
    NativeSkillVersionDependencyImpact dependencyImpact; // "dependency_impact"
    std::optional<NativeSkillVersionReceipt> receipt;    // "receipt"
    NativeSkillVersionNoEffect noEffect;                 // "no_effect"

    [[nodiscard]] nlohmann::json json() const;
    [[nodiscard]] static NativeSkillVersionGovernanceResponse fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativeSkillVersionGovernanceResponse&,
                           const NativeSkillVersionGovernanceResponse&) = default;
};

class NativeSkillVersionGovernanceRuntime {
  public:
    using Error = NativeSkillVersionGovernanceError;
    static constexpr std::string_view schema = "tavrix.skill_version_governance.v1";
    static constexpr std::string_view operation = "govern_skill_version";
    static constexpr std::string_view overlayScope = "tavrix_local_overlay";
    static constexpr std::string_view none = "none";
    static constexpr std::size_t maximumVersions = 256;
    static constexpr std::size_t maximumDependents = 1024;

    NativeSkillVersionGovernanceRuntime() = default;

    // Decides one request; see the header comment for what it returns and refuses.
    [[nodiscard]] NativeSkillVersionGovernanceResponse
    evaluate(const NativeSkillVersionGovernanceRequest& request) const;

    // The digest of all nine fields of a state.
    [[nodiscard]] static std::string stateDigest(const NativeSkillVersionState& state);
    // Lower-case hex SHA-256 of a value's canonical bytes.
    [[nodiscard]] static std::string canonicalDigest(const nlohmann::json& value);

    // The checks `evaluate` applies, each throwing its case at the first failed rule.
    static void validate(const NativeSkillVersionGovernanceRequest& request);
    // The canonical text of a state and, apart, that of its "dependent_agents" member, which
    // an applied outcome leaves as it is.
    struct RenderedState {
        std::string text;
        std::string dependents;
    };
    // The canonical text of a state (its JSON form's), written straight from the record.
    [[nodiscard]] static RenderedState renderedState(const NativeSkillVersionState& state);
    // The same with the dependents' canonical text written earlier.
    [[nodiscard]] static std::string stateText(const NativeSkillVersionState& state, std::string_view dependents);
    // The same checks; returns the state digest and, when asked, the canonical text it was
    // taken of.
    [[nodiscard]] static std::string validatedStateDigest(const NativeSkillVersionGovernanceRequest& request,
                                                          RenderedState* rendered = nullptr);
    static void validateState(const NativeSkillVersionState& state);
    static void validateVersion(const NativeSkillVersionRecord& record);
    static void validateCandidate(const NativeSkillVersionRecord& candidate, const NativeSkillVersionState& state);
    // 3 to 128 bytes: a lower-case ASCII letter, then lower-case letters, digits, "-", ".", ":", "_".
    [[nodiscard]] static bool validStableID(std::string_view text) noexcept;
    // 64 lower-case hexadecimal digits.
    [[nodiscard]] static bool validDigest(std::string_view text) noexcept;
    // Three dot-separated decimal numbers, optionally "-" or "+" and a suffix of [0-9A-Za-z.-].
    [[nodiscard]] static bool validVersion(std::string_view text) noexcept;

    [[nodiscard]] static NativeSkillVersionDependencyImpact dependencyImpact(const NativeSkillVersionState& state);
    // Names of the differing fields, in the order publisher, trust domain, authority scope, channel.
    [[nodiscard]] static std::vector<std::string> exactTrustDrift(const NativeSkillVersionTrustTuple& current,
                                                                  const NativeSkillVersionTrustTuple& candidate);
};

} // namespace tavrix
