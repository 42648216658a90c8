#pragma once
// The package manifest an agent package is offered for installation with: its identity (family,
// package id, version, content digest), the permission manifest digest it shares with the agent's
// draft, its source, its publisher's trust tuple, the packages it needs, the lifecycle actions it
// offers, four attestations that must hold, six no-effect flags that must be false and its own
// canonical digest. A plain value: the draft runtime checks it, digests it and turns it into the
// capability lifecycle's package manifest document ("tavrix.capability_lifecycle.package_manifest.v1").
//
// JSON form: the field names as keys at the top level; "source" with "kind", "provenance_handle",
// "source_digest"; each dependency with "package_id", "version_range", "content_digest";
// "trustTuple" with the lifecycle's "publisherID", "trustDomain", "authorityScope",
// "updateChannel". Reading requires every key of every level (JSONDecodingError otherwise) and
// ignores keys it does not know.

#include "runtime/capability/NativeCapabilityLifecycleRecord.hpp"
#include "runtime/capability/NativeCapabilityPackageManifestDocument.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

// The trust tuple as documents carry it ("publisher_id", "trust_domain", "authority_scope",
// "update_channel").
using NativeAgentContractTrustTuple = NativeCapabilityPackageManifestDocument::TrustTuple;
// The canonical document of a manifest: the lifecycle's own record, so what authoring writes the
// lifecycle reads as it is.
using NativeAgentPackageManifestDocument = NativeCapabilityPackageManifestDocument;

struct NativeAgentPackageManifest {
    using Source = NativeCapabilityPackageManifestDocument::Source;
    using Dependency = NativeCapabilityPackageManifestDocument::Dependency;

    std::string family;
    std::string packageID;
    std::string version;
    std::string contentDigest;
    std::string permissionManifestDigest; // compared with the draft's, never in the document
    bool providerAdapterCreated = false;
    bool processStarted = false;
    bool networkCalled = false;
    bool credentialAccessed = false;
    bool nativeHostSlotWritten = false;
    bool upstreamMutated = false;
    std::string canonicalManifestDigest;
    Source source;
    NativeCapabilityTrustTuple trustTuple;
    std::vector<Dependency> dependencies;
    std::vector<std::string> actionHandles;
    bool immutableSource = false;
    bool allowlistVerified = false;
    bool hashVerified = false;
    bool rollbackAvailable = false;

    NativeAgentPackageManifest() = default;
    // Stores every value as given; no rule is applied. Without `source`: kind "product_bundle",
    // provenance "package." + `packageID`, source digest `contentDigest`. Without `trustTuple`:
    // ("tavrix.publisher", "tavrix.local", "authority.local.read", "local").
    NativeAgentPackageManifest(std::string family, std::string packageID, std::string version,
                               std::string contentDigest, std::string permissionManifestDigest,
                               bool providerAdapterCreated, bool processStarted, bool networkCalled,
                               bool credentialAccessed, bool nativeHostSlotWritten, bool upstreamMutated,
                               std::string canonicalManifestDigest, std::optional<Source> source,
                               std::optional<NativeCapabilityTrustTuple> trustTuple,
                               std::vector<Dependency> dependencies, std::vector<std::string> actionHandles,
                               bool immutableSource, bool allowlistVerified, bool hashVerified, bool rollbackAvailable);

    bool operator==(const NativeAgentPackageManifest&) const = default;

    // The four trust values in the document's form.
    [[nodiscard]] NativeAgentContractTrustTuple contractTrustTuple() const;
};

void to_json(nlohmann::json& out, const NativeAgentPackageManifest& value);
void from_json(const nlohmann::json& in, NativeAgentPackageManifest& value);

} // namespace tavrix
