#pragma once
// A capability package manifest, "tavrix.capability_lifecycle.package_manifest.v1": which package
// in which version, its content digest, where it came from, who publishes it under which trust,
// the packages it needs, the action handles it offers, six safety attestations and the digest of
// the manifest itself. The system only reads, checks and digests manifests; it never writes one.
// The checks and digests live in NativeCapabilityManifestClassificationRuntime.
//
// JSON form: one object with the eighteen snake-case keys below; "source" and "trust_tuple"
// nested objects, "dependencies" a list of objects, "action_handles" a list of strings,
// "schema_version" an integer, the attestations booleans. Reading requires every key, ignores
// keys it does not name and refuses a value of the wrong type (JSONDecodingError).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tavrix {

struct NativeCapabilityPackageManifestDocument {
    // The origin of the content.
    struct Source {
        std::string kind;
        std::string provenanceHandle;
        std::string sourceDigest;

        friend bool operator==(const Source&, const Source&) = default;
        [[nodiscard]] nlohmann::json toJSON() const;
        [[nodiscard]] static Source fromJSON(const nlohmann::json& json);
    };

    // The publisher's trust binding.
    struct TrustTuple {
        std::string publisherID;
        std::string trustDomain;
        std::string authorityScope;
        std::string updateChannel;

        friend bool operator==(const TrustTuple&, const TrustTuple&) = default;
        [[nodiscard]] nlohmann::json toJSON() const;
        [[nodiscard]] static TrustTuple fromJSON(const nlohmann::json& json);
    };

    // One required package, named by an exact version.
    struct Dependency {
        std::string packageID;
        std::string versionRange;
        std::string contentDigest;

        friend bool operator==(const Dependency&, const Dependency&) = default;
        [[nodiscard]] nlohmann::json toJSON() const;
        [[nodiscard]] static Dependency fromJSON(const nlohmann::json& json);
    };

    std::string schema;
    std::int64_t schemaVersion = 0;
    std::string canonicalProfile;
    std::string family;
    std::string packageID;
    std::string version;
    std::string contentDigest;
    Source source;
    TrustTuple trustTuple;
    std::vector<Dependency> dependencies;
    std::vector<std::string> actionHandles;
    bool immutableSource = false;
    bool allowlistVerified = false;
    bool hashVerified = false;
    bool rollbackAvailable = false;
    bool nativeHostSlotWrite = false;
    bool upstreamMutation = false;
    std::string manifestDigest;

    friend bool operator==(const NativeCapabilityPackageManifestDocument&,
                           const NativeCapabilityPackageManifestDocument&) = default;

    // The manifest without "manifest_digest": what its digest is taken over.
    [[nodiscard]] nlohmann::json projectionJSON() const;
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeCapabilityPackageManifestDocument fromJSON(const nlohmann::json& json);
};

} // namespace tavrix
