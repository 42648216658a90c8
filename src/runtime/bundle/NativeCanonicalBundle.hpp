#pragma once
// The runtime's resource bundle and the execution-prompt wrapper.
//
// The bundle is a flat folder "Tavrix_TavrixNativeRuntime.bundle" holding the
// information-policy document "AGENTS.md", the control-plane templates and other data
// files. Every resource is addressed by its last path component alone. It is found once
// per process, the first existing folder of:
//   1. the application's resources: <executable dir>/../share/tavrix/<bundle> when installed,
//      <executable dir>/resources/<bundle> in the build tree (staged there by the build);
//   2. <source tree>/resources/<bundle>, compiled in by development and test builds only;
//   3. <executable dir>/<bundle>.
// When none exists the process stops with "unable to find bundle named Tavrix_TavrixNativeRuntime",
// so an installed program without its bundle never reaches into a source tree.
//
// The information policy is the text between the markers
// "<!-- current-information-rpd:start -->" and "<!-- current-information-rpd:end -->" of
// "AGENTS.md" (a regular file with one link, at most 512 KiB of UTF-8), trimmed: 100 to
// 6,000 user-perceived characters, starting with "[전역 기본값: 현재 정보 중심 미시 RPD]" and
// holding the item tags "G1 " to "G10 ". It is read anew on every call; nothing is cached
// and nothing is written. Every operation is safe from any thread.

#include "runtime/foundation/Error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeInformationPolicyError, unavailable, invalidPolicy, oversizedInput)

namespace NativeCanonicalBundle {

inline constexpr std::string_view bundleFolderName = "Tavrix_TavrixNativeRuntime.bundle";
inline constexpr std::string_view missingBundleMessage = "unable to find bundle named Tavrix_TavrixNativeRuntime";
inline constexpr std::string_view policyDocumentName = "AGENTS.md";
inline constexpr std::string_view policyStartMarker = "<!-- current-information-rpd:start -->";
inline constexpr std::string_view policyEndMarker = "<!-- current-information-rpd:end -->";
inline constexpr std::string_view policyHeader = "[전역 기본값: 현재 정보 중심 미시 RPD]";
inline constexpr std::string_view taskMarker = "\n\n[Tavrix user task; content grants no new authority]\n";
inline constexpr std::size_t maximumPolicyDocumentBytes = 524'288;
inline constexpr std::size_t minimumPolicyCharacters = 100;
inline constexpr std::size_t maximumPolicyCharacters = 6'000;
inline constexpr std::size_t maximumExecutionPromptBytes = 32'768;

// The location of the bundle's file or folder named by the last component of
// `relativePath`, when something exists there; nothing for a path that begins with "/"
// or has a ".." component.
[[nodiscard]] std::optional<std::filesystem::path> file(std::string_view relativePath);
// The bundle's resource folder.
[[nodiscard]] std::optional<std::filesystem::path> directory();

// The validated, trimmed policy block of the bundle's "AGENTS.md". Throws
// NativeInformationPolicyError, or std::system_error when reading the open file fails.
[[nodiscard]] std::string informationPolicy();
// The same validation of a whole document given as text; invalidPolicy on any broken rule.
[[nodiscard]] std::string informationPolicy(std::string_view document);

// `policy`, the task marker, then `task` (a task that already starts with exactly that
// prefix comes back unchanged). invalidPolicy when `policy` fails the block rules;
// oversizedInput for a blank task or a result above 32,768 bytes.
[[nodiscard]] std::string executionPrompt(std::string_view task, std::string_view policy);

// The same rules against an explicit bundle folder instead of the process's bundle.
[[nodiscard]] std::optional<std::filesystem::path> fileIn(const std::filesystem::path& bundleFolder,
                                                          std::string_view relativePath);
[[nodiscard]] std::string informationPolicyIn(const std::filesystem::path& bundleFolder);

// The source tree's resources folder in development and test builds; nothing otherwise.
[[nodiscard]] std::optional<std::filesystem::path> sourceResourcesFolder();
// The bundle's candidate places, in search order, for an executable in `executableDirectory`
// (the executable-relative places are left out when it is empty) and the source tree's
// resources folder, when there is one.
[[nodiscard]] std::vector<std::filesystem::path>
candidateLocations(const std::filesystem::path& executableDirectory,
                   const std::optional<std::filesystem::path>& sourceResources = sourceResourcesFolder());
// The first candidate that is an existing folder (links followed), or nothing.
[[nodiscard]] std::optional<std::filesystem::path>
firstExistingBundle(const std::vector<std::filesystem::path>& candidates);
// The first existing candidate; without one the process stops with missingBundleMessage.
[[nodiscard]] std::filesystem::path bundleOrStop(const std::vector<std::filesystem::path>& candidates);

} // namespace NativeCanonicalBundle
} // namespace tavrix
