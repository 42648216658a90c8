#pragma once
// What a requested authority operation ("preview", "evaluate_drift", "revoke",
// "external_manual_handoff") would mean for the scopes one permission-authority manifest grants:
// still visible, drifted from the manifest a caller bound earlier, revoked, or waiting for an
// external owner's manual gate. Nothing of it is performed: the projection
// ("tavrix.permission_authority_boundary.v1") carries a no-effect block that is always all false,
// and is made only when the caller presents the manifest's own canonical digest (SHA-256 of the
// platform's compact sorted JSON, "/" unescaped).
//
// The JSON forms are shared with the agent verification projections, which carry and compare
// these documents: snake_case keys; decoding needs every non-optional key and ignores unknown
// ones; optional members may be missing or null and are left out when encoding; the no-effect
// block decodes from any object as all false. Pure; no state.

#include "runtime/foundation/Error.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativePermissionAuthorityBoundaryError, invalidManifest, staleManifestDigest, invalidOperation)

struct NativePermissionAuthorityManifest {
    std::string subject;
    std::vector<std::string> scopes;
    std::vector<std::string> resources;
    std::string effectClass;

    // {"effect_class", "resources", "scopes", "subject"}
    [[nodiscard]] nlohmann::json json() const;
    // JSONDecodingError for a missing key or a value of the wrong type.
    [[nodiscard]] static NativePermissionAuthorityManifest fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativePermissionAuthorityManifest&,
                           const NativePermissionAuthorityManifest&) = default;
};

struct NativePermissionAuthorityExternalOwner {
    std::string handle;
    std::string procedureKind;
    // Checked, never copied into a projection.
    std::string instructionDigest;

    // {"handle", "instruction_digest", "procedure_kind"}
    [[nodiscard]] nlohmann::json json() const;
    [[nodiscard]] static NativePermissionAuthorityExternalOwner fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativePermissionAuthorityExternalOwner&,
                           const NativePermissionAuthorityExternalOwner&) = default;
};

// Eight constants, all false. Encodes all eight keys; decodes from any JSON object.
struct NativePermissionAuthorityNoEffect {
    static constexpr bool networkCalled = false;
    static constexpr bool credentialAccessed = false;
    static constexpr bool oauthPerformed = false;
    static constexpr bool osPermissionRequested = false;
    static constexpr bool providerCalled = false;
    static constexpr bool externalOwnerCalled = false;
    static constexpr bool sharedRegistryWritten = false;
    static constexpr bool sidecarRemovable = false;

    [[nodiscard]] nlohmann::json json() const;
    // typeMismatch unless `value` is an object; its members are not read.
    [[nodiscard]] static NativePermissionAuthorityNoEffect fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativePermissionAuthorityNoEffect&, const NativePermissionAuthorityNoEffect&) {
        return true;
    }
};

class NativePermissionAuthorityProjection {
  public:
    std::string schema;
    std::string operation;
    std::string status;
    std::string manifestDigest;
    std::string boundManifestDigest;
    // "visible", "held", "revoked" or "external_manual".
    std::string stateAfter;
    bool drifted = false;
    // Hand-off only.
    std::optional<std::string> externalOwnerHandle;
    std::optional<std::string> procedureKind;
    std::optional<std::string> authorityResult;
    std::optional<std::string> gateEStatus;
    NativePermissionAuthorityNoEffect noEffect;

    // Absent optionals are left out; the other eight keys are always written.
    [[nodiscard]] nlohmann::json json() const;
    [[nodiscard]] static NativePermissionAuthorityProjection fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativePermissionAuthorityProjection&,
                           const NativePermissionAuthorityProjection&) = default;

  private:
    NativePermissionAuthorityProjection() = default;
    friend NativePermissionAuthorityProjection makeProjection();
};

namespace NativePermissionAuthorityBoundaryRuntime {

inline constexpr std::string_view schema = "tavrix.permission_authority_boundary.v1";

// SHA-256 of the compact sorted JSON of a value (the writer's own refusal passes through).
[[nodiscard]] std::string canonicalDigest(const nlohmann::json& value);
[[nodiscard]] std::string canonicalDigest(const NativePermissionAuthorityManifest& manifest);

// The projection of `operation` on a valid manifest whose canonical digest is `manifestDigest`.
// invalidOperation for an unknown operation (checked first); invalidManifest for a manifest that
// breaks its rules, another digest, or a hand-off without a valid external owner.
[[nodiscard]] NativePermissionAuthorityProjection
project(std::string_view operation, const NativePermissionAuthorityManifest& manifest, std::string_view manifestDigest,
        std::string_view boundManifestDigest,
        const std::optional<NativePermissionAuthorityExternalOwner>& externalOwner = std::nullopt);

} // namespace NativePermissionAuthorityBoundaryRuntime
} // namespace tavrix
