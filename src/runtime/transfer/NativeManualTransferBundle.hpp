#pragma once
// Copies files a person selected under a local folder into a new, self-checking bundle
// folder, in two steps: `prepare` checks the selection, reads every file once and returns
// a Plan whose digest the person approves; `execute` reads everything again, refuses any
// change, writes the bundle, reads it back and returns a Receipt. Nothing here touches
// the network, changes a source file, or restores or applies anything.
//
// Bundle: <destination>/tavrix-transfer-<plan digest>/ (0700, created once, never reused),
// holding only files created exclusively with mode 0600:
//   payload-0000 ... payload-NNNN  the selected bytes, in plan order;
//   manifest.json                  {"schema": "tavrix.native_manual_transfer_manifest.v2", plan digest,
//                                   roots, mode, categories, consent, entries, claim boundary};
//   SHA256SUMS                     "<hex>  manifest.json\n" then "<hex>  payload-%04d\n" per entry;
//   receipt.json                   {"schema": "tavrix.native_manual_transfer_receipt.v1",
//                                   "status": "local_bytes_observed", ...}.
// The JSON documents are the platform writer's compact sorted form with "/" unescaped.
// No lock: concurrent change is caught by identity and hash comparisons at every step, and
// only one execution can create the bundle folder (a second one gets destinationExists).
// A failure before the folder exists writes nothing; a later one leaves the partial
// folder for inspection, never cleaned up or reused.

#include "runtime/foundation/Bytes.hpp"
#include "runtime/session/NativeExportSensitivity.hpp"
#include "runtime/transfer/NativeManualTransfer.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::NativeManualTransfer {

inline constexpr std::string_view planSchema = "tavrix.native_manual_transfer_plan.v3";
inline constexpr std::string_view manifestSchema = "tavrix.native_manual_transfer_manifest.v2";
inline constexpr std::string_view receiptSchema = "tavrix.native_manual_transfer_receipt.v1";
inline constexpr std::string_view claimBoundary =
    "Selected bytes only; not remote sync, restoration, authentication or provider effect.";
inline constexpr std::int64_t maximumFileBytes = 4194304;
inline constexpr std::int64_t maximumTotalBytes = 33554432;
inline constexpr std::size_t maximumSelectedFiles = 128;

// "skills", "sessions", "knowledge", "ledgers"; everything else is "workspace".
[[nodiscard]] const std::set<std::string>& categories();
// "vault_only", "full_workspace", "custom".
[[nodiscard]] const std::set<std::string>& supportedModes();

struct Options {
    std::string mode;
    std::set<std::string> enabledCategories;
    bool sessionContentApproved = false;
    friend bool operator==(const Options&, const Options&) = default;
};

struct Entry {
    std::string relativePath; // normalization form C
    std::string category;
    std::int64_t byteCount = 0;
    std::string sha256;
    NativeExportSensitivity::Assessment sensitivity;
    Identity identity;
    friend bool operator==(const Entry&, const Entry&) = default;
};

struct Plan {
    std::string digest;
    std::filesystem::path sourceRoot;
    std::filesystem::path destinationRoot;
    std::vector<Entry> entries;
    Options options;
    Identity sourceIdentity;
    Identity destinationIdentity;

    [[nodiscard]] std::int64_t totalBytes() const;
    // "tavrix-transfer-" + digest.
    [[nodiscard]] std::string bundleName() const;
    friend bool operator==(const Plan&, const Plan&) = default;
};

struct Receipt {
    std::string status = "verified_local_copy";
    std::filesystem::path bundleURL;
    std::string planSHA256;
    std::int64_t fileCount = 0;
    std::int64_t bytes = 0;
    bool networkCalled = false;
    bool sourceMutated = false;
    friend bool operator==(const Receipt&, const Receipt&) = default;
};

// The category of a relative path: a path naming "sessions" or "runs" is "sessions", else the
// first of its parts that is a category; then the source folder's own last name (the folders above
// it never count: a project under ~/knowledge/app is no knowledge folder); else "workspace".
// Never fails.
[[nodiscard]] std::string category(std::string_view relativePath,
                                   const std::optional<std::filesystem::path>& sourceRoot = std::nullopt);

// Checks the request, reads every selected file (4 MiB each, 32 MiB in total) and returns
// the plan with its digest. Failure cases; a JSON writer error passes through.
[[nodiscard]] Plan prepare(const std::filesystem::path& sourceRoot, const std::vector<std::string>& relativePaths,
                           const std::filesystem::path& destinationRoot, const Options& options);

// Writes and verifies the bundle for a plan whose digest the person approved.
// `afterPayloadWrite` runs after each payload file; `afterReceiptWrite` runs after the
// receipt file and may throw (its error passes through).
[[nodiscard]] Receipt execute(const Plan& plan, std::string_view approvedDigest,
                              const std::function<void()>& afterPayloadWrite = {},
                              const std::function<void()>& afterReceiptWrite = {});

// The "SHA256SUMS" bytes: the manifest's line first, then one per payload hash as given.
[[nodiscard]] Bytes checksumFile(ByteView manifest, const std::vector<std::string>& payloadHashes);

// "payload-%04d" of a zero-based index.
[[nodiscard]] std::string payloadName(std::size_t index);

} // namespace tavrix::NativeManualTransfer
