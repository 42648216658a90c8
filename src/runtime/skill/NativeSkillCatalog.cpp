#include "runtime/skill/NativeSkillCatalog.hpp"

#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/files/ChosenFolder.hpp"
#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/FileURL.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/JSONDecoding.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <tuple>

namespace tavrix::NativeSkillCatalog {

namespace fs = std::filesystem;
using ChosenFolder::Identity;

namespace {

constexpr std::string_view documentName = "SKILL.md";
constexpr std::size_t maximumRootPathBytes = 4096;
constexpr std::size_t maximumRootComponents = 512;
constexpr std::int64_t validatedDocumentBytes = 262'144;
constexpr std::size_t maximumNameBytes = 1024;
constexpr std::size_t maximumDescriptionBytes = 8192;

struct DirectoryStreamCloser {
    void operator()(DIR* stream) const noexcept { ::closedir(stream); }
};

// Thrown inside a scan when its cancellation test returned true; never leaves scan().
struct ScanCancelled {};

// The components of a path split at "/", empty ones left out.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) {
            parts.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

// "." and empty components dropped, ".." removing the one before (never above "/").
std::string standardPath(std::string_view absolutePath) {
    std::vector<std::string_view> kept;
    for (const std::string_view part : components(absolutePath)) {
        if (part == ".") {
            continue;
        }
        if (part == "..") {
            if (!kept.empty()) {
                kept.pop_back();
            }
            continue;
        }
        kept.push_back(part);
    }
    std::string out;
    for (const std::string_view part : kept) {
        out += '/';
        out += part;
    }
    return out.empty() ? std::string("/") : out;
}

// The path without trailing separators ("/" stays "/").
std::string_view withoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    return path;
}

// The status of `name` in `directory`, not following a link; nothing when it cannot be looked up.
std::optional<struct stat> lookUp(int directory, const std::string& name) {
    struct stat st {};
    if (sys::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return st;
}

// The key names and paths are ordered by: the NFC form's scalars, which UTF-8 bytes order alike.
std::string orderKey(std::string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return std::string(text);
    }
    return unicode::nfc(text).value_or(std::string(text));
}

// Opens a root or skill folder URL from "/" one component at a time without following links.
UniqueFd openRoot(std::string_view url) {
    const auto decoded = FileURL::decode(url);
    if (!decoded) {
        fail(Failure::unsafeRoot);
    }
    const std::string& path = decoded->native();
    if (path.empty() || path.front() != '/' || path == "/" || path.size() > maximumRootPathBytes ||
        path.find('\0') != std::string::npos) {
        fail(Failure::unsafeRoot);
    }
    const auto parts = components(path);
    if (parts.empty() || parts.size() > maximumRootComponents) {
        fail(Failure::unsafeRoot);
    }
    UniqueFd current(sys::openat(AT_FDCWD, "/", DescriptorWalk::directoryFlags));
    if (!current) {
        fail(errno == ENOENT ? Failure::missingRoot : Failure::unsafeRoot);
    }
    for (const std::string_view part : parts) {
        if (part == "." || part == "..") {
            fail(Failure::unsafeRoot);
        }
        UniqueFd next = DescriptorWalk::openChildDirectory(current.get(), std::string(part));
        if (!next) {
            fail(errno == ENOENT ? Failure::missingRoot : Failure::unsafeRoot);
        }
        current = std::move(next);
    }
    return current;
}

// A name in a listed folder with the type the listing gave for it (DT_UNKNOWN when the file
// system does not say).
struct Child {
    std::string name;
    unsigned char type = DT_UNKNOWN;
};

// The names in an open folder, sorted, at most `maximum` of them.
std::vector<Child> children(int directory, std::int64_t maximum) {
    UniqueFd copy(sys::dup(directory));
    if (!copy) {
        fail(Failure::enumeration);
    }
    // The stream owns the copy from here on; closedir closes it.
    std::unique_ptr<DIR, DirectoryStreamCloser> stream(::fdopendir(copy.get()));
    if (!stream) {
        fail(Failure::enumeration);
    }
    (void)copy.release();
    // The copy shares its offset with the caller's descriptor: start from the top.
    ::rewinddir(stream.get());
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(maximum, 0));
    std::vector<Child> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream.get());
        if (entry == nullptr) {
            if (errno != 0) {
                fail(Failure::enumeration);
            }
            break;
        }
        const std::string_view name(entry->d_name);
        if (!unicode::isValidUtf8(name) || name.find('/') != std::string_view::npos) {
            fail(Failure::invalidName);
        }
        if (name == "." || name == "..") {
            continue;
        }
        if (names.size() == limit) {
            fail(Failure::childLimit);
        }
        names.push_back(Child{std::string(name), entry->d_type});
    }
    // An ASCII name is its own order key, so a listing of ASCII names sorts as it stands.
    const bool ascii = std::all_of(names.begin(), names.end(), [](const Child& child) {
        return std::all_of(child.name.begin(), child.name.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    });
    if (ascii) {
        std::sort(names.begin(), names.end(), [](const Child& a, const Child& b) { return a.name < b.name; });
        return names;
    }
    std::vector<std::pair<std::string, Child>> keyed;
    keyed.reserve(names.size());
    for (auto& child : names) {
        keyed.emplace_back(orderKey(child.name), std::move(child));
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return std::tie(a.first, a.second.name) < std::tie(b.first, b.second.name);
    });
    names.clear();
    for (auto& [key, child] : keyed) {
        names.push_back(std::move(child));
    }
    return names;
}

// The decoded path of a root URL in standard form (it ends in "/").
fs::path rootPath(std::string_view rootURL) { return FileURL::decode(rootURL).value_or(fs::path()); }

bool isSpaceOrTab(char32_t scalar) { return scalar == U'\t' || unicode::generalCategory(scalar) == "Zs"; }

std::string trimSpacesAndTabs(std::string_view text) {
    // ASCII blanks first; only an edge that is not ASCII needs the scalars.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (text.empty() ||
        (static_cast<unsigned char>(text.front()) < 0x80 && static_cast<unsigned char>(text.back()) < 0x80)) {
        return std::string(text);
    }
    const auto scalars = unicode::decode(text);
    if (!scalars) {
        return std::string(text);
    }
    std::size_t begin = 0;
    std::size_t end = scalars->size();
    while (begin < end && isSpaceOrTab((*scalars)[begin]))
        ++begin;
    while (end > begin && isSpaceOrTab((*scalars)[end - 1]))
        --end;
    return unicode::encode(std::u32string_view(*scalars).substr(begin, end - begin));
}

// An edge byte the Unicode trims below always keep: ASCII that is neither white space nor a line break.
bool isKeptEdge(char c) {
    return static_cast<unsigned char>(c) < 0x80 && !unicode::isWhiteSpaceOrNewline(static_cast<char32_t>(c));
}

// unicode::trimWhiteSpaceAndNewlines, without decoding a text whose two ends it keeps anyway.
std::string trimmedValue(std::string_view text) {
    if (!text.empty() && isKeptEdge(text.front()) && isKeptEdge(text.back())) {
        return std::string(text);
    }
    return unicode::trimWhiteSpaceAndNewlines(text);
}

// unicode::isBlank, without decoding a text that starts with a kept byte.
bool isBlankValue(std::string_view text) {
    return !(!text.empty() && isKeptEdge(text.front())) && unicode::isBlank(text);
}

bool isIndented(std::string_view line) { return !line.empty() && (line.front() == ' ' || line.front() == '\t'); }

[[noreturn]] void invalidMetadata() { fail(Failure::invalidMetadata); }

// Works through one source: the entries it yields, issues added as found. Throws ScanCancelled.
class SourceScan {
  public:
    SourceScan(const Source& source, const Limits& limits, std::int64_t& charged, std::vector<Issue>& issues,
               const std::function<void()>& afterRead, const std::function<bool()>& cancelled)
        : source_(source), rootFolder_(rootPath(source.root)), folderURLPrefix_(folderPrefix(rootFolder_)),
          limits_(limits), charged_(charged), issues_(issues), afterRead_(afterRead), cancelled_(cancelled) {}

    // The source's entries, or nothing when the source failed as a whole.
    std::optional<std::vector<Entry>> run() {
        UniqueFd root;
        Identity initial;
        std::vector<Child> names;
        if (!sourceStep([&] {
                root = openRoot(source_.root);
                initial = ChosenFolder::identity(root.get());
                names = children(root.get(), limits_.maximumEntriesPerDirectory);
            })) {
            return std::nullopt;
        }
        std::vector<Entry> found;
        found.reserve(names.size());
        for (const Child& child : names) {
            if (cancelled_()) {
                throw ScanCancelled{};
            }
            if (examine(root.get(), child, found) == Next::stopSource) {
                break;
            }
        }
        // The root must still be the folder listed, reached by the same path.
        if (!sourceStep([&] {
                const UniqueFd again = openRoot(source_.root);
                if (ChosenFolder::identity(root.get()) != initial || ChosenFolder::identity(again.get()) != initial) {
                    fail(Failure::changedRoot);
                }
            })) {
            return std::nullopt;
        }
        if (cancelled_()) {
            throw ScanCancelled{};
        }
        return found;
    }

  private:
    enum class Next { nextName, stopSource };

    // Runs a step on the whole source; a failure becomes the source's issue.
    template <class Step>
    bool sourceStep(Step&& step) {
        try {
            step();
            return true;
        } catch (const Error<Failure>& failure) {
            addIssue(std::nullopt, code(failure.code()));
        } catch (const std::exception&) {
            addIssue(std::nullopt, "source_read_failed");
        }
        return false;
    }

    void addIssue(std::optional<std::string> relativePath, std::string_view issueCode) {
        issues_.push_back(Issue{source_, std::move(relativePath), std::string(issueCode)});
    }

    // The folder a listed name leads to, opened without links, and its identity; an invalid
    // descriptor when the name is a plain file or gave an issue.
    UniqueFd openFolder(int root, const Child& child, Identity& folderIdentity) {
        const std::string& name = child.name;
        // A plain file is skipped without an issue, and the listing's type already says which
        // names are: a name replaced after the listing changed the root, and the end of the
        // source notices that.
        if (child.type == DT_REG) {
            return UniqueFd();
        }
        if (child.type == DT_DIR) {
            // A folder by the listing is opened at once. Directory-only and without links, the
            // open reaches nothing but the folder the name leads to, so the opened folder's status
            // is the identity a lookup just before it would have found, and the two agree.
            UniqueFd folder = DescriptorWalk::openChildDirectory(root, name);
            if (folder) {
                struct stat opened {};
                if (sys::fstat(folder.get(), &opened) != 0) {
                    addIssue(name, "skill_directory_changed");
                    return UniqueFd();
                }
                folderIdentity = ChosenFolder::identityOf(opened);
                return folder;
            }
        }
        // Any other type, a file system that gives none, or a folder that would not open: the
        // name is looked up first and the opened folder compared with what was found.
        const auto folderStatus = lookUp(root, name);
        if (!folderStatus) {
            addIssue(name, "entry_unreadable");
            return UniqueFd();
        }
        if (S_ISREG(folderStatus->st_mode)) {
            return UniqueFd();
        }
        if (!S_ISDIR(folderStatus->st_mode)) {
            addIssue(name, "unsafe_entry_type");
            return UniqueFd();
        }
        folderIdentity = ChosenFolder::identityOf(*folderStatus);
        UniqueFd folder = DescriptorWalk::openChildDirectory(root, name);
        if (!folder) {
            addIssue(name, "unsafe_skill_directory");
            return UniqueFd();
        }
        std::optional<Identity> opened;
        try {
            opened = ChosenFolder::identity(folder.get());
        } catch (const std::exception&) {
            // Without its identity the folder counts as changed (the issue below).
            noteDroppedError("skill catalog: a skill folder's identity");
        }
        if (!opened || *opened != folderIdentity) {
            addIssue(name, "skill_directory_changed");
            return UniqueFd();
        }
        return folder;
    }

    static const std::string& documentFile() {
        static const std::string file(documentName);
        return file;
    }

    // A read of folder/SKILL.md was refused: the document is judged by its status as before any
    // read (missing, not a single-link regular file, over the document limit, over the total
    // budget); one that passes is charged its size, as a read that fails is, with the read's
    // failure as the issue.
    Next refusedDocument(int folder, const std::string& name, std::string_view readFailure) {
        const std::string documentPath = name + "/" + std::string(documentName);
        const auto status = lookUp(folder, documentFile());
        if (!status) {
            addIssue(documentPath, "skill_document_missing_or_unreadable");
            return Next::nextName;
        }
        if (!S_ISREG(status->st_mode) || status->st_nlink != 1) {
            addIssue(documentPath, "unsafe_skill_document");
            return Next::nextName;
        }
        const std::int64_t size = status->st_size;
        if (size < 0 || size > limits_.maximumDocumentBytes) {
            addIssue(documentPath, "skill_document_oversized");
            return Next::nextName;
        }
        if (limits_.maximumTotalBytes - charged_ < size) {
            addIssue(documentPath, "total_byte_budget_exceeded");
            return Next::stopSource;
        }
        charged_ += size;
        addIssue(documentPath, readFailure);
        return Next::nextName;
    }

    Next examine(int root, const Child& child, std::vector<Entry>& found) {
        const std::string& name = child.name;
        Identity folderIdentity;
        const UniqueFd folder = openFolder(root, child, folderIdentity);
        if (!folder) {
            return Next::nextName;
        }

        // Issues from here on name folder/SKILL.md; the path is only built for one.
        const auto documentPath = [&name] { return name + "/" + std::string(documentName); };
        // The read opens "SKILL.md" without links and refuses it before reading a byte unless it
        // is a regular file with one link and no larger than its maximum: the document limit or,
        // when less, what is left of the total budget. So it reads nothing the budget has no room
        // for, and the status it takes on the open file is the one a lookup just before would
        // have found. Only a refused read has the name looked up, to say which rule failed.
        const std::int64_t room = std::min(limits_.maximumDocumentBytes, limits_.maximumTotalBytes - charged_);
        ChosenFolder::SelectedFile file;
        try {
            file = ChosenFolder::readSelected(documentFile(), folder.get(), room);
        } catch (const Error<Failure>& failure) {
            return refusedDocument(folder.get(), name, code(failure.code()));
        } catch (const std::exception&) {
            return refusedDocument(folder.get(), name, "skill_document_read_failed");
        }
        charged_ += file.identity.size;
        if (afterRead_) {
            afterRead_();
        }
        if (cancelled_()) {
            throw ScanCancelled{};
        }

        // readSelected's last step looked "SKILL.md" up again and found the identity it read. Of
        // what ran since, only the read hook is there to change files (the cancellation test only
        // polls), so without a hook that look is this one and is not repeated.
        bool changed = false;
        if (afterRead_) {
            const auto documentAgain = lookUp(folder.get(), documentFile());
            changed = !documentAgain || ChosenFolder::identityOf(*documentAgain) != file.identity;
        }
        // The name must still lead to the open folder, unchanged. Equal device and inode make it
        // the very folder the descriptor holds (an inode in use is never numbered anew), so this
        // status is also the open folder's own and asking the descriptor would read it again.
        const auto folderAgain = lookUp(root, name);
        changed = changed || !folderAgain || ChosenFolder::identityOf(*folderAgain) != folderIdentity;
        if (changed) {
            addIssue(documentPath(), "skill_changed_during_read");
            return Next::nextName;
        }

        std::string markdown = toString(file.bytes);
        if (!unicode::isValidUtf8(markdown)) {
            addIssue(documentPath(), "invalid_utf8");
            return Next::nextName;
        }
        Metadata parsed;
        try {
            parsed = metadata(markdown, name);
        } catch (const Error<Failure>&) {
            addIssue(documentPath(), "invalid_metadata");
            return Next::nextName;
        }

        Entry entry;
        entry.id = skillID(source_.kind, source_.root, name);
        entry.name = std::move(parsed.name);
        entry.description = std::move(parsed.description);
        entry.sha256 = ChosenFolder::hash(file.bytes);
        entry.markdown = std::move(markdown);
        entry.directoryURL = folderURL(name);
        entry.sourceKind = source_.kind;
        entry.hasScripts = hasDirectory(folder.get(), name, "scripts");
        entry.hasReferences = hasDirectory(folder.get(), name, "references");
        found.push_back(std::move(entry));
        return Next::nextName;
    }

    // directoryURL(rootFolder_ / name): the encoding works byte by byte, so the root's part is
    // encoded once per source.
    static std::string folderPrefix(const fs::path& root) {
        return root.native().ends_with('/') || root.empty() ? FileURL::encode(root) : FileURL::encode(root) + "/";
    }
    std::string folderURL(const std::string& name) const {
        if (rootFolder_.empty()) {
            return directoryURL(rootFolder_ / name);
        }
        std::string url = folderURLPrefix_;
        constexpr std::string_view scheme = "file://";
        url += std::string_view(FileURL::encode(fs::path(name))).substr(scheme.size());
        url += '/';
        return url;
    }

    bool hasDirectory(int folder, const std::string& name, const std::string& child) {
        struct stat st {};
        if (sys::fstatat(folder, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                addIssue(name + "/" + child, "metadata_directory_unreadable");
            }
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            return true;
        }
        addIssue(name + "/" + child, "unsafe_metadata_directory");
        return false;
    }

    const Source& source_;
    const fs::path rootFolder_;
    const std::string folderURLPrefix_;
    const Limits& limits_;
    std::int64_t& charged_;
    std::vector<Issue>& issues_;
    const std::function<void()>& afterRead_;
    const std::function<bool()>& cancelled_;
};

void sortSnapshot(Snapshot& snapshot) {
    // Entries are large: their order is found on indices and then applied with one move each.
    std::vector<std::size_t> order(snapshot.entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&snapshot](std::size_t a, std::size_t b) {
        return snapshot.entries[a].id < snapshot.entries[b].id;
    });
    std::vector<Entry> sorted;
    sorted.reserve(order.size());
    for (const std::size_t index : order) {
        sorted.push_back(std::move(snapshot.entries[index]));
    }
    snapshot.entries = std::move(sorted);
    const auto key = [](const Issue& issue) {
        return std::tuple(orderKey(issue.source.root), std::string(text(issue.source.kind)),
                          orderKey(issue.relativePath.value_or("")), issue.code);
    };
    std::stable_sort(snapshot.issues.begin(), snapshot.issues.end(),
                     [&](const Issue& a, const Issue& b) { return key(a) < key(b); });
}

} // namespace

std::string_view code(Failure failure) noexcept {
    switch (failure) {
    case Failure::missingRoot:
        return "missing_root";
    case Failure::unsafeRoot:
        return "unsafe_root";
    case Failure::enumeration:
        return "enumeration_failed";
    case Failure::childLimit:
        return "enumeration_budget_exceeded";
    case Failure::invalidName:
        return "invalid_filename";
    case Failure::changedRoot:
        return "source_changed";
    case Failure::invalidMetadata:
        return "invalid_metadata";
    }
    return {};
}

std::string_view text(Kind kind) noexcept {
    switch (kind) {
    case Kind::bundled:
        return "bundled";
    case Kind::owned:
        return "owned";
    case Kind::configured:
        return "configured";
    }
    return {};
}

std::optional<Kind> kind(std::string_view value) noexcept {
    for (const Kind candidate : {Kind::bundled, Kind::owned, Kind::configured}) {
        if (text(candidate) == value) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::string directoryURL(const fs::path& absolutePath) {
    std::string url = FileURL::encode(absolutePath);
    if (!url.ends_with('/')) {
        url += '/';
    }
    return url;
}

std::string standardRoot(std::string_view url) {
    const auto path = FileURL::decode(url);
    if (!path) {
        return std::string(url);
    }
    return directoryURL(standardPath(path->native()));
}

std::string skillID(Kind sourceKind, std::string_view rootURL, std::string_view folderName) {
    std::string input(text(sourceKind));
    input += '\0';
    input += rootURL;
    input += '\0';
    input += folderName;
    return sha256Hex(input);
}

std::optional<fs::path> applicationResources() {
    auto bundle = NativeCanonicalBundle::directory();
    if (!bundle) {
        return std::nullopt;
    }
    return bundle->parent_path();
}

Source::Source(Kind sourceKind, std::string_view rootURL) : kind(sourceKind), root(standardRoot(rootURL)) {}

Source Source::folder(Kind sourceKind, const fs::path& path) {
    if (!path.is_absolute()) {
        Source kept;
        kept.kind = sourceKind;
        kept.root = path.native();
        return kept;
    }
    return Source(sourceKind, directoryURL(path));
}

Selection::Selection(const Entry& entry)
    : id(entry.id), name(entry.name), directoryURL(entry.directoryURL), sourceKind(entry.sourceKind),
      sha256(entry.sha256) {}

Selection::Selection(std::string selectionID, std::string selectionName, std::string folderURL, Kind kind,
                     std::string documentSHA256)
    : id(std::move(selectionID)), name(std::move(selectionName)), directoryURL(std::move(folderURL)), sourceKind(kind),
      sha256(std::move(documentSHA256)) {}

std::string Selection::skillURL() const {
    return directoryURL.ends_with('/') ? directoryURL + std::string(documentName)
                                       : directoryURL + "/" + std::string(documentName);
}

nlohmann::json Selection::toJSON() const {
    return nlohmann::json{{"id", id},
                          {"name", name},
                          {"directoryURL", directoryURL},
                          {"sourceKind", std::string(text(sourceKind))},
                          {"sha256", sha256}};
}

Selection Selection::fromJSON(const nlohmann::json& value) {
    const auto& object = JSONDecoding::object(value);
    Selection selection;
    selection.id = JSONDecoding::requiredString(object, "id");
    selection.name = JSONDecoding::requiredString(object, "name");
    selection.directoryURL = JSONDecoding::requiredString(object, "directoryURL");
    const std::string kindText = JSONDecoding::requiredString(object, "sourceKind");
    const auto decodedKind = kind(kindText);
    if (!decodedKind) {
        JSONDecoding::corrupted("sourceKind", "not a skill source kind");
    }
    selection.sourceKind = *decodedKind;
    selection.sha256 = JSONDecoding::requiredString(object, "sha256");
    return selection;
}

std::vector<Source> uniqueRoots(const std::vector<Source>& list) {
    std::vector<Source> kept;
    std::set<std::string> seen;
    for (const Source& source : list) {
        if (seen.insert(standardRoot(source.root)).second) {
            kept.push_back(source);
        }
    }
    return kept;
}

std::vector<Source> sources(const std::optional<fs::path>& resourceFolder, const fs::path& dataRoot,
                            const std::optional<fs::path>& configuredRoot) {
    std::vector<Source> list;
    if (resourceFolder) {
        list.push_back(Source::folder(Kind::bundled, *resourceFolder / "tavrix-runtime" / "skills"));
    }
    list.push_back(Source::folder(Kind::owned, dataRoot / "skills"));
    if (configuredRoot) {
        list.push_back(Source::folder(Kind::configured, *configuredRoot));
    }
    return uniqueRoots(list);
}

Snapshot scan(const std::vector<Source>& list, const CancellationToken& token) {
    return scan(list, Limits{}, {}, [&token] { return token.stop_requested(); });
}

Snapshot scan(const std::vector<Source>& list, const Limits& limits, const std::function<void()>& afterRead,
              const std::function<bool()>& cancelled) {
    const std::function<bool()> isCancelled = [&cancelled] { return cancelled && cancelled(); };
    const std::vector<Source> unique = uniqueRoots(list);
    Snapshot snapshot;
    std::int64_t charged = 0;
    for (std::size_t position = 0; position < unique.size(); ++position) {
        const Source& source = unique[position];
        try {
            if (isCancelled()) {
                throw ScanCancelled{};
            }
            if (static_cast<std::int64_t>(position) >= limits.maximumSources) {
                snapshot.issues.push_back(Issue{source, std::nullopt, "source_budget_exceeded"});
                break;
            }
            SourceScan work(source, limits, charged, snapshot.issues, afterRead, isCancelled);
            if (auto entries = work.run()) {
                if (snapshot.entries.empty()) {
                    snapshot.entries = std::move(*entries);
                } else {
                    std::move(entries->begin(), entries->end(), std::back_inserter(snapshot.entries));
                }
            }
        } catch (const ScanCancelled&) {
            return Snapshot{{}, {Issue{source, std::nullopt, "scan_cancelled"}}};
        }
    }
    sortSnapshot(snapshot);
    return snapshot;
}

void validate(const Selection& selection, const CancellationToken& token) {
    throwIfCancelled(token);
    const auto decoded = FileURL::decode(selection.directoryURL);
    if (!decoded) {
        fail(Failure::unsafeRoot);
    }
    const std::string folderPath = standardPath(decoded->native());
    if (folderPath != withoutTrailingSlashes(decoded->native()) || folderPath == "/") {
        fail(Failure::unsafeRoot);
    }
    const fs::path folder(folderPath);
    const std::string folderName = folder.filename().native();
    if (skillID(selection.sourceKind, directoryURL(folder.parent_path()), folderName) != selection.id) {
        fail(Failure::changedRoot);
    }

    const UniqueFd opened = openRoot(selection.directoryURL);
    const Identity first = ChosenFolder::identity(opened.get());
    const std::string document(documentName);
    const ChosenFolder::SelectedFile file = ChosenFolder::readSelected(document, opened.get(), validatedDocumentBytes);
    std::string markdown = toString(file.bytes);
    if (ChosenFolder::hash(file.bytes) != selection.sha256 || !unicode::isValidUtf8(markdown)) {
        fail(Failure::changedRoot);
    }
    if (metadata(markdown, folderName).name != selection.name) {
        fail(Failure::changedRoot);
    }
    // The name must still lead to the file read, and the folder must be the one opened.
    const auto documentAgain = lookUp(opened.get(), document);
    if (!documentAgain || ChosenFolder::identityOf(*documentAgain) != file.identity ||
        ChosenFolder::identity(opened.get()) != first) {
        fail(Failure::changedRoot);
    }
    const UniqueFd again = openRoot(selection.directoryURL);
    if (ChosenFolder::identity(again.get()) != first) {
        fail(Failure::changedRoot);
    }
    throwIfCancelled(token);
}

bool isValid(const Selection& selection) noexcept {
    try {
        validate(selection);
        return true;
    } catch (...) {
        return false;
    }
}

Metadata metadata(std::string_view text, std::string_view fallback) {
    // Lines split at "\n" with the "\r" of each "\r\n" dropped: the same lines as replacing every
    // "\r\n" with "\n" first.
    // Only the lines up to the closing marker are read, so splitting stops there.
    std::vector<std::string_view> lines;
    lines.reserve(16);
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        start = end + 1;
        if (lines.front() != "---" || (lines.size() > 1 && lines.back() == "---")) {
            break;
        }
    }
    if (lines.front() != "---") {
        return Metadata{std::string(fallback), ""};
    }
    std::size_t close = 1;
    while (close < lines.size() && lines[close] != "---") {
        ++close;
    }
    if (close == lines.size()) {
        invalidMetadata();
    }

    std::optional<std::string> name;
    std::optional<std::string> description;
    std::size_t index = 1;
    while (index < close) {
        const std::string_view line = lines[index++];
        const std::size_t colon = line.find(':');
        if (isIndented(line) || colon == std::string_view::npos) {
            continue;
        }
        const std::string_view key = line.substr(0, colon);
        if (key != "name" && key != "description") {
            continue;
        }
        std::optional<std::string>& slot = key == "name" ? name : description;
        if (slot) {
            invalidMetadata();
        }
        const std::string raw = trimSpacesAndTabs(line.substr(colon + 1));
        std::string value;
        if (raw == ">" || raw == ">-" || raw == ">+" || raw == "|" || raw == "|-" || raw == "|+") {
            const std::string_view separator = raw.front() == '|' ? "\n" : " ";
            std::string joined;
            bool first = true;
            while (index < close && (lines[index].empty() || isIndented(lines[index]))) {
                if (!first) {
                    joined += separator;
                }
                joined += trimSpacesAndTabs(lines[index++]);
                first = false;
            }
            value = trimmedValue(joined);
        } else if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
            if (raw.size() < 2 || raw.back() != raw.front()) {
                invalidMetadata();
            }
            value = raw.substr(1, raw.size() - 2);
        } else {
            if (!raw.empty() && std::string_view("!&*[{").find(raw.front()) != std::string_view::npos) {
                invalidMetadata();
            }
            value = raw;
        }
        const std::size_t limit = key == "name" ? maximumNameBytes : maximumDescriptionBytes;
        if (value.find('\0') != std::string::npos || value.size() > limit) {
            invalidMetadata();
        }
        slot = std::move(value);
    }
    std::string result = name.value_or(std::string(fallback));
    if (isBlankValue(result)) {
        invalidMetadata();
    }
    return Metadata{std::move(result), description.value_or("")};
}

} // namespace tavrix::NativeSkillCatalog
