// broker-directories: the plan names the missing folders and its digest; apply creates them only
// with that digest.
#include "HostControlProcess.hpp"
#include "runtime/controlplane/NativeControlPlaneInitialization.hpp"

namespace tavrix::test::hostctl {
namespace {

namespace CP = NativeControlPlaneInitialization;

class BrokerDirectoriesTest : public HostControlTest {
  protected:
    fs::path root() const { return sandbox.work() / "share" / "Tavrix"; }
    // A product folder with a valid operating contract and no broker folders.
    void SetUp() override {
        makeDirectory(root().parent_path());
        const CP::Plan plan = CP::prepareBundled(root(), "connected");
        (void)CP::apply(plan, plan.digest);
        removeTree(root() / "runs");
    }
};

// plan lists the three folders; apply with a wrong digest is refused with the runtime's case and
// creates nothing; apply with the plan's digest creates them, and a new plan lists none missing.
TEST_F(BrokerDirectoriesTest, PlanThenApplyByDigest) {
    const HostControlRun plan = run({"broker-directories", "plan", "--root", root()});
    ASSERT_EQ(plan.exitStatus, 0) << plan.err;
    const json planned = plan.object();
    EXPECT_EQ(planned["status"], "planned");
    EXPECT_EQ(planned["plan"]["missingDirectories"],
              json({"runs", "runs/host-receipts", "runs/host-receipts/session-bridge"}));
    EXPECT_EQ(planned["plan"]["root"], root().native());
    EXPECT_EQ(planned["plan"]["policySHA256"].size(), 2u);
    const std::string digest = planned["plan"]["digest"];
    EXPECT_EQ(plan.err, "");

    std::string wrong = digest;
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    const HostControlRun refusedApply = run({"broker-directories", "apply", "--root", root(), "--approve", wrong});
    EXPECT_EQ(refusedApply.exitStatus, 3);
    const json refusal = refusedApply.object();
    EXPECT_EQ(refusal.size(), 3u) << refusal;
    EXPECT_EQ(refusal["status"], "failed");
    EXPECT_EQ(refusal["error"], "approvalRequired");
    EXPECT_NE(refusal["message"].get<std::string>().find("does not match the digest of the plan"), std::string::npos)
        << refusal;
    EXPECT_NE(refusedApply.err.find("approvalRequired"), std::string::npos);
    EXPECT_FALSE(fs::exists(root() / "runs"));

    const HostControlRun apply = run({"broker-directories", "apply", "--root", root(), "--approve", digest});
    ASSERT_EQ(apply.exitStatus, 0) << apply.err;
    const json applied = apply.object();
    EXPECT_EQ(applied["status"], "applied");
    EXPECT_EQ(applied["plan"]["missingDirectories"], json::array());
    EXPECT_TRUE(fs::is_directory(root() / "runs/host-receipts/session-bridge"));
    EXPECT_EQ(fileMode(root() / "runs/host-receipts/session-bridge"), 0700u);

    const HostControlRun again = run({"broker-directories", "plan", "--root", root()});
    ASSERT_EQ(again.exitStatus, 0);
    EXPECT_EQ(again.object()["plan"]["missingDirectories"], json::array());
    EXPECT_EQ(again.object()["plan"]["digest"], applied["plan"]["digest"]);
}

// A product folder without a valid contract is refused with the runtime's own case.
TEST_F(BrokerDirectoriesTest, InvalidContractIsRefused) {
    removeTree(root() / "contracts");
    const HostControlRun plan = run({"broker-directories", "plan", "--root", root()});
    EXPECT_EQ(plan.exitStatus, 3);
    EXPECT_EQ(plan.object()["error"], "invalidTemplate");
    EXPECT_FALSE(fs::exists(root() / "runs"));
}

} // namespace
} // namespace tavrix::test::hostctl
