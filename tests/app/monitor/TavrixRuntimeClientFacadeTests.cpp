// The runtime client's request shapes over real services in the sandbox, its mapping steps
// (task receipts, SDK documents, detected models) and the configured connection observation.
#include "app/monitor/TavrixRuntimeClient.hpp"
#include "runtime/sdk/NativeSDKRuntimeInstaller.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <regex>

namespace tavrix::TavrixRuntimeClientFacadeTests {
namespace {

namespace fs = std::filesystem;

// Puts every folder and file the client is given under the sandbox, so the tests can check
// afterwards what was or wasn't created there.
class TavrixRuntimeClientFacadeTest : public test::SandboxTest {
  protected:
    // Each call builds a new client over the same folders. What is on disk is shared between such
    // clients, while anything a client keeps in memory is not.
    TavrixRuntimeClient client() const {
        TavrixRuntimeClient::Options options;
        options.evidenceDataRoot = sandbox.work() / "evidence";
        options.observationDataRoot = sandbox.work() / "observation";
        options.skillCatalogDataRoot = sandbox.work() / "catalog";
        options.modelSettingsFile = sandbox.work() / "settings" / "model-settings.json";
        options.homeDirectory = sandbox.home();
        return TavrixRuntimeClient(std::make_shared<NativeSDKRuntimeInstaller>(std::nullopt, sandbox.work() / "sdk"),
                                   std::move(options));
    }
};

// Gives a marker text when the key is missing or its value isn't text, so a failed comparison
// prints something readable and no null pointer is followed.
std::string text(const MonitorJSONValue& value, std::string_view key) {
    const auto* member = value[key];
    return member && member->string() ? *member->string() : std::string("<missing>");
}

// The client holds a capability manifest classification runtime over that runtime's default
// folder, and building the client creates nothing there.
TEST_F(TavrixRuntimeClientFacadeTest, HoldsTheClassificationRuntimeOverItsDefaultFolder) {
    // Built without options on purpose: the root is compared with that of a default-built runtime,
    // which the sandboxed client might not use.
    TavrixRuntimeClient held;
    const NativeCapabilityManifestClassificationRuntime defaulted;
    auto& classification = held.nativeCapabilityManifestClassificationRuntime();
    EXPECT_EQ(classification.root(), defaulted.root());
    EXPECT_FALSE(classification.root().empty());
    EXPECT_EQ(classification.ledgerBound(), NativeCapabilityManifestClassificationRuntime::maximumLedgerBytes);
    EXPECT_FALSE(fs::exists(classification.root() / NativeCapabilityManifestClassificationRuntime::ledgerFileName));
}

// Each evidence read names its operation, class and caller, with a key of its prefix and a
// fresh lower-case UUID; two calls differ by the UUID only.
TEST_F(TavrixRuntimeClientFacadeTest, EvidenceReadsCarryTheirFixedShapes) {
    auto reads = client();
    // Allows small hexadecimal digits alone, so a UUID with capitals fails. regex_match has to
    // cover the whole rest of the key, which also rules out anything after the UUID.
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    struct Case {
        std::function<MonitorJSONValue()> call;
        std::string operation, prefix, correlation;
    };
    // The operating status comes back as a typed value and is turned into JSON first, so the same
    // checks fit all rows. The activity read appears with and without a cursor, which must not
    // change its operation, class or caller.
    const std::vector<Case> cases{
        {[&] { return reads.pendingDecisions(); }, "decisions.pending", "decision-pending-",
         "tavrix-app-monitor-pending"},
        {[&] { return TavrixClient::nativeEvidenceTaskOperatingJSON(reads.fetchNativeOperatingStatus()); },
         "operating.status", "operating-status-", "tavrix-folio-operating"},
        {[&] { return reads.activityStream(20, std::nullopt); }, "activity.stream", "activity-stream-",
         "tavrix-app-monitor-activity"},
        {[&] { return reads.activityStream(20, std::string("tavrix://activity?after=7")); }, "activity.stream",
         "activity-stream-", "tavrix-app-monitor-activity"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        // Two calls per row, because one key alone can't show that the UUID is made anew for each
        // request.
        const auto first = c.call();
        const auto second = c.call();
        EXPECT_EQ(text(first, "operation"), c.operation);
        EXPECT_EQ(text(first, "execution_class"), "automatic_read_only");
        EXPECT_EQ(text(first, "correlation_id"), c.correlation);
        const auto key = text(first, "idempotency_key");
        const auto again = text(second, "idempotency_key");
        // These prefix checks are ASSERTs because substr below throws when a key is shorter than
        // the prefix.
        ASSERT_EQ(key.rfind(c.prefix, 0), 0u) << key;
        ASSERT_EQ(again.rfind(c.prefix, 0), 0u) << again;
        EXPECT_TRUE(std::regex_match(key.substr(c.prefix.size()), uuid)) << key;
        EXPECT_TRUE(std::regex_match(again.substr(c.prefix.size()), uuid)) << again;
        EXPECT_NE(key, again);
    }
    // The limit goes out with the activity read only.
    EXPECT_EQ(TavrixRuntimeClient::evidenceReadRequest("activity.stream", "activity-stream",
                                                       "tavrix-app-monitor-activity", 20)
                  .limit,
              20);
    // Without a limit the field stays empty; it isn't filled with a zero or a default.
    EXPECT_FALSE(TavrixRuntimeClient::evidenceReadRequest("decisions.pending", "decision-pending",
                                                          "tavrix-app-monitor-pending", std::nullopt)
                     .limit);
}

// Fills in the task id, provider, state and exit code and leaves the rest at their defaults. The
// exit code is optional because a task that is running, held or stopped early has none here.
NativeTaskExecutionReceipt brokerReceipt(NativeTaskExecutionState state, std::optional<std::int32_t> exitCode = {}) {
    NativeTaskExecutionReceipt receipt;
    receipt.taskID = "task-1";
    receipt.provider = NativeTaskExecutionProvider::claude;
    receipt.state = state;
    receipt.exitCode = exitCode;
    return receipt;
}

// Every broker state maps to its lifecycle row.
TEST(TavrixRuntimeClientFacadeTests, TaskReceiptsFollowTheBrokerState) {
    using S = NativeTaskExecutionState;
    struct Case {
        S state;
        std::optional<std::int32_t> exitCode;
        std::string lifecycle;
        bool ok;
        std::optional<std::string> event, reason;
        bool persisted, result;
        std::string status;
    };
    // Failed is the one state with ok false; a timeout or a cancellation still counts as ok.
    // Running and held tasks have no terminal event and nothing persisted, and a result is
    // available after success alone. A failure names its exit code when there is one (2 gives
    // "exit code 2") and otherwise has no reason.
    const std::vector<Case> cases{
        {S::running, {}, "running", true, {}, {}, false, false, "active_local_receipt"},
        {S::held, {}, "held", true, {}, {}, false, false, "active_local_receipt"},
        {S::succeeded, 0, "succeeded", true, "completed", {}, true, true, "terminal_local_receipt"},
        {S::failed, 2, "failed", false, "failed", "exit code 2", true, false, "terminal_local_receipt"},
        {S::failed, {}, "failed", false, "failed", {}, true, false, "terminal_local_receipt"},
        {S::timedOut,
         {},
         "timed_out",
         true,
         "timed_out",
         "local timeout reached",
         true,
         false,
         "terminal_local_receipt"},
        {S::cancelled,
         {},
         "cancelled",
         true,
         "cancelled",
         "explicit local cancellation",
         true,
         false,
         "terminal_local_receipt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lifecycle);
        const auto receipt = TavrixRuntimeClient::nativeTaskLifecycleReceipt(brokerReceipt(c.state, c.exitCode));
        EXPECT_EQ(receipt.lifecycle_state, c.lifecycle);
        // The operation is built from the lifecycle name, so a timeout gives
        // "native.task.timed_out".
        EXPECT_EQ(receipt.operation, "native.task." + c.lifecycle);
        EXPECT_EQ(receipt.ok, c.ok);
        EXPECT_EQ(receipt.terminal_event, c.event);
        EXPECT_EQ(receipt.terminal_reason, c.reason);
        EXPECT_EQ(receipt.terminal_persisted, c.persisted);
        EXPECT_EQ(receipt.result_available, c.result);
        EXPECT_EQ(receipt.status, c.status);
        EXPECT_EQ(receipt.schema, "tavrix.native_task_execution_receipt.v1");
        EXPECT_EQ(receipt.task_id, "task-1");
        EXPECT_EQ(receipt.agent, "claude");
        EXPECT_FALSE(receipt.retry_of_task_id);
        EXPECT_FALSE(receipt.claim_boundary.empty());
    }
}

// The start-up update runs the installer once; the status takes the kept outcome, else the
// result's own outcome, else none.
TEST_F(TavrixRuntimeClientFacadeTest, SDKDocumentsKeepTheFirstUpdate) {
    auto sdk = client();
    // Nothing is installed yet, so the outcome kept by this client is "not_installed".
    const auto first = sdk.runSDKRuntimeStartupAutoUpdate();
    EXPECT_EQ(first.status, "not_installed");
    // An install in between changes nothing: the installer is not asked again.
    auto installer = std::make_shared<NativeSDKRuntimeInstaller>(std::nullopt, sandbox.work() / "sdk");
    (void)installer->install(*installer->preview().collectionSHA256, true);
    // The folder has changed, so running the installer again would give another status. Equal
    // documents show that the first outcome was reused.
    const auto second = sdk.runSDKRuntimeStartupAutoUpdate();
    EXPECT_EQ(second.encode(), first.encode());
    EXPECT_EQ(sdk.sdkRuntimeStatus().last_auto_update->encode(), first.encode());
    // The status itself is read anew and says "activated", while the update inside it is still the
    // old outcome. The two can differ within one document.
    EXPECT_EQ(sdk.sdkRuntimeStatus().status, "activated");

    // A result filled in by hand, with both a message and an error, to see which of the two
    // reaches the detail.
    NativeSDKRuntimeInstallResult result;
    result.status = "ready";
    result.collectionSHA256 = "abc";
    result.active = true;
    result.message = "m";
    result.error = "e";
    result.rollbackAvailable = true;
    result.recoveryState = "clean";
    // Neither a kept outcome nor one in the result: the member stays empty, and encode leaves its
    // key out instead of writing a null.
    const auto bare = TavrixRuntimeClient::sdkRuntimeStatus(result, std::nullopt);
    EXPECT_FALSE(bare.last_auto_update);
    EXPECT_FALSE(bare.encode().contains("last_auto_update"));
    EXPECT_EQ(bare.collection_sha256, "abc");
    // The error goes ahead of the message: with "m" and "e" both set, the detail is "e".
    EXPECT_EQ(bare.detail, "e");
    EXPECT_EQ(bare.rollback_available, true);
    EXPECT_EQ(bare.recovery_state, "clean");
    EXPECT_FALSE(bare.evidence);
    EXPECT_FALSE(bare.operational_readiness);
    // Now the result has an outcome of its own, which is used as long as the client has kept none.
    result.autoUpdate = "updated";
    const auto own = TavrixRuntimeClient::sdkRuntimeStatus(result, std::nullopt);
    ASSERT_TRUE(own.last_auto_update);
    EXPECT_EQ(own.last_auto_update->auto_update, "updated");
    EXPECT_EQ(own.last_auto_update->status, "ready");
    // When both exist, the kept outcome wins over the result's "updated".
    EXPECT_EQ(TavrixRuntimeClient::sdkRuntimeStatus(result, first).last_auto_update->encode(), first.encode());
}

// A connection's evidence becomes one detected model; installation counts a present CLI path
// or application bundle only.
TEST(TavrixRuntimeClientFacadeTests, DetectedModelsMapTheConnections) {
    NativeConnectionsResponse connections;
    connections.schema = "tavrix.native_connections_observation.v2";
    NativeConnectionInfo info;
    info.provider = "codex";
    info.state = "detected_unverified";
    info.auth_status = "unverified";
    info.message = "found";
    // The CLI path is absent and the bundle is present, so the bundle alone must be enough to
    // count as an installation.
    info.source_evidence = {{"cli_path", false, "codex cli"}, {"app_bundle", true, "Codex.app"}};
    connections.connections.push_back(info);
    // push_back stored a copy, so the same variable can be changed for the second connection.
    // State, auth status and message carry over to it.
    info.provider = "claude";
    // A marker in the home folder is present but no program is. The marker is reported on its own
    // and must not turn installation_detected true.
    info.source_evidence = {{"local_marker", true, "~/.claude"}, {"cli_path", false, "claude"}};
    connections.connections.push_back(info);

    // The observation time is passed in, so the text in the response can be compared exactly.
    const auto at = *iso8601::parse("2026-12-19T09:00:00Z");
    const auto response = TavrixRuntimeClient::detectedModels(connections, at);
    EXPECT_EQ(response.schema, "tavrix.native_connections_observation.v2");
    EXPECT_EQ(response.observed_at, "2026-12-19T09:00:00Z");
    // Compared word for word, so a change to this notice has to be made here too.
    EXPECT_EQ(response.claim_boundary,
              "설치 위치와 로컬 표지 metadata만 관측했습니다. 인증, 모델 호출, 실행 가능 여부, 네트워크 효과, 사람 "
              "결과는 검증하지 않았습니다.");
    ASSERT_EQ(response.models.size(), 2u);
    const auto& codex = response.models[0];
    EXPECT_EQ(codex.connector_id, "codex");
    // The bundle was found, yet the connector isn't ready: being installed is no proof that it can
    // be used.
    EXPECT_FALSE(codex.connector_ready);
    EXPECT_EQ(codex.readiness_evidence, "found");
    EXPECT_EQ(codex.identity_status, "detected_unverified");
    EXPECT_EQ(codex.candidate_scope, "metadata_only_local_detection");
    EXPECT_FALSE(codex.network_called);
    EXPECT_FALSE(codex.credential_discovery_attempted);
    EXPECT_FALSE(codex.model_identity);
    const auto evidence = codex.identity_evidence->toJSON();
    EXPECT_EQ(evidence.size(), 6u);
    EXPECT_EQ(evidence["installation_detected"], true);
    EXPECT_EQ(evidence["local_marker_present"], false);
    // The evidence entries keep their order, so index 1 is the bundle listed second above.
    EXPECT_EQ(evidence["source_evidence"][1],
              (nlohmann::json{{"kind", "app_bundle"}, {"present", true}, {"path_hint", "Codex.app"}}));
    const auto claude = response.models[1].identity_evidence->toJSON();
    EXPECT_EQ(claude["installation_detected"], false);
    EXPECT_EQ(claude["local_marker_present"], true);

    // Even without connections the response is complete: the schema is carried over, and time and
    // notice are still filled in.
    const auto empty = TavrixRuntimeClient::detectedModels(NativeConnectionsResponse{"s", "o", "x", {}}, at);
    EXPECT_TRUE(empty.models.empty());
    EXPECT_EQ(empty.schema, "s");
    EXPECT_FALSE(empty.observed_at.empty());
    EXPECT_FALSE(empty.claim_boundary.empty());
}

// The configured observation: no set or an unknown name leaves every connection unknown, a
// known provider outside the set is disabled; without a settings file nothing is configured.
TEST_F(TavrixRuntimeClientFacadeTest, ConnectionStatesFollowTheObservedProviders) {
    // The home folder and the one search folder both lie in the sandbox, so programs installed on
    // the machine running the test don't affect the states.
    const NativeConnectionDetector detector{sandbox.home(), {sandbox.work() / "bin"}, {}};
    // Flattens each response to "provider=state" texts in the order received, so one comparison
    // covers providers, order and states.
    const auto states = [&](const std::optional<std::set<std::string>>& observed) {
        std::vector<std::string> found;
        const auto response = detector.connectionsResponse(observed);
        EXPECT_EQ(response.schema, "tavrix.native_connections_observation.v2");
        EXPECT_EQ(response.operation, "connections.status");
        for (const auto& c : response.connections)
            found.push_back(c.provider + "=" + c.state);
        return found;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(states(std::nullopt),
              (V{"claude=configuration_unknown", "codex=configuration_unknown", "antigravity=configuration_unknown"}));
    // One unknown name spoils the whole set: claude is a valid entry, yet it becomes unknown along
    // with the others instead of being looked up.
    EXPECT_EQ(states(std::set<std::string>{"claude", "bogus"}),
              (V{"claude=configuration_unknown", "codex=configuration_unknown", "antigravity=configuration_unknown"}));
    // With a valid set, claude is looked for and not found, hence "unavailable". The two providers
    // outside the set are "disabled", which is a different answer from not being found.
    EXPECT_EQ(states(std::set<std::string>{"claude"}),
              (V{"claude=unavailable", "codex=disabled", "antigravity=disabled"}));

    auto reads = client();
    const auto models = reads.fetchDetectedModels();
    EXPECT_EQ(models.schema, "tavrix.native_connections_observation.v2");
    // Each known provider still gets an entry when nothing is configured, so a reader sees three
    // unknown states and not an empty list.
    ASSERT_EQ(models.models.size(), 3u);
    for (const auto& model : models.models)
        EXPECT_EQ(model.identity_status, "configuration_unknown");
    // Reading the missing settings must not create the file or its folder.
    EXPECT_FALSE(fs::exists(sandbox.work() / "settings"));
}

// A cancelled automatic cycle sends nothing.
TEST_F(TavrixRuntimeClientFacadeTest, CancelledCycleSendsNothing) {
    auto reads = client();
    std::stop_source source;
    // The stop is requested before the call, so the cycle receives a token that is already
    // stopped.
    source.request_stop();
    EXPECT_THROW_CASE((void)reads.runAutomaticMonitorCycle(MonitorJSONValue(MonitorJSONValue::Object{}), "change",
                                                           source.get_token()),
                      CancellationError::cancelled);
    // The missing folder shows that the cancellation came before anything was written for the
    // observation.
    EXPECT_FALSE(fs::exists(sandbox.work() / "observation"));
}

// A client over an SDK installer of its own in the sandbox.
class TavrixRuntimeClientTest : public test::SandboxTest {
  protected:
    fs::path sdkDataRoot() const { return sandbox.work() / "sdk-data"; }
    // Each call makes a new installer over the same folder, so an install made through one is seen
    // by the next.
    std::shared_ptr<NativeSDKRuntimeInstaller> installer() const {
        return std::make_shared<NativeSDKRuntimeInstaller>(std::nullopt, sdkDataRoot());
    }
    // Installs through a separate installer, which changes the folder without going through the
    // client under test.
    void installShipped() const {
        auto sdk = installer();
        (void)sdk->install(*sdk->preview().collectionSHA256, true);
    }
};

// The start-up auto update runs once per client; later calls return its first outcome, and
// the status maps the installer's status and active flag.
TEST_F(TavrixRuntimeClientTest, AutoUpdateRunsOnce) {
    TavrixRuntimeClient client(installer());
    // Before the first run there is no outcome at all, which differs from an outcome that says
    // nothing was done.
    EXPECT_FALSE(client.lastSDKStartupAutoUpdate());
    const auto first = client.runSDKRuntimeStartupAutoUpdate();
    EXPECT_EQ(first.status, "not_installed");
    EXPECT_EQ(first.active, false);
    // The kept document also tells what the update did: with nothing installed, that is
    // "no_action".
    EXPECT_EQ(client.lastSDKStartupAutoUpdate()->auto_update, "no_action");

    installShipped();
    // The folder now holds an active install, but this client repeats its first answer.
    EXPECT_EQ(client.runSDKRuntimeStartupAutoUpdate().status, "not_installed");
    const auto status = client.sdkRuntimeStatus();
    EXPECT_EQ(status.status, "activated");
    EXPECT_EQ(status.active, true);
    // A new client over the same folder runs its own update and sees the install. The "once"
    // belongs to the client object, not to the folder.
    EXPECT_EQ(TavrixRuntimeClient(installer()).runSDKRuntimeStartupAutoUpdate().status, "activated");
}

} // namespace
} // namespace tavrix::TavrixRuntimeClientFacadeTests
