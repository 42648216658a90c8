#pragma once
// Builds SDK registry packets in a test's scratch folder: the eight registry files (small JSON
// objects whose content a test can vary to get another collection digest) and a manifest that
// names their digests, which a test can edit before it is written.

#include "foundation/Sha256.hpp"
#include "sdk/NativeSDKPacket.hpp"
#include "support/TestSandbox.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tavrix::test {

// The packet written: its folder and the collection digest its manifest states.
struct BuiltPacket {
    std::filesystem::path root;
    std::string collection;
};

inline std::string registryContent(const std::string& path, const std::string& release) {
    return "{\"path\":\"" + path + "\",\"release\":\"" + release + "\",\"entries\":[]}\n";
}

// The manifest for registry files with these (path, digest) pairs.
inline nlohmann::json manifestFor(const std::vector<std::pair<std::string, std::string>>& digests) {
    nlohmann::json artifacts = nlohmann::json::array();
    for (const auto& [path, digest] : digests) artifacts.push_back({{"path", path}, {"sha256", digest}});
    nlohmann::json required = nlohmann::json::array();
    for (const auto path : NativeSDKPacket::registryPaths) required.push_back(std::string(path));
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

// Writes a packet at `root` for `release`; `edit` may change the manifest before it is written.
inline BuiltPacket writePacket(const std::filesystem::path& root, const std::string& release = "1",
                               const std::function<void(nlohmann::json&)>& edit = {}) {
    std::vector<std::pair<std::string, std::string>> digests;
    for (const auto relative : NativeSDKPacket::registryPaths) {
        const std::string path(relative);
        const std::string content = registryContent(path, release);
        writeFile(root / path, content, 0644);
        digests.emplace_back(path, sha256Hex(std::string_view(content)));
    }
    nlohmann::json manifest = manifestFor(digests);
    if (edit) edit(manifest);
    writeFile(root / NativeSDKPacket::manifestName, manifest.dump(2), 0644);
    return {root, NativeSDKPacket::collectionSHA256(digests)};
}

} // namespace tavrix::test
