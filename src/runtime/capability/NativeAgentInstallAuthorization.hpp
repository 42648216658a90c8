#pragma once
// The authorization to install one agent capability, as agent authoring issues it from a fresh
// install preview: `installAuthorized` false when issued and true once the person confirmed it
// and nothing it binds had changed; the six no-effect flags false. An in-memory value with no
// JSON form. The capability lifecycle's install reads every field but `draftID` and `revision`,
// and never stores or changes it.

#include "capability/NativeCapabilityLifecycleRecord.hpp"
#include "foundation/Clock.hpp"

#include <cstdint>
#include <string>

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

    bool operator==(const NativeAgentInstallAuthorization&) const = default;
};

} // namespace tavrix
