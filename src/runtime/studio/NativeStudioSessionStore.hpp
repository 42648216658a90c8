#pragma once
// Keeps the Studio's task records and conversations in <root>/native-studio-session.json
// (default root <data root>/studio, folder 0700 created by the first writer, file 0600), with
// an optimistic revision: every save names the revision it was based on, a save against
// another revision is refused (staleRevision) and a successful save stores revision + 1.
//
// Files in the root:
//   native-studio-session.json                       the snapshot (NativeStudioTaskRecord.hpp)
//   .native-studio-session.lock                      empty, 0600, made by the first writer, never removed
//   .native-studio-session-<UUID>.tmp                the next snapshot while a save runs
//   native-studio-pending-completion-<sha256>.json   one finished record each, named after the
//                                                    SHA-256 of its own bytes, 0600
//   .native-studio-pending-completion-<UUID>.tmp     a journal while it is written
//   .native-studio-pending-completion.lock           empty, 0600, the journals' own lock
//   native-studio-run-start-<sha256>.json            one started run each (its record and its
//                                                    conversation), named after the SHA-256 of
//                                                    its own bytes, 0600
//   .native-studio-run-start-<UUID>.tmp              a start record while it is written
//   .native-studio-run-start.lock                    empty, 0600, the start records' own lock
//   native-studio-selection.json                     the selected conversation recorded since the
//                                                    last list save: {"revision":R,
//                                                    "selectedSessionID":"id"}, 0600
//   .native-studio-selection-<UUID>.tmp              the selection record while it is written
//
// Locking: flock on the lock files, no in-process lock. The session lock covers the session
// file and the selection record: readers (load) take it shared when the lock file exists and
// read without it otherwise; writers (save, recordTokenUsage, saveSelection) create it and take
// it exclusively. The journals and the start records each have a lock of their own, never the
// session file's, so that neither a finished run's answer nor a start ever waits for a list save,
// however long another process holds the session file: preserveCompletion and preserveStart take
// theirs exclusively, recoverableCompletions and recoverableStarts shared, and a save takes each
// briefly after its own write to remove the journals and starts its list holds (the only order in
// which two are held: session lock, then the other). A writer refuses a lock file that has a
// second name or another owner (unsafeFilesystem) before it sets its mode to 0600. Every wait
// polls every 10 ms for at most 2 s on the monotonic clock (or the test's pacing), then
// lockTimeout; a wait ends once the process quits (one try, then lockTimeout), so that a quit never
// waits for another process's hold. awaitUnlocked lets a caller whose save met lockTimeout watch the session lock and
// save again the moment it frees.
//
// Selection: saveSelection records the selected conversation over revision R in the small
// selection record, without rewriting the session file (whose format does not change). A load
// shows it in place of the file's own selection only while the file's revision is still R and
// has a conversation of that id; a list save writes its own selection and removes the record. A
// selection record not in its canonical bytes holds no selection and refuses nothing (the file's
// own selection shows; the next selection or list save replaces or removes it); one that is a
// link or another owner's is unsafeFilesystem, as every file of the store.
//
// Writes go to an exclusive temporary in the root, are fsynced, renamed into place, the folder
// is fsynced and the file is read back; a reader sees the old file or the new one. A failure
// before the rename leaves the stored file as it was and no temporary behind. Once the new file
// is in place, a later step that could not be made (the folder's flush, the folder opened again,
// the file read back) is writtenUnconfirmed: the next load shows the new revision, and the
// caller takes it as saved; a step that was made and found another folder or other bytes is
// durabilityFailure (or what those bytes are). Temporaries are made only under their lock held
// exclusively, so the next writer, once it holds that lock, removes those a killed writer left
// (exactly the names above with a canonical upper-case UUID, regular files of the user's;
// anything else is left alone). Readers ignore them. The root is opened from "/" one component
// at a time without following links (any link: unsafeFilesystem) and checked to be the same
// folder before and after each read and write.
//
// A large save (a text of a couple of megabytes and more) encodes the new text on a few helper
// threads and writes and fsyncs its temporary file while the stored file is still being read and
// checked; the rename waits for every check, and errors come out as the steps' order has them.
// The threads end before save returns: nothing is held between calls.
//
// Journals: a finished task is written to its journal (preserveCompletion) before the session
// file is saved, so a failed, interrupted or held-up save loses nothing; recoverableCompletions
// lists them all. A successful save removes, under the journals' lock, each journal whose record
// equals a record it has just saved, or that the saved list replaced: a record of the same id,
// prompt, provider, context and start whose updatedAt is not earlier than the journal's (the
// reader would prefer it anyway); every other journal stays. A broken journal is never
// removed or skipped: every journal operation fails with corruptCompletionJournal until it is
// dealt with outside the store. Journals and start records are both write-once records named
// after their digest (files/DigestNamedRecords.hpp): one that is a link, not a regular file, or
// has a second name or another owner is unsafeFilesystem.
//
// Run starts: a run's own record is put in a start record of its own (preserveStart) before the
// run starts, so that the send never waits for the whole list to be written; the list holding
// it is saved after. publishStart writes it the same way but leaves the folder's flush to
// flushStarts, which the Studio runs beside the run's attempt reservation: the request then waits
// for one folder flush (the reservation's), and a crash after the request leaves the
// reservation, so the task is never sent twice, even when the start's name did not reach the
// disk. A start record is the session file's form of that one running record and the one
// conversation it belongs to (holding that record's id alone, selected), revision 0.
// recoverableStarts lists them; withRunStarts adds those whose record the list does not hold yet
// (a start whose list save never landed). A successful save removes, under the start records'
// lock, each start record whose record id the saved list holds. A broken start record (a name
// that is not the prefix, 64 hexadecimal digits and ".json" fails preserveStart too) fails
// recoverableStarts with corruptRunStart, and is never removed. The counts and sizes are bounded
// as the journals are. preserveStart reads no other start: the same start again is the file of
// its name (its name is the digest of its bytes), the count is the listing's and the total the
// files' sizes, which the store object remembers by name (a start record is never rewritten)
// from recovery and from earlier starts, so a start costs the same however many are pending.
//
// Failures: every one carries a Korean sentence (what()), the case for callers and logs. A full
// disk or quota (ENOSPC, EDQUOT) is told as one and an I/O error as one, wherever it comes from
// (the folder made, a lock file, a temporary, a flush): durabilityFailure, never
// unsafeFilesystem, which is only a link, another owner or a wrong kind of file.
//
// Successful local runs: a run digests the prompt after the coordinator has wrapped it with the
// information policy, so a save accepts a local receipt's request digest equal to SHA-256 of
// the record's effectivePrompt or of its policy-wrapped form under the current policy, and keeps
// accepting records already stored or journalled under an earlier policy text. Their evidence
// links rest on the run's reservation and receipt holding the same request digest
// (NativeStudioTaskEvidenceLink.hpp).

#include "runtime/foundation/FileLock.hpp"
#include "runtime/studio/NativeStudioSessionStoreError.hpp"
#include "runtime/studio/NativeStudioTaskEvidenceLink.hpp"
#include "runtime/studio/NativeStudioTaskRecord.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

// A started run as its start record holds it.
struct NativeStudioRunStart {
    NativeStudioTaskRecord record;
    // The conversation the run belongs to; its task ids are the record's id alone.
    NativeStudioConversation conversation;

    friend bool operator==(const NativeStudioRunStart&, const NativeStudioRunStart&) = default;
};

class NativeStudioSessionStore final {
  public:
    static constexpr std::string_view sessionFileName = "native-studio-session.json";
    static constexpr std::string_view lockFileName = ".native-studio-session.lock";
    static constexpr std::string_view completionPrefix = "native-studio-pending-completion-";
    static constexpr std::string_view runStartPrefix = "native-studio-run-start-";
    static constexpr std::string_view runStartLockFileName = ".native-studio-run-start.lock";
    static constexpr std::string_view completionLockFileName = ".native-studio-pending-completion.lock";
    static constexpr std::string_view selectionFileName = "native-studio-selection.json";
    static constexpr std::size_t maximumCompletions = 10'000;
    static constexpr std::size_t maximumCompletionBytes = 67'108'864;

    // The information-policy block the task coordinator wraps prompts with.
    using PolicySupplier = std::function<std::string()>;

    // <application support root>/Tavrix/studio; nothing is touched on disk. `lockPacing` is how
    // every wait for a lock passes time (empty: the steady clock and a real sleep; a test gives a
    // clock its pause moves forward, so a held lock's waits take no real time).
    NativeStudioSessionStore();
    explicit NativeStudioSessionStore(std::filesystem::path root, PolicySupplier informationPolicy = {},
                                      FileLock::Pacing lockPacing = {});

    [[nodiscard]] const std::filesystem::path& root() const noexcept { return root_; }

    // Revision 0 with no records and no conversations when nothing is stored yet.
    [[nodiscard]] NativeStudioSessionSnapshot load() const;
    // Stores the complete record list; no conversation state keeps the stored one. Returns the
    // snapshot now stored (revision expectedRevision + 1, dates as the file holds them).
    // writtenUnconfirmed once the new file is in place but a later step could not be made: it
    // holds revision expectedRevision + 1, this list and these conversations (or the stored ones).
    NativeStudioSessionSnapshot save(const std::vector<NativeStudioTaskRecord>& records, std::int64_t expectedRevision,
                                     const std::optional<NativeStudioConversationState>& conversations);
    // Records `selectedSessionID` as the selected conversation of revision `revision` without
    // rewriting the session file (see Selection above): staleRevision when the file is at another
    // revision (known without reading it again when it is the file this store last read or
    // wrote), invalidRecords for a negative revision or an id the session file would refuse.
    void saveSelection(std::int64_t revision, const std::string& selectedSessionID);
    // Records the token usage of one finished task once; an equal usage returns the loaded
    // snapshot without writing.
    NativeStudioSessionSnapshot recordTokenUsage(const std::string& taskID, const NativeStudioTokenUsage& usage,
                                                 std::int64_t expectedRevision);

    // Waits, polling as the store's lock waits do, until no other holder has the session file's
    // lock (true: it was free, taken and let go at once; also when there is no lock file yet) or
    // `within` has passed or the process quits (false). For a caller that saves again once a
    // holder lets go. Never throws: a folder or lock that cannot be opened answers true (the save
    // that follows tells why).
    [[nodiscard]] bool awaitUnlocked(std::chrono::milliseconds within) const noexcept;

    // Makes a finished record durable in its journal (written once; a second call for the same
    // record returns without writing), under the journals' own lock: a list save, however long
    // another process holds the session file, never holds it up. writtenUnconfirmed when the
    // journal is in place but its flush or read-back could not be made.
    void preserveCompletion(const NativeStudioTaskRecord& record);
    // Every journal's record, sorted by updatedAt, startedAt, then id.
    [[nodiscard]] std::vector<NativeStudioTaskRecord> recoverableCompletions() const;

    // Makes a run's start durable in its start record (written once; the same start again
    // returns without writing). The record must be unfinished ("running" or "held"); the
    // conversation's task ids are taken as the record's id alone. invalidRecords for a record
    // or conversation the session file would refuse; recordLimitExceeded or
    // encodedSizeLimitExceeded when the start records would pass the journals' bounds;
    // writtenUnconfirmed when the record is in place but its flush or read-back failed.
    void preserveStart(const NativeStudioRunStart& start);
    // preserveStart without the folder's flush: the record is flushed, in place and read back when
    // this returns, and flushStarts makes its name durable, beside the caller's next step (a run's
    // attempt reservation) instead of before it. Its failures are preserveStart's.
    void publishStart(const NativeStudioRunStart& start);
    // Flushes the folder of the start records published; writtenUnconfirmed when it fails (they
    // stay in place).
    void flushStarts();
    // Every start record's run, sorted by the record's startedAt, then id.
    [[nodiscard]] std::vector<NativeStudioRunStart> recoverableStarts() const;
    // `snapshot` with the runs of `starts` whose record id it does not hold: each record before
    // the others (the latest start first) and its id last in its conversation, the conversation
    // added (and selected when there was none) when the snapshot has no conversation of that id.
    // A snapshot without conversations that holds records (an older file) gets the records alone.
    [[nodiscard]] static NativeStudioSessionSnapshot withRunStarts(NativeStudioSessionSnapshot snapshot,
                                                                   std::vector<NativeStudioRunStart> starts);

    // The evidence link of one task from the session file, the journals and the task's attempt
    // reservation in <root>/attempts, each read under its own lock (not one atomic view).
    // Throws this store's errors, the attempt store's errors or NativeStudioTaskEvidenceLinkError.
    [[nodiscard]] NativeStudioTaskEvidenceLink evidence(const std::string& taskID) const;
    // The links of many tasks from one load of the session file, one listing of the journals
    // and one locked pass over the attempt reservations; each result is what evidence(taskID)
    // gives or throws for that task. A failing load or listing throws for the whole call.
    [[nodiscard]] NativeStudioSessionEvidence evidence(const std::vector<std::string>& taskIDs) const;

    // The prefix, 64 lower-case hexadecimal digits and ".json".
    [[nodiscard]] static bool validCompletionName(std::string_view name);
    // The journal name of a record's encoded bytes.
    [[nodiscard]] static std::string completionName(std::string_view encodedRecord);
    // The prefix, 64 lower-case hexadecimal digits and ".json".
    [[nodiscard]] static bool validRunStartName(std::string_view name);
    // The start record's name of its encoded bytes.
    [[nodiscard]] static std::string runStartName(std::string_view encodedStart);
    // The bytes of a start record (the session file's form of its one record and conversation).
    [[nodiscard]] static std::string encodedRunStart(const NativeStudioRunStart& start);

  private:
    NativeStudioSessionSnapshot saveList(const std::vector<NativeStudioTaskRecord>& records,
                                         std::int64_t expectedRevision,
                                         const std::optional<NativeStudioConversationState>& conversations);
    void writeSelection(std::int64_t revision, const std::string& selectedSessionID);
    NativeStudioSessionSnapshot recordUsage(const std::string& taskID, const NativeStudioTokenUsage& usage,
                                            std::int64_t expectedRevision);
    void writeCompletion(const NativeStudioTaskRecord& record);
    [[nodiscard]] std::vector<NativeStudioTaskRecord> readRecoverableCompletions(int root) const;
    [[nodiscard]] bool rootStillMatches(int root) const;
    [[nodiscard]] std::optional<std::string> evidencePolicy() const;
    void requireRequestDigests(const std::vector<NativeStudioTaskRecord>& records,
                               const NativeStudioSessionSnapshot& stored, int root) const;
    void removeSavedCompletions(int root, const NativeStudioSessionSnapshot& saved) const noexcept;
    [[nodiscard]] std::vector<NativeStudioRunStart> readRunStarts(int root) const;
    void removeSavedStarts(int root, const NativeStudioSessionSnapshot& saved) const noexcept;
    void writeStart(const NativeStudioRunStart& start, bool flushFolder);

    struct StartSizes;
    struct KnownSession;
    std::filesystem::path root_;
    PolicySupplier informationPolicy_;
    FileLock::Pacing lockPacing_;
    // The sizes of the start records by name, shared by copies of the store.
    std::shared_ptr<StartSizes> startSizes_;
    // The session file last read or written and its revision.
    std::shared_ptr<KnownSession> knownSession_;
};

} // namespace tavrix
