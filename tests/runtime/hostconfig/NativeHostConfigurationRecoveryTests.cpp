// Recovering from an artifact folder: which folder allows which recovery, what each recovery
// publishes and records, the guards of the absence move, and what failing or killed system calls
// leave of it.
#include "HostConfigurationTestSupport.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/hostconfig/NativeHostConfigurationRecovery.hpp"
#include "support/FaultLoop.hpp"
#include "support/KillLoop.hpp"
#include "support/LeftOutRows.hpp"
#include "support/OpenDescriptors.hpp"

#include <fcntl.h>
#include <limits>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix {
namespace {

using namespace test::hostconfig;
using test::writeFile;

std::string flipped(std::string digest) {
    digest.back() = digest.back() == '0' ? '1' : '0';
    return digest;
}

class HostConfigurationRecoveryTest : public test::SandboxTest {
  protected:
    fs::path scope() const { return sandbox.work() / "scope"; }
    fs::path target() const { return scope() / "hooks.conf"; }
    void SetUp() override { test::makeDirectory(scope()); }

    // Applies a change of the target and returns its artifact folder.
    fs::path change(const std::optional<std::string>& before, const std::string& after,
                    const T::ApplyHooks& hooks = {}) const {
        const fs::path dependency = sandbox.work() / "dep.sh";
        if (!fs::exists(dependency)) {
            writeFile(dependency, "#!/bin/sh\n");
        }
        const T::Plan plan =
            T::prepare("codex", target(), scope(), before ? std::optional<Bytes>(toBytes(*before)) : std::nullopt,
                       toBytes(after), {dependency}, T::MetadataPolicy::strictCopy);
        const T::Result result = T::apply(plan, plan.digest, hooks);
        EXPECT_TRUE(result.localVerified);
        return result.artifactDirectory;
    }

    // The folder an apply leaves when it fails just before publication.
    fs::path interrupted(const std::string& before, const std::string& after) const {
        const std::set<fs::path> earlier = artifactFolders(scope());
        T::ApplyHooks hooks;
        hooks.immediatelyBeforePublication = [] { throw std::runtime_error("stopped before publication"); };
        EXPECT_THROW((void)change(before, after, hooks), std::runtime_error);
        for (const fs::path& folder : artifactFolders(scope())) {
            if (!earlier.contains(folder)) {
                return folder;
            }
        }
        ADD_FAILURE() << "no folder left";
        return {};
    }

    // Undoes a move by hand, for the next run of a loop (the target's identity changes, so the
    // plan must be made again).
    void putBack(const fs::path& folder) const {
        fs::rename(folder / "staged", target());
        fs::remove_all(folder);
    }
};

// A recovery puts back the bytes the file held, also bytes its host could not read: they were
// the file's, and only new content is checked.
TEST_F(HostConfigurationRecoveryTest, RecoveryPutsBackBytesItsHostCannotRead) {
    const fs::path file = scope() / "settings.json";
    writeFile(file, "{ broken");
    const T::Plan plan = T::prepare("claude", file, scope(), toBytes("{ broken"), toBytes("{\"model\":\"opus\"}"), {},
                                    T::MetadataPolicy::strictCopy);
    const fs::path source = T::apply(plan, plan.digest).artifactDirectory;
    const T::RecoveryPlan recovery = T::prepareRecovery("claude", file, scope(), source);
    const T::Result result = T::applyRecovery(recovery, recovery.digest());
    EXPECT_EQ(result.status, "verified_local_recovery");
    EXPECT_EQ(test::readFile(file), "{ broken");
}

// The receipt names the file a folder was made for, and only a receipt the transaction accepts for
// that file, beside the folder, for this host, does: an edited, missing or foreign receipt names
// nothing.
TEST_F(HostConfigurationRecoveryTest, ReceiptLocationOnlyFromAnAcceptedReceipt) {
    writeFile(target(), "old");
    const fs::path folder = change("old", "new");
    const auto named = T::receiptLocation("codex", folder);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->targetURL, target());
    EXPECT_EQ(named->scopeRoot, scope());
    EXPECT_FALSE(T::receiptLocation("claude", folder));
    EXPECT_FALSE(T::receiptLocation("codex", sandbox.work() / "missing"));

    const std::string receipt = test::readFile(folder / "receipt.json");
    const std::string elsewhere = (sandbox.work() / "elsewhere.json").native();
    const struct Row {
        const char* label;
        std::string text;
    } rows[] = {
        {"another target",
         [&] {
             std::string text = receipt;
             const std::string from = "\"" + target().native() + "\"";
             text.replace(text.find(from), from.size(), "\"" + elsewhere + "\"");
             return text;
         }()},
        {"not JSON", "{"},
        {"empty", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        fs::remove(folder / "receipt.json");
        writeFile(folder / "receipt.json", row.text);
        EXPECT_FALSE(T::receiptLocation("codex", folder));
    }
    fs::remove(folder / "receipt.json");
    EXPECT_FALSE(T::receiptLocation("codex", folder));
}

// Each recovery refuses a folder of the wrong kind: restore original on a folder whose install
// created the file, absence recovery on a swap folder or with the target gone, restore selected
// with a name that is not exactly "backup" or "staged", or on a folder with a valid receipt.
TEST_F(HostConfigurationRecoveryTest, WrongKindsOfFolderAreInvalidRequests) {
    const fs::path created = change(std::nullopt, "{}");
    const fs::path swapped = change("{}", "{\"a\":1}");
    const fs::path stopped = interrupted("{\"a\":1}", "{\"b\":2}");
    struct Case {
        const char* label;
        std::function<void()> call;
    };
    const std::vector<Case> cases{
        {"restore original after a creating install",
         [&] { (void)T::prepareRecovery("codex", target(), scope(), created); }},
        {"absence recovery on a swap folder",
         [&] { (void)T::prepareAbsenceRecovery("codex", target(), scope(), swapped); }},
        {"restore selected of receipt.json",
         [&] { (void)T::prepareSelectedRecovery("codex", target(), scope(), stopped, "receipt.json"); }},
        {"restore selected of Backup",
         [&] { (void)T::prepareSelectedRecovery("codex", target(), scope(), stopped, "Backup"); }},
        {"restore selected of 'backup '",
         [&] { (void)T::prepareSelectedRecovery("codex", target(), scope(), stopped, "backup "); }},
        {"restore selected with a valid receipt",
         [&] { (void)T::prepareSelectedRecovery("codex", target(), scope(), swapped, "backup"); }},
        {"absence recovery with the target gone",
         [&] {
             fs::rename(target(), scope() / "aside");
             (void)T::prepareAbsenceRecovery("codex", target(), scope(), created);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_THROW_CASE(c.call(), FailureCase::invalidRequest);
    }
}

// Restore original after the target was edited: the approved plan publishes the displaced bytes
// again with their mode, owner, group and user attributes, keeps the edited bytes as the new
// backup and writes a version 2 receipt naming the source folder and its receipt digest. A digest
// one character off needs approval; a target changed after planning makes the plan stale; a
// source "backup" no longer equal to the displaced file makes the fresh plan an invalid request.
TEST_F(HostConfigurationRecoveryTest, RestoreOriginalBringsBackTheReplacedFile) {
    writeFile(target(), "old", 0640);
    if (!setAttribute(target(), "user.kept", "value")) {
        test::leaveOut("the file system of the test folder refuses user attributes", "the test");
        return;
    }
    const struct stat original = statOf(target());
    const fs::path source = change("old", "new");
    writeFile(target(), "edited");

    T::RecoveryPlan plan = T::prepareRecovery("codex", target(), scope(), source);
    EXPECT_EQ(plan.artifactDirectory, source);
    EXPECT_EQ(plan.sourceReceiptSHA256, sha(test::readFile(source / "receipt.json")));
    EXPECT_EQ(plan.beforeSHA256(), sha("edited"));
    EXPECT_EQ(plan.afterSHA256(), sha("old"));
    EXPECT_EQ(plan.restoredMode(), 0640u);
    EXPECT_EQ(plan.restoredOwnerID(), original.st_uid);
    EXPECT_EQ(plan.restoredGroupID(), original.st_gid);
    EXPECT_EQ(plan.restoredAttributeCount(), 1);
    EXPECT_THROW_CASE((void)T::applyRecovery(plan, flipped(plan.digest())), FailureCase::approvalRequired);

    writeFile(target(), "edited again");
    EXPECT_THROW_CASE((void)T::applyRecovery(plan, plan.digest()), FailureCase::stalePlan);
    writeFile(target(), "edited");
    writeFile(source / "backup", "OLD");
    EXPECT_THROW_CASE((void)T::applyRecovery(plan, plan.digest()), FailureCase::invalidRequest);
    writeFile(source / "backup", "old");
    plan = T::prepareRecovery("codex", target(), scope(), source);

    const T::Result result = T::applyRecovery(plan, plan.digest());
    EXPECT_EQ(result.status, "verified_local_recovery");
    EXPECT_TRUE(result.localVerified);
    EXPECT_EQ(test::readFile(target()), "old");
    const struct stat now = statOf(target());
    EXPECT_EQ(now.st_mode & 07777, 0640u);
    EXPECT_EQ(now.st_uid, original.st_uid);
    EXPECT_EQ(now.st_gid, original.st_gid);
    EXPECT_EQ(attribute(target(), "user.kept"), "value");
    ASSERT_TRUE(result.backupURL);
    EXPECT_EQ(test::readFile(*result.backupURL), "edited");
    EXPECT_EQ(test::readFile(source / "staged"), "old");

    ASSERT_TRUE(result.receiptURL);
    const json receipt = json::parse(test::readFile(*result.receiptURL));
    EXPECT_EQ(receipt["schema"], "tavrix.host_configuration_receipt.v2");
    EXPECT_EQ(receipt["operation"], "restore_original");
    EXPECT_EQ(receipt["recovery_source"], source.native());
    EXPECT_EQ(receipt["recovery_source_receipt_sha256"], sha(test::readFile(source / "receipt.json")));
    EXPECT_EQ(receipt["plan_sha256"], plan.digest());
    EXPECT_EQ(receipt.size(), 20u);
    EXPECT_EQ(T::parseReceipt(asBytes(test::readFile(*result.receiptURL)), "codex", target(), scope(),
                              result.artifactDirectory)
                  .operation,
              "restore_original");
}

// Absence recovery after an install that created the file: the file (its inode, bytes, mode and
// attributes) moves into a new folder as "staged" beside a "backup" copy, the target is absent,
// and the version 3 receipt has exactly twenty keys. Restore original on that new folder brings
// the file back with its metadata.
TEST_F(HostConfigurationRecoveryTest, AbsenceRecoveryMovesTheCreatedFileAndCanBeUndone) {
    const fs::path source = change(std::nullopt, "{}");
    ::chmod(target().c_str(), 0640);
    if (!setAttribute(target(), "user.kept", "value")) {
        test::leaveOut("the file system of the test folder refuses user attributes", "the test");
        return;
    }
    const struct stat created = statOf(target());

    const T::AbsenceRecoveryPlan plan = T::prepareAbsenceRecovery("codex", target(), scope(), source);
    EXPECT_EQ(plan.beforeSHA256(), sha("{}"));
    EXPECT_EQ(plan.sourceReceiptSHA256, sha(test::readFile(source / "receipt.json")));
    EXPECT_EQ(plan.preservedMode(), 0640u);
    EXPECT_EQ(plan.preservedOwnerID(), created.st_uid);
    EXPECT_EQ(plan.preservedGroupID(), created.st_gid);
    EXPECT_EQ(plan.preservedAttributeCount(), 1);
    EXPECT_THROW_CASE((void)T::applyAbsenceRecovery(plan, flipped(plan.digest())), FailureCase::approvalRequired);

    const T::Result result = T::applyAbsenceRecovery(plan, plan.digest());
    EXPECT_EQ(result.status, "verified_local_absence_recovery");
    EXPECT_TRUE(result.localVerified);
    EXPECT_TRUE(result.configurationChanged);
    EXPECT_FALSE(result.authenticationVerified || result.hostReceiptVerified || result.providerEffectVerified);
    EXPECT_FALSE(fs::exists(fs::symlink_status(target())));
    const fs::path folder = result.artifactDirectory;
    EXPECT_EQ(folder.parent_path(), scope());
    EXPECT_TRUE(T::isArtifactName(folder.filename().native()));
    EXPECT_EQ(test::fileMode(folder), 0700u);
    EXPECT_EQ(result.backupURL, folder / "backup");
    EXPECT_EQ(result.receiptURL, folder / "receipt.json");
    EXPECT_EQ(test::readFile(folder / "backup"), "{}");
    EXPECT_EQ(test::fileMode(folder / "backup"), 0600u);
    EXPECT_EQ(test::readFile(folder / "staged"), "{}");
    EXPECT_EQ(statOf(folder / "staged").st_ino, created.st_ino);

    json expected{{"schema", "tavrix.host_configuration_receipt.v3"},
                  {"status", "local_bytes_observed"},
                  {"operation", "restore_absence"},
                  {"recovery_source", source.native()},
                  {"recovery_source_receipt_sha256", plan.sourceReceiptSHA256},
                  {"transaction_completion_proven", false},
                  {"host_id", "codex"},
                  {"target", target().native()},
                  {"scope", scope().native()},
                  {"plan_sha256", plan.digest()},
                  {"before_sha256", sha("{}")},
                  {"after_sha256", nullptr},
                  {"backup", (folder / "backup").native()},
                  {"authentication_verified", false},
                  {"host_receipt_verified", false},
                  {"provider_effect_verified", false},
                  {"runtime_invocation_proven", false},
                  {"host_received", false},
                  {"provider_effect_proven", false},
                  {"auth_status", "unverified"}};
    EXPECT_EQ(expected.size(), 20u);
    const std::string receiptText = test::readFile(folder / "receipt.json");
    EXPECT_EQ(receiptText, encoded(expected));
    EXPECT_EQ(T::parseReceipt(asBytes(receiptText), "codex", target(), scope(), folder).operation, "restore_absence");

    const T::RecoveryPlan back = T::prepareRecovery("codex", target(), scope(), folder);
    EXPECT_FALSE(back.beforeSHA256());
    const T::Result restored = T::applyRecovery(back, back.digest());
    EXPECT_EQ(restored.status, "verified_local_recovery");
    EXPECT_EQ(test::readFile(target()), "{}");
    const struct stat now = statOf(target());
    EXPECT_EQ(now.st_mode & 07777, 0640u);
    EXPECT_EQ(now.st_uid, created.st_uid);
    EXPECT_EQ(now.st_gid, created.st_gid);
    EXPECT_EQ(attribute(target(), "user.kept"), "value");
}

// Absence recovery takes the apply's lock: with another open description holding it the recovery
// is stale and creates no folder. A target changed after planning is stale too.
TEST_F(HostConfigurationRecoveryTest, AbsenceRecoveryGuardsBeforeTheMove) {
    const fs::path source = change(std::nullopt, "{}");
    const T::AbsenceRecoveryPlan plan = T::prepareAbsenceRecovery("codex", target(), scope(), source);
    const std::set<fs::path> before = artifactFolders(scope());
    {
        const int held = ::open(target().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        EXPECT_THROW_CASE((void)T::applyAbsenceRecovery(plan, plan.digest()), FailureCase::stalePlan);
        ::close(held);
    }
    EXPECT_EQ(artifactFolders(scope()), before);
    EXPECT_EQ(test::readFile(target()), "{}");

    writeFile(target(), "{ }");
    EXPECT_THROW_CASE((void)T::applyAbsenceRecovery(plan, plan.digest()), FailureCase::stalePlan);
    EXPECT_EQ(artifactFolders(scope()), before);
}

// A failure after the move is no error: the result is unverified with the change reported and no
// receipt, and the new folder holds "backup" and "staged". Without a receipt, restore selected of
// "staged" puts the file back.
TEST_F(HostConfigurationRecoveryTest, FailureAfterTheMoveLeavesTheFileInTheNewFolder) {
    const fs::path source = change(std::nullopt, "{}");
    const T::AbsenceRecoveryPlan plan = T::prepareAbsenceRecovery("codex", target(), scope(), source);
    T::AbsenceRecoveryHooks hooks;
    hooks.afterPublication = [] { throw std::runtime_error("after the move"); };
    const T::Result result = T::applyAbsenceRecovery(plan, plan.digest(), hooks);
    EXPECT_EQ(result.status, "mutation_unverified");
    EXPECT_TRUE(result.configurationChanged);
    EXPECT_FALSE(result.localVerified);
    EXPECT_FALSE(result.receiptURL);
    EXPECT_EQ(result.backupURL, result.artifactDirectory / "backup");
    EXPECT_FALSE(fs::exists(target()));
    EXPECT_EQ(test::readFile(result.artifactDirectory / "backup"), "{}");
    EXPECT_EQ(test::readFile(result.artifactDirectory / "staged"), "{}");
    EXPECT_FALSE(fs::exists(result.artifactDirectory / "receipt.json"));

    const T::SelectedRecoveryPlan back =
        T::prepareSelectedRecovery("codex", target(), scope(), result.artifactDirectory, "staged");
    EXPECT_EQ(back.sourceReceiptStatus, "missing");
    EXPECT_EQ(T::applySelectedRecovery(back, back.digest()).status, "verified_local_selected_recovery");
    EXPECT_EQ(test::readFile(target()), "{}");
}

// Restore selected on the folder of an apply stopped just before publication publishes the chosen
// file with a version 4 receipt that pins the observation the choice was made on; the chosen file
// edited after planning makes the plan stale.
TEST_F(HostConfigurationRecoveryTest, RestoreSelectedPublishesTheChosenFile) {
    writeFile(target(), "old");
    const fs::path source = interrupted("old", "new");
    EXPECT_FALSE(fs::exists(source / "receipt.json"));

    T::SelectedRecoveryPlan stale = T::prepareSelectedRecovery("codex", target(), scope(), source, "staged");
    writeFile(source / "staged", "NEW");
    EXPECT_THROW_CASE((void)T::applySelectedRecovery(stale, stale.digest()), FailureCase::stalePlan);
    EXPECT_EQ(test::readFile(target()), "old");

    const T::ArtifactInspection inspection = T::inspectArtifacts("codex", target(), scope(), source);
    const T::SelectedRecoveryPlan plan = T::prepareSelectedRecovery("codex", target(), scope(), source, "staged");
    EXPECT_EQ(plan.sourceFileName, "staged");
    EXPECT_EQ(plan.sourceReceiptStatus, "missing");
    EXPECT_FALSE(plan.sourceReceiptSHA256);
    EXPECT_EQ(plan.sourceObservationSHA256, T::sourceObservationHash(inspection));
    EXPECT_EQ(plan.afterSHA256(), sha("NEW"));
    EXPECT_THROW_CASE((void)T::applySelectedRecovery(plan, flipped(plan.digest())), FailureCase::approvalRequired);

    const T::Result result = T::applySelectedRecovery(plan, plan.digest());
    EXPECT_EQ(result.status, "verified_local_selected_recovery");
    EXPECT_EQ(test::readFile(target()), "NEW");
    const json receipt = json::parse(test::readFile(*result.receiptURL));
    EXPECT_EQ(receipt["schema"], "tavrix.host_configuration_receipt.v4");
    EXPECT_EQ(receipt["operation"], "restore_selected");
    EXPECT_EQ(receipt["recovery_source"], source.native());
    EXPECT_EQ(receipt["recovery_source_receipt_status"], "missing");
    EXPECT_TRUE(receipt["recovery_source_receipt_sha256"].is_null());
    EXPECT_EQ(receipt["recovery_source_file"], "staged");
    EXPECT_EQ(receipt["recovery_source_sha256"], sha("NEW"));
    EXPECT_EQ(receipt["recovery_source_observation_sha256"], T::sourceObservationHash(inspection));
}

// With each wrapped system call of the absence recovery failing in turn, the recovery either fails
// with a typed failure and the target is whole, or reports the change with the file kept as
// "staged" in the new folder; no descriptor or lock is left, and the first undisturbed run is
// verified. (A failure before the move leaves the plan valid, so it is kept for the next run; a
// moved file is put back by hand.)
// The loop's parts run side by side under ctest.
class HostConfigurationRecoveryFaults : public HostConfigurationRecoveryTest,
                                        public ::testing::WithParamInterface<int> {};
TEST_P(HostConfigurationRecoveryFaults, FailingSystemCallsNeverLoseTheFile) {
    const test::FaultLoopPart part{GetParam(), 8};
    if (test::leftOutWithoutFaultHook()) return;
    const std::size_t descriptors = test::openDescriptorCount();
    std::optional<T::AbsenceRecoveryPlan> plan;
    fs::path source;
    for (int nth = part.first();; nth += part.step()) {
        SCOPED_TRACE(nth);
        if (!plan) {
            source = change(std::nullopt, "{}");
            plan = T::prepareAbsenceRecovery("codex", target(), scope(), source);
        }
        const std::set<fs::path> earlier = artifactFolders(scope());
        std::optional<T::Result> result;
        bool fired = false;
        {
            fault::Scope scope(nth, EIO);
            try {
                result = T::applyAbsenceRecovery(*plan, plan->digest());
            } catch (const T::Failure& failure) {
                EXPECT_NE(failure.code(), FailureCase::approvalRequired);
            } catch (const Error<ChosenFolderError>&) {
                // The file primitives' own failures pass through.
            }
            fired = fault::fired();
        }
        EXPECT_EQ(test::openDescriptorCount(), descriptors);
        if (!fired) {
            ASSERT_TRUE(result);
            EXPECT_EQ(result->status, "verified_local_absence_recovery");
            break;
        }
        if (result) {
            EXPECT_FALSE(fs::exists(target()));
            EXPECT_TRUE(result->configurationChanged);
            EXPECT_EQ(test::readFile(result->artifactDirectory / "staged"), "{}");
            EXPECT_EQ(test::readFile(result->artifactDirectory / "backup"), "{}");
            putBack(result->artifactDirectory);
            plan = T::prepareAbsenceRecovery("codex", target(), scope(), source);
            continue;
        }
        EXPECT_EQ(test::readFile(target()), "{}");
        const int probe = ::open(target().c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0);
        ::close(probe);
        for (const fs::path& folder : artifactFolders(scope())) {
            if (!earlier.contains(folder)) {
                EXPECT_FALSE(fs::exists(folder / "staged"));
                fs::remove_all(folder);
            }
        }
    }
}
INSTANTIATE_TEST_SUITE_P(Part, HostConfigurationRecoveryFaults, ::testing::Range(0, 8));

// Killed at any system call from the move to the receipt, an absence recovery leaves the file in
// exactly one place: still at the target, or moved whole into a new folder as "staged" beside a
// whole "backup"; a new folder without "staged" never holds a receipt. (The calls before the move
// only write the new folder and fail in turn in the fault loop above; the calls after the receipt
// only read back and sync. A kill before the move leaves the plan valid, so it is kept for the
// next run; a moved file is put back by hand.)
TEST_F(HostConfigurationRecoveryTest, KilledAbsenceRecoveryKeepsTheFileInOnePlace) {
    if (test::leftOutWithoutFaultHook()) return;
    const fs::path source = change(std::nullopt, "{\"k\":1}");
    std::optional<T::AbsenceRecoveryPlan> plan = T::prepareAbsenceRecovery("codex", target(), scope(), source);

    // The move's place among the calls made after the last hook before it.
    int move = 0;
    {
        T::AbsenceRecoveryHooks probe;
        probe.immediatelyBeforePublication = [] { fault::arm(std::numeric_limits<int>::max(), EIO); };
        probe.afterPublication = [&] {
            move = fault::calls();
            fault::disarm();
        };
        const T::Result result = T::applyAbsenceRecovery(*plan, plan->digest(), probe);
        ASSERT_EQ(result.status, "verified_local_absence_recovery");
        ASSERT_GT(move, 0);
        putBack(result.artifactDirectory);
    }

    int nth = 0;
    bool replan = true;
    int inPlace = 0;
    const int kills = test::forEachKilledCall(
        [&] {
            ++nth;
            if (replan) {
                plan = T::prepareAbsenceRecovery("codex", target(), scope(), source);
                replan = false;
            }
        },
        [&] {
            fault::disarm();
            T::AbsenceRecoveryHooks hooks;
            hooks.immediatelyBeforePublication = [&] { fault::armExit(move - 1 + nth); };
            hooks.afterReceipt = [] { ::_exit(0); };
            (void)T::applyAbsenceRecovery(*plan, plan->digest(), hooks);
        },
        [&] {
            const bool present = fs::exists(target());
            int moved = 0;
            for (const fs::path& folder : artifactFolders(scope())) {
                if (folder == source) {
                    continue;
                }
                if (fs::exists(folder / "staged")) {
                    ++moved;
                    EXPECT_EQ(test::readFile(folder / "staged"), "{\"k\":1}");
                    EXPECT_EQ(test::readFile(folder / "backup"), "{\"k\":1}");
                    putBack(folder);
                    replan = true;
                } else {
                    EXPECT_FALSE(fs::exists(folder / "receipt.json"));
                    fs::remove_all(folder);
                }
            }
            EXPECT_EQ((present ? 1 : 0) + moved, 1);
            EXPECT_EQ(test::readFile(target()), "{\"k\":1}");
            inPlace += present ? 1 : 0;
        });
    // Only the first kill comes before the move.
    EXPECT_GT(kills, 1);
    EXPECT_EQ(inPlace, 1);
}

} // namespace
} // namespace tavrix
