/*
 * Sends its scripted calls through check(), which records the call under the mutex and then throws
 * if that source is marked as failing. A failed call therefore still appears in calls. Methods
 * returning JSON go through answer(), which adds a fixed value to that; the typed ones call
 * check() themselves. Tests steer it through the public members, and the two hooks run outside the
 * lock.
 */
#pragma once
// A scripted runtime client for the monitor's tests: every read answers a small document or
// throws when its source is set to fail, and the calls it received are recorded.

#include "broker/NativeTaskExecutionBrokerError.hpp"
#include "evidence/NativeEvidenceTaskOperatingRuntime.hpp"
#include "monitor/TavrixClient.hpp"

#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrix::test {

class FakeTavrixClient : public TavrixClient {
public:
    // Held by check() and while the snapshot is stored. It is not recursive, so a test holding it
    // to read calls must not call the client at the same time.
    std::mutex mutex;
    // These are the first arguments given to check(), such as "cues", not the recorded texts such
    // as "cues:20". A key that matches no source fails nothing.
    std::set<std::string> failing;          // source keys whose call throws
    std::vector<std::string> calls;         // "activity:30", "situations:20", ...
    // When empty, pollTask() answers with a receipt that stays running.
    std::function<TaskLifecycleReceipt(const std::string&)> poll;
    std::function<void()> beforeCycle;      // runs inside the automatic cycle call
    // Empty until a cycle is asked for, and set even when that cycle then fails.
    std::optional<JSONValue> lastCycleSnapshot;
    int activityValue = 1;

    // These two skip check(), so they are not recorded and keep answering after failAll().
    SDKRuntimeAutoUpdateStatus runSDKRuntimeStartupAutoUpdate() override { return {}; }
    SDKRuntimeInstallStatus sdkRuntimeStatus() override { return {}; }

    JSONValue pendingDecisions() override { return answer("pending", "pending", JSONValue::Object{{"pending_count", 2}}); }
    NativeEvidenceTaskOperatingResponse fetchNativeOperatingStatus() override {
        check("operating", "operating");
        NativeEvidenceTaskOperatingResponse response;
        response.operation = "operating.status";
        response.status = "Healthy Runtime";
        return response;
    }
    // The second argument is ignored and not recorded; only the limit shows in calls.
    JSONValue activityStream(std::int64_t limit, const std::optional<std::string>&) override {
        return answer("activity", "activity:" + std::to_string(limit),
                      JSONValue::Object{{"status", "ok"}, {"value", activityValue}});
    }
    JSONValue situationRecent(std::int64_t n) override {
        return answer("situations", "situations:" + std::to_string(n), JSONValue::Object{});
    }
    JSONValue cueRecent(std::int64_t n) override { return answer("cues", "cues:" + std::to_string(n), JSONValue::Object{}); }
    JSONValue patternMonitorAll() override { return answer("patterns", "patterns", JSONValue::Object{}); }
    JSONValue skillMonitorAll() override { return answer("skills", "skills", JSONValue::Object{}); }
    JSONValue fetchAutomaticMonitorReceipts(std::int64_t limit) override {
        return answer("automatic-receipts", "receipts:" + std::to_string(limit), JSONValue::Object{});
    }
    JSONValue runAutomaticMonitorCycle(const JSONValue& snapshot, const std::string& window,
                                       const CancellationToken&) override {
        // Runs before any locking, so the hook may take the mutex, block, or add "automatic-cycle"
        // to failing to make this same call throw.
        if (beforeCycle) beforeCycle();
        {
            // The block releases the mutex before answer() locks it again in check(); holding it
            // across that call would deadlock.
            const std::lock_guard lock(mutex);
            lastCycleSnapshot = snapshot;
        }
        return answer("automatic-cycle", "cycle:" + window, JSONValue::Object{{"status", "cycled"}});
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
        // A failing "task" throws here, before the poll hook is asked.
        check("task", "poll:" + taskID);
        if (poll) return poll(taskID);
        TaskLifecycleReceipt receipt;
        receipt.task_id = taskID;
        receipt.lifecycle_state = "running";
        return receipt;
    }

    // Replaces the set with the keys passed to check() in this class. A new source must be added
    // here too, or it would go on answering.
    void failAll() {
        failing = {"activity", "operating", "pending", "situations", "cues", "patterns", "skills",
                   "detected-models", "adaptation-candidates", "skill-sync", "task", "automatic-cycle",
                   "automatic-receipts"};
    }

private:
    // The call is recorded before the throw, so tests can count attempts that failed.
    void check(const std::string& key, const std::string& call) {
        const std::lock_guard lock(mutex);
        calls.push_back(call);
        if (failing.contains(key)) throw std::runtime_error(key + " unreachable");
    }
    JSONValue answer(const std::string& key, const std::string& call, JSONValue value) {
        check(key, call);
        return value;
    }
};

} // namespace tavrix::test
