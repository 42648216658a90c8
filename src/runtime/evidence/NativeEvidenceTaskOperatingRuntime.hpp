#pragma once
// The evidence and task operating service: one entry, request(), answers eighteen operations
// over two files in its data root (default <user data home>/Tavrix; the test data-root
// override does not apply to it):
//   native-evidence-ledger.jsonl               the hash-chained evidence ledger: one record per
//                                              line in the canonical encoding, each naming the
//                                              record_digest of the line before it (none on
//                                              the first); ends with a line feed
//   native-evidence-task-operating-state.json  {"responses":{key: response},"tasks":[...]},
//                                              canonical, no final line feed
//   native-evidence-task-operating-state.journal  changes since the document was last written
//                                              whole (large documents only), one per line
//   native-evidence-task-operating.lock        empty, 0600, never removed
// Files are 0600, the root 0700 (created with its missing parents on first use). The root is
// opened from "/" one component at a time without following a link; a link or a non-folder
// anywhere on the way, a ledger, state or lock name holding a link or anything but a regular
// file of ours alone, is unsafeFilesystem.
//
// Locking: every request (reads too) holds an exclusive flock on the lock file, waiting
// without limit, from before the state is loaded until after it is written; other threads and
// processes queue there. With the lock held, temporaries a killed writer left behind
// (".native-evidence-ledger-<UUID>.tmp", ".native-evidence-state-<UUID>.tmp") are removed.
// Writing: the state file, and the ledger's first line, are written whole through such a
// temporary (written, flushed, renamed over the target, folder flushed): a reader without the
// lock sees the old file or the new one. A later ledger record is written at the ledger's end
// in one write (after a line feed when the last line lost its own) and flushed; a write or
// flush that fails is cut back to the old length. The bytes are those the whole rewrite made.
// A state-changing request appends its ledger record first and writes the state file
// last, so a task change never reaches the state without its record. A kill in between
// leaves the record at the ledger's end with no stored response naming it: the same request
// repeated finds it there (same event: correlation, subject, event type, state, source and
// payload digest, which for a task change is the new subject's digest) and stores its
// response without appending again. Only the last record is adopted so: when another request
// appended after it, the repeat appends a second record.
// Reading: both files are read whole, bounded by maximumLedgerBytes / maximumStateBytes,
// except that a runtime keeps the ledger it verified last (its records, and what it verified of
// the file: device, inode, size, time stamps and a SHA-256 of the verified bytes; LineFileTail):
// while the file is still that one, it is not read again; grown at its end (by another writer:
// its own appends are kept as written), the verified bytes are hashed again and, while they
// still read the same, only the new lines are read and checked, chained on from the last
// verified record. A file replaced, shorter, rewritten in place (new time stamps) or whose
// verified bytes changed is read and checked whole, as is every ledger when a runtime is new. An
// in-place edit that keeps the size and both time stamps is not seen by that runtime; it would
// take a file system whose time stamps are coarser than the edits.
// Likewise the runtime keeps the state it read or wrote last, with each stored response's
// canonical encoding, while the state file is still that file (device, inode, size, time
// stamps): the state is not decoded again, and a new state file is put together from the kept
// encodings (a stored response never changes) instead of encoding every response again.
// The state document grows by a stored response per request (about 1.4 kB for an append; 13.6
// MB at 10,000). While it is smaller than journalFromStateBytes (32 KiB, about 23 stored
// appends) it is replaced whole on every change. From there on a change goes to the journal
// "native-evidence-task-operating-state.journal" (0600): one line per change, the canonical
// {"key":..,"response":{..},"task":{..}} ("task": the task the request added or replaced, if
// any), added at its end by the shared line append and flushed (a first line creates the
// journal whole: a flushed temporary published under a name that must not exist, then the
// folder flushed). A load reads the
// document and applies the journal's whole lines in order (a last line without its line feed
// was never answered and is written over); applying a line again changes nothing, so the
// document may already hold what the journal says. Once the journal would pass half the
// document, or a change is not one such line (a task added under an id already stored), the
// document is written whole again with everything and the journal is removed: the bytes
// written per change stay bounded on average, and the document is then byte for byte the one
// every whole rewrite would have made. An append measured 6.4, 8.4 and 7.0 ms at 100, 1,000
// and 10,000 stored responses, 2.1x a plain append of its ledger line at each (it flushes the
// ledger and the journal), on a shared machine (bench/EvidenceLedgerBench.cpp).
// A request that fails drops what was kept; the next one reads the file.
// A ledger line that fails to decode, fails its field checks, breaks the chain or carries a
// wrong digest makes the ledger "corrupt" from there on: listings show the valid prefix,
// everything that changes the ledger or the tasks is refused (corruptLedger).
//
// Failures: NativeEvidenceTaskOperatingError, NativeEvidenceFileReadError for a file that
// cannot be read as text, and JSONDecodingError / StrictJSONReaderError for a state file
// that does not decode (every request then fails until the file is repaired).

#include "runtime/evidence/NativeEvidenceDocuments.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/Uuid.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeEvidenceTaskOperatingError, invalidRequest, idempotencyConflict, illegalTransition,
                   unknownTask, expectedDigestMismatch, corruptLedger, unsafeFilesystem, durabilityFailure, lockFailure)

// A stored file that cannot be read as text: a failed read, bytes that are not UTF-8, or a
// file past its size bound.
TAVRIX_ERROR_CASES(NativeEvidenceFileReadError, readFailed, notUTF8, tooLarge)

class NativeEvidenceTaskOperatingRuntime {
  public:
    static constexpr std::string_view schema = NativeEvidence::apiSchema;
    static constexpr std::string_view ledgerFileName = "native-evidence-ledger.jsonl";
    static constexpr std::string_view stateFileName = "native-evidence-task-operating-state.json";
    static constexpr std::string_view lockFileName = "native-evidence-task-operating.lock";
    // The temporaries of the ledger and of the state document (and of the journal's first line),
    // named with the runtime's UUIDs.
    static constexpr TemporaryPrefix ledgerTemporaries{".native-evidence-ledger-"};
    static constexpr TemporaryPrefix stateTemporaries{".native-evidence-state-"};
    static constexpr std::string_view stateJournalFileName = "native-evidence-task-operating-state.journal";
    // A state document at least this large takes later changes in its journal (about 23 stored
    // appends; below it, a whole rewrite costs about as much as the journal's append).
    static constexpr std::size_t journalFromStateBytes = std::size_t{32} << 10;
    // Far beyond what years of use write; a file past these bounds is not read.
    static constexpr std::size_t maximumLedgerBytes = std::size_t{1} << 30;
    static constexpr std::size_t maximumStateBytes = std::size_t{1} << 30;

    // The ledger as read: its integrity ("verified", "missing" or "corrupt"), the valid
    // records in ledger order (for a corrupt ledger, those before the first bad line) and the
    // reason word ("ledger_missing", "ledger_chain_invalid") or none.
    struct LedgerRead {
        std::string integrity;
        std::vector<NativeEvidenceRecord> records;
        std::optional<std::string> reason;
        [[nodiscard]] std::int64_t validCount() const { return static_cast<std::int64_t>(records.size()); }
    };

    // The state file's document.
    struct State {
        std::vector<NativeTaskSubject> tasks;
        std::map<std::string, NativeEvidenceTaskOperatingResponse> responses;
        // The first task with the id, in stored order.
        [[nodiscard]] std::optional<NativeTaskSubject> task(std::string_view taskID) const;
        // Removes every task with the same id and adds this one at the end.
        void replace(const NativeTaskSubject& task);
    };

    // `dataRoot`: none for the default. `clock` gives occurred_at; `uuids` the random UUIDs of
    // record ids and temporary names (Uuid::random when empty); `journalFromBytes` the state
    // document size from which changes go to the journal (tests lower it). Touches no file.
    explicit NativeEvidenceTaskOperatingRuntime(std::optional<std::filesystem::path> dataRoot = std::nullopt,
                                                const Clock& clock = SystemClock::shared(),
                                                std::function<Uuid()> uuids = {},
                                                std::size_t journalFromBytes = journalFromStateBytes);

    [[nodiscard]] const std::filesystem::path& dataRoot() const noexcept { return dataRoot_; }

    // The one entry: validate, digest, lock, load the state, answer (the nine reads) or replay /
    // perform and store (the others), unlock.
    [[nodiscard]] NativeEvidenceTaskOperatingResponse request(const NativeEvidenceTaskOperatingRequest& request) const;

    // The named entries: each runs request() on its argument as it is; the request's own
    // `operation` decides what is done.
    [[nodiscard]] NativeEvidenceTaskOperatingResponse appendEvidence(const NativeEvidenceTaskOperatingRequest& r) const;
    [[nodiscard]] NativeEvidenceTaskOperatingResponse listEvidence(const NativeEvidenceTaskOperatingRequest& r) const;
    [[nodiscard]] NativeEvidenceTaskOperatingResponse
    evidenceIntegrity(const NativeEvidenceTaskOperatingRequest& r) const;
    [[nodiscard]] NativeEvidenceTaskOperatingResponse viewEvidence(const NativeEvidenceTaskOperatingRequest& r) const;
    [[nodiscard]] NativeEvidenceTaskOperatingResponse listTasks(const NativeEvidenceTaskOperatingRequest& r) const;
    [[nodiscard]] NativeEvidenceTaskOperatingResponse dispatchTask(const NativeEvidenceTaskOperatingRequest& r) const;
    [[nodiscard]] NativeEvidenceTaskOperatingResponse startTask(const NativeEvidenceTaskOperatingRequest& r) const;
    [[nodiscard]] NativeEvidenceTaskOperatingResponse taskStatus(const NativeEvidenceTaskOperatingRequest& r) const;
    [[nodiscard]] NativeEvidenceTaskOperatingResponse holdTask(const NativeEvidenceTaskOperatingRequest& r) const;
    [[nodiscard]] NativeEvidenceTaskOperatingResponse resumeTask(const NativeEvidenceTaskOperatingRequest& r) const;
    [[nodiscard]] NativeEvidenceTaskOperatingResponse cancelTask(const NativeEvidenceTaskOperatingRequest& r) const;
    [[nodiscard]] NativeEvidenceTaskOperatingResponse
    recordTaskResult(const NativeEvidenceTaskOperatingRequest& r) const;
    [[nodiscard]] NativeEvidenceTaskOperatingResponse retryTask(const NativeEvidenceTaskOperatingRequest& r) const;
    [[nodiscard]] NativeEvidenceTaskOperatingResponse
    operatingStatus(const NativeEvidenceTaskOperatingRequest& r) const;
    [[nodiscard]] NativeEvidenceTaskOperatingResponse operatingLogs(const NativeEvidenceTaskOperatingRequest& r) const;
    [[nodiscard]] NativeEvidenceTaskOperatingResponse activityStream(const NativeEvidenceTaskOperatingRequest& r) const;
    [[nodiscard]] NativeEvidenceTaskOperatingResponse
    pendingDecisions(const NativeEvidenceTaskOperatingRequest& r) const;
    [[nodiscard]] NativeEvidenceTaskOperatingResponse
    recentJudgments(const NativeEvidenceTaskOperatingRequest& r) const;

    // Pure pieces, public for their tests and the benchmarks.
    // Throws invalidRequest for a request the API refuses.
    static void validate(const NativeEvidenceTaskOperatingRequest& request);
    // Lower-case hex SHA-256 of the compact sorted encoding.
    [[nodiscard]] static std::string digest(const nlohmann::json& value);
    [[nodiscard]] static NativeOperatingSnapshot snapshot(const LedgerRead& ledger,
                                                          const std::vector<NativeTaskSubject>& tasks);
    // The field checks every ledger line must pass.
    [[nodiscard]] static bool validRecord(const NativeEvidenceRecord& record);
    // Checks a whole ledger text (valid UTF-8) as readLedger does.
    [[nodiscard]] static LedgerRead checkLedger(std::string_view text);
    // Checks more lines of a ledger text after those `read` already holds, chained on from its
    // last record, as checkLedger would have checked them in one text.
    static void continueCheck(std::string_view text, LedgerRead& read);
    // A new record chained after `previous` (its record_digest), id and time from the arguments.
    [[nodiscard]] static NativeEvidenceRecord makeRecord(const Uuid& id, WallTime time, std::string correlationID,
                                                         NativeEvidenceSubject subject, std::string eventType,
                                                         std::string state, std::string source,
                                                         std::string payloadDigest,
                                                         std::optional<std::string> previous);

  private:
    struct OpenedRoot;
    struct LedgerCache;
    struct StateCache;
    // What a mutation needs of the ledger read: no copy of the records.
    struct LedgerSummary {
        std::string integrity;
        std::int64_t count = 0;
        std::optional<std::string> reason;
        std::optional<NativeEvidenceRecord> last;
    };
    using Step = std::function<NativeEvidenceTaskOperatingResponse(State&, const OpenedRoot&)>;

    [[nodiscard]] std::filesystem::path physicalRoot() const;
    [[nodiscard]] NativeEvidenceTaskOperatingResponse withLock(const Step& step) const;
    [[nodiscard]] LedgerRead readLedger(const OpenedRoot& root) const;
    [[nodiscard]] LedgerSummary readLedgerSummary(const OpenedRoot& root) const;
    // The checked ledger, from the cache where the file is still what was verified; `use` runs
    // on it with the cache held.
    void withCheckedLedger(const OpenedRoot& root, const std::function<void(const LedgerRead&)>& use) const;
    void appendLedger(const OpenedRoot& root, const NativeEvidenceRecord& record) const;
    // Appends `record` unless the ledger's last record (in `before`) is the same event and no
    // stored response names it: that record was left by this request's earlier run, ended
    // between its append and its state write, and is returned instead of a second one.
    [[nodiscard]] NativeEvidenceRecord appendOnce(const OpenedRoot& root,
                                                  const std::optional<NativeEvidenceRecord>& last, const State& state,
                                                  NativeEvidenceRecord record) const;
    // Stores the state after the response under `addedKey` was added to it (and at most one
    // task was added or replaced): one journal line when the document is large, otherwise the
    // whole document.
    void writeState(const OpenedRoot& root, const State& state, const std::string& addedKey) const;
    // True when a stored response of the state answers with the record.
    [[nodiscard]] bool storedResponseNames(const State& state, const std::string& recordID) const;
    // The whole document; an existing journal is removed afterwards.
    void writeWholeState(const OpenedRoot& root, const State& state) const;
    // One journal line for the change; false when the change must be written whole instead.
    [[nodiscard]] bool journalState(const OpenedRoot& root, const State& state, const std::string& addedKey) const;
    void atomicWrite(const OpenedRoot& root, std::string_view bytes, std::string_view target,
                     const TemporaryPrefix& temporaries) const;
    [[nodiscard]] NativeEvidenceRecord newRecord(const std::optional<std::string>& previous, std::string correlationID,
                                                 NativeEvidenceSubject subject, std::string eventType,
                                                 std::string state, std::string source,
                                                 std::string payloadDigest) const;
    [[nodiscard]] NativeEvidenceTaskOperatingResponse mutate(const NativeEvidenceTaskOperatingRequest& request,
                                                             const std::string& requestDigest, State& state,
                                                             const OpenedRoot& root) const;
    [[nodiscard]] NativeEvidenceTaskOperatingResponse readOnly(const NativeEvidenceTaskOperatingRequest& request,
                                                               const std::string& requestDigest, const State& state,
                                                               const OpenedRoot& root) const;
    [[nodiscard]] NativeEvidenceTaskOperatingResponse view(const NativeEvidenceTaskOperatingRequest& request,
                                                           const std::string& requestDigest, const LedgerRead& read,
                                                           const State& state, const OpenedRoot& root) const;

    std::filesystem::path dataRoot_;
    bool resolveDataHome_;
    std::size_t journalFromBytes_;
    const Clock* clock_;
    std::function<Uuid()> uuids_;
    // Shared by copies of the runtime; used only while the lock file is held.
    std::shared_ptr<LedgerCache> ledgerCache_;
    std::shared_ptr<StateCache> stateCache_;
};

} // namespace tavrix
