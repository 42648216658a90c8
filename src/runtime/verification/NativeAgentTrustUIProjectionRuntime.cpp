/*
 * Turns an install state, a permission projection and an audit packet into one receipt, and
 * converts that receipt to and from JSON. project() checks its sources in a fixed order and fills
 * a local receipt, which is returned only when every check has passed. The audit packet goes
 * through NativeAuditObservabilityRuntime::verify there, which is what entitles the audit part to
 * its constants, such as the "verified" chain status. Decoding looks at presence and type alone,
 * so a receipt read by fromJSON has not been held to the rules of project().
 */
#include "runtime/verification/NativeAgentTrustUIProjectionRuntime.hpp"

#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/JSONDecoding.hpp"

#include <algorithm>
#include <array>

namespace tavrix {

namespace {

// One leading letter plus 2 to 127 further characters gives a length of 3 to 128: "a.b" matches,
// "ab" is too short and "Abc" fails on its capital.
constexpr std::string_view capabilityPattern = "^[a-z][a-z0-9._:-]{2,127}$";
constexpr std::array<std::string_view, 2> transactionStates = {"not_started", "local_intent_durable"};
// A status added here also needs a look at permissionAction, whose last return would otherwise
// take it for a plain scope review.
constexpr std::array<std::string_view, 5> permissionStatuses = {"scope_visible", "same_scope", "held_scope_drift",
                                                                "revoked", "waiting_external_gate_e"};
constexpr std::string_view noProcedure = "not_required";
// Contains noProcedure itself, so the default that project() puts in for an absent procedure kind
// passes the same lookup as a kind that was given.
constexpr std::array<std::string_view, 5> procedures = {noProcedure, "os_permission", "oauth", "credential", "admin"};

// Compares byte for byte, unlike the equality operators below: "Revoked" is not found among values
// that hold "revoked".
template <std::size_t N>
bool agentTrustUIProjectionOneOf(const std::array<std::string_view, N>& values, std::string_view text) {
    return std::find(values.begin(), values.end(), text) != values.end();
}

// The key has to be present even when there is nothing to list; json() writes an empty list as [],
// so encoded receipts meet this.
std::vector<std::string> texts(const nlohmann::json& object, std::string_view key) {
    return JSONDecoding::strings(JSONDecoding::required(object, key), key);
}

// "scope_visible" and "same_scope" share the final return. An unknown status would land there too,
// so project() tests the status against permissionStatuses before calling this.
std::string_view permissionAction(std::string_view status) {
    if (status == "held_scope_drift") return "review_held_drift";
    if (status == "revoked") return "review_local_revoke";
    if (status == "waiting_external_gate_e") return "wait_external_evidence";
    return "review_scope";
}

} // namespace

// Texts are equal when they differ only in Unicode composition, for example "é" as one code point
// or as "e" plus a combining accent; the two flags must match exactly.
bool operator==(const NativeAgentTrustInstallState& a, const NativeAgentTrustInstallState& b) {
    return unicode::canonicallyEqual(a.capabilityID, b.capabilityID) &&
           a.explicitFirstInstallConfirmed == b.explicitFirstInstallConfirmed && a.trustVerified == b.trustVerified &&
           unicode::canonicallyEqual(a.transactionState, b.transactionState);
}

bool operator==(const NativeAgentTrustUIProjectionRequest& a, const NativeAgentTrustUIProjectionRequest& b) {
    return a.install == b.install && a.permission == b.permission && a.audit == b.audit;
}

nlohmann::json NativeAgentTrustUIInstallProjection::json() const {
    return {{"first_install_confirmation", firstInstallConfirmation},
            {"trust_status", trustStatus},
            {"transaction_state", transactionState},
            {"next_safe_action", nextSafeAction}};
}

NativeAgentTrustUIInstallProjection NativeAgentTrustUIInstallProjection::fromJSON(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    // The four members have the same type and are filled by position, so their declaration order
    // in the struct must match this list; swapping two would still compile. Braced values are
    // evaluated left to right, so with several keys missing the first in this order is the one
    // reported.
    return {JSONDecoding::requiredString(object, "first_install_confirmation"),
            JSONDecoding::requiredString(object, "trust_status"),
            JSONDecoding::requiredString(object, "transaction_state"),
            JSONDecoding::requiredString(object, "next_safe_action")};
}

bool operator==(const NativeAgentTrustUIInstallProjection& a, const NativeAgentTrustUIInstallProjection& b) {
    return unicode::canonicallyEqual(a.firstInstallConfirmation, b.firstInstallConfirmation) &&
           unicode::canonicallyEqual(a.trustStatus, b.trustStatus) &&
           unicode::canonicallyEqual(a.transactionState, b.transactionState) &&
           unicode::canonicallyEqual(a.nextSafeAction, b.nextSafeAction);
}

nlohmann::json NativeAgentTrustUIPermissionProjection::json() const {
    return {{"state", state},
            {"drifted", drifted},
            {"revoke_projection", std::string(revokeProjection)},
            {"external_procedure", externalProcedure},
            {"next_safe_action", nextSafeAction}};
}

// Members are assigned by name, and revokeProjection keeps its constant: whatever text the input
// holds under "revoke_projection", encoding the result again writes "local_projection_only".
NativeAgentTrustUIPermissionProjection NativeAgentTrustUIPermissionProjection::fromJSON(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    NativeAgentTrustUIPermissionProjection permission;
    permission.state = JSONDecoding::requiredString(object, "state");
    permission.drifted = JSONDecoding::requiredBoolean(object, "drifted");
    permission.externalProcedure = JSONDecoding::requiredString(object, "external_procedure");
    permission.nextSafeAction = JSONDecoding::requiredString(object, "next_safe_action");
    return permission;
}

bool operator==(const NativeAgentTrustUIPermissionProjection& a, const NativeAgentTrustUIPermissionProjection& b) {
    return unicode::canonicallyEqual(a.state, b.state) && a.drifted == b.drifted &&
           unicode::canonicallyEqual(a.externalProcedure, b.externalProcedure) &&
           unicode::canonicallyEqual(a.nextSafeAction, b.nextSafeAction);
}

nlohmann::json NativeAgentTrustUIAuditProjection::json() const {
    return {{"chain_status", std::string(chainStatus)},
            {"stage_count", stageCount},
            {"provenance_families", provenanceFamilies},
            {"next_safe_action", std::string(nextSafeAction)}};
}

// An input with "stage_count" 9 decodes without error, and json() then writes 4 again, because the
// count belongs to the type and not to the object. The family list is the one thing an object of
// this type carries.
NativeAgentTrustUIAuditProjection NativeAgentTrustUIAuditProjection::fromJSON(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    NativeAgentTrustUIAuditProjection audit;
    audit.provenanceFamilies = texts(object, "provenance_families");
    return audit;
}

// The remaining members are static constants and cannot differ between two objects, so the list
// decides alone.
bool operator==(const NativeAgentTrustUIAuditProjection& a, const NativeAgentTrustUIAuditProjection& b) {
    return unicode::canonicallyEqualLists(a.provenanceFamilies, b.provenanceFamilies);
}

nlohmann::json NativeAgentTrustUIClaimBoundary::json() const {
    return {{"proven_source_local", provenSourceLocal}, {"proxy", proxy}, {"external_gap", externalGap}};
}

NativeAgentTrustUIClaimBoundary NativeAgentTrustUIClaimBoundary::fromJSON(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    // Three lists of one type, matched by position to provenSourceLocal, proxy and externalGap;
    // keep the order in step with the struct.
    return {texts(object, "proven_source_local"), texts(object, "proxy"), texts(object, "external_gap")};
}

bool operator==(const NativeAgentTrustUIClaimBoundary& a, const NativeAgentTrustUIClaimBoundary& b) {
    return unicode::canonicallyEqualLists(a.provenSourceLocal, b.provenSourceLocal) &&
           unicode::canonicallyEqualLists(a.proxy, b.proxy) &&
           unicode::canonicallyEqualLists(a.externalGap, b.externalGap);
}

nlohmann::json NativeAgentTrustUINoEffect::json() const {
    return {{"network_called", networkCalled},
            {"credential_accessed", credentialAccessed},
            {"oauth_performed", oauthPerformed},
            {"os_permission_requested", osPermissionRequested},
            {"provider_called", providerCalled},
            {"external_owner_called", externalOwnerCalled},
            {"shared_registry_written", sharedRegistryWritten},
            {"installed_application", installedApplication},
            {"sidecar_removable", sidecarRemovable}};
}

nlohmann::json NativeAgentTrustUIProjection::json() const {
    return {{"schema", std::string(schema)},          {"status", status},
            {"capability_id", capabilityID},          {"install", install.json()},
            {"permission", permission.json()},        {"audit", audit.json()},
            {"claim_boundary", claimBoundary.json()}, {"no_effect", noEffect.json()}};
}

// Each nested part is decoded by its own type, and an error in one of them ends the whole decode,
// so no half-filled receipt reaches the caller.
NativeAgentTrustUIProjection NativeAgentTrustUIProjection::fromJSON(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    NativeAgentTrustUIProjection receipt;
    receipt.status = JSONDecoding::requiredString(object, "status");
    receipt.capabilityID = JSONDecoding::requiredString(object, "capability_id");
    receipt.install = NativeAgentTrustUIInstallProjection::fromJSON(JSONDecoding::required(object, "install"));
    receipt.permission = NativeAgentTrustUIPermissionProjection::fromJSON(JSONDecoding::required(object, "permission"));
    receipt.audit = NativeAgentTrustUIAuditProjection::fromJSON(JSONDecoding::required(object, "audit"));
    receipt.claimBoundary = NativeAgentTrustUIClaimBoundary::fromJSON(JSONDecoding::required(object, "claim_boundary"));
    return receipt;
}

// Comparing noEffect adds nothing today, as its operator returns true for any pair; it would start
// to count if that type gained a real member.
bool operator==(const NativeAgentTrustUIProjection& a, const NativeAgentTrustUIProjection& b) {
    return unicode::canonicallyEqual(a.status, b.status) && unicode::canonicallyEqual(a.capabilityID, b.capabilityID) &&
           a.install == b.install && a.permission == b.permission && a.audit == b.audit &&
           a.claimBoundary == b.claimBoundary && a.noEffect == b.noEffect;
}

namespace NativeAgentTrustUIProjectionRuntime {

NativeAgentTrustUIProjection project(const NativeAgentTrustUIProjectionRequest& request) {
    using Error = NativeAgentTrustUIProjectionError;
    const NativeAgentTrustInstallState& install = request.install;
    const NativePermissionAuthorityProjection& permission = request.permission;

    // The two install checks come first, so a request with both a bad capability id and a broken
    // audit packet reports invalidRequest.
    if (!matchesAnchored(capabilityPattern, install.capabilityID)) fail(Error::invalidRequest);
    if (!agentTrustUIProjectionOneOf(transactionStates, install.transactionState)) fail(Error::invalidRequest);
    // Everything below relies on this call: after it the packet has four stages, at least one
    // event of each known family and a non-empty external gap. Its error passes through unchanged
    // and takes precedence over the permission errors.
    NativeAuditObservabilityRuntime::verify(request.audit);
    // A default-constructed block is the reference for "no effect", so a projection whose block
    // differs from it is refused, whatever its status says.
    if (!(permission.noEffect == NativePermissionAuthorityNoEffect{})) fail(Error::unsafeSourceProjection);
    if (!agentTrustUIProjectionOneOf(permissionStatuses, permission.status)) fail(Error::unsafeSourceProjection);

    const bool confirmed = install.explicitFirstInstallConfirmed;
    const bool verified = install.trustVerified;
    NativeAgentTrustUIProjection receipt;
    // Filled by position, in the member order of the struct. With confirmed true and verified
    // false this gives "confirmed", "unverified", the transaction state as received and
    // "request_explicit_confirmation"; the review action needs both flags.
    receipt.install = {confirmed ? "confirmed" : "required", verified ? "verified" : "unverified",
                       install.transactionState,
                       confirmed && verified ? "review_local_install" : "request_explicit_confirmation"};

    // An absent kind becomes "not_required", while a kind that is present but unknown is refused.
    // The receipt is still local at this point, so failing here exposes nothing of the install
    // part filled above.
    const std::string procedure = permission.procedureKind.value_or(std::string(noProcedure));
    if (!agentTrustUIProjectionOneOf(procedures, procedure)) fail(Error::unsafeSourceProjection);
    receipt.permission.state = permission.status;
    // Taken from the source as it is, not derived from the status.
    receipt.permission.drifted = permission.drifted;
    receipt.permission.externalProcedure = procedure;
    receipt.permission.nextSafeAction = std::string(permissionAction(permission.status));

    // One entry for each event, in event order and with repeats kept: session, model, tool, tool,
    // code gives five entries, not four.
    for (const auto& event : request.audit.provenance)
        receipt.audit.provenanceFamilies.push_back(event.family);

    // The order of the branches is the priority. An unconfirmed install with permission status
    // "waiting_external_gate_e" is reported as "held_confirmation", although the permission part
    // of the same receipt says "wait_external_evidence".
    if (!(confirmed && verified)) {
        receipt.status = "held_confirmation";
    } else if (permission.status == "waiting_external_gate_e" || !request.audit.claimBoundary.externalGap.empty()) {
        receipt.status = "waiting_external_evidence";
    } else {
        receipt.status = "ready_local"; // unreachable: a verified packet names an external gap
    }
    receipt.capabilityID = install.capabilityID;
    // The source boundary is a different type holding the same three lists, so they are copied one
    // by one, again in member order.
    receipt.claimBoundary = {request.audit.claimBoundary.provenSourceLocal, request.audit.claimBoundary.proxy,
                             request.audit.claimBoundary.externalGap};
    return receipt;
}

} // namespace NativeAgentTrustUIProjectionRuntime
} // namespace tavrix
