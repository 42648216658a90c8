// The local release manifest (<data root>/updates/latest.json) as the update menu reads it, from a
// scratch folder:
//  - the read never throws: the file is missing, failed (with a sentence for the status line,
//    valid UTF-8), incomplete, or found with its version and build;
//  - a found version and build, written again as a manifest, read back as the same, and that
//    manifest is a fixed point (read -> write -> read -> write, byte-identical);
//  - the order of builds and of versions holds between what was read and the running defaults:
//    nothing is older than itself, and of two texts at most one is older than the other.
#include "FuzzSupport.hpp"
#include "app/update/ReleaseManifest.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <cstdint>
#include <string>

namespace {

using tavrix::ReleaseManifestRead;
using Kind = ReleaseManifestRead::Kind;
namespace fuzz = tavrix::fuzz;

ReleaseManifestRead read(const fuzz::FuzzFolder& folder) {
    try {
        return tavrix::readReleaseManifest(folder.path() / "root");
    } catch (...) {
        fuzz::broken("reading the manifest threw");
    }
}

std::string manifest(const ReleaseManifestRead& found) {
    return tavrix::PlatformJSON::compactSorted({{"build", found.build}, {"version", found.version}});
}

template <class Older>
void checkOrder(Older older, const std::string& left, const std::string& right) {
    fuzz::require(!older(left, left) && !older(right, right), "a text is older than itself");
    fuzz::require(!(older(left, right) && older(right, left)), "two texts are each older than the other");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto& folder = fuzz::FuzzFolder::shared();
    folder.clear();
    folder.write("root/updates/latest.json", input);

    const auto first = read(folder);
    fuzz::require(first.kind != Kind::missing, "a manifest that is there reads as missing");
    if (first.kind == Kind::failed) {
        fuzz::require(!first.description.empty() && tavrix::unicode::isValidUtf8(first.description),
                      "a failed read without a sentence for the status line");
    }
    if (first.kind != Kind::found) return 0;

    checkOrder(&tavrix::releaseBuildIsOlder, first.build, "20260923.9");
    checkOrder(&tavrix::releaseVersionIsOlder, first.version, "2.0.0");
    checkOrder(&tavrix::releaseBuildIsOlder, first.build, first.version);
    checkOrder(&tavrix::releaseVersionIsOlder, first.version, first.build);

    const std::string written = manifest(first);
    folder.write("root/updates/latest.json", written);
    const auto again = read(folder);
    fuzz::require(again.kind == Kind::found && again.version == first.version && again.build == first.build,
                  "a written manifest reads back otherwise");
    fuzz::require(manifest(again) == written, "a manifest written again changed its bytes");
    return 0;
}
