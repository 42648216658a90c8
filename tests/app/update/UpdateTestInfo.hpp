#pragma once
// The information dictionary of a fully configured test build: origin, channel "stable", key id
// "k1", a manifest key of 32 zero bytes with its fingerprint, the same archive key text, team
// "TEAMID1234" and a 3600 s interval. No version or build keys.

#include <nlohmann/json.hpp>
#include <string>

namespace tavrix::test {

inline nlohmann::json configuredUpdateInfo(const std::string& origin = "https://updates.example.test") {
    return nlohmann::json{
        {"TAVRIXServerUpdaterEnabled", true},
        {"TAVRIXUpdateOrigin", origin},
        {"TAVRIXUpdaterFeedURL", origin + "/v1/updates/linux/stable/appcast.xml"},
        {"TAVRIXUpdaterArchivePublicKey", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="},
        {"TAVRIXUpdaterVerifyBeforeExtraction", true},
        {"TAVRIXUpdateManifestPublicKey", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="},
        {"TAVRIXUpdateChannel", "stable"},
        {"TAVRIXUpdateKeyID", "k1"},
        {"TAVRIXUpdatePublicKeyFingerprint", "66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3902a591d0d5f2925"},
        {"TAVRIXMacOSPublisherTeamID", "TEAMID1234"},
        {"TAVRIXUpdateCheckIntervalSeconds", "3600"},
    };
}

} // namespace tavrix::test
