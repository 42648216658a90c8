// The host install controller: preview, approval of exactly the shown digest, apply outcomes,
// the replacement calls, the busy guard, and one install through the real host integration.
#include "app/hosts/StudioHostInstallController.hpp"
#include "app/support/StudioStoreSettle.hpp"
#include "runtime/controlplane/NativeControlPlaneInitialization.hpp"
#include "support/TestSandbox.hpp"

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>

namespace tavrix::StudioHostInstallControllerTests {
namespace {

namespace fs = std::filesystem;
using HostController = StudioHostInstallController;

// Waits until the controller is idle and returns false after 30 seconds, so a call that never
// comes back fails the caller's assertion instead of hanging the run. Preview, approval and
// refresh finish on workers, so the tests call this before they look at the outcome.
bool settleHostInstall(const HostController& controller) {
    if (!test::settleUntil([&] { return !(controller.busy()); }, std::chrono::seconds(30))) return false;
    // One more turn delivers whatever was queued at the moment the controller became idle.
    QCoreApplication::processEvents();
    return true;
}

// Fills the fields the tests and the controller look at. The digest is the caller's own text and
// is not computed from the plan, which keeps expected values readable, such as "codex-1". A set
// `replaced` marks the plan as a replacement.
NativeHostIntegration::InstallPlan hostInstallPlan(const std::string& hostID, const std::string& digest,
                                                   std::optional<std::string> replaced = std::nullopt) {
    NativeHostIntegration::InstallPlan plan;
    plan.transaction.hostID = hostID;
    plan.transaction.targetURL = "/home/person/." + hostID + "/settings.json";
    // Sixty-four characters is the length of a SHA-256 digest in hex.
    plan.transaction.afterSHA256 = std::string(64, 'a');
    plan.transaction.digest = digest;
    plan.replacedCommand = std::move(replaced);
    plan.changeSummary = "summary of " + hostID;
    return plan;
}

// A host integration double: plans named "<host>-<n>" by digest, configurable failures, and a
// count of every call. Calls arrive on worker threads, one at a time.
class HostInstallDouble : public HostController::Service {
  public:
    // The first two values return a result that differs in its status and its verified flag; the
    // third makes the apply throw after the call has been recorded.
    enum class ApplyBehaviour { verified, unverified, throws };

    // The detail text carries the running count, so a test can tell from the rows on screen which
    // inspection they came from.
    std::vector<NativeHostIntegrationRow> inspect() const override {
        ++inspections;
        return {{"codex", "Codex", true, "restart_required", "detail " + std::to_string(inspections.load())}};
    }
    NativeHostIntegration::InstallPlan prepareInstall(const std::string& hostID,
                                                      const std::optional<std::string>& replacing) const override {
        // Waits on the gate before anything else, so a held preview has neither failed nor taken a
        // number yet. Without a gate the call goes straight through.
        if (gate) gate->wait();
        if (failPrepare) throw std::runtime_error("no plan");
        // The counter makes each digest unique: two previews of codex give "codex-1" and then
        // "codex-2", which is what lets a test present an outdated digest.
        return hostInstallPlan(hostID, hostID + "-" + std::to_string(++prepared), replacing);
    }
    // Records the call before it can throw, so a failing apply still counts as attempted.
    NativeHostConfigurationTransaction::Result applyInstall(const NativeHostIntegration::InstallPlan& plan,
                                                            const std::string& digest) const override {
        {
            std::lock_guard lock(mutex);
            // Both digests are kept, the plan's own and the approved one, so an entry such as
            // "codex-2@codex-2" shows that they agreed.
            applied.push_back(plan.digest() + "@" + digest);
        }
        if (applyBehaviour == ApplyBehaviour::throws) throw std::runtime_error("apply failed");
        NativeHostConfigurationTransaction::Result result;
        result.status = applyBehaviour == ApplyBehaviour::verified ? "verified_local_config" : "mutation_unverified";
        result.artifactDirectory = "/home/person/.codex/.tavrix-artifacts";
        result.localVerified = applyBehaviour == ApplyBehaviour::verified;
        return result;
    }
    std::vector<NativeHostIntegration::ReplacementCandidate>
    replacementCandidates(const std::string& hostID) const override {
        // Counted before the failure check, so the number is of attempts and not of successful
        // listings.
        ++listings;
        if (failCandidates) throw std::runtime_error("unreadable");
        return {
            {"candidate-1", "UserPromptSubmit · 1/1 · hook.sh", "/old/" + hostID + "/hook.sh", std::string(64, 'b')}};
    }
    // The digest comes from the candidate, "replace-candidate-1" for the one listed above, and
    // does not use the preview counter. The replaced command is always set, which sets these plans
    // apart from ordinary previews.
    NativeHostIntegration::InstallPlan prepareReplacement(const std::string& hostID,
                                                          const std::string& candidateID) const override {
        if (failPrepare) throw std::runtime_error("no plan");
        return hostInstallPlan(hostID, "replace-" + candidateID, "/old/" + hostID + "/hook.sh");
    }

    // Returns a copy made under the lock, so the test thread can compare it while a worker may
    // still be adding entries.
    std::vector<std::string> appliedDigests() const {
        std::lock_guard lock(mutex);
        return applied;
    }

    // The counters are mutable because the service methods are const, and atomic because workers
    // raise them while the test thread reads them.
    mutable std::atomic<int> inspections{0};
    mutable std::atomic<int> prepared{0};
    mutable std::atomic<int> listings{0};
    std::atomic<bool> failPrepare{false};
    std::atomic<bool> failCandidates{false};
    std::atomic<ApplyBehaviour> applyBehaviour{ApplyBehaviour::verified};
    // Not owned: the future has to outlive the calls that wait on it. It is a plain pointer, so it
    // is set before the first call goes out.
    std::shared_future<void> const* gate = nullptr;

  private:
    mutable std::mutex mutex;
    mutable std::vector<std::string> applied;
};

// Two separate doubles let a test see which instance received a call. Both are new for each test,
// so counts and failure switches start afresh.
class HostInstallControllerTest : public test::SandboxTest {
  protected:
    std::shared_ptr<HostInstallDouble> service = std::make_shared<HostInstallDouble>();
    std::shared_ptr<HostInstallDouble> replacement = std::make_shared<HostInstallDouble>();
};

// Approve without a plan does nothing; a second preview replaces the plan on screen, so the old
// digest is refused with the plan kept; the held digest applies once, through `service`.
TEST_F(HostInstallControllerTest, ApprovesOnlyTheHeldDigest) {
    HostController controller(service);
    controller.approve("anything");
    // Checked without settling: with no plan held, approve starts no worker and sets no message.
    EXPECT_FALSE(controller.busy());
    EXPECT_EQ(controller.message(), std::nullopt);

    controller.preview("codex");
    ASSERT_TRUE(settleHostInstall(controller));
    // Copied out now, because the second preview replaces the plan this digest belongs to. The two
    // are "codex-1" and "codex-2".
    const std::string shown = controller.plan()->digest();
    controller.preview("codex");
    ASSERT_TRUE(settleHostInstall(controller));
    const std::string held = controller.plan()->digest();
    // Asserted because with equal digests the refusal below would test nothing.
    ASSERT_NE(shown, held);

    // The comparison happens inside the call, so the refusal is visible at once and nothing
    // reaches the service. Keeping the plan lets the user still approve what is shown.
    controller.approve(shown);
    EXPECT_FALSE(controller.busy());
    EXPECT_EQ(controller.message(), HostController::mismatchMessage);
    ASSERT_TRUE(controller.plan().has_value());
    EXPECT_EQ(controller.plan()->digest(), held);
    EXPECT_TRUE(service->appliedDigests().empty());

    controller.approve(held);
    EXPECT_TRUE(controller.busy());
    // The plan is dropped when the apply starts, not when it ends, so the same plan cannot be
    // approved a second time while the first apply is out.
    EXPECT_EQ(controller.plan(), std::nullopt);
    ASSERT_TRUE(settleHostInstall(controller));
    EXPECT_EQ(service->appliedDigests(), std::vector<std::string>{held + "@" + held});
    EXPECT_EQ(controller.message(), HostController::verifiedMessage);

    // Approving again finds no plan.
    controller.approve(held);
    ASSERT_TRUE(settleHostInstall(controller));
    // Still one entry after the second approval, so a digest works for a single apply.
    EXPECT_EQ(service->appliedDigests().size(), 1u);
}

// Every apply outcome drops the plan and reads the hosts again; a throwing apply leaves no
// result, an unverified one keeps its result.
TEST_F(HostInstallControllerTest, ApplyOutcomes) {
    using Behaviour = HostInstallDouble::ApplyBehaviour;
    // The `result` column says whether a result should remain afterwards, which separates "applied
    // but not confirmed" from "no outcome known".
    const struct {
        const char* label;
        Behaviour behaviour;
        bool result;
        const char* message;
    } cases[] = {
        {"verified", Behaviour::verified, true, HostController::verifiedMessage},
        {"unverified", Behaviour::unverified, true, HostController::unverifiedMessage},
        {"throws", Behaviour::throws, false, HostController::applyFailedMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new double per case starts the inspection count at zero.
        auto double_ = std::make_shared<HostInstallDouble>();
        double_->applyBehaviour = c.behaviour;
        HostController controller(double_);
        // Fills the rows first, so that the later check can tell renewed rows from rows that were
        // merely kept.
        controller.refresh();
        ASSERT_TRUE(settleHostInstall(controller));
        controller.preview("codex");
        ASSERT_TRUE(settleHostInstall(controller));
        // Taken just before the approval, so the difference below belongs to the apply alone.
        const int inspections = double_->inspections;
        controller.approve(controller.plan()->digest());
        ASSERT_TRUE(settleHostInstall(controller));
        EXPECT_EQ(controller.plan(), std::nullopt);
        EXPECT_EQ(controller.result().has_value(), c.result);
        if (c.behaviour == Behaviour::unverified) {
            EXPECT_FALSE(controller.result()->localVerified);
        }
        EXPECT_EQ(controller.message(), c.message);
        // Exactly one more inspection, even when the apply threw, since a failed apply may still
        // have changed something on the host.
        EXPECT_EQ(double_->inspections, inspections + 1);
        ASSERT_EQ(controller.rows().size(), 1u);
        // With one refresh before, the text goes from "detail 1" to "detail 2", which shows that
        // the new rows reached the controller and were not just read.
        EXPECT_EQ(controller.rows()[0].detail, "detail " + std::to_string(inspections + 1));
    }
}

// A failed preview shows its message and no plan; cancel and refresh clear the action state,
// cancel keeping the rows.
TEST_F(HostInstallControllerTest, PreviewFailureCancelAndRefresh) {
    HostController controller(service);
    controller.refresh();
    ASSERT_TRUE(settleHostInstall(controller));
    service->failPrepare = true;
    controller.preview("codex");
    ASSERT_TRUE(settleHostInstall(controller));
    EXPECT_EQ(controller.plan(), std::nullopt);
    EXPECT_EQ(controller.message(), HostController::previewFailedMessage);
    // Cancel works at once, with no worker, so its effects are checked without settling.
    controller.cancel();
    EXPECT_EQ(controller.message(), std::nullopt);
    EXPECT_EQ(controller.rows().size(), 1u);

    service->failPrepare = false;
    controller.preview("codex");
    ASSERT_TRUE(settleHostInstall(controller));
    ASSERT_TRUE(controller.plan().has_value());
    // A refresh while a plan is on screen drops it, so a plan cannot be approved after the rows it
    // was made from have been read again.
    controller.refresh();
    ASSERT_TRUE(settleHostInstall(controller));
    EXPECT_EQ(controller.plan(), std::nullopt);
    // Two refreshes, two inspections: neither the previews nor the cancel read the hosts.
    EXPECT_EQ(service->inspections, 2);
}

// Without a replacement service both replacement calls change nothing, not even the message.
TEST_F(HostInstallControllerTest, NoReplacementService) {
    HostController controller(service);
    // The failure leaves a message behind on purpose. Had the message been empty, a replacement
    // call that cleared it would go unnoticed.
    service->failPrepare = true;
    controller.preview("codex");
    ASSERT_TRUE(settleHostInstall(controller));
    controller.inspectReplacements("codex");
    controller.previewReplacement("codex", "candidate-1");
    EXPECT_FALSE(controller.busy());
    EXPECT_EQ(controller.message(), HostController::previewFailedMessage);
    EXPECT_EQ(controller.replacementHostID(), std::nullopt);
    EXPECT_FALSE(controller.hasReplacementService());
}

// With a replacement service: the list of one host (kept open by another host's preview), its
// listing failure, and a replacement plan applied through the replacement instance.
TEST_F(HostInstallControllerTest, ReplacementFlow) {
    HostController controller(service, replacement);
    // A plan is put on screen first, so that the next step can show it being dropped.
    controller.preview("claude");
    ASSERT_TRUE(settleHostInstall(controller));
    controller.inspectReplacements("codex");
    // Gone before the listing has come back, so an old plan cannot be approved while candidates
    // are being read.
    EXPECT_EQ(controller.plan(), std::nullopt);
    ASSERT_TRUE(settleHostInstall(controller));
    EXPECT_EQ(controller.replacementHostID(), "codex");
    ASSERT_EQ(controller.replacementCandidates().size(), 1u);
    EXPECT_EQ(controller.message(), std::nullopt);

    // A preview for another host replaces the plan but leaves the candidate list of codex alone.
    controller.preview("gemini");
    ASSERT_TRUE(settleHostInstall(controller));
    EXPECT_EQ(controller.replacementHostID(), "codex");
    EXPECT_EQ(controller.replacementCandidates().size(), 1u);

    controller.previewReplacement("codex", "candidate-1");
    // Choosing a candidate closes the list at once, before its plan has arrived.
    EXPECT_EQ(controller.replacementHostID(), std::nullopt);
    ASSERT_TRUE(settleHostInstall(controller));
    ASSERT_TRUE(controller.plan().has_value());
    ASSERT_TRUE(controller.plan()->replacedCommand.has_value());
    controller.approve(controller.plan()->digest());
    ASSERT_TRUE(settleHostInstall(controller));
    // The approval goes to the instance that prepared the plan. Sending it to `service` would
    // apply a replacement through the wrong one, which the empty list below rules out.
    EXPECT_EQ(replacement->appliedDigests(), std::vector<std::string>{"replace-candidate-1@replace-candidate-1"});
    EXPECT_TRUE(service->appliedDigests().empty());

    replacement->failCandidates = true;
    controller.inspectReplacements("claude");
    ASSERT_TRUE(settleHostInstall(controller));
    // The host stays selected although its listing failed, so the empty list and the message can
    // be tied to it.
    EXPECT_EQ(controller.replacementHostID(), "claude");
    EXPECT_TRUE(controller.replacementCandidates().empty());
    EXPECT_EQ(controller.message(), HostController::candidatesFailedMessage);

    replacement->failPrepare = true;
    controller.previewReplacement("claude", "candidate-1");
    ASSERT_TRUE(settleHostInstall(controller));
    EXPECT_EQ(controller.plan(), std::nullopt);
    EXPECT_EQ(controller.message(), HostController::replacementFailedMessage);
}

// While a call is out every operation returns at once and changes nothing.
TEST_F(HostInstallControllerTest, BusyIgnoresEverything) {
    // Until the promise is fulfilled, the preview waits inside the double and the controller stays
    // busy for as long as the test needs.
    std::promise<void> release;
    const std::shared_future<void> gate = release.get_future().share();
    service->gate = &gate;
    HostController controller(service, replacement);
    controller.preview("codex");
    ASSERT_TRUE(controller.busy());
    controller.refresh();
    controller.preview("claude");
    controller.cancel();
    // This is the digest the held preview is about to get, so an approval that was stored for
    // later instead of being ignored would match and apply.
    controller.approve("codex-1");
    controller.inspectReplacements("codex");
    controller.previewReplacement("codex", "candidate-1");
    EXPECT_TRUE(controller.busy());
    EXPECT_EQ(service->inspections, 0);
    EXPECT_EQ(replacement->listings, 0);
    release.set_value();
    ASSERT_TRUE(settleHostInstall(controller));
    ASSERT_TRUE(controller.plan().has_value());
    // The plan is the one from the first call. The preview for claude was dropped and not queued,
    // and one preparation in total confirms it.
    EXPECT_EQ(controller.plan()->digest(), "codex-1");
    EXPECT_EQ(service->prepared, 1);
}

// The real host integration, a temporary home and a fake `codex` on the search path: the
// preview plans ".codex/hooks.json" and the approval writes and verifies it.
TEST_F(HostInstallControllerTest, InstallsCodexThroughTheRealService) {
    namespace CP = NativeControlPlaneInitialization;
    // Home and search directory both lie in the sandbox, so the install does not write to the
    // settings of the person running the tests.
    const fs::path home = test::makeDirectory(sandbox.work() / "home");
    const fs::path bin = test::makeDirectory(sandbox.work() / "bin");
    test::writeFile(bin / "codex", "#!/bin/sh\n", 0700);
    ::chmod((bin / "codex").c_str(), 0755);
    // The operating contract the hook names is placed first.
    const fs::path root = sandbox.dataRoot();
    test::makeDirectory(root.parent_path());
    // The contract follows the same two steps as a host install: a plan is prepared and then
    // applied with its own digest.
    const CP::Plan contract = CP::prepareBundled(root, "connected");
    (void)CP::apply(contract, contract.digest);
    // The hook scripts and instructions come from the repository root, here the data root.
    for (const char* script : {"codex_session_init_hook.sh", "tavrix_host_context.py", "tavrix_bundle_runtime.py",
                               "control_plane_contract.py", "tavrix_prompt_hook.py"}) {
        test::writeFile(root / "scripts" / script, std::string("# ") + script + "\n");
    }
    test::writeFile(root / "AGENTS.md", "# agents\n");

    HostController controller(HostController::service(
        NativeHostIntegration(home, root, root, std::vector<fs::path>{}, std::vector<fs::path>{bin})));
    controller.refresh();
    ASSERT_TRUE(settleHostInstall(controller));
    // Asserted because the first row is read by index below.
    ASSERT_FALSE(controller.rows().empty());
    EXPECT_EQ(controller.rows()[0].id, "codex");
    EXPECT_EQ(controller.rows()[0].status, "restart_required") << controller.rows()[0].detail;

    controller.preview("codex");
    ASSERT_TRUE(settleHostInstall(controller));
    ASSERT_TRUE(controller.plan().has_value()) << controller.message().value_or("");
    EXPECT_EQ(controller.plan()->targetURL(), home / ".codex/hooks.json");
    // No earlier digest, because there was no file at the target when the plan was made.
    EXPECT_EQ(controller.plan()->beforeSHA256(), std::nullopt);
    // The preview alone writes nothing; the file appears only after the approval.
    EXPECT_FALSE(fs::exists(home / ".codex/hooks.json"));

    controller.approve(controller.plan()->digest());
    ASSERT_TRUE(settleHostInstall(controller));
    EXPECT_EQ(controller.message(), HostController::verifiedMessage);
    ASSERT_TRUE(controller.result().has_value());
    EXPECT_TRUE(controller.result()->localVerified);
    EXPECT_TRUE(fs::is_regular_file(home / ".codex/hooks.json"));
    // The status moves from "restart_required" to "installed" without a refresh here, because the
    // controller reads the hosts again after an apply.
    EXPECT_EQ(controller.rows()[0].status, "installed") << controller.rows()[0].detail;
}

} // namespace
} // namespace tavrix::StudioHostInstallControllerTests
