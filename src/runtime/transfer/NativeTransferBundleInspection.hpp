#pragma once
// Proving a transfer bundle folder byte by byte: exactly the files its manifest names,
// canonical JSON with exact key sets, consistent digests and sizes, paths that are safe to
// recreate, session content read only with consent, and no file, name or folder that
// changed between the reads. Nothing is written. An Inspection says only that the local
// bytes are consistent: who made the bundle, whether the transfer completed and any
// provider effect stay unproven (its three proof flags are always false).
// Failures are NativeManualTransfer::Failure cases.

#include "runtime/foundation/Bytes.hpp"
#include "runtime/transfer/NativeManualTransfer.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::NativeTransferBundle {

inline constexpr std::string_view manifestSchemaV1 = "tavrix.native_manual_transfer_manifest.v1";
inline constexpr std::string_view manifestSchemaV2 = "tavrix.native_manual_transfer_manifest.v2";
inline constexpr std::string_view bundlePrefix = "tavrix-transfer-";
inline constexpr std::int64_t maximumDocumentBytes = 524288;
inline constexpr std::int64_t maximumChecksumBytes = 16384;

struct Entry {
    std::string relativePath;
    std::string category;
    std::int64_t byteCount = 0;
    std::string sha256;
    std::string payload; // "payload-%04d" of the entry's position
    friend bool operator==(const Entry&, const Entry&) = default;
};

struct Inspection {
    std::string status = "verified_bundle_bytes";
    std::filesystem::path bundleURL;
    std::string manifestSHA256;
    std::string receiptSHA256;
    std::string originalPlanSHA256;
    std::vector<Entry> entries;
    bool sourceAuthenticationProven = false;
    bool originalTransactionCompletionProven = false;
    bool providerEffectProven = false;
    NativeManualTransfer::Identity bundleIdentity;
    // Manifest, receipt, each payload in entry order, then "SHA256SUMS" in version 2.
    std::vector<NativeManualTransfer::Identity> fileIdentities;
    bool sessionContentApproved = false;
    std::vector<Bytes> payloads; // in entry order

    [[nodiscard]] std::int64_t totalBytes() const;
    friend bool operator==(const Inspection&, const Inspection&) = default;
};

// A manifest as read: its values once every rule that needs only its own bytes holds.
struct Manifest {
    int version = 2; // 1 or 2
    std::string planSHA256;
    std::string sourceRoot;
    std::string destinationRoot;
    std::string mode;
    std::vector<std::string> enabledCategories;
    bool sessionContentApproved = false;
    std::vector<Entry> entries;
    std::string claimBoundary;

    [[nodiscard]] std::int64_t totalBytes() const;
    friend bool operator==(const Manifest&, const Manifest&) = default;
};

// The manifest's bytes checked on their own: canonical form, keys, values, roots, entries,
// categories, the mode's rules and the path set. invalidBundle; unsafePath for a root or a
// relative path; sizeLimit past 32 MiB in all.
[[nodiscard]] Manifest readManifest(ByteView bytes);
// The canonical bytes of a manifest (what readManifest accepts reads back to these).
[[nodiscard]] Bytes manifestBytes(const Manifest& manifest);

// Opens, reads twice and proves the bundle folder. `expectedManifestSHA256`, when given,
// must be hash text (invalidRequest) and equal the manifest's digest (invalidBundle).
// `afterPayloadRead` runs after each payload's first read was checked; its failure ends
// the inspection and passes through.
[[nodiscard]] Inspection inspect(const std::filesystem::path& bundleURL,
                                 const std::optional<std::string>& expectedManifestSHA256, bool sessionContentApproved,
                                 const std::function<void()>& afterPayloadRead = {});

} // namespace tavrix::NativeTransferBundle
