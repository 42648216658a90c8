/*
 * Keeps each agreement as one JSON file in a root folder and lets callers list, show, create and
 * edit these records. Operations reach the records only inside withLock, which opens the root,
 * takes the file lock and then the mutex over the memory that copies of a store share. Reads go
 * through readNamed, which reuses a remembered record while its file's mark is unchanged. Edits go
 * through mutate, which compares the caller's snapshot with the stored record, changes and seals
 * it in memory and passes the bytes to write. A record is remembered again only after write
 * succeeds, so a failed write leads to a fresh read.
 */
#include "runtime/agreement/NativeActionAgreementStore.hpp"

#include "runtime/agreement/NativeActionAgreementStore+Rules.hpp"
#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/files/DirectoryNames.hpp"
#include "runtime/files/LockFile.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/json/OutsideJSON.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <thread>

namespace tavrix {

namespace {

namespace fs = std::filesystem;
using E = NativeActionAgreementError;

constexpr std::string_view recordExtension = ".json";

// A view without a copy: the text must outlive every use of the result.
ByteView bytesOf(std::string_view text) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Inode numbers are unique only within one device, so both are compared. A failed fstat counts as
// a different file, which makes callers refuse rather than go on.
bool sameFile(int first, int second) {
    struct stat a {};
    struct stat b {};
    return sys::fstat(first, &a) == 0 && sys::fstat(second, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when anything (a file, a folder, a link, followed or not) has the name.
bool entryExists(int root, const std::string& name) {
    struct stat status {};
    // Without following links, even a dangling link counts as a taken name. An error other than
    // ENOENT throws, so a failed look is never reported as a free name.
    if (sys::fstatat(root, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (errno == ENOENT) return false;
    fail(E::unsafeFilesystem);
}

// The record's file name from a proposal id, normalised as an identifier.
std::string recordName(const std::string& proposalID) {
    // Normalising here, as create does for the id it stores, makes a lookup arrive at the file
    // name that create chose.
    return NativeActionAgreementCanonical::normalizedText(proposalID, "proposal_id", true) +
           std::string(recordExtension);
}

// The name must end in the extension: "plan-7.json" gives "plan-7". list checks this before
// calling, and recordName and create append the extension themselves.
std::string idOfRecordName(const std::string& name) { return name.substr(0, name.size() - recordExtension.size()); }

// The prefix of a record's temporaries: a dot, the id and a dot (".<id>.<UUID>.tmp", the names the
// leftover sweep's isDottedTargetUuidName accepts).
std::string agreementTemporaryPrefix(const std::string& name) { return "." + idOfRecordName(name) + "."; }

// Publishes a new record under a name that must still be free: written to a temporary, flushed,
// then renamed without replacing, so the name appears whole or not at all.
void publishNew(std::string_view bytes, const std::string& name, int root) {
    try {
        // The temporary is made in the same folder as the record, so the rename stays within one
        // file system. The order matters: the bytes are flushed before the name appears, and the
        // folder is flushed after it so that the name itself lasts.
        AtomicFileWriter writer(root, TemporaryPrefix{agreementTemporaryPrefix(name)}, name);
        writer.write(bytesOf(bytes));
        writer.sync();
        writer.publishNew();
        writer.flushFolder();
    } catch (const Error<AtomicFileWriterError>& failure) {
        switch (failure.code()) {
        case AtomicFileWriterError::temporaryUnavailable:
        case AtomicFileWriterError::notRegularFile:
            fail(E::unsafeFilesystem);
        case AtomicFileWriterError::renameFailed:
            // Taken between the check and the rename: someone else's record, left alone.
            if (entryExists(root, name)) fail(E::staleSnapshot);
            fail(E::durabilityFailure);
        default:
            fail(E::durabilityFailure);
        }
    }
}

} // namespace

NativeActionAgreementStore::NativeActionAgreementStore(fs::path root, std::shared_ptr<const Clock> clock)
    : root_(root.lexically_normal()), clock_(std::move(clock)) {
    // The shared system clock is not owned here, so the deleter does nothing; a default deleter
    // would destroy it with the last copy of the pointer.
    if (!clock_) clock_ = std::shared_ptr<const Clock>(&SystemClock::shared(), [](const Clock*) {});
}

// ---- The root folder and the lock.

UniqueFd NativeActionAgreementStore::openRootWithoutMutation(bool create) const {
    // No components means that the path cannot be walked from "/", and the operation ends before
    // any folder is opened or made.
    const auto components = DescriptorWalk::absoluteComponents(root_.string());
    if (!components) fail(E::unsafeFilesystem);
    // A mode is passed only when creating; with nullopt the walk has no mode to make missing
    // folders with, so reads and edits need a root that exists.
    UniqueFd root = DescriptorWalk::openFromRoot(*components, create ? std::optional<mode_t>(0700) : std::nullopt);
    if (!root.valid()) fail(E::unsafeFilesystem);
    return root;
}

// Walks the path again and compares the folder found with the one held open. A descriptor keeps
// pointing at its folder after a rename, so if the root is moved away and another put in its
// place, only this second walk notices. A path that no longer opens also counts as a mismatch.
bool NativeActionAgreementStore::rootStillMatches(int root) const {
    const auto components = DescriptorWalk::absoluteComponents(root_.string());
    if (!components) return false;
    const UniqueFd fresh = DescriptorWalk::openFromRoot(*components);
    return fresh.valid() && sameFile(root, fresh.get());
}

// Runs body once with the root's descriptor while both locks are held. An exception from body
// passes through, skips the last root check and releases everything on the way out. The mutex is
// not recursive, so body must not call another operation of this store or of its copies.
void NativeActionAgreementStore::withLock(bool createRoot, const std::function<void(int root)>& body) const {
    // Destroyed in reverse: the lock is released and its file closed before the root.
    const UniqueFd root = openRootWithoutMutation(createRoot);
    // The wait is measured on the store's own clock, so a caller that supplies a clock also
    // controls when the lock times out.
    const FileLock::Pacing pacing{[clock = clock_] { return clock->monotonicNow(); }, {}};
    const FileLock held =
        LockFile::acquire(root.get(), std::string(lockFileName), FileLock::Mode::exclusive,
                          LockFile::Wait::within(lockWait, lockPoll, pacing), [](LockFile::Refusal refusal, int) {
                              fail(refusal == LockFile::Refusal::busy ? E::lockTimeout : E::unsafeFilesystem);
                          });
    // The root may have been swapped while this call waited. The lock would then guard the old
    // folder while others, coming by the path, lock the new one.
    if (!rootStillMatches(root.get())) fail(E::unsafeFilesystem);
    {
        // Taken after the file lock, never before it, so a thread waiting for the file does not
        // keep the memory locked.
        const std::lock_guard memory(memory_->mutex);
        body(root.get());
    }
    // Checked again so that a result is not returned as the state of the path when the folder
    // there has changed during the work.
    if (!rootStillMatches(root.get())) fail(E::unsafeFilesystem);
}

// ---- Reading.

namespace {

// The record file opened for reading: a regular file of ours with one link, within the bound.
UniqueFd openRecordFile(const std::string& name, int root, struct stat& status) {
    UniqueFd file = SecureDirectory::openExistingRegularLeaf(name, root, E::unsafeFilesystem);
    SecureDirectory::requireSoleOwnedRegularFile(file.get(), E::unsafeFilesystem);
    // An empty file is refused here too. The test for less than 1 comes first, so the cast to
    // unsigned sees only positive sizes; exactly 1,048,576 bytes still passes.
    if (sys::fstat(file.get(), &status) != 0 || status.st_size < 1 ||
        static_cast<std::uint64_t>(status.st_size) > NativeActionAgreementStore::maximumRecordBytes) {
        fail(E::unsafeFilesystem);
    }
    return file;
}

} // namespace

NativeActionAgreementStore::Record NativeActionAgreementStore::readFile(const std::string& name, int root,
                                                                        FileIdentity* mark) {
    struct stat status {};
    const UniqueFd file = openRecordFile(name, root, status);
    // Taken from the descriptor that the bytes are then read from, so mark and content belong to
    // the same file even if the name is replaced meanwhile.
    if (mark != nullptr) *mark = FileIdentity::of(status);
    const Bytes bytes =
        SecureDirectory::readBounded(file.get(), maximumRecordBytes, E::unsafeFilesystem, E::unsafeFilesystem);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    Record parsed = OutsideJSON::parse(text, NativeActionAgreementJSON::maximumDepth);
    // The parser reports bad text as a discarded value, not as an exception from this function, so
    // it must be tested before anything looks inside.
    if (parsed.is_discarded()) failAgreementRecord("JSON");
    // One number such as 1.5 anywhere refuses the whole record.
    if (NativeActionAgreementJSONRules::holdsFloatingNumber(parsed)) {
        failAgreementRecord("floating point JSON is unsupported");
    }
    return NativeActionAgreementJSON::fromJSON(std::move(parsed)).json();
}

const NativeActionAgreementStore::Record& NativeActionAgreementStore::readRecord(const std::string& proposalID,
                                                                                 int root) const {
    return readNamed(recordName(proposalID), proposalID, root);
}

// Opens the file just for its mark, then either returns the remembered record or reads and
// validates the file. The reference returned points into the shared memory: it holds only under
// the lock and until the entry for this name is erased or replaced. Other entries may come and go,
// since a std::map does not move its elements.
const NativeActionAgreementStore::Record&
NativeActionAgreementStore::readNamed(const std::string& name, const std::string& proposalID, int root) const {
    try {
        struct stat status {};
        (void)openRecordFile(name, root, status);
        const FileIdentity mark = FileIdentity::of(status);
        auto kept = memory_->byName.find(name);
        if (kept != memory_->byName.end() && kept->second.mark == mark) return kept->second.record;
        // Dropped before the new read, so that a file which then fails to parse or validate leaves
        // no outdated record behind.
        if (kept != memory_->byName.end()) memory_->byName.erase(kept);
        FileIdentity read;
        // The file is opened a second time, so it may differ from the one seen above. The record
        // is kept with the mark of this read, not the earlier one; otherwise old content could be
        // stored under a new mark or the reverse.
        Record record = readFile(name, root, &read);
        // Validation comes before remembering, because a later hit on the mark returns the record
        // without checking it again.
        validate(record, proposalID);
        return memory_->byName.insert_or_assign(name, Memory::Kept{read, std::move(record), {}}).first->second.record;
    } catch (const Error<SecureDirectoryError>&) {
        fail(E::missingProposal);
    }
}

// ---- Writing.

FileIdentity NativeActionAgreementStore::write(const Record& record, std::string sealed, const std::string& name,
                                               int root, bool create, std::size_t checkedHistory) const {
    const std::string expectedID = idOfRecordName(name);
    // Done before the folder is touched, so a refused record leaves the disk as it was. The last
    // argument says that seal has just set the hash, which therefore is not worked out again.
    validate(record, expectedID, checkedHistory, true);
    // Nothing has been written yet, so a swapped root is unsafeFilesystem here; the same check
    // after publishing is durabilityFailure.
    if (!rootStillMatches(root)) fail(E::unsafeFilesystem);
    // Every writer holds the lock while its temporary exists: whatever matches now was left by a
    // writer that was killed. Tidying is best effort.
    (void)NativeLeftoverTemporaries::removeLeftovers(
        root, [](std::string_view entry) { return NativeLeftoverTemporaries::isDottedTargetUuidName(entry, ".tmp"); });
    std::string bytes = std::move(sealed);
    // The line feed is not part of the sealed encoding, but it is part of the file, and the
    // comparison below includes it.
    bytes.push_back('\n');
    // Erased before the write and not put back here. If a later step throws, the file's state is
    // uncertain and the next operation has to read it; on success the caller remembers the record
    // with the returned mark.
    memory_->byName.erase(name); // the file changes from here on
    if (create) {
        // create has already looked, but a program that ignores the lock can take the name in
        // between. publishNew covers the remaining gap, as its rename does not replace.
        if (entryExists(root, name)) fail(E::staleSnapshot);
        publishNew(bytes, name, root);
    } else {
        // An edit must not bring back a record that has vanished, and the replacing rename would
        // do so without complaint. The current file is therefore opened and checked first.
        try {
            const UniqueFd existing = SecureDirectory::openExistingRegularLeaf(name, root, E::unsafeFilesystem);
            SecureDirectory::requireSoleOwnedRegularFile(existing.get(), E::unsafeFilesystem);
        } catch (const Error<SecureDirectoryError>&) {
            fail(E::missingProposal);
        }
        SecureDirectory::atomicReplace(bytesOf(bytes), name, TemporaryPrefix{agreementTemporaryPrefix(name)}, root,
                                       E::unsafeFilesystem, E::durabilityFailure);
    }
    // The new file is in place: whatever goes wrong from here leaves it unconfirmed. It must hold
    // exactly the bytes of the record validated above.
    FileIdentity mark;
    try {
        struct stat status {};
        const UniqueFd file = openRecordFile(name, root, status);
        mark = FileIdentity::of(status);
        // This read passes durabilityFailure for both of its errors, and the handlers below turn
        // the unsafeFilesystem of openRecordFile into the same code. Callers can thus tell a
        // doubtful new file from a refusal before the write.
        const Bytes readBack =
            SecureDirectory::readBounded(file.get(), maximumRecordBytes, E::durabilityFailure, E::durabilityFailure);
        if (std::string_view(reinterpret_cast<const char*>(readBack.data()), readBack.size()) != bytes) {
            fail(E::durabilityFailure);
        }
    } catch (const Error<SecureDirectoryError>&) {
        fail(E::durabilityFailure);
    } catch (const Error<E>&) {
        fail(E::durabilityFailure);
    }
    if (!rootStillMatches(root)) fail(E::durabilityFailure);
    return mark;
}

// ---- Operations.

std::vector<NativeActionAgreementSnapshot> NativeActionAgreementStore::list() const {
    // stat would resolve a relative path against the working directory, and a missing one would
    // look like an empty store instead of an error.
    if (!root_.is_absolute()) fail(E::unsafeFilesystem);
    struct stat status {};
    // Only a missing path gives the empty result; other failures of stat fall through to withLock,
    // whose stricter walk decides.
    if (::stat(root_.c_str(), &status) != 0 && errno == ENOENT) return {};
    std::vector<NativeActionAgreementSnapshot> snapshots;
    withLock(false, [&](int root) {
        const std::optional<std::vector<std::string>> names = directoryNames(root);
        if (!names) fail(E::unsafeFilesystem);
        for (const std::string& name : *names) {
            // Dot names cover the lock file and the temporaries. The size test asks for at least
            // one character before the extension, so the id is never empty.
            if (name.front() == '.' || name.size() <= recordExtension.size() || !name.ends_with(recordExtension)) {
                continue;
            }
            try {
                snapshots.push_back(snapshot(readNamed(name, idOfRecordName(name), root)));
            } catch (const Error<E>& failure) {
                // Listed a moment ago, gone now: not a folder we can trust.
                if (failure.code() == E::missingProposal) fail(E::unsafeFilesystem);
                throw;
            }
        }
        // Folder order is arbitrary. Ids compare character by character, not as numbers, so "a10"
        // comes before "a2".
        std::stable_sort(snapshots.begin(), snapshots.end(),
                         [](const auto& a, const auto& b) { return a.proposalID < b.proposalID; });
        if (!rootStillMatches(root)) fail(E::unsafeFilesystem);
    });
    return snapshots;
}

NativeActionAgreementSnapshot NativeActionAgreementStore::show(const std::string& proposalID) const {
    NativeActionAgreementSnapshot result;
    // The snapshot is built inside the lock because readRecord returns a reference into the shared
    // memory.
    withLock(false, [&](int root) { result = snapshot(readRecord(proposalID, root)); });
    return result;
}

NativeActionAgreementSnapshot NativeActionAgreementStore::create(const NativeActionAgreementSpec& spec) {
    Record specObject = normalizedSpec(spec);
    NativeActionAgreementSnapshot result;
    // The only operation that passes true, so the only one that may make the root folder.
    withLock(true, [&](int root) {
        const std::string proposalID = NativeActionAgreementCanonical::normalizedText(
            specObject["action_id"].get<std::string>(), "proposal_id", true);
        const std::string name = proposalID + std::string(recordExtension);
        // Reported as bad input because the caller chose a taken id; a name taken after this point
        // comes out of write as staleSnapshot.
        if (entryExists(root, name)) failAgreementInput("proposal already exists");
        Record record = Record::object();
        record["schema"] = schema;
        record["proposal_id"] = proposalID;
        record["revision"] = 1;
        // Copied here because the same spec is moved into the first history entry below; moving it
        // already would leave that entry without its spec.
        record["spec"] = specObject;
        record["binding"] = nullptr;
        record["feedback"] = Record::array();
        record["decisions"] = Record::object();
        record["history"] = Record::array();
        record["execution"] = nullptr;
        record["record_hash"] = "";
        // The history entry must be in place before seal, whose hash covers the history as well.
        appendHistory(record, "system", "create", Record{{"revision", 1}, {"spec", std::move(specObject)}});
        std::string sealed = seal(record);
        // Zero checked entries: nothing of a new record has been validated before, so its first
        // history entry is checked too.
        const FileIdentity mark = write(record, std::move(sealed), name, root, true, 0);
        // Built before the next line moves the record into the memory.
        result = snapshot(record);
        memory_->byName.insert_or_assign(name, Memory::Kept{mark, std::move(record), {}});
    });
    return result;
}

// The common path of all edits. The callback changes a private copy of the state and may throw at
// any point: the half-changed record is then dropped, the file stays as it was and the next
// operation reads it afresh. A callback must add exactly one history entry and leave the earlier
// ones alone, because write does not validate those again.
NativeActionAgreementSnapshot NativeActionAgreementStore::mutate(const NativeActionAgreementSnapshot& snapshotGiven,
                                                                 const Edit& edit) {
    using namespace NativeActionAgreementRules;
    NativeActionAgreementSnapshot result;
    withLock(false, [&](int root) {
        // readRecord remembers the record under this same normalised name, so the lookup with at()
        // below finds it.
        const std::string name = recordName(snapshotGiven.proposalID);
        (void)readRecord(snapshotGiven.proposalID, root);
        // The remembered record itself is edited: it stands for no file until written.
        Memory::Kept& kept = memory_->byName.at(name);
        // Moved out to spare a deep copy. What remains in the entry is hollow, so the entry is
        // erased before anything can fail; a stale snapshot thus costs one more read later, not a
        // wrong answer.
        Record record = std::move(kept.record);
        std::string historyBytes = std::move(kept.history);
        memory_->byName.erase(name);
        const NativeActionAgreementSnapshot current = snapshot(record);
        // All three are needed. Feedback or a decision leaves revision 2 at revision 2 and the
        // proposal digest as it was, and only the record hash shows that someone else has written
        // since.
        if (current.revision != snapshotGiven.revision || current.proposalDigest != snapshotGiven.proposalDigest ||
            current.recordHash != snapshotGiven.recordHash) {
            fail(E::staleSnapshot);
        }
        const Record* history = find(record, "history");
        const std::size_t checked = history != nullptr && history->is_array() ? history->size() : 0;
        // Encoded before the edit runs, while the array holds only the old entries; later it would
        // contain the new entry, which would then be appended twice.
        if (historyBytes.empty() && checked > 0) historyBytes = NativeActionAgreementCanonical::encoded(*history);
        edit(record, snapshotGiven);
        // An edit adds one history entry and changes none before it: the history's bytes are the
        // old ones with the new entry's after them.
        history = find(record, "history");
        // With one entry kept, "[A]" loses its bracket and becomes "[A", then "[A,", "[A,B" and
        // "[A,B]". An empty history is left out because "[]" would turn into "[,B]". If the count
        // did not grow by exactly one, the kept bytes are dropped and seal gets no ready-made
        // history.
        if (history != nullptr && history->is_array() && checked > 0 && history->size() == checked + 1 &&
            historyBytes.ends_with(']')) {
            historyBytes.pop_back();
            historyBytes.push_back(',');
            historyBytes += NativeActionAgreementCanonical::encoded(history->back());
            historyBytes.push_back(']');
        } else {
            historyBytes.clear();
        }
        std::map<std::string, std::string, std::less<>> known;
        // Copied, not moved, since the same bytes are remembered with the record after the write.
        if (!historyBytes.empty()) known.emplace("history", historyBytes);
        std::string sealed = seal(record, known);
        // The count from before the edit: entries up to it passed validation earlier, and the new
        // one is checked against the last of them.
        const FileIdentity mark = write(record, std::move(sealed), name, root, false, checked);
        result = snapshot(record);
        memory_->byName.insert_or_assign(name, Memory::Kept{mark, std::move(record), std::move(historyBytes)});
    });
    return result;
}

NativeActionAgreementSnapshot NativeActionAgreementStore::revise(const NativeActionAgreementSnapshot& snapshotGiven,
                                                                 const NativeActionAgreementSpec& spec,
                                                                 const std::string& actor, const std::string& note) {
    using namespace NativeActionAgreementRules;
    return mutate(snapshotGiven, [&](Record& record, const NativeActionAgreementSnapshot& base) {
        const std::string actorID = requireUser(record, actor);
        if (!record["execution"].is_null()) failAgreementInput("execution already started");
        // Tested before the additions below, because adding 1 to the largest signed value is
        // undefined.
        if (base.revision == std::numeric_limits<std::int64_t>::max()) failAgreementInput("revision limit");
        // The action id names the file and the proposal, so a revision cannot change it.
        if (spec.actionID != base.proposalID) failAgreementInput("actionID");
        Record newSpec = normalizedSpec(spec);
        const Record& currentSpec = record["spec"];
        if (!currentSpec.is_object()) failAgreementRecord("spec");
        // Participants and owner come from the stored spec, whatever the caller's spec says. This
        // must happen before the move into priorSpec, since currentSpec refers to the very object
        // that the move empties.
        newSpec["participants"] = member(currentSpec, "participants", "spec");
        newSpec["owner"] = member(currentSpec, "owner", "spec");
        Record priorSpec = std::move(record["spec"]);
        // A copy, because the binding stays in the record while the history keeps its earlier
        // state; the decisions are moved out, as an empty object replaces them.
        Record priorBinding = record["binding"];
        Record clearedDecisions = std::move(record["decisions"]);
        record["spec"] = std::move(newSpec);
        record["revision"] = base.revision + 1;
        record["decisions"] = Record::object();
        const std::string normalizedNote = NativeActionAgreementCanonical::normalizedText(note, "note", false);
        // The old digest, spec, binding and decisions go into the history entry, so the replaced
        // revision can still be read from the record.
        appendHistory(record, actorID, "revise",
                      Record{{"note", normalizedNote},
                             {"prior_digest", base.proposalDigest},
                             {"revision", base.revision + 1},
                             {"prior_spec", std::move(priorSpec)},
                             {"prior_binding", std::move(priorBinding)},
                             {"cleared_decisions", std::move(clearedDecisions)}});
    });
}

NativeActionAgreementSnapshot NativeActionAgreementStore::feedback(const NativeActionAgreementSnapshot& snapshotGiven,
                                                                   const std::string& actor, const std::string& kind,
                                                                   const std::string& note,
                                                                   const std::string& sourceRef) {
    using namespace NativeActionAgreementRules;
    return mutate(snapshotGiven, [&](Record& record, const NativeActionAgreementSnapshot& base) {
        const std::string actorID = requireUser(record, actor);
        if (!record["execution"].is_null()) failAgreementInput("execution already started");
        if (!among(kind, feedbackKinds)) failAgreementInput("kind");
        Record& rows = record["feedback"];
        if (!rows.is_array()) failAgreementRecord("feedback");
        // With 511 rows one more is accepted and gets sequence 512; with 512 the call is refused.
        // Rows are only ever appended here, so size plus one continues the numbering.
        if (rows.size() >= maximumFeedback) failAgreementInput("feedback limit");
        Record row = Record::object();
        row["sequence"] = static_cast<std::int64_t>(rows.size()) + 1;
        row["revision"] = base.revision;
        row["proposal_digest"] = base.proposalDigest;
        row["actor"] = actorID;
        row["kind"] = kind;
        row["note"] = NativeActionAgreementCanonical::normalizedText(note, "note", false);
        row["source_ref"] = NativeActionAgreementCanonical::normalizedText(sourceRef, "source_ref", false);
        row["at"] = now();
        // Pushed as a copy, because the row itself is moved into the history entry below.
        rows.push_back(row);
        Record cleared = Record::object();
        // A "comment" keeps the decisions and logs an empty object as cleared; "request_changes"
        // moves them all into the history entry.
        if (kind == "request_changes") {
            cleared = std::move(record["decisions"]);
            record["decisions"] = Record::object();
        }
        appendHistory(record, actorID, "feedback",
                      Record{{"feedback_row", std::move(row)}, {"cleared_decisions", std::move(cleared)}});
    });
}

NativeActionAgreementSnapshot NativeActionAgreementStore::decide(const NativeActionAgreementSnapshot& snapshotGiven,
                                                                 const std::string& actor, const std::string& decision,
                                                                 const std::string& note,
                                                                 const std::string& sourceRef) {
    return mutate(snapshotGiven, [&](Record& record, const NativeActionAgreementSnapshot& base) {
        // Differs from ownerDecide only in the role check, which runs first and yields the actor
        // id that is recorded.
        recordDecision(record, base, requireUser(record, actor), decision, note, sourceRef);
    });
}

NativeActionAgreementSnapshot
NativeActionAgreementStore::ownerDecide(const NativeActionAgreementSnapshot& snapshotGiven, const std::string& actor,
                                        const std::string& decision, const std::string& note,
                                        const std::string& sourceRef) {
    return mutate(snapshotGiven, [&](Record& record, const NativeActionAgreementSnapshot& base) {
        // requireOwner takes the place of requireUser, so the role is tested against the stored
        // record under the lock, not against the caller's snapshot.
        recordDecision(record, base, requireOwner(record, actor), decision, note, sourceRef);
    });
}

} // namespace tavrix
