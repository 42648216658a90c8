#pragma once
// Undoing a transaction from the artifact folder it left beside the target. Each kind is a plan
// shown by its digest and applied only with that digest; every apply prepares again first and
// refuses a plan whose folder, target or dependencies changed since it was shown.
//
//   restore original  a finished swap: the displaced file ("staged", equal to "backup") is
//                     published again; an ordinary apply, receipt version 2
//   restore selected  a folder without a valid receipt: the chosen "backup" or "staged" is
//                     published; an ordinary apply, receipt version 4
//   absence recovery  a finished install that created the file: the file is moved, under the
//                     apply's advisory lock, into a new artifact folder as "staged" (exclusive
//                     rename) next to a "backup" copy; receipt version 3
//
// Nothing is deleted: the source folder stays as it is and each recovery adds one new folder.
// Failures are the transaction's `Failure`; after an absence move nothing fails any more and the
// result is "mutation_unverified" instead.

#include "runtime/hostconfig/NativeHostConfigurationTransaction.hpp"

namespace tavrix::NativeHostConfigurationTransaction {

// Restore original.
struct RecoveryPlan {
    Plan transaction;
    Path artifactDirectory;
    std::string sourceReceiptSHA256;

    [[nodiscard]] const std::string& hostID() const noexcept { return transaction.hostID; }
    [[nodiscard]] const Path& targetURL() const noexcept { return transaction.targetURL; }
    [[nodiscard]] const Path& scopeRoot() const noexcept { return transaction.scopeRoot; }
    [[nodiscard]] const std::string& digest() const noexcept { return transaction.digest; }
    [[nodiscard]] const std::optional<std::string>& beforeSHA256() const noexcept { return transaction.beforeSHA256; }
    [[nodiscard]] const std::string& afterSHA256() const noexcept { return transaction.afterSHA256; }
    // The metadata the restored file is given (recorded from the source file when planning).
    [[nodiscard]] std::uint32_t restoredMode() const { return transaction.replacementMetadata.value().mode; }
    [[nodiscard]] std::uint32_t restoredOwnerID() const { return transaction.replacementMetadata.value().uid; }
    [[nodiscard]] std::uint32_t restoredGroupID() const { return transaction.replacementMetadata.value().gid; }
    [[nodiscard]] std::int64_t restoredAttributeCount() const {
        return static_cast<std::int64_t>(transaction.replacementMetadata.value().attributes.size());
    }
};

// Restore selected.
struct SelectedRecoveryPlan {
    Plan transaction;
    Path artifactDirectory;
    std::string sourceFileName;      // "backup" or "staged"
    std::string sourceReceiptStatus; // "missing" or "invalid"
    std::optional<std::string> sourceReceiptSHA256;
    std::string sourceObservationSHA256;

    [[nodiscard]] const std::string& hostID() const noexcept { return transaction.hostID; }
    [[nodiscard]] const Path& targetURL() const noexcept { return transaction.targetURL; }
    [[nodiscard]] const Path& scopeRoot() const noexcept { return transaction.scopeRoot; }
    [[nodiscard]] const std::string& digest() const noexcept { return transaction.digest; }
    [[nodiscard]] const std::optional<std::string>& beforeSHA256() const noexcept { return transaction.beforeSHA256; }
    [[nodiscard]] const std::string& afterSHA256() const noexcept { return transaction.afterSHA256; }
    [[nodiscard]] std::uint32_t restoredMode() const { return transaction.replacementMetadata.value().mode; }
    [[nodiscard]] std::uint32_t restoredOwnerID() const { return transaction.replacementMetadata.value().uid; }
    [[nodiscard]] std::uint32_t restoredGroupID() const { return transaction.replacementMetadata.value().gid; }
    [[nodiscard]] std::int64_t restoredAttributeCount() const {
        return static_cast<std::int64_t>(transaction.replacementMetadata.value().attributes.size());
    }
};

// Absence recovery. The plan's `before` is the file that is moved away.
struct AbsenceRecoveryPlan {
    Plan transaction;
    Path artifactDirectory;
    std::string sourceReceiptSHA256;

    [[nodiscard]] const std::string& hostID() const noexcept { return transaction.hostID; }
    [[nodiscard]] const Path& targetURL() const noexcept { return transaction.targetURL; }
    [[nodiscard]] const Path& scopeRoot() const noexcept { return transaction.scopeRoot; }
    [[nodiscard]] const std::string& digest() const noexcept { return transaction.digest; }
    [[nodiscard]] const std::string& beforeSHA256() const { return transaction.beforeSHA256.value(); }
    // The metadata the moved file keeps.
    [[nodiscard]] std::uint32_t preservedMode() const { return transaction.targetMode.value(); }
    [[nodiscard]] std::uint32_t preservedOwnerID() const { return transaction.targetUID.value(); }
    [[nodiscard]] std::uint32_t preservedGroupID() const { return transaction.targetGID.value(); }
    [[nodiscard]] std::int64_t preservedAttributeCount() const {
        return static_cast<std::int64_t>(transaction.targetAttributes.size());
    }
};

[[nodiscard]] RecoveryPlan prepareRecovery(const std::string& hostID, const Path& targetURL, const Path& scopeRoot,
                                           const Path& artifactDirectory);
[[nodiscard]] Result applyRecovery(const RecoveryPlan& plan, const std::string& approvedDigest);

[[nodiscard]] SelectedRecoveryPlan prepareSelectedRecovery(const std::string& hostID, const Path& targetURL,
                                                           const Path& scopeRoot, const Path& artifactDirectory,
                                                           const std::string& sourceFileName);
[[nodiscard]] Result applySelectedRecovery(const SelectedRecoveryPlan& plan, const std::string& approvedDigest);

[[nodiscard]] AbsenceRecoveryPlan prepareAbsenceRecovery(const std::string& hostID, const Path& targetURL,
                                                         const Path& scopeRoot, const Path& artifactDirectory);

// Operations run at fixed instants of an absence recovery, to exercise interference there.
// A throwing `immediatelyBeforePublication` fails the recovery with its own error; a throwing
// hook of the other two makes it return the unverified result.
struct AbsenceRecoveryHooks {
    std::function<void()> immediatelyBeforePublication; // after "backup" is written, before the move
    std::function<void()> afterPublication;             // right after the move
    std::function<void()> afterReceipt;                 // after "receipt.json" was written and opened once
};

[[nodiscard]] Result applyAbsenceRecovery(const AbsenceRecoveryPlan& plan, const std::string& approvedDigest);
[[nodiscard]] Result applyAbsenceRecovery(const AbsenceRecoveryPlan& plan, const std::string& approvedDigest,
                                          const AbsenceRecoveryHooks& hooks);

// The source folder still shows the finished install the plan was made from (stalePlan otherwise).
void validateAbsenceSource(const AbsenceRecoveryPlan& plan);

} // namespace tavrix::NativeHostConfigurationTransaction
