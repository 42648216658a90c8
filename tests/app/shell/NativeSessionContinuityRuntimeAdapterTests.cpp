/*
 * Drives TavrixSessionContinuityController over a real NativeSessionContinuityRuntimeAdapter in a
 * sandbox folder and judges the outcome by receipts, log lines and files on disk. The fixture
 * holds one adapter per test, so controllers made in the same test write to the same ledger, which
 * is how a second start finds the first session. Bootstrap adds two receipts and a close adds one,
 * so the tests locate a receipt by its index. The last two tests leave the controller out and
 * check the adapter's mappings and its default folder directly.
 */
#include "app/shell/AppDelegate.hpp"
#include "app/shell/NativeSessionContinuityRuntimeAdapter.hpp"
#include "app/shell/TavrixSessionContinuityController.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace tavrix::NativeSessionContinuityRuntimeAdapterTests {
namespace {

namespace fs = std::filesystem;

// The recovery test plants its bad file under this name, so it must match the file the runtime
// opens. With another name the bootstrap would find no bad ledger and the expected recovery lines
// would not appear.
constexpr const char* ledgerName = "decision-provenance-ledger.jsonl";

// The baseline that bootstraps to ready, even though no provider is detected. Tests that need
// another input change one field of their own copy.
ShellBootstrapReadiness fullReadiness() {
    ShellBootstrapReadiness readiness;
    readiness.authority_available = true;
    readiness.local_data_writable = true;
    readiness.ledger_integrity_verified = true;
    readiness.sdk_authority_verified = true;
    readiness.provider_detected = false;
    readiness.update_check_status = "deferred";
    readiness.platform = "linux";
    return readiness;
}

class NativeSessionContinuityRuntimeAdapterTest : public test::SandboxTest {
  protected:
    // Gives a new controller over the fixture's one adapter, as a restart over the same data
    // would. The log callback captures the fixture, so a controller must not outlive the test.
    std::shared_ptr<TavrixSessionContinuityController> makeController() {
        TavrixSessionContinuityController::Options options;
        options.runtime = adapter;
        options.log = [this](const std::string& line) { logLines.push_back(line); };
        return std::make_shared<TavrixSessionContinuityController>(std::move(options));
    }

    const fs::path root = sandbox.work() / "Tavrix";
    // Must stay declared after root: members are initialised in declaration order and this
    // initialiser reads root.
    std::shared_ptr<NativeSessionContinuityRuntimeAdapter> adapter =
        std::make_shared<NativeSessionContinuityRuntimeAdapter>(root);
    std::vector<std::string> logLines;
};

// Over a fresh data root the controller opens a session through the runtime, and the quit steps
// close it once: two bootstrap receipts, then one close receipt naming the session.
TEST_F(NativeSessionContinuityRuntimeAdapterTest, OpensAndClosesARealSession) {
    auto controller = makeController();
    const auto result = controller->bootstrap(fullReadiness());
    ASSERT_TRUE(result.has_value()) << (logLines.empty() ? "" : logLines.back());
    EXPECT_EQ(result->final_state, ShellBootstrapState::ready);
    EXPECT_EQ(result->previous_session_id, std::nullopt);
    EXPECT_EQ(result->bootstrap_report.at("schema"), "tavrix.native_session_continuity_bootstrap_api.v1");
    EXPECT_EQ(result->bootstrap_report.at("platform"), "linux");
    EXPECT_EQ(adapter->runtime().listReceipts().size(), 2u);

    AppDelegate::Options options;
    options.collaborators.sessionController = controller;
    AppDelegate delegate(std::move(options));
    // Both quit steps run, yet the count goes from 2 to 3, so the pair together writes a single
    // close receipt.
    delegate.applicationShouldTerminate();
    delegate.applicationWillTerminate();

    const auto receipts = adapter->runtime().listReceipts();
    ASSERT_EQ(receipts.size(), 3u);
    EXPECT_EQ(receipts[2].event_type, NativeProvenanceEvent::sessionClosed);
    EXPECT_EQ(receipts[2].session_id, result->session_id);
    EXPECT_EQ(receipts[2].parent_session_id, std::nullopt);
    EXPECT_EQ(receipts[2].correlation_id, controller->correlationID());
    EXPECT_TRUE(logLines.empty());

    // The next start names this session as its previous one, and closes with it as parent.
    auto next = makeController();
    const auto second = next->bootstrap(fullReadiness());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->previous_session_id, result->session_id);
    next->closeSession();
    const auto after = adapter->runtime().listReceipts();
    // Three receipts from the first session, two from the second bootstrap and one from its close
    // make six, so the second close is at index 5.
    ASSERT_EQ(after.size(), 6u);
    EXPECT_EQ(after[5].session_id, second->session_id);
    EXPECT_EQ(after[5].parent_session_id, result->session_id);
}

// A ledger the runtime refuses is moved aside and replaced; the session then opens on the
// fresh ledger.
TEST_F(NativeSessionContinuityRuntimeAdapterTest, RecoversALedgerTheRuntimeRefuses) {
    // The folder has to exist before the bad ledger can be written, because no bootstrap has run
    // yet to create it.
    test::makeDirectory(root);
    test::writeFile(root / ledgerName, "not a receipt\n");
    auto controller = makeController();
    const auto result = controller->bootstrap(fullReadiness());
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(logLines.size(), 2u);
    // rfind with position 0 tests for a prefix. The reason after it, and the suffix after
    // ".corrupt_" in the next line, are left open because the test does not fix them.
    EXPECT_EQ(logLines[0].rfind("[Tavrix] ledger corrupt, attempting recovery: ", 0), 0u) << logLines[0];
    EXPECT_EQ(logLines[1].rfind(
                  "[Tavrix] ledger recovery successful: moved to " + (root / ledgerName).string() + ".corrupt_", 0),
              0u)
        << logLines[1];
    // Two receipts, as over a fresh root, show that nothing of the refused ledger was carried into
    // the new one.
    EXPECT_EQ(adapter->runtime().listReceipts().size(), 2u);
    std::size_t moved = 0;
    for (const auto& entry : fs::directory_iterator(root)) {
        if (entry.path().filename().string().rfind(std::string(ledgerName) + ".corrupt_", 0) == 0) {
            ++moved;
            // Recovery must keep the refused bytes unchanged, so the content is compared as well
            // as the name.
            EXPECT_EQ(test::readFile(entry.path()), "not a receipt\n");
        }
    }
    EXPECT_EQ(moved, 1u);
}

// A readiness the runtime refuses (an unknown platform) reaches start-up as no result.
TEST_F(NativeSessionContinuityRuntimeAdapterTest, RefusedBootstrapAnswersNothing) {
    auto readiness = fullReadiness();
    readiness.platform = "plan9";
    auto controller = makeController();
    EXPECT_EQ(controller->bootstrap(readiness), std::nullopt);
    ASSERT_EQ(logLines.size(), 1u);
    // This is the single log line, so a refused readiness does not set off the ledger recovery
    // that a refused ledger does.
    EXPECT_EQ(logLines[0], "[Tavrix] session continuity safe default: invalidReceipt");
}

// Every runtime state maps to the shell state of the same name; readiness fields are copied.
TEST_F(NativeSessionContinuityRuntimeAdapterTest, MapsStatesAndReadiness) {
    for (const auto state : {NativeBootstrapState::cold_start, NativeBootstrapState::authority_acquired,
                             NativeBootstrapState::snapshot_validated, NativeBootstrapState::shell_usable_cached,
                             NativeBootstrapState::checking, NativeBootstrapState::ready,
                             NativeBootstrapState::degraded, NativeBootstrapState::blocked}) {
        // The two enums are different types, so they are compared through their texts. The list
        // above is written by hand, and a new runtime state is covered once it is added there.
        EXPECT_EQ(text(NativeSessionContinuityRuntimeAdapter::shellState(state)), text(state));
    }
    auto readiness = fullReadiness();
    // Flipped from the baseline's false, so the check below depends on the value really being
    // carried over.
    readiness.provider_detected = true;
    readiness.available_task_ids = {"task-1"};
    const auto native = NativeSessionContinuityRuntimeAdapter::nativeReadiness(readiness);
    EXPECT_TRUE(native.provider_detected);
    EXPECT_EQ(native.available_task_ids, std::vector<std::string>{"task-1"});
    EXPECT_EQ(native.update_check_status, "deferred");
    EXPECT_EQ(native.platform, "linux");
}

// Without a root the adapter works in <user data home>/Tavrix.
TEST_F(NativeSessionContinuityRuntimeAdapterTest, DefaultRootIsTheUserDataHome) {
    const NativeSessionContinuityRuntimeAdapter defaulted;
    EXPECT_EQ(defaulted.dataRoot(),
              NativeRuntimeDataRoot::physicalDataHome(sandbox.home() / ".local" / "share") / "Tavrix");
}

} // namespace
} // namespace tavrix::NativeSessionContinuityRuntimeAdapterTests
