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
// file, its journals and the selection record: readers (load, recoverableCompletions) take it
// shared when the lock file exists and read without it otherwise; writers (save,
// recordTokenUsage, preserveCompletion, saveSelection) create it and take it exclusively. Start
// records have a lock of their own, never the session file's, so that a start never waits for a
// list save however long it holds the session file: preserveStart takes it exclusively,
// recoverableStarts shared, and a save takes it briefly after its own write to remove the starts
// its list holds (the only order in which both are held: session lock, then start lock). A writer
// refuses a lock file that has a second name or another owner (unsafeFilesystem) before it sets
// its mode to 0600. Every wait polls every 10 ms for at most 2 s on the monotonic clock, then
// lockTimeout.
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
// before the rename leaves the stored file as it was and no temporary behind. Temporaries are
// made only under the exclusive lock, so the next writer, once it holds the lock, removes those
// a killed writer left (exactly the two names above with a canonical upper-case UUID, regular
// files of the user's; anything else is left alone). Readers ignore them. The root is
// opened from "/" one component at a time without following links (any link: unsafeFilesystem)
// and checked to be the same folder before and after each read and write.
//
// A large save (a text of a couple of megabytes and more) encodes the new text on a few helper
// threads and writes and fsyncs its temporary file while the stored file is still being read and
// checked; the rename waits for every check, and errors come out as the steps' order has them.
// The threads end before save returns: nothing is held between calls.
//
// Journals: a finished task is written to its journal (preserveCompletion) before the session
// file is saved, so a failed or interrupted save loses nothing; recoverableCompletions lists
// them all. A successful save removes, under its exclusive lock, each journal whose record
// equals a record it has just saved, or that the saved list replaced: a record of the same id,
// prompt, provider, context and start whose updatedAt is not earlier than the journal's (the
// reader would prefer it anyway); every other journal stays. A broken journal is never
// removed or skipped: every journal operation fails with corruptCompletionJournal until it is
// dealt with outside the store.
//
// Run starts: a run's own record is made durable in a start record of its own (preserveStart)
// before the run starts, so that the send never waits for the whole list to be written; the
// list holding it is saved after. A start record is the session file's form of that one
// running record and the one conversation it belongs to (holding that record's id alone,
// selected), revision 0. recoverableStarts lists them; withRunStarts adds those whose record the
// list does not hold yet (a start whose list save never landed). A successful save removes,
// under its exclusive lock, each start record whose record id the saved list holds. A broken
// start record (a name that is not the prefix, 64 hexadecimal digits and ".json" fails
// preserveStart too) fails recoverableStarts with corruptCompletionJournal, and is never
// removed. The counts and sizes are bounded as the journals are. preserveStart reads no other
// start: the same start again is the file of its name (its name is the digest of its bytes),
// the count is the listing's and the total the files' sizes, which the store object remembers by
// name (a start record is never rewritten) from recovery and from earlier starts, so a start
// costs the same however many are pending. Its failures carry a Korean sentence (what()); a full
// disk, a quota or an I/O error is durabilityFailure, never unsafeFilesystem; a failure once the
// record was renamed into place (the folder flush, the read-back) is writtenUnconfirmed: the
// start is there and the caller takes it as made.
//
// Successful local runs: a run digests the prompt after the coordinator has wrapped it with the
// information policy, so a save accepts a local receipt's request digest equal to SHA-256 of
// the record's effectivePrompt or of its policy-wrapped form under the current policy, and keeps
// accepting records already stored or journalled under an earlier policy text. Their evidence
// links rest on the run's reservation and receipt holding the same request digest
// (NativeStudioTaskEvidenceLink.hpp).

#include "runtime/studio/NativeStudioSessionStoreError.hpp"
#include "runtime/studio/NativeStudioTaskEvidenceLink.hpp"
#include "runtime/studio/NativeStudioTaskRecord.hpp"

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
    static constexpr std::string_view selectionFileName = "native-studio-selection.json";
    static constexpr std::size_t maximumCompletions = 10'000;
    static constexpr std::size_t maximumCompletionBytes = 67'108'864;

    // The information-policy block the task coordinator wraps prompts with.
    using PolicySupplier = std::function<std::string()>;

    // <application support root>/Tavrix/studio; nothing is touched on disk.
    NativeStudioSessionStore();
    explicit NativeStudioSessionStore(std::filesystem::path root, PolicySupplier informationPolicy = {});

    [[nodiscard]] const std::filesystem::path& root() const noexcept { return root_; }

    // Revision 0 with no records and no conversations when nothing is stored yet.
    [[nodiscard]] NativeStudioSessionSnapshot load() const;
    // Stores the complete record list; no conversation state keeps the stored one. Returns the
    // snapshot now stored (revision expectedRevision + 1, dates as the file holds them).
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

    // Makes a finished record durable in its journal (written once; a second call for the same
    // record returns without writing).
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
    [[nodiscard]] std::vector<NativeStudioTaskRecord> readRecoverableCompletions(int root) const;
    [[nodiscard]] bool rootStillMatches(int root) const;
    [[nodiscard]] std::optional<std::string> evidencePolicy() const;
    void requireRequestDigests(const std::vector<NativeStudioTaskRecord>& records,
                               const NativeStudioSessionSnapshot& stored, int root) const;
    void removeSavedCompletions(int root, const NativeStudioSessionSnapshot& saved) const noexcept;
    [[nodiscard]] std::vector<NativeStudioRunStart> readRunStarts(int root) const;
    void removeSavedStarts(int root, const NativeStudioSessionSnapshot& saved) const noexcept;
    void writeStart(const NativeStudioRunStart& start);

    struct StartSizes;
    struct KnownSession;
    std::filesystem::path root_;
    PolicySupplier informationPolicy_;
    // The sizes of the start records by name, shared by copies of the store.
    std::shared_ptr<StartSizes> startSizes_;
    // The session file last read or written and its revision.
    std::shared_ptr<KnownSession> knownSession_;
};

} // namespace tavrix
