#pragma once
// What installing an agent package would bind, for at most 30 minutes: the draft revision, its
// portable definition, the permission manifest, the package manifest, the registry snapshot and
// the validation outcome, each by digest; the package's identity and trust tuple; the source
// compatibility of every platform the draft targets; nine no-effect flags, all false; and the
// preview's own digest over everything else. The draft runtime writes and checks previews.
//
// JSON form: snake_case keys; "trust_tuple" as in the package manifest document; times as
// "YYYY-MM-DDTHH:MM:SSZ". Reading requires all thirty-one keys with their types
// (JSONDecodingError otherwise) and ignores keys it does not know.

#include "runtime/authoring/NativeAgentPackageManifest.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

struct NativeAgentInstallPreview {
    static constexpr std::string_view schemaName = "tavrix.capability_lifecycle.agent_install_preview.v1";

    struct Compatibility {
        struct Target {
            std::string platform; // "macos" or "windows"
            std::string status;   // "source_compatible", "source_partial", "source_blocked"
            std::vector<std::string> gapHandles;

            bool operator==(const Target&) const = default;
        };

        std::string status; // "compatible", "partial", "blocked"
        std::vector<Target> targets;
        bool actualOSExecutionProven = false;

        bool operator==(const Compatibility&) const = default;
    };

    std::string schema;
    std::int64_t schemaVersion = 0;
    std::string canonicalProfile;
    std::string previewID;
    std::string draftID;
    std::int64_t revision = 0;
    std::string draftDigest;
    std::string definitionDigest;
    std::string permissionManifestDigest;
    std::string packageManifestDigest;
    std::string registryDigest;
    std::string validationDigest;
    std::string family;
    std::string packageID;
    std::string version;
    std::string contentDigest;
    NativeAgentContractTrustTuple trustTuple;
    Compatibility compatibility;
    std::string generatedAt;
    std::string expiresAt;
    bool explicitUserConfirmationRequired = false;
    bool installPerformed = false;
    bool packageCopied = false;
    bool registryCommitted = false;
    bool legacySidecarFallback = false;
    bool networkCalled = false;
    bool credentialAccessed = false;
    bool nativeHostSlotWritten = false;
    bool providerAdapterCreated = false;
    bool upstreamMutated = false;
    std::string previewDigest;

    bool operator==(const NativeAgentInstallPreview&) const = default;

    // Every key but "preview_digest": what the preview digest is taken over.
    [[nodiscard]] nlohmann::json unsignedJSON() const;
};

void to_json(nlohmann::json& out, const NativeAgentInstallPreview::Compatibility::Target& value);
void from_json(const nlohmann::json& in, NativeAgentInstallPreview::Compatibility::Target& value);
void to_json(nlohmann::json& out, const NativeAgentInstallPreview::Compatibility& value);
void from_json(const nlohmann::json& in, NativeAgentInstallPreview::Compatibility& value);
void to_json(nlohmann::json& out, const NativeAgentInstallPreview& value);
void from_json(const nlohmann::json& in, NativeAgentInstallPreview& value);

} // namespace tavrix
