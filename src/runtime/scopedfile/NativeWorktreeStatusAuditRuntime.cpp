/*
 * Turns the state of a git work tree into a JSON document that counts changed paths by category,
 * or into an "unavailable" document that gives a reason. auditWorkspace sets one deadline and
 * hands audit a runner that starts git; audit makes the decisions and can be driven by another
 * runner. The order of steps matters: the repository's own files are read first without git, then
 * its configs are searched for includes, then git reports which folders it uses, and the filter,
 * submodule and index listings come before the status run. The first step that fails ends the
 * audit with its document. The status bytes then go through parsePorcelain, classify and
 * summarize, and populated submodules are added at the end.
 */
#include "runtime/scopedfile/NativeWorktreeStatusAuditRuntime.hpp"

#include "runtime/broker/NativeSystemTaskExecutionProcessDriver.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/hostconfig/NativeOutsideToolHomes.hpp"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <thread>

namespace tavrix::NativeWorktreeStatusAuditRuntime {
namespace {

using namespace std::string_view_literals;

// substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
// of throwing.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool startsWithAny(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    for (const auto prefix : prefixes) {
        if (startsWith(text, prefix)) return true;
    }
    return false;
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> parts) {
    for (const auto part : parts) {
        if (text.find(part) != std::string_view::npos) return true;
    }
    return false;
}

// Reads two bytes without a check; parsePorcelain calls it after it has refused pieces under four
// bytes. Either column may carry the letter, so "R " and " R" both count.
bool isRenameOrCopy(std::string_view xy) { return xy[0] == 'R' || xy[0] == 'C' || xy[1] == 'R' || xy[1] == 'C'; }

// Empty and non-UTF-8 bytes give the same empty result, so the caller picks which error to raise:
// invalidUTF8 for a path, missingRenameSource for a rename source.
std::optional<std::string> decodedText(std::string_view bytes) {
    if (bytes.empty() || !unicode::isValidUtf8(bytes)) return std::nullopt;
    return std::string(bytes);
}

// Holds the same eight names classify can return. The list goes into each summary whole and in
// this order, even for categories with no entries, so a category added to classify needs a place
// here too.
constexpr std::array<std::string_view, 8> focusOrder{"source_governance",
                                                     "state_surface",
                                                     "product_surface",
                                                     "source_or_product_change",
                                                     "generated_build_surface",
                                                     "deferred_run_archive_policy",
                                                     "deferred_session_archive_policy",
                                                     "ignored_local_generated"};

// Constants that go into both the "ok" and the "unavailable" document, so a reader finds the same
// keys whichever way the audit ended.
void addFixedFlags(nlohmann::json& document) {
    for (const auto key : {"automatic_resume"sv, "automatic_retry"sv, "automatic_delete"sv, "stage_invoked"sv,
                           "restore_invoked"sv, "callback_invoked"sv}) {
        document[std::string(key)] = false;
    }
    document["files_written"] = 0;
    document["authority"] = "none";
}

} // namespace

// Splits on NUL, then walks the pieces, taking two for a rename or copy and one otherwise. "R
// new\0old\0" splits into "R  new", "old" and an empty piece, which gives one entry with path
// "new" and source "old". Empty input gives no entries.
std::vector<Entry> parsePorcelain(ByteView data) {
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    if (text.empty()) return {};
    // Each record ends in a NUL, so a missing last one means the output was cut off; without this
    // test a shortened path would pass as a whole one.
    if (text.back() != '\0') fail(AuditError::incompleteNULTerminator);
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const auto end = text.find('\0', start);
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < pieces.size();) {
        const auto piece = pieces[i];
        if (piece.empty()) {
            ++i;
            continue;
        }
        if (piece.size() < 4 || piece[2] != ' ') fail(AuditError::malformedEntry);
        const auto xy = piece.substr(0, 2);
        // The status becomes a JSON key in summarize, and JSON text must be UTF-8. The casts are
        // needed because char may be signed, where a byte above 0x7F would be negative and pass
        // the comparison.
        if (static_cast<unsigned char>(xy[0]) > 0x7F || static_cast<unsigned char>(xy[1]) > 0x7F) {
            fail(AuditError::invalidUTF8);
        }
        auto path = decodedText(piece.substr(3));
        if (!path) fail(AuditError::invalidUTF8);
        Entry entry{std::string(xy), std::move(*path), std::nullopt};
        if (isRenameOrCopy(xy)) {
            if (i + 1 >= pieces.size()) fail(AuditError::missingRenameSource);
            // In -z output the new path comes first and the source follows as a piece of its own.
            // When a rename is the last record, this is the empty piece after the final NUL, which
            // decodedText refuses.
            auto source = decodedText(pieces[i + 1]);
            if (!source) fail(AuditError::missingRenameSource);
            entry.sourcePath = std::move(*source);
            i += 2;
        } else {
            i += 1;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The first match wins, so the order of the tests is part of the rule. "docs/node_modules/x" is
// source_governance because the prefix tests come before the folder-name tests. A path that
// matches nothing is source_or_product_change.
std::string classify(std::string_view path) {
    // [^/]+ stands for exactly one folder, and the end group demands a whole name:
    // "projects/a/dist" and "projects/a/dist/x" match, "projects/a/b/dist" and
    // "projects/a/distribution" do not.
    static const Regex projectDist("^projects/[^/]+/dist(?:/|$)");
    if (path == "vault/sessions" || startsWith(path, "vault/sessions/")) return "deferred_session_archive_policy";
    // Must stand before the "runs/" prefix test, which would also take this path. The match is
    // exact: a path below it goes on to deferred_run_archive_policy.
    if (path == "runs/markdown-html-report-latest") return "ignored_local_generated";
    if (startsWith(path, "runs/")) return "deferred_run_archive_policy";
    if (path == ".ignore" || path == ".gitignore" || path == "AGENTS.md" || path == "OPERATIONS.md" ||
        path == "README.md") {
        return "source_governance";
    }
    if (startsWithAny(path, {"config/", "docs/", "scripts/", "references/", "mcp/", "semantic/", "native/"})) {
        return "source_governance";
    }
    if (startsWith(path, "state/")) return "state_surface";
    if (startsWithAny(path, {"surface/", "app/"})) return "product_surface";
    if (startsWithAny(path, {"scratch/", ".cache/", ".tmp/", NativeOutsideToolHomes::claudeProjectFolderPrefix}))
        return "ignored_local_generated";
    // The slashes on both sides make each part match a whole folder name: "web/target/x" matches,
    // "web/targets/x" does not.
    if (containsAny(path, {"/node_modules/", "/.venv/", "/.next/", "/.vite/", "/target/"})) {
        return "ignored_local_generated";
    }
    if (startsWith(path, "dist/")) return "generated_build_surface";
    if (projectDist.matches(path)) return "generated_build_surface";
    return "source_or_product_change";
}

nlohmann::json summarize(const std::vector<Entry>& entries) {
    // Holds pointers into the caller's vector, which stays unchanged for the whole call, so no
    // entry is copied.
    std::map<std::string, std::vector<const Entry*>> groups;
    nlohmann::json statusCounts = nlohmann::json::object();
    for (const auto& entry : entries) {
        std::string category = classify(entry.path);
        // A rename counts under its new path, except that a file moved out of the session folder
        // stays in the session category: "vault/sessions/a" renamed to "docs/a" is not reported as
        // source_governance.
        if (entry.sourcePath && classify(*entry.sourcePath) == "deferred_session_archive_policy") {
            category = "deferred_session_archive_policy";
        }
        groups[category].push_back(&entry);
        statusCounts[entry.xy] = statusCounts.value(entry.xy, 0) + 1;
    }
    nlohmann::json categories = nlohmann::json::object();
    for (const auto& [category, group] : groups) {
        nlohmann::json counts = nlohmann::json::object();
        nlohmann::json samples = nlohmann::json::array();
        for (const auto* entry : group) {
            counts[entry->xy] = counts.value(entry->xy, 0) + 1;
            // At most ten paths are listed for a category, the first ones in git's order; "count"
            // still gives the full number.
            if (samples.size() < 10) samples.push_back(entry->path);
        }
        categories[category] = {{"count", group.size()}, {"status_counts", counts}, {"sample_paths", samples}};
    }
    nlohmann::json document{
        {"schema", schema},
        {"status", "ok"},
        {"status_note",
         "ok means Git status input parsing and classification succeeded; it is not a clean-worktree verdict."},
        {"entry_count", entries.size()},
        {"status_counts", statusCounts},
        {"categories", categories},
        {"recommended_focus_order", focusOrder},
        {"review_required", !entries.empty()},
    };
    addFixedFlags(document);
    return document;
}

// The one form in which each failure is reported; the detail text tells the causes apart. "clean"
// is "unknown" and review_required is true, so a failed audit can't be read as a work tree without
// changes.
nlohmann::json unavailable(std::string_view detail) {
    nlohmann::json document{{"schema", schema}, {"status", "unavailable"}, {"reason", "git_status_unavailable"},
                            {"detail", detail}, {"clean", "unknown"},      {"review_required", true}};
    addFixedFlags(document);
    return document;
}

namespace {

// The overrides every git run of the audit gets: they outrank the checkout's own config (and
// travel to any git that git starts), so neither an fsmonitor command nor a hook it names runs,
// no command descends into a submodule (whose own config could name commands of its own), and no
// excludes or attributes file the config names is read: it may lie anywhere, and be any size.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> fixedOverrides{{
    {"core.fsmonitor", "false"},
    {"core.hooksPath", "/dev/null"},
    {"submodule.recurse", "false"},
    {"diff.ignoreSubmodules", "all"},
    {"status.submoduleSummary", "false"},
    {"core.excludesFile", "/dev/null"},
    {"core.attributesFile", "/dev/null"},
}};

} // namespace

// Passes config through git's numbered environment variables. The seven fixed overrides take
// numbers 0 to 6 and the caller's start at 7. Git lets the last value of a key win, so a caller's
// pair with a fixed key would replace the fixed one.
Environment gitEnvironment(const std::vector<std::pair<std::string, std::string>>& overrides) {
    Environment environment{{"HOME", std::string(gitHome)},
                            {"GIT_CONFIG_NOSYSTEM", "1"},
                            {"GIT_CONFIG_GLOBAL", "/dev/null"},
                            {"GIT_ATTR_NOSYSTEM", "1"},
                            {"GIT_OPTIONAL_LOCKS", "0"}};
    // Counts both groups of pairs without a gap. Git reads the numbers below GIT_CONFIG_COUNT and
    // reports a missing one as an error, so the count is written after the last pair.
    std::size_t count = 0;
    const auto add = [&](std::string_view key, std::string_view value) {
        environment["GIT_CONFIG_KEY_" + std::to_string(count)] = std::string(key);
        environment["GIT_CONFIG_VALUE_" + std::to_string(count)] = std::string(value);
        ++count;
    };
    for (const auto& [key, value] : fixedOverrides)
        add(key, value);
    for (const auto& [key, value] : overrides)
        add(key, value);
    environment["GIT_CONFIG_COUNT"] = std::to_string(count);
    return environment;
}

// With --null each record is the key, a newline, the value and a NUL, the form filterOverrides
// splits. Git exits with 1 when no key matches, which is why audit runs this through listing.
std::vector<std::string> filterConfigArguments(const std::filesystem::path& root) {
    return {"-C", root.string(), "config", "--null", "--get-regexp", "^filter\\."};
}

// The relative file name is resolved after -C, so this reads the .gitmodules at the root of the
// work tree and not the repository's config.
std::vector<std::string> submoduleConfigArguments(const std::filesystem::path& root) {
    return {"-C",          root.string(), "config",       "--file",
            ".gitmodules", "--null",      "--get-regexp", "^submodule\\..*\\.path$"};
}

// The order of the options fixes the order of the output lines: 0 is the work tree, 1 the git
// folder, 2 the common folder, and the checks below read them by that number. --path-format
// affects the options after it, and without it the common folder may be printed as a relative
// path, which insideRoot refuses.
std::vector<std::string> topLevelArguments(const std::filesystem::path& root) {
    return {"-C",
            root.string(),
            "rev-parse",
            "--show-toplevel",
            "--absolute-git-dir",
            "--path-format=absolute",
            "--git-common-dir"};
}

// --no-includes keeps git from following the includes this run is looking for. Git prints section
// names in lower case, so the pattern finds includeIf as "includeif.".
std::vector<std::string> includeConfigArguments(const std::filesystem::path& config) {
    return {"config", "--file", config.string(), "--no-includes", "--null", "--get-regexp", "^include(if)?\\."};
}

// --stage prints the mode of each index entry, and the mode is what tells gitlinks a submodule
// from a file.
std::vector<std::string> indexArguments(const std::filesystem::path& root) {
    return {"-C", root.string(), "ls-files", "--stage", "-z"};
}

// -z turns off path quoting, which parsePorcelain relies on. --untracked-files=all lists each
// untracked file instead of its folder alone, so classify sees full paths.
std::vector<std::string> statusArguments(const std::filesystem::path& root) {
    return {"-C", root.string(),           "--no-optional-locks",    "status", "--porcelain=v1",
            "-z", "--untracked-files=all", "--ignore-submodules=all"};
}

// Collects each filter driver named in the config once and returns four overrides for it. The key
// "filter.a.b.clean" has its last dot at position 10, so the driver is the three characters from
// position 7, "a.b".
std::vector<std::pair<std::string, std::string>> filterOverrides(ByteView configOutput) {
    const std::string_view output(reinterpret_cast<const char*>(configOutput.data()), configOutput.size());
    std::vector<std::string> drivers;
    for (std::size_t start = 0; start < output.size();) {
        auto end = output.find('\0', start);
        if (end == std::string_view::npos) end = output.size();
        const auto record = output.substr(start, end - start);
        start = end + 1;
        // "filter.<driver>.<variable>\n<value>"; the driver name may itself hold dots.
        const auto key = record.substr(0, record.find('\n'));
        const auto last = key.rfind('.');
        // Position 7 is where a driver name starts. "filter.clean" has its last dot at 6 and names
        // no driver, and "filter..clean" has it at 7 with an empty name; both are passed over.
        if (!startsWith(key, "filter.") || last == std::string_view::npos || last <= 7) continue;
        std::string driver(key.substr(7, last - 7));
        if (std::find(drivers.begin(), drivers.end(), driver) == drivers.end()) drivers.push_back(std::move(driver));
    }
    std::vector<std::pair<std::string, std::string>> overrides;
    for (const auto& driver : drivers) {
        for (const auto variable : {"clean"sv, "smudge"sv, "process"sv}) {
            overrides.emplace_back("filter." + driver + "." + std::string(variable), "");
        }
        // Git treats a failing filter as an error when its driver is marked required; this lifts
        // the mark for the run.
        overrides.emplace_back("filter." + driver + ".required", "false");
    }
    return overrides;
}

namespace {

// The `index`th line (from 0) of the top-level read; nothing when it has no such line, or one
// that is empty or holds a NUL.
std::optional<std::filesystem::path> topLevelLine(ByteView topLevelOutput, std::size_t index) {
    std::string_view output(reinterpret_cast<const char*>(topLevelOutput.data()), topLevelOutput.size());
    for (std::size_t line = 0;; ++line) {
        const auto end = output.find('\n');
        const auto piece = output.substr(0, end);
        if (line == index) {
            if (piece.empty() || piece.find('\0') != std::string_view::npos) return std::nullopt;
            return std::filesystem::path(std::string(piece));
        }
        if (end == std::string_view::npos) return std::nullopt;
        output.remove_prefix(end + 1);
    }
}

} // namespace

// git -C also works from a subfolder and then reports the repository around it: for root /w/app
// inside repository /w it prints /w, and a status would cover more than the chosen folder.
// equivalent compares the files themselves, so another spelling or a link to the same folder
// passes. An error counts as no.
bool topLevelIsRoot(const std::filesystem::path& root, ByteView topLevelOutput) {
    const auto topLevel = topLevelLine(topLevelOutput, 0);
    if (!topLevel) return false;
    std::error_code error;
    return std::filesystem::equivalent(root, *topLevel, error) && !error;
}

namespace {

// Whether `folder`, an absolute path, lies strictly below `root`, links resolved on both, one
// component at a time.
bool insideRoot(const std::filesystem::path& root, const std::filesystem::path& folder) {
    if (!folder.is_absolute()) return false;
    std::error_code error;
    const auto resolvedRoot = std::filesystem::canonical(root, error);
    if (error) return false;
    // The folder need not exist: the part that does is resolved and the rest is appended. The root
    // has to exist, since canonical fails otherwise.
    const auto resolvedFolder = std::filesystem::weakly_canonical(folder, error);
    if (error) return false;
    auto inner = resolvedFolder.begin();
    // Comparing whole components keeps /w/app2/.git out of /w/app, which a comparison of leading
    // text would let in.
    for (auto outer = resolvedRoot.begin(); outer != resolvedRoot.end(); ++outer, ++inner) {
        if (inner == resolvedFolder.end() || *inner != *outer) return false;
    }
    // Something must be left after the root's components, so the root itself does not count as
    // inside.
    return inner != resolvedFolder.end();
}

} // namespace

// Tests the folder git itself settled on, after gitFolders has tested the one read from disk. A
// missing or empty line counts as outside.
bool gitFolderInsideRoot(const std::filesystem::path& root, ByteView topLevelOutput) {
    const auto gitFolder = topLevelLine(topLevelOutput, 1);
    return gitFolder && insideRoot(root, *gitFolder);
}

bool commonFolderInsideRoot(const std::filesystem::path& root, ByteView topLevelOutput) {
    const auto commonFolder = topLevelLine(topLevelOutput, 2);
    return commonFolder && insideRoot(root, *commonFolder);
}

namespace {

// The text of a file that names a folder (a .git file, a commondir file): opened without
// following a link and without waiting on a FIFO, a regular file within gitPointerLimitBytes,
// its last line break taken off; nothing otherwise.
std::optional<std::string> pointerText(const std::filesystem::path& file) {
    const UniqueFd descriptor(sys::openat(AT_FDCWD, file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!descriptor) return std::nullopt;
    struct stat status {};
    // The size is tested before anything is read, and fstat looks at the open descriptor, so the
    // answer belongs to the file that is read even if the path is replaced meanwhile.
    if (sys::fstat(descriptor.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > gitPointerLimitBytes) {
        return std::nullopt;
    }
    // One byte more than the limit, so that a file that grew after fstat shows up as too long. It
    // also means read is not asked for zero bytes, so a count of 0 means the end of the file.
    std::string text(static_cast<std::size_t>(gitPointerLimitBytes) + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        const auto count = sys::read(descriptor.get(), text.data() + filled, text.size() - filled);
        if (count < 0) return std::nullopt;
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
        if (filled > static_cast<std::size_t>(gitPointerLimitBytes)) return std::nullopt; // it grew
    }
    text.resize(filled);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    // A line break left inside the text means more than one line, which is refused instead of
    // being taken as part of a path.
    if (text.empty() || text.find('\0') != std::string::npos || text.find('\n') != std::string::npos) {
        return std::nullopt;
    }
    return text;
}

// A path a pointer file names, taken relative to the folder the file lies in when it is not
// absolute, as git takes it.
std::filesystem::path named(const std::filesystem::path& base, const std::string& text) {
    const std::filesystem::path path(text);
    return path.is_absolute() ? path : base / path;
}

// Looks at the name itself, so a dangling link counts as present. For a commondir that is a link,
// pointerText then refuses to open it and the audit ends.
bool present(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

} // namespace

// Finds the folders and config files git would use, without starting git, since git loads the
// repository's config as it starts. An empty optional means there is no .git at the root; audit
// then leaves it to the top-level run to settle. A document means the audit ends.
std::variant<std::optional<GitFolders>, nlohmann::json> gitFolders(const std::filesystem::path& root) {
    const auto dotGit = root / ".git";
    std::error_code error;
    const auto kind = std::filesystem::symlink_status(dotGit, error);
    if (error || !std::filesystem::exists(kind)) return std::optional<GitFolders>{};
    std::filesystem::path gitFolder;
    // A link is accepted here because insideRoot resolves it below; one that leads out of the root
    // is refused there.
    if (std::filesystem::is_directory(kind) || std::filesystem::is_symlink(kind)) {
        gitFolder = dotGit;
    } else if (std::filesystem::is_regular_file(kind)) {
        const auto text = pointerText(dotGit);
        constexpr std::string_view prefix = "gitdir: ";
        if (!text || !startsWith(*text, prefix)) return unavailable(unreadableGitFolderDetail);
        gitFolder = named(root, text->substr(prefix.size()));
    } else {
        return unavailable(unreadableGitFolderDetail);
    }
    // Comes before the directory test, so a folder outside the root gets this detail whether or
    // not it exists.
    if (!insideRoot(root, gitFolder)) return unavailable(otherGitFolderDetail);
    if (!std::filesystem::is_directory(gitFolder, error)) return unavailable(unreadableGitFolderDetail);
    std::filesystem::path commonFolder = gitFolder;
    // A linked work tree keeps its shared data elsewhere: a git folder <root>/r/.git/worktrees/w
    // whose commondir says "../.." has <root>/r/.git as its common folder. Without the file both
    // folders are the same.
    if (present(gitFolder / "commondir")) {
        const auto text = pointerText(gitFolder / "commondir");
        if (!text) return unavailable(unreadableGitFolderDetail);
        commonFolder = named(gitFolder, *text);
        if (!insideRoot(root, commonFolder)) return unavailable(otherCommonFolderDetail);
    }
    for (const auto& folder : {gitFolder, commonFolder}) {
        // An alternates file makes git read objects from further folders, which the checks on the
        // two folders here would not cover. The presence of the name is enough; its content is not
        // read.
        if (present(folder / "objects" / "info" / "alternates")) return unavailable(alternatesDetail);
    }
    GitFolders folders{gitFolder, commonFolder, {}};
    // git reads the common folder's config, and a work tree's own config.worktree beside it.
    for (const auto& config :
         {commonFolder / "config", commonFolder / "config.worktree", gitFolder / "config.worktree"}) {
        // When the git folder and the common folder are the same, config.worktree comes up twice;
        // the search keeps it in the list once, so it gets one git run.
        if (present(config) &&
            std::find(folders.configs.begin(), folders.configs.end(), config) == folders.configs.end()) {
            folders.configs.push_back(config);
        }
    }
    return std::optional<GitFolders>{std::move(folders)};
}

// Mode 160000 is git's mode for a submodule entry: "160000 <object> 0\tlibs/x" gives "libs/x".
// Paths that are not UTF-8 are left out, as the result ends up in a JSON document.
std::vector<std::string> gitlinks(ByteView indexOutput) {
    const std::string_view output(reinterpret_cast<const char*>(indexOutput.data()), indexOutput.size());
    std::vector<std::string> paths;
    for (std::size_t start = 0; start < output.size();) {
        auto end = output.find('\0', start);
        if (end == std::string_view::npos) end = output.size();
        const auto record = output.substr(start, end - start);
        start = end + 1;
        // "<mode> <object> <stage>\t<path>"; a conflicted gitlink has a record per stage.
        const auto tab = record.find('\t');
        if (tab == std::string_view::npos || !startsWith(record, "160000 ")) continue;
        std::string path(record.substr(tab + 1));
        if (path.empty() || !unicode::isValidUtf8(path)) continue;
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
    }
    return paths;
}

// Joins the paths .gitmodules names with those the index holds as gitlinks, so a submodule known
// from one source alone is still found. The result keeps the .gitmodules order first, then the
// index order, without duplicates.
std::vector<std::string> populatedSubmodules(const std::filesystem::path& root, ByteView submoduleConfigOutput,
                                             const std::vector<std::string>& indexGitlinks) {
    const std::string_view output(reinterpret_cast<const char*>(submoduleConfigOutput.data()),
                                  submoduleConfigOutput.size());
    // The views point into both arguments, so those must outlive the call; each path is copied to
    // a string before it is returned.
    std::vector<std::string_view> named;
    for (std::size_t start = 0; start < output.size();) {
        auto end = output.find('\0', start);
        if (end == std::string_view::npos) end = output.size();
        const auto record = output.substr(start, end - start);
        start = end + 1;
        const auto newline = record.find('\n');
        if (newline == std::string_view::npos) continue;
        named.push_back(record.substr(newline + 1));
    }
    named.insert(named.end(), indexGitlinks.begin(), indexGitlinks.end());
    std::vector<std::string> populated;
    for (const auto path : named) {
        if (path.empty() || !unicode::isValidUtf8(path)) continue;
        // A submodule is populated once its folder holds a ".git" (a file or a folder); that is
        // what git would descend into. The test reads the names only, it follows no link.
        std::error_code error;
        const auto marker = std::filesystem::symlink_status(root / std::filesystem::path(path) / ".git", error);
        if (error || !std::filesystem::exists(marker)) continue;
        std::string text(path);
        if (std::find(populated.begin(), populated.end(), text) == populated.end())
            populated.push_back(std::move(text));
    }
    return populated;
}

// The status run ignores submodules, so changes inside them leave no entry. An "ok" document with
// entry_count 0 and one populated submodule therefore gets review_required set to true here. Other
// documents pass through unchanged.
nlohmann::json withUninspectedSubmodules(nlohmann::json document, const std::vector<std::string>& submodules) {
    if (submodules.empty() || document.value("status", "") != "ok") return document;
    document["review_required"] = true;
    document["submodules_inspected"] = false;
    document["uninspected_submodules"] = submodules;
    return document;
}

namespace {

// The unavailable document for a git run that exited otherwise than with 0.
nlohmann::json exitFailure(const GitAnswer& answer) {
    std::string detail(answer.standardError.begin(), answer.standardError.end());
    // A document carries text only: error output that is not UTF-8 is named, not copied.
    if (!unicode::isValidUtf8(detail)) {
        detail = "git status failed with exit code " + std::to_string(answer.exitCode);
    }
    return unavailable(detail);
}

// One git run of the audit: its answer, or the document that ends the audit.
struct Step {
    // finished sets exactly one of answer and end, so a caller that has found end empty may read
    // answer without a test. errorOutput is filled whenever git gave an answer, even a failing
    // one.
    std::optional<GitAnswer> answer;
    std::optional<nlohmann::json> end;
    Bytes errorOutput;
};

Step finished(std::variant<GitAnswer, nlohmann::json> ran) {
    if (auto* document = std::get_if<nlohmann::json>(&ran)) return Step{std::nullopt, std::move(*document), {}};
    auto answer = std::get<GitAnswer>(std::move(ran));
    if (answer.exitCode != 0) {
        // Has to come before the return, which moves the error output out of the answer.
        auto document = exitFailure(answer);
        return Step{std::nullopt, std::move(document), std::move(answer.standardError)};
    }
    // Copied and not moved, because the answer keeps its own error output and is itself moved on
    // the next line.
    Bytes errorOutput = answer.standardError;
    return Step{std::move(answer), std::nullopt, std::move(errorOutput)};
}

Step step(const GitRunner& run, const std::vector<std::string>& arguments, const Environment& environment,
          std::int64_t outputLimit) {
    return finished(run(arguments, environment, outputLimit));
}

// A config listing: exit 1 means nothing is listed (or the file is absent).
Step listing(const GitRunner& run, const std::vector<std::string>& arguments) {
    auto ran = run(arguments, gitEnvironment({}), gitOutputLimitBytes);
    // Rewrites exit code 1 as success with empty output, so a repository without filters or
    // submodules goes on through the audit. Other non-zero codes still end it in finished.
    if (auto* answer = std::get_if<GitAnswer>(&ran); answer && answer->exitCode == 1) {
        answer->exitCode = 0;
        answer->standardOutput.clear();
    }
    return finished(std::move(ran));
}

} // namespace

// Runs the steps in order and returns at the first that fails, with git's error output beside the
// document where a run produced one. The runner is a parameter, so the whole sequence works
// without a real git process.
AuditOutcome audit(const std::filesystem::path& root, const GitRunner& run) {
    // May be called on a step whose end is set, and empties it; each caller returns at once.
    const auto ended = [](Step& step) { return AuditOutcome{std::move(*step.end), std::move(step.errorOutput)}; };
    try {
        auto folders = gitFolders(root);
        if (auto* document = std::get_if<nlohmann::json>(&folders)) return AuditOutcome{std::move(*document), {}};
        if (const auto& found = std::get<std::optional<GitFolders>>(folders)) {
            // Outside any repository (GIT_DIR names none), git reads the named file and nothing else.
            auto environment = gitEnvironment({});
            environment["GIT_DIR"] = std::string(gitHome);
            for (const auto& config : found->configs) {
                auto ran = run(includeConfigArguments(config), environment, gitOutputLimitBytes);
                // Exit code 1 means this config has no include key, so the next one is tried.
                if (auto* answer = std::get_if<GitAnswer>(&ran); answer && answer->exitCode == 1) continue;
                auto includes = finished(std::move(ran));
                if (includes.end) return ended(includes);
                // An include can name a file anywhere, and git would read it in the later runs, so
                // a single one ends the audit before any run uses the repository's config.
                if (!includes.answer->standardOutput.empty()) {
                    return AuditOutcome{unavailable(includeDetail), std::move(includes.errorOutput)};
                }
            }
        }
        // The three tests on this output come before the listings, so that nothing is listed from
        // a repository whose work tree, git folder or common folder is not the expected one.
        auto topLevel = step(run, topLevelArguments(root), gitEnvironment({}), gitOutputLimitBytes);
        if (topLevel.end) return ended(topLevel);
        if (!topLevelIsRoot(root, topLevel.answer->standardOutput)) {
            return AuditOutcome{unavailable(otherWorkTreeDetail), std::move(topLevel.errorOutput)};
        }
        if (!gitFolderInsideRoot(root, topLevel.answer->standardOutput)) {
            return AuditOutcome{unavailable(otherGitFolderDetail), std::move(topLevel.errorOutput)};
        }
        if (!commonFolderInsideRoot(root, topLevel.answer->standardOutput)) {
            return AuditOutcome{unavailable(otherCommonFolderDetail), std::move(topLevel.errorOutput)};
        }
        // Must precede the status run, which takes its overrides from this output: git status may
        // run a filter's clean command to compare a changed file.
        auto filters = listing(run, filterConfigArguments(root));
        if (filters.end) return ended(filters);
        auto submodules = listing(run, submoduleConfigArguments(root));
        if (submodules.end) return ended(submodules);
        // The output has a record for every index entry and so grows with the repository, which is
        // why this run has a limit of its own.
        auto index = step(run, indexArguments(root), gitEnvironment({}), gitIndexOutputLimitBytes);
        if (index.end) return ended(index);
        auto status = step(run, statusArguments(root), gitEnvironment(filterOverrides(filters.answer->standardOutput)),
                           gitOutputLimitBytes);
        if (status.end) return ended(status);
        auto document = withUninspectedSubmodules(
            summarize(parsePorcelain(status.answer->standardOutput)),
            populatedSubmodules(root, submodules.answer->standardOutput, gitlinks(index.answer->standardOutput)));
        return AuditOutcome{std::move(document), std::move(status.errorOutput)};
    } catch (const Error<AuditError>& error) {
        // parsePorcelain reports malformed output by throwing; the name of the error case becomes
        // the detail. Other exceptions go on to the caller.
        return AuditOutcome{unavailable(error.caseName()), {}};
    }
}

namespace {

// One git run by the task process driver within what is left until `deadline`.
std::variant<GitAnswer, nlohmann::json> runGit(const std::filesystem::path& git,
                                               const std::vector<std::string>& arguments,
                                               const Environment& environment, std::int64_t outputLimit,
                                               std::chrono::steady_clock::time_point deadline) {
    // The driver's own deadline is whole seconds and never earlier than ours.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Rounds up, so the loop's own deadline comes first and reports timeLimitDetail: 1500 ms left
    // gives the driver 2 seconds. With nothing left the value is zero or below and becomes 1.
    const auto driverSeconds = std::chrono::ceil<std::chrono::seconds>(left).count();
    const NativeTaskExecutionLimits limits{.timeoutSeconds = std::max<std::int64_t>(1, driverSeconds),
                                           .stdoutLimitBytes = outputLimit,
                                           .stderrLimitBytes = gitOutputLimitBytes};
    NativeSystemTaskExecutionProcessDriver driver(
        std::vector<std::filesystem::path>(gitSearchDirectories.begin(), gitSearchDirectories.end()), environment);
    const auto process = driver.start(git, arguments, std::nullopt, limits);
    for (;;) {
        const auto snapshot = process->snapshot();
        // Tested before the exit, because a process that ended normally may still have had its
        // output cut, and a cut listing must not be parsed as a whole one.
        if (snapshot.stdoutTruncated || snapshot.stderrTruncated) {
            if (snapshot.isRunning) process->terminate();
            return unavailable(outputLimitDetail);
        }
        // Stands before the deadline test, so a run that has ended by the time of the snapshot
        // still counts, even if the deadline has just passed.
        if (!snapshot.isRunning) {
            // A process without an exit code gets -1, which finished treats as a failure like any
            // other non-zero code.
            return GitAnswer{snapshot.exitCode.value_or(-1), snapshot.stdout_, snapshot.stderr_};
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            process->terminate();
            return unavailable(timeLimitDetail);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

// The time limit covers all git runs together: with 10 seconds, a first run of 4 leaves 6 for the
// rest. Exceptions derived from std::exception become an unavailable document, and git's error
// output is dropped except where it forms the detail.
nlohmann::json auditWorkspace(const std::filesystem::path& root, const std::filesystem::path& git,
                              std::chrono::milliseconds timeLimit) {
    try {
        const auto deadline = std::chrono::steady_clock::now() + timeLimit;
        return audit(
                   root,
                   [&](const std::vector<std::string>& arguments, const Environment& environment,
                       std::int64_t outputLimit) { return runGit(git, arguments, environment, outputLimit, deadline); })
            .document;
    } catch (const std::exception& error) {
        return unavailable(error.what());
    }
}

} // namespace tavrix::NativeWorktreeStatusAuditRuntime
