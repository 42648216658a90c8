// Plan replacements in the journal: publication of the candidate run, the superseded source,
// refusals of a review that does not match, and the review and repair of a publication
// interrupted between its hard link and its unlink.
#include "runtime/workflow/NativeAgentWorkflowPlan.hpp"
#include "support/FaultLoop.hpp"
#include "support/KillLoop.hpp"
#include "support/LeftOutRows.hpp"
#include "support/workflow/WorkflowRunFixture.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace tavrix::NativeAgentWorkflowReplacementTests {
namespace {

using namespace test;
using Review = NativeAgentWorkflowReplacementReview;
using RepairReview = NativeAgentWorkflowPublicationRepairReview;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

J planJSON(const std::string& runID) {
    auto roleJSON = [](const std::string& id, std::vector<std::string> dependencies) {
        return J{
            {"id", id},
            {"prompt", "Do " + id},
            {"provider", "codex"},
            {"dependencies", dependencies},
            {"stopOnFailure", true},
            {"skills",
             {{{"id", "style"}, {"instructions", "Be brief."}, {"sha256", sha256Hex(std::string_view("Be brief."))}}}},
            {"acceptance", {criterionJSON()}},
            {"riskPolicy", riskPolicyJSON()}};
    };
    return {{"schema", "tavrix.agent_workflow_plan.v1"},
            {"runID", runID},
            {"goal", "Fix the login bug"},
            {"roles", {roleJSON("planner", {}), roleJSON("builder", {"planner"})}}};
}

class WorkflowReplacement : public WorkflowRunTest {
  protected:
    void SetUp() override {
        const auto plan = NativeAgentWorkflowPlan::decode(source);
        sourceRun = makeRun(plan.roles, true, false, plan.runID);
        review = Review::reviewReplacement(source, sha256Hex(source), candidate).boundToCheckpoint(1);
    }
    std::vector<std::string> leaves() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder())) {
            if (entry.path().extension() == ".tmp") out.push_back(entry.path().filename());
        }
        return out;
    }
    // The state a crash between the link and the unlink leaves behind.
    std::string interrupt() {
        EXPECT_EQ(journal().registerReplacement(source, candidate, review), 1);
        const std::string leaf = ".workflow-0123abcd-4567-89ab-cdef-0123456789AB.tmp";
        EXPECT_EQ(::link(runFile("run-2").c_str(), (folder() / leaf).c_str()), 0);
        return leaf;
    }

    const Bytes source = toBytes(planJSON("run-1").dump());
    const Bytes candidate = toBytes(planJSON("run-2").dump());
    Review review;
    std::unique_ptr<Workflow> sourceRun;
};

// A registered replacement is the candidate at revision 1 with every role queued; the source is
// superseded from then on, and the candidate reads back until it is saved again.
TEST_F(WorkflowReplacement, RegisterSupersedesTheSource) {
    EXPECT_EQ(journal().readRegisteredReplacement(source, candidate, review), std::nullopt);
    EXPECT_EQ(journal().registerReplacement(source, candidate, review), 1);
    const auto saved = journal().load("run-2");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->revision, 1);
    EXPECT_EQ(saved->checkpoint.states,
              (std::map<std::string, std::string>{{"builder", "queued"}, {"planner", "queued"}}));
    EXPECT_EQ(saved->checkpoint.replacementSource, review);
    EXPECT_EQ(journal().readRegisteredReplacement(source, candidate, review), saved->checkpoint);
    EXPECT_TRUE(leaves().empty());

    EXPECT_THROW_CASE((void)journal().acquireRoleLease("run-1", "planner"), JE::superseded);
    EXPECT_THROW_CASE((void)journal().registerReplacement(source, candidate, review), JE::superseded);

    const auto plan = NativeAgentWorkflowPlan::decode(candidate);
    const auto replacement = makeRun(plan.roles, true, true, "run-2");
    EXPECT_EQ(replacement->replacementSource(), review);
    EXPECT_EQ(replacement->readyRoleIDs(), std::vector<std::string>{"planner"});
    (void)replacement->prepare("planner");
    EXPECT_THROW_CASE((void)journal().readRegisteredReplacement(source, candidate, review), WE::replacementMismatch);
}

// Reviews that were not made against the source as it stands are refused and write nothing.
TEST_F(WorkflowReplacement, Refusals) {
    auto unbound = review;
    unbound.sourceCheckpointRevision.reset();
    auto zero = review;
    zero.sourceCheckpointRevision = 0;
    auto otherRoles = review;
    otherRoles.roleIDs = {"planner"};
    for (const auto& [label, bad] : std::vector<std::pair<const char*, Review>>{
             {"no revision", unbound}, {"revision 0", zero}, {"other role ids", otherRoles}}) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE((void)journal().registerReplacement(source, candidate, bad), WE::replacementMismatch);
    }
    EXPECT_FALSE(fs::exists(runFile("run-2")));

    // The source saved since the review was made.
    (void)sourceRun->prepare("planner");
    EXPECT_THROW_CASE((void)journal().registerReplacement(source, candidate, review), JE::staleRevision);
    // A role not settled.
    EXPECT_THROW_CASE((void)journal().registerReplacement(source, candidate, review.boundToCheckpoint(2)),
                      WE::replacementMismatch);
    sourceRun->cancelPreparation("planner");
    EXPECT_EQ(journal().registerReplacement(source, candidate, review.boundToCheckpoint(3)), 1);

    // A held source role lease.
    fs::remove(runFile("run-2"));
    {
        const auto held = journal().acquireRoleLease("run-1", "planner");
        EXPECT_THROW_CASE((void)journal().registerReplacement(source, candidate, review.boundToCheckpoint(3)),
                          JE::leaseBusy);
    }
    EXPECT_NO_THROW((void)journal().acquireRoleLease("run-1", "builder"));
    EXPECT_FALSE(fs::exists(runFile("run-2")));

    fs::remove_all(folder());
    EXPECT_THROW_CASE((void)journal().registerReplacement(source, candidate, review), JE::staleRevision);
}

// An interrupted publication blocks the listing; its review names exactly what was found and
// grants nothing; the repair leaves two single-link files of equal bytes and cannot run twice.
TEST_F(WorkflowReplacement, InterruptedPublicationRepair) {
    const auto leaf = interrupt();
    EXPECT_THROW_CASE((void)journal().listRunIDs(), JE::unsafeStorage);
    EXPECT_THROW_CASE((void)journal().load("run-2"), JE::unsafeStorage);

    for (const auto* bad :
         {".workflow-0123abcd-4567-89ab-cdef-0123456789ab.TMP", "workflow-0123abcd-4567-89ab-cdef-0123456789ab.tmp"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW_CASE((void)journal().reviewInterruptedReplacementPublication(source, candidate, review, bad),
                          JE::unsafeStorage);
    }
    const auto found = journal().reviewInterruptedReplacementPublication(source, candidate, review, leaf);
    struct stat status {};
    ASSERT_EQ(::stat(runFile("run-2").c_str(), &status), 0);
    const auto bytes = readText(runFile("run-2"));
    EXPECT_EQ(found.storagePath, folder().string());
    EXPECT_EQ(found.fileSHA256, sha256Hex(bytes));
    EXPECT_EQ(found.temporaryLeaf, leaf);
    EXPECT_EQ(found.candidateRunID, "run-2");
    EXPECT_EQ(found.checkpointSHA256, J::parse(bytes)["sha256"]);
    EXPECT_EQ(found.device, static_cast<std::uint64_t>(status.st_dev));
    EXPECT_EQ(found.inode, static_cast<std::uint64_t>(status.st_ino));
    EXPECT_EQ(found.sourceRevision, 1);
    EXPECT_FALSE(found.repairAuthorized);
    EXPECT_FALSE(found.executionAuthorized);

    // A wrong confirmation is refused before anything is read, even for plans that do not decode.
    EXPECT_THROW_CASE((void)journal().repairInterruptedReplacementPublication(toBytes("{"), toBytes("{"), review, found,
                                                                              std::string(64, '0')),
                      WE::replacementMismatch);
    auto otherInode = found;
    ++otherInode.inode;
    EXPECT_THROW_CASE((void)journal().repairInterruptedReplacementPublication(source, candidate, review, otherInode,
                                                                              otherInode.checkpointSHA256),
                      WE::replacementMismatch);
    EXPECT_EQ(status.st_nlink, 2u);

    const auto repaired =
        journal().repairInterruptedReplacementPublication(source, candidate, review, found, found.checkpointSHA256);
    EXPECT_EQ(repaired.runID, "run-2");
    struct stat runStatus {};
    struct stat leafStatus {};
    ASSERT_EQ(::stat(runFile("run-2").c_str(), &runStatus), 0);
    ASSERT_EQ(::stat((folder() / leaf).c_str(), &leafStatus), 0);
    EXPECT_EQ(runStatus.st_nlink, 1u);
    EXPECT_EQ(leafStatus.st_nlink, 1u);
    EXPECT_EQ(readText(runFile("run-2")), bytes);
    EXPECT_EQ(readText(folder() / leaf), bytes);
    EXPECT_EQ(journal().listRunIDs(), (std::vector<std::string>{"run-1", "run-2"}));
    EXPECT_EQ(journal().load("run-2")->revision, 1);
    EXPECT_THROW_CASE((void)journal().repairInterruptedReplacementPublication(source, candidate, review, found,
                                                                              found.checkpointSHA256),
                      JE::unsafeStorage);
    EXPECT_THROW_CASE((void)journal().reviewInterruptedReplacementPublication(source, candidate, review, leaf),
                      JE::unsafeStorage);
}

// A candidate run left by an interrupted publication whose revision is a number no 64-bit
// integer holds, or not a whole number, is corrupt, never converted; the same run with its
// revision written as 1.0 is taken, so each refusal is the number's own.
TEST_F(WorkflowReplacement, InterruptedPublicationWithAnOutOfRangeRevisionIsCorrupt) {
    const auto leaf = interrupt();
    const std::string stored = readText(runFile("run-2"));
    const std::string revision = "\"revision\":1";
    ASSERT_NE(stored.find(revision), std::string::npos);
    const auto plant = [&](const std::string& number) {
        std::string planted = stored;
        planted.replace(planted.find(revision), revision.size(), "\"revision\":" + number);
        // Written in place: the run file keeps its inode and its second link.
        std::ofstream(runFile("run-2"), std::ios::binary | std::ios::trunc) << planted;
        return planted;
    };
    for (const char* number : {"1e300", "18446744073709551615", "-1e300", "1.5"}) {
        SCOPED_TRACE(number);
        const std::string planted = plant(number);
        EXPECT_THROW_CASE((void)journal().reviewInterruptedReplacementPublication(source, candidate, review, leaf),
                          JE::corrupt);
        EXPECT_EQ(readText(folder() / leaf), planted);
    }
    const std::string whole = plant("1.0");
    EXPECT_EQ(journal().reviewInterruptedReplacementPublication(source, candidate, review, leaf).fileSHA256,
              sha256Hex(whole));
}

// Whichever system call of a registration fails, the error is typed and the source run keeps
// its bytes.
TEST_F(WorkflowReplacement, RegistrationFaults) {
    const auto before = readText(runFile("run-1"));
    forEachInjectedFault<JE>(
        {JE::unsafeStorage, JE::corrupt, JE::durabilityFailure, JE::staleRevision, JE::leaseBusy,
         JE::writtenUnconfirmed},
        [&] { (void)journal().registerReplacement(source, candidate, review); },
        [&](bool) {
            EXPECT_EQ(readText(runFile("run-1")), before);
            std::error_code ignored;
            fs::remove(runFile("run-2"), ignored);
            for (const auto& leaf : leaves())
                fs::remove(folder() / leaf, ignored);
        });
    EXPECT_EQ(journal().load("run-2")->revision, 1);
}

// A registration killed at any system call leaves no candidate (the source not superseded),
// the published candidate, or the interrupted publication, which the review and the repair heal.
TEST_F(WorkflowReplacement, RegistrationKilledAtAnyCall) {
    const auto plan = NativeAgentWorkflowPlan::decode(source);
    NativeAgentWorkflowCheckpoint sourceCheckpoint;
    sourceCheckpoint.runID = plan.runID;
    sourceCheckpoint.goal = plan.goal;
    sourceCheckpoint.roles = sourceRun->roles();
    sourceCheckpoint.states = sourceRun->states();
    sourceRun.reset();
    int interrupted = 0;
    const int kills = forEachKilledCall(
        [&] {
            removeTree(folder());
            (void)journal().save(sourceCheckpoint, 0);
        },
        [&] { (void)journal().registerReplacement(source, candidate, review); },
        [&] {
            struct stat status {};
            if (::stat(runFile("run-2").c_str(), &status) != 0) {
                EXPECT_NO_THROW((void)journal().acquireRoleLease("run-1", "planner"));
                return;
            }
            if (status.st_nlink == 2) {
                ++interrupted;
                const auto found = leaves();
                ASSERT_FALSE(found.empty());
                std::optional<RepairReview> seen;
                for (const auto& leaf : found) {
                    struct stat leafStatus {};
                    ASSERT_EQ(::stat((folder() / leaf).c_str(), &leafStatus), 0);
                    if (leafStatus.st_ino == status.st_ino)
                        seen = journal().reviewInterruptedReplacementPublication(source, candidate, review, leaf);
                }
                ASSERT_TRUE(seen);
                (void)journal().repairInterruptedReplacementPublication(source, candidate, review, *seen,
                                                                        seen->checkpointSHA256);
            }
            const auto published = journal().readRegisteredReplacement(source, candidate, review);
            ASSERT_TRUE(published);
            EXPECT_EQ(published->replacementSource, review);
            EXPECT_THROW_CASE((void)journal().acquireRoleLease("run-1", "planner"), JE::superseded);
        });
    if (!test::leftOutWithoutFaultHook()) {
        EXPECT_GT(kills, 5);
        EXPECT_EQ(interrupted, 1);
    }
}

} // namespace
} // namespace tavrix::NativeAgentWorkflowReplacementTests
