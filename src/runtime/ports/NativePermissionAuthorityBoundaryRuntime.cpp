/*
 * Projects a permission manifest and a requested operation into a status record, without carrying
 * the operation out. project() checks the operation, the manifest and the supplied digest in that
 * order, and only then compares with the bound digest to detect drift. The operation selects a
 * status, and the status in turn selects the resulting state. The json() and fromJSON() pairs
 * translate the records; the manifest's json() is also what gets hashed, so its keys are part of
 * what a digest means.
 */
#include "runtime/ports/NativePermissionAuthorityBoundaryRuntime.hpp"

#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <set>

namespace tavrix {

namespace {

// Accepts 3 to 128 characters starting with a lower-case letter. It applies to the manifest's
// subject and to an external owner's handle.
constexpr std::string_view permissionAuthorityBoundaryIdentifierPattern = "^[a-z][a-z0-9._:-]{2,127}$";

void require(bool holds, NativePermissionAuthorityBoundaryError error) {
    if (!holds) {
        fail(error);
    }
}

// Ascending by code points (UTF-8 bytes order the same) and without repeats.
bool isStrictlySorted(const std::vector<std::string>& values) {
    // Searches for a neighbouring pair that is not strictly ascending, which catches a wrong order
    // and a repeat in one pass: a, b passes, while b, a and a, a fail. Empty and single-element
    // lists pass.
    return std::adjacent_find(values.begin(), values.end(),
                              [](const std::string& a, const std::string& b) { return !(a < b); }) == values.end();
}

// The lists must arrive sorted; they are not sorted here. The digest covers them as given, so one
// set of scopes has one accepted order and therefore one digest.
bool isValidManifest(const NativePermissionAuthorityManifest& manifest) {
    if (!matchesAnchored(permissionAuthorityBoundaryIdentifierPattern, manifest.subject) || manifest.scopes.empty() ||
        !isStrictlySorted(manifest.scopes)) {
        return false;
    }
    for (const std::string& scope : manifest.scopes) {
        // Each scope has to be spelled out: an asterisk at any position refuses the manifest.
        if (!scope.starts_with("authority.") || scope.find('*') != std::string::npos) {
            return false;
        }
    }
    static const std::set<std::string, std::less<>> effectClasses = {"none", "local", "external_manual"};
    // Resources may be empty, unlike scopes, but are held to the same ordering rule.
    return isStrictlySorted(manifest.resources) && effectClasses.contains(manifest.effectClass);
}

// Called for a manual handoff only; the other operations do not look at the external owner.
bool isValidOwner(const NativePermissionAuthorityExternalOwner& owner) {
    static const std::set<std::string, std::less<>> kinds = {"os_permission", "oauth", "credential", "admin"};
    return matchesAnchored(permissionAuthorityBoundaryIdentifierPattern, owner.handle) &&
           isSha256Hex(owner.instructionDigest) && kinds.contains(owner.procedureKind);
}

// An absent value leaves its key out of the object; no null is written.
void putOptional(nlohmann::json& object, const char* key, const std::optional<std::string>& value) {
    if (value) {
        object[key] = *value;
    }
}

} // namespace

NativePermissionAuthorityProjection makeProjection() { return NativePermissionAuthorityProjection(); }

// canonicalDigest() hashes exactly this object. Changing a key or adding a field changes every
// manifest's digest, and digests bound earlier would then show up as drift.
nlohmann::json NativePermissionAuthorityManifest::json() const {
    return {{"subject", subject}, {"scopes", scopes}, {"resources", resources}, {"effect_class", effectClass}};
}

NativePermissionAuthorityManifest NativePermissionAuthorityManifest::fromJSON(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    // Initialised by position, so these lines must follow the order of the struct's members.
    // Subject and effect class are both strings, and the compiler would not notice a swap. Reading
    // checks shape; the manifest rules are applied in project().
    return NativePermissionAuthorityManifest{
        JSONDecoding::requiredString(object, "subject"),
        JSONDecoding::strings(JSONDecoding::required(object, "scopes"), "scopes"),
        JSONDecoding::strings(JSONDecoding::required(object, "resources"), "resources"),
        JSONDecoding::requiredString(object, "effect_class"),
    };
}

nlohmann::json NativePermissionAuthorityExternalOwner::json() const {
    return {{"handle", handle}, {"procedure_kind", procedureKind}, {"instruction_digest", instructionDigest}};
}

NativePermissionAuthorityExternalOwner NativePermissionAuthorityExternalOwner::fromJSON(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    // Three strings by position: a changed member order would still compile and mix up the fields.
    return NativePermissionAuthorityExternalOwner{
        JSONDecoding::requiredString(object, "handle"),
        JSONDecoding::requiredString(object, "procedure_kind"),
        JSONDecoding::requiredString(object, "instruction_digest"),
    };
}

nlohmann::json NativePermissionAuthorityNoEffect::json() const {
    return {{"network_called", networkCalled},
            {"credential_accessed", credentialAccessed},
            {"oauth_performed", oauthPerformed},
            {"os_permission_requested", osPermissionRequested},
            {"provider_called", providerCalled},
            {"external_owner_called", externalOwnerCalled},
            {"shared_registry_written", sharedRegistryWritten},
            {"sidecar_removable", sidecarRemovable}};
}

// The flags in the JSON are not read. Once the value is accepted as an object, the result is a
// default-constructed record, whatever the input says.
NativePermissionAuthorityNoEffect NativePermissionAuthorityNoEffect::fromJSON(const nlohmann::json& value) {
    (void)JSONDecoding::object(value);
    return NativePermissionAuthorityNoEffect{};
}

nlohmann::json NativePermissionAuthorityProjection::json() const {
    nlohmann::json object = {{"schema", schema},
                             {"operation", operation},
                             {"status", status},
                             {"manifest_digest", manifestDigest},
                             {"bound_manifest_digest", boundManifestDigest},
                             {"state_after", stateAfter},
                             {"drifted", drifted},
                             {"no_effect", noEffect.json()}};
    // These four are set only by the manual handoff, so records of the other operations lack the
    // keys.
    putOptional(object, "external_owner_handle", externalOwnerHandle);
    putOptional(object, "procedure_kind", procedureKind);
    putOptional(object, "authority_result", authorityResult);
    putOptional(object, "gate_e_status", gateEStatus);
    return object;
}

NativePermissionAuthorityProjection NativePermissionAuthorityProjection::fromJSON(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    // Fields are taken over as stored. Neither the status nor the digests are recomputed, and
    // fromJSON() does not run the checks of project().
    NativePermissionAuthorityProjection projection;
    projection.schema = JSONDecoding::requiredString(object, "schema");
    projection.operation = JSONDecoding::requiredString(object, "operation");
    projection.status = JSONDecoding::requiredString(object, "status");
    projection.manifestDigest = JSONDecoding::requiredString(object, "manifest_digest");
    projection.boundManifestDigest = JSONDecoding::requiredString(object, "bound_manifest_digest");
    projection.stateAfter = JSONDecoding::requiredString(object, "state_after");
    projection.drifted = JSONDecoding::requiredBoolean(object, "drifted");
    projection.externalOwnerHandle = JSONDecoding::optionalString(object, "external_owner_handle");
    projection.procedureKind = JSONDecoding::optionalString(object, "procedure_kind");
    projection.authorityResult = JSONDecoding::optionalString(object, "authority_result");
    projection.gateEStatus = JSONDecoding::optionalString(object, "gate_e_status");
    projection.noEffect = NativePermissionAuthorityNoEffect::fromJSON(JSONDecoding::required(object, "no_effect"));
    return projection;
}

namespace NativePermissionAuthorityBoundaryRuntime {

std::string canonicalDigest(const nlohmann::json& value) { return PlatformJSON::compactSortedSHA256(value); }

// Goes through json() so that a manifest and its JSON form share one digest.
std::string canonicalDigest(const NativePermissionAuthorityManifest& manifest) {
    return canonicalDigest(manifest.json());
}

NativePermissionAuthorityProjection
project(std::string_view operation, const NativePermissionAuthorityManifest& manifest, std::string_view manifestDigest,
        std::string_view boundManifestDigest,
        const std::optional<NativePermissionAuthorityExternalOwner>& externalOwner) {
    using enum NativePermissionAuthorityBoundaryError;
    // Named because the handoff has no comparison of its own below: once the operation is known to
    // be one of the four, the last branch can only be this one.
    const bool handoff = operation == "external_manual_handoff";
    require(operation == "preview" || operation == "evaluate_drift" || operation == "revoke" || handoff,
            invalidOperation);
    require(isValidManifest(manifest), invalidManifest);
    // The caller's digest must belong to this very manifest; otherwise the drift test would
    // compare a digest unrelated to the scopes being shown. A mismatch is reported as
    // invalidManifest, like a broken manifest rule.
    require(canonicalDigest(manifest) == manifestDigest, invalidManifest);
    // The bound digest "none" stands for no earlier binding and is not drift. Any other text that
    // differs from the current digest is, since the bound value's format is not checked.
    const bool drift = boundManifestDigest != "none" && boundManifestDigest != manifestDigest;

    NativePermissionAuthorityProjection projection = makeProjection();
    projection.schema = std::string(schema);
    projection.operation = std::string(operation);
    projection.manifestDigest = std::string(manifestDigest);
    projection.boundManifestDigest = std::string(boundManifestDigest);
    projection.drifted = drift;
    if (operation == "preview") {
        projection.status = "scope_visible";
        // A preview overrides the computed value, so it reports no drift even when the bound
        // digest differs.
        projection.drifted = false;
    } else if (operation == "evaluate_drift") {
        // The one status that depends on drift. With bound digest X and current digest Y the scope
        // is held; with X and X it is "same_scope".
        projection.status = drift ? "held_scope_drift" : "same_scope";
    } else if (operation == "revoke") {
        // Revocation goes ahead with or without drift, and "drifted" keeps the computed value for
        // the record.
        projection.status = "revoked";
    } else {
        // The owner is required here and must be valid; a missing or malformed one is reported as
        // invalidManifest too. The check precedes every use of the optional.
        require(externalOwner.has_value() && isValidOwner(*externalOwner), invalidManifest);
        projection.status = "waiting_external_gate_e";
        projection.externalOwnerHandle = externalOwner->handle;
        projection.procedureKind = externalOwner->procedureKind;
        // Fixed values: the handoff records that an outside result is awaited and does not claim
        // one.
        projection.authorityResult = "not_observed";
        projection.gateEStatus = "waiting_external_evidence";
    }
    // Derived from the status, so it has to come after the branches above. "visible" covers both
    // "scope_visible" and "same_scope"; a new status would also land there unless it gets its own
    // case.
    projection.stateAfter = projection.status == "revoked"                   ? "revoked"
                            : projection.status == "held_scope_drift"        ? "held"
                            : projection.status == "waiting_external_gate_e" ? "external_manual"
                                                                             : "visible";
    return projection;
}

} // namespace NativePermissionAuthorityBoundaryRuntime
} // namespace tavrix
