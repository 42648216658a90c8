#pragma once
// The local release manifest the update menu reads, and the order of releases it is judged by.
//
//   <data root>/updates/latest.json   read only, never written: one JSON object whose text
//                                     members "version" and "build" are read (at most 1 MiB,
//                                     64 levels deep; not following a link)
//
// A release is newer when its build is greater (dot-separated digits compared part by part as
// numbers) or else its version is (Semantic Versioning precedence); a build or version that
// does not parse so is compared as plain text. No Qt; a read blocks on the file, so the menu
// makes it on a worker.

#include <cstddef>
#include <filesystem>
#include <string>

namespace tavrix {

inline constexpr std::size_t maximumReleaseManifestBytes = 1048576;
inline constexpr std::size_t maximumReleaseManifestDepth = 64;

// What one read of the manifest found.
struct ReleaseManifestRead {
    enum class Kind { missing, failed, incomplete, found } kind = Kind::missing;
    std::string description; // failed: a sentence for the status line
    std::string version;     // found
    std::string build;       // found
};

// A file that cannot be read or parsed is `failed`, with a sentence for the status line.
[[nodiscard]] ReleaseManifestRead readReleaseManifest(const std::filesystem::path& dataRoot);

// `left` sorts before `right`: builds as dot-separated numbers, versions by SemVer, else text.
[[nodiscard]] bool releaseBuildIsOlder(const std::string& left, const std::string& right);
[[nodiscard]] bool releaseVersionIsOlder(const std::string& left, const std::string& right);

} // namespace tavrix
