/*
 * Answers the monitor's calls from canned values while noting them in order. Apart from the two
 * SDK runtime calls, which return defaults unrecorded, each override goes through check(),
 * directly or by way of answer(): it logs the call, then throws if the call's source key is in the
 * failing set. Tests steer it through the public fields and the two hooks, and read back the calls
 * and the last cycle snapshot.
 */
#pragma once
// A scripted runtime client for the monitor's tests: every read answers a small document or
// throws when its source is set to fail, and the calls it received are recorded.

#include "app/monitor/TavrixClient.hpp"
#include "runtime/broker/NativeTaskExecutionBrokerError.hpp"
#include "runtime/evidence/NativeEvidenceTaskOperatingRuntime.hpp"

#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrix::test {

class FakeTavrixClient : public TavrixClient {
  public:
    // Held while a call is logged and while the cycle snapshot is stored. It is not recursive, so
    // a test holding it must not call back into the client.
    std::mutex mutex;
    // Holds bare keys, without the argument found in the call labels: "activity" fails
    // activityStream(30), while "activity:30" would match nothing.
    std::set<std::string> failing;  // source keys whose call throws
    std::vector<std::string> calls; // "activity:30", "situations:20", ...
    // When set, supplies the receipt for pollTask(), unless "task" is failing, which throws first.
    // When empty, the task is reported as "running".
    std::function<TaskLifecycleReceipt(const std::string&)> poll;
    std::function<void()> beforeCycle; // runs inside the automatic cycle call
    std::optional<MonitorJSONValue> lastCycleSnapshot;
    int activityValue = 1;

    SDKRuntimeAutoUpdateStatus runSDKRuntimeStartupAutoUpdate() override { return {}; }
    SDKRuntimeInstallStatus sdkRuntimeStatus() override { return {}; }

    MonitorJSONValue pendingDecisions() override {
        return answer("pending", "pending", MonitorJSONValue::Object{{"pending_count", 2}});
    }
    NativeEvidenceTaskOperatingResponse fetchNativeOperatingStatus() override {
        check("operating", "operating");
        NativeEvidenceTaskOperatingResponse response;
        response.operation = "operating.status";
        response.status = "Healthy Runtime";
        return response;
    }
    MonitorJSONValue activityStream(std::int64_t limit, const std::optional<std::string>&) override {
        return answer("activity", "activity:" + std::to_string(limit),
                      MonitorJSONValue::Object{{"status", "ok"}, {"value", activityValue}});
    }
    MonitorJSONValue situationRecent(std::int64_t n) override {
        return answer("situations", "situations:" + std::to_string(n), MonitorJSONValue::Object{});
    }
    MonitorJSONValue cueRecent(std::int64_t n) override {
        return answer("cues", "cues:" + std::to_string(n), MonitorJSONValue::Object{});
    }
    MonitorJSONValue patternMonitorAll() override { return answer("patterns", "patterns", MonitorJSONValue::Object{}); }
    MonitorJSONValue skillMonitorAll() override { return answer("skills", "skills", MonitorJSONValue::Object{}); }
    MonitorJSONValue fetchAutomaticMonitorReceipts(std::int64_t limit) override {
        return answer("automatic-receipts", "receipts:" + std::to_string(limit), MonitorJSONValue::Object{});
    }
    MonitorJSONValue runAutomaticMonitorCycle(const MonitorJSONValue& snapshot, const std::string& window,
                                              const CancellationToken&) override {
        // The hook runs before the lock is taken, so it may block or use this client from inside
        // the cycle without deadlocking on the mutex. The cycle is logged only after it returns.
        if (beforeCycle) beforeCycle();
        {
            const std::lock_guard lock(mutex);
            // Stored ahead of the failure check, so a cycle set to fail still leaves its snapshot
            // for the test to inspect.
            lastCycleSnapshot = snapshot;
        }
        return answer("automatic-cycle", "cycle:" + window, MonitorJSONValue::Object{{"status", "cycled"}});
    }
    DetectedModelsResponse fetchDetectedModels() override {
        check("detected-models", "models");
        return {};
    }
    SkillSyncPreviewResponse syncSkillsPreview() override {
        check("skill-sync", "sync");
        return {};
    }
    void listSkillsForAdaptation() override { check("adaptation-candidates", "list"); }
    TaskLifecycleReceipt pollTask(const std::string& taskID) override {
        check("task", "poll:" + taskID);
        if (poll) return poll(taskID);
        TaskLifecycleReceipt receipt;
        receipt.task_id = taskID;
        receipt.lifecycle_state = "running";
        return receipt;
    }

    // Replaces the whole set instead of adding to it. The keys must match those the overrides pass
    // to check(), so a new source needs its key here too.
    void failAll() {
        failing = {"activity",
                   "operating",
                   "pending",
                   "situations",
                   "cues",
                   "patterns",
                   "skills",
                   "detected-models",
                   "adaptation-candidates",
                   "skill-sync",
                   "task",
                   "automatic-cycle",
                   "automatic-receipts"};
    }

  private:
    // Logs before throwing, so failed attempts count as calls. With "cues" failing, cueRecent(5)
    // appends "cues:5" and then throws "cues unreachable".
    void check(const std::string& key, const std::string& call) {
        const std::lock_guard lock(mutex);
        calls.push_back(call);
        if (failing.contains(key)) throw std::runtime_error(key + " unreachable");
    }
    MonitorJSONValue answer(const std::string& key, const std::string& call, MonitorJSONValue value) {
        check(key, call);
        return value;
    }
};

} // namespace tavrix::test
