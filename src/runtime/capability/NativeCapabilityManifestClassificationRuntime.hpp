#pragma once
// Classifies capability package manifests and keeps every receipt in
// <root>/native-capability-manifest-classifications.json (0600, root 0700, made by the first
// classification): {"receipts":{key: receipt},"requestDigests":{key: request digest}}, compact
// with sorted keys and "/" unescaped, rewritten whole by every classification; no entry is ever
// removed. A request repeated under its idempotency key gets the stored receipt back; the same key
// with another request is replayConflict and changes nothing.
//
// Checks: every request is checked (and its digests taken) before any file is touched. Every load
// checks the whole ledger: equal key sets, each receipt under its own key with its request digest,
// each passing verifyReceipt. A ledger breaking a rule is storedReceiptInvalid; one that cannot be
// read or decoded (empty, not JSON, over 256 MiB) is durabilityFailure; a link, FIFO, folder, or a
// file with a second link or another owner under the name is unsafeFilesystem. Nothing repairs a
// refused ledger.
//
// Locking: one process-wide mutex (`lock()`) serialises every instance of the process. Inside it
// a classification holds an exclusive flock on "native-capability-manifest-classifications.json.lock"
// (0600, in the root) from the load to the rename, waiting at most 5 s (else durabilityFailure), so
// two processes never write a ledger that lacks the other's entry.
// Writing: ".native-capability-manifest-classifications-<UUID>.tmp" (0600, created exclusively),
// flushed, renamed over the ledger, folder flushed: a reader sees the old ledger or the new. A
// failed classification leaves the old ledger and no temporary; only a failed flush of the folder,
// after the rename, reports durabilityFailure with the new ledger in place. The temporaries a
// killed writer left are removed under the flock by the next classification.
// Cost: the ledger is one document rewritten whole by every classification and it keeps every
// receipt. The process keeps the ledger it last read and checked, or wrote, with each receipt's
// encoded text, keyed by the file's device, inode, size, modification and change time: a
// classification on that very file neither reads nor re-checks it and joins the kept texts,
// about a plain durable rewrite of the same bytes (1.1x at 10,000 receipts, a 15 MB ledger). A
// file changed by anyone else is read and checked whole once, as every call did before
// (bench/ManifestClassificationLedgerBench.cpp).
//
// Digests: SHA-256 (64 lower-case hex digits) of the compact sorted-key JSON under the snake-case
// keys. Errors: NativeCapabilityManifestClassificationError, bare cases.

#include "runtime/capability/NativeCapabilityManifestClassificationReceipt.hpp"
#include "runtime/capability/NativeCapabilityPackageManifestDocument.hpp"
#include "runtime/foundation/Error.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeCapabilityManifestClassificationError, invalidRequest, unsupportedFamily,
                   manifestDigestMismatch, replayConflict, storedReceiptInvalid, unsafeFilesystem, durabilityFailure)

struct NativeCapabilityManifestClassificationRequest {
    std::string schema = "tavrix.capability_manifest_classification.v1";
    std::string operation = "classify_capability_manifest";
    std::string executionClass = "automatic_read_only";
    NativeCapabilityPackageManifestDocument capabilityPackageManifest;
    std::string expectedManifestDigest;
    std::string idempotencyKey;
    std::string correlationID;
    std::string requestedAt;

    NativeCapabilityManifestClassificationRequest() = default;
    // The three fixed fields take their required values.
    NativeCapabilityManifestClassificationRequest(NativeCapabilityPackageManifestDocument manifest,
                                                  std::string expectedManifestDigest, std::string idempotencyKey,
                                                  std::string correlationID, std::string requestedAt);

    friend bool operator==(const NativeCapabilityManifestClassificationRequest&,
                           const NativeCapabilityManifestClassificationRequest&) = default;

    [[nodiscard]] nlohmann::json toJSON() const;
    // Every one of the eight keys is required (JSONDecodingError).
    [[nodiscard]] static NativeCapabilityManifestClassificationRequest fromJSON(const nlohmann::json& json);
};

class NativeCapabilityManifestClassificationRuntime {
  public:
    using Manifest = NativeCapabilityPackageManifestDocument;
    using Receipt = NativeCapabilityManifestClassificationReceipt;
    using Request = NativeCapabilityManifestClassificationRequest;

    static constexpr std::string_view schema = "tavrix.capability_manifest_classification.v1";
    static constexpr std::string_view ledgerFileName = "native-capability-manifest-classifications.json";
    static constexpr std::string_view lockFileName = "native-capability-manifest-classifications.json.lock";
    static constexpr std::size_t maximumLedgerBytes = 256u * 1024 * 1024;
    static constexpr std::chrono::milliseconds lockWait{5000};
    // Longest idempotency key: "classification." + key still fits the 128 characters of an
    // identifier, so every stored receipt passes the check of the next load.
    static constexpr std::size_t maximumKeyLength = 113;

    // The folder of the ledger: `dataRoot`, or without one the user's own Tavrix folder
    // (userTavrixRoot(), never the test root). `ledgerBound` is the largest ledger read or
    // written; tests make it small so that a full ledger is cheap to build. Touches no file.
    explicit NativeCapabilityManifestClassificationRuntime(std::optional<std::filesystem::path> dataRoot = std::nullopt,
                                                           std::size_t ledgerBound = maximumLedgerBytes);

    [[nodiscard]] const std::filesystem::path& root() const noexcept { return root_; }
    [[nodiscard]] std::size_t ledgerBound() const noexcept { return ledgerBound_; }

    // The process-wide lock every instance takes around a ledger update.
    [[nodiscard]] static std::mutex& lock();

    // The manifest digest, over everything but "manifest_digest", whether or not the manifest
    // passes the check.
    [[nodiscard]] static std::string canonicalManifestDigest(const Manifest& manifest);
    [[nodiscard]] static std::string trustTupleDigest(const Manifest::TrustTuple& trustTuple);
    // The digest of the whole request, the manifest in full.
    [[nodiscard]] static std::string requestDigest(const Request& request);
    // The acceptance check: the first failing rule throws invalidRequest (structure),
    // unsupportedFamily or manifestDigestMismatch, in that order.
    static void checkManifest(const Manifest& manifest);
    // The time stamp rule: "YYYY-MM-DDTHH:MM:SS" then "Z" or "+HH:MM"/"-HH:MM", a real instant.
    [[nodiscard]] static bool isInternetDateTime(std::string_view text);

    // Whether a receipt is well formed and carries its own digest.
    [[nodiscard]] static bool verifyReceipt(const Receipt& receipt);
    // That, and bound to this manifest (its digest recomputed).
    [[nodiscard]] static bool verifyReceipt(const Receipt& receipt, const Manifest& manifest);
    // That, and the answer to exactly this request.
    [[nodiscard]] static bool verifyReceipt(const Receipt& receipt, const Request& request);

    // Checks the request, then records a new receipt for its key or returns the one recorded for
    // the same request.
    [[nodiscard]] Receipt classify(const Request& request) const;

  private:
    std::filesystem::path root_;
    std::size_t ledgerBound_;
};

} // namespace tavrix
