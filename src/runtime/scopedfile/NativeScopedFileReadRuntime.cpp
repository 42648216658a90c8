/*
 * Reads files below a chosen root folder once a person has confirmed a SHA-256 digest of exactly
 * what is to be read. Whole files go through prepare, confirm and read; byte ranges of one
 * transcript file go through prepareTranscript, confirmTranscript and then readTranscript or
 * readTranscriptPair. Preparing opens the files only to record their identity, size and times; no
 * descriptor stays open in between, so reading walks the root path afresh and compares with what
 * was recorded. Scopes, approvals and consents carry runtimeID_ and work only with the instance
 * that made them. An approval can serve repeated reads of the selected files, while a transcript
 * consent is spent by one attempt.
 */
#include "runtime/scopedfile/NativeScopedFileReadRuntime.hpp"

#include "runtime/files/ChosenFolder.hpp"
#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tavrix {

namespace {

using ScopedFileReadFailure = NativeScopedFileReadError;

// Paths holding one of these are refused rather than expanded or escaped, so a selected path names
// one file literally. The last character is a single backslash.
constexpr std::string_view wildcardCharacters = "*?[]{}\\";

// Empty pieces are kept so that the validators can see them: "a//b" gives "a", "", "b" and "a/"
// gives "a", "", which acceptablePiece then refuses. Empty text gives one empty piece. The views
// point into `text`, which must outlive them.
std::vector<std::string_view> scopedFileReadSplitKeepingEmpty(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = text.find('/', start);
        if (slash == std::string_view::npos) {
            // When the text ends in a slash, start equals its size; substr accepts that and yields
            // the final empty piece.
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, slash - start));
        start = slash + 1;
    }
}

// Non-empty, not "." or "..", none of the wildcard characters, no control or format
// scalar (and valid UTF-8, so the digest payload can hold it).
bool acceptablePiece(std::string_view piece) {
    // A ".." piece could climb out of the root even though no link is followed, so it has to be
    // refused before any walk.
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (piece.find_first_of(wildcardCharacters) != std::string_view::npos) return false;
    const auto scalars = unicode::decode(piece);
    if (!scalars) return false;
    return std::none_of(scalars->begin(), scalars->end(), [](char32_t c) { return unicode::isControlOrFormat(c); });
}

// Compares bytes exactly: "A" and "a" count as two paths, as do two Unicode spellings of one name.
// The set holds views into `paths`, which stays unchanged meanwhile.
bool hasRepeat(const std::vector<std::string>& paths) {
    std::set<std::string_view> seen;
    for (const auto& path : paths) {
        if (!seen.insert(path).second) return true;
    }
    return false;
}

// The rule for each of the four lists of a task scope. An empty list passes here; an empty allow
// list then makes validateTaskScope refuse whatever was selected.
bool acceptablePathList(const std::vector<std::string>& paths) {
    if (paths.size() > NativeScopedFileReadRuntime::maximumSelectedFiles) return false;
    if (!std::all_of(paths.begin(), paths.end(),
                     [](const std::string& p) { return NativeScopedFileReadRuntime::validRelativePath(p); })) {
        return false;
    }
    return !hasRepeat(paths);
}

// Matches on whole components: folder "src" contains "src/a.cpp" but neither "srcs/a.cpp" nor
// "src" itself. The size test comes first and keeps the index of the slash in bounds.
bool scopedFileReadStartsWithFolder(std::string_view path, std::string_view folder) {
    return path.size() > folder.size() && path.substr(0, folder.size()) == folder && path[folder.size()] == '/';
}

// A denied path covers itself and everything below it. It does not reach upward: denying "src/a"
// leaves "src" undenied here, unlike the deny test in validateTaskScope.
bool isDenied(std::string_view path, const std::vector<std::string>& denied) {
    return std::any_of(denied.begin(), denied.end(),
                       [&](const std::string& d) { return path == d || scopedFileReadStartsWithFolder(path, d); });
}

// Runs in prepare and again in validate. A draft of the wrong form gives invalidScope; a
// well-formed draft that does not cover a selected path gives denied.
void validateTaskScope(const NativeScopeDraft& draft, const std::vector<std::string>& selected) {
    // The presence test on fileAccess must stay ahead of the schema test and of the loops below,
    // which dereference it.
    if (draft.status != "scope_draft_candidate" || draft.authority != "none" || draft.fileIOStarted ||
        !draft.fileAccess || draft.fileAccess->schema != NativeScopeFileAccess::schemaValue) {
        fail(ScopedFileReadFailure::invalidScope);
    }
    // The lists are checked for form before a path is compared with them, because the prefix
    // matching relies on paths without empty or ".." pieces. The write set gets this form check
    // only; it grants nothing to a read.
    for (const auto* list : {&draft.allow, &draft.deny, &draft.fileAccess->readSet, &draft.fileAccess->writeSet}) {
        if (!acceptablePathList(*list)) fail(ScopedFileReadFailure::invalidScope);
    }
    const auto& readSet = draft.fileAccess->readSet;
    for (const auto& path : selected) {
        // The read set needs an exact match, while the allow list also works by folder: "src" in
        // allow covers "src/a.cpp", but "src" in the read set does not.
        const bool inReadSet = std::find(readSet.begin(), readSet.end(), path) != readSet.end();
        const bool allowed = std::any_of(draft.allow.begin(), draft.allow.end(), [&](const std::string& a) {
            return path == a || scopedFileReadStartsWithFolder(path, a);
        });
        // Deny works in both directions. With "src/a/b" denied, "src/a/b/c" is refused for lying
        // below it and "src/a" for lying above it.
        const bool touchesDeny = std::any_of(draft.deny.begin(), draft.deny.end(), [&](const std::string& d) {
            return path == d || scopedFileReadStartsWithFolder(path, d) || scopedFileReadStartsWithFolder(d, path);
        });
        if (!inReadSet || !allowed || touchesDeny) fail(ScopedFileReadFailure::denied);
    }
}

// Root walk: "/" and every piece opened as a folder without following a link.
UniqueFd openRoot(std::string_view rootPath) {
    // A path of the wrong form is invalidScope; a well-formed one whose walk fails is
    // unsafeFilesystem, so callers can tell bad input from a folder that could not be opened this
    // way.
    if (!NativeScopedFileReadRuntime::validRoot(rootPath)) fail(ScopedFileReadFailure::invalidScope);
    const auto components = DescriptorWalk::absoluteComponents(rootPath);
    if (!components) fail(ScopedFileReadFailure::invalidScope);
    UniqueFd root = DescriptorWalk::openFromRoot(*components);
    if (!root.valid()) fail(ScopedFileReadFailure::unsafeFilesystem);
    return root;
}

// Asks the open descriptor, not a path, so the answer describes the object already opened even if
// its name has since been given to another one.
struct stat statusOf(int descriptor) {
    struct stat st {};
    if (sys::fstat(descriptor, &st) != 0) fail(ScopedFileReadFailure::unsafeFilesystem);
    return st;
}

// Opens each folder relative to the one before, so renaming or replacing an upper folder during
// the walk cannot redirect it. For "a/b/c.txt", "a" is opened from the root, "b" from "a", and the
// file from "b".
UniqueFd openFile(std::string_view relativePath, int root) {
    std::vector<std::string> pieces;
    for (const auto piece : scopedFileReadSplitKeepingEmpty(relativePath)) {
        if (!piece.empty()) pieces.emplace_back(piece);
    }
    if (pieces.empty()) fail(ScopedFileReadFailure::unsafeFilesystem);
    // The walk replaces its current descriptor at each level, so it starts from a duplicate and
    // leaves the caller's root open for further files.
    UniqueFd current(sys::dup(root));
    if (!current.valid()) fail(ScopedFileReadFailure::unsafeFilesystem);
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        UniqueFd next = DescriptorWalk::openChildDirectory(current.get(), pieces[i]);
        if (!next.valid()) fail(ScopedFileReadFailure::unsafeFilesystem);
        current = std::move(next);
    }
    // O_NOFOLLOW makes a symbolic link in the last place fail. O_NONBLOCK keeps the open from
    // waiting on a FIFO that has no writer; such an object is then refused by checkFile for not
    // being a regular file.
    UniqueFd file(sys::openat(current.get(), pieces.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) fail(ScopedFileReadFailure::unsafeFilesystem);
    return file;
}

// More than one link means the same file also has another name, possibly outside the selection or
// below a denied folder, so exactly one is required. A size equal to the limit passes.
void checkFile(const struct stat& st, std::int64_t limit) {
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_size < 0) fail(ScopedFileReadFailure::unsafeFilesystem);
    if (static_cast<std::int64_t>(st.st_size) > limit) fail(ScopedFileReadFailure::fileTooLarge);
}

// Pins a file without reading a byte of its content: it is opened, checked and measured through
// one descriptor, which is closed on return. The change time is kept beside the modification time
// because a program can set the latter back after rewriting a file, but the former moves on when
// it does.
NativeScopedFileReadMetadata metadataForFile(const std::string& relativePath, int root, std::int64_t limit) {
    const UniqueFd file = openFile(relativePath, root);
    const struct stat st = statusOf(file.get());
    checkFile(st, limit);
    return NativeScopedFileReadMetadata{relativePath,
                                        static_cast<std::int64_t>(st.st_size),
                                        static_cast<std::uint64_t>(st.st_dev),
                                        static_cast<std::uint64_t>(st.st_ino),
                                        static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                        static_cast<std::int64_t>(st.st_mtim.tv_nsec),
                                        static_cast<std::int64_t>(st.st_ctim.tv_sec),
                                        static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
}

bool limitAcceptable(std::int64_t limit) {
    return limit >= 1 && limit <= NativeScopedFileReadRuntime::absoluteMaxBytesPerFile;
}

} // namespace

// This object goes into both scopeDigest and the transcript digest, so a changed key or value here
// changes both.
nlohmann::json NativeScopedFileReadMetadata::toJSON() const {
    return nlohmann::json{{"relativePath", relativePath},
                          {"byteCount", byteCount},
                          {"device", device},
                          {"inode", inode},
                          {"modifiedSeconds", modifiedSeconds},
                          {"modifiedNanoseconds", modifiedNanoseconds},
                          {"changedSeconds", changedSeconds},
                          {"changedNanoseconds", changedNanoseconds}};
}

// The random ID ties scopes, approvals and consents to this object; another instance, or the same
// program after a restart, refuses them.
NativeScopedFileReadRuntime::NativeScopedFileReadRuntime() : runtimeID_(Uuid::random()) {}

// The size test excludes "/" itself, so the whole file system cannot be the root. Splitting
// "/home/u" gives "", "home", "u"; the first piece, which stands before the leading slash, is
// skipped, and an empty piece further on fails.
bool NativeScopedFileReadRuntime::validRoot(std::string_view path) {
    if (path.size() < 2 || path.front() != '/' || path.back() == '/') return false;
    const auto pieces = scopedFileReadSplitKeepingEmpty(path);
    return std::all_of(pieces.begin() + 1, pieces.end(), acceptablePiece);
}

// Stricter than validRoot about ":", which is refused anywhere in a relative path. "a//b" and "a/"
// fail through their empty pieces.
bool NativeScopedFileReadRuntime::validRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find(':') != std::string_view::npos) return false;
    const auto pieces = scopedFileReadSplitKeepingEmpty(path);
    return std::all_of(pieces.begin(), pieces.end(), acceptablePiece);
}

// Keys are sorted when written, so their order here does not matter, but the order of the two
// arrays does; callers pass lists already sorted by prepare. A PlatformJSONError passes out, and
// each caller gives it its own meaning.
std::string NativeScopedFileReadRuntime::scopeDigest(std::string_view rootPath, std::uint64_t rootDevice,
                                                     std::uint64_t rootInode,
                                                     const std::vector<NativeScopedFileReadMetadata>& files,
                                                     const std::vector<std::string>& deniedPaths, std::int64_t limit,
                                                     const std::optional<NativeScopeDraft>& taskScope) {
    nlohmann::json selected = nlohmann::json::array();
    for (const auto& file : files)
        selected.push_back(file.toJSON());
    nlohmann::json payload{{"schema", digestSchema},
                           {"rootPath", rootPath},
                           {"rootDevice", rootDevice},
                           {"rootInode", rootInode},
                           {"selectedFiles", std::move(selected)},
                           {"deniedPaths", deniedPaths},
                           {"maxBytesPerFile", limit}};
    // The key is left out when there is no task scope, so adding or dropping a scope changes the
    // digest.
    if (taskScope) payload["taskScope"] = taskScope->toJSON();
    return sha256Hex(PlatformJSON::compactSorted(payload));
}

// Checks all the input by form before touching the file system, then opens the root and each
// selected file to record what they are. One refused file fails the whole call; no partial scope
// is returned.
NativeScopedFileReadScope NativeScopedFileReadRuntime::prepare(const std::filesystem::path& root,
                                                               const std::vector<std::string>& selectedFiles,
                                                               const std::vector<std::string>& deniedPaths,
                                                               std::int64_t maxBytesPerFile,
                                                               const std::optional<NativeScopeDraft>& taskScope,
                                                               const std::optional<std::string>& selectedRootID) const {
    // A task scope and the root it was made for come together or not at all.
    if (taskScope.has_value() != selectedRootID.has_value()) fail(ScopedFileReadFailure::invalidScope);
    if (taskScope) {
        // The draft's project root is compared with the selected root ID, not with the path in
        // `root`.
        if (taskScope->projectRoot != *selectedRootID) fail(ScopedFileReadFailure::invalidScope);
        validateTaskScope(*taskScope, selectedFiles);
    }
    const std::string rootPath = root.string();
    if (!validRoot(rootPath)) fail(ScopedFileReadFailure::invalidScope);
    // At least one file must be selected, while the denied list may be empty.
    if (selectedFiles.empty() || selectedFiles.size() > maximumSelectedFiles ||
        deniedPaths.size() > maximumDeniedPaths || !limitAcceptable(maxBytesPerFile)) {
        fail(ScopedFileReadFailure::invalidScope);
    }
    for (const auto* list : {&selectedFiles, &deniedPaths}) {
        if (!std::all_of(list->begin(), list->end(), [](const std::string& p) { return validRelativePath(p); })) {
            fail(ScopedFileReadFailure::invalidScope);
        }
    }
    if (hasRepeat(selectedFiles) || hasRepeat(deniedPaths)) fail(ScopedFileReadFailure::invalidScope);

    // One root descriptor serves the identity and all the files, so every recorded file was
    // reached from the very folder whose device and inode are recorded, even if the path is given
    // to another folder meanwhile.
    const UniqueFd rootFd = openRoot(rootPath);
    const struct stat rootStatus = statusOf(rootFd.get());

    // Sorting copies makes the digest independent of the order in which files were picked: {"b",
    // "a"} and {"a", "b"} give the same one.
    std::vector<std::string> sortedSelected = selectedFiles;
    std::sort(sortedSelected.begin(), sortedSelected.end());
    std::vector<std::string> sortedDenied = deniedPaths;
    std::sort(sortedDenied.begin(), sortedDenied.end());

    NativeScopedFileReadScope scope;
    for (const auto& path : sortedSelected) {
        // Tested before metadataForFile, so a denied file is not even opened.
        if (isDenied(path, sortedDenied)) fail(ScopedFileReadFailure::denied);
        scope.selectedFiles_.push_back(metadataForFile(path, rootFd.get(), maxBytesPerFile));
    }
    scope.rootPath_ = rootPath;
    scope.rootDevice_ = static_cast<std::uint64_t>(rootStatus.st_dev);
    scope.rootInode_ = static_cast<std::uint64_t>(rootStatus.st_ino);
    scope.deniedPaths_ = std::move(sortedDenied);
    scope.maxBytesPerFile_ = maxBytesPerFile;
    scope.taskScope_ = taskScope;
    scope.runtimeID_ = runtimeID_;
    try {
        scope.scopeDigest_ = scopeDigest(scope.rootPath_, scope.rootDevice_, scope.rootInode_, scope.selectedFiles_,
                                         scope.deniedPaths_, maxBytesPerFile, taskScope);
    } catch (const Error<PlatformJSONError>&) {
        // A scope the platform writer refuses cannot be named by a digest.
        fail(ScopedFileReadFailure::invalidScope);
    }
    return scope;
}

// Run by both confirm and read, so a scope is checked each time it is handed back. The limits and
// path rules are applied again, then the digest is recomputed from the fields and has to equal the
// stored one.
void NativeScopedFileReadRuntime::validate(const NativeScopedFileReadScope& scope) const {
    std::vector<std::string> selectedPaths;
    selectedPaths.reserve(scope.selectedFiles_.size());
    for (const auto& file : scope.selectedFiles_)
        selectedPaths.push_back(file.relativePath);
    if (scope.taskScope_) validateTaskScope(*scope.taskScope_, selectedPaths);
    // scopeDigest does not cover runtimeID_, so a scope of another instance has to be caught by
    // this comparison.
    if (!(scope.runtimeID_ == runtimeID_) || !validRoot(scope.rootPath_) || !limitAcceptable(scope.maxBytesPerFile_) ||
        selectedPaths.empty() || selectedPaths.size() > maximumSelectedFiles ||
        scope.deniedPaths_.size() > maximumDeniedPaths) {
        fail(ScopedFileReadFailure::invalidScope);
    }
    // as_const gives both pointers the same type, which the braced list needs for its element type
    // to be deduced.
    for (const std::vector<std::string>* list : {&std::as_const(selectedPaths), &scope.deniedPaths_}) {
        if (!std::all_of(list->begin(), list->end(), [](const std::string& p) { return validRelativePath(p); })) {
            fail(ScopedFileReadFailure::invalidScope);
        }
        if (hasRepeat(*list)) fail(ScopedFileReadFailure::invalidScope);
    }
    std::string recomputed;
    try {
        recomputed = scopeDigest(scope.rootPath_, scope.rootDevice_, scope.rootInode_, scope.selectedFiles_,
                                 scope.deniedPaths_, scope.maxBytesPerFile_, scope.taskScope_);
    } catch (const Error<PlatformJSONError>&) {
        // prepare obtained a digest from these fields, so a refusal by the writer now means they
        // are no longer the prepared ones.
        fail(ScopedFileReadFailure::staleScope);
    }
    if (recomputed != scope.scopeDigest_) fail(ScopedFileReadFailure::staleScope);
}

// The approval holds only the instance ID and the digest. It therefore covers all the files of the
// scope, and read still has to find the requested one among them.
NativeScopedFileReadApproval NativeScopedFileReadRuntime::confirm(const NativeScopedFileReadScope& scope,
                                                                  std::string_view expectedDigest,
                                                                  bool explicitConfirmation) const {
    if (!explicitConfirmation) fail(ScopedFileReadFailure::confirmationRequired);
    validate(scope);
    // expectedDigest is the digest the confirmation was given for; if it names another scope,
    // nothing is approved.
    if (expectedDigest != scope.scopeDigest_) fail(ScopedFileReadFailure::staleScope);
    return NativeScopedFileReadApproval(runtimeID_, scope.scopeDigest_);
}

// Returns one selected file, checked against the state prepare recorded. The approval is not used
// up, so the other files of the scope can be read with it too.
NativeScopedFileReadResult NativeScopedFileReadRuntime::read(
    const NativeScopedFileReadScope& scope, const std::optional<NativeScopedFileReadApproval>& approval,
    std::string_view relativePath, const std::optional<NativeScopeDraft>& currentTaskScope) const {
    validate(scope);
    // The task scope in force now must equal the prepared one, or both must be absent. Any edit to
    // it since then requires a new prepare.
    if (scope.taskScope_.has_value() != currentTaskScope.has_value() ||
        (scope.taskScope_ && !(*scope.taskScope_ == *currentTaskScope))) {
        fail(ScopedFileReadFailure::staleScope);
    }
    if (!approval || !(approval->runtimeID_ == runtimeID_) || approval->scopeDigest_ != scope.scopeDigest_) {
        fail(ScopedFileReadFailure::confirmationRequired);
    }
    if (!validRelativePath(relativePath)) fail(ScopedFileReadFailure::invalidScope);
    if (isDenied(relativePath, scope.deniedPaths_)) fail(ScopedFileReadFailure::denied);
    // Only an exact match with a prepared path counts, because the pinned metadata used further
    // down exists for those paths alone.
    const auto selected =
        std::find_if(scope.selectedFiles_.begin(), scope.selectedFiles_.end(),
                     [&](const NativeScopedFileReadMetadata& m) { return m.relativePath == relativePath; });
    if (selected == scope.selectedFiles_.end()) fail(ScopedFileReadFailure::denied);

    // Device and inode are compared together, since an inode number is unique only within one file
    // system.
    const auto sameRoot = [&](int descriptor) {
        const struct stat st = statusOf(descriptor);
        if (static_cast<std::uint64_t>(st.st_dev) != scope.rootDevice_ ||
            static_cast<std::uint64_t>(st.st_ino) != scope.rootInode_) {
            fail(ScopedFileReadFailure::staleScope);
        }
    };
    // The path may lead to another folder by now, so the root is compared before a file below it
    // is opened.
    const UniqueFd rootFd = openRoot(scope.rootPath_);
    sameRoot(rootFd.get());

    ChosenFolder::SelectedFile file;
    try {
        file = ChosenFolder::readSelected(relativePath, rootFd.get(), scope.maxBytesPerFile_);
    } catch (const Error<ChosenFolderError>& failure) {
        // `fail` does not return, so no case runs into the next. A file that changed while being
        // read counts as a stale scope.
        switch (failure.code()) {
        case ChosenFolderError::tooLarge:
            fail(ScopedFileReadFailure::fileTooLarge);
        case ChosenFolderError::changed:
            fail(ScopedFileReadFailure::staleScope);
        default:
            fail(ScopedFileReadFailure::unsafeFilesystem);
        }
    }
    const auto& id = file.identity;
    const auto& pinned = *selected;
    // The file read must be the one prepared, unchanged. Even a touch that leaves the content
    // alone moves its times and gives staleScope, and the bytes already read are then dropped
    // instead of returned.
    if (id.device != pinned.device || id.inode != pinned.inode ||
        id.size != static_cast<std::uint64_t>(pinned.byteCount) || id.links != 1 ||
        id.modified.seconds != pinned.modifiedSeconds || id.modified.nanoseconds != pinned.modifiedNanoseconds ||
        id.changed.seconds != pinned.changedSeconds || id.changed.nanoseconds != pinned.changedNanoseconds) {
        fail(ScopedFileReadFailure::staleScope);
    }
    // Walked again from "/" after the read: if the root path was given to another folder
    // meanwhile, the bytes are not returned.
    const UniqueFd rootAgain = openRoot(scope.rootPath_);
    sameRoot(rootAgain.get());
    return NativeScopedFileReadResult::make(std::string(relativePath), std::move(file.bytes));
}

// Takes the path out of a proposed tool call and opens nothing. The string is returned unchecked
// as a path; read applies validRelativePath, the denied list and the selection to it.
std::string NativeScopedFileReadRuntime::proposedRelativePath(const NativeStudioToolCall& call) {
    if (call.name != readToolName) fail(ScopedFileReadFailure::denied);
    // The length is limited before parsing, so oversized arguments are never parsed.
    if (call.argumentsJSON.size() > maximumProposalArgumentBytes) fail(ScopedFileReadFailure::denied);
    const nlohmann::json arguments = NativeHandoffJSON::object(toBytes(call.argumentsJSON));
    // Exactly one argument is accepted. A call with an extra key is refused as a whole, not read
    // with that key ignored.
    if (arguments.size() != 1) fail(ScopedFileReadFailure::denied);
    const auto found = arguments.find("relative_path");
    if (found == arguments.end() || !found->is_string()) fail(ScopedFileReadFailure::denied);
    return found->get<std::string>();
}

// Transcript ranges.

namespace {

// Not empty once white space and line breaks are trimmed, at most 4,096 bytes as given.
bool acceptableTranscriptField(const std::string& text) {
    // Trimming serves only this test. Fields are stored and later compared as given, so "a" and "
    // a" are different sessions.
    return text.size() <= NativeScopedFileReadRuntime::maximumTranscriptFieldBytes &&
           !unicode::trimWhiteSpaceAndNewlines(text).empty();
}

// Used for the digest record only; the window checks compare the WallTime values themselves.
double secondsSince1970(WallTime time) { return std::chrono::duration<double>(time.time_since_epoch()).count(); }

// The end is excluded: with a window prepared at 100 and expiring at 160, 100 and 159 pass and 160
// fails. 99 fails too, so a clock set back before the preparation does not open the window.
bool withinWindow(WallTime now, WallTime preparedAt, WallTime expiresAt) {
    return now >= preparedAt && now < expiresAt;
}

// The root walk and the root's identity (the foundation's failure passes on unchanged).
ChosenFolder::Identity rootIdentityNow(std::string_view rootPath, UniqueFd& root) {
    // The descriptor goes out through `root` so that the caller opens the file from the same
    // folder whose identity is returned.
    root = openRoot(rootPath);
    return ChosenFolder::identity(root.get());
}

// Process-wide: orders the taking of two consents' locks.
std::mutex& pairLock() {
    // Without it, two pair reads given the same consents in opposite order could each hold one
    // lock and wait for the other. readTranscript takes a single consent lock and needs no part in
    // this. The static is initialised once even when threads race for it.
    static std::mutex lock;
    return lock;
}

} // namespace

// Pins one byte range of one file together with the session, project, purpose and time window it
// may be read for. The file is opened and measured, but none of its content is read.
NativeTranscriptReadScope
NativeScopedFileReadRuntime::prepareTranscript(const std::filesystem::path& root, const std::string& relativePath,
                                               ChosenFolder::ByteRange byteRange, const std::string& sessionID,
                                               const std::string& projectID, const std::string& purpose,
                                               WallTime expiresAt, WallTime now) const {
    for (const auto* field : {&sessionID, &projectID, &purpose}) {
        if (!acceptableTranscriptField(*field)) fail(ScopedFileReadFailure::invalidScope);
    }
    // The range is half-open: {100, 300} covers 200 bytes. The first two tests must precede the
    // subtraction; with 0 <= lower < upper the difference is positive and cannot overflow.
    if (byteRange.lower < 0 || byteRange.upper <= byteRange.lower ||
        byteRange.upper - byteRange.lower > maximumTranscriptRangeBytes) {
        fail(ScopedFileReadFailure::invalidScope);
    }
    // An expiry equal to `now` is refused too, since withinWindow could never accept it.
    if (!(expiresAt > now)) fail(ScopedFileReadFailure::invalidScope);
    const std::string rootPath = root.string();
    if (!validRoot(rootPath) || !validRelativePath(relativePath)) fail(ScopedFileReadFailure::invalidScope);
    // ChosenFolder's own path rules apply as well, and a failure there leaves with its own error
    // type. It comes before the file system is touched.
    ChosenFolder::validateRelative(relativePath);

    UniqueFd rootFd;
    const auto rootIdentity = rootIdentityNow(rootPath, rootFd);
    const UniqueFd file = openFile(relativePath, rootFd.get());
    const struct stat st = statusOf(file.get());
    // A transcript may be of any size, because only the range is read and that is limited above;
    // the checks for a regular file with a single link still apply.
    checkFile(st, std::numeric_limits<std::int64_t>::max());
    // The file must belong to the effective user of this process.
    if (st.st_uid != ::geteuid()) fail(ScopedFileReadFailure::invalidScope);
    // The range must lie wholly inside the file as it is now: with 500 bytes, an end of 500 passes
    // and 501 fails.
    if (static_cast<std::int64_t>(st.st_size) < byteRange.upper) fail(ScopedFileReadFailure::invalidScope);

    NativeTranscriptReadScope scope;
    // Built from the status just checked, not from a second query, so the pinned identity is the
    // one that passed.
    scope.fileIdentity_ = ChosenFolder::identityOf(st);
    const auto& id = scope.fileIdentity_;
    const NativeScopedFileReadMetadata metadata{relativePath,        static_cast<std::int64_t>(id.size),
                                                id.device,           id.inode,
                                                id.modified.seconds, id.modified.nanoseconds,
                                                id.changed.seconds,  id.changed.nanoseconds};
    // Unlike scopeDigest, this record includes the instance ID and both times, so preparing the
    // same range again at another moment gives another digest.
    const nlohmann::json record{
        {"schema", transcriptDigestSchema},
        {"runtime", runtimeID_.uppercaseString()},
        {"root", rootPath},
        {"root_device", rootIdentity.device},
        {"root_inode", rootIdentity.inode},
        {"file", relativePath},
        {"metadata", metadata.toJSON()},
        {"start", byteRange.lower},
        {"end", byteRange.upper},
        {"session", sessionID},
        {"project", projectID},
        {"purpose", purpose},
        {"prepared", secondsSince1970(now)},
        {"expires", secondsSince1970(expiresAt)},
        {"retention", "memory_only"},
    };
    std::string digest;
    try {
        digest = sha256Hex(PlatformJSON::compactSorted(record));
    } catch (const Error<PlatformJSONError>&) {
        fail(ScopedFileReadFailure::invalidScope); // a value the platform writer refuses
    }
    scope.sessionID_ = sessionID;
    scope.projectID_ = projectID;
    scope.purpose_ = purpose;
    scope.relativePath_ = relativePath;
    scope.byteRange_ = byteRange;
    scope.expiresAt_ = expiresAt;
    scope.digest_ = std::move(digest);
    scope.root_ = rootPath;
    scope.rootIdentity_ = rootIdentity;
    scope.runtimeID_ = runtimeID_;
    scope.preparedAt_ = now;
    return scope;
}

// Makes a consent for one read attempt. It is shared by pointer, so everyone holding it sees the
// same lock and consumed_ mark, and passing it on does not grant a second read.
std::shared_ptr<NativeTranscriptReadConsent>
NativeScopedFileReadRuntime::confirmTranscript(const NativeTranscriptReadScope& scope, std::string_view expectedDigest,
                                               bool explicitConfirmation, WallTime now) const {
    if (!explicitConfirmation) fail(ScopedFileReadFailure::confirmationRequired);
    // The window is checked here and again when reading; a confirmation given in time does not
    // extend it.
    if (!(scope.runtimeID_ == runtimeID_) || expectedDigest != scope.digest_ ||
        !withinWindow(now, scope.preparedAt_, scope.expiresAt_)) {
        fail(ScopedFileReadFailure::staleScope);
    }
    return std::shared_ptr<NativeTranscriptReadConsent>(new NativeTranscriptReadConsent(scope.digest_, runtimeID_));
}

// Does the read itself and looks at neither consent nor window; both callers must have dealt with
// these first. The root is compared before and after, so bytes are returned only if the path led
// to the pinned folder both times.
NativeScopedFileReadResult NativeScopedFileReadRuntime::readTranscriptRange(const NativeTranscriptReadScope& scope,
                                                                            ChosenFolder::ByteRange range,
                                                                            std::int64_t maximumBytes) const {
    const auto sameRoot = [&](const ChosenFolder::Identity& id) {
        if (id.device != scope.rootIdentity_.device || id.inode != scope.rootIdentity_.inode)
            fail(ScopedFileReadFailure::staleScope);
    };
    UniqueFd rootFd;
    sameRoot(rootIdentityNow(scope.root_, rootFd));
    // The pinned identity goes in with the range, because nothing below compares the file again as
    // read does. Failures of ChosenFolder pass out with their own type.
    auto file = ChosenFolder::readSelected(scope.relativePath_, rootFd.get(), maximumBytes, range, scope.fileIdentity_);
    rootFd.reset();
    UniqueFd rootAgain;
    sameRoot(rootIdentityNow(scope.root_, rootAgain));
    return NativeScopedFileReadResult::make(scope.relativePath_, std::move(file.bytes));
}

NativeScopedFileReadResult NativeScopedFileReadRuntime::readTranscript(
    const NativeTranscriptReadScope& scope, const std::shared_ptr<NativeTranscriptReadConsent>& consent,
    const std::string& sessionID, const std::string& projectID, const std::string& purpose, WallTime now) const {
    // A consent that is missing or belongs to another scope or instance is refused here without
    // being spent.
    if (!consent || !(consent->runtimeID_ == runtimeID_) || consent->digest_ != scope.digest_ ||
        !(scope.runtimeID_ == runtimeID_)) {
        fail(ScopedFileReadFailure::confirmationRequired);
    }
    {
        // Test and mark happen under one lock, so of two threads holding the same consent only one
        // goes on. The lock is released before any file is opened.
        const std::lock_guard<std::mutex> guard(consent->lock_);
        if (consent->consumed_) fail(ScopedFileReadFailure::staleScope);
        // Marked before the window and the fields are checked: an expired window, a wrong purpose
        // or a failed read also uses the consent up, and a new confirmTranscript is needed.
        consent->consumed_ = true;
    }
    if (!withinWindow(now, scope.preparedAt_, scope.expiresAt_)) fail(ScopedFileReadFailure::staleScope);
    if (sessionID != scope.sessionID_ || projectID != scope.projectID_ || purpose != scope.purpose_) {
        fail(ScopedFileReadFailure::staleScope);
    }
    const auto range = scope.byteRange_;
    return readTranscriptRange(scope, range, range.upper - range.lower);
}

// Reads the start of a transcript and a later excerpt of the same file as one step. Two scopes and
// two consents go in; both parts come back or the call fails.
NativeTranscriptSourcePair NativeScopedFileReadRuntime::readTranscriptPair(
    const NativeTranscriptReadScope& header, const std::shared_ptr<NativeTranscriptReadConsent>& headerConsent,
    const NativeTranscriptReadScope& excerpt, const std::shared_ptr<NativeTranscriptReadConsent>& excerptConsent,
    const std::function<WallTime()>& clock) const {
    // Both scopes must pin the same root, file state, session, project and purpose. The header
    // starts at byte 0 and the excerpt may not overlap it: after a header {0, 200}, an excerpt may
    // start at 200 but not at 199. A mismatch is found before a consent is spent.
    if (!(header.runtimeID_ == runtimeID_) || !(excerpt.runtimeID_ == runtimeID_) || header.root_ != excerpt.root_ ||
        header.relativePath_ != excerpt.relativePath_ || header.rootIdentity_.device != excerpt.rootIdentity_.device ||
        header.rootIdentity_.inode != excerpt.rootIdentity_.inode || !(header.fileIdentity_ == excerpt.fileIdentity_) ||
        header.sessionID_ != excerpt.sessionID_ || header.projectID_ != excerpt.projectID_ ||
        header.purpose_ != excerpt.purpose_ || header.byteRange_.lower != 0 ||
        header.byteRange_.upper > maximumTranscriptHeaderEnd || excerpt.byteRange_.lower < header.byteRange_.upper) {
        fail(ScopedFileReadFailure::invalidScope);
    }
    const auto belongs = [&](const std::shared_ptr<NativeTranscriptReadConsent>& consent,
                             const NativeTranscriptReadScope& scope) {
        return consent && consent->runtimeID_ == runtimeID_ && consent->digest_ == scope.digest_;
    };
    // This also rules out null pointers, which the call that spends the consents dereferences.
    if (!belongs(headerConsent, header) || !belongs(excerptConsent, excerpt))
        fail(ScopedFileReadFailure::confirmationRequired);
    // Spends both consents at once, or neither: one consent given twice, or either spent already,
    // spends nothing. The pair lock first, then the two consents' locks.
    const auto consumeTogether = [](NativeTranscriptReadConsent& first, NativeTranscriptReadConsent& second) {
        // One object given twice must be caught before locking, because a thread may not lock the
        // same std::mutex twice.
        if (&first == &second) return false;
        const std::lock_guard<std::mutex> pair(pairLock());
        const std::lock_guard<std::mutex> one(first.lock_);
        const std::lock_guard<std::mutex> two(second.lock_);
        if (first.consumed_ || second.consumed_) return false;
        first.consumed_ = true;
        second.consumed_ = true;
        return true;
    };
    if (!consumeTogether(*headerConsent, *excerptConsent)) fail(ScopedFileReadFailure::confirmationRequired);

    // The clock is asked only after spending, so the time spent waiting for the locks counts
    // against the windows. If a window has closed by now, both consents are lost.
    const WallTime t1 = clock();
    if (!withinWindow(t1, header.preparedAt_, header.expiresAt_) ||
        !withinWindow(t1, excerpt.preparedAt_, excerpt.expiresAt_)) {
        fail(ScopedFileReadFailure::staleScope);
    }
    // The header starts at 0, so its end is also its length and serves as the byte limit.
    auto headerRead = readTranscriptRange(header, header.byteRange_, header.byteRange_.upper);
    const WallTime t2 = clock();
    // The header may have taken long to read, so the excerpt's window is checked again before its
    // bytes are touched.
    if (!withinWindow(t2, excerpt.preparedAt_, excerpt.expiresAt_)) fail(ScopedFileReadFailure::staleScope);
    const auto range = excerpt.byteRange_;
    auto excerptRead = readTranscriptRange(excerpt, range, range.upper - range.lower);
    const WallTime t3 = clock();
    // Both windows must still be open once both reads are done. If the header expires at 160 and
    // the excerpt finishes at 161, neither part is returned, though the header was read in time. A
    // time before t1 means the clock went backwards, so the checks made with it no longer hold.
    if (t3 < t1 || t3 >= header.expiresAt_ || t3 >= excerpt.expiresAt_) fail(ScopedFileReadFailure::staleScope);
    return NativeTranscriptSourcePair{std::move(headerRead), std::move(excerptRead), range.lower,
                                      header.sessionID_,     header.projectID_,      true};
}

} // namespace tavrix
