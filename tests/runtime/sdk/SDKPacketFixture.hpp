#pragma once
// Builds SDK registry packets in a test's scratch folder: the eight registry files (small JSON
// objects whose content a test can vary to get another collection digest) and a manifest that
// names their digests, which a test can edit before it is written.

#include "SDKManifestFixture.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/sdk/NativeSDKPacket.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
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
