#pragma once
// Brings the workspace session up at every start and records its close. One object, immutable
// after construction, keeps three files directly in its data root (default
// <user data home>/Tavrix; the test data-root override does not apply to it):
//   session-continuity-snapshot.json  the last signed NativeSessionSnapshot
//   session-continuity-index.json     a NativeSessionIndex naming it (written, never read back)
//   decision-provenance-ledger.jsonl  one NativeDecisionProvenanceReceipt per line, in append order
// All three are compact sorted-key JSON (PlatformJSON::compactSorted), files 0600 in the root.
//
// Root: created (with missing parents, 0700) only by ensureRoot, i.e. by a save or an append;
// it is opened from "/" one component at a time without following a link, and a root that is
// a link or not a folder is unsafeFilesystem. Restoring and listing create nothing: a missing
// root or file reads as "nothing stored".
// Writing: the ledger's first line, the snapshot and the index are written whole through a
// temporary "<prefix>-<upper-case UUID>.tmp" in the root (prefixes ".session-snapshot",
// ".session-index", ".provenance"; files/ names it, with the UUID of one identifier drawn from
// nextID, or a random one when the drawn text is no UUID): written, flushed, renamed over the
// target, folder flushed. A reader sees the old file or the new one. A target name that holds
// a link or anything but a regular file is refused (unsafeFilesystem) and left as it is. The
// snapshot and index are two replacements: a failed index write leaves the new snapshot beside
// the former index. Every writer holds an exclusive flock on ".session-continuity.lock" (0600,
// created on the first write, never removed; the wait is unbounded, writes are short) while its
// temporary file exists, so whoever holds it knows every "<prefix>-<UUID>.tmp" of the three
// prefixes, the UUID in upper case or in the lower case earlier versions wrote, to be a killed
// writer's leftover and removes it before writing. A close may be given a wait of its own
// instead (the application's quit): a lock still held when it has passed is writersBusy,
// nothing written.
// Ledger recovery (moveLedgerAside, which the application asks for when the ledger does not
// list): under the writers' lock the ledger is renamed to
// "decision-provenance-ledger.jsonl.corrupt_<whole seconds since 1970>" (never over an existing
// name) and an empty ledger is published in its place (0600, through a ".provenance-" temporary,
// never over a name), the folder flushed. A kill between the two leaves no ledger, which reads as
// an empty one and is made again by the next append.
// Reading: the snapshot and the ledger must be regular files of the current user with one
// link (else unsafeFilesystem), opened without following a link and without waiting on a pipe,
// and no larger than maximumSnapshotBytes / maximumLedgerBytes (else snapshotCorrupt), checked
// on the open descriptor before anything is read.
// Ledger: records are independent (no chain): each carries the SHA-256 of its own decision
// summary. An append adds its line at the end of an existing ledger (files/LineFileAppend: one
// O_APPEND write and a flush, a failed write cut back; the ledger must be a regular file of ours
// with one link, else unsafeFilesystem; one that would pass maximumLedgerBytes with the line is
// refused, snapshotCorrupt, and left as it is), so a close costs the same at 10,000 lines as at
// 100 (bench/SessionContinuityLedgerBench.cpp); a listing
// checks the form of every line and fails (snapshotCorrupt) on the first one it cannot accept.
// Lines are split at LF, CR, CRLF, VT, FF, U+0085, U+2028 and U+2029, so an append refuses
// (invalidReceipt) a receipt whose text holds one of the last three, which the writer leaves raw.
// An append whose ledger lost its final line feed (a crash, a hand edit) writes one before its
// record, so the old last record stays a line of its own.
// Concurrency: writers take the lock above; an append reads the ledger under it, so two appends
// at once both keep their records. Readers take no lock.
// Failures: NativeSessionContinuityBootstrapError only; see each operation.

#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/session/NativeBootstrapDocuments.hpp"
#include "runtime/session/NativeSessionContinuityBootstrapError.hpp"
#include "runtime/session/NativeSessionContinuityRecords.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

class NativeSessionContinuityBootstrapRuntime {
  public:
    static constexpr std::string_view schema = NativeSessionContinuity::schema;
    static constexpr std::string_view snapshotFileName = "session-continuity-snapshot.json";
    static constexpr std::string_view indexFileName = "session-continuity-index.json";
    static constexpr std::string_view ledgerFileName = "decision-provenance-ledger.jsonl";
    static constexpr TemporaryPrefix snapshotTemporaries{".session-snapshot-"};
    static constexpr TemporaryPrefix indexTemporaries{".session-index-"};
    static constexpr TemporaryPrefix ledgerTemporaries{".provenance-"};
    // What a moved ledger's name adds to the ledger's: this, then whole seconds since 1970.
    static constexpr std::string_view movedLedgerExtension = ".corrupt_";
    static constexpr std::string_view lockFileName = ".session-continuity.lock";
    // The fixed `source` of every receipt this runtime writes.
    static constexpr std::string_view receiptSource = "tavrix.native_session_continuity_runtime";
    // A snapshot is a few hundred bytes; anything near this bound was not written here.
    static constexpr std::size_t maximumSnapshotBytes = 1024 * 1024;
    // The ledger grows by three short lines per launch; a file past this bound is not read.
    static constexpr std::size_t maximumLedgerBytes = 256 * 1024 * 1024;

    // The default data root: <user data home>/Tavrix, the data home resolved to its physical
    // form when the root is opened.
    [[nodiscard]] static std::filesystem::path defaultDataRoot();
    // ISO 8601 UTC without fractional seconds, e.g. 2026-12-15T22:24:00Z.
    [[nodiscard]] static std::string defaultNow();
    // A fresh random UUID, lower case.
    [[nodiscard]] static std::string defaultNextID();

    // Unset arguments take the defaults above. Touches no file.
    explicit NativeSessionContinuityBootstrapRuntime(std::optional<std::filesystem::path> dataRoot = std::nullopt,
                                                     std::function<std::string()> now = {},
                                                     std::function<std::string()> nextID = {});

    const std::filesystem::path dataRoot;
    const std::function<std::string()> now;
    const std::function<std::string()> nextID;

    // Bootstrap ------------------------------------------------------------------------------

    // Decides ready, degraded or blocked from the readiness, restores the last valid snapshot
    // (or opens the safe default scene "today"/"safe-default"), reports stale tasks, saves the new
    // snapshot unless blocked, and appends two receipts. invalidReceipt, before anything is read
    // or written, for a correlation id outside the identifier pattern or a platform other than
    // "macos", "windows", "source_contract_fixture" or "linux". A restore failure only selects the
    // safe default; a failure of ensureRoot, save or an append is passed on (nothing is rolled back).
    [[nodiscard]] NativeBootstrapResult bootstrap(const std::string& correlationID,
                                                  const NativeBootstrapReadiness& readiness) const;

    // Snapshot store ---------------------------------------------------------------------------

    // Signs and writes the snapshot, then the index; returns the signed snapshot. invalidSnapshot
    // (nothing written) when it cannot be signed.
    NativeSessionSnapshot save(const NativeSessionSnapshot& snapshot) const;
    // The stored snapshot, or nothing when there is no snapshot file. unsafeFilesystem for a link
    // or anything but a sole regular file; snapshotCorrupt when it cannot be read, decoded or
    // verified; futureSchema for a version above 1. A snapshot signed over the older four-flag
    // privacy block comes back re-signed in the current form (the file is left as it is).
    [[nodiscard]] std::optional<NativeSessionSnapshot> restoreSnapshot() const;
    // Creates the root when nothing is there (0700, with missing parents); unsafeFilesystem when
    // it cannot be created or opened, or is a link or not a folder.
    void ensureRoot() const;

    // The snapshot with `schema`, version 1, sorted tasks and its digest set; invalidSnapshot for
    // a version other than 1 or a snapshot that is not valid.
    [[nodiscard]] static NativeSessionSnapshot signedSnapshot(const NativeSessionSnapshot& snapshot);
    // The rules a stored or signed snapshot must keep (its version and digest aside).
    [[nodiscard]] static bool valid(const NativeSessionSnapshot& snapshot);
    // Lower-case hexadecimal SHA-256 of the record's compact sorted-key JSON.
    [[nodiscard]] static std::string digest(const nlohmann::json& record);
    // The digests a snapshot may be signed with: over the current seven-flag form and over the
    // older four-flag form (both with the tasks sorted).
    [[nodiscard]] static std::string unsignedDigest(const NativeSessionSnapshot& snapshot);
    [[nodiscard]] static std::string legacyUnsignedDigest(const NativeSessionSnapshot& snapshot);

    // Provenance ledger ----------------------------------------------------------------------

    // Appends the close receipt of a session (event session.closed). invalidReceipt, nothing
    // written, for an id or outcome outside the identifier pattern. With `lockWait` the writers'
    // lock is waited for that long at most (writersBusy, nothing written, when another writer
    // keeps it), and no quit of the process ends the wait sooner.
    NativeDecisionProvenanceReceipt
    closeSession(const std::string& sessionID, const std::optional<std::string>& parentSessionID,
                 const std::string& correlationID, const std::string& outcome,
                 std::optional<std::chrono::milliseconds> lockWait = std::nullopt) const;
    // Every receipt in file order; empty, creating nothing, when there is no ledger.
    // unsafeFilesystem for a link or anything but a sole regular file; snapshotCorrupt when it is
    // not UTF-8, too large, or any line fails to decode or is not valid.
    [[nodiscard]] std::vector<NativeDecisionProvenanceReceipt> listReceipts() const;
    // The rules every ledger record keeps. The digest's form is checked, not recomputed.
    [[nodiscard]] static bool valid(const NativeDecisionProvenanceReceipt& receipt);
    // Moves the ledger aside to its name + movedLedgerExtension + `epochSeconds` and publishes an
    // empty ledger in its place (see the header); gives the name it was moved to, or nothing,
    // creating nothing, when there is no root or no ledger. unsafeFilesystem when the root cannot
    // be opened or the lock not taken; ledgerMoveFailed when the ledger cannot be moved (a moved
    // ledger of the same second among them: the ledger stays); ledgerReplacementFailed when the
    // empty ledger cannot be published (the damaged one stays moved).
    // Both keep the errno of the call that failed and name the file in their message.
    [[nodiscard]] std::optional<std::string> moveLedgerAside(std::int64_t epochSeconds) const;

  private:
    NativeDecisionProvenanceReceipt append(const std::string& session, const std::optional<std::string>& parent,
                                           const std::string& correlation, NativeProvenanceEvent event,
                                           std::vector<std::string> evidence, NativeDecisionSummary summary,
                                           std::optional<std::chrono::milliseconds> lockWait = std::nullopt) const;
    [[nodiscard]] NativeBootstrapResult
    makeResult(const std::string& current, const std::optional<std::string>& previous,
               std::vector<NativeBootstrapState> trace, const std::optional<NativeSessionSnapshot>& snapshot,
               const std::string& restore, const std::string& restoreState, const std::string& reason,
               const std::vector<std::string>& stale, const std::string& correlation,
               const NativeBootstrapReadiness& readiness, NativeBootstrapState final) const;
    [[nodiscard]] std::vector<NativeBootstrapCheck> checkList(const NativeBootstrapReadiness& readiness) const;

    struct OpenedRoot;
    struct WriterLock;
    // The root opened (created when missing) for writing.
    [[nodiscard]] OpenedRoot openEnsuredRoot() const;
    // The writers' lock, waited for (without a limit, or within `wait`: writersBusy after it);
    // killed writers' temporaries are removed once it is held. unsafeFilesystem when the lock
    // file is not a sole regular file or cannot be locked, or the root cannot be listed or a
    // leftover removed.
    [[nodiscard]] WriterLock lockWriters(const OpenedRoot& root,
                                         std::optional<std::chrono::milliseconds> wait = std::nullopt) const;
    // The root opened for reading, or nothing when it does not exist.
    [[nodiscard]] std::optional<OpenedRoot> openExistingRoot() const;
    // The file's bytes, or nothing when it does not exist.
    [[nodiscard]] std::optional<Bytes> readStored(const OpenedRoot& root, std::string_view name,
                                                  std::size_t maximumBytes) const;
    void atomicWrite(const OpenedRoot& root, std::string_view bytes, std::string_view target,
                     const TemporaryPrefix& temporaries) const;
    // The UUID of a temporary's name: one identifier drawn from nextID, or a random UUID when
    // the text drawn is no UUID (an injected source of other identifiers).
    [[nodiscard]] Uuid temporaryID() const;
    [[nodiscard]] std::filesystem::path physicalRoot() const;

    bool resolveDataHome_;
};

} // namespace tavrix
