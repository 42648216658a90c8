/*
 * Decides whether a folder is an acceptable SDK packet and derives the descriptor that identifies
 * it. verify drives the rest: it checks the manifest's rules and collects the expected digests,
 * walks the tree for missing or extra entries, then hashes the registry files and finally their
 * combined digest. Each step relies on the one before, and the first failure ends the run by
 * exception. Nothing is cached, so every verification reads the disk again.
 */
#include "runtime/sdk/NativeSDKPacket.hpp"

#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/UniqueFd.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/stat.h>
#include <system_error>

namespace tavrix::NativeSDKPacket {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using E = NativeSDKRuntimeInstallerError;

// The errno stays readable in the exception's code; the installer takes it from there when
// verifying a stage fails.
[[noreturn]] void failSystem(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// A missing or non-object member counts as an empty object.
const json& member(const json& object, const char* key) {
    // Static because a reference to it is returned. A missing section therefore needs no check of
    // its own: the first isFlag or isString on the empty object fails.
    static const json empty = json::object();
    const auto found = object.find(key);
    return found != object.end() && found->is_object() ? *found : empty;
}

bool isString(const json& object, const char* key, std::string_view expected) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() && found->get_ref<const std::string&>() == expected;
}

// A missing flag is false for either expected value, so the manifest has to spell out even the
// permissions it denies. A number 0 does not pass for false.
bool isFlag(const json& object, const char* key, bool expected) {
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>() == expected;
}

// `expectedDigests` must come in empty, since its keys are compared with the full registry list at
// the end. It may be partly filled when a rule fails.
void checkManifest(const json& manifest, std::map<std::string, std::string>& expectedDigests) {
    if (!manifest.is_object() || manifest.empty()) failSDKRuntime(E::invalidManifest);
    if (!isString(manifest, "schema", NativeSDKRuntimeSchema::packet)) failSDKRuntime(E::invalidManifest);

    const json& contract = member(manifest, "runtime_contract");
    if (!isFlag(contract, "read_only", true) || !isFlag(contract, "registry_mutation_allowed", false) ||
        !isFlag(contract, "credential_access_allowed", false) ||
        !isFlag(contract, "external_provider_dispatch_allowed", false) ||
        !isFlag(contract, "upstream_source_ownership_absorbed", false)) {
        failSDKRuntime(E::invalidManifest);
    }
    if (!isString(member(manifest, "license"), "distribution_decision", "hold_pending_owner_license")) {
        failSDKRuntime(E::invalidManifest);
    }
    const json& binding = member(manifest, "update_binding");
    if (!isFlag(binding, "independent_sdk_update_allowed", false) ||
        !isString(binding, "strategy", "same_trust_signed_app_release_only")) {
        failSDKRuntime(E::invalidManifest);
    }

    const json& registry = member(manifest, "registry");
    const auto required = registry.find("required_paths");
    if (required == registry.end() || !required->is_array() || required->size() != registryPaths.size()) {
        failSDKRuntime(E::invalidManifest);
    }
    // The order counts here: required_paths has to repeat registryPaths position by position. The
    // artifacts below may come in any order.
    for (std::size_t index = 0; index < registryPaths.size(); ++index) {
        const json& path = (*required)[index];
        if (!path.is_string() || path.get_ref<const std::string&>() != registryPaths[index]) {
            failSDKRuntime(E::invalidManifest);
        }
    }

    const auto artifacts = registry.find("artifacts");
    if (artifacts == registry.end() || !artifacts->is_array() || artifacts->size() != registryPaths.size()) {
        failSDKRuntime(E::invalidManifest);
    }
    for (const json& artifact : *artifacts) {
        if (!artifact.is_object() || artifact.empty()) failSDKRuntime(E::invalidManifest);
        const auto path = artifact.find("path");
        const auto digest = artifact.find("sha256");
        if (path == artifact.end() || !path->is_string() || digest == artifact.end() || !digest->is_string() ||
            !isSHA256(digest->get_ref<const std::string&>())) {
            failSDKRuntime(E::invalidManifest);
        }
        // A path listed twice is refused, because emplace would keep the first digest and silently
        // drop the second.
        if (!expectedDigests.emplace(path->get<std::string>(), digest->get<std::string>()).second) {
            failSDKRuntime(E::invalidManifest);
        }
    }
    std::set<std::string> wanted(registryPaths.begin(), registryPaths.end());
    std::set<std::string> named;
    for (const auto& [path, digest] : expectedDigests)
        named.insert(path);
    // Equal sets mean that each registry path has a digest, which lets verify look them up with
    // at() without a miss.
    if (named != wanted) failSDKRuntime(E::invalidManifest);
}

// `relative` is empty for the root and otherwise a path joined with "/", the form used in
// registryPaths, so the collected sets can be compared with it directly.
void visit(const fs::path& root, const std::string& relative, std::set<std::string>& files,
           std::set<std::string>& directories) {
    const fs::path folder = relative.empty() ? root : root / relative;
    requireEntry(folder, EntryKind::directory, "SDK packet directory");
    // The names are gathered and sorted before any is examined, so the entry reported first does
    // not depend on the order the file system lists them in. The listing is also closed before the
    // walk goes deeper.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string entryRelative = relative.empty() ? name : relative + "/" + name;
        const fs::path entryPath = folder / name;
        struct stat status {};
        // A status that cannot be taken is that failure, not an entry of the wrong kind.
        if (sys::fstatat(AT_FDCWD, entryPath.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            failSystem(errno, "cannot examine " + entryPath.string());
        }
        // The status was taken without following links, so a link to a folder is refused here and
        // not descended into.
        if (S_ISLNK(status.st_mode)) failSDKRuntime(E::symlinkRejected, entryRelative);
        if (S_ISDIR(status.st_mode)) {
            directories.insert(entryRelative);
            visit(root, entryRelative, files, directories);
        } else {
            // Whatever is neither a link nor a folder must be a regular file; a FIFO, socket or
            // device fails here.
            requireEntry(entryPath, EntryKind::regularFile, "SDK packet entry");
            files.insert(entryRelative);
        }
    }
}

// If the link cannot be read the result is an empty path, not an exception, and shippedPacketRoot
// passes it on as it is.
fs::path executableDirectory() {
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : executable.parent_path();
}

} // namespace

void requireEntry(const fs::path& path, EntryKind kind, std::string_view label) {
    struct stat status {};
    if (sys::fstatat(AT_FDCWD, path.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        failSystem(errno, "cannot examine " + path.string());
    }
    // Tested before the kind, so that a link is reported as a link and not as an entry of the
    // wrong kind.
    if (S_ISLNK(status.st_mode)) failSDKRuntime(E::symlinkRejected, label);
    const bool matches = kind == EntryKind::directory ? S_ISDIR(status.st_mode) : S_ISREG(status.st_mode);
    if (!matches) failSDKRuntime(E::invalidFilesystemEntry, label);
}

bool entryExists(const fs::path& path) {
    struct stat status {};
    if (sys::fstatat(AT_FDCWD, path.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return true;
    // Only ENOENT means absent. If a parent in the path is a regular file the call gives ENOTDIR,
    // which is thrown, so a caller does not take that for a free place.
    if (errno == ENOENT) return false;
    failSystem(errno, "cannot examine " + path.string());
}

std::string readFile(const fs::path& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO put in the file's place, and O_NOFOLLOW
    // makes a link at the last component fail to open.
    UniqueFd file(sys::openat(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) failSystem(errno, "cannot open " + path.string());
    const Bytes bytes = SecureDirectory::readBounded(
        file.get(), maximumFileBytes,
        std::system_error(EFBIG, std::generic_category(),
                          path.string() + " is larger than " + std::to_string(maximumFileBytes) + " bytes"),
        SecureDirectory::PlatformError{"cannot read " + path.string()});
    return toString(bytes);
}

bool isSHA256(std::string_view value) noexcept { return isSha256Hex(value); }

// Sorting a copy makes the digest independent of the caller's order: (b, 2), (a, 1) is hashed as a
// NUL 1 LF b NUL 2 LF. The separators keep path and digest from running together. Changing the
// sort or the separators changes every collection digest, and with it the version folder names.
std::string collectionSHA256(std::vector<std::pair<std::string, std::string>> pairs) {
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string text;
    for (const auto& [path, digest] : pairs) {
        text += path;
        text.push_back('\0');
        text += digest;
        text.push_back('\n');
    }
    return sha256Hex(std::string_view(text));
}

void assertOnlyAllowlistedEntries(const fs::path& root) {
    std::set<std::string> files;
    std::set<std::string> directories;
    visit(root, "", files, directories);
    std::set<std::string> expectedFiles{std::string(manifestName)};
    expectedFiles.insert(registryPaths.begin(), registryPaths.end());
    // Comparing whole sets catches missing and extra entries alike, both under the same error. The
    // folder set is needed as well, since an extra empty folder adds no file.
    if (files != expectedFiles || directories != std::set<std::string>{"sdk"}) {
        failSDKRuntime(E::unexpectedPacketEntry);
    }
}

// The root's kind is settled before anything inside it is opened. Any exception means there is no
// descriptor to use.
Packet verify(const fs::path& root) {
    requireEntry(root, EntryKind::directory, "SDK packet root");
    const fs::path manifestPath = root / manifestName;
    requireEntry(manifestPath, EntryKind::regularFile, "SDK packet manifest");
    // Read once and kept, so that the digest in the descriptor is taken over the same bytes that
    // are parsed and checked here.
    const std::string manifestBytes = readFile(manifestPath);
    const json manifest = json::parse(manifestBytes);
    std::map<std::string, std::string> expectedDigests;
    checkManifest(manifest, expectedDigests);

    // Runs after the manifest rules, so a packet with both a bad manifest and a stray file is
    // reported for its manifest.
    assertOnlyAllowlistedEntries(root);

    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string_view relative : registryPaths) {
        const std::string path(relative);
        const fs::path file = root / path;
        requireEntry(file, EntryKind::regularFile, "SDK packet artifact");
        const std::string digest = sha256Hex(std::string_view(readFile(file)));
        // A digest mismatch is reported before the content is parsed. With a matching digest, a
        // top-level array or scalar is still refused as invalidArtifact.
        if (digest != expectedDigests.at(path)) failSDKRuntime(E::artifactDigestMismatch, path);
        if (!json::parse(readFile(file)).is_object()) failSDKRuntime(E::invalidArtifact, path);
        pairs.emplace_back(path, digest);
    }
    // Built from the digests just computed from the files, not from those the manifest lists. The
    // manifest's own value needs no format check because it must equal this one.
    const std::string collection = collectionSHA256(std::move(pairs));
    if (!isString(member(manifest, "registry"), "collection_sha256", collection)) {
        failSDKRuntime(E::collectionDigestMismatch);
    }
    // The relative path has to stay "versions/" plus the collection digest: the installer rejects
    // a descriptor of any other form as invalidPointer.
    return Packet{root, NativeSDKRuntimeDescriptor{collection, sha256Hex(std::string_view(manifestBytes)),
                                                   "versions/" + collection}};
}

std::optional<fs::path> shippedPacketRoot() {
    const auto bundle =
        NativeCanonicalBundle::firstExistingBundle(NativeCanonicalBundle::candidateLocations(executableDirectory()));
    // Only the bundle folder is known to exist at this point. The "sdk" path beside it is returned
    // unchecked, and verify fails on it if it is not there.
    if (!bundle) return std::nullopt;
    return bundle->parent_path() / "sdk";
}

} // namespace tavrix::NativeSDKPacket
