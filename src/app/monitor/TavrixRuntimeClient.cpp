/*
 * Turns monitor calls into requests to the in-process runtime services and reshapes the answers
 * into the client's response types. Evidence reads share one request builder and observation reads
 * share one adapter, while installer, connection, skill and task answers pass through static
 * mappers that depend on their arguments alone. The start-up update is the one call here that
 * leaves state behind: its outcome is kept under the mutex and later merged into the install
 * status. Task polls go to an injected function when there is one, otherwise to the shared broker.
 */
#include "app/monitor/TavrixRuntimeClient.hpp"

#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/foundation/Environment.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/observation/NativeObservationLearningRuntime.hpp"
#include "runtime/settings/ModelSettings.hpp"

#include <nlohmann/json.hpp>

namespace tavrix {
namespace {

constexpr std::string_view readClass = "automatic_read_only";

// Without HOME the result is an empty path, a case the connection inventory has to handle before
// it appends to it.
std::filesystem::path homeOf(const Environment& environment) {
    return std::filesystem::path(lookup(environment, "HOME").value_or(""));
}

} // namespace

// Goes through the response type's own nlohmann conversion, so that serializer decides the field
// names the monitor sees. The adapter then turns the generic document into the monitor's value
// type.
MonitorJSONValue TavrixClient::nativeEvidenceTaskOperatingJSON(const NativeEvidenceTaskOperatingResponse& response) {
    const nlohmann::json document = response;
    return NativeObservationLearningClientAdapter::json(document);
}

// The services are built from options_, not from the moved-from parameter, which works because the
// header declares options_ before them. Members are initialised in declaration order, so moving
// options_ below a service there would make that service read an unconstructed object.
TavrixRuntimeClient::TavrixRuntimeClient(std::shared_ptr<NativeSDKRuntimeInstaller> installer, Options options)
    : installer_(std::move(installer)), options_(std::move(options)), evidence_(options_.evidenceDataRoot),
      skills_(options_.skillCatalogDataRoot),
      observation_(std::make_unique<NativeObservationLearningClientAdapter>(
          std::make_shared<const NativeObservationLearningRuntime>(options_.observationDataRoot))) {}

SDKRuntimeAutoUpdateStatus TavrixRuntimeClient::autoUpdateStatus(const NativeSDKRuntimeInstallResult& result) {
    SDKRuntimeAutoUpdateStatus status;
    status.status = result.status;
    status.auto_update = result.autoUpdate;
    status.message = result.message;
    status.error = result.error;
    status.active = result.active;
    return status;
}

// The installer's error text lands in detail, separate from message.
SDKRuntimeInstallStatus
TavrixRuntimeClient::sdkRuntimeStatus(const NativeSDKRuntimeInstallResult& result,
                                      const std::optional<SDKRuntimeAutoUpdateStatus>& lastAutoUpdate) {
    SDKRuntimeInstallStatus status;
    status.status = result.status;
    status.collection_sha256 = result.collectionSHA256;
    status.active = result.active;
    status.message = result.message;
    status.detail = result.error;
    status.rollback_available = result.rollbackAvailable;
    status.recovery_state = result.recoveryState;
    // A kept start-up outcome wins over the one in this result. Without it, the result describes
    // an update itself only when its autoUpdate tests true; otherwise last_auto_update stays
    // unset, so a plain status query is not reported as an update.
    if (lastAutoUpdate) {
        status.last_auto_update = lastAutoUpdate;
    } else if (result.autoUpdate) {
        status.last_auto_update = autoUpdateStatus(result);
    }
    return status;
}

SDKRuntimeAutoUpdateStatus TavrixRuntimeClient::runSDKRuntimeStartupAutoUpdate() {
    // Held for the whole run, so a second caller waits for the first outcome instead of
    // running the update again.
    const std::lock_guard<std::mutex> lock(mutex_);
    // Both conditions matter: if the installer throws, the flag is already set but no outcome was
    // stored, so the next call runs the update again instead of dereferencing an empty optional.
    if (didRunSDKStartupAutoUpdate_ && lastSDKStartupAutoUpdate_) return *lastSDKStartupAutoUpdate_;
    didRunSDKStartupAutoUpdate_ = true;
    lastSDKStartupAutoUpdate_ = autoUpdateStatus(installer_->autoUpdateExistingInstall());
    return *lastSDKStartupAutoUpdate_;
}

SDKRuntimeInstallStatus TavrixRuntimeClient::sdkRuntimeStatus() {
    // Reading the kept outcome takes the same mutex the start-up update holds for its whole run,
    // so a status call made meanwhile waits for that update to finish.
    return sdkRuntimeStatus(installer_->status(), lastSDKStartupAutoUpdate());
}

std::optional<SDKRuntimeAutoUpdateStatus> TavrixRuntimeClient::lastSDKStartupAutoUpdate() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, so the caller can use it after the mutex is released.
    return lastSDKStartupAutoUpdate_;
}

NativeEvidenceTaskOperatingRequest TavrixRuntimeClient::evidenceReadRequest(std::string_view operation,
                                                                            std::string_view keyPrefix,
                                                                            std::string_view correlationID,
                                                                            std::optional<std::int64_t> limit) {
    NativeEvidenceTaskOperatingRequest request;
    request.operation = std::string(operation);
    request.execution_class = std::string(readClass);
    request.idempotency_key = std::string(keyPrefix) + "-" + Uuid::random().lowercaseString();
    request.correlation_id = std::string(correlationID);
    // An absent limit is passed on as absent rather than as 0, which leaves the choice to the
    // runtime.
    request.limit = limit;
    return request;
}

MonitorJSONValue TavrixRuntimeClient::pendingDecisions() {
    return nativeEvidenceTaskOperatingJSON(evidence_.request(
        evidenceReadRequest("decisions.pending", "decision-pending", "tavrix-app-monitor-pending", std::nullopt)));
}

// Hands back the typed response, unlike the pending and activity reads, which convert to the
// monitor value before returning.
NativeEvidenceTaskOperatingResponse TavrixRuntimeClient::fetchNativeOperatingStatus() {
    return evidence_.request(
        evidenceReadRequest("operating.status", "operating-status", "tavrix-folio-operating", std::nullopt));
}

MonitorJSONValue TavrixRuntimeClient::activityStream(std::int64_t limit,
                                                     const std::optional<std::string>& continuationURI) {
    (void)continuationURI;
    return nativeEvidenceTaskOperatingJSON(evidence_.request(
        evidenceReadRequest("activity.stream", "activity-stream", "tavrix-app-monitor-activity", limit)));
}

// The count is forwarded as given, with no range check on this side. The pattern and skill reads
// below pass nullopt because they ask for everything.
MonitorJSONValue TavrixRuntimeClient::situationRecent(std::int64_t n) {
    return observation_->read("situation.recent", n);
}
MonitorJSONValue TavrixRuntimeClient::cueRecent(std::int64_t n) { return observation_->read("cue.recent", n); }
MonitorJSONValue TavrixRuntimeClient::patternMonitorAll() {
    return observation_->read("pattern.monitor.all", std::nullopt);
}
MonitorJSONValue TavrixRuntimeClient::skillMonitorAll() {
    return observation_->read("skill.monitor.all", std::nullopt);
}
MonitorJSONValue TavrixRuntimeClient::fetchAutomaticMonitorReceipts(std::int64_t limit) {
    return observation_->read("monitor.receipts", limit);
}

MonitorJSONValue TavrixRuntimeClient::runAutomaticMonitorCycle(const MonitorJSONValue& snapshot,
                                                               const std::string& windowHandle,
                                                               const CancellationToken& cancellation) {
    // Checked before the snapshot is encoded, so an already cancelled cycle costs no encoding and
    // never reaches the adapter. The token is passed on as well, for a cancellation that comes
    // later.
    throwIfCancelled(cancellation);
    // The encoder writes valid UTF-8 only, so the text is never the empty fallback.
    const auto text = snapshot.toJSON().dump();
    return observation_->automatic(automaticCycleOperation, windowHandle, text, cancellation);
}

NativeConnectionsResponse TavrixRuntimeClient::configuredConnectionInventory() const {
    // One copy of the environment feeds the home, the support root and the executable search
    // paths, so they agree with each other. The homeDirectory option replaces the home alone: the
    // support root and search paths still follow the process environment, and the settings file
    // moves only with its own option.
    const auto environment = processEnvironment();
    const auto home = options_.homeDirectory.value_or(homeOf(environment));
    const auto applicationSupport = NativeRuntimeDataRoot::applicationSupportRoot(environment);
    ModelSettings settings(options_.modelSettingsFile.value_or(ModelSettings::defaultFile(nullptr, applicationSupport)),
                           applicationSupport / NativeRuntimeDataRoot::productFolderName, home);
    (void)settings.load();
    std::vector<std::filesystem::path> applications{"/Applications"};
    // With an empty home the join would give the relative path "Applications", which would be
    // looked up under the current working directory.
    if (!home.empty()) applications.push_back(home / "Applications");
    const NativeConnectionDetector detector{
        home, NativeConnectionDetector::defaultExecutableSearchPaths(std::nullopt, environment),
        std::move(applications)};
    // Absent and empty differ: nullopt tells the detector that no valid observation choice exists,
    // while an empty set is a valid choice naming no provider.
    std::optional<std::set<std::string>> observed;
    if (settings.hostObservationConfigurationValid) observed = settings.observedHostProviders;
    return detector.connectionsResponse(observed);
}

// Maps each connection to one model in the same order. The readiness, network and credential
// fields are constants, not readings; what the detector reported about authentication and runtime
// verification is carried inside identity_evidence.
DetectedModelsResponse TavrixRuntimeClient::detectedModels(const NativeConnectionsResponse& connections,
                                                           WallTime observedAt) {
    DetectedModelsResponse response;
    response.schema = connections.schema;
    response.observed_at = iso8601::format(observedAt);
    for (const auto& connection : connections.connections) {
        DetectedModel model;
        model.connector_id = connection.provider;
        model.connector_ready = false;
        model.readiness_evidence = connection.message;
        model.identity_status = connection.state;
        MonitorJSONValue::Array sources;
        bool installation = false;
        bool marker = false;
        for (const auto& evidence : connection.source_evidence) {
            // Evidence that was looked for but not found is listed too, with present false; the
            // two flags count present items only. For example, a present "cli_path" and an absent
            // "local_marker" give two sources, installation_detected true and local_marker_present
            // false.
            sources.emplace_back(MonitorJSONValue::Object{
                {"kind", evidence.kind}, {"present", evidence.present}, {"path_hint", evidence.path_hint}});
            if (evidence.present && (evidence.kind == "cli_path" || evidence.kind == "app_bundle")) installation = true;
            if (evidence.present && evidence.kind == "local_marker") marker = true;
        }
        model.identity_evidence = MonitorJSONValue(MonitorJSONValue::Object{
            {"source_evidence", std::move(sources)},
            {"secret_inspection", connection.secret_inspection},
            {"installation_detected", installation},
            {"local_marker_present", marker},
            {"auth_status", connection.auth_status},
            {"runtime_verified", connection.runtime_verified},
        });
        model.candidate_scope = "metadata_only_local_detection";
        model.network_called = false;
        model.credential_discovery_attempted = false;
        response.models.push_back(std::move(model));
    }
    response.claim_boundary = std::string(detectedModelsBoundary);
    return response;
}

DetectedModelsResponse TavrixRuntimeClient::fetchDetectedModels() {
    return detectedModels(configuredConnectionInventory(), SystemClock::shared().now());
}

SkillSyncPreviewResponse TavrixRuntimeClient::nativeSkillSyncResponse(const NativeAgentSkillResponse& response,
                                                                      WallTime observedAt) {
    (void)response;
    SkillSyncPreviewResponse preview;
    preview.schema = std::string(NativeAgentSkillRuntime::schema);
    preview.observed_at = iso8601::format(observedAt);
    preview.changes_detected = 0;
    preview.automatic_scope = "read_only_local_overlay";
    preview.source_mutation = false;
    preview.claim_boundary = std::string(skillSyncBoundary);
    return preview;
}

SkillSyncPreviewResponse TavrixRuntimeClient::syncSkillsPreview() {
    // The sync runs before the clock is read, so observed_at is never taken ahead of the work it
    // describes. If the sync throws, no preview is produced.
    const auto response = skills_.syncSkills("skill-sync-" + Uuid::random().lowercaseString());
    return nativeSkillSyncResponse(response, SystemClock::shared().now());
}

void TavrixRuntimeClient::listSkillsForAdaptation() {
    (void)skills_.listSkills("skill-adaptation-list-" + Uuid::random().lowercaseString());
}

// Only ended, unsuccessful states can have a reason. A failed task with exit code 2 gives "exit
// code 2"; one that failed without an exit code gives none, so callers must accept a failure with
// no reason.
std::optional<std::string> TavrixRuntimeClient::nativeTerminalReason(const NativeTaskExecutionReceipt& receipt) {
    switch (receipt.state) {
    case NativeTaskExecutionState::failed:
        if (receipt.exitCode) return "exit code " + std::to_string(*receipt.exitCode);
        return std::nullopt;
    case NativeTaskExecutionState::timedOut:
        return "local timeout reached";
    case NativeTaskExecutionState::cancelled:
        return "explicit local cancellation";
    case NativeTaskExecutionState::running:
    case NativeTaskExecutionState::held:
    case NativeTaskExecutionState::succeeded:
        break;
    }
    return std::nullopt;
}

TaskLifecycleReceipt TavrixRuntimeClient::nativeTaskLifecycleReceipt(const NativeTaskExecutionReceipt& receipt) {
    TaskLifecycleReceipt mapped;
    mapped.schema = "tavrix.native_task_execution_receipt.v1";
    mapped.task_id = receipt.taskID;
    mapped.agent = std::string(rawValue(receipt.provider));
    mapped.claim_boundary = std::string(receiptBoundary);
    // Held counts as active together with running: neither sets a terminal event, and both report
    // terminal_persisted false.
    const bool active =
        receipt.state == NativeTaskExecutionState::running || receipt.state == NativeTaskExecutionState::held;
    // There is no default branch, so a new state needs its own case here as well as in
    // nativeTerminalReason.
    switch (receipt.state) {
    case NativeTaskExecutionState::running:
        mapped.lifecycle_state = "running";
        break;
    case NativeTaskExecutionState::held:
        mapped.lifecycle_state = "held";
        break;
    case NativeTaskExecutionState::succeeded:
        mapped.lifecycle_state = "succeeded";
        mapped.terminal_event = "completed";
        break;
    case NativeTaskExecutionState::failed:
        mapped.lifecycle_state = "failed";
        mapped.terminal_event = "failed";
        break;
    case NativeTaskExecutionState::timedOut:
        mapped.lifecycle_state = "timed_out";
        mapped.terminal_event = "timed_out";
        break;
    case NativeTaskExecutionState::cancelled:
        mapped.lifecycle_state = "cancelled";
        mapped.terminal_event = "cancelled";
        break;
    }
    // Only failed clears ok. A timed-out task therefore maps to ok true, operation
    // "native.task.timed_out", reason "local timeout reached", terminal_persisted true and
    // result_available false. Code that needs to know whether a result exists should read
    // result_available.
    mapped.ok = receipt.state != NativeTaskExecutionState::failed;
    // Must follow the switch, since the name is built from the lifecycle state set there.
    mapped.operation = "native.task." + mapped.lifecycle_state;
    mapped.terminal_reason = nativeTerminalReason(receipt);
    mapped.terminal_persisted = !active;
    mapped.result_available = receipt.state == NativeTaskExecutionState::succeeded;
    mapped.status = active ? "active_local_receipt" : "terminal_local_receipt";
    return mapped;
}

TaskLifecycleReceipt TavrixRuntimeClient::pollTask(const std::string& taskID) {
    // With an injected poll the shared broker is not even obtained, so a test can run without it.
    // Both routes use the same mapping, and an exception from either reaches the caller.
    if (options_.taskPoll) return nativeTaskLifecycleReceipt(options_.taskPoll(taskID));
    return nativeTaskLifecycleReceipt(NativeTaskExecutionBrokerClientAdapter::shared().broker().poll(taskID));
}

} // namespace tavrix
