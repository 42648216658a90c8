#pragma once
// The application's in-process client of the runtime library: it owns one of each runtime
// service the application reads and sends their requests with fixed shapes.
//
// Evidence and task operating reads ("tavrix.native_evidence_task_operating_api.v1"), every
// one "automatic_read_only", every other field absent:
//   pendingDecisions            "decisions.pending" key "decision-pending-<uuid>"
//                               correlation "tavrix-app-monitor-pending", no limit
//   fetchNativeOperatingStatus  "operating.status"  key "operating-status-<uuid>"
//                               correlation "tavrix-folio-operating", no limit
//   activityStream(limit, _)    "activity.stream"   key "activity-stream-<uuid>"
//                               correlation "tavrix-app-monitor-activity", the given limit
// <uuid> is a fresh random UUID in lower case, so a runtime never replays a stored answer.
// The observation-learning reads and the automatic cycle go through the observation adapter
// (its own keys, one request at a time). Detected models: the model settings file is loaded
// anew and its observed host providers (when valid) choose each connector's state.
//
// Service roots are options (tests point them at a sandbox); absent, each service uses its
// own default location. The capability manifest classification runtime is held over its own
// default folder for callers; the client sends it nothing. Construction touches no file. Calls block; the start-up
// update is serialised, every other call may run beside the others (the services lock their own files).

#include "app/monitor/NativeObservationLearningClientAdapter.hpp"
#include "app/monitor/NativeTaskExecutionBrokerClientAdapter.hpp"
#include "app/monitor/TavrixClient.hpp"
#include "runtime/capability/NativeCapabilityManifestClassificationRuntime.hpp"
#include "runtime/catalog/NativeAgentSkillRuntime.hpp"
#include "runtime/evidence/NativeEvidenceTaskOperatingRuntime.hpp"
#include "runtime/host/NativeConnectionDetector.hpp"
#include "runtime/sdk/NativeSDKRuntimeInstaller.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace tavrix {

struct TavrixRuntimeClientOptions {
    std::optional<std::filesystem::path> evidenceDataRoot;
    std::optional<std::filesystem::path> observationDataRoot;
    std::optional<std::filesystem::path> skillCatalogDataRoot;
    // The model settings file; absent: the application support root's default file.
    std::optional<std::filesystem::path> modelSettingsFile;
    // The user's home for connection detection; absent: HOME of the process.
    std::optional<std::filesystem::path> homeDirectory;
    // Polls a task; absent: the application's shared broker.
    std::function<NativeTaskExecutionReceipt(const std::string&)> taskPoll;
};

class TavrixRuntimeClient final : public TavrixClient {
  public:
    using Options = TavrixRuntimeClientOptions;

    static constexpr std::string_view automaticCycleOperation = "monitor.automatic_cycle";
    static constexpr std::string_view detectedModelsBoundary =
        "설치 위치와 로컬 표지 metadata만 관측했습니다. 인증, 모델 호출, 실행 가능 여부, 네트워크 효과, 사람 결과는 "
        "검증하지 않았습니다.";
    static constexpr std::string_view skillSyncBoundary =
        "Native local overlay only; source mutation, provider effect and human outcome are not proven.";
    static constexpr std::string_view receiptBoundary =
        "Native local command-line receipt only; provider processing, external effect and human outcome are "
        "not proven.";

    explicit TavrixRuntimeClient(
        std::shared_ptr<NativeSDKRuntimeInstaller> installer = std::make_shared<NativeSDKRuntimeInstaller>(),
        Options options = {});

    SDKRuntimeAutoUpdateStatus runSDKRuntimeStartupAutoUpdate() override;
    SDKRuntimeInstallStatus sdkRuntimeStatus() override;

    MonitorJSONValue pendingDecisions() override;
    NativeEvidenceTaskOperatingResponse fetchNativeOperatingStatus() override;
    MonitorJSONValue activityStream(std::int64_t limit, const std::optional<std::string>& continuationURI) override;
    MonitorJSONValue situationRecent(std::int64_t n) override;
    MonitorJSONValue cueRecent(std::int64_t n) override;
    MonitorJSONValue patternMonitorAll() override;
    MonitorJSONValue skillMonitorAll() override;
    MonitorJSONValue fetchAutomaticMonitorReceipts(std::int64_t limit) override;
    MonitorJSONValue runAutomaticMonitorCycle(const MonitorJSONValue& snapshot, const std::string& windowHandle,
                                              const CancellationToken& cancellation = {}) override;
    DetectedModelsResponse fetchDetectedModels() override;
    SkillSyncPreviewResponse syncSkillsPreview() override;
    void listSkillsForAdaptation() override;
    TaskLifecycleReceipt pollTask(const std::string& taskID) override;

    // The kept outcome of the start-up auto update, once it ran.
    [[nodiscard]] std::optional<SDKRuntimeAutoUpdateStatus> lastSDKStartupAutoUpdate() const;

    // The connections of the configured observation: the model settings reloaded, then the
    // detector over the observed providers when the settings' observation part is valid.
    [[nodiscard]] NativeConnectionsResponse configuredConnectionInventory() const;

    // Pure mapping steps.
    [[nodiscard]] static SDKRuntimeAutoUpdateStatus autoUpdateStatus(const NativeSDKRuntimeInstallResult& result);
    [[nodiscard]] static SDKRuntimeInstallStatus
    sdkRuntimeStatus(const NativeSDKRuntimeInstallResult& result,
                     const std::optional<SDKRuntimeAutoUpdateStatus>& lastAutoUpdate);
    [[nodiscard]] static DetectedModelsResponse detectedModels(const NativeConnectionsResponse& connections,
                                                               WallTime observedAt);
    [[nodiscard]] static TaskLifecycleReceipt nativeTaskLifecycleReceipt(const NativeTaskExecutionReceipt& receipt);
    [[nodiscard]] static std::optional<std::string> nativeTerminalReason(const NativeTaskExecutionReceipt& receipt);
    [[nodiscard]] static SkillSyncPreviewResponse nativeSkillSyncResponse(const NativeAgentSkillResponse& response,
                                                                          WallTime observedAt);
    // The evidence request of one read (see above), with a fresh key.
    [[nodiscard]] static NativeEvidenceTaskOperatingRequest evidenceReadRequest(std::string_view operation,
                                                                                std::string_view keyPrefix,
                                                                                std::string_view correlationID,
                                                                                std::optional<std::int64_t> limit);

    [[nodiscard]] NativeEvidenceTaskOperatingRuntime& nativeEvidenceTaskOperatingRuntime() noexcept {
        return evidence_;
    }
    [[nodiscard]] NativeAgentSkillRuntime& nativeAgentSkillRuntime() noexcept { return skills_; }
    [[nodiscard]] NativeObservationLearningClientAdapter& nativeObservationLearningAdapter() noexcept {
        return *observation_;
    }
    // Held for callers, over its own default folder; the client itself never calls it.
    [[nodiscard]] NativeCapabilityManifestClassificationRuntime&
    nativeCapabilityManifestClassificationRuntime() noexcept {
        return classification_;
    }

  private:
    std::shared_ptr<NativeSDKRuntimeInstaller> installer_;
    Options options_;
    NativeEvidenceTaskOperatingRuntime evidence_;
    NativeAgentSkillRuntime skills_;
    std::unique_ptr<NativeObservationLearningClientAdapter> observation_;
    NativeCapabilityManifestClassificationRuntime classification_;
    mutable std::mutex mutex_;
    bool didRunSDKStartupAutoUpdate_ = false;
    std::optional<SDKRuntimeAutoUpdateStatus> lastSDKStartupAutoUpdate_;
};

} // namespace tavrix
