/*
 * Recreates the files of an inspected bundle inside a new folder, after a plan has been approved
 * by its digest. prepareImport and executeImport both begin with revalidate, which inspects the
 * bundle again and insists on the same result. executeImport then writes the payloads of that
 * fresh inspection below "files", adds an import manifest, checks everything, writes a receipt and
 * checks again. Descriptors fix where the writing happens, while requireFolder confirms that the
 * paths still lead to those folders.
 */
#include "runtime/transfer/NativeTransferBundleImport.hpp"

#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/transfer/NativeManualTransferBundle.hpp"
#include "runtime/transfer/NativeTransferBundle.hpp"

#include <cerrno>
#include <nlohmann/json.hpp>
#include <vector>

namespace tavrix::NativeTransferBundle {

namespace {

using NativeManualTransfer::Failure;
using NativeManualTransfer::Identity;
using NativeManualTransfer::raise;
using nlohmann::json;

// Throws instead of returning a result, so code after a call can rely on the condition, as
// reconstruct does when it takes parts.back().
void require(bool holds, Failure failure) {
    if (!holds) {
        raise(failure);
    }
}

// The descriptor closes on return; what remains is a snapshot for later comparison.
Identity folderIdentity(const std::filesystem::path& folder) {
    const UniqueFd opened = NativeManualTransfer::openDirectory(folder);
    return NativeManualTransfer::identity(opened.get());
}

// The folder at `path` is still the one opened earlier.
void requireFolder(const std::filesystem::path& path, const Identity& expected) {
    require(folderIdentity(path).sameFile(expected), Failure::stalePlan);
}

Bytes serialize(const json& document) { return toBytes(PlatformJSON::compactSorted(document)); }

// A fresh inspection of the same bundle that finds every file and the folder unchanged.
Inspection revalidate(const Inspection& inspection) {
    // Passes on the earlier manifest hash and consent, so the bundle is inspected on the same
    // terms as before.
    Inspection fresh = inspect(inspection.bundleURL, inspection.manifestSHA256, inspection.sessionContentApproved);
    // The folder is compared with sameFile, the files by their whole identities. The list
    // comparison also covers their number and order.
    require(fresh.bundleIdentity.sameFile(inspection.bundleIdentity) &&
                fresh.receiptSHA256 == inspection.receiptSHA256 && fresh.fileIdentities == inspection.fileIdentities,
            Failure::stalePlan);
    return fresh;
}

// The entries are not listed: the manifest and receipt hashes and the file identities stand for
// them. The destination root is written as given, so another spelling of the same folder yields
// another digest and needs its own approval.
json planDocument(const Inspection& inspection, const std::filesystem::path& destinationRoot,
                  const Identity& destination) {
    json identities = json::array();
    for (const Identity& file : inspection.fileIdentities) {
        identities.push_back(file.dictionary());
    }
    return json{
        {"schema", std::string(importPlanSchema)},
        {"bundle_path", inspection.bundleURL.native()},
        {"manifest_sha256", inspection.manifestSHA256},
        {"receipt_sha256", inspection.receiptSHA256},
        {"bundle_identity", inspection.bundleIdentity.dictionary()},
        {"file_identities", std::move(identities)},
        {"destination_root", destinationRoot.native()},
        {"destination_device", destination.device},
        {"destination_inode", destination.inode},
        {"session_content_approved", inspection.sessionContentApproved},
        {"operational_state_activated", false},
    };
}

// Names the bundle by the hashes of its manifest and receipt, so an import can be matched with its
// source later. The false flags are fixed statements, not results of a check.
json importManifest(const std::string& planSHA256, const Inspection& inspection) {
    json entries = json::array();
    for (const Entry& entry : inspection.entries) {
        entries.push_back(
            json{{"relative_path", entry.relativePath}, {"byte_count", entry.byteCount}, {"sha256", entry.sha256}});
    }
    return json{
        {"schema", std::string(importManifestSchema)},
        {"import_plan_sha256", planSHA256},
        {"source_manifest_sha256", inspection.manifestSHA256},
        {"source_receipt_sha256", inspection.receiptSHA256},
        {"entries", std::move(entries)},
        {"network_called", false},
        {"operational_state_activated", false},
        {"source_authentication_proven", false},
    };
}

// Says "observed" because the last verification follows the writing of this document; only the
// ImportReceipt returned by executeImport reports a verified import.
json importReceipt(const std::string& planSHA256, const std::string& manifestSHA256, const Inspection& inspection) {
    return json{
        {"schema", std::string(importReceiptSchema)}, {"status", "import_bytes_observed"},
        {"import_plan_sha256", planSHA256},           {"import_manifest_sha256", manifestSHA256},
        {"file_count", inspection.entries.size()},    {"bytes", inspection.totalBytes()},
        {"transaction_completion_proven", false},     {"network_called", false},
        {"operational_state_activated", false},       {"provider_effect_proven", false},
    };
}

// Writes one entry's bytes at its relative path below `files`, creating missing folders
// (0700; one that exists already is taken as it is), then flushes every folder it passed,
// deepest first, and `files` last.
void reconstruct(ByteView bytes, std::string_view relativePath, int files) {
    // For "skills/a/b.md" the loop opens "skills" and then "a", the file is written in "a", and
    // the flushes go "a", "skills", files.
    const std::vector<std::string> parts = NativeTransferBundle::nonEmptyParts(relativePath);
    require(!parts.empty(), Failure::invalidBundle);
    std::vector<UniqueFd> opened;
    int current = files;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        // An existing folder is normal here, as several entries can share one.
        if (sys::mkdirat(current, parts[i].c_str(), 0700) != 0 && errno != EEXIST) {
            raise(Failure::ioFailure);
        }
        // Goes one part at a time from the folder just opened, so each step of the path is
        // checked. An existing name that is not a folder fails here and is reported as unsafePath.
        UniqueFd next(sys::openat(current, parts[i].c_str(), DescriptorWalk::directoryFlags));
        require(static_cast<bool>(next), Failure::unsafePath);
        // current only borrows the descriptor. Its owner moves into opened and must stay there
        // until the write and the flushes are done.
        current = next.get();
        opened.push_back(std::move(next));
    }
    NativeManualTransfer::writeNew(bytes, parts.back(), current);
    for (auto it = opened.rbegin(); it != opened.rend(); ++it) {
        require(sys::fsync(it->get()) == 0, Failure::ioFailure);
    }
    require(sys::fsync(files) == 0, Failure::ioFailure);
}

// Every entry below `files` has its byte count and digest.
void verifyEntries(const Inspection& inspection, int files) {
    // Reads the files back from disk by their relative paths instead of relying on the buffers
    // that were written. A refused read keeps its own case; only a wrong size or hash becomes
    // verificationFailed.
    for (const Entry& entry : inspection.entries) {
        const Bytes bytes =
            NativeManualTransfer::readSelected(entry.relativePath, files, NativeManualTransfer::maximumFileBytes).bytes;
        require(static_cast<std::int64_t>(bytes.size()) == entry.byteCount &&
                    NativeManualTransfer::hash(bytes) == entry.sha256,
                Failure::verificationFailed);
    }
}

// Compares whole contents, and reads no more than maximumDocumentBytes.
void verifyDocument(const std::string& name, int folder, const Bytes& written) {
    require(NativeManualTransfer::readSelected(name, folder, maximumDocumentBytes).bytes == written,
            Failure::verificationFailed);
}

// A new folder `name` in `parent` (0700), opened without following links and confirmed by its
// full path. `exists` is the failure when the name is taken.
UniqueFd makeFolder(int parent, const std::string& name, const std::filesystem::path& path, Failure exists,
                    Identity& identity) {
    if (sys::mkdirat(parent, name.c_str(), 0700) != 0) {
        // The caller chooses the case for a taken name: the import folder may exist from an
        // earlier run, whereas "files" sits in a folder created a moment before.
        raise(errno == EEXIST ? exists : Failure::ioFailure);
    }
    UniqueFd folder(sys::openat(parent, name.c_str(), DescriptorWalk::directoryFlags));
    require(static_cast<bool>(folder), Failure::ioFailure);
    // Handed back through the parameter so that the caller can check the same path again after
    // writing.
    identity = NativeManualTransfer::identity(folder.get());
    requireFolder(path, identity);
    return folder;
}

} // namespace

std::string ImportPlan::bundleName() const { return std::string(importPrefix) + digest; }

// Writes nothing. The plan carries the fresh inspection, not the one passed in, and executeImport
// compares against that.
ImportPlan prepareImport(const Inspection& inspection, const std::filesystem::path& destinationRoot) {
    Inspection fresh = revalidate(inspection);
    Identity destinationIdentity;
    {
        const UniqueFd destination = NativeManualTransfer::openDirectory(destinationRoot);
        const UniqueFd bundle = NativeManualTransfer::openDirectory(fresh.bundleURL);
        destinationIdentity = NativeManualTransfer::identity(destination.get());
        const Identity bundleIdentity = NativeManualTransfer::identity(bundle.get());
        // Neither folder may lie in the other, since an import written into the bundle would
        // change the very folder being read.
        require(!NativeManualTransfer::isWithin(bundle.get(), destinationIdentity) &&
                    !NativeManualTransfer::isWithin(destination.get(), bundleIdentity),
                Failure::invalidRequest);
    }
    requireFolder(destinationRoot, destinationIdentity);

    ImportPlan plan;
    // Has to precede the move below, which leaves fresh without usable contents.
    plan.digest = NativeManualTransfer::hash(serialize(planDocument(fresh, destinationRoot, destinationIdentity)));
    plan.inspection = std::move(fresh);
    plan.destinationRoot = destinationRoot;
    plan.destinationIdentity = destinationIdentity;
    return plan;
}

// Expects a plan from prepareImport, whose stored digest is compared with the approved one. Errors
// from the hooks pass through and leave the files written so far.
ImportReceipt executeImport(const ImportPlan& plan, std::string_view approvedDigest,
                            const std::function<void()>& afterPayloadWrite,
                            const std::function<void()>& afterReceiptWrite) {
    require(approvedDigest == plan.digest, Failure::approvalRequired);
    // The payloads written below come from this inspection, so they are the bytes read and
    // compared now, not those held since planning.
    const Inspection inspection = revalidate(plan.inspection);

    const UniqueFd destination = NativeManualTransfer::openDirectory(plan.destinationRoot);
    // Checks the opened folder first and then, by opening it again, the path.
    require(NativeManualTransfer::identity(destination.get()).sameFile(plan.destinationIdentity), Failure::stalePlan);
    requireFolder(plan.destinationRoot, plan.destinationIdentity);

    // From here on a failure leaves what was created for inspection.
    const std::string name = plan.bundleName();
    const std::filesystem::path importPath = plan.destinationRoot / name;
    const std::filesystem::path filesPath = importPath / "files";
    Identity importIdentity;
    const UniqueFd importFolder =
        makeFolder(destination.get(), name, importPath, Failure::destinationExists, importIdentity);
    Identity filesIdentity;
    const UniqueFd files = makeFolder(importFolder.get(), "files", filesPath, Failure::ioFailure, filesIdentity);

    for (std::size_t i = 0; i < inspection.entries.size(); ++i) {
        // payloads and entries run in parallel: the same index gives the bytes and the place they
        // belong.
        reconstruct(inspection.payloads[i], inspection.entries[i].relativePath, files.get());
        if (afterPayloadWrite) {
            afterPayloadWrite();
        }
    }
    const Bytes manifest = serialize(importManifest(plan.digest, inspection));
    NativeManualTransfer::writeNew(manifest, "import-manifest.json", importFolder.get());

    // The files, the manifest, the source bundle and the three folders are all checked before a
    // receipt exists, so a failure up to here leaves an import without one.
    verifyEntries(inspection, files.get());
    verifyDocument("import-manifest.json", importFolder.get(), manifest);
    // The result is dropped; the call matters for the stalePlan it throws when the bundle has
    // changed.
    std::ignore = revalidate(plan.inspection);
    requireFolder(plan.destinationRoot, plan.destinationIdentity);
    requireFolder(importPath, importIdentity);
    requireFolder(filesPath, filesIdentity);
    // Flushes from the inside out, so that each folder's entries are stored before the name that
    // leads to them.
    require(sys::fsync(files.get()) == 0 && sys::fsync(importFolder.get()) == 0 && sys::fsync(destination.get()) == 0,
            Failure::ioFailure);

    const Bytes receipt = serialize(importReceipt(plan.digest, NativeManualTransfer::hash(manifest), inspection));
    NativeManualTransfer::writeNew(receipt, "receipt.json", importFolder.get());
    if (afterReceiptWrite) {
        afterReceiptWrite();
    }
    // A receipt that is missing or refused by the read gets the same case as one with wrong bytes.
    try {
        verifyDocument("receipt.json", importFolder.get(), receipt);
    } catch (const Error<Failure>&) {
        raise(Failure::verificationFailed);
    }
    require(sys::fsync(importFolder.get()) == 0, Failure::verificationFailed);

    // Repeats the checks because the receipt hook and other programs may have changed something
    // since the first pass.
    verifyEntries(inspection, files.get());
    verifyDocument("import-manifest.json", importFolder.get(), manifest);
    std::ignore = revalidate(plan.inspection);
    requireFolder(importPath, importIdentity);
    requireFolder(filesPath, filesIdentity);

    return ImportReceipt{
        .status = "verified_local_import",
        .bundleURL = importPath,
        .planSHA256 = plan.digest,
        .fileCount = static_cast<std::int64_t>(inspection.entries.size()),
        .bytes = inspection.totalBytes(),
        .networkCalled = false,
        .operationalStateActivated = false,
    };
}

} // namespace tavrix::NativeTransferBundle
