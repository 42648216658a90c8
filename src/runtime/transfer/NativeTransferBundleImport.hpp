#pragma once
// Importing a verified transfer bundle into a new local folder, in two steps:
// `prepareImport` re-inspects the bundle, pins the identities of the bundle, its files and
// the destination folder, and names the plan by the SHA-256 of a canonical plan document;
// `executeImport` runs only with that digest, creates <destination>/tavrix-import-<digest>/
// (0700) exclusively and writes
//   files/<relative path>   each entry's bytes (folders 0700, files 0600, created exclusively);
//   import-manifest.json    {"schema": "tavrix.native_transfer_import_manifest.v1", ...};
//   receipt.json            {"schema": "tavrix.native_transfer_import_receipt.v1", ...};
// reading everything back and re-inspecting the bundle three times. The imported folder is
// inert data: nothing in it is applied, run or read back into the application. A failed
// execution leaves what it created for inspection; nothing is removed or overwritten.
// Failures are NativeManualTransfer::Failure cases; those of the inspection, of the file
// primitives, of the callbacks and of the JSON writer pass through.

#include "runtime/transfer/NativeManualTransfer.hpp"
#include "runtime/transfer/NativeTransferBundleInspection.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tavrix::NativeTransferBundle {

inline constexpr std::string_view importPlanSchema = "tavrix.native_transfer_import_plan.v1";
inline constexpr std::string_view importManifestSchema = "tavrix.native_transfer_import_manifest.v1";
inline constexpr std::string_view importReceiptSchema = "tavrix.native_transfer_import_receipt.v1";
inline constexpr std::string_view importPrefix = "tavrix-import-";

struct ImportPlan {
    std::string digest;
    Inspection inspection; // as re-inspected while planning
    std::filesystem::path destinationRoot;
    NativeManualTransfer::Identity destinationIdentity;

    // "tavrix-import-" + digest.
    [[nodiscard]] std::string bundleName() const;
    friend bool operator==(const ImportPlan&, const ImportPlan&) = default;
};

struct ImportReceipt {
    std::string status = "verified_local_import";
    std::filesystem::path bundleURL; // the new import folder
    std::string planSHA256;
    std::int64_t fileCount = 0;
    std::int64_t bytes = 0;
    bool networkCalled = false;
    bool operationalStateActivated = false;
    friend bool operator==(const ImportReceipt&, const ImportReceipt&) = default;
};

// invalidRequest when the bundle and the destination folder are, hold or lie in each other;
// stalePlan when the bundle or the destination changed.
[[nodiscard]] ImportPlan prepareImport(const Inspection& inspection, const std::filesystem::path& destinationRoot);

// approvalRequired unless `approvedDigest` is the plan's digest exactly; destinationExists
// when the import folder is already there. `afterPayloadWrite` runs after each entry is
// written, `afterReceiptWrite` after "receipt.json" is written and before it is read back.
[[nodiscard]] ImportReceipt executeImport(const ImportPlan& plan, std::string_view approvedDigest,
                                          const std::function<void()>& afterPayloadWrite = {},
                                          const std::function<void()>& afterReceiptWrite = {});

} // namespace tavrix::NativeTransferBundle
