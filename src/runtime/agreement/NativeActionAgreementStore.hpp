#pragma once
// Keeps the action agreements of one folder (any folder the caller names): one record per
// proposal, negotiated between a user and an owner, with a hash-chained history and a record
// hash over everything. Nothing stored here grants a permission or starts the action; the
// `binding` and `execution` members are written by another host and only checked here.
//
// Files in the root:
//   <proposal id>.json             the record: its canonical encoding and one line feed, 0600,
//                                  1 to 1,048,576 bytes; created by create, replaced by every
//                                  later write, never removed
//   .action-agreement.lock         empty, 0600, made by the first locked operation, never removed
//   .<proposal id>.<UUID>.tmp      the next record while one write runs (upper-case UUID)
// Other names (dot names, names not ending in ".json") are not records. The root and missing
// parents are made 0700 by create only; existing folders are never re-moded.
//
// Record (canonical JSON, keys sorted): binding (null or object), decisions (object by
// participant id), execution (null or object), feedback (array, at most 512), history (1 to
// 2,048 entries, each carrying the previous entry's event_hash), proposal_id, record_hash,
// revision (from 1), schema "tavrix.action_agreement.v1", spec. Digests are "sha256:" + 64 hex
// over the canonical bytes (NativeActionAgreementCanonical): the proposal digest over schema,
// proposal_id, revision, spec and binding; each event_hash over its entry without it; the
// record_hash over the record without it.
//
// Paths: the root is opened from "/" one component at a time without following a link (any
// link, or a component that is not a folder: unsafeFilesystem) and re-checked by device and
// inode before and after each operation's work and after each write.
//
// Locking: every operation, reads included, holds an exclusive flock on the lock file (opened
// without following a link; a file that is not ours, not regular or has a second link is
// unsafeFilesystem), tried at once and then every 10 ms for at most 2 s on the clock's
// monotonic time (lockTimeout). Other threads and processes wait the same way; the store's
// memory (below) is used under a mutex taken once the flock is held. Calls block their thread:
// callers with a user interface run them on a worker.
//
// Edits: an edit names the snapshot it was made on; when the stored record's revision,
// proposal digest or record hash differ from it the edit is refused (staleSnapshot) and nothing
// is written. The new record is built in memory, sealed, validated, written to an exclusive
// temporary, flushed and renamed over the old one (create publishes without replacing, so a
// name taken meanwhile is staleSnapshot), the folder is flushed, and the record is read back and
// compared. A failure before the rename leaves the old record and no temporary; a failure after
// it (durabilityFailure) leaves the new record in place unconfirmed. A killed writer leaves the
// old record or the new one, never a part, and at most a dot-named temporary that no reader
// takes for a record; the next write removes such leftovers under the lock.
//
// Reading: every record read is a regular file of ours with one link, read within its bound,
// parsed (JSON nested at most 256 deep, integers only) and fully validated; a record that
// fails is refused with corruptRecord and the word of the rule, never repaired or skipped.
//
// Cost: a store (and its copies) remembers each record it last read and validated or wrote,
// keyed by the file's device, inode, size, modification and change time (FileIdentity), with the
// canonical bytes of its history once an edit needed them; a record file found unchanged is
// neither read nor validated again. An edit validates what it changed and the history entry it
// added (the entries before it were validated when they were read and no edit changes them),
// encodes the record once to seal and write it, the history as its kept bytes plus the new
// entry, and reads the file back to compare its bytes with those written: under twice a plain
// durable rewrite of the same bytes at 2,000 history entries (bench/ActionAgreementEditBench.cpp).
// A file changed by anyone else is read and validated whole again.

#include "runtime/agreement/NativeActionAgreementError.hpp"
#include "runtime/agreement/NativeActionAgreementSnapshot.hpp"
#include "runtime/files/FileIdentity.hpp"
#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/UniqueFd.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrix {

class NativeActionAgreementStore final {
  public:
    static constexpr std::string_view lockFileName = ".action-agreement.lock";
    static constexpr std::string_view schema = "tavrix.action_agreement.v1";
    static constexpr std::size_t maximumRecordBytes = 1'048'576;
    static constexpr std::size_t maximumListEntries = 128;
    static constexpr std::size_t maximumFeedback = 512;
    static constexpr std::size_t maximumHistory = 2'048;
    static constexpr std::chrono::milliseconds lockWait{2'000};
    static constexpr std::chrono::milliseconds lockPoll{10};

    // Touches no file. The root is kept with "." and ".." components resolved by name; a root
    // that is not absolute fails every operation with unsafeFilesystem. The clock stamps every
    // `at` and paces the lock wait (the system clock when null).
    explicit NativeActionAgreementStore(std::filesystem::path root, std::shared_ptr<const Clock> clock = nullptr);

    [[nodiscard]] const std::filesystem::path& root() const noexcept { return root_; }

    // Every record of the folder, sorted by proposal id; empty, touching nothing, when nothing
    // exists at the root path. One unreadable or refused record fails the whole list.
    [[nodiscard]] std::vector<NativeActionAgreementSnapshot> list() const;
    // The record of one proposal (missingProposal when there is none).
    [[nodiscard]] NativeActionAgreementSnapshot show(const std::string& proposalID) const;
    // A new record at revision 1 (invalidInput("proposal already exists") when the id is taken).
    NativeActionAgreementSnapshot create(const NativeActionAgreementSpec& spec);
    // A new revision by a user: a new spec (owner and participants stay), the decisions lapse.
    NativeActionAgreementSnapshot revise(const NativeActionAgreementSnapshot& snapshot,
                                         const NativeActionAgreementSpec& spec, const std::string& actor,
                                         const std::string& note);
    // A user's "comment" or "request_changes" row; a request for changes clears the decisions.
    NativeActionAgreementSnapshot feedback(const NativeActionAgreementSnapshot& snapshot, const std::string& actor,
                                           const std::string& kind, const std::string& note,
                                           const std::string& sourceRef);
    // A user's decision: "agree", "hold" or "reject", replacing the user's earlier one.
    NativeActionAgreementSnapshot decide(const NativeActionAgreementSnapshot& snapshot, const std::string& actor,
                                         const std::string& decision, const std::string& note,
                                         const std::string& sourceRef);
    // The same for the owner.
    NativeActionAgreementSnapshot ownerDecide(const NativeActionAgreementSnapshot& snapshot, const std::string& actor,
                                              const std::string& decision, const std::string& note,
                                              const std::string& sourceRef);

  private:
    // A record, or one of its objects, as its member map.
    using Record = nlohmann::json;
    struct Participant {
        std::string id;
        std::string role;
    };
    using Edit = std::function<void(Record& record, const NativeActionAgreementSnapshot& snapshot)>;
    // What the store remembers: per record file, the record last read or written and the file's
    // mark then. Used only while the lock is held, under `mutex`.
    struct Memory {
        struct Kept {
            FileIdentity mark;
            Record record;
            std::string history; // the canonical bytes of its history, once an edit needed them
        };
        std::mutex mutex;
        std::map<std::string, Kept, std::less<>> byName;
    };

    // Files and the lock (NativeActionAgreementStore.cpp).
    [[nodiscard]] UniqueFd openRootWithoutMutation(bool create) const;
    [[nodiscard]] bool rootStillMatches(int root) const;
    void withLock(bool createRoot, const std::function<void(int root)>& body) const;
    // The record file, read within its bound and parsed; `mark` (when given) gets the mark of
    // the file read.
    [[nodiscard]] static Record readFile(const std::string& name, int root, FileIdentity* mark = nullptr);
    // The validated record of the proposal: the one remembered while its file is unchanged,
    // else read and remembered.
    [[nodiscard]] const Record& readRecord(const std::string& proposalID, int root) const;
    // The same for the record file `name`, which must hold the proposal `proposalID`.
    [[nodiscard]] const Record& readNamed(const std::string& name, const std::string& proposalID, int root) const;
    // Validates the record just sealed to `sealed` (the first `checkedHistory` history entries as
    // already checked), publishes its bytes, reads them back and compares them; returns the mark
    // of the file written, for the caller to remember the record by.
    FileIdentity write(const Record& record, std::string sealed, const std::string& name, int root, bool create,
                       std::size_t checkedHistory) const;
    NativeActionAgreementSnapshot mutate(const NativeActionAgreementSnapshot& snapshot, const Edit& edit);

    // Acceptance of a record (NativeActionAgreementStore+Validation.cpp).
    // The first `checkedHistory` history entries are taken as checked (they passed in this
    // record before and were not changed since); the entry after them is still checked against
    // the last of them. With `justSealed` the record hash and size are taken as those seal()
    // just set and checked for this very record.
    static const Record& validate(const Record& record, const std::string& expectedID, std::size_t checkedHistory = 0,
                                  bool justSealed = false);
    static const Record& validateSpec(const Record* spec, const std::string& proposalID);
    [[nodiscard]] static std::vector<Participant> participants(const Record& spec);
    static void validateBinding(const Record& binding, const std::string& proposalID);
    [[nodiscard]] static std::string proposalDigest(const Record& record);
    [[nodiscard]] static bool validDigest(const Record* value) noexcept;

    // Derived status and the read view (NativeActionAgreementStore+Snapshot.cpp).
    [[nodiscard]] static std::string status(const Record& record, const std::string& digest,
                                            const std::vector<std::string>& participantIDs);
    [[nodiscard]] static NativeActionAgreementSnapshot snapshot(const Record& record);

    // Building and changing records (NativeActionAgreementStore+Edits.cpp).
    [[nodiscard]] static Record normalizedSpec(const NativeActionAgreementSpec& spec);
    void appendHistory(Record& record, const std::string& actor, const std::string& operation, Record details) const;
    // Sets the record hash and returns the record's canonical bytes (invalidInput("record size")
    // when they would not fit the file's bound); members named in `known` are already encoded.
    static std::string seal(Record& record, const std::map<std::string, std::string, std::less<>>& known = {});
    [[nodiscard]] static std::string requireParticipant(const Record& record, const std::string& actor);
    [[nodiscard]] static std::string requireUser(const Record& record, const std::string& actor);
    [[nodiscard]] static std::string requireOwner(const Record& record, const std::string& actor);
    void recordDecision(Record& record, const NativeActionAgreementSnapshot& snapshot, const std::string& actorID,
                        const std::string& decision, const std::string& note, const std::string& sourceRef) const;
    // The clock's present time as "YYYY-MM-DDTHH:MM:SS.mmmZ".
    [[nodiscard]] std::string now() const;

    // Tests and benchmarks call the record rules above directly through this (their own type).
    friend struct NativeActionAgreementStoreProbe;

    std::filesystem::path root_;
    std::shared_ptr<const Clock> clock_;
    std::shared_ptr<Memory> memory_ = std::make_shared<Memory>();
};

} // namespace tavrix
