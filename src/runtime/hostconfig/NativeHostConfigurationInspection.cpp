// Looking at a target and at a transaction's artifact folder without changing anything: every file
// is read twice, with the directory chain checked before and after the second reading.
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/hostconfig/NativeHostConfigurationModel.hpp"
#include "runtime/json/PlatformJSON.hpp"

namespace tavrix::NativeHostConfigurationTransaction {

namespace {

using nlohmann::json;

// Names inside the artifact folder; the target's own name comes from the request.
constexpr const char* receiptName = "receipt.json";
constexpr const char* backupName = "backup";
constexpr const char* stagedName = "staged";

// The four files of one reading, in reading order.
struct Reading {
    // An empty optional means that no such file was found, which is kept apart from a file of zero
    // bytes.
    std::optional<Snapshot> receipt;
    std::optional<Snapshot> target;
    std::optional<Snapshot> backup;
    std::optional<Snapshot> staged;
};

// The artifact folder pinned as a direct child of the target's directory.
struct OpenedFolder {
    std::vector<std::string> parts;
    // The directories leading to the artifact folder as first seen; checkChain holds them to this
    // record later.
    std::vector<DirectoryRecord> chain;
    // Both descriptors stay open for the whole inspection, so the first and second readings look
    // into the same two directories.
    UniqueFd parent;
    UniqueFd folder;
};

// Records the chain first, opens both directories, then requires the chain's last two records to
// be those directories. A mismatch is a stale plan.
OpenedFolder openFolder(const std::string& hostID, const Path& targetURL, const Path& scopeRoot,
                        const Path& artifactDirectory) {
    OpenedFolder opened;
    opened.parts = inspectionParts(hostID, targetURL, scopeRoot, artifactDirectory);
    opened.chain = absoluteDirectoryChain(artifactDirectory);
    opened.parent = openAbsoluteDirectory(parentPath(targetURL.native()));
    opened.folder = openAbsoluteDirectory(artifactDirectory);
    // Must stay ahead of the index below, which would wrap around on a chain of one record.
    if (opened.chain.size() < 2 ||
        !sameFile(opened.chain.back().identity, ChosenFolder::identity(opened.folder.get())) ||
        !sameFile(opened.chain[opened.chain.size() - 2].identity, ChosenFolder::identity(opened.parent.get()))) {
        raise(FailureCase::stalePlan);
    }
    // Checked after the opens, so that a directory changed while they ran is noticed before any
    // file is read.
    checkChain(opened.chain);
    return opened;
}

// The target is read from its own directory, the other three from the artifact folder. The receipt
// limit is a parameter because the two inspections use different ones; both readings of one
// inspection must use the same.
Reading readAll(const OpenedFolder& opened, std::int64_t receiptLimit) {
    Reading reading;
    reading.receipt = selectedOrNil(receiptName, opened.folder.get(), receiptLimit);
    reading.target = selectedOrNil(opened.parts.back(), opened.parent.get(), maximumTargetBytes);
    reading.backup = selectedOrNil(backupName, opened.folder.get(), maximumTargetBytes);
    reading.staged = selectedOrNil(stagedName, opened.folder.get(), maximumTargetBytes);
    return reading;
}

// The second reading must find every file exactly as the first did.
void readAgain(const OpenedFolder& opened, const Reading& first, std::int64_t receiptLimit) {
    checkChain(opened.chain);
    const Reading second = readAll(opened, receiptLimit);
    // The optionals are passed as they are, so a file that appeared or vanished between the
    // readings is compared as well.
    sameSnapshot(first.receipt, second.receipt);
    sameSnapshot(first.target, second.target);
    sameSnapshot(first.backup, second.backup);
    sameSnapshot(first.staged, second.staged);
    checkChain(opened.chain);
}

std::optional<Bytes> bytesOf(const std::optional<Snapshot>& snapshot) {
    return snapshot ? std::optional<Bytes>(snapshot->bytes) : std::nullopt;
}

// Judges a finished reading against the receipt's hashes without touching the disk. The reading
// must hold a receipt, as it is dereferenced unchecked; both callers get here only after parsing
// one.
Inspection verdict(const ReceiptFields& fields, const Reading& reading, const std::string& hostID,
                   const Path& targetURL, const Path& artifactDirectory) {
    Inspection inspection;
    inspection.operation = fields.operation;
    inspection.hostID = hostID;
    inspection.targetURL = targetURL;
    inspection.artifactDirectory = artifactDirectory;
    inspection.receiptSHA256 = sha256Hex(reading.receipt->bytes);
    inspection.originalPlanSHA256 = fields.originalPlan;
    // This operation is meant to leave no target, so a file found there is "different" whatever
    // its bytes.
    if (fields.operation == "restore_absence") {
        inspection.targetStatus = reading.target ? "different" : "absent";
    } else {
        inspection.targetStatus = byteStatus(bytesOf(reading.target), fields.afterHash);
    }
    inspection.backupStatus = byteStatus(bytesOf(reading.backup), fields.beforeHash);
    // Held to the before hash like the backup, not to the after hash: under a receipt the staged
    // name is judged as the file that the target displaced.
    inspection.displacedStatus = byteStatus(bytesOf(reading.staged), fields.beforeHash);
    // "not_applicable" is good enough for the backup and the displaced file but not for the
    // target. One "different" among the three makes the whole result
    // "observed_local_bytes_differ".
    const auto settled = [](const std::string& status) { return status == "matching" || status == "not_applicable"; };
    const bool match = (inspection.targetStatus == "matching" || inspection.targetStatus == "absent") &&
                       settled(inspection.backupStatus) && settled(inspection.displacedStatus);
    inspection.status = match ? "observed_local_bytes_match" : "observed_local_bytes_differ";
    // Recorded even when the target differs, so the caller can tell what is there now; left empty
    // when there is no target.
    if (reading.target) {
        inspection.currentTargetSHA256 = sha256Hex(reading.target->bytes);
    }
    return inspection;
}

// Size and hash are given together or not at all. An empty file is "present" with 0 bytes and a
// hash.
ArtifactFileObservation observation(const std::optional<Snapshot>& snapshot) {
    if (!snapshot) {
        return ArtifactFileObservation{"absent", std::nullopt, std::nullopt};
    }
    return ArtifactFileObservation{"present", static_cast<std::int64_t>(snapshot->bytes.size()),
                                   sha256Hex(snapshot->bytes)};
}

// Has three answers: nothing when either file is absent, otherwise whether the bytes are equal.
// Two empty files are equal; two absent ones give no answer.
std::optional<bool> sameBytes(const std::optional<Snapshot>& a, const std::optional<Snapshot>& b) {
    if (!a || !b) {
        return std::nullopt;
    }
    return a->bytes == b->bytes;
}

// Unknown values are written as null rather than left out, so the object has the same keys for
// present and absent files.
json observationObject(const ArtifactFileObservation& file) {
    return json{{"status", file.status},
                {"bytes", file.byteCount ? json(*file.byteCount) : json(nullptr)},
                {"sha256", file.sha256 ? json(*file.sha256) : json(nullptr)}};
}

} // namespace

// Gives nothing both when a directory on the way to the target is missing and when the file itself
// is. An empty file gives empty bytes instead, and callers must keep the two apart.
std::optional<Bytes> read(const Path& targetURL, const Path& scopeRoot) {
    const std::vector<std::string> parts = relativeParts(targetURL, scopeRoot);
    const UniqueFd scope = openAbsoluteDirectory(scopeRoot);
    const ParentWalk walk = walkParent(scope.get(), scopeRoot, parts, true);
    if (!walk.missing.empty()) {
        return std::nullopt;
    }
    return bytesOf(selectedOrNil(parts.back(), walk.directory.get(), maximumTargetBytes));
}

// The strict inspection: without an accepted receipt it throws and returns nothing.
// inspectArtifacts is the one that reports on a folder whose receipt is missing or not accepted.
Inspection inspect(const std::string& hostID, const Path& targetURL, const Path& scopeRoot,
                   const Path& artifactDirectory, const AfterRead& afterRead) {
    const OpenedFolder opened = openFolder(hostID, targetURL, scopeRoot, artifactDirectory);
    const auto receipt = selectedOrNil(receiptName, opened.folder.get(), maximumTargetBytes);
    // The receipt was read under the target's limit, so its own limit has to be applied here.
    if (!receipt || static_cast<std::int64_t>(receipt->bytes.size()) > maximumReceiptBytes) {
        raise(FailureCase::invalidRequest);
    }
    // Parsed before the other files are read, so a receipt that is not accepted ends the call
    // early.
    const ReceiptFields fields = parseReceipt(receipt->bytes, hostID, targetURL, scopeRoot, artifactDirectory);
    Reading first;
    first.receipt = receipt;
    first.target = selectedOrNil(opened.parts.back(), opened.parent.get(), maximumTargetBytes);
    first.backup = selectedOrNil(backupName, opened.folder.get(), maximumTargetBytes);
    first.staged = selectedOrNil(stagedName, opened.folder.get(), maximumTargetBytes);
    // Runs between the two readings, so a change made by the callback is one that the second
    // reading has to notice.
    if (afterRead) {
        afterRead();
    }
    readAgain(opened, first, maximumTargetBytes);
    // Uses the first reading, which the second has just confirmed; judging before readAgain could
    // report on files that were still changing.
    return verdict(fields, first, hostID, targetURL, artifactDirectory);
}

// Reads all four files first and then tries the receipt, so a missing or refused one still leaves
// sizes, hashes and comparisons to report.
ArtifactInspection inspectArtifacts(const std::string& hostID, const Path& targetURL, const Path& scopeRoot,
                                    const Path& artifactDirectory, const AfterRead& afterRead) {
    const OpenedFolder opened = openFolder(hostID, targetURL, scopeRoot, artifactDirectory);
    const Reading first = readAll(opened, maximumReceiptBytes);
    std::optional<ReceiptFields> fields;
    if (first.receipt) {
        // Only a Failure is absorbed, leaving fields empty; other exceptions end the inspection.
        try {
            fields = parseReceipt(first.receipt->bytes, hostID, targetURL, scopeRoot, artifactDirectory);
        } catch (const Failure&) {
            // A receipt that is not accepted is reported as "invalid".
            noteDroppedError("host configuration receipt");
        }
    }
    if (afterRead) {
        afterRead();
    }
    // Runs whether or not the receipt was accepted: even an unattributed folder is reported only
    // if it held still.
    readAgain(opened, first, maximumReceiptBytes);

    ArtifactInspection inspection;
    inspection.hostID = hostID;
    inspection.targetURL = targetURL;
    inspection.artifactDirectory = artifactDirectory;
    if (fields) {
        // The overall status is copied from this verdict, so the two cannot disagree.
        inspection.receiptInspection = verdict(*fields, first, hostID, targetURL, artifactDirectory);
        inspection.status = inspection.receiptInspection->status;
        inspection.receiptStatus = "valid";
    } else {
        inspection.status = "observed_unattributed_artifacts";
        // With no fields, the presence of the file alone separates a refused receipt from none at
        // all.
        inspection.receiptStatus = first.receipt ? "invalid" : "missing";
    }
    inspection.receipt = observation(first.receipt);
    inspection.target = observation(first.target);
    inspection.backup = observation(first.backup);
    inspection.staged = observation(first.staged);
    inspection.targetMatchesBackup = sameBytes(first.target, first.backup);
    inspection.targetMatchesStaged = sameBytes(first.target, first.staged);
    inspection.backupMatchesStaged = sameBytes(first.backup, first.staged);
    return inspection;
}

// Fingerprints the folder's contents, leaving the target out so that a change to the target alone
// does not alter the result. Sorted keys and compact output give equal observations the same bytes
// and so the same hash.
std::string sourceObservationHash(const ArtifactInspection& inspection) {
    const json document{{"receipt_status", inspection.receiptStatus},
                        {"receipt", observationObject(inspection.receipt)},
                        {"backup", observationObject(inspection.backup)},
                        {"staged", observationObject(inspection.staged)}};
    return sha256Hex(PlatformJSON::compactSorted(document));
}

// Confirms that the folder picked as a recovery source still looks as it did when the plan was
// made. A plan without a selected recovery passes at once, while one that has a selection but no
// source folder is an invalid request.
void validateSelectedSource(const Plan& plan) {
    if (!plan.selectedRecovery) {
        return;
    }
    if (!plan.recoverySource) {
        raise(FailureCase::invalidRequest);
    }
    validateDependencies(plan.dependencies);
    // Inspects the folder afresh and compares the result with the status and hash stored in the
    // plan. A staged file that has grown by one byte changes the hash, and the plan is stale.
    const ArtifactInspection fresh =
        inspectArtifacts(plan.hostID, plan.targetURL, plan.scopeRoot, *plan.recoverySource);
    if (fresh.receiptStatus != plan.selectedRecovery->receiptStatus ||
        sourceObservationHash(fresh) != plan.selectedRecovery->observationSHA256) {
        raise(FailureCase::stalePlan);
    }
    // Checked a second time because the inspection takes a while, and a dependency may have
    // changed since the first check.
    validateDependencies(plan.dependencies);
}

} // namespace tavrix::NativeHostConfigurationTransaction
