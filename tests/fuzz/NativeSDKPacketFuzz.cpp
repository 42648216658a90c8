// The SDK registry packet's manifest, verified as the installer verifies a packet, on a scratch
// folder holding the eight registry files beside it:
//  - verification refuses only with the installer's error, the JSON parser's error or a
//    system error;
//  - an accepted manifest states the collection digest of the files it names; written again,
//    it verifies to the same descriptor, and that text is a fixed point (read -> write -> read
//    -> write, byte-identical).
#include "FuzzSupport.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/sdk/NativeSDKPacket.hpp"

#include <cstdint>
#include <string>
#include <system_error>

namespace {

namespace Packet = tavrix::NativeSDKPacket;
namespace fuzz = tavrix::fuzz;

// Writes the registry files and `manifest` into an empty scratch folder; the collection digest
// the files have.
std::string writePacket(std::string_view manifest) {
    const auto& folder = fuzz::FuzzFolder::shared();
    folder.clear();
    std::vector<std::pair<std::string, std::string>> digests;
    for (const auto relative : Packet::registryPaths) {
        const std::string path(relative);
        const std::string content = "{\"path\":\"" + path + "\",\"release\":\"1\",\"entries\":[]}\n";
        folder.write("packet/" + path, content);
        digests.emplace_back(path, tavrix::sha256Hex(std::string_view(content)));
    }
    folder.write("packet/" + std::string(Packet::manifestName), manifest);
    return Packet::collectionSHA256(digests);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto root = fuzz::FuzzFolder::shared().path() / "packet";
    const std::string collection = writePacket(input);
    tavrix::NativeSDKRuntimeDescriptor descriptor;
    try {
        descriptor = Packet::verify(root).descriptor;
    } catch (const nlohmann::json::exception&) {
        return 0;
    } catch (const std::system_error&) {
        return 0;
    } catch (...) {
        using E = tavrix::NativeSDKRuntimeInstallerError;
        try {
            throw;
        } catch (const tavrix::Error<E>&) {
            return 0;
        } catch (const std::exception& other) {
            fuzz::broken(std::string("unexpected exception: ") + other.what());
        }
    }
    fuzz::require(descriptor.collectionSHA256 == collection, "an accepted manifest states another collection");
    const std::string first = nlohmann::json::parse(input).dump(2);
    (void)writePacket(first);
    try {
        fuzz::require(Packet::verify(root).descriptor.collectionSHA256 == collection,
                      "a written manifest verifies otherwise");
    } catch (const std::exception& error) {
        fuzz::broken(std::string("a written manifest is refused: ") + error.what());
    }
    fuzz::require(nlohmann::json::parse(first).dump(2) == first, "writing again changes the manifest");
    return 0;
}
