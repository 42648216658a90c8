#pragma once
// The SDK registry packet's manifest as the packet ships it, for registry files of given digests;
// shared by the tests and the status benchmark (no test framework here).

#include "runtime/sdk/NativeSDKPacket.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace tavrix::test {

// The manifest for registry files with these (path, digest) pairs.
inline nlohmann::json manifestFor(const std::vector<std::pair<std::string, std::string>>& digests) {
    nlohmann::json artifacts = nlohmann::json::array();
    for (const auto& [path, digest] : digests)
        artifacts.push_back({{"path", path}, {"sha256", digest}});
    nlohmann::json required = nlohmann::json::array();
    for (const auto path : NativeSDKPacket::registryPaths)
        required.push_back(std::string(path));
    return {
        {"schema", "tavrix.embedded_sdk_runtime.v1"},
        {"runtime_contract",
         {{"read_only", true},
          {"registry_mutation_allowed", false},
          {"credential_access_allowed", false},
          {"external_provider_dispatch_allowed", false},
          {"upstream_source_ownership_absorbed", false}}},
        {"license", {{"distribution_decision", "hold_pending_owner_license"}}},
        {"update_binding",
         {{"independent_sdk_update_allowed", false}, {"strategy", "same_trust_signed_app_release_only"}}},
        {"registry",
         {{"required_paths", required},
          {"artifacts", artifacts},
          {"collection_sha256", NativeSDKPacket::collectionSHA256(digests)}}},
    };
}

} // namespace tavrix::test
