#pragma once
// The authorization to install one agent capability, as agent authoring issues it from a fresh
// install preview: `installAuthorized` false when issued and true once the person confirmed it
// and nothing it binds had changed; the six no-effect flags false. An in-memory value with no
// JSON form. The capability lifecycle's install reads every field but `draftID`, `revision` and
// `issuedAt`, and never stores or changes it.

#include "runtime/capability/NativeCapabilityLifecycleRecord.hpp"
#include "runtime/foundation/Clock.hpp"

#include <cstdint>
#include <string>
#include <tuple>

namespace tavrix {

struct NativeAgentInstallAuthorization {
    std::string draftID;
    std::int64_t revision = 0;
    // SHA-256 digests of the draft's documents, 64 lower-case hex digits each.
    std::string definitionDigest;
    std::string manifestDigest;
    std::string registryDigest;
    std::string permissionManifestDigest;
    std::string draftDigest;
    std::string validationDigest;
    std::string previewDigest;
    NativeCapabilityTrustTuple trustTuple;
    // After this point in time the authorization is void.
    WallTime expiresAt;
    bool providerAdapterCreated = false;
    bool processStarted = false;
    bool networkCalled = false;
    bool credentialAccessed = false;
    bool nativeHostSlotWritten = false;
    bool upstreamMutated = false;
    std::string capabilityID;
    std::string packageVersion;
    std::string contentDigest;
    bool installAuthorized = false;
    // When it was issued: the generation time of the preview it was derived from, which a
    // confirmation derives again. Left out of ==.
    WallTime issuedAt;

    bool operator==(const NativeAgentInstallAuthorization& other) const {
        return std::tie(draftID, revision, definitionDigest, manifestDigest, registryDigest, permissionManifestDigest,
                        draftDigest, validationDigest, previewDigest, trustTuple, expiresAt, providerAdapterCreated,
                        processStarted, networkCalled, credentialAccessed, nativeHostSlotWritten, upstreamMutated,
                        capabilityID, packageVersion, contentDigest, installAuthorized) ==
               std::tie(other.draftID, other.revision, other.definitionDigest, other.manifestDigest,
                        other.registryDigest, other.permissionManifestDigest, other.draftDigest, other.validationDigest,
                        other.previewDigest, other.trustTuple, other.expiresAt, other.providerAdapterCreated,
                        other.processStarted, other.networkCalled, other.credentialAccessed,
                        other.nativeHostSlotWritten, other.upstreamMutated, other.capabilityID, other.packageVersion,
                        other.contentDigest, other.installAuthorized);
    }
};

} // namespace tavrix
