#pragma once
// The local service behind the bridge contract API. It reports a fixed action manifest and an
// empty permission packet, acknowledges revocations without effect, keeps hash-linked ledgers of
// permission events per verb, and records every confirmed run request as a blocked report: no
// action is ever executed, and nothing outside its own two folders is touched.
//
// Folders: with a data location D the reports live directly in D and the ledgers in
// D/state/verb-ledgers; without one, <user data root>/native-bridge-contract and
// <user data root>/state/verb-ledgers (userTavrixRoot(), never the test root). Both are made on
// first use (0700, re-moded on every open, by reads too); files are 0600.
//
// Reports: "native-bridge-contract-reports.json", {"reports":[...]} oldest first, compact with
// sorted keys, no final line feed; replaced whole through ".native-bridge-contract-<UUID>.tmp"
// (flushed, renamed, folder flushed). A run holds the exclusive flock of
// "native-bridge-contract-reports.json.lock" (0600, one NUL byte; the same 5 s deadline as the
// ledgers) from its load until the new file is in place, so a second process never drops a
// report, and removes the temporaries a killed run left. Every listing, lookup and run loads
// the file and verifies every report (identifier patterns, "blocked" texts, all-false flags,
// receipt digest by schema): one bad report makes all of them fail (storedReceiptInvalid), a
// file that does not decode, is empty or larger than 64 MiB fails with durabilityFailure, a
// linked or non-regular file, or one with a second hard link or another owner, with
// unsafeFilesystem. Nothing is repaired. A run that would write more than 64 MiB is refused with
// durabilityFailure before anything is written. A run's new file is not read back.
// Cost: the runtime remembers the file it verified or wrote last (its device, inode, size,
// modification and change time, its reports and their encoding): while the file shows that identity it is
// not read or verified again, and a run writes the remembered encoding with its report added,
// so a run costs about a plain durable rewrite of the same bytes.
//
// Verb ledgers: "<verb>.jsonl", one record a line (sorted keys, "/" unescaped, each line ending
// in a line feed; a last line without one is read as a line, and the next append writes the
// line feed before its own line). An append adds its line with O_APPEND through the shared
// line append (LineFileAppend: a sole-owned regular file, the bound checked first) and reads
// back only that line; the first line makes the file whole through ".<verb>.jsonl.<UUID>.tmp".
// The reader's bound (64 MiB) is the writer's: an append that would make the ledger larger is
// refused with durabilityFailure before anything is written, and the ledger is unchanged.
// "<verb>.jsonl.lock" (0600, one NUL byte) carries an exclusive flock. A call takes the locks of
// its verbs in ascending order under one 5 s monotonic deadline, polling every 10 ms (timeout:
// durabilityFailure); an append removes the temporaries a killed append of its verb left. A
// ledger with a second hard link or another owner is unsafeFilesystem. A read verifies every
// line (exact key sets, unique event ids, patterns, timestamps without fractions, sorted unique
// predecessors, the three digests) and, depth first, every record's ancestors in the
// predecessors' ledgers (read without their locks). A ledger breaking any rule fails every read
// and append that reaches it (storedReceiptInvalid); a line that is not JSON or does not decode
// fails with the reader's own JSONDecodingError. Appending the same event again returns the
// stored record (creation time not compared); the same event id with other content is
// invalidVerbEvent.
//
// Cost: the runtime remembers, per ledger, the records it verified, where each event id stands
// and the file's verified tail (LineFileTail: device, inode, size, modification and change time,
// a SHA-256 of the verified bytes). A step re-reads nothing of an unchanged ledger, parses only
// the lines another writer added (after hashing again the bytes it had verified), and checks the
// identity of every ledger the proven records descend from (one status call each); a ledger
// found rewritten, shortened, replaced or grown after an earlier byte changed is read whole again, and
// then every remembered ancestry is proven again. So an append costs the same at 10,000 records
// as at 100. A new runtime (or process) reads each ledger whole once.
//
// Locking: one process-wide mutex around every file operation, and the flocks above across
// processes; manifest, permissions and revoke take none and touch no file.
// Errors: NativeBridgeContractError, bare cases; encoder failures pass through unchanged.

#include "runtime/bridge/NativeBridgeContractResponse.hpp"
#include "runtime/bridge/NativePermissionEvent.hpp"
#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/FileLock.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

class NativeBridgeContractRuntime final {
  public:
    static constexpr std::string_view schema = NativeBridgeContractResponse::apiSchema;
    static constexpr std::string_view reportsFileName = "native-bridge-contract-reports.json";
    static constexpr std::size_t maximumFileBytes = 64u * 1024 * 1024;
    static constexpr std::chrono::milliseconds lockDeadline{5000};
    static constexpr std::chrono::milliseconds lockPoll{10};

    // Sets the two folders (above) and keeps the clock, which must outlive the runtime. `pacing`
    // replaces the monotonic clock and the pause of the ledger-lock wait (tests). Touches no file.
    explicit NativeBridgeContractRuntime(std::optional<std::filesystem::path> dataRoot = std::nullopt,
                                         const Clock& clock = SystemClock::shared(), FileLock::Pacing pacing = {});

    [[nodiscard]] const std::filesystem::path& root() const noexcept { return root_; }
    [[nodiscard]] const std::filesystem::path& verbRoot() const noexcept { return verbRoot_; }

    [[nodiscard]] NativeBridgeContractResponse manifest() const;
    [[nodiscard]] NativeBridgeContractResponse permissions() const;
    // invalidIdentifier; no lock, no file.
    [[nodiscard]] NativeBridgeContractResponse revoke(const std::string& permissionID) const;
    // At most `limit` (1 to 100, else invalidLimit before anything is opened) reports, newest first.
    [[nodiscard]] NativeBridgeContractResponse reports(int limit) const;
    // The first stored report with this identifier (invalidIdentifier, unknownReport).
    [[nodiscard]] NativeBridgeContractResponse report(const std::string& id) const;
    // Checks, in order: action pattern (invalidIdentifier), a manifest action (unknownAction),
    // confirmation (explicitConfirmationRequired), request and correlation identifiers and a given
    // signature (64 lower-case hex digits) (invalidIdentifier); then records a blocked report.
    [[nodiscard]] NativeBridgeContractResponse run(const std::string& actionID, bool explicitUserConfirmed,
                                                   const std::optional<std::string>& expectedPermissionScopeSignature,
                                                   bool rememberApproval, const std::string& requestID,
                                                   const std::string& correlationID) const;

    // The verified records of one verb's ledger in file order (empty without a ledger).
    [[nodiscard]] std::vector<NativePermissionEvent> permissionEvents(const std::string& verbID) const;
    // Appends one event (or replays the stored one) and returns the stored record. `createdAt`
    // defaults to the clock's time in whole UTC seconds.
    [[nodiscard]] NativePermissionEvent appendPermissionEvent(
        const std::string& verbID, const std::string& eventID, const std::string& flowID, const std::string& ownerKind,
        const std::string& ownerID, const std::string& payloadType, const NativeCanonicalJSON::Object& payload,
        std::vector<NativePermissionPredecessor> predecessors, const std::optional<std::string>& createdAt) const;

    // Lower-case hexadecimal SHA-256 of the compact sorted-key JSON ("/" unescaped).
    [[nodiscard]] static std::string canonicalDigest(const nlohmann::json& value);
    // The receipt digest of a report's unsigned form for its schema (the current form for any
    // schema but the earlier one).
    [[nodiscard]] static std::string receiptDigest(const NativeBridgeContractReport& report);
    // The checks every stored report must pass.
    [[nodiscard]] static bool verify(const NativeBridgeContractReport& report);
    // The three digests of an event as its fields give them.
    [[nodiscard]] static std::string payloadDigest(const NativeCanonicalJSON::Object& payload);
    [[nodiscard]] static std::string recordDigest(const NativePermissionEvent& event);
    [[nodiscard]] static std::string connectionDigest(const NativePermissionEvent& event);
    // The field checks and digests of one stored record of `expectedVerb`'s ledger.
    [[nodiscard]] static bool verify(const NativePermissionEvent& event, std::string_view expectedVerb);
    [[nodiscard]] static bool validVerb(std::string_view verb);

    // What the runtime remembers of the ledgers it verified (shared by copies of the runtime).
    struct VerbLedgerCache;
    // What the runtime remembers of the reports file it verified or wrote last.
    struct ReportsCache;

  private:
    std::filesystem::path root_;
    std::filesystem::path verbRoot_;
    const Clock* clock_;
    FileLock::Pacing pacing_;
    std::shared_ptr<VerbLedgerCache> verbCache_;
    std::shared_ptr<ReportsCache> reportsCache_;
};

} // namespace tavrix
