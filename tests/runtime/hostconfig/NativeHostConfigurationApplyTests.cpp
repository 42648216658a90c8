// Applying a plan: the guards before publication, what a verified apply leaves behind, the receipt,
// and what failing system calls leave.
#include "HostConfigurationTestSupport.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "support/FaultLoop.hpp"
#include "support/LeftOutRows.hpp"
#include "support/OpenDescriptors.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tavrix {
namespace {

using namespace test::hostconfig;
using test::writeFile;

class HostConfigurationApplyTest : public test::SandboxTest {
  protected:
    fs::path scope() const { return sandbox.work() / "scope"; }
    void SetUp() override { test::makeDirectory(scope()); }

    T::Plan planFor(const fs::path& target, const std::optional<std::string>& before, const std::string& after,
                    T::MetadataPolicy policy = T::MetadataPolicy::strictCopy) const {
        const fs::path dependency = sandbox.work() / "dep.sh";
        if (!fs::exists(dependency)) {
            writeFile(dependency, "#!/bin/sh\n");
        }
        return T::prepare("codex", target, scope(), before ? std::optional<Bytes>(toBytes(*before)) : std::nullopt,
                          toBytes(after), {dependency}, policy);
    }
};

// A plan is the caller's to edit: apply reads its new content again as the host reads the file and
// refuses content that does not read before anything is made, whatever digest it carries; content
// that reads is applied and read back.
TEST_F(HostConfigurationApplyTest, AnEditedPlanWhoseContentDoesNotReadIsRefused) {
    const fs::path target = scope() / "hooks.json";
    writeFile(target, "{}", 0600);
    T::Plan plan = planFor(target, "{}", "{\"hooks\":{}}");
    T::Plan edited = plan;
    edited.after = toBytes("{\"hooks\":");
    edited.afterSHA256 = sha("{\"hooks\":");
    EXPECT_THROW_CASE((void)T::apply(edited, edited.digest), FailureCase::invalidContent);
    EXPECT_EQ(test::readFile(target), "{}");
    EXPECT_TRUE(artifactFolders(scope()).empty());
    const T::Result result = T::apply(plan, plan.digest);
    EXPECT_EQ(result.status, "verified_local_config");
    EXPECT_EQ(test::readFile(target), "{\"hooks\":{}}");
}

// Before anything is opened or created, the approval, the target's bytes and the lock are checked:
// a digest one character off, a target grown by one byte and a target locked by another open
// description all fail and leave no artifact folder.
TEST_F(HostConfigurationApplyTest, GuardsBeforeStagingLeaveNoArtifactFolder) {
    const fs::path target = scope() / "hooks.conf";
    struct Case {
        const char* label;
        std::function<std::string(const T::Plan&)> disturb; // gives the digest to approve
        FailureCase expected;
    };
    int held = -1;
    const std::vector<Case> cases{
        {"digest one character off",
         [](const T::Plan& plan) {
             std::string digest = plan.digest;
             digest.back() = digest.back() == '0' ? '1' : '0';
             return digest;
         },
         FailureCase::approvalRequired},
        {"target grown by one byte",
         [&](const T::Plan& plan) {
             writeFile(target, "old!", 0600);
             return plan.digest;
         },
         FailureCase::stalePlan},
        {"target locked elsewhere",
         [&](const T::Plan& plan) {
             held = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
             EXPECT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
             return plan.digest;
         },
         FailureCase::stalePlan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        writeFile(target, "old", 0600);
        const T::Plan plan = planFor(target, "old", "new");
        const std::string approved = c.disturb(plan);
        EXPECT_THROW_CASE((void)T::apply(plan, approved), c.expected);
        EXPECT_TRUE(artifactFolders(scope()).empty());
        if (held >= 0) {
            ::close(held);
            held = -1;
        }
        fs::remove(target);
    }
}

// While one apply holds the lock, a second apply of the same plan is stale; once the first has
// finished, the target no longer matches the plan and the second is stale too.
TEST_F(HostConfigurationApplyTest, SecondApplyOfOnePlanIsStale) {
    const fs::path target = scope() / "hooks.conf";
    writeFile(target, "old");
    const T::Plan plan = planFor(target, "old", "new");
    T::ApplyHooks hooks;
    hooks.immediatelyBeforePublication = [&] {
        EXPECT_THROW_CASE((void)T::apply(plan, plan.digest), FailureCase::stalePlan);
    };
    EXPECT_EQ(T::apply(plan, plan.digest, hooks).status, "verified_local_config");
    EXPECT_THROW_CASE((void)T::apply(plan, plan.digest), FailureCase::stalePlan);
    EXPECT_EQ(artifactFolders(scope()).size(), 1u);
}

// A new-file target that appears just before publication makes the exclusive rename fail: the
// apply is stale, the appeared file is kept, and the artifact folder with "staged" stays.
TEST_F(HostConfigurationApplyTest, NewTargetAppearingBeforePublicationIsStale) {
    const fs::path target = scope() / "hooks.conf";
    const T::Plan plan = planFor(target, std::nullopt, "new");
    T::ApplyHooks hooks;
    hooks.immediatelyBeforePublication = [&] { writeFile(target, "theirs"); };
    EXPECT_THROW_CASE((void)T::apply(plan, plan.digest, hooks), FailureCase::stalePlan);
    EXPECT_EQ(test::readFile(target), "theirs");
    const auto folders = artifactFolders(scope());
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(test::readFile(*folders.begin() / "staged"), "new");
}

// A rename the system refuses with EACCES is publicationDenied(13) and the target is untouched; a
// failing hook after publication gives the unverified result with the change reported.
TEST_F(HostConfigurationApplyTest, RefusedRenameAndFailureAfterPublication) {
    if (test::leftOutWithoutFaultHook()) return;
    const fs::path target = scope() / "hooks.conf";
    writeFile(target, "old");
    {
        const T::Plan plan = planFor(target, "old", "new");
        T::ApplyHooks hooks;
        // The rename is the next wrapped call after this hook.
        hooks.immediatelyBeforePublication = [] { fault::arm(1, EACCES); };
        try {
            (void)T::apply(plan, plan.digest, hooks);
            ADD_FAILURE() << "apply succeeded";
        } catch (const T::Failure& failure) {
            EXPECT_EQ(failure, T::Failure::publicationDenied(EACCES));
            EXPECT_EQ(failure.reported(), "publicationDenied(13)");
        }
        EXPECT_TRUE(fault::fired());
        fault::disarm();
        EXPECT_EQ(test::readFile(target), "old");
    }
    {
        const T::Plan plan = planFor(target, "old", "new");
        T::ApplyHooks hooks;
        hooks.afterPublication = [] { throw std::runtime_error("after publication"); };
        const T::Result result = T::apply(plan, plan.digest, hooks);
        EXPECT_EQ(result.status, "mutation_unverified");
        EXPECT_TRUE(result.configurationChanged);
        EXPECT_FALSE(result.localVerified);
        EXPECT_FALSE(result.receiptURL);
        ASSERT_TRUE(result.backupURL);
        EXPECT_EQ(*result.backupURL, result.artifactDirectory / "backup");
        EXPECT_EQ(test::readFile(target), "new");
        EXPECT_FALSE(fs::exists(result.artifactDirectory / "receipt.json"));
    }
}

// A verified apply over a 0640 file with a user attribute, keeping provenance: the original inode
// with its bytes lies in the artifact folder as "staged", "backup" is a 0600 copy, the receipt
// carries the base and policy keys, and the target has the new bytes with the old mode, owner,
// group and attribute. Applying the same plan again is stale.
TEST_F(HostConfigurationApplyTest, VerifiedApplyKeepsOriginalAndMetadata) {
    const fs::path target = scope() / "hooks.conf";
    writeFile(target, "old", 0640);
    ::chmod(target.c_str(), 0640);
    if (!setAttribute(target, "user.kept", "value")) {
        test::leaveOut("the file system of the test folder refuses user attributes", "the test");
        return;
    }
    const struct stat original = statOf(target);
    const T::Plan plan = planFor(target, "old", "new", T::MetadataPolicy::retainOriginalProvenance);
    const T::Result result = T::apply(plan, plan.digest);

    EXPECT_EQ(result.status, "verified_local_config");
    EXPECT_TRUE(result.localVerified);
    EXPECT_TRUE(result.configurationChanged);
    EXPECT_FALSE(result.authenticationVerified || result.hostReceiptVerified || result.providerEffectVerified);
    EXPECT_EQ(result.targetURL, target);
    const std::string name = result.artifactDirectory.filename().native();
    EXPECT_EQ(result.artifactDirectory.parent_path(), scope());
    EXPECT_TRUE(T::isArtifactName(name)) << name;
    EXPECT_EQ(test::fileMode(result.artifactDirectory), 0700u);
    ASSERT_EQ(result.receiptURL, result.artifactDirectory / "receipt.json");
    ASSERT_EQ(result.backupURL, result.artifactDirectory / "backup");

    const struct stat displaced = statOf(result.artifactDirectory / "staged");
    EXPECT_EQ(displaced.st_ino, original.st_ino);
    EXPECT_EQ(test::readFile(result.artifactDirectory / "staged"), "old");
    EXPECT_EQ(test::readFile(*result.backupURL), "old");
    EXPECT_EQ(test::fileMode(*result.backupURL), 0600u);
    EXPECT_EQ(test::fileMode(*result.receiptURL), 0600u);

    const struct stat now = statOf(target);
    EXPECT_NE(now.st_ino, original.st_ino);
    EXPECT_EQ(test::readFile(target), "new");
    EXPECT_EQ(now.st_mode & 07777, 0640u);
    EXPECT_EQ(now.st_uid, original.st_uid);
    EXPECT_EQ(now.st_gid, original.st_gid);
    EXPECT_EQ(attribute(target, "user.kept"), "value");

    const std::string receiptText = test::readFile(*result.receiptURL);
    json expected = installReceipt("codex", target, scope(), result.artifactDirectory, sha("old"), sha("new"));
    expected["plan_sha256"] = plan.digest;
    expected["metadata_policy"] = "retainOriginalProvenance";
    expected["original_inode_metadata_preserved"] = true;
    expected["replacement_provenance_sha256"] = nullptr;
    EXPECT_EQ(expected.size(), 20u);
    EXPECT_EQ(receiptText, encoded(expected));
    const T::ReceiptFields fields =
        T::parseReceipt(asBytes(receiptText), "codex", target, scope(), result.artifactDirectory);
    EXPECT_EQ(fields.operation, "install");
    EXPECT_EQ(fields.originalPlan, plan.digest);

    EXPECT_THROW_CASE((void)T::apply(plan, plan.digest), FailureCase::stalePlan);
}

// Keeping provenance drops the recorded provenance attribute from the new file (it keeps what the
// system gave it, here nothing) while every other attribute is copied; the strict copy keeps it.
TEST_F(HostConfigurationApplyTest, ProvenancePolicyDecidesTheProvenanceAttribute) {
    for (const T::MetadataPolicy policy :
         {T::MetadataPolicy::retainOriginalProvenance, T::MetadataPolicy::strictCopy}) {
        SCOPED_TRACE(std::string(T::rawValue(policy)));
        const fs::path target = scope() / "settings.conf";
        writeFile(target, "old");
        if (!setAttribute(target, "user.com.apple.provenance", "p") || !setAttribute(target, "user.other", "o")) {
            test::leaveOut("the file system of the test folder refuses user attributes", "the test");
            return;
        }
        const T::Plan plan = planFor(target, "old", "new", policy);
        const T::Result result = T::apply(plan, plan.digest);
        EXPECT_EQ(result.status, "verified_local_config");
        EXPECT_EQ(attribute(target, "user.other"), "o");
        const bool retaining = policy == T::MetadataPolicy::retainOriginalProvenance;
        EXPECT_EQ(attribute(target, "user.com.apple.provenance"),
                  retaining ? std::nullopt : std::optional<std::string>("p"));
        EXPECT_EQ(attribute(result.artifactDirectory / "staged", "user.com.apple.provenance"), "p");
        const json receipt = json::parse(test::readFile(*result.receiptURL));
        EXPECT_EQ(receipt.contains("metadata_policy"), retaining);
        fs::remove_all(scope());
        test::makeDirectory(scope());
    }
}

// A new file two directories down: the directories are created 0700, the target is 0600 and owned
// by this process, the artifact folder holds no "staged" and no "backup", and the receipt's
// "before_sha256" and "backup" are null.
TEST_F(HostConfigurationApplyTest, NewTargetIsCreatedWithPrivateModes) {
    const fs::path target = scope() / "a" / "b" / "hooks.conf";
    const T::Plan plan = planFor(target, std::nullopt, "{}", T::MetadataPolicy::retainOriginalProvenance);
    const T::Result result = T::apply(plan, plan.digest);
    EXPECT_EQ(result.status, "verified_local_config");
    EXPECT_TRUE(result.localVerified);
    EXPECT_FALSE(result.backupURL);
    EXPECT_EQ(test::fileMode(scope() / "a"), 0700u);
    EXPECT_EQ(test::fileMode(scope() / "a" / "b"), 0700u);
    EXPECT_EQ(test::fileMode(target), 0600u);
    EXPECT_EQ(statOf(target).st_uid, ::geteuid());
    EXPECT_EQ(test::readFile(target), "{}");
    EXPECT_EQ(result.artifactDirectory.parent_path(), target.parent_path());
    EXPECT_FALSE(fs::exists(result.artifactDirectory / "staged"));
    EXPECT_FALSE(fs::exists(result.artifactDirectory / "backup"));
    const json receipt = json::parse(test::readFile(*result.receiptURL));
    EXPECT_TRUE(receipt["before_sha256"].is_null());
    EXPECT_TRUE(receipt["backup"].is_null());
    EXPECT_EQ(receipt["original_inode_metadata_preserved"], false);
    EXPECT_NO_THROW((void)T::parseReceipt(asBytes(test::readFile(*result.receiptURL)), "codex", target, scope(),
                                          result.artifactDirectory));
}

// Plans apply only in the shape prepare made them: an absence-restoring plan is refused, and a
// directory created after preparation (where the plan expected to create it) is stale.
TEST_F(HostConfigurationApplyTest, PlansOutOfShapeAreRefused) {
    const fs::path target = scope() / "a" / "hooks.conf";
    T::Plan plan = planFor(target, std::nullopt, "{}");
    T::Plan absence = plan;
    absence.restoresAbsence = true;
    EXPECT_THROW_CASE((void)T::apply(absence, absence.digest), FailureCase::invalidRequest);
    test::makeDirectory(scope() / "a");
    EXPECT_THROW_CASE((void)T::apply(plan, plan.digest), FailureCase::stalePlan);
    EXPECT_TRUE(artifactFolders(scope() / "a").empty());
}

// With each wrapped system call failing in turn, apply either fails with a typed failure and the
// target is as it was, or reports a result with the target changed; no descriptor or lock is left;
// the first undisturbed run is verified. Both publications: the exchange over a present target and
// the exclusive rename of a new one below directories the apply creates.
// The loop's parts run side by side under ctest.
class HostConfigurationApplyFaults : public HostConfigurationApplyTest, public ::testing::WithParamInterface<int> {};
TEST_P(HostConfigurationApplyFaults, FailingSystemCallsLeaveTheTargetWhole) {
    const test::FaultLoopPart part{GetParam(), 4};
    if (test::leftOutWithoutFaultHook()) return;
    const std::size_t descriptors = test::openDescriptorCount();
    for (const bool present : {true, false}) {
        SCOPED_TRACE(present ? "present target" : "new target");
        const fs::path target = present ? scope() / "sub" / "hooks.conf" : scope() / "sub" / "new" / "hooks.conf";
        for (int nth = part.first();; nth += part.step()) {
            SCOPED_TRACE(nth);
            fs::remove_all(scope());
            test::makeDirectory(scope() / "sub");
            if (present) {
                writeFile(target, "old", 0640);
            }
            const T::Plan plan = planFor(target, present ? std::optional<std::string>("old") : std::nullopt, "new");
            std::optional<T::Result> result;
            bool fired = false;
            {
                fault::Scope scope(nth, EIO);
                try {
                    result = T::apply(plan, plan.digest);
                } catch (const T::Failure& failure) {
                    EXPECT_NE(failure.code(), FailureCase::approvalRequired);
                } catch (const Error<ChosenFolderError>& failure) {
                    // The file primitives' own failures pass through.
                    EXPECT_TRUE(failure.code() == ChosenFolderError::io ||
                                failure.code() == ChosenFolderError::unsafePath ||
                                failure.code() == ChosenFolderError::changed)
                        << failure.caseName();
                }
                fired = fault::fired();
            }
            EXPECT_EQ(test::openDescriptorCount(), descriptors);
            if (!fired) {
                ASSERT_TRUE(result);
                EXPECT_EQ(result->status, "verified_local_config");
                break;
            }
            if (result) {
                EXPECT_EQ(test::readFile(target), "new");
                EXPECT_TRUE(result->configurationChanged);
                EXPECT_EQ(fs::exists(result->artifactDirectory / "staged"), present);
                if (result->localVerified) {
                    EXPECT_TRUE(fs::exists(result->artifactDirectory / "receipt.json"));
                }
            } else if (present) {
                EXPECT_EQ(test::readFile(target), "old");
                EXPECT_EQ(test::fileMode(target), 0640u);
            } else {
                EXPECT_FALSE(fs::exists(target));
            }
            // A lock left behind would make the next apply on this file (or folder) stale.
            const fs::path locked = fs::exists(target) ? target : scope() / "sub";
            const int probe = ::open(locked.c_str(), O_RDONLY | O_CLOEXEC);
            EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0);
            ::close(probe);
        }
    }
}
INSTANTIATE_TEST_SUITE_P(Part, HostConfigurationApplyFaults, ::testing::Range(0, 4));

} // namespace
} // namespace tavrix
