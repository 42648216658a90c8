// Inspecting a target and the artifact folder a transaction left beside it, built by hand.
#include "HostConfigurationTestSupport.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "support/LeftOutRows.hpp"
#include "support/OpenDescriptors.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace tavrix {
namespace {

using namespace test::hostconfig;
using test::writeFile;

class HostConfigurationInspectionTest : public test::SandboxTest {
  protected:
    fs::path scope() const { return sandbox.work() / "home"; }
    fs::path target() const { return scope() / ".codex" / "hooks.json"; }

    // The folder a swap publication leaves: the target holds the new bytes, "staged" the
    // displaced original and "backup" its copy.
    fs::path swapShaped() const {
        const fs::path folder = artifactBeside(target());
        writeFile(target(), "new");
        writeFile(folder / "staged", "old");
        writeFile(folder / "backup", "old");
        writeFile(folder / "receipt.json",
                  encoded(installReceipt("codex", target(), scope(), folder, sha("old"), sha("new"))));
        return folder;
    }

    // The folder an install by exclusive rename leaves: no "staged", no "backup".
    fs::path installShaped() const {
        const fs::path folder = artifactBeside(target());
        writeFile(target(), "new");
        test::makeDirectory(folder);
        writeFile(folder / "receipt.json",
                  encoded(installReceipt("codex", target(), scope(), folder, std::nullopt, sha("new"))));
        return folder;
    }
};

void expectNothingProven(const T::Inspection& inspection) {
    EXPECT_FALSE(inspection.originalTransactionCompletionProven || inspection.sourceAuthenticationProven ||
                 inspection.authenticationVerified || inspection.hostReceiptVerified ||
                 inspection.providerEffectVerified || inspection.recoveryAuthorized);
}

void expectNothingProven(const T::ArtifactInspection& inspection) {
    EXPECT_EQ(inspection.executionPhase, "unknown");
    EXPECT_FALSE(inspection.originalTransactionCompletionProven || inspection.sourceAuthenticationProven ||
                 inspection.authenticationVerified || inspection.hostReceiptVerified ||
                 inspection.providerEffectVerified || inspection.recoveryAuthorized);
}

// A folder not named or placed as an artifact folder, or a host outside the five, is refused
// before anything is read (the folders do not even exist).
TEST_F(HostConfigurationInspectionTest, MisnamedOrMisplacedFoldersAreInvalid) {
    const std::string uuid = "0f8c2a4e-1b7d-4c3a-9e5f-2d6b8a1c3e7f";
    const fs::path parent = target().parent_path();
    const std::vector<std::pair<std::string, fs::path>> rows{
        {"upper-case UUID", parent / ".tavrix-host-transaction-0F8C2A4E-1B7D-4C3A-9E5F-2D6B8A1C3E7F"},
        {"UUID without hyphens", parent / ".tavrix-host-transaction-0f8c2a4e1b7d4c3a9e5f2d6b8a1c3e7f"},
        {"other prefix", parent / (".tavrix-transaction-" + uuid)},
        {"in a sub-folder", parent / "sub" / (".tavrix-host-transaction-" + uuid)},
        {"in a sibling folder", scope() / ".claude" / (".tavrix-host-transaction-" + uuid)},
    };
    for (const auto& [label, folder] : rows) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE((void)T::inspect("codex", target(), scope(), folder), FailureCase::invalidRequest);
        EXPECT_THROW_CASE((void)T::inspectArtifacts("codex", target(), scope(), folder), FailureCase::invalidRequest);
    }
    const fs::path good = parent / (".tavrix-host-transaction-" + uuid);
    EXPECT_THROW_CASE((void)T::inspect("vscode", target(), scope(), good), FailureCase::invalidRequest);
    EXPECT_THROW_CASE((void)T::inspect("codex", sandbox.work() / "x.json", scope(), good), FailureCase::invalidRequest);
}

// After a swap all three files match; after an install the target matches and the others do not
// apply; deleting the installed target is "missing".
TEST_F(HostConfigurationInspectionTest, VerdictsFollowTheFolderShape) {
    const fs::path swap = swapShaped();
    const T::Inspection swapped = T::inspect("codex", target(), scope(), swap);
    EXPECT_EQ(swapped.status, "observed_local_bytes_match");
    EXPECT_EQ(swapped.operation, "install");
    EXPECT_EQ(swapped.targetStatus, "matching");
    EXPECT_EQ(swapped.backupStatus, "matching");
    EXPECT_EQ(swapped.displacedStatus, "matching");
    EXPECT_EQ(swapped.currentTargetSHA256, sha("new"));
    EXPECT_EQ(swapped.originalPlanSHA256, digestC);
    EXPECT_EQ(swapped.receiptSHA256, sha(test::readFile(swap / "receipt.json")));
    expectNothingProven(swapped);

    fs::remove_all(swap);
    const fs::path install = installShaped();
    const T::Inspection installed = T::inspect("codex", target(), scope(), install);
    EXPECT_EQ(installed.status, "observed_local_bytes_match");
    EXPECT_EQ(installed.backupStatus, "not_applicable");
    EXPECT_EQ(installed.displacedStatus, "not_applicable");

    fs::remove(target());
    const T::Inspection deleted = T::inspect("codex", target(), scope(), install);
    EXPECT_EQ(deleted.targetStatus, "missing");
    EXPECT_EQ(deleted.status, "observed_local_bytes_differ");
    EXPECT_EQ(deleted.currentTargetSHA256, std::nullopt);

    const T::ArtifactInspection artifacts = T::inspectArtifacts("codex", target(), scope(), install);
    expectNothingProven(artifacts);
    EXPECT_EQ(artifacts.receiptStatus, "valid");
    EXPECT_EQ(artifacts.status, "observed_local_bytes_differ");
    ASSERT_TRUE(artifacts.receiptInspection);
    EXPECT_EQ(artifacts.receiptInspection->targetStatus, "missing");
    EXPECT_EQ(artifacts.target, (T::ArtifactFileObservation{"absent", std::nullopt, std::nullopt}));
    EXPECT_EQ(artifacts.targetMatchesBackup, std::nullopt);

    // After an absence recovery the target is gone and the moved file and its copy match.
    const fs::path removal = artifactBeside(target());
    writeFile(removal / "staged", "new");
    writeFile(removal / "backup", "new");
    json receipt = installReceipt("codex", target(), scope(), removal, sha("new"), sha("new"));
    receipt["schema"] = "tavrix.host_configuration_receipt.v3";
    receipt["operation"] = "restore_absence";
    receipt["after_sha256"] = nullptr;
    receipt["recovery_source"] = install.native();
    receipt["recovery_source_receipt_sha256"] = sha(test::readFile(install / "receipt.json"));
    writeFile(removal / "receipt.json", encoded(receipt));
    const T::Inspection absent = T::inspect("codex", target(), scope(), removal);
    EXPECT_EQ(absent.operation, "restore_absence");
    EXPECT_EQ(absent.targetStatus, "absent");
    EXPECT_EQ(absent.backupStatus, "matching");
    EXPECT_EQ(absent.displacedStatus, "matching");
    EXPECT_EQ(absent.status, "observed_local_bytes_match");
    writeFile(target(), "again");
    EXPECT_EQ(T::inspect("codex", target(), scope(), removal).targetStatus, "different");
}

// A "receipt.json" that is no receipt fails inspect but is observed as "invalid" with every file.
TEST_F(HostConfigurationInspectionTest, UnacceptedReceiptIsObservedAsInvalid) {
    const fs::path folder = swapShaped();
    writeFile(folder / "receipt.json", "{\"note\":\"not a receipt\"}");
    EXPECT_THROW_CASE((void)T::inspect("codex", target(), scope(), folder), FailureCase::invalidRequest);
    const T::ArtifactInspection artifacts = T::inspectArtifacts("codex", target(), scope(), folder);
    EXPECT_EQ(artifacts.receiptStatus, "invalid");
    EXPECT_EQ(artifacts.status, "observed_unattributed_artifacts");
    EXPECT_FALSE(artifacts.receiptInspection);
    EXPECT_EQ(artifacts.receipt, (T::ArtifactFileObservation{"present", 24, sha("{\"note\":\"not a receipt\"}")}));
    EXPECT_EQ(artifacts.target, (T::ArtifactFileObservation{"present", 3, sha("new")}));
    EXPECT_EQ(artifacts.backup, (T::ArtifactFileObservation{"present", 3, sha("old")}));
    EXPECT_EQ(artifacts.staged, (T::ArtifactFileObservation{"present", 3, sha("old")}));
    EXPECT_EQ(artifacts.targetMatchesBackup, false);
    EXPECT_EQ(artifacts.targetMatchesStaged, false);
    EXPECT_EQ(artifacts.backupMatchesStaged, true);
    expectNothingProven(artifacts);

    // The observation digest pins the receipt verdict and the three artifact files.
    const json pinned{{"receipt_status", "invalid"},
                      {"receipt", {{"status", "present"}, {"bytes", 24}, {"sha256", *artifacts.receipt.sha256}}},
                      {"backup", {{"status", "present"}, {"bytes", 3}, {"sha256", sha("old")}}},
                      {"staged", {{"status", "present"}, {"bytes", 3}, {"sha256", sha("old")}}}};
    EXPECT_EQ(T::sourceObservationHash(artifacts), sha(encoded(pinned)));

    fs::remove(folder / "receipt.json");
    const T::ArtifactInspection bare = T::inspectArtifacts("codex", target(), scope(), folder);
    EXPECT_EQ(bare.receiptStatus, "missing");
    EXPECT_EQ(bare.receipt.status, "absent");
    EXPECT_THROW_CASE((void)T::inspect("codex", target(), scope(), folder), FailureCase::invalidRequest);
}

// Files that are linked twice or replaced by links are unsafe; a receipt over 65536 bytes fails
// inspect as invalid and inspectArtifacts as too large.
TEST_F(HostConfigurationInspectionTest, UnsafeOrOversizedArtifactFilesAreRefused) {
    const fs::path folder = swapShaped();
    fs::create_hard_link(folder / "backup", sandbox.work() / "second");
    EXPECT_THROW_CASE((void)T::inspect("codex", target(), scope(), folder), FailureCase::unsafePath);
    EXPECT_THROW_CASE((void)T::inspectArtifacts("codex", target(), scope(), folder), FailureCase::unsafePath);
    fs::remove(sandbox.work() / "second");

    fs::remove(target());
    fs::create_symlink(folder / "staged", target());
    EXPECT_THROW_CASE((void)T::inspect("codex", target(), scope(), folder), FailureCase::unsafePath);
    fs::remove(target());
    writeFile(target(), "new");

    writeFile(folder / "receipt.json", std::string(65537, ' '));
    EXPECT_THROW_CASE((void)T::inspect("codex", target(), scope(), folder), FailureCase::invalidRequest);
    EXPECT_THROW_CASE((void)T::inspectArtifacts("codex", target(), scope(), folder), FailureCase::sizeLimit);
}

// A file rewritten between the two readings, even with the same bytes, makes the inspection stale.
TEST_F(HostConfigurationInspectionTest, ChangeBetweenReadingsIsStale) {
    const fs::path folder = swapShaped();
    const auto rewriteStaged = [&] {
        writeFile(folder / "staged", "old");
        const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "staged").c_str(), times, 0), 0);
    };
    EXPECT_THROW_CASE((void)T::inspect("codex", target(), scope(), folder, rewriteStaged), FailureCase::stalePlan);
    EXPECT_THROW_CASE((void)T::inspectArtifacts("codex", target(), scope(), folder, rewriteStaged),
                      FailureCase::stalePlan);
    const auto removeBackup = [&] { fs::remove(folder / "backup"); };
    EXPECT_THROW_CASE((void)T::inspectArtifacts("codex", target(), scope(), folder, removeBackup),
                      FailureCase::stalePlan);
    // A callback's own failure comes out unchanged.
    const auto failing = [] { throw T::Failure::publicationDenied(30); };
    try {
        (void)T::inspect("codex", target(), scope(), folder, failing);
        ADD_FAILURE() << "nothing thrown";
    } catch (const T::Failure& failure) {
        EXPECT_EQ(failure, T::Failure::publicationDenied(30));
    }
}

// With any system call of an inspection failing, it reports a typed failure and leaves no
// descriptor open; a run without a fault gives the undisturbed verdict.
TEST_F(HostConfigurationInspectionTest, FailingSystemCallsGiveTypedFailures) {
    if (test::leftOutWithoutFaultHook()) return;
    const fs::path folder = swapShaped();
    const std::size_t descriptors = test::openDescriptorCount();
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        std::optional<T::ArtifactInspection> result;
        bool fired = false;
        {
            fault::Scope armed(nth, EIO);
            try {
                result = T::inspectArtifacts("codex", target(), scope(), folder);
            } catch (const T::Failure&) {
            } catch (const Error<ChosenFolderError>& failure) {
                EXPECT_EQ(failure.code(), ChosenFolderError::io);
            }
            fired = fault::fired();
        }
        EXPECT_EQ(test::openDescriptorCount(), descriptors);
        if (!fired) {
            ASSERT_TRUE(result);
            EXPECT_EQ(result->status, "observed_local_bytes_match");
            break;
        }
        // A failed call never turns into a verdict.
        EXPECT_FALSE(result.has_value());
    }
}

// read gives the target's bytes, or nothing below a missing folder or for a missing file.
TEST_F(HostConfigurationInspectionTest, ReadGivesBytesOrNothing) {
    test::makeDirectory(scope());
    EXPECT_EQ(T::read(scope() / "absent" / "deeper" / "f.json", scope()), std::nullopt);
    EXPECT_EQ(T::read(target(), scope()), std::nullopt);
    writeFile(target(), "{}");
    EXPECT_EQ(T::read(target(), scope()), toBytes("{}"));
    EXPECT_THROW_CASE((void)T::read(sandbox.work() / "f.json", scope()), FailureCase::invalidRequest);
}

// A selected-recovery plan holds while the folder shows what was chosen, and not after a change.
TEST_F(HostConfigurationInspectionTest, SelectedSourceIsRecheckedAgainstTheFolder) {
    const fs::path folder = swapShaped();
    writeFile(folder / "receipt.json", "{}");
    const T::ArtifactInspection seen = T::inspectArtifacts("codex", target(), scope(), folder);
    T::Plan plan;
    plan.hostID = "codex";
    plan.targetURL = target();
    plan.scopeRoot = scope();
    EXPECT_NO_THROW(T::validateSelectedSource(plan));
    plan.selectedRecovery = T::SelectedRecoveryContext{"backup", seen.receiptStatus, T::sourceObservationHash(seen)};
    EXPECT_THROW_CASE(T::validateSelectedSource(plan), FailureCase::invalidRequest);
    plan.recoverySource = folder;
    EXPECT_NO_THROW(T::validateSelectedSource(plan));
    // The target is not part of what was pinned.
    writeFile(target(), "changed");
    EXPECT_NO_THROW(T::validateSelectedSource(plan));
    writeFile(folder / "staged", "other");
    EXPECT_THROW_CASE(T::validateSelectedSource(plan), FailureCase::stalePlan);
}

} // namespace
} // namespace tavrix
