#pragma once
// The documents of registry identity validation: a request carrying the complete, ordered
// snapshot of discovered agents with the digest its caller computed over it, and the
// self-verifying identity receipt issued for it.
//
// JSON: snake-case keys as below; every key is written, and every key is required on reading
// (a missing key or a value of the wrong JSON type throws Error<JSONDecodingError>); keys not
// listed are ignored. Nothing beyond the types is checked when reading: the rules live in
// NativeAgentRegistryIdentityRuntime.

#include "runtime/foundation/Error.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeAgentRegistryIdentityError, invalidRequest, snapshotDigestMismatch, exactDuplicateStableID,
                   stableIDOwnerConflict, stableIDSubjectConflict, stableIDSourceConflict, stableIDProvenanceConflict,
                   replayConflict, storedReceiptInvalid, unsafeFilesystem, durabilityFailure)

namespace NativeAgentRegistryIdentityText {
inline constexpr std::string_view schema = "tavrix.agent_registry_identity_validation.v1";
inline constexpr std::string_view operation = "validate_agent_registry_identity";
inline constexpr std::string_view executionClass = "automatic_read_only";
} // namespace NativeAgentRegistryIdentityText

// Where a row's identity came from.
struct NativeAgentRegistryIdentitySource {
    std::string kind;             // "kind"
    std::string provenanceHandle; // "provenance_handle"
    std::string sourceDigest;     // "source_digest"

    friend bool operator==(const NativeAgentRegistryIdentitySource&,
                           const NativeAgentRegistryIdentitySource&) = default;
};

// One discovered agent.
struct NativeAgentRegistryIdentityDiscoveryRow {
    std::string stableID;    // "stable_id"
    std::string ownerHandle; // "owner_handle"
    std::string family;      // "family", always "agent"
    std::string subjectDigest;
    NativeAgentRegistryIdentitySource source;
    std::int64_t revision = 0;
    std::vector<std::string> supportedPlatforms; // "supported_platforms"

    friend bool operator==(const NativeAgentRegistryIdentityDiscoveryRow&,
                           const NativeAgentRegistryIdentityDiscoveryRow&) = default;
};

struct NativeAgentRegistryIdentityRequest {
    std::string schema{NativeAgentRegistryIdentityText::schema};
    std::string operation{NativeAgentRegistryIdentityText::operation};
    std::string executionClass{NativeAgentRegistryIdentityText::executionClass};
    std::vector<NativeAgentRegistryIdentityDiscoveryRow> discoveryRows;
    std::string expectedSnapshotDigest;
    std::string idempotencyKey;
    std::string correlationID;
    std::string requestedAt;

    NativeAgentRegistryIdentityRequest() = default;
    // Sets the three constant fields.
    NativeAgentRegistryIdentityRequest(std::vector<NativeAgentRegistryIdentityDiscoveryRow> rows,
                                       std::string snapshotDigest, std::string key, std::string correlation,
                                       std::string requested);

    friend bool operator==(const NativeAgentRegistryIdentityRequest&,
                           const NativeAgentRegistryIdentityRequest&) = default;
};

// Each flag, false, states that its effect did not happen; a receipt always carries all false.
struct NativeAgentRegistryIdentityNoEffect {
    bool registryWritten = false;
    bool installPerformed = false;
    bool activatePerformed = false;
    bool updatePerformed = false;
    bool dispatchPerformed = false;
    bool networkCalled = false;
    bool credentialAccessed = false;
    bool upstreamRegistryMutated = false;
    bool sidecarRemovable = false;

    [[nodiscard]] bool anySet() const;

    friend bool operator==(const NativeAgentRegistryIdentityNoEffect&,
                           const NativeAgentRegistryIdentityNoEffect&) = default;
};

struct NativeAgentRegistryIdentityReceipt {
    std::string schema;
    std::string operation;
    std::string status;
    std::string receiptID;
    std::string idempotencyKey;
    std::string correlationID;
    std::string requestDigest;
    std::string event;
    std::string snapshotDigest;
    std::int64_t rowCount = 0;
    std::string stableIDDigest;
    std::string stateBefore;
    std::string stateAfter;
    bool receiptReplayed = false;
    std::string identifiedAt;
    NativeAgentRegistryIdentityNoEffect noEffect;
    std::string identityReceiptDigest;

    friend bool operator==(const NativeAgentRegistryIdentityReceipt&,
                           const NativeAgentRegistryIdentityReceipt&) = default;
};

// A validation request with the receipt issued for it: what the overlay catalog asks for before it
// creates an agent. JSON {"request": ..., "receipt": ...}, both required.
struct NativeAgentRegistryIdentityBinding {
    NativeAgentRegistryIdentityRequest request;
    NativeAgentRegistryIdentityReceipt receipt;

    friend bool operator==(const NativeAgentRegistryIdentityBinding&,
                           const NativeAgentRegistryIdentityBinding&) = default;
};

void to_json(nlohmann::json& json, const NativeAgentRegistryIdentitySource& source);
void from_json(const nlohmann::json& json, NativeAgentRegistryIdentitySource& source);
void to_json(nlohmann::json& json, const NativeAgentRegistryIdentityDiscoveryRow& row);
void from_json(const nlohmann::json& json, NativeAgentRegistryIdentityDiscoveryRow& row);
void to_json(nlohmann::json& json, const NativeAgentRegistryIdentityRequest& request);
void from_json(const nlohmann::json& json, NativeAgentRegistryIdentityRequest& request);
void to_json(nlohmann::json& json, const NativeAgentRegistryIdentityNoEffect& noEffect);
void from_json(const nlohmann::json& json, NativeAgentRegistryIdentityNoEffect& noEffect);
void to_json(nlohmann::json& json, const NativeAgentRegistryIdentityReceipt& receipt);
void from_json(const nlohmann::json& json, NativeAgentRegistryIdentityReceipt& receipt);
void to_json(nlohmann::json& json, const NativeAgentRegistryIdentityBinding& binding);
void from_json(const nlohmann::json& json, NativeAgentRegistryIdentityBinding& binding);

namespace NativeAgentRegistryIdentityReceiptJSON {
// The receipt without "identity_receipt_digest": the input of that digest.
[[nodiscard]] nlohmann::json unsignedForm(const NativeAgentRegistryIdentityReceipt& receipt);
} // namespace NativeAgentRegistryIdentityReceiptJSON

} // namespace tavrix
