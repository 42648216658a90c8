#pragma once
// The skill catalog: finds skills (folders holding a "SKILL.md") in up to three sources and
// proves, before a chosen skill is used, that its SKILL.md is still the one chosen.
//
// Sources, in this order: the skills shipped with the application (<resources>/tavrix-runtime/
// skills/, where <resources> is <prefix>/share/tavrix when installed or resources/ in the build
// tree), the user's own folder (<data root>/skills/) and one folder the user configured. Roots
// are URL texts in standard form: a file URL whose path is standardised lexically ("." and ".."
// removed, separators collapsed) and written by FileURL::encode with a trailing "/"; a URL that
// is not a file URL is kept as given and refused by the scan. A source whose standard root was
// already listed is dropped, so a configured folder equal to the user's folder is listed once,
// as owned.
//
// Reading: every root is opened from "/" one component at a time without following links; each
// name in it is taken without following links (by the listing's type, or looked up), a folder is
// opened relative to the root and its SKILL.md read relative to the folder (a regular file with
// one link, at most 256 KiB, at most 8 MiB over the whole scan: a document is read only when it
// fits what is left, and one refused after that check still counts). Files and folders are
// compared by their whole identity (device, inode, size, links, modification and change times)
// before and after each read, and each root once more at its end: a folder whose list of names
// changed while it was scanned gives no entries. The scan never throws; every refusal is an Issue with a
// fixed snake_case code. validate() reopens a selection's folder and rereads its SKILL.md.
//
// Nothing is written and nothing is kept between calls; every descriptor opened is closed before
// a call returns. Safe from any thread.

#include "runtime/foundation/Cancellation.hpp"
#include "runtime/foundation/Error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

// The catalog's own failures; `code` gives the snake_case text that doubles as an issue code.
TAVRIX_ERROR_CASES(NativeSkillCatalogFailure, missingRoot, unsafeRoot, enumeration, childLimit, invalidName,
                   changedRoot, invalidMetadata)

namespace NativeSkillCatalog {

using Failure = NativeSkillCatalogFailure;

// "missing_root", "unsafe_root", "enumeration_failed", "enumeration_budget_exceeded",
// "invalid_filename", "source_changed", "invalid_metadata".
[[nodiscard]] std::string_view code(Failure failure) noexcept;

enum class Kind { bundled, owned, configured };

// "bundled", "owned", "configured".
[[nodiscard]] std::string_view text(Kind kind) noexcept;
// The kind named by its text; nothing for any other text.
[[nodiscard]] std::optional<Kind> kind(std::string_view text) noexcept;

// The standard form of a root URL text (see the header comment); other URLs unchanged.
[[nodiscard]] std::string standardRoot(std::string_view url);
// The directory file URL of an absolute path: FileURL::encode plus a trailing "/".
[[nodiscard]] std::string directoryURL(const std::filesystem::path& absolutePath);
// Lower-case hex SHA-256 of kind text, NUL, root URL text, NUL, folder name.
[[nodiscard]] std::string skillID(Kind kind, std::string_view rootURL, std::string_view folderName);
// The application's resource folder: the folder that holds the runtime bundle.
[[nodiscard]] std::optional<std::filesystem::path> applicationResources();

struct Source {
    Kind kind = Kind::owned;
    std::string root; // URL text in standard form

    Source() = default;
    // Puts `rootURL` into standard form.
    Source(Kind sourceKind, std::string_view rootURL);
    // The folder at `path` (a directory file URL); a path that is not absolute is kept as a
    // non-file URL text and refused by the scan.
    [[nodiscard]] static Source folder(Kind sourceKind, const std::filesystem::path& path);

    friend bool operator==(const Source&, const Source&) = default;
};

struct Entry {
    std::string id;
    std::string name;
    std::string description;
    std::string markdown;
    std::string sha256;
    std::string directoryURL; // root URL text + encoded folder name + "/"
    Kind sourceKind = Kind::owned;
    bool hasScripts = false;
    bool hasReferences = false;

    friend bool operator==(const Entry&, const Entry&) = default;
};

struct Issue {
    Source source;
    // Absent for a problem of the whole source; else "folder" or "folder/SKILL.md",
    // "folder/scripts", "folder/references".
    std::optional<std::string> relativePath;
    std::string code;

    friend bool operator==(const Issue&, const Issue&) = default;
};

struct Snapshot {
    std::vector<Entry> entries; // ascending by id
    std::vector<Issue> issues;  // by root URL, kind, relative path, code

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// A chosen skill. Equal only when all five fields are. Its JSON form has exactly the keys
// "id", "name", "directoryURL", "sourceKind" and "sha256".
struct Selection {
    std::string id;
    std::string name;
    std::string directoryURL;
    Kind sourceKind = Kind::owned;
    std::string sha256;

    Selection() = default;
    explicit Selection(const Entry& entry);
    Selection(std::string selectionID, std::string selectionName, std::string folderURL, Kind kind,
              std::string documentSHA256);

    // directoryURL with "SKILL.md" appended.
    [[nodiscard]] std::string skillURL() const;
    [[nodiscard]] nlohmann::json toJSON() const;
    // Requires the five keys (others ignored) with string values and a known kind
    // (JSONDecodingError otherwise).
    [[nodiscard]] static Selection fromJSON(const nlohmann::json& value);

    friend bool operator==(const Selection&, const Selection&) = default;
};

struct Limits {
    std::int64_t maximumSources = 32;
    std::int64_t maximumEntriesPerDirectory = 4096;
    std::int64_t maximumDocumentBytes = 262'144;
    std::int64_t maximumTotalBytes = 8'388'608;
};

struct Metadata {
    std::string name;
    std::string description;

    friend bool operator==(const Metadata&, const Metadata&) = default;
};

// Bundled (when `resourceFolder` is given) at <resources>/tavrix-runtime/skills, owned at
// <dataRoot>/skills, configured (when given); in standard form, duplicates dropped.
[[nodiscard]] std::vector<Source> sources(const std::optional<std::filesystem::path>& resourceFolder,
                                          const std::filesystem::path& dataRoot,
                                          const std::optional<std::filesystem::path>& configuredRoot);

// The sources in order, keeping only the first of those with the same standard root.
[[nodiscard]] std::vector<Source> uniqueRoots(const std::vector<Source>& sources);

// The default limits, no read hook, and the token's cancellation as the cancellation test.
[[nodiscard]] Snapshot scan(const std::vector<Source>& sources, const CancellationToken& token = {});
// `afterRead` runs after each SKILL.md read whose identity matched (before the re-check);
// `cancelled` is polled before each source and name, after each read and before a source's
// entries are kept. Never throws.
[[nodiscard]] Snapshot scan(const std::vector<Source>& sources, const Limits& limits,
                            const std::function<void()>& afterRead, const std::function<bool()>& cancelled);

// Returns when the selection still names its folder's SKILL.md; otherwise throws
// Error<Failure>, Error<ChosenFolderError> or Error<CancellationError>.
void validate(const Selection& selection, const CancellationToken& token = {});
// validate() as a yes or no: false for every error it would throw.
[[nodiscard]] bool isValid(const Selection& selection) noexcept;

// The front matter of a SKILL.md text: the name (or `fallback`) and the description (or "").
// Throws Error<Failure>{invalidMetadata}.
[[nodiscard]] Metadata metadata(std::string_view text, std::string_view fallback);

} // namespace NativeSkillCatalog
} // namespace tavrix
