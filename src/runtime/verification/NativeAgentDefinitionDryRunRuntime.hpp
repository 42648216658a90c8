#pragma once
// The hermetic dry run of an agent definition ("tavrix.agent_definition_dry_run.v1"): a definition
// document, bound to execution authority by a receipt of the execution-authority binding, is
// checked for a deterministic, hermetic run and answered with a receipt that claims source
// compatibility with macOS and Windows and states that no run on either system is proven.
//
// Pure: no process, file, network, clock or randomness; the same request always gives the same
// receipt. Every operation may run on any thread.
//
// JSON: snake_case keys as given beside each field; the definition and the authority receipt use
// their own records' forms. `decodeExactRequest` refuses any key set other than the exact one.

#include "runtime/authoring/NativeAgentDefinition.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/verification/NativeAgentDefinitionExecutionAuthorityRuntime.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeAgentDefinitionDryRunError, invalidRequest, unknownField, timeoutBoundary, parallelismBoundary,
                   referenceOrder, definitionDigestMismatch, authorityReceiptTampered, definitionAuthorityMismatch,
                   platformCompatibilityMismatch, requestDigestMismatch)

struct NativeAgentDefinitionDryRunRequest {
    std::string schema;                                                       // "schema"
    std::string executionClass;                                               // "execution_class"
    NativeAgentDefinitionDocument definition;                                 // "definition"
    NativeAgentDefinitionExecutionAuthorityReceipt executionAuthorityReceipt; // "execution_authority_receipt"
    std::vector<std::string> requiredPlatforms;                               // "required_platforms"
    std::string requestDigest;                                                // "request_digest"

    bool operator==(const NativeAgentDefinitionDryRunRequest&) const = default;
};

struct NativeAgentDefinitionDryRunCompatibility {
    std::string platform;                 // "platform"
    std::string runtimeAdapter;           // "runtime_adapter"
    bool sourceCompatible = false;        // "source_compatible"
    bool actualOSExecutionProven = false; // "actual_os_execution_proven"

    bool operator==(const NativeAgentDefinitionDryRunCompatibility&) const = default;
};

// Seven effect flags; the runtime writes and accepts only all of them false.
struct NativeAgentDefinitionDryRunNoEffect {
    bool processStarted = false;     // "process_started"
    bool fileWritten = false;        // "file_written"
    bool networkCalled = false;      // "network_called"
    bool registryWritten = false;    // "registry_written"
    bool credentialAccessed = false; // "credential_accessed"
    bool providerStarted = false;    // "provider_started"
    bool sidecarRemovable = false;   // "sidecar_removable"

    bool operator==(const NativeAgentDefinitionDryRunNoEffect&) const = default;
};

struct NativeAgentDefinitionDryRunReceipt {
    std::string schema;                                                  // "schema"
    std::string status;                                                  // "status"
    std::string definitionID;                                            // "definition_id"
    std::int64_t definitionRevision = 0;                                 // "definition_revision"
    std::string definitionDigest;                                        // "definition_digest"
    std::string authorityReceiptDigest;                                  // "authority_receipt_digest"
    std::string requestDigest;                                           // "request_digest"
    std::vector<NativeAgentDefinitionDryRunCompatibility> compatibility; // "compatibility"
    std::string simulationDigest;                                        // "simulation_digest"
    NativeAgentDefinitionDryRunNoEffect noEffect;                        // "no_effect"
    std::string receiptDigest;                                           // "receipt_digest"

    bool operator==(const NativeAgentDefinitionDryRunReceipt&) const = default;
};

void to_json(nlohmann::json& out, const NativeAgentDefinitionDryRunRequest& value);
void from_json(const nlohmann::json& in, NativeAgentDefinitionDryRunRequest& value);
void to_json(nlohmann::json& out, const NativeAgentDefinitionDryRunCompatibility& value);
void from_json(const nlohmann::json& in, NativeAgentDefinitionDryRunCompatibility& value);
void to_json(nlohmann::json& out, const NativeAgentDefinitionDryRunNoEffect& value);
void from_json(const nlohmann::json& in, NativeAgentDefinitionDryRunNoEffect& value);
void to_json(nlohmann::json& out, const NativeAgentDefinitionDryRunReceipt& value);
void from_json(const nlohmann::json& in, NativeAgentDefinitionDryRunReceipt& value);

// Stateless; made with no arguments.
struct NativeAgentDefinitionDryRunRuntime {
    static constexpr std::string_view schema = "tavrix.agent_definition_dry_run.v1";
    static constexpr std::string_view executionClass = "deterministic_hermetic";
    static constexpr std::string_view definitionSchema = "tavrix.capability_lifecycle.agent_definition.v1";
    static constexpr std::string_view canonicalProfile = "tavrix.canonical_json.sha256.v1";
    static const std::vector<std::string>& requiredPlatforms();                          // "macos", "windows"
    static const std::vector<NativeAgentDefinitionDryRunCompatibility>& compatibility(); // macOS row, then Windows

    // Validates the request (the first failing test is thrown) and returns its receipt.
    [[nodiscard]] NativeAgentDefinitionDryRunReceipt simulate(const NativeAgentDefinitionDryRunRequest& request) const;

    // A request document read with exact key sets; values are left to `simulate`. Malformed JSON,
    // a repeated key, a wrong shape or a wrong value type are invalidRequest; a key set other
    // than the expected one is unknownField.
    [[nodiscard]] static NativeAgentDefinitionDryRunRequest decodeExactRequest(std::string_view bytes);

    // What a definition's "definition_digest" must hold.
    [[nodiscard]] static std::string canonicalDefinitionDigest(const NativeAgentDefinitionDocument& document);
    // What the request's "request_digest" must hold: the digest of every other key.
    [[nodiscard]] static std::string canonicalRequestDigest(const NativeAgentDefinitionDryRunRequest& request);

    // True exactly when `receipt` is what `simulate` gives for `request`; an invalid request
    // throws as `simulate` does.
    [[nodiscard]] static bool verifyReceipt(const NativeAgentDefinitionDryRunReceipt& receipt,
                                            const NativeAgentDefinitionDryRunRequest& request);
};

} // namespace tavrix
