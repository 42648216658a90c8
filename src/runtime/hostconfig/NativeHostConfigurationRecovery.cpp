// Turning an artifact folder back into a change of its target: restore original and restore
// selected plan an ordinary transaction fed with the folder as recovery source; absence recovery
// moves the created file away into a new folder by its own apply.
//
// Linux: the move is renameat2(RENAME_NOREPLACE) from the target's directory into the new folder,
// so an existing "staged" there is never replaced.
#include "runtime/hostconfig/NativeHostConfigurationRecovery.hpp"

#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/hostconfig/NativeHostConfigurationModel.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <unistd.h>

namespace tavrix::NativeHostConfigurationTransaction {

namespace {

namespace NMT = ChosenFolder;

// O_NONBLOCK keeps the open from hanging if a FIFO has taken the file's name, and O_NOFOLLOW makes
// it fail on a symbolic link.
constexpr int hostConfigurationRecoveryFileOpenFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
constexpr int hostConfigurationRecoveryDirectoryOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Path inFolder(const Path& folder, const char* name) { return Path(folder.native() + "/" + name); }

// An absent file stays nullopt and therefore never equals the digest of an empty file.
std::optional<std::string> digestOf(const std::optional<Bytes>& bytes) {
    return bytes ? std::optional<std::string>(sha256Hex(*bytes)) : std::nullopt;
}

// Compares two reads of the target made at different times. Two absent reads count as equal;
// absent against empty does not.
void requireSameTarget(const std::optional<Bytes>& first, const std::optional<Bytes>& second) {
    if (first != second) {
        raise(FailureCase::stalePlan);
    }
}

void hostConfigurationRecoveryRun(const std::function<void()>& hook) {
    // Calling an empty std::function would throw, so an unset hook is skipped.
    if (hook) {
        hook();
    }
}

// What the absence apply re-checks after every step that changes the file system.
struct AbsenceChecks {
    // The plan and the name are references and the descriptor is borrowed, so all three must
    // outlive this object.
    const AbsenceRecoveryPlan& plan;
    int parent;
    const std::string& name;

    void operator()() const {
        const Plan& transaction = plan.transaction;
        // The directory chain is checked before and after the files are examined, so a change to
        // it in between is noticed as well. The source folder comes last.
        checkChain(transaction.directoryChain);
        validateDependencies(transaction.dependencies);
        validateTarget(transaction, name, parent, false);
        validateSelectedSource(transaction);
        checkChain(transaction.directoryChain);
        validateAbsenceSource(plan);
    }
};

// What verifyMoved needs once the rename has happened. It owns nothing: both descriptors and all
// references belong to the running apply.
struct Moved {
    const AbsenceRecoveryPlan& plan;
    int parent;
    const std::string& name;
    const std::string& folderPath;
    const Identity& folderIdentity;
    int folder;
};

// The proof that the target has gone into the new folder unchanged.
void verifyMoved(const Moved& m) {
    const Plan& transaction = m.plan.transaction;
    checkChain(transaction.directoryChain);
    // The folder is checked by path against the identity taken from its descriptor, since the
    // result will report the path.
    requireArtifact(m.folderPath, m.folderIdentity);
    validateDependencies(transaction.dependencies);
    validateAbsenceSource(m.plan);

    // The target's name must be free. A file that another process created there after the move
    // makes the recovery unverified.
    if (selectedOrNil(m.name, m.parent, maximumTargetBytes)) {
        raise(FailureCase::stalePlan);
    }
    // Equal bytes are not enough: a rename keeps the file's identity, so "staged" must be the very
    // file that was planned. A copy with the same content fails here.
    const auto staged = selectedOrNil("staged", m.folder, maximumTargetBytes);
    if (!staged || staged->bytes != *transaction.before || !transaction.targetIdentity ||
        !sameFile(staged->identity, *transaction.targetIdentity)) {
        raise(FailureCase::stalePlan);
    }
    // The backup is a separate new file, so only its bytes can be compared.
    const Snapshot backup = NMT::readSelected("backup", m.folder, maximumTargetBytes);
    if (backup.bytes != *transaction.before) {
        raise(FailureCase::stalePlan);
    }
    const FileMetadata moved = checkedTargetMetadata("staged", m.folder, staged->identity);
    // A rename leaves mode, owner, group and attributes alone, so any difference means someone
    // else changed the file. Wrapping the values in optionals makes a value missing from the plan
    // a mismatch.
    if (std::optional(moved.mode) != transaction.targetMode || std::optional(moved.uid) != transaction.targetUID ||
        std::optional(moved.gid) != transaction.targetGID || moved.attributes != transaction.targetAttributes) {
        raise(FailureCase::stalePlan);
    }
    checkArtifactFile(m.folder, "backup");
    // Repeated because the chain or the dependencies could have changed while the files above were
    // read.
    checkChain(transaction.directoryChain);
    validateDependencies(transaction.dependencies);
}

} // namespace

// ---- Restore original ----

RecoveryPlan prepareRecovery(const std::string& hostID, const Path& targetURL, const Path& scopeRoot,
                             const Path& artifactDirectory) {
    // Two inspections enclose the planning. Both must find "backup" and "staged" matching, and the
    // second must see the same receipt and target as the first.
    const Inspection first = inspect(hostID, targetURL, scopeRoot, artifactDirectory);
    if (first.backupStatus != "matching" || first.displacedStatus != "matching") {
        raise(FailureCase::invalidRequest);
    }
    const Path staged = inFolder(artifactDirectory, "staged");
    const Snapshot source = readAbsoluteFile(staged, maximumTargetBytes);
    const std::optional<Bytes> current = read(targetURL, scopeRoot);
    // Ties the bytes just read to the inspected state; otherwise the plan could be built on a
    // target that changed between the two reads.
    if (digestOf(current) != first.currentTargetSHA256) {
        raise(FailureCase::stalePlan);
    }
    // All three files of the folder become dependencies of the plan, and the bytes of "staged"
    // become the new content of the target.
    Plan transaction =
        prepare(hostID, targetURL, scopeRoot, current, source.bytes,
                {staged, inFolder(artifactDirectory, "backup"), inFolder(artifactDirectory, "receipt.json")}, staged,
                artifactDirectory, first.receiptSHA256, false, std::nullopt, MetadataPolicy::strictCopy);
    const Inspection second = inspect(hostID, targetURL, scopeRoot, artifactDirectory);
    if (second.receiptSHA256 != first.receiptSHA256 || second.currentTargetSHA256 != first.currentTargetSHA256 ||
        second.backupStatus != "matching" || second.displacedStatus != "matching") {
        raise(FailureCase::stalePlan);
    }
    return RecoveryPlan{std::move(transaction), artifactDirectory, first.receiptSHA256};
}

Result applyRecovery(const RecoveryPlan& plan, const std::string& approvedDigest) {
    // The approval is tested before the disk is read. Planning again then shows whether the state
    // is still the one approved, and equal digests let the original plan go on to the ordinary
    // apply.
    if (approvedDigest != plan.digest()) {
        raise(FailureCase::approvalRequired);
    }
    const RecoveryPlan fresh =
        prepareRecovery(plan.hostID(), plan.targetURL(), plan.scopeRoot(), plan.artifactDirectory);
    if (fresh.digest() != plan.digest()) {
        raise(FailureCase::stalePlan);
    }
    return apply(plan.transaction, approvedDigest);
}

// ---- Restore selected ----

SelectedRecoveryPlan prepareSelectedRecovery(const std::string& hostID, const Path& targetURL, const Path& scopeRoot,
                                             const Path& artifactDirectory, const std::string& sourceFileName) {
    // The name becomes part of a path below, so nothing but these two literals is let through.
    if (sourceFileName != "backup" && sourceFileName != "staged") {
        raise(FailureCase::invalidRequest);
    }
    const ArtifactInspection inspection = inspectArtifacts(hostID, targetURL, scopeRoot, artifactDirectory);
    // This way is only for folders whose receipt cannot be used; one with a valid receipt is
    // refused.
    if (inspection.receiptStatus != "missing" && inspection.receiptStatus != "invalid") {
        raise(FailureCase::invalidRequest);
    }
    const ArtifactFileObservation& chosen = sourceFileName == "backup" ? inspection.backup : inspection.staged;
    if (chosen.status != "present") {
        raise(FailureCase::invalidRequest);
    }
    const Path sourcePath = inFolder(artifactDirectory, sourceFileName.c_str());
    const Snapshot source = readAbsoluteFile(sourcePath, maximumTargetBytes);
    const std::optional<Bytes> current = read(targetURL, scopeRoot);
    // The source and the target are read again after the inspection, and both must still have the
    // digests it recorded. An unrecorded digest is nullopt and so never matches.
    if (std::optional(sha256Hex(source.bytes)) != chosen.sha256 || digestOf(current) != inspection.target.sha256) {
        raise(FailureCase::stalePlan);
    }
    // Carries the inspected state into the plan as one hash, which the receipt later records as
    // the source observation.
    const std::string observation = sourceObservationHash(inspection);

    std::vector<Path> dependencies;
    const std::pair<const char*, const ArtifactFileObservation*> files[] = {
        {"receipt.json", &inspection.receipt}, {"backup", &inspection.backup}, {"staged", &inspection.staged}};
    for (const auto& [name, file] : files) {
        // Only files that were found can be dependencies. With a missing receipt and both other
        // files present, the list holds "backup" and "staged".
        if (file->status == "present") {
            dependencies.push_back(inFolder(artifactDirectory, name));
        }
    }
    Plan transaction = prepare(hostID, targetURL, scopeRoot, current, source.bytes, dependencies, sourcePath,
                               artifactDirectory, inspection.receipt.sha256, false,
                               SelectedRecoveryContext{sourceFileName, inspection.receiptStatus, observation},
                               MetadataPolicy::strictCopy);
    // Planning took time, so the source and the target are both examined once more before the plan
    // is handed out.
    validateSelectedSource(transaction);
    requireSameTarget(current, read(targetURL, scopeRoot));
    return SelectedRecoveryPlan{std::move(transaction),   artifactDirectory,         sourceFileName,
                                inspection.receiptStatus, inspection.receipt.sha256, observation};
}

Result applySelectedRecovery(const SelectedRecoveryPlan& plan, const std::string& approvedDigest) {
    if (approvedDigest != plan.digest()) {
        raise(FailureCase::approvalRequired);
    }
    // The chosen file name is part of the request, so the new plan is made for the same file; a
    // changed folder or target gives another digest and ends as stalePlan.
    const SelectedRecoveryPlan fresh = prepareSelectedRecovery(plan.hostID(), plan.targetURL(), plan.scopeRoot(),
                                                               plan.artifactDirectory, plan.sourceFileName);
    if (fresh.digest() != plan.digest()) {
        raise(FailureCase::stalePlan);
    }
    return apply(plan.transaction, approvedDigest);
}

// ---- Absence recovery ----

AbsenceRecoveryPlan prepareAbsenceRecovery(const std::string& hostID, const Path& targetURL, const Path& scopeRoot,
                                           const Path& artifactDirectory) {
    const Inspection inspection = inspect(hostID, targetURL, scopeRoot, artifactDirectory);
    // Only an install that created its file qualifies: it displaced nothing, so neither a backup
    // nor a displaced file applies.
    if (inspection.operation != "install" || inspection.backupStatus != "not_applicable" ||
        inspection.displacedStatus != "not_applicable") {
        raise(FailureCase::invalidRequest);
    }
    const std::optional<Bytes> current = read(targetURL, scopeRoot);
    // A target that is already gone leaves nothing to move and is an invalid request, whereas one
    // with other content is a stale plan.
    if (!current) {
        raise(FailureCase::invalidRequest);
    }
    if (digestOf(current) != inspection.currentTargetSHA256) {
        raise(FailureCase::stalePlan);
    }
    // The empty bytes are no content to publish: an absence plan writes nothing to the target. The
    // receipt is the only dependency because the install left no other file to rely on.
    AbsenceRecoveryPlan plan{prepare(hostID, targetURL, scopeRoot, current, Bytes{},
                                     {inFolder(artifactDirectory, "receipt.json")}, std::nullopt, artifactDirectory,
                                     inspection.receiptSHA256, true, std::nullopt, MetadataPolicy::strictCopy),
                             artifactDirectory, inspection.receiptSHA256};
    validateAbsenceSource(plan);
    const std::optional<Bytes> again = read(targetURL, scopeRoot);
    if (!again) {
        raise(FailureCase::stalePlan);
    }
    requireSameTarget(current, again);
    return plan;
}

void validateAbsenceSource(const AbsenceRecoveryPlan& plan) {
    // The dependencies are checked on both sides of the inspection. The target's digest is
    // deliberately left out of the comparison, because verifyMoved calls this after the target has
    // left its place.
    validateDependencies(plan.transaction.dependencies);
    const Inspection inspection = inspect(plan.hostID(), plan.targetURL(), plan.scopeRoot(), plan.artifactDirectory);
    if (inspection.operation != "install" || inspection.receiptSHA256 != plan.sourceReceiptSHA256 ||
        inspection.backupStatus != "not_applicable" || inspection.displacedStatus != "not_applicable") {
        raise(FailureCase::stalePlan);
    }
    validateDependencies(plan.transaction.dependencies);
}

Result applyAbsenceRecovery(const AbsenceRecoveryPlan& plan, const std::string& approvedDigest) {
    return applyAbsenceRecovery(plan, approvedDigest, AbsenceRecoveryHooks{});
}

Result applyAbsenceRecovery(const AbsenceRecoveryPlan& plan, const std::string& approvedDigest,
                            const AbsenceRecoveryHooks& hooks) {
    const Plan& transaction = plan.transaction;
    if (approvedDigest != plan.digest()) {
        raise(FailureCase::approvalRequired);
    }
    // The plan is made anew from the current disk state, and its digest must still be the approved
    // one.
    const AbsenceRecoveryPlan fresh =
        prepareAbsenceRecovery(plan.hostID(), plan.targetURL(), plan.scopeRoot(), plan.artifactDirectory);
    if (fresh.digest() != approvedDigest) {
        raise(FailureCase::stalePlan);
    }
    // Plans of the other kinds are refused. The test also guarantees that `before` holds a value,
    // which is dereferenced from here on without asking again.
    if (!transaction.restoresAbsence || !transaction.before) {
        raise(FailureCase::invalidRequest);
    }

    // The target in its held parent, locked as an apply locks it.
    const std::string name = absoluteParts(transaction.targetURL).back();
    const std::string parentText = parentPath(transaction.targetURL.native());
    const UniqueFd parent = openAbsoluteDirectory(parentText);
    // The opened parent must be the last directory recorded in the plan. Later steps work relative
    // to this descriptor, so replacing a directory on the path cannot redirect them.
    if (transaction.directoryChain.empty() ||
        !sameFile(transaction.directoryChain.back().identity, NMT::identity(parent.get()))) {
        raise(FailureCase::stalePlan);
    }
    UniqueFd targetDescriptor(sys::openat(parent.get(), name.c_str(), hostConfigurationRecoveryFileOpenFlags));
    if (!targetDescriptor) {
        raise(FailureCase::stalePlan);
    }
    // The lock takes over the descriptor and stays in scope until the function returns, so it
    // covers the move and the verification after it.
    HeldLock lock(std::move(targetDescriptor));
    lock.take();
    // Compared only once the lock is taken: a file that replaced the target before then has
    // another identity and is refused.
    if (!transaction.targetIdentity || NMT::identity(lock.get()) != *transaction.targetIdentity) {
        raise(FailureCase::stalePlan);
    }
    const AbsenceChecks checks{plan, parent.get(), name};
    checks();

    // The new folder with the backup.
    const std::string folderName = std::string(artifactPrefix) + Uuid::random().lowercaseString();
    // mkdirat fails on an existing name, so an old folder is never reused. Mode 0700 gives access
    // to the owner alone, and the fsync makes the new entry durable in the parent.
    if (sys::mkdirat(parent.get(), folderName.c_str(), 0700) != 0 || sys::fsync(parent.get()) != 0) {
        raise(FailureCase::ioFailure);
    }
    checks();
    // A parent of "/" is replaced by an empty text, giving "/name" and not "//name".
    const std::string folderPath = (parentText == "/" ? std::string() : parentText) + "/" + folderName;
    const UniqueFd folder(sys::openat(parent.get(), folderName.c_str(), hostConfigurationRecoveryDirectoryOpenFlags));
    if (!folder) {
        raise(FailureCase::ioFailure);
    }
    rejectExtendedACL(folder.get());
    const Identity folderIdentity = NMT::identity(folder.get());
    // The backup is written and synced before the target is touched, so a second copy of the bytes
    // is on disk before the move.
    NMT::writeNew(*transaction.before, "backup", folder.get());
    checkArtifactFile(folder.get(), "backup");
    if (sys::fsync(folder.get()) != 0) {
        raise(FailureCase::ioFailure);
    }
    // The hook runs ahead of the last checks, so interference during it is still caught while the
    // target is in its place.
    hostConfigurationRecoveryRun(hooks.immediatelyBeforePublication);
    checks();
    requireArtifact(folderPath, folderIdentity);
    // Reads the backup back, since it could have been altered after it was written.
    if (NMT::readSelected("backup", folder.get(), maximumTargetBytes).bytes != *transaction.before) {
        raise(FailureCase::stalePlan);
    }

    // Publish: the target moves into the new folder and its name is free again.
    if (sys::renameat2(parent.get(), name.c_str(), folder.get(), "staged", RENAME_NOREPLACE) != 0) {
        raise(FailureCase::stalePlan);
    }

    Result result;
    // Starts with the cautious status and with the paths already filled in, so every early exit
    // below still tells the caller where the file went.
    result.status = "mutation_unverified";
    result.targetURL = transaction.targetURL;
    result.artifactDirectory = folderPath;
    result.backupURL = Path(folderPath + "/backup");
    const Moved moved{plan, parent.get(), name, folderPath, folderIdentity, folder.get()};
    try {
        hostConfigurationRecoveryRun(hooks.afterPublication);
        // Runs before the receipt is written, so a receipt is only created for a move that was
        // verified.
        verifyMoved(moved);
        // A strict-copy receipt records nothing of the published file's metadata.
        const std::string receipt = receiptText(transaction, folderPath, FileMetadata{});
        NMT::writeNew(asBytes(receipt), "receipt.json", folder.get());
        // Set only after the file was written; a failure before this leaves the result without a
        // receipt location.
        result.receiptURL = Path(folderPath + "/receipt.json");
        checkArtifactFile(folder.get(), "receipt.json");
        hostConfigurationRecoveryRun(hooks.afterReceipt);
        if (NMT::readSelected("receipt.json", folder.get(), maximumTargetBytes).bytes != toBytes(receipt)) {
            raise(FailureCase::ioFailure);
        }
        // The rename changed both directories, so both are synced: the folder gained "staged" and
        // the receipt, the parent lost the target's name.
        if (sys::fsync(folder.get()) != 0 || sys::fsync(parent.get()) != 0) {
            raise(FailureCase::ioFailure);
        }
        checkArtifactFile(folder.get(), "receipt.json");
        // Verified a second time, because the state may have changed while the receipt was written
        // and the directories were synced.
        verifyMoved(moved);
    } catch (...) {
        // An exception here would hide from the caller that the target has already moved, so every
        // error ends in the unverified result.
        return result;
    }
    // Reached only when both verifications, the receipt comparison and the syncs have succeeded.
    result.status = "verified_local_absence_recovery";
    result.localVerified = true;
    return result;
}

} // namespace tavrix::NativeHostConfigurationTransaction
