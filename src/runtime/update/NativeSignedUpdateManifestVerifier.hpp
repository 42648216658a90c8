#pragma once
// Decides whether a server update manifest may drive an update of the running application.
// Pure and stateless: raw manifest bytes, the trusted Ed25519 key and key id, the configured
// origin and channel, the running platform, architecture, version and build, the expected
// publisher, the time and the channel's last accepted replay state go in; a verification
// (the offer for the policy, the next replay state, the selected artifact) or one of five
// typed refusals comes out. Reads no file, opens no socket.
//
// Manifest: {"schema":"tavrix.server_update_manifest.v1","signed":{...},"signatures":[...]}.
// The signature covers the canonical signed payload: "signed" parsed and written again with
// PlatformJSON::compactSorted (no blanks, keys sorted, "/" not escaped), so the served
// document's spacing and key order do not matter. Its SHA-256 (lower-case hex) names the
// manifest in the offer, the selection and the replay state. An integer in the document is a
// JSON integer within signed 64 bits; a number written with a fraction or exponent is not.
//
// Order of checks (the first failure wins): request (invalidRequest) -> document shape
// (invalidManifest) -> signature (signatureRejected) -> artifact selection, signed fields,
// newer than the running build, artifact rules (policyRejected) -> replay (replayRejected)
// -> archive fields (policyRejected). Errors carry no text.

#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/update/NativeUpdatePolicyRecords.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeSignedUpdateManifestVerifierError, invalidRequest, invalidManifest, signatureRejected,
                   policyRejected, replayRejected)

// The last accepted manifest of one channel; also the file of NativeUpdateReplayStateStore.
struct NativeUpdateReplayState {
    std::string channel;
    std::int64_t highestSequence = 0; // 0: none accepted yet
    std::string highestVersion;
    std::int64_t highestBuild = 0;
    std::string lastManifestDigest; // empty, or 64 lower-case hex digits
    std::string lastKeyID;          // empty, or [A-Za-z0-9._-]+

    [[nodiscard]] nlohmann::json toJSON() const;
    // All six keys required with their types (integers as JSON integers within 64 bits);
    // throws JSONDecodingError.
    [[nodiscard]] static NativeUpdateReplayState fromJSON(const nlohmann::json& json);
    friend bool operator==(const NativeUpdateReplayState&, const NativeUpdateReplayState&) = default;
};

struct NativeSignedUpdateSelection {
    std::string manifestID;
    std::int64_t sequence = 0;
    std::string channel;
    std::string artifactID;
    std::string platform;             // as requested
    std::string artifactArchitecture; // the artifact's "arch", possibly "universal"
    std::string artifactTarget;
    std::string signatureKeyID;
    std::string canonicalSignedPayloadDigest;

    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeSignedUpdateSelection fromJSON(const nlohmann::json& json);
    friend bool operator==(const NativeSignedUpdateSelection&, const NativeSignedUpdateSelection&) = default;
};

struct NativeSignedUpdateManifestVerification {
    NativeUpdateManifest manifest;
    NativeUpdateReplayState nextReplayState;
    NativeSignedUpdateSelection selection;

    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeSignedUpdateManifestVerification fromJSON(const nlohmann::json& json);
    friend bool operator==(const NativeSignedUpdateManifestVerification&,
                           const NativeSignedUpdateManifestVerification&) = default;
};

namespace NativeSignedUpdateManifestVerifier {

inline constexpr std::string_view manifestSchema = "tavrix.server_update_manifest.v1";
inline constexpr std::string_view productID = "tavrix";
inline constexpr std::string_view macOSBundleID = "me.pelor.tavrix";
inline constexpr std::string_view windowsProductID = "com.morlenn.tavrix";
inline constexpr std::int64_t updaterProtocol = 1;
inline constexpr std::int64_t maximumArtifactBytes = 2147483648; // inclusive
// "native_signature_format" of a macOS archive: the updater framework's Ed25519 archive
// signature. Compared exactly.
inline constexpr std::string_view macOSNativeSignatureFormat = "sparkle-ed25519";
inline constexpr std::string_view windowsNativeSignatureFormat = "tauri-minisign";

// See the file comment. `platform` is "macos" or "windows"; the team id may be empty for
// windows and the publisher for macos.
[[nodiscard]] NativeSignedUpdateManifestVerification
verify(ByteView rawManifest, ByteView publicKey, std::string_view trustedKeyID, std::string_view origin,
       std::string_view channel, std::string_view platform, std::string_view architecture,
       std::string_view currentVersion, std::int64_t currentBuild, std::string_view macOSPublisherTeamID,
       std::string_view windowsPublisher, WallTime now, const NativeUpdateReplayState& previousReplayState);

// A parsed semantic version (Semantic Versioning 2.0.0); build metadata is dropped.
struct SemanticVersion {
    struct Identifier {
        bool numeric = false;
        std::int64_t number = 0; // when numeric
        std::string text;        // as written
        friend bool operator==(const Identifier&, const Identifier&) = default;
    };
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t patch = 0;
    std::vector<Identifier> preRelease;
    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// The steps of verify, each usable on its own.

// "https://" + lower-case host [+ ":" + port] of an origin with scheme "https", a host, no
// user, password, query or fragment, and a path that is empty or "/"; nothing otherwise.
[[nodiscard]] std::optional<std::string> exactOrigin(std::string_view origin);
// The architecture when (platform, architecture) is one of (macos, arm64), (macos, x86_64),
// (windows, aarch64), (windows, x86_64).
[[nodiscard]] std::optional<std::string> normalizedArchitecture(std::string_view platform,
                                                                std::string_view architecture);
[[nodiscard]] std::optional<SemanticVersion> semanticVersion(std::string_view text);
// Precedence: -1, 0 or 1.
[[nodiscard]] int compare(const SemanticVersion& left, const SemanticVersion& right);
[[nodiscard]] bool validReplayState(const NativeUpdateReplayState& state);
// Exactly one entry with the trusted key id, algorithm "ed25519", a 64-byte base64 signature
// that verifies over `payload`.
[[nodiscard]] bool verifySignature(const nlohmann::json& signatures, ByteView payload, ByteView publicKey,
                                   std::string_view trustedKeyID);
// The one artifact for the machine, or nothing when none or more than one match.
[[nodiscard]] const nlohmann::json* selectArtifact(const nlohmann::json& artifacts, std::string_view platform,
                                                   std::string_view architecture);
[[nodiscard]] bool validArtifact(const nlohmann::json& artifact, std::string_view expectedOrigin,
                                 std::string_view platform, std::string_view requestedArchitecture,
                                 std::string_view macOSPublisherTeamID, std::string_view windowsPublisher);
// The artifact address: https, a host, no user, password or fragment, a non-empty path.
[[nodiscard]] std::optional<std::string> requiredURL(const nlohmann::json& value);
[[nodiscard]] std::optional<std::string> originOfArtifactURL(std::string_view url);
[[nodiscard]] std::optional<std::string> requiredDigest(const nlohmann::json& value);
[[nodiscard]] std::optional<std::int64_t> requiredArtifactSize(const nlohmann::json& value);
[[nodiscard]] bool validDigest(std::string_view text);
// An RFC 3339 date-time with a zone designator, with or without fractional seconds.
[[nodiscard]] std::optional<WallTime> parseRFC3339(const nlohmann::json& value);
[[nodiscard]] std::string sha256(ByteView bytes);
[[nodiscard]] std::optional<std::string> nonEmptyString(const nlohmann::json* value);
// A JSON integer within signed 64 bits, at least 1.
[[nodiscard]] std::optional<std::int64_t> positiveInt(const nlohmann::json* value);
[[nodiscard]] bool equalStringArray(const nlohmann::json* value, const std::vector<std::string_view>& expected);

} // namespace NativeSignedUpdateManifestVerifier
} // namespace tavrix
