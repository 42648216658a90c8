#pragma once
// The execution-authority binding ("tavrix.agent_definition_execution_authority.v1"): one agent
// definition, named by id, revision and digest, bound to a verified local registry snapshot into
// a self-verifying receipt. The binding only grants read-only local execution.
//
// Pure: no file, process, network or clock; the same request and snapshot always give the same
// receipt, byte for byte. Every operation may run on any thread.
//
// JSON: snake_case keys as given beside each field. Reading wants every key with its JSON type
// (a missing key, null, another type or a family text other than the four fail with
// JSONDecodingError) and ignores keys it does not know; writing emits every key.
//
// Canonical digest ("tavrix.canonical_json.sha256.v1"): SHA-256, as 64 lower-case hex digits, of
// the compact JSON with keys sorted at every level and "/" unescaped.

#include "runtime/foundation/Error.hpp"

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeAgentDefinitionExecutionAuthorityError, invalidRequest, invalidAuthorityRequirements,
                   referenceOrder, snapshotDigestMismatch, duplicateReference, missingReference, dependencyCycle,
                   authorityEscalation, externalEffect, digestMismatch)

enum class NativeAgentDefinitionCapabilityFamily { skill, tool, mcp, sdk };

// "skill", "tool", "mcp", "sdk".
[[nodiscard]] std::string_view text(NativeAgentDefinitionCapabilityFamily family) noexcept;

// One capability of one family at one revision. Ascending order compares the family's text first
// ("mcp" < "sdk" < "skill" < "tool"), then the id as text, the revision as a number and the
// subject digest as text.
struct NativeAgentDefinitionCapabilityReference {
    NativeAgentDefinitionCapabilityFamily family = NativeAgentDefinitionCapabilityFamily::skill; // "family"
    std::string capabilityID;                                                                    // "capability_id"
    std::int64_t revision = 0;                                                                   // "revision"
    std::string subjectDigest;                                                                   // "subject_digest"

    bool operator==(const NativeAgentDefinitionCapabilityReference&) const = default;
    friend bool operator<(const NativeAgentDefinitionCapabilityReference& a,
                          const NativeAgentDefinitionCapabilityReference& b) noexcept;
};

struct NativeAgentDefinitionCapabilityReferenceHash {
    std::size_t operator()(const NativeAgentDefinitionCapabilityReference& reference) const noexcept;
};

struct NativeAgentDefinitionVerifiedRegistryRow {
    NativeAgentDefinitionCapabilityReference reference;                         // "reference"
    std::string authorityCeiling;                                               // "authority_ceiling"
    std::string externalEffect;                                                 // "external_effect"
    std::vector<NativeAgentDefinitionCapabilityReference> dependencyReferences; // "dependency_references"

    bool operator==(const NativeAgentDefinitionVerifiedRegistryRow&) const = default;
};

struct NativeAgentDefinitionExecutionAuthoritySnapshot {
    std::string schema;                                         // "schema"
    std::vector<NativeAgentDefinitionVerifiedRegistryRow> rows; // "rows"
    std::string snapshotDigest;                                 // "snapshot_digest"

    bool operator==(const NativeAgentDefinitionExecutionAuthoritySnapshot&) const = default;
};

struct NativeAgentDefinitionModelPolicy {
    std::string handle;                // "handle"
    std::int64_t revision = 0;         // "revision"
    std::string digest;                // "digest"
    std::int64_t timeoutSeconds = 0;   // "timeout_seconds"
    std::int64_t maxParallelTasks = 0; // "max_parallel_tasks"

    bool operator==(const NativeAgentDefinitionModelPolicy&) const = default;
};

struct NativeAgentDefinitionDraftRestore {
    std::string draftID;               // "draft_id"
    std::int64_t restoredRevision = 0; // "restored_revision"
    std::string priorRevisionDigest;   // "prior_revision_digest"

    bool operator==(const NativeAgentDefinitionDraftRestore&) const = default;
};

struct NativeAgentDefinitionExecutionAuthorityRequest {
    std::string schema;                                                         // "schema"
    std::string executionClass;                                                 // "execution_class"
    std::string definitionID;                                                   // "definition_id"
    std::int64_t definitionRevision = 0;                                        // "definition_revision"
    std::string definitionDigest;                                               // "definition_digest"
    NativeAgentDefinitionModelPolicy modelPolicy;                               // "model_policy"
    std::vector<NativeAgentDefinitionCapabilityReference> capabilityReferences; // "capability_refs"
    std::vector<std::string> authorityRequirements;                             // "authority_requirements"
    std::string permissionManifestDigest;                                       // "permission_manifest_digest"
    NativeAgentDefinitionDraftRestore draftRestore;                             // "draft_restore"
    std::string expectedSnapshotDigest;                                         // "expected_snapshot_digest"
    std::string requestDigest;                                                  // "request_digest"

    bool operator==(const NativeAgentDefinitionExecutionAuthorityRequest&) const = default;
};

// Seven effect flags; a receipt carries all of them false.
struct NativeAgentDefinitionNoEffect {
    bool registryWritten = false;    // "registry_written"
    bool installPerformed = false;   // "install_performed"
    bool providerStarted = false;    // "provider_started"
    bool networkCalled = false;      // "network_called"
    bool credentialAccessed = false; // "credential_accessed"
    bool externalEffect = false;     // "external_effect"
    bool sidecarRemovable = false;   // "sidecar_removable"

    bool operator==(const NativeAgentDefinitionNoEffect&) const = default;
};

struct NativeAgentDefinitionExecutionAuthorityReceipt {
    std::string schema;                      // "schema"
    std::string status;                      // "status"
    std::string definitionID;                // "definition_id"
    std::int64_t definitionRevision = 0;     // "definition_revision"
    std::string definitionDigest;            // "definition_digest"
    std::string snapshotDigest;              // "snapshot_digest"
    std::string resolvedReferenceDigest;     // "resolved_reference_digest"
    std::string modelPolicyDigest;           // "model_policy_digest"
    std::string permissionManifestDigest;    // "permission_manifest_digest"
    std::string authorityRequirementsDigest; // "authority_requirements_digest"
    std::string draftID;                     // "draft_id"
    std::int64_t restoredRevision = 0;       // "restored_revision"
    std::string priorRevisionDigest;         // "prior_revision_digest"
    std::string previewState;                // "preview_state"
    NativeAgentDefinitionNoEffect noEffect;  // "no_effect"
    std::string receiptDigest;               // "receipt_digest"

    bool operator==(const NativeAgentDefinitionExecutionAuthorityReceipt&) const = default;
};

void to_json(nlohmann::json& out, NativeAgentDefinitionCapabilityFamily value);
void from_json(const nlohmann::json& in, NativeAgentDefinitionCapabilityFamily& value);
void to_json(nlohmann::json& out, const NativeAgentDefinitionCapabilityReference& value);
void from_json(const nlohmann::json& in, NativeAgentDefinitionCapabilityReference& value);
void to_json(nlohmann::json& out, const NativeAgentDefinitionVerifiedRegistryRow& value);
void from_json(const nlohmann::json& in, NativeAgentDefinitionVerifiedRegistryRow& value);
void to_json(nlohmann::json& out, const NativeAgentDefinitionExecutionAuthoritySnapshot& value);
void from_json(const nlohmann::json& in, NativeAgentDefinitionExecutionAuthoritySnapshot& value);
void to_json(nlohmann::json& out, const NativeAgentDefinitionModelPolicy& value);
void from_json(const nlohmann::json& in, NativeAgentDefinitionModelPolicy& value);
void to_json(nlohmann::json& out, const NativeAgentDefinitionDraftRestore& value);
void from_json(const nlohmann::json& in, NativeAgentDefinitionDraftRestore& value);
void to_json(nlohmann::json& out, const NativeAgentDefinitionExecutionAuthorityRequest& value);
void from_json(const nlohmann::json& in, NativeAgentDefinitionExecutionAuthorityRequest& value);
void to_json(nlohmann::json& out, const NativeAgentDefinitionNoEffect& value);
void from_json(const nlohmann::json& in, NativeAgentDefinitionNoEffect& value);
void to_json(nlohmann::json& out, const NativeAgentDefinitionExecutionAuthorityReceipt& value);
void from_json(const nlohmann::json& in, NativeAgentDefinitionExecutionAuthorityReceipt& value);

// Stateless; made with no arguments.
struct NativeAgentDefinitionExecutionAuthorityRuntime {
    static constexpr std::string_view schema = "tavrix.agent_definition_execution_authority.v1";
    static constexpr std::string_view snapshotSchema = "tavrix.verified_local_registry_snapshot.v1";
    static constexpr std::string_view executionClass = "automatic_read_only";
    static constexpr std::string_view canonicalProfile = "tavrix.canonical_json.sha256.v1";

    // The request's rules, then the snapshot's (every row, referenced or not), then the receipt;
    // the first broken rule is thrown and nothing is returned. Dependency chains of any length
    // are walked without deepening the call stack.
    [[nodiscard]] NativeAgentDefinitionExecutionAuthorityReceipt
    bind(const NativeAgentDefinitionExecutionAuthorityRequest& request,
         const NativeAgentDefinitionExecutionAuthoritySnapshot& snapshot) const;

    // The receipt checked against itself (fixed values, forms, the requirement digest and its own
    // digest); no snapshot or request is consulted.
    [[nodiscard]] static bool verifyReceipt(const NativeAgentDefinitionExecutionAuthorityReceipt& receipt);

    // What a snapshot's "snapshot_digest" must hold for these rows.
    [[nodiscard]] static std::string
    canonicalSnapshotDigest(const std::vector<NativeAgentDefinitionVerifiedRegistryRow>& rows);
    // What the request's "request_digest" must hold: the digest of every other key.
    [[nodiscard]] static std::string
    canonicalRequestDigest(const NativeAgentDefinitionExecutionAuthorityRequest& request);
    // The canonical digest of a reference list, in list order.
    [[nodiscard]] static std::string
    canonicalReferencesDigest(const std::vector<NativeAgentDefinitionCapabilityReference>& references);
};

} // namespace tavrix
