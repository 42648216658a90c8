#pragma once
// A read-only summary of one `git status --porcelain=v1 -z` output: how many changed paths the
// checkout has, with which two-letter codes, and to which area of the project each belongs. The
// parse and the summary are pure; `auditWorkspace` runs git itself (a fixed argument list, never
// a shell) and turns any failure into the "unavailable" form. The document says in fixed fields
// that nothing was resumed, retried, deleted, staged, restored or written.

#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Environment.hpp"
#include "runtime/foundation/Error.hpp"

#include <array>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

namespace NativeWorktreeStatusAuditRuntime {

TAVRIX_ERROR_CASES(AuditError, incompleteNULTerminator, malformedEntry, invalidUTF8, missingRenameSource)

inline constexpr std::string_view schema = "tavrix.worktree_status_audit.v1";
inline constexpr std::string_view systemGit = "/usr/bin/git";
// What one audit may take of git: beyond either bound the audit is unavailable.
inline constexpr std::chrono::seconds gitTimeLimit{30};
inline constexpr std::int64_t gitOutputLimitBytes = 1'048'576;
// What git finds in its environment.
inline constexpr std::array<std::string_view, 2> gitSearchDirectories{"/usr/bin", "/bin"};
inline constexpr std::string_view gitHome = "/nonexistent";

struct Entry {
    std::string xy;   // index state then worktree state, spaces kept
    std::string path; // the new path of a rename or copy
    std::optional<std::string> sourcePath;

    friend bool operator==(const Entry&, const Entry&) = default;
};

// The entries of NUL-terminated porcelain v1 records, in input order; throws AuditError.
[[nodiscard]] std::vector<Entry> parsePorcelain(ByteView data);
// The area of the project a checkout-relative path belongs to.
[[nodiscard]] std::string classify(std::string_view path);
// The "ok" document.
[[nodiscard]] nlohmann::json summarize(const std::vector<Entry>& entries);
// The "unavailable" document carrying `detail` unchanged.
[[nodiscard]] nlohmann::json unavailable(std::string_view detail);

// The pieces of a read-only git run, shared by every caller that runs git over a checkout:
// git's environment built from nothing (PATH the two system folders, HOME a folder that does not
// exist, no system or global config, no system attributes, GIT_OPTIONAL_LOCKS=0) plus
// GIT_CONFIG_COUNT overrides, which outrank the checkout's config: fsmonitor off, hooks pointed
// at no folder, no descent into submodules, then `overrides`.
[[nodiscard]] Environment gitEnvironment(const std::vector<std::pair<std::string, std::string>>& overrides);
// `git -C <root> config --null --get-regexp '^filter\.'`: the filter drivers the config names.
[[nodiscard]] std::vector<std::string> filterConfigArguments(const std::filesystem::path& root);
// `git -C <root> config --file .gitmodules --null --get-regexp '^submodule\..*\.path$'`.
[[nodiscard]] std::vector<std::string> submoduleConfigArguments(const std::filesystem::path& root);
// `git -C <root> --no-optional-locks status --porcelain=v1 -z --untracked-files=all
// --ignore-submodules=all`.
[[nodiscard]] std::vector<std::string> statusArguments(const std::filesystem::path& root);
// The overrides that empty the clean, smudge and process commands of every driver listed in the
// output of the filter config read, none required.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> filterOverrides(ByteView configOutput);
// The submodule paths of the .gitmodules read whose folder under `root` holds a ".git".
[[nodiscard]] std::vector<std::string> populatedSubmodules(const std::filesystem::path& root,
                                                           ByteView submoduleConfigOutput);
// An "ok" document that names populated submodules the status did not look into: review
// required, "submodules_inspected" false and "uninspected_submodules" the paths. Any other
// document, or no submodule, is returned unchanged.
[[nodiscard]] nlohmann::json withUninspectedSubmodules(nlohmann::json document,
                                                       const std::vector<std::string>& submodules);

// Runs the status above (`git` is the system git unless a test passes another) within
// `timeLimit` and the output bound above, and summarises it: exit 0 → the parsed summary; another
// exit → unavailable with git's error output; a parse error → unavailable with the case name;
// past a bound → unavailable, the child's process group ended; any other failure → unavailable
// with its text. git runs for reading only, in the environment above, so no GIT_DIR,
// GIT_WORK_TREE, GIT_INDEX_FILE or GIT_CONFIG_* of ours redirects it and no user config applies.
// Of the commands the checkout's own config can name, `status` could start an fsmonitor, a hook
// and the filter drivers the attributes pick: a first config read (reading config runs nothing)
// lists the drivers the config names, and the overrides empty their commands. A populated
// submodule has a config and attributes of its own that those overrides do not reach, so the
// status does not descend into submodules at all (a second config read lists them from
// .gitmodules, and the document says they were not inspected). Nothing else the checkout names
// (pager, editor, ssh, textconv, external diff) is used by a `status` whose output is a pipe.
[[nodiscard]] nlohmann::json auditWorkspace(const std::filesystem::path& root,
                                            const std::filesystem::path& git = std::filesystem::path(systemGit),
                                            std::chrono::milliseconds timeLimit = gitTimeLimit);

} // namespace NativeWorktreeStatusAuditRuntime
} // namespace tavrix
