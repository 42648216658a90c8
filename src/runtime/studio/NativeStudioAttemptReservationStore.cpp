/*
 * Keeps one durable JSON record per studio task, so that a task can be attempted only once. A
 * reservation validates its input, digests the request, takes the folder's exclusive lock, looks
 * for an earlier record, and then publishes a new one through a temporary file and a hard link.
 * Reads take the same lock in shared mode and pass each file through the same checks that a
 * reservation applies to its own result. Failures are thrown as typed errors, except in the batch
 * read, which stores them per task ID.
 */
#include "runtime/studio/NativeStudioAttemptReservationStore.hpp"

#include "runtime/files/LockFile.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMContractStore.hpp"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tavrix {

namespace {

using StudioAttemptReservationStoreFailure = NativeStudioAttemptReservationError;

// Counts every try including the first, so a name that stays missing costs at most three pauses of
// 1 ms.
constexpr int openAttempts = 4;
constexpr auto openRetryDelay = std::chrono::milliseconds(1);
constexpr std::int64_t microsPerSecond = 1'000'000;
constexpr std::int64_t referenceDateUnixMicros = static_cast<std::int64_t>(kReferenceDateUnixSeconds) * microsPerSecond;

// Seconds since the reference date, with microseconds as the fraction: a time 1,500,000
// microseconds after that date becomes 1.5. Anything finer than a microsecond is cut off here,
// which is why a reservation floors its time before it is stored.
double studioAttemptReservationStoreEncodeTime(WallTime time) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    return static_cast<double>(micros - referenceDateUnixMicros) / static_cast<double>(microsPerSecond);
}

// Inverse of the encoder. The stored value must be a number within the representable range;
// anything else is reported as a decoding error, which readNamed turns into corruptJournal.
WallTime studioAttemptReservationStoreDecodeTime(const nlohmann::json& object, std::string_view key) {
    const double seconds = JSONDecoding::number(JSONDecoding::required(object, key), key);
    // Outside the dates a WallTime holds the conversion below would overflow.
    if (!isRepresentableReferenceDate(seconds)) {
        JSONDecoding::corrupted(key, "Invalid date");
    }
    // Rounds instead of truncating, because a decimal fraction held in a double can lie just below
    // the intended microsecond. Losing that microsecond would change the re-encoded text, and
    // readNamed would then reject a sound record.
    const auto micros = std::llround(seconds * static_cast<double>(microsPerSecond)) + referenceDateUnixMicros;
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::microseconds(micros)));
}

// Non-empty, valid UTF-8, at most 1024 bytes, no character of category Cc or Cf.
bool isValidTaskID(const std::string& taskID) {
    // The limit counts bytes, not characters, and is tested first so that an oversized ID is never
    // decoded.
    if (taskID.empty() || taskID.size() > NativeStudioAttemptReservationStore::maximumTaskIDBytes) return false;
    const auto scalars = unicode::decode(taskID);
    if (!scalars) return false;
    for (const char32_t scalar : *scalars) {
        if (unicode::isControlOrFormat(scalar)) return false;
    }
    return true;
}

// Unlike a task ID, a prompt may hold control characters such as line breaks; only emptiness, byte
// length and encoding are checked.
bool isValidPrompt(const std::string& prompt) {
    return !prompt.empty() && prompt.size() <= NativeStudioAttemptReservationStore::maximumPromptBytes &&
           unicode::isValidUtf8(prompt);
}

void validateID(const std::string& taskID) {
    if (!isValidTaskID(taskID)) fail(StudioAttemptReservationStoreFailure::invalidRequest);
}

// The correlation ID and the idempotency key must both equal the task ID. The stored record
// carries the task ID in all three fields and readNamed insists on it, so a request with differing
// values could not be represented.
void validate(const NativeTaskExecutionRequest& request) {
    if (!isValidTaskID(request.taskID) || request.correlationID != request.taskID ||
        request.idempotencyKey != request.taskID || !isValidPrompt(request.prompt) || !request.authorityMode) {
        fail(StudioAttemptReservationStoreFailure::invalidRequest);
    }
}

// Maps between the two enums through their raw strings, so the spellings must stay equal on both
// sides. The local provider is refused here because its reservations go through reserveLocal,
// where the service contract is part of the digest.
NativeStudioAttemptProvider route(NativeTaskExecutionProvider provider) {
    const auto mapped = fromRawValue<NativeStudioAttemptProvider>(rawValue(provider));
    if (!mapped || *mapped == NativeStudioAttemptProvider::localQwen)
        fail(StudioAttemptReservationStoreFailure::invalidRequest);
    return *mapped;
}

// Sorted keys and compact form make the digest independent of the order in which the fields were
// inserted; otherwise the same request could look like a conflicting one.
std::string studioAttemptReservationStoreDigest(const nlohmann::json& value) {
    return sha256Hex(PlatformJSON::compactSorted(value));
}

// Must equal the ending that fileName appends, since the temporary's name is formed by cutting off
// this many characters.
constexpr std::string_view kFinalSuffix = ".json";
constexpr std::string_view kStudioAttemptReservationStoreTemporarySuffix = ".tmp";
constexpr std::size_t kHexDigestLength = 64;

// The temporary a reservation writes before it links the final name: "." + the final name
// with ".tmp" for ".json" (".native-studio-attempt-<H>.tmp").
std::string studioAttemptReservationStoreTemporaryName(const std::string& finalName) {
    // Expects a name made by fileName. The ending is not checked, and a name shorter than the
    // suffix would make the subtraction wrap around.
    return "." + finalName.substr(0, finalName.size() - kFinalSuffix.size()) +
           std::string(kStudioAttemptReservationStoreTemporarySuffix);
}

// Decides what the leftover cleanup may delete, so it accepts the exact shape only: a dot, the
// 22-character prefix, 64 digest characters and ".tmp", 91 characters in all. The lock file and
// finished reservations never match.
bool studioAttemptReservationStoreIsTemporaryName(std::string_view name) {
    const std::string_view prefix = NativeStudioAttemptReservationStore::fileNamePrefix;
    // The length test comes first and guarantees that the substr calls here and below stay inside
    // the name.
    if (name.size() != 1 + prefix.size() + kHexDigestLength + kStudioAttemptReservationStoreTemporarySuffix.size() ||
        !name.starts_with('.') || name.substr(1, prefix.size()) != prefix ||
        !name.ends_with(kStudioAttemptReservationStoreTemporarySuffix)) {
        return false;
    }
    return isSha256Hex(name.substr(1 + prefix.size(), kHexDigestLength));
}

// A reservation file's second link is the store's own when it is the task's temporary: a
// reservation killed between linking and removing its temporary leaves exactly that.
bool secondLinkIsOwnTemporary(int root, const std::string& name, const struct stat& file) {
    // Device and inode together identify a file, so equality shows that both names lead to the
    // same data. A temporary that is merely present, or a third link, does not count.
    struct stat temporary {};
    return file.st_nlink == 2 &&
           sys::fstatat(root, studioAttemptReservationStoreTemporaryName(name).c_str(), &temporary,
                        AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(temporary.st_mode) && temporary.st_dev == file.st_dev && temporary.st_ino == file.st_ino;
}

// openat relative to the root, retrying ENOENT (4 attempts, 1 ms apart); the object
// must be a regular file. An invalid descriptor on failure; `opened` tells whether the
// open itself succeeded (and so, with O_EXCL, whether this call created the file).
UniqueFd openRegular(int root, const std::string& name, int flags, bool* opened = nullptr) {
    UniqueFd file;
    for (int attempt = 1;; ++attempt) {
        // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. The mode
        // 0600 matters only when the call creates the file.
        file.reset(sys::openat(root, name.c_str(), flags | O_NOFOLLOW, 0600));
        // Only ENOENT is worth another try; an EEXIST caused by O_EXCL ends the loop at once.
        if (file || errno != ENOENT || attempt == openAttempts) break;
        std::this_thread::sleep_for(openRetryDelay);
    }
    // Recorded before the type check, because that check may close the descriptor and so hide that
    // a file was created.
    if (opened != nullptr) *opened = file.valid();
    struct stat st {};
    if (file && (sys::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))) file.reset();
    return file;
}

// One non-blocking flock on the lock file: busy when held elsewhere, unsafe on any other failure.
FileLock acquireLock(UniqueFd lockFile, FileLock::Mode mode) {
    // Cleared so that an EWOULDBLOCK left by some earlier call cannot make an unrelated failure
    // look like a busy lock.
    errno = 0;
    auto lock = FileLock::tryLock(std::move(lockFile), mode);
    if (!lock)
        fail(errno == EWOULDBLOCK ? StudioAttemptReservationStoreFailure::reservationBusy
                                  : StudioAttemptReservationStoreFailure::unsafeFilesystem);
    return std::move(*lock);
}

// What is stored under a task's name.
struct StudioAttemptReservationStoreStored {
    // With no record and interrupted false, the task was never reserved. The two are never set
    // together.
    std::optional<NativeStudioAttemptReservation> record;
    // An empty file: an attempt whose writer was killed between creating the name and
    // writing it (earlier versions created the final name first). The task counts as reserved.
    bool interrupted = false;
};

// The reservation stored under `name` for `taskID`, checked field by field and byte by
// byte; nothing when there is none.
StudioAttemptReservationStoreStored readNamed(const std::string& name, const std::string& taskID, int root) {
    // Callers hold the folder lock, shared or exclusive, so no cooperating writer changes the file
    // between these checks. Only a missing file yields the empty result; content that fails a
    // check raises corruptJournal, so damage is never mistaken for a free task.
    UniqueFd file;
    try {
        file =
            SecureDirectory::openExistingRegularLeaf(name, root, StudioAttemptReservationStoreFailure::corruptJournal);
    } catch (const Error<SecureDirectoryError>&) {
        return {}; // missingLeaf: never reserved
    }
    struct stat st {};
    // The file must belong to the effective user and have a single link, apart from the one
    // leftover case. A further name would be another way to alter the record.
    if (sys::fstat(file.get(), &st) != 0 || st.st_uid != ::geteuid() ||
        (st.st_nlink != 1 && !secondLinkIsOwnTemporary(root, name, st))) {
        fail(StudioAttemptReservationStoreFailure::corruptJournal);
    }
    // Tested before parsing, since empty text is not valid JSON and would otherwise be reported as
    // corrupt.
    if (st.st_size == 0) return {std::nullopt, true};
    const Bytes bytes = SecureDirectory::readBounded(file.get(), NativeStudioAttemptReservationStore::maximumFileBytes,
                                                     StudioAttemptReservationStoreFailure::corruptJournal,
                                                     StudioAttemptReservationStoreFailure::durabilityFailure);
    const std::string text = toString(bytes);
    std::optional<NativeStudioAttemptReservation> record;
    try {
        record = NativeStudioAttemptReservation::fromJSON(nlohmann::json::parse(text));
        // The record must encode back to exactly the bytes that were read. An extra key, added
        // whitespace or a different key order parses without complaint but fails here, so each
        // record has one accepted form.
        if (record->encoded() != text) record.reset();
    } catch (const nlohmann::json::exception&) {
        // The parse and decode failures only clear the record, so that they all end in the single
        // corruptJournal failure below.
        record.reset();
    } catch (const Error<JSONDecodingError>&) {
        record.reset();
    } catch (const Error<PlatformJSONError>&) {
        record.reset();
    }
    // The file name is only a digest of the task ID, so the ID inside must match as well; a file
    // copied to another task's name is refused. The two digests are checked for form only, as the
    // reader has neither prompt nor request to compare.
    if (!record || record->schema != NativeStudioAttemptReservation::schemaValue || record->taskID != taskID ||
        !record->attemptID.starts_with(NativeStudioAttemptReservation::attemptIDPrefix) ||
        record->correlationID != taskID || record->idempotencyKey != taskID || !isSha256Hex(record->promptSHA256) ||
        !isSha256Hex(record->requestSHA256)) {
        fail(StudioAttemptReservationStoreFailure::corruptJournal);
    }
    return {std::move(record), false};
}

} // namespace

// These strings are stored in the records and matched against the request's provider. Changing one
// makes existing files with the old spelling unreadable.
std::string_view rawValue(NativeStudioAttemptProvider value) {
    switch (value) {
    case NativeStudioAttemptProvider::codex:
        return "codex";
    case NativeStudioAttemptProvider::claude:
        return "claude";
    case NativeStudioAttemptProvider::gemini:
        return "gemini";
    case NativeStudioAttemptProvider::localQwen:
        return "local-qwen";
    }
    return "";
}

template <>
std::optional<NativeStudioAttemptProvider> fromRawValue(std::string_view raw) {
    // A new enumerator has to be added to this list too, or its records could be written but not
    // read back. The match is exact, including case.
    for (const auto value : {NativeStudioAttemptProvider::codex, NativeStudioAttemptProvider::claude,
                             NativeStudioAttemptProvider::gemini, NativeStudioAttemptProvider::localQwen}) {
        if (rawValue(value) == raw) return value;
    }
    return std::nullopt;
}

// Every key written here has to be read by fromJSON and the other way round; otherwise the byte
// comparison in readNamed fails.
nlohmann::json NativeStudioAttemptReservation::toJSON() const {
    return nlohmann::json{{"schema", schema},
                          {"attemptID", attemptID},
                          {"taskID", taskID},
                          {"provider", std::string(rawValue(provider))},
                          {"correlationID", correlationID},
                          {"idempotencyKey", idempotencyKey},
                          {"promptSHA256", promptSHA256},
                          {"requestSHA256", requestSHA256},
                          {"reservedAt", studioAttemptReservationStoreEncodeTime(reservedAt)}};
}

// Checks presence and type, the provider's spelling and the date range. Whether the values belong
// to the requested task is left to readNamed.
NativeStudioAttemptReservation NativeStudioAttemptReservation::fromJSON(const nlohmann::json& json) {
    const auto& object = JSONDecoding::object(json);
    NativeStudioAttemptReservation record;
    record.schema = JSONDecoding::requiredString(object, "schema");
    record.attemptID = JSONDecoding::requiredString(object, "attemptID");
    record.taskID = JSONDecoding::requiredString(object, "taskID");
    record.provider = requiredRawValue<NativeStudioAttemptProvider>(object, "provider");
    record.correlationID = JSONDecoding::requiredString(object, "correlationID");
    record.idempotencyKey = JSONDecoding::requiredString(object, "idempotencyKey");
    record.promptSHA256 = JSONDecoding::requiredString(object, "promptSHA256");
    record.requestSHA256 = JSONDecoding::requiredString(object, "requestSHA256");
    record.reservedAt = studioAttemptReservationStoreDecodeTime(object, "reservedAt");
    return record;
}

// Produces both the bytes that are written and the bytes a reader compares with, so a change to
// this format invalidates the records already stored.
std::string NativeStudioAttemptReservation::encoded() const { return PlatformJSON::compactSorted(toJSON()); }

NativeStudioAttemptReservationStore::NativeStudioAttemptReservationStore()
    : NativeStudioAttemptReservationStore(NativeRuntimeDataRoot::tavrixRoot() / "studio" / "attempts") {}

// Only the clock's address is kept, so the clock must outlive the store.
NativeStudioAttemptReservationStore::NativeStudioAttemptReservationStore(std::filesystem::path root, const Clock& clock,
                                                                         FileLock::Pacing lockPacing)
    : root_(std::move(root)), clock_(&clock), lockPacing_(std::move(lockPacing)) {}

// Hashing gives a name of fixed length without path separators, whatever the ID contains: "a/b"
// cannot point into another folder.
std::string NativeStudioAttemptReservationStore::fileName(const std::string& taskID) {
    return std::string(fileNamePrefix) + sha256Hex(taskID) + ".json";
}

NativeStudioAttemptReservation
NativeStudioAttemptReservationStore::reserve(const NativeTaskExecutionRequest& request) const {
    validate(request);
    const auto provider = route(request.provider);
    // Covers the whole request, not just the prompt, so reusing a task ID with any encoded field
    // changed is a requestConflict.
    const auto requestSHA256 = studioAttemptReservationStoreDigest(request.toJSON());
    return reserve(request.taskID, request.prompt, provider, requestSHA256);
}

NativeStudioAttemptReservation
NativeStudioAttemptReservationStore::reserveLocal(const std::string& taskID, const std::string& prompt,
                                                  const NativeStudioLocalLLMServiceContract& contract) const {
    // ID, prompt and contract are all checked before the folder is opened or created.
    validateID(taskID);
    if (!isValidPrompt(prompt)) fail(StudioAttemptReservationStoreFailure::invalidRequest);
    NativeStudioLocalLLMContractStore::validate(contract);
    // With the contract in the digest, the same task and prompt under a changed contract counts as
    // a conflict, not as a repeat.
    const nlohmann::json localRequest{{"taskID", taskID}, {"prompt", prompt}, {"contract", contract.toJSON()}};
    return reserve(taskID, prompt, NativeStudioAttemptProvider::localQwen,
                   studioAttemptReservationStoreDigest(localRequest));
}

// Shared by both public paths, which have validated the input already. A return means that this
// call made the reservation; an earlier one is reported as a failure even when the request is
// identical, so two callers can never both proceed.
NativeStudioAttemptReservation NativeStudioAttemptReservationStore::reserve(const std::string& taskID,
                                                                            const std::string& prompt,
                                                                            NativeStudioAttemptProvider provider,
                                                                            const std::string& requestSHA256) const {
    const std::string promptSHA256 = sha256Hex(prompt);
    const std::string name = fileName(taskID);

    const UniqueFd root =
        SecureDirectory::openRoot(root_, true, 0700, StudioAttemptReservationStoreFailure::unsafeFilesystem);
    // A reader holds the lock for one pass over its files: the reservation waits that out.
    const FileLock lock = LockFile::acquire(
        root.get(), std::string(lockFileName), FileLock::Mode::exclusive,
        LockFile::Wait::within(reservationLockWait, reservationLockPoll, lockPacing_),
        [](LockFile::Refusal refusal, int) {
            if (refusal == LockFile::Refusal::busy) fail(StudioAttemptReservationStoreFailure::reservationBusy);
            fail(refusal == LockFile::Refusal::unlocked ? StudioAttemptReservationStoreFailure::unsafeFilesystem
                                                        : StudioAttemptReservationStoreFailure::corruptJournal);
        });
    // The wait for the lock leaves time for the folder to be replaced. A lock inside a folder that
    // the path no longer names would not exclude anyone who opens the path now.
    if (!SecureDirectory::matchesRoot(root_, root.get())) fail(StudioAttemptReservationStoreFailure::unsafeFilesystem);
    // Every writer holds this lock while its temporary exists: any now is a leftover.
    if (!NativeLeftoverTemporaries::removeLeftovers(root.get(), studioAttemptReservationStoreIsTemporaryName))
        fail(StudioAttemptReservationStoreFailure::durabilityFailure);

    // The exclusive lock is held from before this look until the function returns, so no other
    // reservation can slip in between. An interrupted attempt holds no digest to compare and is
    // therefore always alreadyReserved.
    if (const auto earlier = readNamed(name, taskID, root.get()); earlier.interrupted) {
        fail(StudioAttemptReservationStoreFailure::alreadyReserved);
    } else if (earlier.record) {
        // If task T was reserved with digest A, a second call with A gives alreadyReserved and a
        // call with B gives requestConflict.
        fail(earlier.record->requestSHA256 == requestSHA256 ? StudioAttemptReservationStoreFailure::alreadyReserved
                                                            : StudioAttemptReservationStoreFailure::requestConflict);
    }

    NativeStudioAttemptReservation record;
    record.attemptID = std::string(NativeStudioAttemptReservation::attemptIDPrefix) + Uuid::random().lowercaseString();
    record.taskID = taskID;
    record.provider = provider;
    record.correlationID = taskID;
    record.idempotencyKey = taskID;
    record.promptSHA256 = promptSHA256;
    record.requestSHA256 = requestSHA256;
    // The file keeps microseconds only. With a finer time in memory, such as .1234567 against a
    // stored .123456, the equality check after reading back would fail.
    record.reservedAt = std::chrono::floor<std::chrono::microseconds>(clock_->now());
    // A time its own reader would refuse is never written.
    if (!isRepresentableReferenceDate(studioAttemptReservationStoreEncodeTime(record.reservedAt)))
        fail(StudioAttemptReservationStoreFailure::durabilityFailure);
    const std::string bytes = record.encoded();
    // Uses the same limit as the reader, so no record is published that could not be read again.
    if (bytes.size() > maximumFileBytes) fail(StudioAttemptReservationStoreFailure::invalidRequest);

    // The record is written and flushed under its temporary name, then linked to the final
    // name, which never replaces one: a kill at any step leaves no reservation or a complete one.
    const std::string temporary = studioAttemptReservationStoreTemporaryName(name);
    bool created = false;
    // O_EXCL demands a new file. Leftovers were removed above, so an existing name here is
    // unexpected and ends the reservation.
    UniqueFd file = openRegular(root.get(), temporary, O_WRONLY | O_CREAT | O_EXCL, &created);
    if (!file) {
        // Removes the name only if this call created it; a file that was already there is left
        // alone.
        if (created) (void)sys::unlinkat(root.get(), temporary.c_str(), 0);
        fail(StudioAttemptReservationStoreFailure::unsafeFilesystem);
    }
    // The result of the removal is ignored because the reservation is failing anyway, and a
    // temporary that stays behind is cleared by the next reservation.
    const auto dropTemporary = [&] {
        file.reset();
        (void)sys::unlinkat(root.get(), temporary.c_str(), 0);
    };
    // The flush must come before the link. Otherwise a crash could leave the final name pointing
    // at content that never reached the disk.
    if (!SecureDirectory::writeAll(asBytes(bytes), file.get()) || sys::fsync(file.get()) != 0) {
        dropTemporary();
        fail(StudioAttemptReservationStoreFailure::durabilityFailure);
    }
    // A hard link fails with EEXIST when the name is taken, whereas a rename would silently
    // replace the earlier reservation.
    if (sys::linkat(root.get(), temporary.c_str(), root.get(), name.c_str(), 0) != 0) {
        // Read before the cleanup, whose close and unlink may overwrite errno.
        const bool taken = errno == EEXIST;
        dropTemporary();
        fail(taken ? StudioAttemptReservationStoreFailure::alreadyReserved
                   : StudioAttemptReservationStoreFailure::durabilityFailure);
    }
    // Published: from here on a failure leaves the reservation in place.
    if (sys::unlinkat(root.get(), temporary.c_str(), 0) != 0)
        fail(StudioAttemptReservationStoreFailure::durabilityFailure);
    // Flushes the folder itself, since syncing the file does not make its new name durable. EINVAL
    // and ENOTSUP are tolerated for file systems that cannot sync a directory.
    if (sys::fsync(root.get()) != 0 && errno != EINVAL && errno != ENOTSUP)
        fail(StudioAttemptReservationStoreFailure::durabilityFailure);
    if (!SecureDirectory::matchesRoot(root_, root.get())) fail(StudioAttemptReservationStoreFailure::durabilityFailure);
    // Runs the stored file through the full reader checks and compares every field with what was
    // meant to be written, so success is reported only for a record that later reads will accept.
    const auto readBack = readNamed(name, taskID, root.get());
    if (!readBack.record || !(*readBack.record == record))
        fail(StudioAttemptReservationStoreFailure::durabilityFailure);
    return record;
}

std::optional<NativeStudioAttemptReservation>
NativeStudioAttemptReservationStore::read(const std::string& taskID) const {
    // Goes through the batch form, which returns one result per ID, so front() exists. An
    // interrupted attempt yields no record and no error here; only the batch result carries that
    // flag.
    auto results = read(std::vector<std::string>{taskID});
    if (results.front().error) std::rethrow_exception(results.front().error);
    return std::move(results.front().reservation);
}

std::vector<NativeStudioAttemptReservationStore::ReadResult>
NativeStudioAttemptReservationStore::read(const std::vector<std::string>& taskIDs) const {
    // Results keep the order and positions of the input, so duplicates each get their own entry.
    // An entry without record, error or interrupted flag means that the task was never reserved.
    std::vector<ReadResult> results(taskIDs.size());
    std::vector<std::size_t> valid;
    valid.reserve(taskIDs.size());
    for (std::size_t index = 0; index < taskIDs.size(); ++index) {
        try {
            // A malformed ID fails only its own entry, and the remaining names are still read.
            validateID(taskIDs[index]);
            valid.push_back(index);
        } catch (...) {
            results[index].error = std::current_exception();
        }
    }
    // With no usable name left, the folder and its lock are not touched.
    if (valid.empty()) return results;

    // The folder, its lock and its identity are checked once for all names; a failure there
    // is every valid name's failure, as it would be for each name read alone.
    const auto failAll = [&](std::exception_ptr error) {
        for (const auto index : valid)
            results[index].error = error;
        return results;
    };
    try {
        struct stat st {};
        // Looks at the path itself without following a link, so a symbolic link in place of the
        // folder is refused by the directory test below.
        if (sys::fstatat(AT_FDCWD, root_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Without a folder nothing was ever reserved, so the results stay empty and carry no
            // error.
            if (errno == ENOENT) return results;
            fail(StudioAttemptReservationStoreFailure::unsafeFilesystem);
        }
        if (!S_ISDIR(st.st_mode)) fail(StudioAttemptReservationStoreFailure::unsafeFilesystem);

        const UniqueFd root =
            SecureDirectory::openRoot(root_, false, 0700, StudioAttemptReservationStoreFailure::unsafeFilesystem);
        UniqueFd lockFile;
        try {
            // A missing lock file does not mean "never reserved": a reservation takes its lock
            // before it writes any record, so a folder without the lock file is reported as
            // corrupt.
            lockFile = SecureDirectory::openExistingRegularLeaf(std::string(lockFileName), root.get(),
                                                                StudioAttemptReservationStoreFailure::corruptJournal);
        } catch (const Error<SecureDirectoryError>&) {
            fail(StudioAttemptReservationStoreFailure::corruptJournal);
        }
        // Readers share the lock with one another. Unlike a reservation, a read tries once and
        // does not wait, so while a writer holds the lock every valid name gets reservationBusy.
        const FileLock lock = acquireLock(std::move(lockFile), FileLock::Mode::shared);
        if (!SecureDirectory::matchesRoot(root_, root.get()))
            fail(StudioAttemptReservationStoreFailure::unsafeFilesystem);
        for (const auto index : valid) {
            try {
                // A corrupt record is caught per name, so it cannot reach failAll and wipe out the
                // results of its neighbours.
                auto stored = readNamed(fileName(taskIDs[index]), taskIDs[index], root.get());
                results[index].reservation = std::move(stored.record);
                results[index].interrupted = stored.interrupted;
            } catch (...) {
                results[index].error = std::current_exception();
            }
        }
        return results;
    } catch (...) {
        return failAll(std::current_exception());
    }
}

} // namespace tavrix
