#pragma once
// What the application asks of the runtime library in-process: the SDK runtime's start-up
// update and status (start-up controller), and the monitor's reads: pending decisions, the
// operating status, the activity stream, the observation-learning projections, the detected
// connectors, a read-only skill sync, the skill listing behind the adaptation candidates, the
// active task's lifecycle and the automatic monitor cycle with its receipts.
//
// Every call blocks on files and locks of the runtime: workers call them, never the GUI thread.
// Runtime errors reach the caller unchanged; nothing is retried. An interface, so the shell
// and the monitor run (and are tested) over a fake.

#include "app/monitor/ApplicationRuntimeDocuments.hpp"
#include "app/monitor/MonitorJSONValue.hpp"
#include "app/monitor/SkillAdaptationDocuments.hpp"
#include "runtime/evidence/NativeEvidenceDocuments.hpp"
#include "runtime/foundation/Cancellation.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace tavrix {

// An HTTP-status failure of an agent-lifecycle call; its description is `detail` unchanged.
// Nothing in-process raises it; the monitor recognises it.
class AgentLifecycleHTTPError : public std::runtime_error {
  public:
    AgentLifecycleHTTPError(int code, std::string text)
        : std::runtime_error(text), statusCode(code), detail(std::move(text)) {}
    int statusCode;
    std::string detail;
};

class TavrixClient {
  public:
    virtual ~TavrixClient() = default;

    // Runs the SDK runtime's start-up auto update once per client (later calls return the
    // first outcome without calling the installer); never throws.
    virtual SDKRuntimeAutoUpdateStatus runSDKRuntimeStartupAutoUpdate() = 0;
    // The SDK runtime's current install status, with the start-up update's outcome; throws when
    // the status cannot be read.
    virtual SDKRuntimeInstallStatus sdkRuntimeStatus() = 0;

    // The monitor's reads. Each request carries a fresh idempotency key.
    virtual MonitorJSONValue pendingDecisions() { throw std::logic_error("pending decisions are not served"); }
    virtual NativeEvidenceTaskOperatingResponse fetchNativeOperatingStatus() {
        throw std::logic_error("the operating status is not served");
    }
    // `continuationURI` is accepted and not used: the request is the same whatever it is.
    virtual MonitorJSONValue activityStream(std::int64_t limit, const std::optional<std::string>& continuationURI) {
        (void)limit, (void)continuationURI;
        throw std::logic_error("the activity stream is not served");
    }
    virtual MonitorJSONValue situationRecent(std::int64_t n) {
        (void)n;
        throw std::logic_error("situations are not served");
    }
    virtual MonitorJSONValue cueRecent(std::int64_t n) {
        (void)n;
        throw std::logic_error("cues are not served");
    }
    virtual MonitorJSONValue patternMonitorAll() { throw std::logic_error("patterns are not served"); }
    virtual MonitorJSONValue skillMonitorAll() { throw std::logic_error("skills are not served"); }
    virtual MonitorJSONValue fetchAutomaticMonitorReceipts(std::int64_t limit) {
        (void)limit;
        throw std::logic_error("automatic receipts are not served");
    }
    // Throws CancellationError::cancelled, sending nothing, when `cancellation` is already set.
    virtual MonitorJSONValue runAutomaticMonitorCycle(const MonitorJSONValue& snapshot, const std::string& windowHandle,
                                                      const CancellationToken& cancellation = {}) {
        (void)snapshot, (void)windowHandle, (void)cancellation;
        throw std::logic_error("the automatic cycle is not served");
    }
    virtual DetectedModelsResponse fetchDetectedModels() { throw std::logic_error("models are not served"); }
    // A read-only sync of the local skill overlay, as its preview.
    virtual SkillSyncPreviewResponse syncSkillsPreview() { throw std::logic_error("skill sync is not served"); }
    // Lists the skill catalog (its answer is not used; a failure is the caller's failure).
    virtual void listSkillsForAdaptation() { throw std::logic_error("skill listing is not served"); }
    // The broker's receipt of `taskID`, mapped; the broker's errors unchanged.
    virtual TaskLifecycleReceipt pollTask(const std::string& taskID) {
        (void)taskID;
        throw std::logic_error("task polling is not served");
    }

    // The operating response written and read back as one value.
    [[nodiscard]] static MonitorJSONValue
    nativeEvidenceTaskOperatingJSON(const NativeEvidenceTaskOperatingResponse& response);
};

} // namespace tavrix
