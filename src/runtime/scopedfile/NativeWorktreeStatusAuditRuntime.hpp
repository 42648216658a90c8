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
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrix {

namespace NativeWorktreeStatusAuditRuntime {

TAVRIX_ERROR_CASES(AuditError, incompleteNULTerminator, malformedEntry, invalidUTF8, missingRenameSource)

inline constexpr std::string_view schema = "tavrix.worktree_status_audit.v1";
inline constexpr std::string_view systemGit = "/usr/bin/git";
// What one audit may take of git: beyond either bound the audit is unavailable.
inline constexpr std::chrono::seconds gitTimeLimit{30};
inline constexpr std::int64_t gitOutputLimitBytes = 1'048'576;
// The index listing names every tracked file (about 60 bytes each), so its bound is larger.
inline constexpr std::int64_t gitIndexOutputLimitBytes = 4'194'304;
// The unavailable document's detail past a bound, and for a checkout whose work tree is not the
// audited folder.
inline constexpr std::string_view timeLimitDetail = "git status did not finish in time";
inline constexpr std::string_view outputLimitDetail = "git status output exceeded its limit";
inline constexpr std::string_view otherWorkTreeDetail =
    "the checkout's work tree is not the audited folder (core.worktree names another, or the folder lies inside a "
    "checkout)";
inline constexpr std::string_view otherGitFolderDetail =
    "the checkout's git folder lies outside the audited folder (its .git is a file or a link naming another "
    "repository, or a linked work tree's)";
// The unavailable document's detail for a checkout that shares another repository's folder or
// objects, for one whose config pulls in another file, and for a .git that is neither a folder, a
// link to one nor a file naming one.
inline constexpr std::string_view otherCommonFolderDetail =
    "the checkout's common git folder lies outside the audited folder (its commondir names another repository's)";
inline constexpr std::string_view alternatesDetail =
    "the checkout borrows objects from another repository (objects/info/alternates)";
inline constexpr std::string_view includeDetail =
    "the checkout's git config includes another file (include or includeIf), which the audit does not read";
inline constexpr std::string_view unreadableGitFolderDetail =
    "the checkout's .git is neither a folder nor a file naming one";
// The most a .git file or a commondir file may hold: one path.
inline constexpr std::int64_t gitPointerLimitBytes = 4096;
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
// at no folder, no descent into submodules, no excludes or attributes file of the config's (git
// opens nothing outside the checkout for them), then `overrides`.
[[nodiscard]] Environment gitEnvironment(const std::vector<std::pair<std::string, std::string>>& overrides);
// `git -C <root> config --null --get-regexp '^filter\.'`: the filter drivers the config names.
[[nodiscard]] std::vector<std::string> filterConfigArguments(const std::filesystem::path& root);
// `git -C <root> config --file .gitmodules --null --get-regexp '^submodule\..*\.path$'`.
[[nodiscard]] std::vector<std::string> submoduleConfigArguments(const std::filesystem::path& root);
// `git -C <root> rev-parse --show-toplevel --absolute-git-dir --path-format=absolute
// --git-common-dir`: the top folder of the work tree git finds there, its git folder and the
// common folder it shares refs, objects and config with (itself, unless a linked work tree's or a
// commondir file names another), one a line.
[[nodiscard]] std::vector<std::string> topLevelArguments(const std::filesystem::path& root);
// `git -C <root> ls-files --stage -z`: the index, gitlinks included.
[[nodiscard]] std::vector<std::string> indexArguments(const std::filesystem::path& root);
// `git -C <root> --no-optional-locks status --porcelain=v1 -z --untracked-files=all
// --ignore-submodules=all`.
[[nodiscard]] std::vector<std::string> statusArguments(const std::filesystem::path& root);
// Whether the output of the top-level read names `root` itself (the same folder, compared by
// device and inode, so a link to it counts).
[[nodiscard]] bool topLevelIsRoot(const std::filesystem::path& root, ByteView topLevelOutput);
// Whether the git folder the top-level read names lies inside `root` (links resolved on both).
[[nodiscard]] bool gitFolderInsideRoot(const std::filesystem::path& root, ByteView topLevelOutput);
// Whether the common folder the top-level read names lies inside `root` (links resolved on both).
[[nodiscard]] bool commonFolderInsideRoot(const std::filesystem::path& root, ByteView topLevelOutput);
// `git config --file <config> --no-includes --null --get-regexp '^include(if)?\.'`, run with
// GIT_DIR naming no folder so that git finds no repository and reads that one file only: the
// includes a config file names, without reading them.
[[nodiscard]] std::vector<std::string> includeConfigArguments(const std::filesystem::path& config);

// What the audit reads of a checkout's git folders itself, before any git runs there (each git
// run inside a checkout reads its whole config, every file it includes too): the git folder (the
// folder `.git` is, or the one a `.git` file or link names), its common folder (the one its
// commondir file names, else itself), and the config files git would read in them. Nothing when
// `root` has no `.git` (git then looks further up, and the top-level read decides).
struct GitFolders {
    std::filesystem::path gitFolder;
    std::filesystem::path commonFolder;
    std::vector<std::filesystem::path> configs;
};
// The folders, or the unavailable document: a git folder or common folder outside `root`
// (links resolved), objects borrowed from another repository, a .git or commondir that cannot
// be read as a pointer within gitPointerLimitBytes. Reads each pointer file without following a
// link and without waiting on a FIFO.
[[nodiscard]] std::variant<std::optional<GitFolders>, nlohmann::json> gitFolders(const std::filesystem::path& root);
// The paths of the gitlinks (mode 160000) in the output of the index listing, each once.
[[nodiscard]] std::vector<std::string> gitlinks(ByteView indexOutput);
// The overrides that empty the clean, smudge and process commands of every driver listed in the
// output of the filter config read, none required.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> filterOverrides(ByteView configOutput);
// The submodule paths of the .gitmodules read, then the index's other gitlinks (a submodule
// .gitmodules does not name is still one), whose folder under `root` holds a ".git".
[[nodiscard]] std::vector<std::string> populatedSubmodules(const std::filesystem::path& root,
                                                           ByteView submoduleConfigOutput,
                                                           const std::vector<std::string>& gitlinks = {});
// An "ok" document that names populated submodules the status did not look into: review
// required, "submodules_inspected" false and "uninspected_submodules" the paths. Any other
// document, or no submodule, is returned unchanged.
[[nodiscard]] nlohmann::json withUninspectedSubmodules(nlohmann::json document,
                                                       const std::vector<std::string>& submodules);

// What one git run answered.
struct GitAnswer {
    std::int32_t exitCode = 0;
    Bytes standardOutput;
    Bytes standardError;
};
// Runs git once with `arguments` and `environment`, keeping at most `outputLimit` bytes of
// standard output (and gitOutputLimitBytes of standard error): its answer, or the unavailable
// document that ends the audit (a time or output bound passed). Other failures are thrown.
using GitRunner = std::function<std::variant<GitAnswer, nlohmann::json>(
    const std::vector<std::string>& arguments, const Environment& environment, std::int64_t outputLimit)>;

// The document of an audit and the error output of its last git run (empty past a bound).
struct AuditOutcome {
    nlohmann::json document;
    Bytes errorOutput;
};

// The audit's steps, in order: the folder checks of gitFolders (no git runs for a checkout whose
// folders lie elsewhere), then, through `run` (each run read-only, in gitEnvironment), the
// include read of each config file there (an include ends the audit with includeDetail: git would
// read the file it names, which may lie anywhere and be any size, on every later run), the
// top-level read (a work tree other than `root`, which core.worktree can name, ends it with
// otherWorkTreeDetail: the status would list another folder's files as the checkout's; a git
// folder or common folder outside `root` ends it with otherGitFolderDetail or
// otherCommonFolderDetail: the answer would be another repository's config, index and objects),
// the filter config read and the .gitmodules read (exit 1 lists nothing; another failure ends
// the audit, the status would not be safe without them), the index listing (for gitlinks
// .gitmodules does not name), then the status with the filter overrides. Exit 0 of the status → the parsed
// summary, naming the populated submodules it did not enter; another exit of any run →
// unavailable with git's error output (or its exit code when that is not UTF-8); a parse error →
// unavailable with the case name. What `run` throws is passed on.
[[nodiscard]] AuditOutcome audit(const std::filesystem::path& root, const GitRunner& run);

// audit() with the system git (unless a test passes another) started by the task process driver,
// every run within what is left of `timeLimit` and within its output bound: past one the child's
// process group is ended and the audit is unavailable; any failure → unavailable with its text.
// git runs for reading only, in the environment above, so no GIT_DIR, GIT_WORK_TREE,
// GIT_INDEX_FILE or GIT_CONFIG_* of ours redirects it and no user config applies.
// Of the commands the checkout's own config can name, `status` could start an fsmonitor, a hook
// and the filter drivers the attributes pick: a first config read (reading config runs nothing)
// lists the drivers the config names, and the overrides empty their commands. A populated
// submodule has a config and attributes of its own that those overrides do not reach, so the
// status does not descend into submodules at all (a second config read lists them from
// .gitmodules, the index listing adds gitlinks it does not name, and the document says they were
// not inspected). Nothing else the checkout names (pager, editor, ssh, textconv, external diff)
// is used by a `status` whose output is a pipe.
[[nodiscard]] nlohmann::json auditWorkspace(const std::filesystem::path& root,
                                            const std::filesystem::path& git = std::filesystem::path(systemGit),
                                            std::chrono::milliseconds timeLimit = gitTimeLimit);

} // namespace NativeWorktreeStatusAuditRuntime
} // namespace tavrix
