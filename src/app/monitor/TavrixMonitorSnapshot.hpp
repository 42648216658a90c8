#pragma once
// The application monitor's picture of the runtime, kept in memory only, and one refresh of
// it. Every source has a fixed key naming its entries of `failures` (present only while its
// last attempt failed, holding the failure text) and `freshness` (time of its last success).
//
// A refresh (refreshMonitorSnapshot) works on a copy: children 1-7 (activity 30, operating,
// pending, situations 20, cues 20, patterns, skills) start together and are recorded in that
// order, then detected models and adaptation candidates together, then the skill sync, the
// active task's poll (with the stale-task recovery), the automatic cycle over the bounded
// summary (window "change") and its receipts (20). A failing source keeps its last good
// value and freshness. At each checkpoint a refresh no longer current stops and is dropped.
//
// The automatic operational summary carries no ids, failure texts or times: handles of at
// most 64 characters from "abcdefghijklmnopqrstuvwxyz0123456789_.:-", counts within
// 0..1,000,000 and coarse age buckets. A count read from a floating-point number is truncated
// toward zero; one that is not finite or lies outside the signed 64-bit range reads 0.

#include "app/monitor/ApplicationRuntimeDocuments.hpp"
#include "app/monitor/MonitorJSONValue.hpp"
#include "app/monitor/SkillAdaptationDocuments.hpp"
#include "app/monitor/TavrixClient.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

using MonitorTime = std::chrono::system_clock::time_point;

struct StaleTaskRecovery {
    std::string taskID;
    std::string detail;
    MonitorTime recoveredAt;
    friend bool operator==(const StaleTaskRecovery&, const StaleTaskRecovery&) = default;
};

struct TavrixMonitorSnapshot {
    std::optional<MonitorJSONValue> activity;                              // "activity"
    std::optional<MonitorJSONValue> operating;                             // "operating"
    std::optional<MonitorJSONValue> pending;                               // "pending"
    std::optional<MonitorJSONValue> situations;                            // "situations"
    std::optional<MonitorJSONValue> cues;                                  // "cues"
    std::optional<MonitorJSONValue> patterns;                              // "patterns"
    std::optional<MonitorJSONValue> skills;                                // "skills"
    std::optional<SkillSyncPreviewResponse> skillSyncPreview;              // "skill-sync"
    std::optional<SkillSyncPreviewResponse> recentSkillSyncReceipt;        // "skill-sync", syncs with changes only
    std::optional<DetectedModelsResponse> detectedModels;                  // "detected-models"
    std::optional<SkillAdaptationCandidatesResponse> adaptationCandidates; // "adaptation-candidates"
    std::optional<MonitorJSONValue> automaticCycle;                        // "automatic-cycle"
    std::optional<MonitorJSONValue> automaticReceipts;                     // "automatic-receipts"
    std::optional<TaskLifecycleReceipt> activeTaskReceipt;                 // "task"
    std::string activeTaskID;                                              // "task"; empty: no active task
    std::optional<StaleTaskRecovery> staleTaskRecovery;                    // "task"
    std::map<std::string, std::string> failures;
    std::map<std::string, MonitorTime> freshness;
    std::optional<MonitorTime> lastUpdated;
    bool isRefreshing = false;

    // "pending_count" of `pending`, else "summary"."pending_decisions" of `activity`, else 0.
    [[nodiscard]] std::int64_t pendingCount() const;
};

namespace TavrixMonitor {

inline constexpr std::string_view activeTaskIDKey = "tavrix.activeTaskID";
inline constexpr std::string_view unknownTaskReason = "로컬 lifecycle ledger에 task가 없습니다.";
inline constexpr std::string_view adaptationBoundary =
    "local overlay only; the native implementation rests on local source and local evidence.";

// The handle rule: the value (or the fallback when absent) lower-cased, every other scalar
// made "-", "state-" in front when empty or not starting with a letter or digit, 64 at most.
[[nodiscard]] std::string boundedStatusHandle(const std::optional<std::string>& value, std::string_view fallback);
// The bounded summary of `snapshot` at `now`.
[[nodiscard]] MonitorJSONValue automaticOperationalSnapshot(const TavrixMonitorSnapshot& snapshot, MonitorTime now);

// What one refresh needs besides the client.
struct RefreshContext {
    // True while the refresh may still publish.
    std::function<bool()> current;
    // Removes the active task id when it still names `taskID`; true when it is gone.
    std::function<bool(const std::string& taskID)> detachActiveTask;
    std::function<MonitorTime()> now = [] { return std::chrono::system_clock::now(); };
    CancellationToken cancellation;
};

// Refreshes `working` (whose activeTaskID is the stored id as read) in place. False when the
// refresh was abandoned at a checkpoint: `working` is then to be dropped.
[[nodiscard]] bool refresh(TavrixClient& client, TavrixMonitorSnapshot& working,
                           const std::optional<std::string>& storedActiveTaskID, const RefreshContext& context,
                           const std::optional<std::string>& continuationURI = std::nullopt);

// White space and line ends trimmed from both ends.
[[nodiscard]] std::string trimmed(std::string_view text);

} // namespace TavrixMonitor

} // namespace tavrix
