#pragma once
// Keeps the tool revisions a person explicitly approved and confirmed, as a local ledger of
// metadata: <data root>/tool-lifecycle/approved-revisions.json (folder 0700, made only by
// persist). Storing changes no tool, registers no handler and touches no source or host; the
// approval token itself is never written, only its SHA-256.
//
// File: one JSON array of stored revisions, pretty with sorted keys and "/" unescaped, sorted by
// the revised tool's identifier, then its revision (stable); at most one entry per pair. Every
// read is bounded (16 MiB, refused before anything is read) and checks every entry (schema and
// storage words, false flags, the revision's schema, status and next authority, a lower-case hex
// token digest); one entry failing blocks load and persist alike until it is mended outside.
// Unknown keys are read and dropped at the next rewrite. Nesting deeper than 64 is not JSON here.
//
// Locking: one process-wide mutex around every load and persist, so two store objects on one
// folder never interleave; persist also holds an exclusive flock on "approved-revisions.lock"
// beside the ledger (created 0600, a regular file of the user's with one link, never removed)
// from its read to its rename, so two processes never lose each other's entries. Another holder
// keeps it for one persist at most: it is waited for, polled every 10 ms for at most `lockWait`
// and no longer once the process quits; a lock still held then is `busy` (busyText), with nothing
// read or written.
// Writing: persist reads, appends, sorts and replaces the whole file through an exclusive
// temporary ".approved-revisions-<UUID>.tmp" (0600), flushed, renamed over the ledger and the
// folder flushed: a reader, or a restart after a kill, sees the old ledger or the new one. A
// failure leaves the old file and no temporary; the temporaries a killed writer left are removed
// under the lock by the next persist. A ledger above the read bound is refused (tooLarge) before
// anything is written.
// Cost: the process keeps the ledger it last read and checked, or wrote, with each entry's text,
// keyed by the file's device, inode, size, modification and change time: a persist or load on
// that very file neither reads nor checks it again, finds the entry's place in the kept index and
// joins the kept texts, about a plain durable rewrite of the same bytes. A file changed by anyone
// else (or not in the store's order) is read and checked whole once.
// The folder is opened from "/" one component at a time without following a link.
//
// Errors: NativeToolLifecycleError (approvalRequired, persistenceConflict, invalidStoredRevision),
// NativeToolLifecycleStoreFileError for the file system, JSONDecodingError for a file that is not
// a well-formed array of stored revisions.

#include "runtime/tools/NativeToolLifecycleRecords.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

// folderUnavailable: the folder cannot be made or opened (or a component is a link); unsafeFile:
// the ledger (or its lock file) is a link, not a regular file, has a second link or another
// owner; tooLarge: above the read bound (read, or a ledger a persist would write); readFailed,
// writeFailed: the system refused a read, or a write, flush, rename or the removal of a leftover;
// busy: another holder kept the lock file for the whole wait.
TAVRIX_ERROR_CASES(NativeToolLifecycleStoreFileError, folderUnavailable, unsafeFile, tooLarge, readFailed, writeFailed,
                   busy)

class NativeToolLifecycleStore {
  public:
    static constexpr std::string_view folderName = "tool-lifecycle";
    static constexpr std::string_view fileName = "approved-revisions.json";
    static constexpr std::string_view lockFileName = "approved-revisions.lock";
    static constexpr std::size_t maximumFileBytes = 16u * 1024 * 1024;
    static constexpr std::size_t maximumDepth = 64;
    static constexpr std::chrono::milliseconds lockWait{2'000};
    // The text of `busy`.
    static constexpr std::string_view busyText =
        "다른 프로세스가 도구 승인 기록을 쓰고 있어 이번 저장은 하지 않았습니다. 잠시 후 다시 시도하세요.";

    // <dataRoot>/tool-lifecycle, or without one <tavrixRoot()>/tool-lifecycle, resolved here once.
    // Touches no file.
    explicit NativeToolLifecycleStore(std::optional<std::filesystem::path> dataRoot = std::nullopt);

    // The ledger file's location.
    [[nodiscard]] const std::filesystem::path& storeURL() const noexcept { return storeURL_; }

    // The entries in file order; none, and nothing made, without a file.
    [[nodiscard]] std::vector<NativeToolLifecycleStoredRevision> load() const;

    // Keeps `revision` under the digest of `approvalToken` and returns the ledger's entry for it.
    // approvalRequired without confirmation or without a non-empty token (nothing made);
    // invalidStoredRevision for a revision whose entry would fail the entry checks (nothing
    // written); the same entry already kept is returned without a write, another entry for the
    // same tool and revision is a persistenceConflict.
    NativeToolLifecycleStoredRevision persist(const NativeToolLifecycleRevision& revision,
                                              const std::optional<std::string>& approvalToken,
                                              bool explicitUserConfirmed) const;

    // The entry checks of every read.
    [[nodiscard]] static bool passesEntryChecks(const NativeToolLifecycleStoredRevision& entry);
    // A ledger file's bytes read and checked: JSONDecodingError, invalidStoredRevision.
    [[nodiscard]] static std::vector<NativeToolLifecycleStoredRevision> decodeLedger(std::string_view bytes);
    // The ledger file's bytes for `entries`, in the order given.
    [[nodiscard]] static std::string encodeLedger(const std::vector<NativeToolLifecycleStoredRevision>& entries);

  private:
    std::filesystem::path root_;
    std::filesystem::path storeURL_;
};

} // namespace tavrix
