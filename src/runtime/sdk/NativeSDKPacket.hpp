#pragma once
// The SDK registry packet: a folder holding exactly the manifest
// "tavrix-sdk-runtime-manifest.json", the folder "sdk" and its eight registry files, no
// links, nothing hidden. Verification proves the tree, the manifest's fixed runtime contract,
// each registry file's digest and JSON-object form, and the collection digest, and yields the
// packet's descriptor. It only reads; a failure leaves nothing behind.
//
// Errors: Error<NativeSDKRuntimeInstallerError> for every rule of the packet; a failing read,
// listing or status query passes through as std::system_error / std::filesystem's error, and
// malformed JSON as the JSON parser's error. Files are opened O_NOFOLLOW|O_NONBLOCK, and a file
// larger than maximumFileBytes is refused from its status before it is read (EFBIG).

#include "runtime/sdk/NativeSDKRuntimeRecords.hpp"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrix {

namespace NativeSDKPacket {

inline constexpr std::string_view manifestName = "tavrix-sdk-runtime-manifest.json";
inline constexpr std::array<std::string_view, 8> registryPaths{
    "sdk/projects.json",     "sdk/connections.json", "sdk/agents.json",        "sdk/adapters.json",
    "sdk/capabilities.json", "sdk/policies.json",    "sdk/official_docs.json", "sdk/playbooks.json"};

struct Packet {
    std::filesystem::path root;
    NativeSDKRuntimeDescriptor descriptor;
};

enum class EntryKind { directory, regularFile };

// The entry check: a symbolic link is symlinkRejected(label), another kind than `kind`
// invalidFilesystemEntry(label); a missing or unreadable entry fails with the system's error.
void requireEntry(const std::filesystem::path& path, EntryKind kind, std::string_view label);
// True when something (a dangling link included) is at `path`, false when nothing is; a
// question the system cannot answer fails with its error.
[[nodiscard]] bool entryExists(const std::filesystem::path& path);
// A packet file above this size is refused before it is read; a packet's files are a few KiB.
inline constexpr std::size_t maximumFileBytes = 16u * 1024 * 1024;
// The whole file, opened without following a link; above maximumFileBytes a system error
// EFBIG, other system errors pass through.
[[nodiscard]] std::string readFile(const std::filesystem::path& path);

// 64 characters of [0-9a-f].
[[nodiscard]] bool isSHA256(std::string_view value) noexcept;
// The digest over (path, digest) pairs sorted by path, each written path NUL digest LF.
[[nodiscard]] std::string collectionSHA256(std::vector<std::pair<std::string, std::string>> pairs);

// Walks the tree under `root`: unexpectedPacketEntry unless it holds exactly the manifest,
// "sdk" and the registry files; a link met on the way is symlinkRejected(its relative path).
void assertOnlyAllowlistedEntries(const std::filesystem::path& root);

// Full verification of the packet folder at `root`.
[[nodiscard]] Packet verify(const std::filesystem::path& root);

// Where the application's packet lives when no folder is given: "sdk" beside the runtime's
// resource bundle (<prefix>/share/tavrix/sdk installed, <build dir>/resources/sdk in the build
// tree); nothing when no bundle folder exists.
[[nodiscard]] std::optional<std::filesystem::path> shippedPacketRoot();

} // namespace NativeSDKPacket

} // namespace tavrix
