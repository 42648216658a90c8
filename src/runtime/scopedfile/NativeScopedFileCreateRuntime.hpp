#pragma once
// Creating one new file of at most 64 KiB in a person's workspace, in three steps: prepare
// pins the target to the identities of the chosen root folder and of the target's parent and
// names the proposal by a SHA-256 digest (nothing is written); confirm turns the person's
// explicit confirmation of exactly that digest into an approval bound to this instance;
// commit checks everything again, reserves the attempt in the journal, creates the file
// exclusively, reads it back and records the outcome. It never overwrites, never creates a
// folder of the workspace, never removes what it wrote and never retries.
//
// One exception to "once per target": a create killed after its file got its name and before
// a byte was written leaves an empty file and an "outcome_unknown" record. When the target is
// still that empty file (the device and inode the journal's target note holds, and the times
// it holds: the birth time, where the file system keeps one, and the change time the file had
// once named; size 0, one link, ours), prepare accepts it (earlierOutcomeUnknown) and commit,
// under the journal lock, checks it all again, lets the new attempt's reservation replace the
// old record and writes into that same file. A file that is not empty, was replaced (a new
// file may get the old inode number, never the old birth or change time), has no note, or
// whose note holds neither time stays targetExists.
//
// Journal: <data root>/native-scoped-file-create-journal (0700, created with any missing
// ancestor 0700), one record per target, "attempt-<k>.json" (0600), k = SHA-256 of the compact
// sorted {"parentDevice","parentInode","relativePath","rootDevice","rootInode","rootPath"}: a
// target (not a content) can be attempted once. A record is one compact JSON object, keys
// sorted, "/" unescaped, no newline: "attemptKey", "byteCount", "contentSHA256", "failure"
// (a NativeScopedFileCreateError case name, only with a failure), "proposalDigest",
// "relativePath", "rootPath", "schema" ("tavrix.native_scoped_file_create_attempt.v1"),
// "status" ("outcome_unknown" or "completed_verified"). Only the empty-file check above reads
// a record back (its "attemptKey" and "status").
//
// Target note: "target-<k>.json" (0600), compact sorted {"attemptKey","device","inode","schema"
// ("tavrix.native_scoped_file_create_target.v1")}, the identity of the file the attempt made,
// with "bornSeconds"/"bornNanoseconds" (statx birth time, when kept) and, once the file has its
// name, "changedSeconds"/"changedNanoseconds" (its change time then).
// The file is made unnamed (O_TMPFILE), the note published, then the file linked to its name
// and the note written again with the change time the link gave it, so a file that has a name
// always has its note; a completed attempt removes its note. Where
// the file system has no unnamed files (or /proc is missing) the file is created by name and
// the note written right after, before the first byte: a kill between the two leaves an empty
// file without a note, which stays targetExists.
//
// Writing: the reservation is written to ".attempt-<UPPER UUID>.tmp" (exclusive, 0600),
// flushed, published with linkat (which never replaces a name: a record already there is
// duplicateAttempt) and the folder flushed, all before a byte of the target is written; later
// records replace it through a temporary of the same form (flush, rename, folder flush). A
// record is never created empty: a writer killed at any step leaves no record, an
// "outcome_unknown" one or a "completed_verified" one. The journal folder is flocked
// exclusively (waiting without a limit) from before the reservation to the end of commit,
// and temporaries a killed writer left are removed under that lock.
//
// Failures: every failure up to and including the reservation is thrown (only a failed
// reservation can leave a record behind); once reserved, commit returns a receipt,
// "completed_verified" or "outcome_unknown" with the failure, and leaves whatever it wrote.
// Synchronous, no mutable state: calls on one instance need no coordination.
//
// Linux: device numbers are the full 64-bit st_dev; the unnamed file is linked to its name
// through /proc/self/fd (linkat with AT_SYMLINK_FOLLOW), which needs no privilege.

#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/intake/NativeScopeDraft.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeScopedFileCreateError, invalidPath, broadRoot, sizeLimit, unsafeFilesystem, targetExists,
                   staleRoot, staleParent, staleProposal, confirmationRequired, duplicateAttempt, journalFailure,
                   createFailed, writeFailed, fileSyncFailed, directorySyncFailed, readbackFailed, verificationFailed,
                   interrupted)

// A prepared creation, held in memory only. The runtime checks every field again (hashes,
// attempt key, digest) whenever a proposal is handed back.
struct NativeScopedFileCreateProposal {
    std::string rootPath;
    std::string relativePath;
    std::uint64_t rootDevice = 0;
    std::uint64_t rootInode = 0;
    std::uint64_t parentDevice = 0;
    std::uint64_t parentInode = 0;
    std::string contentSHA256;
    std::int64_t byteCount = 0;
    std::string digest;
    std::optional<NativeScopeDraft> taskScope;
    std::string attemptKey;
    Bytes content;
    // Set by prepare when the target is the empty file an earlier create of it left with an
    // "outcome_unknown" record; shown to the person. commit decides again under its lock.
    bool earlierOutcomeUnknown = false;
};

class NativeScopedFileCreateRuntime;

// The person's confirmation of one proposal digest, made only by confirm.
class NativeScopedFileCreateApproval {
  public:
    [[nodiscard]] const std::string& digest() const noexcept { return digest_; }

  private:
    friend class NativeScopedFileCreateRuntime;
    NativeScopedFileCreateApproval(Uuid runtimeID, std::string digest)
        : runtimeID_(runtimeID), digest_(std::move(digest)) {}

    Uuid runtimeID_;
    std::string digest_;
};

struct NativeScopedFileCreateReceipt {
    enum class Status { completedVerified, outcomeUnknown };

    Status status = Status::outcomeUnknown;
    std::string proposalDigest;
    std::string relativePath;
    std::string contentSHA256;
    std::int64_t byteCount = 0;
    std::optional<NativeScopedFileCreateError> failure; // present exactly with outcomeUnknown

    // "completed_verified", "outcome_unknown".
    [[nodiscard]] static std::string_view text(Status status) noexcept;
    // Exactly those two texts; anything else is nothing.
    [[nodiscard]] static std::optional<Status> parseStatus(std::string_view text) noexcept;
    friend bool operator==(const NativeScopedFileCreateReceipt&, const NativeScopedFileCreateReceipt&) = default;
};

class NativeScopedFileCreateRuntime {
  public:
    static constexpr std::int64_t maximumBytes = 65'536;
    static constexpr std::size_t maximumScopeEntries = 128;
    static constexpr std::size_t writeChunkBytes = 4096;
    static constexpr std::string_view digestSchema = "tavrix.native_scoped_file_create.v1";
    static constexpr std::string_view recordSchema = "tavrix.native_scoped_file_create_attempt.v1";
    static constexpr std::string_view journalFolderName = "native-scoped-file-create-journal";
    static constexpr std::string_view temporaryPrefix = ".attempt-";
    static constexpr std::string_view temporarySuffix = ".tmp";
    static constexpr std::string_view targetSchema = "tavrix.native_scoped_file_create_target.v1";
    // A record or target note read back is at most this long.
    static constexpr std::size_t maximumJournalFileBytes = 16'384;

    // The two moments of commit at which a crash is simulated: the reservation is on disk and
    // its folder flushed, no byte of the target written (journalDurable); the first chunk of
    // the target written (firstWrite).
    enum class Checkpoint { journalDurable, firstWrite };
    // Called at each checkpoint on the committing thread; whatever it throws ends the commit
    // with an "interrupted" outcome.
    using CheckpointHook = std::function<void(Checkpoint)>;

    // A fresh runtimeID, the journal in the data root, a hook that does nothing.
    NativeScopedFileCreateRuntime();
    // For tests: `journalRoot` (absolute) replaces the whole journal folder path.
    NativeScopedFileCreateRuntime(std::filesystem::path journalRoot, CheckpointHook checkpoint);

    // The journal folder (its path only; nothing is opened).
    [[nodiscard]] std::filesystem::path journalRoot() const;

    // Checks the scope, root, path and size, opens the root and the target's parent without
    // following links and pins their identities; the target must not exist. Writes nothing.
    [[nodiscard]] NativeScopedFileCreateProposal prepare(const std::filesystem::path& root,
                                                         const std::string& relativePath, const Bytes& content,
                                                         const std::optional<NativeScopeDraft>& taskScope,
                                                         const std::optional<std::string>& selectedRootID) const;

    // confirmationRequired without explicit confirmation (before anything else), then the
    // proposal's own check, then the digest shown must be the proposal's (staleProposal).
    [[nodiscard]] NativeScopedFileCreateApproval confirm(const NativeScopedFileCreateProposal& proposal,
                                                         std::string_view expectedDigest,
                                                         bool explicitConfirmation) const;

    // Creates the file once (see the header comment). Throws up to and including the
    // reservation; returns a receipt after it.
    [[nodiscard]] NativeScopedFileCreateReceipt commit(const NativeScopedFileCreateProposal& proposal,
                                                       const std::optional<NativeScopedFileCreateApproval>& approval,
                                                       const std::optional<NativeScopeDraft>& currentTaskScope) const;

    // "attempt-" + attempt key + ".json".
    [[nodiscard]] static std::string recordName(std::string_view attemptKey);
    // "target-" + attempt key + ".json".
    [[nodiscard]] static std::string targetNoteName(std::string_view attemptKey);

  private:
    void validateRoot(const std::string& rootPath) const;
    void validateProposal(const NativeScopedFileCreateProposal& proposal) const;

    Uuid runtimeID_;
    std::optional<std::filesystem::path> journalRootOverride_;
    CheckpointHook checkpoint_;
};

} // namespace tavrix
