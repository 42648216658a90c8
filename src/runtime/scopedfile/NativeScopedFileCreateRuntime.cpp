#include "runtime/scopedfile/NativeScopedFileCreateRuntime.hpp"

#include "runtime/files/ChosenFolder.hpp"
#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/files/FileIdentity.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/OutsideJSON.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tavrix {

namespace {

using ScopedFileCreateFailure = NativeScopedFileCreateError;
using Identity = ChosenFolder::Identity;

constexpr std::string_view globCharacters = "*?[]{}";

std::vector<std::string_view> splitKeepingEmpty(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = text.find('/', start);
        if (slash == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, slash - start));
        start = slash + 1;
    }
}

std::vector<std::string> nonEmptyPieces(std::string_view text) {
    std::vector<std::string> pieces;
    for (const auto piece : splitKeepingEmpty(text)) {
        if (!piece.empty()) pieces.emplace_back(piece);
    }
    return pieces;
}

bool startsWithFolder(std::string_view path, std::string_view folder) {
    return path.size() > folder.size() && path.substr(0, folder.size()) == folder && path[folder.size()] == '/';
}

bool holdsControlCharacter(std::string_view text) {
    if (std::any_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
        return true;
    }
    const auto scalars = unicode::decode(text);
    // Text that is not UTF-8 is left to the foundation's root rule.
    return scalars && std::any_of(scalars->begin(), scalars->end(),
                                  [](char32_t c) { return unicode::generalCategory(c) == "Cc"; });
}

void validatePath(std::string_view relativePath) {
    if (relativePath.find(':') != std::string_view::npos ||
        relativePath.find_first_of(globCharacters) != std::string_view::npos) {
        fail(ScopedFileCreateFailure::invalidPath);
    }
    try {
        ChosenFolder::validateRelative(relativePath);
    } catch (const Error<ChosenFolderError>&) {
        fail(ScopedFileCreateFailure::invalidPath);
    }
}

bool acceptableScopeList(const std::vector<std::string>& entries) {
    if (entries.size() > NativeScopedFileCreateRuntime::maximumScopeEntries) return false;
    std::set<std::string_view> seen;
    for (const auto& entry : entries) {
        if (!seen.insert(entry).second) return false;
        try {
            validatePath(entry);
        } catch (const Error<ScopedFileCreateFailure>&) {
            return false;
        }
    }
    return true;
}

void validateTaskScope(const NativeScopeDraft& draft, std::string_view relativePath) {
    if (draft.status != "scope_draft_candidate" || draft.authority != "none" || draft.fileIOStarted ||
        !draft.fileAccess || draft.fileAccess->schema != NativeScopeFileAccess::schemaValue) {
        fail(ScopedFileCreateFailure::staleProposal);
    }
    for (const auto* list : {&draft.allow, &draft.deny, &draft.fileAccess->readSet, &draft.fileAccess->writeSet}) {
        if (!acceptableScopeList(*list)) fail(ScopedFileCreateFailure::invalidPath);
    }
    const auto& writeSet = draft.fileAccess->writeSet;
    if (std::find(writeSet.begin(), writeSet.end(), relativePath) == writeSet.end())
        fail(ScopedFileCreateFailure::invalidPath);
    if (std::none_of(draft.allow.begin(), draft.allow.end(),
                     [&](const std::string& a) { return relativePath == a || startsWithFolder(relativePath, a); })) {
        fail(ScopedFileCreateFailure::invalidPath);
    }
    if (std::any_of(draft.deny.begin(), draft.deny.end(), [&](const std::string& d) {
            return relativePath == d || startsWithFolder(relativePath, d) || startsWithFolder(d, relativePath);
        })) {
        fail(ScopedFileCreateFailure::invalidPath);
    }
}

// Lower-case hex SHA-256 of the canonical form. The key order and escaping name journal
// files that outlive the process: they never change.
std::string hashDocument(const nlohmann::json& document) {
    try {
        return PlatformJSON::compactSortedSHA256(document);
    } catch (const Error<PlatformJSONError>&) {
        fail(ScopedFileCreateFailure::staleProposal); // a value the platform writer refuses
    }
}

std::string attemptKeyOf(const NativeScopedFileCreateProposal& p) {
    return hashDocument(nlohmann::json{{"rootPath", p.rootPath},
                                       {"relativePath", p.relativePath},
                                       {"rootDevice", p.rootDevice},
                                       {"rootInode", p.rootInode},
                                       {"parentDevice", p.parentDevice},
                                       {"parentInode", p.parentInode}});
}

std::string digestOf(const NativeScopedFileCreateProposal& p) {
    nlohmann::json payload{{"schema", NativeScopedFileCreateRuntime::digestSchema},
                           {"rootPath", p.rootPath},
                           {"relativePath", p.relativePath},
                           {"rootDevice", p.rootDevice},
                           {"rootInode", p.rootInode},
                           {"parentDevice", p.parentDevice},
                           {"parentInode", p.parentInode},
                           {"contentSHA256", p.contentSHA256},
                           {"byteCount", p.byteCount}};
    if (p.taskScope) payload["taskScope"] = p.taskScope->toJSON();
    return hashDocument(payload);
}

std::string recordBytes(const NativeScopedFileCreateProposal& p, NativeScopedFileCreateReceipt::Status status,
                        std::optional<ScopedFileCreateFailure> failure) {
    nlohmann::json record{{"schema", NativeScopedFileCreateRuntime::recordSchema},
                          {"proposalDigest", p.digest},
                          {"attemptKey", p.attemptKey},
                          {"rootPath", p.rootPath},
                          {"relativePath", p.relativePath},
                          {"contentSHA256", p.contentSHA256},
                          {"byteCount", p.byteCount},
                          {"status", NativeScopedFileCreateReceipt::text(status)}};
    if (failure) record["failure"] = tavrixCaseName(*failure);
    return PlatformJSON::compactSorted(record);
}

UniqueFd openRootFolder(const std::string& rootPath) {
    try {
        return ChosenFolder::openDirectory(rootPath);
    } catch (const Error<ChosenFolderError>&) {
        fail(ScopedFileCreateFailure::unsafeFilesystem);
    }
}

Identity scopedFileCreateIdentityOf(int descriptor) {
    try {
        return ChosenFolder::identity(descriptor);
    } catch (const Error<ChosenFolderError>&) {
        fail(ScopedFileCreateFailure::unsafeFilesystem);
    }
}

// The folder holding the target: every piece of the path but the last, opened in turn from a
// duplicate of the root without following links. Missing folders are never created.
UniqueFd openParent(int root, std::string_view relativePath) {
    UniqueFd current(sys::dup(root));
    if (!current) fail(ScopedFileCreateFailure::unsafeFilesystem);
    const auto pieces = nonEmptyPieces(relativePath);
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        UniqueFd next = DescriptorWalk::openChildDirectory(current.get(), pieces[i]);
        if (!next) fail(ScopedFileCreateFailure::unsafeFilesystem);
        current = std::move(next);
    }
    return current;
}

std::string leafName(std::string_view relativePath) {
    const auto pieces = nonEmptyPieces(relativePath);
    if (pieces.empty()) fail(ScopedFileCreateFailure::invalidPath);
    return pieces.back();
}

void requireWithin(int parent, const Identity& root) {
    bool within = false;
    try {
        within = ChosenFolder::isWithin(parent, root);
    } catch (const Error<ChosenFolderError>&) {
        fail(ScopedFileCreateFailure::unsafeFilesystem);
    }
    if (!within) fail(ScopedFileCreateFailure::staleParent);
}

// True when the leaf names anything (not followed); false when nothing; unsafeFilesystem when
// that cannot be told.
bool leafPresent(int parent, const std::string& leaf) {
    struct stat st {};
    if (sys::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (errno != ENOENT) fail(ScopedFileCreateFailure::unsafeFilesystem);
    return false;
}

void requireAbsent(int parent, const std::string& leaf) {
    if (leafPresent(parent, leaf)) fail(ScopedFileCreateFailure::targetExists);
}

// A folder as a proposal recorded it: device and inode, enough to tell whether it is the same one.
FileIdentity proposedFolderIdentity(std::uint64_t device, std::uint64_t inode) {
    FileIdentity identity;
    identity.device = device;
    identity.inode = inode;
    return identity;
}

// Every byte, a write interrupted by a signal repeated; false when a write fails otherwise or
// writes nothing.
bool writeRepeating(int descriptor, ByteView bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = sys::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 1) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// A folder that cannot be flushed at all (EINVAL, ENOTSUP) counts as flushed.
bool flushFolder(int descriptor) { return sys::fsync(descriptor) == 0 || errno == EINVAL || errno == ENOTSUP; }

// The journal's temporaries, the names its sweep removes.
constexpr TemporaryPrefix scopedFileCreateJournalTemporaries{NativeScopedFileCreateRuntime::temporaryPrefix,
                                                             NativeScopedFileCreateRuntime::temporarySuffix};

// The journal folder, opened (and made, 0700) without following links, owned by us, locked
// exclusively (waiting as long as it takes) and still the folder its path names.
struct LockedJournal {
    UniqueFd folder;
    FileLock lock;
};

LockedJournal lockJournal(const std::filesystem::path& journal) {
    UniqueFd folder = SecureDirectory::openRoot(journal, true, 0700, ScopedFileCreateFailure::journalFailure);
    struct stat st {};
    if (sys::fstat(folder.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        fail(ScopedFileCreateFailure::journalFailure);
    }
    UniqueFd lockDescriptor(sys::dup(folder.get()));
    if (!lockDescriptor) fail(ScopedFileCreateFailure::journalFailure);
    auto lock = FileLock::lock(std::move(lockDescriptor), FileLock::Mode::exclusive);
    if (!lock) fail(ScopedFileCreateFailure::journalFailure);
    if (!SecureDirectory::matchesRoot(journal, folder.get())) fail(ScopedFileCreateFailure::journalFailure);
    // Every writer holds this lock while a temporary of the journal exists: any now is a
    // leftover of a killed writer. Tidying is best effort; fresh names never meet one.
    (void)NativeLeftoverTemporaries::removeUppercaseUuidLeftovers(folder.get(), scopedFileCreateJournalTemporaries);
    return LockedJournal{std::move(folder), std::move(*lock)};
}

// Publishes the first record under `name`: written and flushed under a temporary name, linked
// to the final name (which never replaces one), the temporary removed and the folder flushed.
// A record already under the name is duplicateAttempt; anything else failing is journalFailure.
// A failure before the link leaves no record; one after it leaves the whole record.
void reserveAttempt(int journal, const std::string& name, const std::string& bytes) {
    const std::string temporary = scopedFileCreateJournalTemporaries.name(Uuid::random());
    UniqueFd file(sys::openat(journal, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) fail(ScopedFileCreateFailure::journalFailure);
    const auto dropTemporary = [&] {
        file.reset();
        (void)sys::unlinkat(journal, temporary.c_str(), 0);
    };
    struct stat st {};
    if (sys::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || !writeRepeating(file.get(), asBytes(bytes)) ||
        sys::fsync(file.get()) != 0 || !file.closeChecked()) {
        dropTemporary();
        fail(ScopedFileCreateFailure::journalFailure);
    }
    if (sys::linkat(journal, temporary.c_str(), journal, name.c_str(), 0) != 0) {
        const bool taken = errno == EEXIST;
        dropTemporary();
        fail(taken ? ScopedFileCreateFailure::duplicateAttempt : ScopedFileCreateFailure::journalFailure);
    }
    // Published. The temporary name goes (tried twice; a leftover is removed by the next commit).
    if (sys::unlinkat(journal, temporary.c_str(), 0) != 0 && sys::unlinkat(journal, temporary.c_str(), 0) != 0) {
        fail(ScopedFileCreateFailure::journalFailure);
    }
    if (!flushFolder(journal)) fail(ScopedFileCreateFailure::journalFailure);
}

// Replaces the record through a fresh temporary (flush, rename, folder flush).
void replaceRecord(int journal, const std::string& name, const std::string& bytes) {
    SecureDirectory::atomicReplace(asBytes(bytes), name, scopedFileCreateJournalTemporaries, journal,
                                   ScopedFileCreateFailure::journalFailure, ScopedFileCreateFailure::journalFailure);
}

// What a note holds of the file an attempt made: where it is, and what a new file at the same
// place cannot repeat: its birth time, where the file system keeps one, and its change time
// once it has its name (an untouched empty file keeps it; a write, a truncation, a chmod or a
// second link moves it).
struct NotedFile {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::optional<FileTime> born;
    std::optional<FileTime> changed;
};

std::string targetNoteBytes(const std::string& attemptKey, const NotedFile& file) {
    nlohmann::json note{{"attemptKey", attemptKey},
                        {"device", file.device},
                        {"inode", file.inode},
                        {"schema", NativeScopedFileCreateRuntime::targetSchema}};
    if (file.born) {
        note["bornSeconds"] = file.born->seconds;
        note["bornNanoseconds"] = file.born->nanoseconds;
    }
    if (file.changed) {
        note["changedSeconds"] = file.changed->seconds;
        note["changedNanoseconds"] = file.changed->nanoseconds;
    }
    return PlatformJSON::compactSorted(note);
}

// Whether the note's time under `prefix` ("born", "changed") is absent (false, with `noted`
// false), or present and equal to `now`.
bool notedTimeMatches(const nlohmann::json& note, const std::string& prefix, const std::optional<FileTime>& now,
                      bool& noted) {
    const auto seconds = note.find(prefix + "Seconds");
    const auto nanoseconds = note.find(prefix + "Nanoseconds");
    noted = seconds != note.end() || nanoseconds != note.end();
    if (!noted) return true;
    if (seconds == note.end() || nanoseconds == note.end() || !seconds->is_number_integer() ||
        !nanoseconds->is_number_integer() || !now) {
        return false;
    }
    return *seconds == now->seconds && *nanoseconds == now->nanoseconds;
}

// The JSON object in the journal file `name`: nothing when it is missing, not a regular file
// with one link of ours, longer than the bound or not one shallow JSON object.
std::optional<nlohmann::json> readJournalObject(int journal, const std::string& name) {
    Bytes bytes;
    try {
        const UniqueFd file =
            SecureDirectory::openExistingRegularLeaf(name, journal, ScopedFileCreateFailure::journalFailure);
        SecureDirectory::requireSoleOwnedRegularFile(file.get(), ScopedFileCreateFailure::journalFailure);
        bytes = SecureDirectory::readBounded(file.get(), NativeScopedFileCreateRuntime::maximumJournalFileBytes,
                                             ScopedFileCreateFailure::journalFailure,
                                             ScopedFileCreateFailure::journalFailure);
    } catch (const Error<ScopedFileCreateFailure>&) {
        return std::nullopt;
    } catch (const Error<SecureDirectoryError>&) {
        return std::nullopt; // missing
    }
    auto parsed = OutsideJSON::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 4);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

// True when the leaf is an empty regular file with one link, of ours, not followed.
bool isEmptyFileOfOurs(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_size == 0 && st.st_nlink == 1 && st.st_uid == ::geteuid();
}

std::optional<struct stat> leafStatus(int parent, const std::string& leaf) {
    struct stat st {};
    if (sys::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return st;
}

// True when the journal says an attempt of `attemptKey` ended "outcome_unknown" after it made
// the file `now`: the same device and inode, and every time the note holds (at least one) the
// same. A file whose times cannot be told is not taken for the one the attempt made.
bool journalLeftFile(int journal, const std::string& attemptKey, const NotedFile& now) {
    const auto record = readJournalObject(journal, NativeScopedFileCreateRuntime::recordName(attemptKey));
    if (!record || record->value("attemptKey", nlohmann::json()) != attemptKey ||
        record->value("status", nlohmann::json()) != "outcome_unknown") {
        return false;
    }
    const auto note = readJournalObject(journal, NativeScopedFileCreateRuntime::targetNoteName(attemptKey));
    if (!note || note->size() < 4 || note->size() > 8 ||
        note->value("schema", nlohmann::json()) != NativeScopedFileCreateRuntime::targetSchema ||
        note->value("attemptKey", nlohmann::json()) != attemptKey ||
        note->value("device", nlohmann::json()) != now.device || note->value("inode", nlohmann::json()) != now.inode) {
        return false;
    }
    bool bornNoted = false;
    bool changedNoted = false;
    return notedTimeMatches(*note, "born", now.born, bornNoted) &&
           notedTimeMatches(*note, "changed", now.changed, changedNoted) && (bornNoted || changedNoted);
}

// What can be told of the file of status `st`, found at `name` of the folder (or open as
// `folder` itself when `name` is empty).
NotedFile notedFile(int folder, const std::string& name, const struct stat& st) {
    const FileIdentity identity = FileIdentity::of(st);
    return {identity.device, identity.inode, FileIdentity::birthTime(folder, name.c_str()), identity.changed};
}

// The status of the leaf when it is the empty file an earlier attempt of this target left (see
// the header); nothing otherwise.
std::optional<struct stat> emptyLeftover(int parent, const std::string& leaf, int journal,
                                         const std::string& attemptKey) {
    const auto st = leafStatus(parent, leaf);
    if (!st || !isEmptyFileOfOurs(*st) || !journalLeftFile(journal, attemptKey, notedFile(parent, leaf, *st))) {
        return std::nullopt;
    }
    return st;
}

} // namespace

std::string_view NativeScopedFileCreateReceipt::text(Status status) noexcept {
    switch (status) {
    case Status::completedVerified:
        return "completed_verified";
    case Status::outcomeUnknown:
        return "outcome_unknown";
    }
    return "outcome_unknown";
}

std::optional<NativeScopedFileCreateReceipt::Status>
NativeScopedFileCreateReceipt::parseStatus(std::string_view text) noexcept {
    if (text == "completed_verified") return Status::completedVerified;
    if (text == "outcome_unknown") return Status::outcomeUnknown;
    return std::nullopt;
}

NativeScopedFileCreateRuntime::NativeScopedFileCreateRuntime()
    : runtimeID_(Uuid::random()), checkpoint_([](Checkpoint) {}) {}

NativeScopedFileCreateRuntime::NativeScopedFileCreateRuntime(std::filesystem::path journalRoot,
                                                             CheckpointHook checkpoint)
    : runtimeID_(Uuid::random()), journalRootOverride_(std::move(journalRoot)), checkpoint_(std::move(checkpoint)) {
    if (!checkpoint_) checkpoint_ = [](Checkpoint) {};
}

std::filesystem::path NativeScopedFileCreateRuntime::journalRoot() const {
    if (journalRootOverride_) return *journalRootOverride_;
    return NativeRuntimeDataRoot::tavrixRoot() / journalFolderName;
}

std::string NativeScopedFileCreateRuntime::recordName(std::string_view attemptKey) {
    return "attempt-" + std::string(attemptKey) + ".json";
}

std::string NativeScopedFileCreateRuntime::targetNoteName(std::string_view attemptKey) {
    return "target-" + std::string(attemptKey) + ".json";
}

void NativeScopedFileCreateRuntime::validateRoot(const std::string& rootPath) const {
    const std::string journal = journalRoot().string();
    if (rootPath == journal || startsWithFolder(rootPath, journal) || startsWithFolder(journal, rootPath)) {
        fail(ScopedFileCreateFailure::unsafeFilesystem);
    }
    if (rootPath.empty() || rootPath.front() != '/' || nonEmptyPieces(rootPath).size() < 3)
        fail(ScopedFileCreateFailure::broadRoot);
    const auto pieces = splitKeepingEmpty(rootPath);
    for (auto piece = pieces.begin() + 1; piece != pieces.end(); ++piece) {
        if (piece->empty() || *piece == "." || *piece == ".." || holdsControlCharacter(*piece) ||
            piece->find_first_of(globCharacters) != std::string_view::npos) {
            fail(ScopedFileCreateFailure::broadRoot);
        }
    }
    try {
        ChosenFolder::validateRoot(rootPath);
    } catch (const Error<ChosenFolderError>&) {
        fail(ScopedFileCreateFailure::unsafeFilesystem);
    }
}

NativeScopedFileCreateProposal
NativeScopedFileCreateRuntime::prepare(const std::filesystem::path& root, const std::string& relativePath,
                                       const Bytes& content, const std::optional<NativeScopeDraft>& taskScope,
                                       const std::optional<std::string>& selectedRootID) const {
    if (taskScope.has_value() != selectedRootID.has_value() ||
        (taskScope && taskScope->projectRoot != *selectedRootID)) {
        fail(ScopedFileCreateFailure::staleProposal);
    }
    if (taskScope) validateTaskScope(*taskScope, relativePath);
    const std::string rootPath = root.string();
    validateRoot(rootPath);
    validatePath(relativePath);
    if (static_cast<std::int64_t>(content.size()) > maximumBytes) fail(ScopedFileCreateFailure::sizeLimit);

    const UniqueFd rootFd = openRootFolder(rootPath);
    const Identity rootIdentity = scopedFileCreateIdentityOf(rootFd.get());
    const UniqueFd parent = openParent(rootFd.get(), relativePath);
    const Identity parentIdentity = scopedFileCreateIdentityOf(parent.get());
    requireWithin(parent.get(), rootIdentity);
    const std::string leaf = leafName(relativePath);
    const bool present = leafPresent(parent.get(), leaf);

    NativeScopedFileCreateProposal proposal;
    proposal.rootPath = rootPath;
    proposal.relativePath = relativePath;
    proposal.rootDevice = rootIdentity.device;
    proposal.rootInode = rootIdentity.inode;
    proposal.parentDevice = parentIdentity.device;
    proposal.parentInode = parentIdentity.inode;
    proposal.contentSHA256 = sha256Hex(content);
    proposal.byteCount = static_cast<std::int64_t>(content.size());
    proposal.taskScope = taskScope;
    proposal.content = content;
    proposal.attemptKey = attemptKeyOf(proposal);
    proposal.digest = digestOf(proposal);
    if (present) {
        // Read only, without the lock: commit decides again under it.
        const auto components = DescriptorWalk::absoluteComponents(journalRoot().string());
        const UniqueFd journal = components ? DescriptorWalk::openFromRoot(*components) : UniqueFd();
        if (!journal || !emptyLeftover(parent.get(), leaf, journal.get(), proposal.attemptKey)) {
            fail(ScopedFileCreateFailure::targetExists);
        }
        proposal.earlierOutcomeUnknown = true;
    }
    return proposal;
}

void NativeScopedFileCreateRuntime::validateProposal(const NativeScopedFileCreateProposal& proposal) const {
    if (proposal.taskScope) validateTaskScope(*proposal.taskScope, proposal.relativePath);
    validateRoot(proposal.rootPath);
    validatePath(proposal.relativePath);
    if (proposal.byteCount > maximumBytes || proposal.byteCount != static_cast<std::int64_t>(proposal.content.size()) ||
        sha256Hex(proposal.content) != proposal.contentSHA256 || attemptKeyOf(proposal) != proposal.attemptKey ||
        digestOf(proposal) != proposal.digest) {
        fail(ScopedFileCreateFailure::staleProposal);
    }
}

NativeScopedFileCreateApproval NativeScopedFileCreateRuntime::confirm(const NativeScopedFileCreateProposal& proposal,
                                                                      std::string_view expectedDigest,
                                                                      bool explicitConfirmation) const {
    if (!explicitConfirmation) fail(ScopedFileCreateFailure::confirmationRequired);
    validateProposal(proposal);
    if (expectedDigest != proposal.digest) fail(ScopedFileCreateFailure::staleProposal);
    return NativeScopedFileCreateApproval(runtimeID_, proposal.digest);
}

namespace {

// The content written into the new, empty file in chunks of at most 4,096 bytes with the
// checkpoint after the first, flushed and checked; its identity after the flush. The
// descriptor is closed on every path; nothing is unlinked.
Identity fill(UniqueFd file, const Bytes& content, const NativeScopedFileCreateRuntime::CheckpointHook& checkpoint) {
    for (std::size_t offset = 0; offset < content.size();) {
        const std::size_t chunk = std::min(NativeScopedFileCreateRuntime::writeChunkBytes, content.size() - offset);
        if (!writeRepeating(file.get(), ByteView(content.data() + offset, chunk)))
            fail(ScopedFileCreateFailure::writeFailed);
        if (offset == 0) {
            try {
                checkpoint(NativeScopedFileCreateRuntime::Checkpoint::firstWrite);
            } catch (...) {
                fail(ScopedFileCreateFailure::interrupted);
            }
        }
        offset += chunk;
    }
    if (sys::fsync(file.get()) != 0) fail(ScopedFileCreateFailure::fileSyncFailed);
    const Identity written = scopedFileCreateIdentityOf(file.get());
    if (written.size != content.size() || written.links != 1) {
        fail(ScopedFileCreateFailure::verificationFailed);
    }
    if (!file.closeChecked()) fail(ScopedFileCreateFailure::writeFailed);
    return written;
}

// Where a new file's identity is noted before the file has its name.
struct TargetNote {
    int journal;
    const std::string& attemptKey;
};

// Notes the open file of status `st`: its birth time when there is one, and its change time once
// the file has its name (`named`).
void writeTargetNote(const TargetNote& note, int file, const struct stat& st, bool named) {
    NotedFile noted = notedFile(file, {}, st);
    if (!named) noted.changed.reset();
    replaceRecord(note.journal, NativeScopedFileCreateRuntime::targetNoteName(note.attemptKey),
                  targetNoteBytes(note.attemptKey, noted));
}

// The new file (0600), never replacing a name: made unnamed, its identity noted, then linked to
// the leaf; where the file system has no unnamed files or /proc is missing, created by name
// and noted at once. Then filled.
Identity writeExclusive(const Bytes& content, const std::string& leaf, int parent, const TargetNote& note,
                        const NativeScopedFileCreateRuntime::CheckpointHook& checkpoint) {
    struct stat st {};
    UniqueFd file(sys::openat(parent, ".", O_RDWR | O_TMPFILE | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file) {
        if (sys::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 0)
            fail(ScopedFileCreateFailure::createFailed);
        writeTargetNote(note, file.get(), st, false);
        const std::string self = "/proc/self/fd/" + std::to_string(file.get());
        if (sys::linkat(AT_FDCWD, self.c_str(), parent, leaf.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            if (sys::fstat(file.get(), &st) != 0 || st.st_nlink != 1) fail(ScopedFileCreateFailure::createFailed);
            // The link moved the change time: noted again, now that the file has its name.
            writeTargetNote(note, file.get(), st, true);
            return fill(std::move(file), content, checkpoint);
        }
        if (errno == EEXIST) fail(ScopedFileCreateFailure::targetExists);
        if (errno != ENOENT) fail(ScopedFileCreateFailure::createFailed);
        file.reset(); // no /proc to link through
    } else if (errno != EOPNOTSUPP && errno != EISDIR) {
        fail(ScopedFileCreateFailure::createFailed);
    }
    file = UniqueFd(sys::openat(parent, leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) fail(ScopedFileCreateFailure::createFailed);
    if (sys::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
        fail(ScopedFileCreateFailure::createFailed);
    writeTargetNote(note, file.get(), st, true);
    return fill(std::move(file), content, checkpoint);
}

// The empty file an earlier attempt left (checked under the lock before the reservation),
// opened again by name: it must still be that file, empty, with one link, ours. Then filled.
Identity writeIntoLeftover(const Bytes& content, const std::string& leaf, int parent, const struct stat& left,
                           const NativeScopedFileCreateRuntime::CheckpointHook& checkpoint) {
    UniqueFd file(sys::openat(parent, leaf.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) fail(ScopedFileCreateFailure::createFailed);
    struct stat st {};
    if (sys::fstat(file.get(), &st) != 0 || !isEmptyFileOfOurs(st) || FileIdentity::of(st) != FileIdentity::of(left)) {
        fail(ScopedFileCreateFailure::targetExists);
    }
    return fill(std::move(file), content, checkpoint);
}

// Opens the root again from its path and the parent again from the relative path, and
// requires the pinned identities and containment.
void requireNamedRootAndParent(const NativeScopedFileCreateProposal& proposal) {
    const UniqueFd root = openRootFolder(proposal.rootPath);
    const Identity rootIdentity = scopedFileCreateIdentityOf(root.get());
    if (!rootIdentity.sameFile(proposedFolderIdentity(proposal.rootDevice, proposal.rootInode)))
        fail(ScopedFileCreateFailure::staleRoot);
    const UniqueFd parent = openParent(root.get(), proposal.relativePath);
    if (!scopedFileCreateIdentityOf(parent.get())
             .sameFile(proposedFolderIdentity(proposal.parentDevice, proposal.parentInode)))
        fail(ScopedFileCreateFailure::staleParent);
    requireWithin(parent.get(), rootIdentity);
}

} // namespace

NativeScopedFileCreateReceipt
NativeScopedFileCreateRuntime::commit(const NativeScopedFileCreateProposal& proposal,
                                      const std::optional<NativeScopedFileCreateApproval>& approval,
                                      const std::optional<NativeScopeDraft>& currentTaskScope) const {
    using Status = NativeScopedFileCreateReceipt::Status;
    // Part one: every failure is thrown.
    validateProposal(proposal);
    if (proposal.taskScope.has_value() != currentTaskScope.has_value() ||
        (proposal.taskScope && !(*proposal.taskScope == *currentTaskScope))) {
        fail(ScopedFileCreateFailure::staleProposal);
    }
    if (!approval || !(approval->runtimeID_ == runtimeID_) || approval->digest_ != proposal.digest) {
        fail(ScopedFileCreateFailure::confirmationRequired);
    }
    const UniqueFd root = openRootFolder(proposal.rootPath);
    const Identity rootIdentity = scopedFileCreateIdentityOf(root.get());
    if (!rootIdentity.sameFile(proposedFolderIdentity(proposal.rootDevice, proposal.rootInode)))
        fail(ScopedFileCreateFailure::staleRoot);
    const UniqueFd parent = openParent(root.get(), proposal.relativePath);
    if (!scopedFileCreateIdentityOf(parent.get())
             .sameFile(proposedFolderIdentity(proposal.parentDevice, proposal.parentInode)))
        fail(ScopedFileCreateFailure::staleParent);
    requireWithin(parent.get(), rootIdentity);
    const std::string leaf = leafName(proposal.relativePath);
    // A file there is refused before the journal is opened, unless it may be an earlier
    // attempt's empty leftover (decided under the lock).
    const auto present = leafStatus(parent.get(), leaf);
    if (!present && errno != ENOENT) fail(ScopedFileCreateFailure::unsafeFilesystem);
    if (present && !isEmptyFileOfOurs(*present)) fail(ScopedFileCreateFailure::targetExists);

    const std::string name = recordName(proposal.attemptKey);
    std::string reservation;
    try {
        reservation = recordBytes(proposal, Status::outcomeUnknown, std::nullopt);
    } catch (const Error<PlatformJSONError>&) {
        fail(ScopedFileCreateFailure::journalFailure);
    }
    const LockedJournal journal = lockJournal(journalRoot());
    std::optional<struct stat> leftover;
    if (present) {
        leftover = emptyLeftover(parent.get(), leaf, journal.folder.get(), proposal.attemptKey);
        if (!leftover) fail(ScopedFileCreateFailure::targetExists);
        // This attempt's reservation takes the place of the earlier record.
        replaceRecord(journal.folder.get(), name, reservation);
    } else {
        reserveAttempt(journal.folder.get(), name, reservation);
    }

    // Part two: reserved; every failure ends in an "outcome_unknown" receipt.
    const auto receipt = [&](Status status, std::optional<ScopedFileCreateFailure> failure) {
        return NativeScopedFileCreateReceipt{
            status, proposal.digest, proposal.relativePath, proposal.contentSHA256, proposal.byteCount, failure};
    };
    ScopedFileCreateFailure failure = ScopedFileCreateFailure::writeFailed;
    try {
        try {
            checkpoint_(Checkpoint::journalDurable);
        } catch (...) {
            fail(ScopedFileCreateFailure::interrupted);
        }
        requireNamedRootAndParent(proposal);
        Identity written;
        if (leftover) {
            written = writeIntoLeftover(proposal.content, leaf, parent.get(), *leftover, checkpoint_);
        } else {
            requireAbsent(parent.get(), leaf);
            written = writeExclusive(proposal.content, leaf, parent.get(),
                                     TargetNote{journal.folder.get(), proposal.attemptKey}, checkpoint_);
        }
        if (!flushFolder(parent.get())) fail(ScopedFileCreateFailure::directorySyncFailed);
        ChosenFolder::SelectedFile readBack;
        try {
            readBack = ChosenFolder::readSelected(proposal.relativePath, root.get(), maximumBytes);
        } catch (const Error<ChosenFolderError>&) {
            fail(ScopedFileCreateFailure::readbackFailed);
        }
        if (static_cast<std::int64_t>(readBack.bytes.size()) != proposal.byteCount ||
            sha256Hex(readBack.bytes) != proposal.contentSHA256 || !(readBack.identity == written)) {
            fail(ScopedFileCreateFailure::verificationFailed);
        }
        requireNamedRootAndParent(proposal);
        replaceRecord(journal.folder.get(), name, recordBytes(proposal, Status::completedVerified, std::nullopt));
        // A completed attempt is never taken up again: its note goes (a leftover one is harmless).
        (void)sys::unlinkat(journal.folder.get(), targetNoteName(proposal.attemptKey).c_str(), 0);
        return receipt(Status::completedVerified, std::nullopt);
    } catch (const Error<ScopedFileCreateFailure>& error) {
        failure = error.code();
    } catch (...) {
        failure = ScopedFileCreateFailure::writeFailed;
    }
    // Recovery: one try to say so in the record; its own failure changes nothing.
    try {
        replaceRecord(journal.folder.get(), name, recordBytes(proposal, Status::outcomeUnknown, failure));
    } catch (...) {
        noteDroppedError("scoped file create: recording the unknown outcome");
    }
    return receipt(Status::outcomeUnknown, failure);
}

} // namespace tavrix
