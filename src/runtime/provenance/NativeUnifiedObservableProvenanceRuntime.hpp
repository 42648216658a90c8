#pragma once
// The provenance ledger of one data root: one hash-chained bundle of handle-only records for one
// root correlation id, carried through export, deletion request and tombstone to a sealed
// deletion receipt.
//
// Files, all in the data root (no subfolders): "native-unified-observable-provenance.json" (the
// bundle), "native-unified-observable-provenance-deletion-receipt.json" (the receipt, written
// once by the tombstone), "native-unified-observable-provenance.lock" (the advisory lock, never
// removed) and ".native-uop-<UUID>.tmp" temporaries. The root is opened from "/" without
// following links and made 0700; files are reached relative to it, written 0600 through a
// flushed temporary and published by rename.
//
// A bundle or receipt is read only as a regular file with one link, owned by the user (else
// unsafeFilesystem), and of at most maximumFileBytes; the writer refuses a bundle or receipt its
// reader would refuse (ledgerTooLarge, the files as they were). The bundle grows by one handle-only
// record per provenance event (a few hundred bytes to 3 KiB), so the bound holds tens of thousands
// of events of one correlation, far beyond one session's.
//
// Every operation takes the exclusive lock (waiting as long as it takes), removes the temporaries
// a killed writer left, finishes an interrupted tombstone, reads the bundle, checks, writes and
// releases: callers in one process and in several are serialised by the lock alone. A tombstone
// writes the receipt, then the bundle; a kill between the two leaves the receipt beside a
// "delete_requested" bundle, and the next operation, under the lock, finishes the tombstone when
// that receipt is exactly the one the tombstone writes (the bundle's delete request, its record
// count and last record digest, the tombstone's digest, a valid receipt digest). Any other receipt
// beside a bundle that is not tombstoned keeps every operation refused (lifecycleViolation).
//
// Cost: the process remembers the bundle it last verified or wrote for each data root, keyed by the
// file's identity (device, inode, size, modification and change time); while the file is that one, a step
// neither reads nor proves it again, checks only what it changes (an appended record, the
// lifecycle) and writes the bundle, so a step costs about a durable rewrite of the bundle's bytes.

#include "runtime/provenance/NativeUOPBundle.hpp"
#include "runtime/provenance/NativeUOPCanonical.hpp"
#include "runtime/provenance/NativeUOPRecord.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

class UniqueFd;

class NativeUnifiedObservableProvenanceRuntime {
  public:
    static constexpr std::string_view schema = NativeUOPValues::bundleSchema;
    static constexpr std::string_view deletionReceiptSchema = NativeUOPValues::deletionReceiptSchema;
    static constexpr std::string_view canonicalProfile = NativeUOPCanonical::canonicalProfile;
    static constexpr std::string_view ledger = "tavrix.unified_observable_provenance.ledger.v1";
    static constexpr std::string_view canonicalGoldenSHA256 = NativeUOPCanonical::canonicalGoldenSHA256;

    static constexpr std::string_view bundleFileName = "native-unified-observable-provenance.json";
    static constexpr std::string_view receiptFileName = "native-unified-observable-provenance-deletion-receipt.json";
    static constexpr std::string_view lockFileName = "native-unified-observable-provenance.lock";
    // The largest bundle or receipt file that is read.
    static constexpr std::size_t maximumFileBytes = 64u * 1024u * 1024u;

    // Without a data root, the user's own Tavrix folder (never the test data root). Touches nothing.
    explicit NativeUnifiedObservableProvenanceRuntime(
        std::optional<std::filesystem::path> dataRoot = std::nullopt,
        const NativeUOPSafeHandleRegistry& registry = NativeUOPSafeHandleRegistry::standard());

    [[nodiscard]] const std::filesystem::path& dataRoot() const { return dataRoot_; }

    // Creates the ledger, or returns the existing one when it was started with the same two values.
    NativeUOPBundle start(std::string_view rootCorrelationID, std::string_view retentionPolicyHandle) const;
    NativeUOPRecord append(std::string_view rootCorrelationID, std::string_view eventType, std::string_view occurredAt,
                           const NativeUOPSafeSummary& safeSummary,
                           const std::vector<std::string>& evidenceDigestRefs) const;
    NativeUOPBundle authorizeExport(std::string_view rootCorrelationID, std::string_view authorizationHandle,
                                    std::string_view authorizedAt) const;
    // As above, after checking that `exportDigest` is still the last record's digest.
    NativeUOPBundle authorizeExport(std::string_view rootCorrelationID, std::string_view authorizationHandle,
                                    std::string_view authorizedAt, std::string_view exportDigest) const;
    NativeUOPBundle requestDelete(std::string_view rootCorrelationID, std::string_view requestHandle,
                                  std::string_view requestedAt) const;
    // Removes the records, keeps a tombstone of them and writes the deletion receipt.
    NativeUOPBundle tombstone(std::string_view rootCorrelationID, std::string_view tombstoneHandle,
                              std::string_view createdAt) const;
    // As above, after checking the tombstone digest the caller computed.
    NativeUOPBundle tombstone(std::string_view rootCorrelationID, std::string_view tombstoneHandle,
                              std::string_view createdAt, std::string_view tombstoneDigest) const;
    // The bundle after the whole ledger verification.
    [[nodiscard]] NativeUOPBundle verify() const;
    // The verified receipt of a tombstoned ledger.
    [[nodiscard]] NativeUOPDeletionReceipt deletionReceipt() const;

    [[nodiscard]] static std::string canonicalBytes(const NativeUOPRecord& record) {
        return NativeUOPCanonical::canonicalBytes(record);
    }
    [[nodiscard]] static std::string canonicalGoldenBytes() { return NativeUOPCanonical::canonicalGoldenBytes(); }
    [[nodiscard]] static std::string canonicalGoldenDigest() { return NativeUOPCanonical::canonicalGoldenDigest(); }

  private:
    struct Held;
    // What the process remembers of one data root's bundle (defined with the runtime).
    struct VerifiedBundle;

    // The root and its lock, with a killed writer's temporaries removed and an interrupted
    // tombstone finished.
    [[nodiscard]] Held hold() const;
    void finishInterruptedTombstone(int root) const;
    [[nodiscard]] static NativeUOPBundle tombstoned(const NativeUOPBundle& bundle, const NativeUOPTombstone& tombstone);
    [[nodiscard]] static std::optional<NativeUOPBundle> readBundle(int root);
    [[nodiscard]] static NativeUOPDeletionReceipt readReceipt(int root);
    // The bundle after the whole ledger verification, or the one remembered for an unchanged file
    // (its receipt step still run); nothing without a bundle file.
    [[nodiscard]] std::optional<NativeUOPBundle> loadVerified(int root) const;
    // The remembered bundle itself, read and proved first unless the file is the one verified
    // last; nothing without a bundle file.
    [[nodiscard]] VerifiedBundle* keptVerified(int root) const;
    [[nodiscard]] static std::optional<VerifiedBundle>& rememberedBundle(const std::filesystem::path& dataRoot);
    [[nodiscard]] NativeUOPBundle loadExisting(int root) const;
    // The whole ledger verification; a tombstoned bundle is checked against `pendingReceipt` when
    // given, else against the receipt file. With `recordsVerified`, the record rules are skipped.
    void verifyLedger(int root, const NativeUOPBundle& bundle, const NativeUOPDeletionReceipt* pendingReceipt = nullptr,
                      bool recordsVerified = false) const;
    static void write(int root, std::string_view name, const std::string& bytes);
    // Writes the bundle file and remembers it as verified.
    void writeBundle(int root, const NativeUOPBundle& bundle) const;
    template <class Change>
    NativeUOPBundle mutate(const Held& held, std::string_view rootCorrelationID, Change&& change) const;
    NativeUOPBundle tombstoneHeld(const Held& held, std::string_view rootCorrelationID,
                                  std::string_view tombstoneHandle, std::string_view createdAt) const;

    std::filesystem::path dataRoot_;
    NativeUOPSafeHandleRegistry registry_;
};

} // namespace tavrix
