// Applying an approved plan: lock, re-check, stage and back up in a fresh artifact folder, copy the
// recorded metadata, publish by exchange or exclusive rename, read back and write the receipt.
//
// Linux: the exchange is renameat2(RENAME_EXCHANGE) and the exclusive rename
// renameat2(RENAME_NOREPLACE). The provenance attribute a new file may be given by the system is
// "user.com.apple.provenance"; nothing sets it on Linux, so a staged file normally has none.
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/hostconfig/NativeHostConfigurationFormat.hpp"
#include "runtime/hostconfig/NativeHostConfigurationModel.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <unistd.h>

namespace tavrix::NativeHostConfigurationTransaction {

namespace {

using nlohmann::json;

// O_NOFOLLOW makes the open fail when the last path component is a symbolic link, and O_NONBLOCK
// keeps it from hanging on a FIFO that has no writer. The lock on an existing target and the
// artifact checks both open files with these flags.
constexpr int fileOpenFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
constexpr int directoryOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Runs the whole set of plan checks, with the directory chain tested first and last so that a
// change made while the other checks run is still noticed. apply repeats it after taking the lock,
// after creating directories and shortly before publishing, because an earlier pass proves nothing
// about the time since.
void preflight(const Plan& plan, int parent, const std::string& name, const std::vector<DirectoryRecord>& chain,
               bool missing) {
    checkChain(chain);
    validateDependencies(plan.dependencies);
    validateTarget(plan, name, parent, missing);
    validateSelectedSource(plan);
    checkChain(chain);
}

// Makes the attributes of the file exactly equal to desired: extra names are removed, differing or
// absent ones are set, equal ones are left alone. afterWrite runs after each single change, so the
// caller can stop between two of them by throwing. With {a=1, b=2} on the file and {b=3, c=4}
// desired, a is removed and b and c are set, giving three calls.
void copyAttributes(const std::map<std::string, Bytes>& desired, int file, const std::function<void()>& afterWrite) {
    const std::map<std::string, Bytes> current = readBoundedAttributes(file);
    for (const auto& [name, value] : current) {
        if (!desired.contains(name)) {
            if (sys::fremovexattr(file, name.c_str()) != 0) {
                raise(FailureCase::ioFailure);
            }
            afterWrite();
        }
    }
    for (const auto& [name, value] : desired) {
        const auto found = current.find(name);
        // An equal value is not written again. This is what lets a caller list an attribute the
        // file already carries, such as its own provenance, without causing a write to it.
        if (found != current.end() && found->second == value) {
            continue;
        }
        if (sys::fsetxattr(file, name.c_str(), value.data(), value.size(), 0) != 0) {
            raise(FailureCase::ioFailure);
        }
        afterWrite();
    }
    if (sys::fsync(file) != 0) {
        raise(FailureCase::stalePlan);
    }
    // The whole map is compared, so an attribute that appeared during the copy fails here just as
    // a value that did not stick does.
    if (readBoundedAttributes(file) != desired) {
        raise(FailureCase::stalePlan);
    }
    rejectExtendedACL(file);
}

// The owner, mode and attributes the staged file must end up with. An empty mode means none were
// recorded, and apply then leaves the staged file's metadata untouched.
struct Expected {
    std::optional<std::uint16_t> mode;
    std::optional<std::uint32_t> uid;
    std::optional<std::uint32_t> gid;
    std::map<std::string, Bytes> attributes;
};

Expected expectedMetadata(const Plan& plan) {
    // Replacement metadata wins over what was recorded from the target, and it is taken as a
    // whole: the two sources are never mixed field by field.
    if (plan.replacementMetadata) {
        const FileMetadata& metadata = *plan.replacementMetadata;
        return Expected{metadata.mode, metadata.uid, metadata.gid, metadata.attributes};
    }
    return Expected{plan.targetMode, plan.targetUID, plan.targetGID, plan.targetAttributes};
}

// What postflight needs after the rename, gathered once because it runs twice. The members are
// references and borrowed descriptors, so the value must not outlive the locals of apply that it
// points to.
struct Published {
    const Plan& plan;
    int parent;
    const std::string& name;
    const std::vector<DirectoryRecord>& chain;
    const std::string& artifactPath;
    const Identity& artifactIdentity;
    int artifact;
    const Snapshot& staged;
    const FileMetadata& stagedMetadata;
};

// Whether the plan writes the caller's new content, checked against its host's format, rather
// than bytes a recovery puts back as they were.
bool newContent(const Plan& plan) {
    return !plan.replacementMetadata && !plan.recoverySource && !plan.restoresAbsence && !plan.selectedRecovery;
}

// The read-back proof after publication.
void postflight(const Published& p) {
    checkChain(p.chain);
    requireArtifact(p.artifactPath, p.artifactIdentity);
    validateDependencies(p.plan.dependencies);

    const auto current = selectedOrNil(p.name, p.parent, maximumTargetBytes);
    // Equal bytes are not enough: the file at the target name must also be the one that was
    // staged, so another file with the same content is refused.
    if (!current || current->bytes != p.plan.after || sha256Hex(current->bytes) != p.plan.afterSHA256 ||
        !sameFile(current->identity, p.staged.identity)) {
        raise(FailureCase::stalePlan);
    }
    // What the host will read is what its reader takes.
    if (newContent(p.plan) &&
        contentFault(contentFormat(p.plan.hostID, p.plan.targetURL), current->bytes).has_value()) {
        raise(FailureCase::stalePlan);
    }
    const FileMetadata target = checkedTargetMetadata(p.name, p.parent, current->identity);
    if (target.mode != p.stagedMetadata.mode || target.uid != p.stagedMetadata.uid ||
        target.gid != p.stagedMetadata.gid || target.attributes != p.stagedMetadata.attributes) {
        raise(FailureCase::stalePlan);
    }

    // After an exchange, the name "staged" in the artifact folder holds the original target, not
    // the new content. Both it and the separate "backup" copy must therefore match the bytes
    // before the change, and the displaced file must still have the identity recorded in the plan.
    if (p.plan.before) {
        const Snapshot displaced = ChosenFolder::readSelected("staged", p.artifact, maximumTargetBytes);
        const Snapshot backup = ChosenFolder::readSelected("backup", p.artifact, maximumTargetBytes);
        if (backup.bytes != *p.plan.before || displaced.bytes != *p.plan.before || !p.plan.targetIdentity ||
            !sameFile(displaced.identity, *p.plan.targetIdentity)) {
            raise(FailureCase::stalePlan);
        }
        checkArtifactFile(p.artifact, "backup");
        // The original's owner, mode and attributes are read from the displaced file, since
        // "backup" is a fresh file with metadata of its own.
        const FileMetadata original = checkedTargetMetadata("staged", p.artifact, displaced.identity);
        if (!p.plan.targetUID || !p.plan.targetGID || !p.plan.targetMode || original.uid != *p.plan.targetUID ||
            original.gid != *p.plan.targetGID || original.mode != *p.plan.targetMode ||
            original.attributes != p.plan.targetAttributes) {
            raise(FailureCase::stalePlan);
        }
    }

    // Checked again at the end, because the reads above take time in which the directories or
    // dependencies could change.
    checkChain(p.chain);
    validateDependencies(p.plan.dependencies);
    validateSelectedSource(p.plan);
}

void run(const std::function<void()>& hook) {
    // Hooks are optional, and calling an empty std::function would throw.
    if (hook) {
        hook();
    }
}

} // namespace

// The unlock is explicit because a flock lock belongs to the open file description, not to one
// descriptor. When the lock descriptor came from dup, closing it alone would leave the lock held
// as long as the duplicate is open.
HeldLock::~HeldLock() {
    if (locked_) {
        ::flock(descriptor_.get(), LOCK_UN);
    }
}

// LOCK_NB makes a lock held elsewhere fail at once instead of waiting. The flag is set only after
// success, so the destructor does not unlock what was never taken.
void HeldLock::take() {
    if (sys::flock(descriptor_.get(), LOCK_EX | LOCK_NB) != 0) {
        raise(FailureCase::stalePlan);
    }
    locked_ = true;
}

void checkArtifactFile(int artifact, const char* name) {
    const UniqueFd file(sys::openat(artifact, name, fileOpenFlags));
    if (!file) {
        raise(FailureCase::unsafePath);
    }
    rejectExtendedACL(file.get());
}

// Opens the folder anew by its path and compares it with the identity taken from the descriptor at
// creation. The descriptor alone would keep working after the folder was moved or replaced, while
// the paths in the result and receipt would point elsewhere.
void requireArtifact(const std::string& path, const Identity& identity) {
    const UniqueFd directory = openAbsoluteDirectory(path);
    if (!sameFile(ChosenFolder::identity(directory.get()), identity)) {
        raise(FailureCase::stalePlan);
    }
    rejectExtendedACL(directory.get());
}

// Builds the version 1 receipt first, then overwrites or adds fields for recoveries. The fields
// set to false limit the claim to local bytes: nothing here has observed the host, a provider or
// authentication.
std::string receiptText(const Plan& plan, const std::string& artifactPath, const FileMetadata& stagedMetadata) {
    json receipt{
        {"schema", "tavrix.host_configuration_receipt.v1"},
        {"status", "local_bytes_observed"},
        {"transaction_completion_proven", false},
        {"host_id", plan.hostID},
        {"target", plan.targetURL.native()},
        {"scope", plan.scopeRoot.native()},
        {"plan_sha256", plan.digest},
        {"before_sha256", plan.beforeSHA256 ? json(*plan.beforeSHA256) : json(nullptr)},
        {"after_sha256", plan.afterSHA256},
        {"backup", plan.before ? json(artifactPath + "/backup") : json(nullptr)},
        {"authentication_verified", false},
        {"host_receipt_verified", false},
        {"provider_effect_verified", false},
        {"runtime_invocation_proven", false},
        {"host_received", false},
        {"provider_effect_proven", false},
        {"auth_status", "unverified"},
    };
    if (plan.metadataPolicy == MetadataPolicy::retainOriginalProvenance) {
        const auto provenance = stagedMetadata.attributes.find(std::string(provenanceAttribute));
        receipt["metadata_policy"] = std::string(rawValue(plan.metadataPolicy));
        // True only if a target existed before, since only then is there an original file whose
        // metadata could be kept.
        receipt["original_inode_metadata_preserved"] = plan.before.has_value();
        receipt["replacement_provenance_sha256"] =
            provenance != stagedMetadata.attributes.end() ? json(sha256Hex(provenance->second)) : json(nullptr);
    }
    // Dereferences recoverySource, so each branch that calls this tests it first.
    const auto recoveryFields = [&](const char* operation) {
        receipt["operation"] = operation;
        receipt["recovery_source"] = plan.recoverySource->native();
        receipt["recovery_source_receipt_sha256"] =
            plan.recoveryReceiptSHA256 ? json(*plan.recoveryReceiptSHA256) : json(nullptr);
    };
    // The order of the branches matters: a selected recovery may also carry a receipt digest and
    // would otherwise match the version 2 branch at the end.
    if (plan.selectedRecovery && plan.recoverySource) {
        receipt["schema"] = "tavrix.host_configuration_receipt.v4";
        recoveryFields("restore_selected");
        receipt["recovery_source_receipt_status"] = plan.selectedRecovery->receiptStatus;
        receipt["recovery_source_file"] = plan.selectedRecovery->sourceFileName;
        receipt["recovery_source_sha256"] = plan.afterSHA256;
        receipt["recovery_source_observation_sha256"] = plan.selectedRecovery->observationSHA256;
    } else if (plan.restoresAbsence && plan.recoverySource) {
        receipt["schema"] = "tavrix.host_configuration_receipt.v3";
        recoveryFields("restore_absence");
        // An absent target has no bytes to hash, so the digest set at the start is replaced by
        // null.
        receipt["after_sha256"] = nullptr;
    } else if (plan.recoverySource && plan.recoveryReceiptSHA256) {
        receipt["schema"] = "tavrix.host_configuration_receipt.v2";
        recoveryFields("restore_original");
    }
    return PlatformJSON::compactSorted(receipt);
}

Result apply(const Plan& plan, const std::string& approvedDigest) { return apply(plan, approvedDigest, ApplyHooks{}); }

// Failures up to the rename are thrown and leave the target's content as it was, though
// directories and artifacts already created stay on disk. Once the rename has succeeded, a failure
// in the proof or receipt steps is returned as an unverified result instead, so callers must look
// at the status as well as catch exceptions.
Result apply(const Plan& plan, const std::string& approvedDigest, const ApplyHooks& hooks) {
    if (approvedDigest != plan.digest) {
        raise(FailureCase::approvalRequired);
    }
    // Publishing below puts a file at the target name, so a plan whose outcome is no file cannot
    // be carried out here.
    if (plan.restoresAbsence) {
        raise(FailureCase::invalidRequest);
    }
    // A plan is the caller's to edit: its new content is read again before anything is written.
    if (newContent(plan)) requireReadableContent(plan.hostID, plan.targetURL, plan.after);

    // Locate and compare with what was recorded.
    const std::vector<std::string> parts = relativeParts(plan.targetURL, plan.scopeRoot);
    const std::string& name = parts.back();
    const UniqueFd scope = openAbsoluteDirectory(plan.scopeRoot);
    const std::vector<DirectoryRecord> scopeChain = absoluteDirectoryChain(plan.scopeRoot);
    ParentWalk walk = walkParent(scope.get(), plan.scopeRoot, parts, true);
    const Identity scopeIdentity = ChosenFolder::identity(scope.get());
    // The scope was reached in three ways: by descriptor, as the end of its absolute chain and as
    // the start of the walk. All three must be the same directory before the chains may be joined.
    // The test for an empty walk chain also keeps begin() + 1 valid below.
    if (walk.chain.empty() || !sameFile(walk.chain.front().identity, scopeIdentity) || scopeChain.empty() ||
        !sameFile(scopeChain.back().identity, scopeIdentity)) {
        raise(FailureCase::stalePlan);
    }
    std::vector<DirectoryRecord> chain = scopeChain;
    // The first walk entry is skipped because it repeats the scope. For example, /, /h, /h/u
    // joined with /h/u, /h/u/c gives four records, not five.
    chain.insert(chain.end(), walk.chain.begin() + 1, walk.chain.end());
    // The missing directories must match too, so that exactly the directories named in the plan
    // get created.
    if (!sameChain(chain, plan.directoryChain) || walk.missing != plan.createdDirectoryPaths) {
        raise(FailureCase::stalePlan);
    }
    const bool missing = !walk.missing.empty();
    validateDependencies(plan.dependencies);
    validateTarget(plan, name, walk.directory.get(), missing);

    // Lock the target, or the deepest existing directory while the target does not exist.
    UniqueFd lockDescriptor(plan.targetIdentity ? sys::openat(walk.directory.get(), name.c_str(), fileOpenFlags)
                                                : sys::dup(walk.directory.get()));
    if (!lockDescriptor) {
        raise(FailureCase::ioFailure);
    }
    HeldLock lock(std::move(lockDescriptor));
    lock.take();
    // The name may have come to mean another file before it was opened, and a lock on that file
    // would not protect the planned target. The comparison therefore comes after the lock and uses
    // the locked descriptor itself.
    if (plan.targetIdentity && ChosenFolder::identity(lock.get()) != *plan.targetIdentity) {
        raise(FailureCase::stalePlan);
    }
    chain = plan.directoryChain;
    preflight(plan, walk.directory.get(), name, chain, missing);

    // Create the missing directories, each inside the previous one.
    UniqueFd parent = std::move(walk.directory);
    // The paths run from the outermost inwards. For /h/u/a and /h/u/a/b, "a" is made in the
    // existing directory and "b" inside the new "a".
    for (const std::string& path : walk.missing) {
        const std::string component = path.substr(path.rfind('/') + 1);
        // mkdirat also fails when the name already exists, so a directory someone else created in
        // the meantime is not adopted but makes the plan stale.
        if (sys::mkdirat(parent.get(), component.c_str(), 0700) != 0) {
            raise(FailureCase::stalePlan);
        }
        // Syncing the parent makes the new directory entry itself durable.
        if (sys::fsync(parent.get()) != 0) {
            raise(FailureCase::ioFailure);
        }
        checkChain(chain);
        validateDependencies(plan.dependencies);
        UniqueFd created(sys::openat(parent.get(), component.c_str(), directoryOpenFlags));
        if (!created) {
            raise(FailureCase::unsafePath);
        }
        rejectExtendedACL(created.get());
        // Adding the new directory to the chain brings it under every later checkChain call.
        chain.push_back(DirectoryRecord{path, ChosenFolder::identity(created.get())});
        parent = std::move(created);
    }
    preflight(plan, parent.get(), name, chain, false);

    // The artifact folder.
    const std::string artifactName = std::string(artifactPrefix) + Uuid::random().lowercaseString();
    // The folder sits beside the target because a rename cannot cross file systems. mkdirat
    // refuses an existing name, so the folder is always a new one, and mode 0700 keeps other users
    // out.
    if (sys::mkdirat(parent.get(), artifactName.c_str(), 0700) != 0 || sys::fsync(parent.get()) != 0) {
        raise(FailureCase::ioFailure);
    }
    const std::string artifactPath = parentPath(plan.targetURL.native()) + "/" + artifactName;
    checkChain(chain);
    const UniqueFd artifact(sys::openat(parent.get(), artifactName.c_str(), directoryOpenFlags));
    if (!artifact) {
        raise(FailureCase::ioFailure);
    }
    rejectExtendedACL(artifact.get());
    const Identity artifactIdentity = ChosenFolder::identity(artifact.get());

    // Stage and back up.
    ChosenFolder::writeNew(plan.after, "staged", artifact.get());
    checkArtifactFile(artifact.get(), "staged");
    checkChain(chain);
    validateDependencies(plan.dependencies);
    if (plan.before) {
        // The backup is written from the bytes recorded in the plan, not copied from the target.
        // postflight later compares it and the displaced original with those same bytes.
        ChosenFolder::writeNew(*plan.before, "backup", artifact.get());
        checkArtifactFile(artifact.get(), "backup");
        checkChain(chain);
        validateDependencies(plan.dependencies);
    }

    // Give "staged" the recorded metadata (a new target keeps what writeNew gave it).
    const Expected expected = expectedMetadata(plan);
    std::map<std::string, Bytes> desired = expected.attributes;
    if (expected.mode) {
        const UniqueFd staged(sys::openat(artifact.get(), "staged", O_RDWR | O_NOFOLLOW | O_CLOEXEC));
        if (!staged || !expected.uid || !expected.gid) {
            raise(FailureCase::ioFailure);
        }
        // The owner is set before the mode because changing the owner can clear the set-user-ID
        // and set-group-ID bits, which fchmod then puts back if recorded.
        if (sys::fchown(staged.get(), *expected.uid, *expected.gid) != 0 ||
            sys::fchmod(staged.get(), *expected.mode) != 0 || sys::fsync(staged.get()) != 0) {
            raise(FailureCase::ioFailure);
        }
        checkChain(chain);
        rejectExtendedACL(staged.get());
        // Under this policy the original's provenance value is not copied to the new file; the
        // staged file keeps its own or has none. If the original has x and the staged file y,
        // desired holds y, and copyAttributes neither writes nor removes it. The original value
        // stays on the original file.
        if (plan.metadataPolicy == MetadataPolicy::retainOriginalProvenance) {
            const std::string provenance(provenanceAttribute);
            desired.erase(provenance);
            const std::map<std::string, Bytes> own = readBoundedAttributes(staged.get());
            if (const auto found = own.find(provenance); found != own.end()) {
                desired[provenance] = found->second;
            }
        }
        copyAttributes(desired, staged.get(), [&] {
            checkChain(chain);
            requireArtifact(artifactPath, artifactIdentity);
            validateDependencies(plan.dependencies);
        });
    }
    if (sys::fsync(artifact.get()) != 0 || sys::fsync(parent.get()) != 0) {
        raise(FailureCase::ioFailure);
    }
    preflight(plan, parent.get(), name, chain, false);
    requireArtifact(artifactPath, artifactIdentity);

    // What is about to be published.
    const Snapshot staged = ChosenFolder::readSelected("staged", artifact.get(), maximumTargetBytes);
    if (staged.bytes != plan.after) {
        raise(FailureCase::stalePlan);
    }
    const FileMetadata stagedMetadata = checkedTargetMetadata("staged", artifact.get(), staged.identity);
    // Without recorded metadata, a new file must have mode 0600 and belong to the effective user.
    // Its group is compared only when recorded, since a new file can inherit the group from its
    // directory. Attributes are likewise compared only when there was an earlier file or
    // replacement metadata.
    if (stagedMetadata.mode != expected.mode.value_or(0600) ||
        stagedMetadata.uid != expected.uid.value_or(::geteuid()) ||
        (expected.gid && stagedMetadata.gid != *expected.gid) ||
        ((plan.before || plan.replacementMetadata) && stagedMetadata.attributes != desired)) {
        raise(FailureCase::stalePlan);
    }
    run(hooks.immediatelyBeforePublication);
    // A selected recovery is checked once more after the hook, including that the staged file is
    // still the one read above, to narrow the gap before the rename.
    if (plan.selectedRecovery) {
        preflight(plan, parent.get(), name, chain, false);
        requireArtifact(artifactPath, artifactIdentity);
        sameSnapshot(staged, selectedOrNil("staged", artifact.get(), maximumTargetBytes));
    }

    // Publish.
    const int renamed = plan.targetIdentity
                            ? sys::renameat2(parent.get(), name.c_str(), artifact.get(), "staged", RENAME_EXCHANGE)
                            : sys::renameat2(artifact.get(), "staged", parent.get(), name.c_str(), RENAME_NOREPLACE);
    // The exchange swaps both names in one step, so the target name is never empty and the
    // original lands under "staged". The exclusive rename fails if a target has appeared since the
    // checks, rather than overwriting it.
    if (renamed != 0) {
        // errno is saved at once because later calls may change it. The four codes tested next
        // mean the system refuses the rename itself, and they are reported apart from a plan that
        // no longer fits.
        const int error = errno;
        if (error == EPERM || error == EACCES || error == EROFS || error == EXDEV) {
            throw Failure::publicationDenied(error);
        }
        raise(FailureCase::stalePlan);
    }

    // The target has changed: from here on every failure only leaves the result unverified.
    Result result;
    // The result starts as unverified and its paths are filled in before the checks, so a caller
    // still learns where the backup is when one of them fails.
    result.status = "mutation_unverified";
    result.targetURL = plan.targetURL;
    result.artifactDirectory = artifactPath;
    if (plan.before) {
        result.backupURL = Path(artifactPath + "/backup");
    }
    const Published published{plan,           parent.get(), name,          chain, artifactPath, artifactIdentity,
                              artifact.get(), staged,       stagedMetadata};
    try {
        run(hooks.afterPublication);
        // The proof comes before the receipt, so no receipt is written for a target that failed
        // it.
        postflight(published);
        run(hooks.beforeReceipt);
        const std::string receipt = receiptText(plan, artifactPath, stagedMetadata);
        ChosenFolder::writeNew(asBytes(receipt), "receipt.json", artifact.get());
        // Set as soon as the file is written, so an unverified result can still name a receipt if
        // a later step fails.
        result.receiptURL = Path(artifactPath + "/receipt.json");
        checkArtifactFile(artifact.get(), "receipt.json");
        run(hooks.afterReceipt);
        try {
            const Snapshot written = ChosenFolder::readSelected("receipt.json", artifact.get(), maximumTargetBytes);
            if (written.bytes != toBytes(receipt)) {
                raise(FailureCase::ioFailure);
            }
        } catch (const Error<ChosenFolderError>&) {
            raise(FailureCase::ioFailure);
        }
        if (sys::fsync(artifact.get()) != 0 || sys::fsync(parent.get()) != 0) {
            raise(FailureCase::ioFailure);
        }
        checkArtifactFile(artifact.get(), "receipt.json");
        // The proof is repeated because the target could have changed while the receipt was
        // written and synced.
        postflight(published);
    } catch (...) {
        return result;
    }
    // selectedRecovery is tested first because such a plan can have a recoverySource as well and
    // would otherwise get the plain recovery status.
    result.status = plan.selectedRecovery ? "verified_local_selected_recovery"
                    : plan.recoverySource ? "verified_local_recovery"
                                          : "verified_local_config";
    result.localVerified = true;
    return result;
}

} // namespace tavrix::NativeHostConfigurationTransaction
