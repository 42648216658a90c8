/*
 * Turns an install preview and its nested compatibility report into JSON and back. Writing goes
 * through one member that builds the document without its digest; the full form is that document
 * plus the digest, so both share one list of keys. Reading decodes into a fresh value and assigns
 * it to the destination last, so input that throws part way leaves the destination as it was. The
 * converters nest: the preview's reader and writer reach those for the report and its targets
 * through the JSON library's lookup by type.
 */
#include "runtime/authoring/NativeAgentInstallPreview.hpp"

#include "runtime/json/JSONDecoding.hpp"

#include <utility>

namespace tavrix {

namespace {
using JSON = nlohmann::json;
} // namespace
using Preview = NativeAgentInstallPreview;
using Compatibility = NativeAgentInstallPreview::Compatibility;
using Target = NativeAgentInstallPreview::Compatibility::Target;
namespace D = JSONDecoding;

void to_json(JSON& out, const Target& t) {
    out = JSON{{"platform", t.platform}, {"status", t.status}, {"gap_handles", t.gapHandles}};
}

void from_json(const JSON& in, Target& t) {
    const JSON& object = D::object(in);
    // The braces fill Target by position and are evaluated left to right, so the three reads must
    // keep the order in which the struct declares its fields.
    t = Target{D::requiredString(object, "platform"), D::requiredString(object, "status"),
               D::strings(D::required(object, "gap_handles"), "gap_handles")};
}

void to_json(JSON& out, const Compatibility& c) {
    // The vector is converted target by target with the overload above; without targets it is
    // written as [], which the reader below accepts as an empty list.
    out = JSON{{"status", c.status}, {"targets", c.targets}, {"actual_os_execution_proven", c.actualOSExecutionProven}};
}

void from_json(const JSON& in, Compatibility& c) {
    const JSON& object = D::object(in);
    Compatibility out;
    out.status = D::requiredString(object, "status");
    const JSON& targets = D::required(object, "targets");
    // A range loop over a JSON object visits its values, so without this check {"x": {...}} would
    // pass for a list of one target.
    if (!targets.is_array()) D::corrupted("targets", "not a list");
    for (const JSON& target : targets)
        out.targets.push_back(target.get<Target>());
    out.actualOSExecutionProven = D::requiredBoolean(object, "actual_os_execution_proven");
    c = std::move(out);
}

// Adding, renaming or dropping a key here changes what the digest covers, and from_json below
// needs the matching change. The order of the entries does not matter, because the library's
// default object keeps its keys sorted. The digest itself stays out, since it cannot cover its own
// value.
JSON Preview::unsignedJSON() const {
    return JSON{{"schema", schema},
                {"schema_version", schemaVersion},
                {"canonical_profile", canonicalProfile},
                {"preview_id", previewID},
                {"draft_id", draftID},
                {"revision", revision},
                {"draft_digest", draftDigest},
                {"definition_digest", definitionDigest},
                {"permission_manifest_digest", permissionManifestDigest},
                {"package_manifest_digest", packageManifestDigest},
                {"registry_digest", registryDigest},
                {"validation_digest", validationDigest},
                {"family", family},
                {"package_id", packageID},
                {"version", version},
                {"content_digest", contentDigest},
                {"trust_tuple", trustTuple.toJSON()},
                {"compatibility", compatibility},
                {"generated_at", generatedAt},
                {"expires_at", expiresAt},
                {"explicit_user_confirmation_required", explicitUserConfirmationRequired},
                {"install_performed", installPerformed},
                {"package_copied", packageCopied},
                {"registry_committed", registryCommitted},
                {"legacy_sidecar_fallback", legacySidecarFallback},
                {"network_called", networkCalled},
                {"credential_accessed", credentialAccessed},
                {"native_host_slot_written", nativeHostSlotWritten},
                {"provider_adapter_created", providerAdapterCreated},
                {"upstream_mutated", upstreamMutated}};
}

void to_json(JSON& out, const Preview& p) {
    out = p.unsignedJSON();
    // Copied from the field, not computed, so the digest has to be set after the last change to
    // any other field.
    out["preview_digest"] = p.previewDigest;
}

void from_json(const JSON& in, Preview& p) {
    const JSON& o = D::object(in);
    Preview out;
    out.schema = D::requiredString(o, "schema");
    out.schemaVersion = D::requiredInt64(o, "schema_version");
    out.canonicalProfile = D::requiredString(o, "canonical_profile");
    out.previewID = D::requiredString(o, "preview_id");
    out.draftID = D::requiredString(o, "draft_id");
    out.revision = D::requiredInt64(o, "revision");
    out.draftDigest = D::requiredString(o, "draft_digest");
    out.definitionDigest = D::requiredString(o, "definition_digest");
    out.permissionManifestDigest = D::requiredString(o, "permission_manifest_digest");
    out.packageManifestDigest = D::requiredString(o, "package_manifest_digest");
    out.registryDigest = D::requiredString(o, "registry_digest");
    out.validationDigest = D::requiredString(o, "validation_digest");
    out.family = D::requiredString(o, "family");
    out.packageID = D::requiredString(o, "package_id");
    out.version = D::requiredString(o, "version");
    out.contentDigest = D::requiredString(o, "content_digest");
    out.trustTuple = NativeAgentContractTrustTuple::fromJSON(D::required(o, "trust_tuple"));
    // Runs the Compatibility overload above, so one target that fails to decode fails the whole
    // preview.
    out.compatibility = D::required(o, "compatibility").get<Compatibility>();
    // Both times stay text exactly as received, so a decoded preview gives unsignedJSON the same
    // strings again; nothing here compares them with a clock.
    out.generatedAt = D::requiredString(o, "generated_at");
    out.expiresAt = D::requiredString(o, "expires_at");
    // From here to upstream_mutated the flags are stored as read: true decodes as readily as
    // false, so code that relies on a value must test it after decoding.
    out.explicitUserConfirmationRequired = D::requiredBoolean(o, "explicit_user_confirmation_required");
    out.installPerformed = D::requiredBoolean(o, "install_performed");
    out.packageCopied = D::requiredBoolean(o, "package_copied");
    out.registryCommitted = D::requiredBoolean(o, "registry_committed");
    out.legacySidecarFallback = D::requiredBoolean(o, "legacy_sidecar_fallback");
    out.networkCalled = D::requiredBoolean(o, "network_called");
    out.credentialAccessed = D::requiredBoolean(o, "credential_accessed");
    out.nativeHostSlotWritten = D::requiredBoolean(o, "native_host_slot_written");
    out.providerAdapterCreated = D::requiredBoolean(o, "provider_adapter_created");
    out.upstreamMutated = D::requiredBoolean(o, "upstream_mutated");
    out.previewDigest = D::requiredString(o, "preview_digest");
    p = std::move(out);
}

} // namespace tavrix
