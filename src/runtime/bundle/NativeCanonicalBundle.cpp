/*
 * Locates the process's single resource folder, resolves flat resource names inside it, and
 * extracts the policy block that is later put in front of a user task. Lookups without a folder
 * argument share one static path, which the first of them fills in; the variants taking a folder
 * use no shared state. Policy text passes two stages: the file is checked through its open
 * descriptor, then the text overload checks markers, length and item tags. Prompt building runs
 * that same text stage on the policy it is handed, so a policy from elsewhere meets the same
 * rules.
 */
#include "runtime/bundle/NativeCanonicalBundle.hpp"

#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/ProcessStop.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/UniqueFd.hpp"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>

namespace tavrix::NativeCanonicalBundle {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void refusePolicy() { fail(NativeInformationPolicyError::invalidPolicy); }

// Counts matches that do not overlap. The needle must not be empty: the search would then stay at
// the same position and never end.
std::size_t occurrences(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

// The last non-empty piece of a "/"-separated path, or nothing when the path could leave
// the bundle or names no resource ("/x", "x/../y", "", ".", a NUL byte).
std::optional<std::string> resourceName(std::string_view relativePath) {
    if (relativePath.starts_with('/') || relativePath.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view last;
    std::size_t start = 0;
    // The bound includes the end of the text, where substr still yields an empty piece. "a/b/"
    // gives "a", "b" and "", and the empty one leaves "b" as the result.
    while (start <= relativePath.size()) {
        // Clamping a missing slash to the size makes the next start one past the end, which ends
        // the loop. An unclamped npos plus one would wrap to 0 and begin again.
        const std::size_t slash = std::min(relativePath.find('/', start), relativePath.size());
        const std::string_view piece = relativePath.substr(start, slash - start);
        if (piece == "..") {
            return std::nullopt;
        }
        if (!piece.empty()) {
            last = piece;
        }
        start = slash + 1;
    }
    if (last.empty() || last == ".") {
        return std::nullopt;
    }
    return std::string(last);
}

// An unreadable link gives an empty path, which candidateLocations takes as a sign to leave out
// the places beside the executable.
fs::path executableDirectory() {
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : executable.parent_path();
}

// Found on first use and kept for the life of the process.
const fs::path& processBundle() {
    // Initialization of a local static runs once even when threads arrive together, so every
    // caller sees the same folder.
    static const fs::path bundle = bundleOrStop(candidateLocations(executableDirectory()));
    return bundle;
}

} // namespace

std::optional<fs::path> sourceResourcesFolder() {
#ifdef TAVRIX_SOURCE_RESOURCES_DIR
    return fs::path(TAVRIX_SOURCE_RESOURCES_DIR);
#else
    return std::nullopt;
#endif
}

std::vector<fs::path> candidateLocations(const fs::path& executableDirectory,
                                         const std::optional<fs::path>& sourceResources) {
    std::vector<fs::path> candidates;
    if (!executableDirectory.empty()) {
        // Normalizing removes the ".." as text, without touching the disk: /opt/app/bin becomes
        // /opt/app/share/tavrix plus the bundle name.
        candidates.push_back((executableDirectory / ".." / "share" / "tavrix" / bundleFolderName).lexically_normal());
        candidates.push_back(executableDirectory / "resources" / bundleFolderName);
    }
    if (sourceResources) {
        candidates.push_back(*sourceResources / bundleFolderName);
    }
    if (!executableDirectory.empty()) {
        candidates.push_back(executableDirectory / bundleFolderName);
    }
    return candidates;
}

std::optional<fs::path> firstExistingBundle(const std::vector<fs::path>& candidates) {
    for (const fs::path& candidate : candidates) {
        std::error_code error;
        // With the error code overload, a candidate that cannot be examined counts as absent and
        // the search goes on instead of throwing.
        if (fs::is_directory(candidate, error)) {
            return candidate;
        }
    }
    return std::nullopt;
}

fs::path bundleOrStop(const std::vector<fs::path>& candidates) {
    auto found = firstExistingBundle(candidates);
    if (!found) {
        stopProcess(missingBundleMessage);
    }
    return *found;
}

std::optional<fs::path> fileIn(const fs::path& bundleFolder, std::string_view relativePath) {
    const auto name = resourceName(relativePath);
    if (!name) {
        return std::nullopt;
    }
    // The name is a single component, so the result lies directly in the folder. Leading folders
    // are dropped: "a/x.json" and "b/x.json" both lead to "x.json".
    fs::path location = bundleFolder / *name;
    std::error_code error;
    if (!fs::exists(location, error)) {
        return std::nullopt;
    }
    return location;
}

std::optional<fs::path> file(std::string_view relativePath) { return fileIn(processBundle(), relativePath); }

// The optional is filled whenever this returns, because a missing bundle stops the process first.
std::optional<fs::path> directory() { return processBundle(); }

std::string informationPolicyIn(const fs::path& bundleFolder) {
    if (!fileIn(bundleFolder, policyDocumentName)) {
        fail(NativeInformationPolicyError::unavailable);
    }
    const UniqueFd folder(sys::openat(AT_FDCWD, bundleFolder.c_str(), O_RDONLY | O_DIRECTORY));
    if (!folder) {
        fail(NativeInformationPolicyError::unavailable);
    }
    // A link at the last component ends here; O_NONBLOCK keeps a FIFO from hanging the open.
    const UniqueFd document(sys::openat(folder.get(), std::string(policyDocumentName).c_str(),
                                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!document) {
        fail(NativeInformationPolicyError::unavailable);
    }
    struct stat status {};
    // These checks use the open descriptor, not the path, so they describe the very file that is
    // read next even if the name is replaced meanwhile.
    if (sys::fstat(document.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1 ||
        status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > maximumPolicyDocumentBytes) {
        refusePolicy();
    }
    // A document that grows past the bound while it is read is refused as one found larger.
    const std::string text = SecureDirectory::readBoundedText(document.get(), maximumPolicyDocumentBytes,
                                                              NativeInformationPolicyError::invalidPolicy,
                                                              SecureDirectory::PlatformError{"read AGENTS.md"});
    if (!unicode::isValidUtf8(text)) {
        refusePolicy();
    }
    return informationPolicy(text);
}

std::string informationPolicy() { return informationPolicyIn(processBundle()); }

std::string informationPolicy(std::string_view document) {
    if (document.size() > maximumPolicyDocumentBytes) {
        refusePolicy();
    }
    // Exactly one of each marker makes the two searches below unambiguous.
    if (occurrences(document, policyStartMarker) != 1 || occurrences(document, policyEndMarker) != 1) {
        refusePolicy();
    }
    const std::size_t blockStart = document.find(policyStartMarker) + policyStartMarker.size();
    const std::size_t blockEnd = document.find(policyEndMarker);
    // Refuses an end marker placed before the start marker, which would make the length below wrap
    // around. Adjacent markers give equal positions, such as 38 and 38, and are refused as an
    // empty block.
    if (blockStart >= blockEnd) {
        refusePolicy();
    }
    std::string block = unicode::trimWhiteSpaceAndNewlines(document.substr(blockStart, blockEnd - blockStart));
    // Counting follows trimming, so padding cannot help a short block reach the minimum, and the
    // header must be the first visible text.
    const auto characters = unicode::graphemeCount(block);
    if (!characters || *characters < minimumPolicyCharacters || *characters > maximumPolicyCharacters ||
        !std::string_view(block).starts_with(policyHeader)) {
        refusePolicy();
    }
    for (int item = 1; item <= 10; ++item) {
        // The trailing space matters: without it, "G1" would also be found in "G10". Tags may
        // stand anywhere in the block, in any order.
        if (block.find("G" + std::to_string(item) + " ") == std::string::npos) {
            refusePolicy();
        }
    }
    return block;
}

std::string executionPrompt(std::string_view task, std::string_view policy) {
    std::string document;
    // Wrapping the bare policy again lets the document check apply to it. A policy that itself
    // holds a marker then has two of that kind and is refused. The trimmed result is dropped, so
    // the prompt carries the policy exactly as passed.
    document.append(policyStartMarker).append("\n").append(policy).append("\n").append(policyEndMarker);
    (void)informationPolicy(document);

    if (unicode::isBlank(task)) {
        fail(NativeInformationPolicyError::oversizedInput);
    }
    std::string prompt(policy);
    prompt.append(taskMarker);
    // Makes wrapping repeatable without stacking prefixes. A task wrapped with a different policy
    // does not match and gets the new prefix in front of the old one.
    if (task.starts_with(prompt)) {
        prompt.assign(task);
    } else {
        prompt.append(task);
    }
    // The limit counts bytes, whereas the policy limit counts characters. A policy of 6,000 Hangul
    // syllables takes 18,000 bytes in UTF-8, leaving 14,768 for the marker and the task.
    if (prompt.size() > maximumExecutionPromptBytes) {
        fail(NativeInformationPolicyError::oversizedInput);
    }
    return prompt;
}

} // namespace tavrix::NativeCanonicalBundle
