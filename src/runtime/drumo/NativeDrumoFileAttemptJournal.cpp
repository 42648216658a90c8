/*
 * Keeps a hash-chained history of events per attempt in one JSON record, and refuses a record or
 * new event that breaks its rules. Public calls check the identifiers, then run their work as a
 * body inside withAttempt, which opens the folder, settles the locking and passes on the record
 * name. The body loads the record through decodeEnvelope and isValid; reserve and append then
 * build or extend an envelope, seal it and hand it to writeRecord, which validates again before
 * replacing the file. reserve has to come before append, because append makes neither the folder
 * nor the lock.
 */
#include "runtime/drumo/NativeDrumoFileAttemptJournal.hpp"

#include "runtime/drumo/NativeDrumoModelBytes.hpp"
#include "runtime/files/LockFile.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/OutsideJSON.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <thread>

namespace tavrix {
namespace {

using DrumoFileAttemptJournalFailure = NativeDrumoModelAttemptError;
using DrumoFileAttemptJournalState = NativeDrumoModelAttemptState;

// Deep enough for an event with both receipts; a deeper record is not one we wrote.
constexpr std::size_t kDrumoFileAttemptJournalMaximumDepth = 32;

// Being noreturn lets value-returning code end in this call, as withAttempt does on its last line
// without a return.
[[noreturn]] void drumoFileAttemptJournalFail(DrumoFileAttemptJournalFailure failure) {
    throw Error<DrumoFileAttemptJournalFailure>(failure);
}

// One link of the chain. rowSHA256 covers the event, the sequence and previousSHA256, so changing
// an early row breaks its own digest, and recomputing that digest breaks the link held by the row
// after it.
struct DrumoFileAttemptJournalRow {
    NativeDrumoModelAttemptEvent event;
    std::string previousSHA256;
    std::string rowSHA256;
    std::int64_t sequence = 0;

    // Leaves out rowSHA256, because a digest can't cover itself. Writing and checking both hash
    // this exact form, so a key added or renamed here makes rows already on disk fail isValid.
    [[nodiscard]] nlohmann::json content() const {
        return {{"event", event.toJSON()}, {"previousSHA256", previousSHA256}, {"sequence", sequence}};
    }
    [[nodiscard]] nlohmann::json toJSON() const {
        auto out = content();
        out["rowSHA256"] = rowSHA256;
        return out;
    }
};

// The whole record of one attempt. requestDigest is fixed when the record is made, and isValid
// requires the same value in the rows that follow.
struct DrumoFileAttemptJournalEnvelope {
    std::string attemptID;
    std::string envelopeSHA256;
    std::vector<DrumoFileAttemptJournalRow> events;
    std::string requestDigest;
    std::int64_t version = 1;

    // Holds the full rows, their rowSHA256 included, but not envelopeSHA256. The outer digest
    // therefore also covers the number of rows: cutting the last row off leaves an intact chain
    // but a wrong envelope digest.
    [[nodiscard]] nlohmann::json content() const {
        auto rows = nlohmann::json::array();
        for (const auto& row : events)
            rows.push_back(row.toJSON());
        return {{"attemptID", attemptID},
                {"events", std::move(rows)},
                {"requestDigest", requestDigest},
                {"version", version}};
    }
    [[nodiscard]] nlohmann::json toJSON() const {
        auto out = content();
        out["envelopeSHA256"] = envelopeSHA256;
        return out;
    }
    // Must run after the last change to the envelope. An envelope altered after sealing carries a
    // stale digest and is refused by writeRecord.
    void seal() { envelopeSHA256 = NativeDrumoModelBytes::digest(content()); }
};

// Checks form alone; the meaning of the values is left to isValid. Digests are later recomputed
// from these decoded values, not from the file's bytes, so a field that toJSON writes must decode
// to a value that encodes identically.
DrumoFileAttemptJournalEnvelope decodeEnvelope(const nlohmann::json& json) {
    using namespace JSONDecoding;
    const auto& fields = object(json);
    DrumoFileAttemptJournalEnvelope envelope;
    envelope.attemptID = requiredString(fields, "attemptID");
    envelope.envelopeSHA256 = requiredString(fields, "envelopeSHA256");
    envelope.requestDigest = requiredString(fields, "requestDigest");
    envelope.version = requiredInt64(fields, "version");
    const auto& rows = required(fields, "events");
    if (!rows.is_array()) corrupted("events", "Expected an array");
    // Bounded before anything per row is built.
    if (rows.size() > NativeDrumoFileAttemptJournal::maximumRows) corrupted("events", "Too many rows");
    for (const auto& value : rows) {
        const auto& row = object(value);
        DrumoFileAttemptJournalRow decoded;
        decoded.event = NativeDrumoModelAttemptEvent::fromJSON(required(row, "event"));
        decoded.previousSHA256 = requiredString(row, "previousSHA256");
        decoded.rowSHA256 = requiredString(row, "rowSHA256");
        decoded.sequence = requiredInt64(row, "sequence");
        envelope.events.push_back(std::move(decoded));
    }
    return envelope;
}

// The state machine of an attempt. The longest path is four rows: reserved, running,
// terminationUnconfirmed, then failed, cancelled or timedOut. No state may follow itself, so
// appending the same event twice is refused.
bool allowedSuccessor(std::optional<DrumoFileAttemptJournalState> last, DrumoFileAttemptJournalState next) {
    // An empty history accepts nothing but reserved, so a record fresh from reserve() still needs
    // that event before running can be added.
    if (!last) return next == DrumoFileAttemptJournalState::reserved;
    switch (*last) {
    case DrumoFileAttemptJournalState::reserved:
        return next == DrumoFileAttemptJournalState::running || next == DrumoFileAttemptJournalState::failed ||
               next == DrumoFileAttemptJournalState::blocked ||
               next == DrumoFileAttemptJournalState::terminationUnconfirmed;
    case DrumoFileAttemptJournalState::running:
        return next == DrumoFileAttemptJournalState::succeeded || next == DrumoFileAttemptJournalState::failed ||
               next == DrumoFileAttemptJournalState::cancelled || next == DrumoFileAttemptJournalState::timedOut ||
               next == DrumoFileAttemptJournalState::terminationUnconfirmed;
    // Not an end state: the outcome may still be settled later, though no longer as succeeded.
    case DrumoFileAttemptJournalState::terminationUnconfirmed:
        return next == DrumoFileAttemptJournalState::failed || next == DrumoFileAttemptJournalState::cancelled ||
               next == DrumoFileAttemptJournalState::timedOut;
    // succeeded, failed, cancelled, timedOut and blocked are final. idle also lands here, and
    // since no case above accepts it as a successor, it can't be stored.
    default:
        return false;
    }
}

// Ties a succeeded state to proof, in both directions: success needs both receipts, and another
// state must not carry a verified receipt. A process receipt alone is allowed with other states,
// such as failed.
bool evidenceHolds(const NativeDrumoModelAttemptEvent& event, const std::string& envelopeAttemptID) {
    if (event.state != DrumoFileAttemptJournalState::succeeded) return !event.verifiedReceipt.has_value();
    if (!event.processReceipt || !event.verifiedReceipt) return false;
    const auto& process = *event.processReceipt;
    const auto& verified = *event.verifiedReceipt;
    // The attempt ID is recomputed from the receipt's binding, so a receipt issued for another
    // run, task, attempt number, target or role can't vouch for this one. The process receipt
    // nested in the verified one must equal the event's own copy, and the raw output digest is
    // recomputed from the stored stdout text, which is why truncated output can't count as proof.
    return verified.attemptID == envelopeAttemptID && verified.binding.reservationID() == envelopeAttemptID &&
           verified.processReceipt == process && process.state == NativeTaskExecutionState::succeeded &&
           process.exitCode == 0 && !process.stdout_.truncated && !process.stderr_.truncated &&
           verified.observedModel == "gpt-6-astra" && NativeDrumoModelBytes::validSHA256(verified.rawOutputSHA256) &&
           verified.rawOutputSHA256 == NativeDrumoModelBytes::sha256(std::string_view(process.stdout_.text)) &&
           NativeDrumoModelBytes::validSHA256(verified.outputSHA256);
}

// Every invariant of a stored record; false at the first that fails.
bool isValid(const DrumoFileAttemptJournalEnvelope& envelope) {
    if (envelope.version != 1 || !NativeDrumoModelBytes::validID(envelope.attemptID) ||
        !NativeDrumoModelBytes::validSHA256(envelope.requestDigest)) {
        return false;
    }
    // Repeated from decodeEnvelope because writeRecord also passes in envelopes built in memory,
    // which never went through that decoder.
    if (envelope.events.size() > NativeDrumoFileAttemptJournal::maximumRows) return false;
    // Walks the chain from the genesis hash. Row 0 must name that hash as its predecessor, row 1
    // must name row 0's rowSHA256, and so on. A record with no rows skips the loop and can still
    // be valid, which is the form reserve() writes.
    std::string previous = NativeDrumoFileAttemptJournal::genesisHash();
    std::optional<DrumoFileAttemptJournalState> lastState;
    for (std::size_t index = 0; index < envelope.events.size(); ++index) {
        const auto& row = envelope.events[index];
        // Sequences start at 0 and have no gaps, so a removed, repeated or reordered row shows up
        // here.
        if (row.sequence != static_cast<std::int64_t>(index)) return false;
        if (row.event.attemptID != envelope.attemptID || row.event.requestDigest != envelope.requestDigest) {
            return false;
        }
        if (row.previousSHA256 != previous) return false;
        if (!NativeDrumoModelBytes::validSHA256(row.rowSHA256) ||
            row.rowSHA256 != NativeDrumoModelBytes::digest(row.content())) {
            return false;
        }
        if (!allowedSuccessor(lastState, row.event.state)) return false;
        if (!evidenceHolds(row.event, envelope.attemptID)) return false;
        previous = row.rowSHA256;
        lastState = row.event.state;
    }
    return NativeDrumoModelBytes::validSHA256(envelope.envelopeSHA256) &&
           envelope.envelopeSHA256 == NativeDrumoModelBytes::digest(envelope.content());
}

// Called before a path is touched, so a malformed identifier or digest leaves no folder or lock
// file behind.
void validateIdentity(const std::string& attemptID, const std::string& requestDigest) {
    if (!NativeDrumoModelBytes::validID(attemptID) || !NativeDrumoModelBytes::validSHA256(requestDigest)) {
        drumoFileAttemptJournalFail(DrumoFileAttemptJournalFailure::invalidRequest);
    }
}

// Returns nullopt when the open fails with a SecureDirectoryError, which callers take as no
// record. Once the file is open, content that can't be parsed, decoded or validated throws
// instead, so damage isn't mistaken for an attempt that was never reserved.
std::optional<DrumoFileAttemptJournalEnvelope> loadRecord(const std::string& name, const std::string& expectedAttemptID,
                                                          int folder) {
    UniqueFd file;
    try {
        file = SecureDirectory::openExistingRegularLeaf(name, folder,
                                                        DrumoFileAttemptJournalFailure::journalIntegrityFailure);
    } catch (const Error<SecureDirectoryError>&) {
        return std::nullopt;
    }
    // A second hard link or another owner would make outside bytes this journal's record.
    SecureDirectory::requireSoleOwnedRegularFile(file.get(), DrumoFileAttemptJournalFailure::journalIntegrityFailure);
    const auto bytes = SecureDirectory::readBounded(file.get(), NativeDrumoFileAttemptJournal::maximumRecordBytes,
                                                    DrumoFileAttemptJournalFailure::journalIntegrityFailure,
                                                    DrumoFileAttemptJournalFailure::journalIntegrityFailure);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto document = OutsideJSON::parse(text, kDrumoFileAttemptJournalMaximumDepth);
    if (document.is_discarded()) drumoFileAttemptJournalFail(DrumoFileAttemptJournalFailure::journalIntegrityFailure);
    std::optional<DrumoFileAttemptJournalEnvelope> envelope;
    try {
        envelope = decodeEnvelope(document);
    } catch (const Error<JSONDecodingError>&) {
        drumoFileAttemptJournalFail(DrumoFileAttemptJournalFailure::journalIntegrityFailure);
    }
    // Recomputing digests means encoding JSON, which can throw PlatformJSONError; that counts as
    // an invalid record.
    bool valid = false;
    try {
        // The comparison with the expected ID catches an intact record of one attempt that was
        // copied to another attempt's file name: its digests all hold, yet it belongs elsewhere.
        valid = isValid(*envelope) && envelope->attemptID == expectedAttemptID;
    } catch (const Error<PlatformJSONError>&) {
        valid = false;
    }
    if (!valid) drumoFileAttemptJournalFail(DrumoFileAttemptJournalFailure::journalIntegrityFailure);
    return envelope;
}

// Expects a sealed envelope and the attempt's lock held by the caller. The checks run before the
// folder is touched, so a refusal here leaves the earlier record as it was.
void writeRecord(const DrumoFileAttemptJournalEnvelope& envelope, const std::string& name, int folder) {
    if (!isValid(envelope)) drumoFileAttemptJournalFail(DrumoFileAttemptJournalFailure::journalIntegrityFailure);
    std::string text;
    try {
        text = PlatformJSON::compactSorted(envelope.toJSON());
    } catch (const Error<PlatformJSONError>&) {
        drumoFileAttemptJournalFail(DrumoFileAttemptJournalFailure::journalUnavailable);
    }
    if (text.size() > NativeDrumoFileAttemptJournal::maximumRecordBytes)
        drumoFileAttemptJournalFail(DrumoFileAttemptJournalFailure::journalUnavailable);
    // A record every later read would refuse (an embedded receipt whose form does not read
    // back, such as an empty executable) is not written: it would close the attempt for good.
    bool readsBack = false;
    // Uses the same parser, depth limit, decoder and checks as loadRecord, so the test stays true
    // to what a later read will do. Change these together.
    try {
        const auto document = OutsideJSON::parse(text, kDrumoFileAttemptJournalMaximumDepth);
        readsBack = !document.is_discarded() && isValid(decodeEnvelope(document));
    } catch (const Error<JSONDecodingError>&) {
        readsBack = false;
    }
    if (!readsBack) drumoFileAttemptJournalFail(DrumoFileAttemptJournalFailure::journalUnavailable);
    // Under the attempt's lock every temporary of this record is a killed writer's leftover.
    const std::string temporaryPrefix = "." + name + ".";
    // For a record H.json the prefix is ".H.json.", so the cleanup doesn't match the lock
    // ".H.lock" or another attempt's temporaries.
    const TemporaryPrefix temporaries{temporaryPrefix};
    (void)NativeLeftoverTemporaries::removeUppercaseUuidLeftovers(folder, temporaries);
    SecureDirectory::atomicReplace(asBytes(text), name, temporaries, folder,
                                   DrumoFileAttemptJournalFailure::journalIntegrityFailure,
                                   DrumoFileAttemptJournalFailure::journalUnavailable);
}

// Opens the attempt's existing lock file; an invalid descriptor when it cannot be opened.
UniqueFd openExistingLock(int folder, const std::string& name) {
    // There is no O_CREAT, so reading or appending can't bring a lock into being. O_NOFOLLOW
    // refuses a symbolic link at that name, O_NONBLOCK keeps the open from waiting on a special
    // file, and O_CLOEXEC keeps the descriptor, and the lock tied to it, out of programs started
    // by exec.
    return UniqueFd(sys::openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

// Asks the open descriptor rather than the name, so the answer concerns the very file about to be
// locked. A failed fstat counts as not regular.
bool isRegularFile(int descriptor) {
    struct stat status {};
    return sys::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

bool isRegularEntry(int folder, const std::string& name) {
    struct stat status {};
    return sys::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
}

// Runs body with the folder's descriptor and the record's name. createRoot is set by reserve alone
// and allows the folder and lock to be made; allowAbsentReservation is set by readEvents alone and
// allows a run without a lock when there is no record either. The lock is a local here, so it
// lives until body has returned or thrown.
template <class Body>
auto withAttempt(const std::filesystem::path& root, const std::string& attemptID, bool createRoot,
                 bool allowAbsentReservation, Body&& body) -> decltype(body(0, std::string())) {
    UniqueFd folder;
    try {
        folder = SecureDirectory::openRoot(root, createRoot, 0700, DrumoFileAttemptJournalFailure::journalUnavailable);
    } catch (const Error<DrumoFileAttemptJournalFailure>&) {
        throw;
    } catch (...) {
        // The journal's callers see only that it is unavailable; the log keeps what failed.
        logOutcome("drumo attempt journal: opening the data root", std::current_exception());
        drumoFileAttemptJournalFail(DrumoFileAttemptJournalFailure::journalUnavailable);
    }
    // The path could come to name another folder between the open and this point; work then would
    // go to a folder that later calls don't see.
    if (!SecureDirectory::matchesRoot(root, folder.get()))
        drumoFileAttemptJournalFail(DrumoFileAttemptJournalFailure::journalUnavailable);
    const auto hash = NativeDrumoModelBytes::sha256(std::string_view(attemptID));
    const auto recordName = hash + ".json";
    const auto lockName = "." + hash + ".lock";
    std::optional<FileLock> lock;
    if (createRoot) {
        // Made when missing: anything but a lock file of ours alone is an integrity failure.
        lock = LockFile::acquire(folder.get(), lockName, FileLock::Mode::exclusive, LockFile::Wait::unbounded(),
                                 [](LockFile::Refusal refusal, int) {
                                     drumoFileAttemptJournalFail(
                                         refusal == LockFile::Refusal::unlocked
                                             ? DrumoFileAttemptJournalFailure::journalUnavailable
                                             : DrumoFileAttemptJournalFailure::journalIntegrityFailure);
                                 });
    } else if (auto lockFile = openExistingLock(folder.get(), lockName); lockFile && isRegularFile(lockFile.get())) {
        lock = FileLock::lock(std::move(lockFile));
        if (!lock) drumoFileAttemptJournalFail(DrumoFileAttemptJournalFailure::journalUnavailable);
    }
    if (lock) {
        // Checked again because waiting for the lock has no time limit, and the folder may have
        // been replaced meanwhile. A lock in the old folder doesn't exclude a writer in the new
        // one.
        if (!SecureDirectory::matchesRoot(root, folder.get()))
            drumoFileAttemptJournalFail(DrumoFileAttemptJournalFailure::journalUnavailable);
        return body(folder.get(), recordName);
    }
    // Neither lock nor record means nothing was reserved, so a reader may go on without a lock. A
    // record without a usable lock file falls through to the integrity failure, as does an append
    // in either case.
    if (allowAbsentReservation && !isRegularEntry(folder.get(), recordName)) return body(folder.get(), recordName);
    drumoFileAttemptJournalFail(DrumoFileAttemptJournalFailure::journalIntegrityFailure);
}

// A stored date keeps microseconds: the times are floored before they are hashed, so the
// row read back from the file hashes to the same digest.
NativeDrumoModelAttemptEvent storedForm(NativeDrumoModelAttemptEvent event) {
    event.timestamp = NativeDrumoModelBytes::floorToMicroseconds(event.timestamp);
    // verifiedAt is part of event.toJSON() and so of the row digest, which is why it needs the
    // same flooring as the timestamp. For example, 1.2345678 s is stored as 1.234567 s.
    if (event.verifiedReceipt) {
        event.verifiedReceipt->verifiedAt =
            NativeDrumoModelBytes::floorToMicroseconds(event.verifiedReceipt->verifiedAt);
    }
    return event;
}

} // namespace

NativeDrumoFileAttemptJournal::NativeDrumoFileAttemptJournal(const std::filesystem::path& dataRoot)
    : folder_(dataRoot / folderName) {}

// Changing the version text changes this hash, and records that already hold rows would then fail
// at row 0.
std::string NativeDrumoFileAttemptJournal::genesisHash() { return NativeDrumoModelBytes::sha256(version); }

// Repeating the call with the same digest is harmless and returns false, however many events have
// been added since. False therefore says that the attempt is known, not how far it got.
bool NativeDrumoFileAttemptJournal::reserve(const std::string& attemptID, const std::string& requestDigest) {
    validateIdentity(attemptID, requestDigest);
    return withAttempt(folder_, attemptID, true, false, [&](int folder, const std::string& name) {
        const auto existing = loadRecord(name, attemptID, folder);
        if (existing) {
            if (existing->requestDigest != requestDigest)
                drumoFileAttemptJournalFail(DrumoFileAttemptJournalFailure::requestConflict);
            return false;
        }
        DrumoFileAttemptJournalEnvelope envelope;
        envelope.attemptID = attemptID;
        envelope.requestDigest = requestDigest;
        envelope.seal();
        writeRecord(envelope, name, folder);
        return true;
    });
}

// Checks run from identity to transition to evidence, each with its own failure code, so a caller
// can tell a conflicting request from an event out of order. They all come before writeRecord, and
// the envelope being changed is a private copy, so a refused event leaves the file alone.
void NativeDrumoFileAttemptJournal::append(const NativeDrumoModelAttemptEvent& given) {
    validateIdentity(given.attemptID, given.requestDigest);
    const auto event = storedForm(given);
    withAttempt(folder_, event.attemptID, false, false, [&](int folder, const std::string& name) {
        auto envelope = loadRecord(name, event.attemptID, folder);
        if (!envelope) drumoFileAttemptJournalFail(DrumoFileAttemptJournalFailure::alreadyReserved);
        if (envelope->requestDigest != event.requestDigest)
            drumoFileAttemptJournalFail(DrumoFileAttemptJournalFailure::requestConflict);
        if (envelope->events.size() >= maximumRows)
            drumoFileAttemptJournalFail(DrumoFileAttemptJournalFailure::journalUnavailable);
        const std::optional<DrumoFileAttemptJournalState> last =
            envelope->events.empty() ? std::nullopt
                                     : std::optional<DrumoFileAttemptJournalState>(envelope->events.back().event.state);
        if (!allowedSuccessor(last, event.state))
            drumoFileAttemptJournalFail(DrumoFileAttemptJournalFailure::invalidTransition);
        if (!evidenceHolds(event, envelope->attemptID))
            drumoFileAttemptJournalFail(DrumoFileAttemptJournalFailure::invalidVerifiedOutput);
        DrumoFileAttemptJournalRow row;
        row.event = event;
        // With one row already stored, the new row gets sequence 1 and row 0's rowSHA256 as its
        // predecessor; the first row gets 0 and the genesis hash.
        row.sequence = static_cast<std::int64_t>(envelope->events.size());
        row.previousSHA256 = envelope->events.empty() ? genesisHash() : envelope->events.back().rowSHA256;
        try {
            // The order matters: the row digest needs event, sequence and previousSHA256 in place,
            // and the envelope digest needs the finished row in the list.
            row.rowSHA256 = NativeDrumoModelBytes::digest(row.content());
            envelope->events.push_back(std::move(row));
            envelope->seal();
        } catch (const Error<PlatformJSONError>&) {
            drumoFileAttemptJournalFail(DrumoFileAttemptJournalFailure::journalUnavailable);
        }
        writeRecord(*envelope, name, folder);
    });
}

// Takes the same exclusive lock as the writers when the lock file exists, so a read may wait for a
// running write.
std::vector<NativeDrumoModelAttemptEvent>
NativeDrumoFileAttemptJournal::readEvents(const std::string& attemptID) const {
    if (!NativeDrumoModelBytes::validID(attemptID))
        drumoFileAttemptJournalFail(DrumoFileAttemptJournalFailure::invalidRequest);
    struct stat status {};
    // Handles a data root that has no journal yet without creating one. ENOENT alone means no
    // events; another error, such as denied access, is reported so that it can't pass for an empty
    // history.
    if (sys::fstatat(AT_FDCWD, folder_.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        drumoFileAttemptJournalFail(DrumoFileAttemptJournalFailure::journalUnavailable);
    }
    return withAttempt(folder_, attemptID, false, true, [&](int folder, const std::string& name) {
        std::vector<NativeDrumoModelAttemptEvent> events;
        const auto envelope = loadRecord(name, attemptID, folder);
        if (!envelope) return events;
        for (const auto& row : envelope->events)
            events.push_back(row.event);
        return events;
    });
}

} // namespace tavrix
