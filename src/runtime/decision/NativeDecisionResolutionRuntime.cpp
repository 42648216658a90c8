/*
 * Records an approve, reject or hold decision on a locally stored task: the task's state and
 * digest move on, and a receipt line joins a ledger file. Seeding and resolving both take the
 * object's mutex, the process-wide mutex and the folder's lock file, in that order, then check the
 * ledger and load the state. The receipt is appended before the state file is replaced, and that
 * order must stay. Results of earlier reads are kept in process-wide statics and reused only while
 * the file still matches. A repeated idempotency key is answered with its first receipt.
 */
#include "runtime/decision/NativeDecisionResolutionRuntime.hpp"

#include "runtime/decision/DecisionFiles.hpp"
#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/files/FileIdentity.hpp"
#include "runtime/files/LineFileAppend.hpp"
#include "runtime/files/LineFileTail.hpp"
#include "runtime/files/LockFile.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/StrictJSONReader.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <system_error>

namespace tavrix {

namespace fs = std::filesystem;
using DecisionResolutionFailure = NativeDecisionResolutionError;
using DecisionResolutionRuntime = NativeDecisionResolutionRuntime;
namespace files = decision_files;

namespace {

using JSON = nlohmann::json;

constexpr std::string_view decisionResolutionOperationName = "decision.resolve";
// The two files have separate prefixes, so a temporary's name tells which file it was meant for.
constexpr std::string_view stateTemporaryPrefix = ".state-";
constexpr std::string_view decisionResolutionReceiptsTemporaryPrefix = ".receipts-";
constexpr std::string_view decisionResolutionTemporarySuffix = ".tmp";
// Limits nesting for ledger lines and the state file alike. The state file is the deeper one, with
// four nested objects: the state, its idempotency table, an entry and the entry's receipt.
constexpr std::size_t decisionResolutionMaximumDepth = 16;

[[noreturn]] void decisionResolutionInvalid() { fail(DecisionResolutionFailure::invalidRequest); }

// Counts grapheme clusters, both bounds included. A text for which no count can be made is out of
// range.
bool decisionResolutionLengthWithin(std::string_view text, std::size_t minimum, std::size_t maximum) {
    const auto length = unicode::graphemeCount(text);
    return length && *length >= minimum && *length <= maximum;
}

// An empty text passes, as all_of does on an empty range; the callers refuse it through their
// minimum length.
template <class Admit>
bool everyScalar(std::string_view text, Admit admit) {
    const auto scalars = unicode::decode(text);
    return scalars && std::all_of(scalars->begin(), scalars->end(), admit);
}

// 1 to 128 characters: letters, marks and numbers of any script, "-", "_", ".", ":".
bool decisionResolutionValidID(std::string_view text) {
    // The length is in grapheme clusters and the test is per scalar: "e" followed by U+0301 counts
    // once toward the 128 and passes as an L and then an M.
    return decisionResolutionLengthWithin(text, 1, 128) && everyScalar(text, [](char32_t c) {
               if (c == '-' || c == '_' || c == '.' || c == ':') return true;
               const char major = unicode::generalCategory(c).front();
               return major == 'L' || major == 'M' || major == 'N';
           });
}

// 8 to 128 characters: lower-case letters (Ll), decimal digits (Nd), "-", "_", ".".
bool validKey(std::string_view text) {
    // Stricter than the ID rule: upper-case letters, ":" and combining marks fail. A precomposed
    // "é" is Ll and passes, while "e" followed by U+0301 fails on the mark.
    return decisionResolutionLengthWithin(text, 8, 128) && everyScalar(text, [](char32_t c) {
               if (c == '-' || c == '_' || c == '.') return true;
               const auto category = unicode::generalCategory(c);
               return category == "Ll" || category == "Nd";
           });
}

// 64 of "0"-"9" and "a"-"f" (full-width digits do not pass).

bool validState(std::string_view state) {
    // The states a task may be seeded with. nextState admits decisions only from the first two, so
    // a task seeded as running or cancelled can be stored but not decided.
    return state == "reserved" || state == "held" || state == "running" || state == "cancelled";
}

// Every failed condition ends in the same invalidRequest. The decision ID must be derived from the
// task ID, "t1" needing "decision-t1", so the two cannot name different tasks. Confirmation is
// required for reject and hold as much as for approve. resolve calls this before it opens the
// folder, so a refused request creates nothing.
void validate(const NativeDecisionResolutionRequest& request) {
    if (request.schema != DecisionResolutionRuntime::schema || request.operation != decisionResolutionOperationName ||
        !decisionResolutionValidID(request.task_id) || request.decision_id != "decision-" + request.task_id ||
        !isSha256Hex(request.expected_digest) ||
        (request.decision != "approve" && request.decision != "reject" && request.decision != "hold") ||
        !request.explicit_user_confirmed || !validKey(request.idempotency_key) ||
        !decisionResolutionValidID(request.correlation_id)) {
        decisionResolutionInvalid();
    }
}

// Depends on the request digest alone, so validLine can derive the ID again and compare it. The
// digest must have at least 24 characters for the full form, which has 32: "receipt-" and 24 hex
// digits.
std::string decisionResolutionReceiptIDFor(std::string_view requestDigest) {
    return "receipt-" + std::string(requestDigest.substr(0, 24));
}

// The next state of a task in `state` on `decision`, or nothing when the state admits none.
std::optional<std::string> nextState(const std::string& state, const std::string& decision) {
    // Running and cancelled are final here. A hold returns the current state, so a reserved task
    // stays reserved and a held one stays held.
    if (state != "reserved" && state != "held") return std::nullopt;
    if (decision == "approve") return "running";
    if (decision == "reject") return "cancelled";
    return state;
}

JSON parse(std::string_view text) {
    StrictJSONReader reader(text, decisionResolutionMaximumDepth);
    JSON document = reader.value();
    reader.finish();
    return document;
}

[[noreturn]] void unsafeFile() { fail(DecisionResolutionFailure::unsafeFile); }

// The error of an open that failed: unsafeFile for a link, a folder or a special file at the name
// (the errno the open gives each), the platform's error for any other failure.
[[noreturn]] void failOpen(int error) {
    if (error == ELOOP || error == EISDIR || error == ENOTDIR || error == ENXIO) unsafeFile();
    files::failSystem(error);
}

// A stored file opened for reading, checked to be a regular file of the user's with one link.
UniqueFd openStoredFile(int folder, const std::string& name) {
    UniqueFd file = files::openForReading(folder, name);
    if (!file) failOpen(errno);
    // EPERM is how the check reports a file that is not the user's own plain one, and it becomes
    // unsafeFile; another errno is passed on as the platform's error.
    SecureDirectory::requireSoleOwnedRegularFile(file.get(), [](int error) -> std::system_error {
        if (error == EPERM) unsafeFile();
        return std::system_error(error, std::generic_category());
    });
    return file;
}

// The runtime's folder (its parent's existing part resolved) opened strictly from "/", made 0700
// with its missing parents when missing.
UniqueFd openRuntimeFolder(const fs::path& root) {
    UniqueFd folder = DescriptorWalk::openAbsolute(files::physicalFolder(root).string(), 0700);
    if (!folder) failOpen(errno);
    return folder;
}

// Held by every call of every runtime object of the process, around the kept files below.
std::mutex& keptFilesLock() {
    // A function-local static, so it is constructed on first use, and safely so when two threads
    // arrive together.
    static std::mutex lock;
    return lock;
}

// What the process verified of each folder's receipts file under the lock (LineFileTail: the
// file, how far it reached, a digest of those bytes), by the folder's path.
LineFileTail& verifiedReceipts(const fs::path& folder) {
    // Keyed by the normalised path text, so "a/../b" and "b" share an entry. Inserting into a
    // std::map leaves references to other entries valid, so resolve can hold its reference through
    // the whole call, but only under keptFilesLock().
    static std::map<std::string, LineFileTail> tails;
    return tails[folder.lexically_normal().string()];
}

// The bytes of the open file from `from` to `size`.
Bytes readFrom(int file, off_t from, off_t size) {
    // The caller must pass `from` no greater than `size`, or the difference would wrap into a huge
    // length.
    Bytes bytes(static_cast<std::size_t>(size - from));
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Reads by offset and goes on after a short read: from 100 to 250 with 90 bytes read
        // first, the next read asks for 60 bytes at 190. The descriptor's own position does not
        // move.
        const ssize_t got = sys::pread(file, bytes.data() + done, bytes.size() - done, from + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        // Zero bytes before `size` means the file became shorter after it was measured. That sets
        // no errno, so it is reported as EIO.
        if (got <= 0) files::failSystem(got < 0 ? errno : EIO);
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

// Every receipts line must hold together; an absent file passes. A file found valid before is
// checked only past the length it had then when it grew at a line's end and the bytes checked
// then still read the same (lines are only ever appended), or not at all when it is unchanged;
// another file under the name, or one changed otherwise, is checked whole.
void ensureLedgerValid(int folder, LineFileTail& kept) {
    const std::string name(DecisionResolutionRuntime::receiptsFileName);
    if (!files::status(folder, name, true)) {
        // With no file there is nothing to compare against, and a file that appears later has to
        // be checked whole.
        kept.forget();
        return;
    }
    const UniqueFd file = openStoredFile(folder, name);
    const std::optional<FileIdentity> found = FileIdentity::ofDescriptor(file.get());
    if (!found) files::failSystem(errno);
    // Checked before the read, so an oversized file is refused without its bytes being loaded into
    // memory.
    if (found->size > DecisionResolutionRuntime::maximumFileBytes) fail(DecisionResolutionFailure::fileTooLarge);
    LineFileTail::Change change = LineFileTail::Change::replaced;
    try {
        change = kept.compare(file.get(), *found);
    } catch (const Error<LineFileTailError>&) {
        files::failSystem(EIO);
    }
    if (change == LineFileTail::Change::unchanged) return;
    // For a grown file the copy keeps the verified length, so only the bytes after it are read.
    // Otherwise the check starts with a fresh tail, from the beginning of the file.
    LineFileTail verified = change == LineFileTail::Change::grown ? kept : LineFileTail{};
    // Forgotten before the lines are checked, so that any exception below leaves nothing
    // remembered and the next call checks the whole file again. The working copy was taken first
    // for that reason.
    kept.forget();
    const std::string text = files::utf8Text(
        readFrom(file.get(), static_cast<off_t>(verified.verifiedSize()), static_cast<off_t>(found->size)));
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        // When there is no further line feed, `end` is npos and substr takes the remainder, so a
        // last line without its line feed is checked like the others.
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // Empty lines are skipped: "A\n\nB" gives A, an empty line and B, and only A and B are
        // checked. One line that fails refuses the whole ledger.
        if (!line.empty() && !DecisionResolutionRuntime::validLine(line))
            fail(DecisionResolutionFailure::corruptLedger);
    }
    try {
        verified.extend(file.get(), *found, std::string());
    } catch (const Error<LineFileTailError>&) {
        verified.forget(); // checked, not remembered: the next call checks the whole file
    }
    kept = std::move(verified);
}

// The state file as last read or written under the lock, and the state it holds.
struct KeptState {
    std::optional<FileIdentity> mark;
    DecisionResolutionRuntime::State state;
};

KeptState& keptState() {
    static KeptState kept;
    return kept;
}

DecisionResolutionRuntime::State loadState(int folder) {
    const std::string name(DecisionResolutionRuntime::stateFileName);
    KeptState& kept = keptState();
    // An absent state file is an empty state, which is how a new folder starts.
    if (!files::status(folder, name, true)) return {};
    const UniqueFd file = openStoredFile(folder, name);
    const std::optional<FileIdentity> found = FileIdentity::ofDescriptor(file.get());
    if (!found) files::failSystem(errno);
    // The same identity means the file is the one last read or written here, so parsing it again
    // is spared. The state is returned as a copy, so callers can change theirs without touching
    // the kept one.
    if (kept.mark && *kept.mark == *found) return kept.state;
    // Cleared before reading: if the read or the decoding throws, no mark is left that would vouch
    // for an outdated state.
    kept.mark.reset();
    const std::string text = files::utf8Text(files::readAll(file.get(), DecisionResolutionRuntime::maximumFileBytes,
                                                            DecisionResolutionFailure::fileTooLarge));
    kept.state = DecisionResolutionRuntime::State::fromJSON(parse(text));
    kept.mark = found;
    return kept.state;
}

// Keeps `state` as the one now in the state file.
void rememberState(int folder, DecisionResolutionRuntime::State state) {
    KeptState& kept = keptState();
    kept.state = std::move(state);
    // Takes the identity from the name, so it has to run after the new file is in place and while
    // the folder's lock is still held. If no identity can be read, the mark is empty and the next
    // load reads the file.
    kept.mark = FileIdentity::ofName(folder, std::string(DecisionResolutionRuntime::stateFileName).c_str());
}

// Writes the new content to a temporary in the same folder and then commits it under `name`, so a
// reader finds either the old file or the new one and no half-written state.
void replaceWhole(int folder, std::string_view name, std::string_view bytes, std::string_view prefix) {
    AtomicFileWriter writer(folder, TemporaryPrefix{prefix, decisionResolutionTemporarySuffix}, std::string(name));
    writer.write(asBytes(bytes));
    writer.commit();
}

// Appends with LineFileAppend: a file that is not the folder's own plain one is unsafeFile, one
// that went the platform's ENOENT, a failed write EIO.
LineFileAppend::Appended appendReceiptLine(int folder, const std::string& name, const std::string& line) {
    try {
        return LineFileAppend::append(folder, name, line, std::numeric_limits<std::uint64_t>::max());
    } catch (const Error<LineFileAppendError>& failure) {
        switch (failure.code()) {
        case LineFileAppendError::missing:
            files::failSystem(ENOENT);
        case LineFileAppendError::notRegularFile:
        case LineFileAppendError::notSoleOwned:
            unsafeFile();
        case LineFileAppendError::tooLarge:
            fail(DecisionResolutionFailure::fileTooLarge);
        case LineFileAppendError::writeFailed:
            break;
        }
        files::failSystem(EIO);
    }
}

// The first line publishes the file whole without replacing a name (a flushed temporary renamed
// with no replace), so a file another writer made first is never overwritten: the line is then
// appended to it. Later lines are appended (one write, then fsync; a failure is cut back to the
// old length, so no torn or unflushed line stays behind). Returns the append of a later line
// (nothing when the line made the file, or went to one another writer made meanwhile).
std::optional<LineFileAppend::Appended> appendReceipt(int folder, const std::string& line) {
    const std::string name(DecisionResolutionRuntime::receiptsFileName);
    if (!files::status(folder, name, true)) {
        AtomicFileWriter writer(
            folder, TemporaryPrefix{decisionResolutionReceiptsTemporaryPrefix, decisionResolutionTemporarySuffix},
            name);
        writer.write(asBytes(line));
        writer.sync();
        try {
            writer.publishNew();
        } catch (const Error<AtomicFileWriterError>& error) {
            // Only a failed rename with the name now present counts as another writer's file. Any
            // other failure is rethrown as it came.
            if (error.code() != AtomicFileWriterError::renameFailed || !files::status(folder, name, false)) throw;
            (void)appendReceiptLine(folder, name, line); // made by another writer meanwhile
            // Reported like a new file, because the lines the other writer put there have not been
            // checked; resolve then forgets its tail and the next call checks them all.
            return std::nullopt;
        }
        // The file's bytes were synced before publishing; this flushes the folder entry that makes
        // the new name last.
        writer.flushFolder();
        return std::nullopt;
    }
    return appendReceiptLine(folder, name, line);
}

// The exclusive lock of the folder's read-modify-write, held across processes.
FileLock lockFolder(int folder) {
    // The lock has a file of its own because the state file is replaced on every save: a lock on
    // that file would stay with the replaced one, and a process opening the new file would not see
    // it. The wait has no limit. The returned object holds the lock, so callers keep it until
    // their last write is done.
    return LockFile::acquire(folder, std::string(DecisionResolutionRuntime::lockFileName), FileLock::Mode::exclusive,
                             LockFile::Wait::unbounded(), [](LockFile::Refusal refusal, int error) {
                                 // Not ours alone (no errno), or a mode that could not be set (its errno).
                                 if (refusal == LockFile::Refusal::unsafe && error == 0) unsafeFile();
                                 if (refusal == LockFile::Refusal::unopened) failOpen(error);
                                 files::failSystem(error);
                             });
}

} // namespace

// Documents -----------------------------------------------------------------------------------------

NativeDecisionResolutionRequest::NativeDecisionResolutionRequest(std::string operation_, std::string decision_id_,
                                                                 std::string task_id_, std::string expected_digest_,
                                                                 std::string decision_, bool explicit_user_confirmed_,
                                                                 std::string idempotency_key_,
                                                                 std::string correlation_id_)
    : schema(DecisionResolutionRuntime::schema), operation(std::move(operation_)), decision_id(std::move(decision_id_)),
      task_id(std::move(task_id_)), expected_digest(std::move(expected_digest_)), decision(std::move(decision_)),
      explicit_user_confirmed(explicit_user_confirmed_), idempotency_key(std::move(idempotency_key_)),
      correlation_id(std::move(correlation_id_)) {}

// resolve hashes this object for the request digest. Adding, renaming or removing a key changes
// the digest, and a recorded request sent again would then end as idempotencyConflict.
JSON NativeDecisionResolutionRequest::json() const {
    return {{"schema", schema},
            {"operation", operation},
            {"decision_id", decision_id},
            {"task_id", task_id},
            {"expected_digest", expected_digest},
            {"decision", decision},
            {"explicit_user_confirmed", explicit_user_confirmed},
            {"idempotency_key", idempotency_key},
            {"correlation_id", correlation_id}};
}

NativeDecisionResolutionRequest NativeDecisionResolutionRequest::fromJSON(const JSON& document) {
    using namespace JSONDecoding;
    return NativeDecisionResolutionRequest(
        requiredString(document, "operation"), requiredString(document, "decision_id"),
        requiredString(document, "task_id"), requiredString(document, "expected_digest"),
        requiredString(document, "decision"),
        boolean(required(document, "explicit_user_confirmed"), "explicit_user_confirmed"),
        requiredString(document, "idempotency_key"), requiredString(document, "correlation_id"));
}

JSON NativeDecisionTask::json() const {
    return {{"task_id", task_id}, {"task_state", task_state}, {"subject_digest", subject_digest}};
}

NativeDecisionTask NativeDecisionTask::fromJSON(const JSON& document) {
    using namespace JSONDecoding;
    return {requiredString(document, "task_id"), requiredString(document, "task_state"),
            requiredString(document, "subject_digest")};
}

// The receipt is stored in this form twice, in its ledger line and under its idempotency key in
// the state file.
JSON NativeDecisionResolutionReceipt::json() const {
    return {{"receipt_id", receipt_id},
            {"operation", operation},
            {"decision_id", decision_id},
            {"task_id", task_id},
            {"decision", decision},
            {"idempotency_key", idempotency_key},
            {"correlation_id", correlation_id},
            {"request_digest", request_digest},
            {"subject_digest_before", subject_digest_before},
            {"subject_digest_after", subject_digest_after},
            {"recorded_before_mutation", recorded_before_mutation},
            {"provider_effect", provider_effect},
            {"network_called", network_called},
            {"external_effect", external_effect}};
}

// Reads the ten identifying fields and leaves the four effect fields at their member defaults.
// Since each save writes the whole loaded state back, a new field that is written by json() but
// not read here would lose its stored value on the next save.
NativeDecisionResolutionReceipt NativeDecisionResolutionReceipt::fromJSON(const JSON& document) {
    using namespace JSONDecoding;
    NativeDecisionResolutionReceipt receipt;
    receipt.receipt_id = requiredString(document, "receipt_id");
    receipt.operation = requiredString(document, "operation");
    receipt.decision_id = requiredString(document, "decision_id");
    receipt.task_id = requiredString(document, "task_id");
    receipt.decision = requiredString(document, "decision");
    receipt.idempotency_key = requiredString(document, "idempotency_key");
    receipt.correlation_id = requiredString(document, "correlation_id");
    receipt.request_digest = requiredString(document, "request_digest");
    receipt.subject_digest_before = requiredString(document, "subject_digest_before");
    receipt.subject_digest_after = requiredString(document, "subject_digest_after");
    return receipt;
}

JSON NativeDecisionResolutionResponse::json() const {
    return {{"schema", schema},
            {"status", status},
            {"task", task.json()},
            {"receipt", receipt.json()},
            {"legacy_sidecar_fallback", legacy_sidecar_fallback},
            {"network_called", network_called},
            {"credential_accessed", credential_accessed},
            {"upstream_mutated", upstream_mutated}};
}

// The schema and the four flags are not taken from the document; they keep the defaults of a new
// response.
NativeDecisionResolutionResponse NativeDecisionResolutionResponse::fromJSON(const JSON& document) {
    using namespace JSONDecoding;
    NativeDecisionResolutionResponse response;
    response.status = requiredString(document, "status");
    response.task = NativeDecisionTask::fromJSON(required(document, "task"));
    response.receipt = NativeDecisionResolutionReceipt::fromJSON(required(document, "receipt"));
    return response;
}

// One form for two places: a ledger line is this object, and so is each entry of the state's
// idempotency table.
JSON DecisionResolutionRuntime::Ledger::json() const {
    return {{"request_digest", request_digest}, {"receipt", receipt.json()}};
}

DecisionResolutionRuntime::Ledger DecisionResolutionRuntime::Ledger::fromJSON(const JSON& document) {
    using namespace JSONDecoding;
    return {requiredString(document, "request_digest"),
            NativeDecisionResolutionReceipt::fromJSON(required(document, "receipt"))};
}

JSON DecisionResolutionRuntime::State::json() const {
    // Made an object explicitly: a default JSON value is null, and an empty table would then be
    // written as null, which fromJSON does not accept as an object.
    JSON taskTable = JSON::object();
    for (const auto& [id, task] : tasks)
        taskTable[id] = task.json();
    JSON entries = JSON::object();
    for (const auto& [key, entry] : idempotency)
        entries[key] = entry.json();
    return {{"tasks", std::move(taskTable)}, {"idempotency", std::move(entries)}};
}

DecisionResolutionRuntime::State DecisionResolutionRuntime::State::fromJSON(const JSON& document) {
    using namespace JSONDecoding;
    // Both tables must be present, even when empty; a state file without one of them fails to
    // decode instead of passing as an empty table.
    const JSON& taskTable = object(required(document, "tasks"));
    const JSON& entries = object(required(document, "idempotency"));
    State state;
    for (const auto& [id, task] : taskTable.items())
        state.tasks.emplace(id, NativeDecisionTask::fromJSON(task));
    for (const auto& [key, entry] : entries.items())
        state.idempotency.emplace(key, Ledger::fromJSON(entry));
    return state;
}

// NativeDecisionResolutionRuntime
// ---------------------------------------------------------------------------------------------

NativeDecisionResolutionRuntime::NativeDecisionResolutionRuntime(const fs::path& dataRoot)
    : root(dataRoot / std::string(folderName)) {}

// Judges one line by itself: it must decode, both copies of the request digest must agree, and the
// receipt ID must follow from that digest. The three decoding errors are noted and become false,
// which ensureLedgerValid turns into corruptLedger; other exceptions pass through.
bool NativeDecisionResolutionRuntime::validLine(std::string_view line) {
    try {
        const Ledger entry = Ledger::fromJSON(parse(line));
        return entry.request_digest == entry.receipt.request_digest &&
               entry.receipt.receipt_id == decisionResolutionReceiptIDFor(entry.request_digest);
    } catch (const Error<StrictJSONReaderError>&) {
        noteDroppedError("decision resolution: a ledger line that does not decode");
    } catch (const Error<JSONDecodingError>&) {
        noteDroppedError("decision resolution: a ledger line that does not decode");
    } catch (const nlohmann::json::exception&) {
        noteDroppedError("decision resolution: a ledger line that does not decode");
    }
    return false;
}

// Stores a task, replacing one with the same ID along with its state and digest. It writes no
// receipt and leaves the idempotency records as they are. A ledger that does not verify stops
// seeding as well.
void NativeDecisionResolutionRuntime::seedTask(const NativeDecisionTask& task) {
    const std::lock_guard queue(queue_);
    const std::lock_guard kept(keptFilesLock());
    if (!decisionResolutionValidID(task.task_id) || !validState(task.task_state) || !isSha256Hex(task.subject_digest))
        decisionResolutionInvalid();
    const UniqueFd folder = openRuntimeFolder(root);
    // Held until the function returns, so no other process using this lock can change the state
    // between the load and the replacement below.
    const FileLock otherProcesses = lockFolder(folder.get());
    ensureLedgerValid(folder.get(), verifiedReceipts(root));
    State state = loadState(folder.get());
    state.tasks.insert_or_assign(task.task_id, task);
    replaceWhole(folder.get(), stateFileName, PlatformJSON::compactSorted(state.json()), stateTemporaryPrefix);
    rememberState(folder.get(), std::move(state));
}

NativeDecisionResolutionResponse
NativeDecisionResolutionRuntime::resolve(const NativeDecisionResolutionRequest& request) {
    const std::lock_guard queue(queue_);
    const std::lock_guard kept(keptFilesLock());
    validate(request);
    // Covers every field of the request, the correlation ID included, so a retry has to repeat all
    // of them to count as the same request.
    const std::string requestDigest = sha256Hex(PlatformJSON::compactSorted(request.json()));
    const UniqueFd folder = openRuntimeFolder(root);
    const FileLock otherProcesses = lockFolder(folder.get());
    LineFileTail& verified = verifiedReceipts(root);
    ensureLedgerValid(folder.get(), verified);
    State state = loadState(folder.get());
    // The decision is one of three checked words, so approve gives "decision_approve_recorded". A
    // replay builds the same text.
    const std::string status = "decision_" + request.decision + "_recorded";

    // Looked up before the subject digest is compared. The first call has already changed that
    // digest, so a repeated request would otherwise end as expectedDigestMismatch instead of
    // getting its receipt back.
    if (const auto recorded = state.idempotency.find(request.idempotency_key); recorded != state.idempotency.end()) {
        if (recorded->second.request_digest != requestDigest) fail(DecisionResolutionFailure::idempotencyConflict);
        const auto task = state.tasks.find(request.task_id);
        if (task == state.tasks.end()) fail(DecisionResolutionFailure::unknownTask);
        // The receipt is the one first recorded, but the task is given as it stands now, so it may
        // show the effect of later decisions. Nothing is written on this path.
        return {status, task->second, recorded->second.receipt};
    }

    const auto found = state.tasks.find(request.task_id);
    if (found == state.tasks.end()) fail(DecisionResolutionFailure::unknownTask);
    const NativeDecisionTask& task = found->second;
    // The caller must have seen the task's current digest. Of two requests prepared from the same
    // digest, under different keys, the second fails here because the first has replaced it.
    if (task.subject_digest != request.expected_digest) fail(DecisionResolutionFailure::expectedDigestMismatch);
    const auto next = nextState(task.task_state, request.decision);
    if (!next) fail(DecisionResolutionFailure::illegalTransition);
    // Chains the new digest to the old one: approving reserved task "t1" with digest D hashes
    // "t1|running|D". A hold hashes "t1|reserved|D", so the digest changes even though the state
    // does not, and the next request has to send the new one. Neither a valid ID nor a state
    // contains "|", so the parts cannot run into each other.
    const std::string newDigest = sha256Hex(task.task_id + "|" + *next + "|" + task.subject_digest);

    NativeDecisionResolutionReceipt receipt;
    receipt.receipt_id = decisionResolutionReceiptIDFor(requestDigest);
    receipt.operation = request.operation;
    receipt.decision_id = request.decision_id;
    receipt.task_id = request.task_id;
    receipt.decision = request.decision;
    receipt.idempotency_key = request.idempotency_key;
    receipt.correlation_id = request.correlation_id;
    receipt.request_digest = requestDigest;
    receipt.subject_digest_before = task.subject_digest;
    receipt.subject_digest_after = newDigest;
    const Ledger entry{requestDigest, receipt};

    // The line joins what was checked as written; a file made now is checked by the next call.
    const std::string line = PlatformJSON::compactSorted(entry.json()) + "\n";
    // Comes before the state file is replaced. If the call fails between the two writes, the
    // ledger holds a receipt whose change was not stored, but the state never shows a decision
    // without a ledger line.
    const std::optional<LineFileAppend::Appended> appended = appendReceipt(folder.get(), line);
    if (appended) {
        verified.appended(*appended, line, std::string());
    } else {
        // Nothing came back to extend the tail with, so the whole file is checked on the next
        // call.
        verified.forget();
    }

    const NativeDecisionTask updated{task.task_id, *next, newDigest};
    State changed = state;
    changed.tasks.insert_or_assign(updated.task_id, updated);
    // Saved together with the task in one file replacement, so the new task state and the record
    // that answers a replay appear at the same moment.
    changed.idempotency.insert_or_assign(request.idempotency_key, entry);
    replaceWhole(folder.get(), stateFileName, PlatformJSON::compactSorted(changed.json()), stateTemporaryPrefix);
    // Follows the replacement, so that the kept mark belongs to the new file. If the replacement
    // throws, this is skipped and the next load compares the old mark with whatever file is there.
    rememberState(folder.get(), std::move(changed));
    return {status, updated, receipt};
}

} // namespace tavrix
