#pragma once
// The update configuration of this build, read from the information dictionary (TavrixAppInfo),
// and the fetch of the channel's signed manifest from the update origin. Either every key is
// present, typed and consistent, and there is a configuration, or there is none (no message):
//   TAVRIXServerUpdaterEnabled          boolean true
//   TAVRIXUpdateOrigin                  "https://host[:port]", one trailing "/" dropped
//   TAVRIXUpdaterFeedURL                exactly <origin>/v1/updates/linux/<channel>/appcast.xml
//   TAVRIXUpdaterArchivePublicKey       Base64 of 32 bytes, kept as written
//   TAVRIXUpdaterVerifyBeforeExtraction boolean true
//   TAVRIXUpdateManifestPublicKey       Base64 of the 32-byte Ed25519 manifest key
//   TAVRIXUpdateChannel                 "stable", "beta", "dev" or "recovery"
//   TAVRIXUpdateKeyID                   [A-Za-z0-9._-]+
//   TAVRIXUpdatePublicKeyFingerprint    lower-case hex SHA-256 of the manifest key
//   TAVRIXMacOSPublisherTeamID          non-empty
//   TAVRIXUpdateCheckIntervalSeconds    a string of 3600 to 604800
// Errors of the update controller are UpdateError: domain "TavrixUpdate", a code and a fixed
// Korean description that the person sees.

#include "app/update/UpdateHTTPTransport.hpp"
#include "runtime/foundation/Bytes.hpp"

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavrix {

class UpdateError : public std::runtime_error {
  public:
    static constexpr const char* domain = "TavrixUpdate";
    UpdateError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    [[nodiscard]] int code() const noexcept { return code_; }
    [[nodiscard]] std::string localizedDescription() const { return what(); }

  private:
    int code_;
};

[[nodiscard]] UpdateError updateError(int code, const std::string& message);

struct UpdateConfiguration {
    std::string origin; // as written, without its one trailing "/"
    std::string feedURL;
    std::string channel;
    std::string keyID;
    Bytes manifestPublicKey;
    std::string publicKeyFingerprint;
    std::string archivePublicKeyBase64;
    std::string macOSPublisherTeamID;
    std::uint64_t checkIntervalSeconds = 0;
};

namespace UpdateSettings {

inline constexpr std::string_view feedSegment = "linux";
inline constexpr std::size_t maximumManifestBytes = 1048576;
inline constexpr std::string_view feedURLKey = "TAVRIXUpdaterFeedURL";
inline constexpr std::string_view archivePublicKeyKey = "TAVRIXUpdaterArchivePublicKey";
inline constexpr std::string_view verifyBeforeExtractionKey = "TAVRIXUpdaterVerifyBeforeExtraction";

// The configuration `info` describes, or none.
[[nodiscard]] std::optional<UpdateConfiguration> updateConfiguration(const nlohmann::json& info);
// The body (1 to `limit` bytes) of one GET of `address`, which must answer 200 itself.
// `refuse` makes the error thrown: 12 a wrong status, address or declared size, 13 a body past
// the limit, 14 an empty body. Blocking.
[[nodiscard]] std::string fetchBounded(const std::string& address, const std::string& accept,
                                       UpdateHTTPTransport& transport, std::size_t limit,
                                       const std::function<UpdateError(int code)>& refuse, std::stop_token stop = {});
// The raw manifest (1 to 1,048,576 bytes) of the configured channel. Blocking.
[[nodiscard]] std::string fetchSignedManifest(const UpdateConfiguration& configuration, UpdateHTTPTransport& transport,
                                              std::stop_token stop = {});
// True when `url` lies on the configured origin: "https", same host (any case) and effective
// port, no user, password or fragment.
[[nodiscard]] bool exactUpdateOriginContains(const std::optional<UpdateConfiguration>& configuration,
                                             std::string_view url);
[[nodiscard]] std::optional<int> effectivePort(std::string_view url);
[[nodiscard]] std::string currentVersion(const nlohmann::json& info);
// The machine's architecture as the update documents name it: "arm64" or "x86_64".
[[nodiscard]] std::string compilerArchitecture();
[[nodiscard]] std::int64_t currentBuild(const nlohmann::json& info);

} // namespace UpdateSettings
} // namespace tavrix
