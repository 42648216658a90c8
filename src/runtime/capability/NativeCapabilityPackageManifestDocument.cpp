/*
 * Converts a manifest to and from JSON key by key, looking only at presence and type and never at
 * whether a value is acceptable. The nested parts convert themselves and the manifest's own
 * functions put them together. Writing has one list of keys, in projectionJSON, which toJSON
 * extends by the digest, so the digested form and the full form cannot drift apart. Reading names
 * the keys again, so a new field has to be added on both sides.
 */
#include "runtime/capability/NativeCapabilityPackageManifestDocument.hpp"

#include "runtime/json/JSONDecoding.hpp"

namespace tavrix {

namespace {
using JSON = nlohmann::json;
} // namespace
using CapabilityPackageManifestDocumentManifest = NativeCapabilityPackageManifestDocument;
namespace D = JSONDecoding;

// These keys and values are part of what the manifest digest is taken over: renaming a key changes
// the digest of every manifest.
JSON CapabilityPackageManifestDocumentManifest::TrustTuple::toJSON() const {
    return JSON{{"publisher_id", publisherID},
                {"trust_domain", trustDomain},
                {"authority_scope", authorityScope},
                {"update_channel", updateChannel}};
}

CapabilityPackageManifestDocumentManifest::TrustTuple
CapabilityPackageManifestDocumentManifest::TrustTuple::fromJSON(const JSON& json) {
    const JSON& trust = D::object(json);
    // The values fill the members by position, in the order the struct declares them. All four are
    // strings, so a swapped pair would still compile and would put values under the wrong names.
    return {D::requiredString(trust, "publisher_id"), D::requiredString(trust, "trust_domain"),
            D::requiredString(trust, "authority_scope"), D::requiredString(trust, "update_channel")};
}

JSON CapabilityPackageManifestDocumentManifest::Source::toJSON() const {
    return JSON{{"kind", kind}, {"provenance_handle", provenanceHandle}, {"source_digest", sourceDigest}};
}

CapabilityPackageManifestDocumentManifest::Source
CapabilityPackageManifestDocumentManifest::Source::fromJSON(const JSON& json) {
    const JSON& source = D::object(json);
    // Filled by position as well: the order has to stay kind, provenanceHandle, sourceDigest.
    return {D::requiredString(source, "kind"), D::requiredString(source, "provenance_handle"),
            D::requiredString(source, "source_digest")};
}

JSON CapabilityPackageManifestDocumentManifest::Dependency::toJSON() const {
    return JSON{{"package_id", packageID}, {"version_range", versionRange}, {"content_digest", contentDigest}};
}

CapabilityPackageManifestDocumentManifest::Dependency
CapabilityPackageManifestDocumentManifest::Dependency::fromJSON(const JSON& json) {
    const JSON& dependency = D::object(json);
    // Also by position. The version range is taken as plain text; its form is not looked at here.
    return {D::requiredString(dependency, "package_id"), D::requiredString(dependency, "version_range"),
            D::requiredString(dependency, "content_digest")};
}

// Object keys are sorted by the JSON library, so the order they are written in here does not
// matter. The lists keep their stored order: the same dependencies or action handles in another
// order give another projection.
JSON CapabilityPackageManifestDocumentManifest::projectionJSON() const {
    // Starting from an array makes a manifest without dependencies write []; a default JSON value
    // would stay null.
    JSON dependencyList = JSON::array();
    for (const auto& dependency : dependencies)
        dependencyList.push_back(dependency.toJSON());
    return JSON{{"schema", schema},
                {"schema_version", schemaVersion},
                {"canonical_profile", canonicalProfile},
                {"family", family},
                {"package_id", packageID},
                {"version", version},
                {"content_digest", contentDigest},
                {"source", source.toJSON()},
                {"trust_tuple", trustTuple.toJSON()},
                {"dependencies", std::move(dependencyList)},
                {"action_handles", actionHandles},
                {"immutable_source", immutableSource},
                {"allowlist_verified", allowlistVerified},
                {"hash_verified", hashVerified},
                {"rollback_available", rollbackAvailable},
                {"native_host_slot_write", nativeHostSlotWrite},
                {"upstream_mutation", upstreamMutation}};
}

JSON CapabilityPackageManifestDocumentManifest::toJSON() const {
    JSON json = projectionJSON();
    // Copies the stored digest as it is; nothing is recomputed, so a field changed after reading
    // is written next to the old digest.
    json["manifest_digest"] = manifestDigest;
    return json;
}

// Fills a local manifest that is returned only after the last key was read, so a caller never gets
// a partly read one. The schema, family and digest are taken as they come: a schema_version of 7
// reads without complaint.
CapabilityPackageManifestDocumentManifest CapabilityPackageManifestDocumentManifest::fromJSON(const JSON& json) {
    const JSON& object = D::object(json);
    CapabilityPackageManifestDocumentManifest manifest;
    manifest.schema = D::requiredString(object, "schema");
    manifest.schemaVersion = D::requiredInt64(object, "schema_version");
    manifest.canonicalProfile = D::requiredString(object, "canonical_profile");
    manifest.family = D::requiredString(object, "family");
    manifest.packageID = D::requiredString(object, "package_id");
    manifest.version = D::requiredString(object, "version");
    manifest.contentDigest = D::requiredString(object, "content_digest");
    manifest.source = Source::fromJSON(D::required(object, "source"));
    manifest.trustTuple = TrustTuple::fromJSON(D::required(object, "trust_tuple"));
    const JSON& dependencies = D::required(object, "dependencies");
    // Iteration alone would not catch a wrong type: null would pass as an empty list, and an
    // object would be walked through its values. An empty list is accepted.
    if (!dependencies.is_array()) D::corrupted("dependencies", "not a list");
    for (const JSON& entry : dependencies)
        manifest.dependencies.push_back(Dependency::fromJSON(entry));
    manifest.actionHandles = D::strings(D::required(object, "action_handles"), "action_handles");
    // The six attestations must be present, but either value is accepted; false is kept as read.
    manifest.immutableSource = D::requiredBoolean(object, "immutable_source");
    manifest.allowlistVerified = D::requiredBoolean(object, "allowlist_verified");
    manifest.hashVerified = D::requiredBoolean(object, "hash_verified");
    manifest.rollbackAvailable = D::requiredBoolean(object, "rollback_available");
    manifest.nativeHostSlotWrite = D::requiredBoolean(object, "native_host_slot_write");
    manifest.upstreamMutation = D::requiredBoolean(object, "upstream_mutation");
    manifest.manifestDigest = D::requiredString(object, "manifest_digest");
    return manifest;
}

} // namespace tavrix
