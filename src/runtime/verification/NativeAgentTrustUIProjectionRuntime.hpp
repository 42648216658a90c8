#pragma once
// The trust receipt of one installable agent capability ("tavrix.agent_trust_ui_projection.v1"):
// its install state, the permission authority boundary's projection and the audit packet of its
// governed run, each turned into a status in the interface's vocabulary and the next safe action
// the interface may offer, with one overall status, the audit's claim boundary and a block of false
// effect flags. Nothing is carried out: no install, no permission request, no OAuth step, no
// credential, provider or external owner touched, no registry or file written.
//
// Receipt JSON keys are snake_case. Members that are constants of their type (the schema, the
// no-effect block, "revoke_projection", and the audit part's "chain_status", "stage_count" and
// "next_safe_action") are written and never read; every other key is required and is not checked
// against the vocabulary. Texts compare by canonical equivalence. Pure; no state; any thread.

#include "runtime/foundation/Error.hpp"
#include "runtime/ports/NativePermissionAuthorityBoundaryRuntime.hpp"
#include "runtime/verification/NativeAuditObservabilityRuntime.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeAgentTrustUIProjectionError, invalidRequest, unsafeSourceProjection)

// Held in memory only.
struct NativeAgentTrustInstallState {
    std::string capabilityID;
    bool explicitFirstInstallConfirmed = false;
    bool trustVerified = false;
    std::string transactionState;

    friend bool operator==(const NativeAgentTrustInstallState& a, const NativeAgentTrustInstallState& b);
};

// Held in memory only.
struct NativeAgentTrustUIProjectionRequest {
    NativeAgentTrustInstallState install;
    NativePermissionAuthorityProjection permission;
    NativeAuditObservabilityPacket audit;

    friend bool operator==(const NativeAgentTrustUIProjectionRequest& a, const NativeAgentTrustUIProjectionRequest& b);
};

struct NativeAgentTrustUIInstallProjection {
    std::string firstInstallConfirmation; // "first_install_confirmation"
    std::string trustStatus;              // "trust_status"
    std::string transactionState;         // "transaction_state"
    std::string nextSafeAction;           // "next_safe_action"

    [[nodiscard]] nlohmann::json json() const;
    [[nodiscard]] static NativeAgentTrustUIInstallProjection fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativeAgentTrustUIInstallProjection& a, const NativeAgentTrustUIInstallProjection& b);
};

struct NativeAgentTrustUIPermissionProjection {
    static constexpr std::string_view revokeProjection = "local_projection_only"; // "revoke_projection"
    std::string state;                                                            // "state"
    bool drifted = false;                                                         // "drifted"
    std::string externalProcedure;                                                // "external_procedure"
    std::string nextSafeAction;                                                   // "next_safe_action"

    [[nodiscard]] nlohmann::json json() const;
    [[nodiscard]] static NativeAgentTrustUIPermissionProjection fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativeAgentTrustUIPermissionProjection& a,
                           const NativeAgentTrustUIPermissionProjection& b);
};

struct NativeAgentTrustUIAuditProjection {
    static constexpr std::string_view chainStatus = "verified";                // "chain_status"
    static constexpr std::int64_t stageCount = 4;                              // "stage_count"
    std::vector<std::string> provenanceFamilies;                               // "provenance_families"
    static constexpr std::string_view nextSafeAction = "review_audit_receipt"; // "next_safe_action"

    [[nodiscard]] nlohmann::json json() const;
    [[nodiscard]] static NativeAgentTrustUIAuditProjection fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativeAgentTrustUIAuditProjection& a, const NativeAgentTrustUIAuditProjection& b);
};

struct NativeAgentTrustUIClaimBoundary {
    std::vector<std::string> provenSourceLocal; // "proven_source_local"
    std::vector<std::string> proxy;             // "proxy"
    std::vector<std::string> externalGap;       // "external_gap"

    [[nodiscard]] nlohmann::json json() const;
    [[nodiscard]] static NativeAgentTrustUIClaimBoundary fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativeAgentTrustUIClaimBoundary& a, const NativeAgentTrustUIClaimBoundary& b);
};

// Nine constants, all false; written, never read.
struct NativeAgentTrustUINoEffect {
    static constexpr bool networkCalled = false;
    static constexpr bool credentialAccessed = false;
    static constexpr bool oauthPerformed = false;
    static constexpr bool osPermissionRequested = false;
    static constexpr bool providerCalled = false;
    static constexpr bool externalOwnerCalled = false;
    static constexpr bool sharedRegistryWritten = false;
    static constexpr bool installedApplication = false;
    static constexpr bool sidecarRemovable = false;

    [[nodiscard]] nlohmann::json json() const;
    friend bool operator==(const NativeAgentTrustUINoEffect&, const NativeAgentTrustUINoEffect&) { return true; }
};

struct NativeAgentTrustUIProjection {
    static constexpr std::string_view schema = "tavrix.agent_trust_ui_projection.v1";
    std::string status;                                // "status"
    std::string capabilityID;                          // "capability_id"
    NativeAgentTrustUIInstallProjection install;       // "install"
    NativeAgentTrustUIPermissionProjection permission; // "permission"
    NativeAgentTrustUIAuditProjection audit;           // "audit"
    NativeAgentTrustUIClaimBoundary claimBoundary;     // "claim_boundary"
    NativeAgentTrustUINoEffect noEffect;               // "no_effect"

    [[nodiscard]] nlohmann::json json() const;
    // JSONDecodingError for a missing key or a value of the wrong type; "schema" and "no_effect"
    // are not read.
    [[nodiscard]] static NativeAgentTrustUIProjection fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativeAgentTrustUIProjection& a, const NativeAgentTrustUIProjection& b);
};

namespace NativeAgentTrustUIProjectionRuntime {

inline constexpr std::string_view schema = NativeAgentTrustUIProjection::schema;
inline constexpr bool sidecarRemovable = false;

// The receipt of the request, or, in this order: invalidRequest for a capability id that does not
// match "^[a-z][a-z0-9._:-]{2,127}$" or a transaction state other than "not_started" and
// "local_intent_durable"; the audit packet's own NativeAuditObservabilityError, unwrapped;
// unsafeSourceProjection for a permission projection that reports an effect, or whose status or
// procedure kind lies outside the known vocabulary. The three sources are not cross-checked.
[[nodiscard]] NativeAgentTrustUIProjection project(const NativeAgentTrustUIProjectionRequest& request);

} // namespace NativeAgentTrustUIProjectionRuntime
} // namespace tavrix
