// The monitor's snapshot: the bounded summary, the handle rule, the pending count, and one
// refresh over a scripted client (failures, freshness, limits, the stale-task recovery).
#include "app/monitor/TavrixMonitorSnapshot.hpp"
#include "fakes/FakeTavrixClient.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace tavrix::TavrixMonitorSnapshotTests {
namespace {

using namespace std::chrono_literals;
using Snapshot = TavrixMonitorSnapshot;

// A fixed time that the tests pass in place of a clock, so ages come out exact. It lies far enough
// after the epoch that taking away 100000 seconds still gives a positive time.
const MonitorTime T = MonitorTime{} + 1'000'000s;

TEST(TavrixMonitorSnapshotTests, HandlesAreBounded) {
    // Letters are lower-cased, then each character that isn't allowed becomes "-": "Foo Bar" gives
    // "foo-bar". A result that doesn't start with an allowed first character gets "state-" in
    // front, so two Korean letters become "state---". The cut to 64 characters comes last and
    // counts the prefix: "-" and 100 b's give "state--" and 57 b's.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
        {"Foo Bar", "foo-bar"},
        {"_x", "state-_x"},
        {"", "state-"},
        {"상태", "state---"},
        {"ok.v1:a-b", "ok.v1:a-b"},
        {std::nullopt, "fallback"},
        {std::string(100, 'a'), std::string(64, 'a')},
        {"-" + std::string(100, 'b'), ("state--" + std::string(100, 'b')).substr(0, 64)},
        // Lower-cased as Unicode scalars: the Kelvin sign becomes "k", a capital outside ASCII
        // its small letter (still not an allowed one).
        {"\u212A-OK", "k-ok"},
        {"\u00C9T\u00C9", "state--t-"},
    };
    // A missing value takes the fallback, which goes through the same rule ("Fallback" becomes
    // "fallback"). An empty text is not a missing value and gives "state-".
    for (const auto& [value, handle] : cases)
        EXPECT_EQ(TavrixMonitor::boundedStatusHandle(value, "Fallback"), handle);
}

TEST(TavrixMonitorSnapshotTests, FreshnessBucketsTheLargestAge) {
    // The rows sit on both sides of each limit: 45 is still fresh and 46 is delayed, 300 is still
    // delayed and 301 is stale. The reported age is a coarse step below the real one, so 3600
    // reports 300 and 3601 reports 3600.
    const std::vector<std::tuple<int, std::string, int>> cases{
        {45, "fresh", 0},     {46, "delayed", 60},   {300, "delayed", 60}, {301, "stale", 300},
        {3600, "stale", 300}, {3601, "stale", 3600}, {-20, "fresh", 0},
    };
    for (const auto& [age, state, bucket] : cases) {
        SCOPED_TRACE(age);
        Snapshot snapshot;
        snapshot.freshness["activity"] = T - std::chrono::seconds(age);
        // The second source has age 0, so the activity source decides the result when it is older.
        // In the -20 row activity lies in the future, the largest age is 0, and the state is
        // fresh.
        snapshot.freshness["cues"] = T;
        // If this entry counted, its age would make every row stale and the source count would be
        // 3 instead of 2.
        snapshot.freshness["automatic-cycle"] = T - 100000s; // never counted
        const auto freshness = TavrixMonitor::automaticOperationalSnapshot(snapshot, T).toJSON()["freshness"];
        EXPECT_EQ(freshness, (nlohmann::json{{"state", state}, {"age_seconds", bucket}, {"source_count", 2}}));
    }
    // With nothing but an automatic-receipts time, no source counts. The state is then unknown
    // with the highest age step, 3600, so that missing data can't be read as fresh.
    Snapshot none;
    none.freshness["automatic-receipts"] = T;
    EXPECT_EQ(TavrixMonitor::automaticOperationalSnapshot(none, T).toJSON()["freshness"],
              (nlohmann::json{{"state", "unknown"}, {"age_seconds", 3600}, {"source_count", 0}}));
}

TEST(TavrixMonitorSnapshotTests, PendingCountReadsNumbersSafely) {
    // The activity summary always offers 5. A result of 5 therefore shows that the fallback was
    // used, and any other number shows that the pending document decided.
    const auto pending = [](MonitorJSONValue count) {
        Snapshot snapshot;
        snapshot.pending = MonitorJSONValue(MonitorJSONValue::Object{{"pending_count", std::move(count)}});
        snapshot.activity =
            MonitorJSONValue(MonitorJSONValue::Object{{"summary", MonitorJSONValue::Object{{"pending_decisions", 5}}}});
        return snapshot.pendingCount();
    };
    // Fractions are cut toward zero, so 3.9 gives 3 and -3.9 gives -3 rather than -4.
    EXPECT_EQ(pending(3.9), 3);
    EXPECT_EQ(pending(-3.9), -3);
    EXPECT_EQ(pending(7), 7);
    EXPECT_EQ(pending("4"), 5); // text falls back to the activity summary
    // Infinity, NaN and 1e300 are numbers, so the fallback to 5 doesn't apply, but no integer can
    // hold them. They give 0, because converting such a double directly is undefined behaviour in
    // C++.
    EXPECT_EQ(pending(std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(pending(std::nan("")), 0);
    EXPECT_EQ(pending(1e300), 0);
    EXPECT_EQ(Snapshot{}.pendingCount(), 0);
    // The summary caps the count: five billion pending decisions are reported as 1000000.
    Snapshot huge;
    huge.pending = MonitorJSONValue(MonitorJSONValue::Object{{"pending_count", 5e9}});
    EXPECT_EQ(TavrixMonitor::automaticOperationalSnapshot(huge, T).toJSON()["pending_decisions"], 1000000);
}

TEST(TavrixMonitorSnapshotTests, SummaryCountsChecksAndErrors) {
    Snapshot snapshot;
    // Ten ordinary failures, with one key that has capitals and a space, so that the limit on
    // categories, their order and the handle rule show up together.
    for (const auto* key : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "Zeta Key"})
        snapshot.failures[key] = "x";
    snapshot.failures["automatic-cycle"] = "x";
    // "a" has both a failure and a time, while "ok" has a time alone. Checks are counted by
    // distinct name, so this makes 10 + 1 = 11 and not 12.
    snapshot.freshness["a"] = T;
    snapshot.freshness["ok"] = T;
    // A boolean status is turned into the text "true" for the runtime state.
    snapshot.operating = MonitorJSONValue(MonitorJSONValue::Object{{"status", true}});
    // An object can't serve as a status text, so the activity state becomes "observed". The item
    // count 12.7 is cut to 12.
    snapshot.activity = MonitorJSONValue(MonitorJSONValue::Object{
        {"status", MonitorJSONValue::Object{}}, {"summary", MonitorJSONValue::Object{{"returned_items", 12.7}}}});
    // A task id without a receipt gives "status-unknown", whereas a snapshot without a task gives
    // "idle".
    snapshot.activeTaskID = "t1";
    const auto summary = TavrixMonitor::automaticOperationalSnapshot(snapshot, T).toJSON();
    // The automatic-cycle failure isn't counted, which leaves ten.
    EXPECT_EQ(summary["monitor_errors"]["count"], 10);
    // The list stops at eight while the count stays at ten. Keys are ordered before they become
    // handles, and the capital Z sorts ahead of the small letters, so "zeta-key" comes first and
    // "h" and "i" drop out.
    EXPECT_EQ(summary["monitor_errors"]["categories"], (nlohmann::json{"zeta-key", "a", "b", "c", "d", "e", "f", "g"}));
    EXPECT_EQ(summary["runtime_health"],
              (nlohmann::json{{"state", "true"}, {"check_count", 11}, {"failed_check_count", 10}}));
    EXPECT_EQ(summary["activity_summary"], (nlohmann::json{{"state", "observed"}, {"event_count", 12}}));
    EXPECT_EQ(summary["lifecycle_state"], "status-unknown");
    EXPECT_EQ(TavrixMonitor::automaticOperationalSnapshot(Snapshot{}, T).toJSON()["lifecycle_state"], "idle");
    EXPECT_EQ(TavrixMonitor::automaticOperationalSnapshot(Snapshot{}, T).toJSON()["activity_summary"]["state"],
              "unavailable");
}

// Keeps the client, the snapshot and the stored task id from one refresh to the next, so a test
// can run several in a row and see what is carried over.
struct Harness {
    test::FakeTavrixClient client;
    Snapshot snapshot;
    std::optional<std::string> stored;
    std::vector<std::string> detached;
    bool detachResult = true;
    bool current = true;
    MonitorTime now = T;

    bool refresh() {
        TavrixMonitor::RefreshContext context;
        // The callbacks read the harness members when they are called. A test can therefore change
        // current or now between refreshes, or even from a hook during one.
        context.current = [this] { return current; };
        context.detachActiveTask = [this](const std::string& id) {
            // Each request is recorded, refused ones too, but the stored id is cleared just when
            // the detach is accepted.
            detached.push_back(id);
            if (detachResult) stored.reset();
            return detachResult;
        };
        context.now = [this] { return now; };
        return TavrixMonitor::refresh(client, snapshot, stored, context);
    }
};

TEST(TavrixMonitorSnapshotTests, RefreshAsksEachSourceWithItsLimit) {
    Harness h;
    ASSERT_TRUE(h.refresh());
    // Checks that each call was made, not in which order. The number after the colon is the limit
    // handed to the source.
    for (const auto* call : {"activity:30", "situations:20", "cues:20", "receipts:20", "cycle:change", "models", "list",
                             "sync", "operating", "pending", "patterns", "skills"})
        EXPECT_NE(std::find(h.client.calls.begin(), h.client.calls.end(), call), h.client.calls.end()) << call;
    EXPECT_TRUE(h.snapshot.failures.empty());
    EXPECT_EQ(h.snapshot.freshness.size(), 12u); // every source but the task: no task is active
    EXPECT_EQ(h.snapshot.lastUpdated, T);
    EXPECT_EQ(h.snapshot.adaptationCandidates->schema, "tavrix.native_agent_skill_api.v1");
    EXPECT_TRUE(h.snapshot.adaptationCandidates->candidates.empty());
    EXPECT_EQ(h.snapshot.adaptationCandidates->claim_boundary.rfind("local overlay only;", 0), 0u);
    // The summary handed to the cycle saw the operating status.
    EXPECT_EQ(h.client.lastCycleSnapshot->toJSON()["runtime_health"]["state"], "healthy-runtime");
    // The snapshot started out empty, so a count of 2 in the cycle's summary shows that the
    // pending decisions were read before the cycle ran.
    EXPECT_EQ(h.client.lastCycleSnapshot->toJSON()["pending_decisions"], 2);
}

TEST(TavrixMonitorSnapshotTests, FailingSourceKeepsItsLastValue) {
    Harness h;
    ASSERT_TRUE(h.refresh());
    const auto earlier = h.snapshot.freshness.at("activity");
    h.now = T + 30s;
    h.client.failing = {"activity"};
    // The source would now return 2, so the 1 expected below can only be the value kept from the
    // first refresh.
    h.client.activityValue = 2;
    ASSERT_TRUE(h.refresh());
    EXPECT_EQ(h.snapshot.activity->toJSON()["value"], 1);
    EXPECT_EQ(h.snapshot.failures.at("activity"), "activity unreachable");
    // Each source has its own time: the failed one keeps the earlier time while the others move on
    // to T + 30s.
    EXPECT_EQ(h.snapshot.freshness.at("activity"), earlier);
    EXPECT_EQ(h.snapshot.freshness.at("cues"), T + 30s);
    h.client.failing.clear();
    ASSERT_TRUE(h.refresh());
    EXPECT_EQ(h.snapshot.activity->toJSON()["value"], 2);
    // A later success removes the failure entry, so the failures describe the latest attempt.
    EXPECT_FALSE(h.snapshot.failures.contains("activity"));

    // Every step failing: all recorded, the last update time kept.
    h.now = T + 90s;
    h.client.failAll();
    // A stored id brings in the task poll, which is skipped without one. That raises the number of
    // possible failures from 12 to 13.
    h.stored = "t9";
    // The refresh still returns true when every source fails. False is kept for a refresh that was
    // overtaken.
    ASSERT_TRUE(h.refresh());
    EXPECT_EQ(h.snapshot.failures.size(), 13u);
    EXPECT_EQ(h.snapshot.lastUpdated, T + 30s);
    EXPECT_EQ(h.snapshot.failures.at("task"), "task unreachable");
}

TEST(TavrixMonitorSnapshotTests, UnknownTaskIsDetached) {
    Harness h;
    // The spaces and the line break are trimmed before use, so the poll, the detach request and
    // the notice all work with "t1".
    h.stored = "  t1\n";
    h.client.poll = [](const std::string&) -> TaskLifecycleReceipt {
        throw Error<NativeEvidenceTaskOperatingError>(NativeEvidenceTaskOperatingError::unknownTask);
    };
    ASSERT_TRUE(h.refresh());
    EXPECT_EQ(h.detached, std::vector<std::string>{"t1"});
    EXPECT_FALSE(h.stored);
    // An accepted detach clears the id and the receipt in the snapshot and leaves a recovery
    // notice in place of a task failure.
    EXPECT_EQ(h.snapshot.activeTaskID, "");
    EXPECT_FALSE(h.snapshot.activeTaskReceipt);
    EXPECT_FALSE(h.snapshot.failures.contains("task"));
    ASSERT_TRUE(h.snapshot.staleTaskRecovery);
    EXPECT_EQ(*h.snapshot.staleTaskRecovery, (StaleTaskRecovery{"t1", "로컬 lifecycle ledger에 task가 없습니다.", T}));
    // The next refresh reads no id: the notice stays, no failure.
    ASSERT_TRUE(h.refresh());
    EXPECT_TRUE(h.snapshot.staleTaskRecovery);
    EXPECT_FALSE(h.snapshot.failures.contains("task"));

    // A 409 naming an unknown task id (any case) recovers with its detail.
    h.stored = "t2";
    h.client.poll = [](const std::string&) -> TaskLifecycleReceipt {
        throw AgentLifecycleHTTPError(409, "Unknown TASK_ID t2");
    };
    ASSERT_TRUE(h.refresh());
    // For the HTTP case the notice carries the server's own text, while the earlier case uses a
    // fixed sentence.
    EXPECT_EQ(h.snapshot.staleTaskRecovery->detail, "Unknown TASK_ID t2");

    // The broker's own unknown task is an ordinary failure, as is another HTTP failure.
    h.stored = "t3";
    h.client.poll = [](const std::string&) -> TaskLifecycleReceipt {
        throw Error<NativeTaskExecutionBrokerError>(NativeTaskExecutionBrokerError::unknownTask);
    };
    ASSERT_TRUE(h.refresh());
    // The task stays active after an ordinary failure, so the next refresh polls the same id
    // again.
    EXPECT_EQ(h.snapshot.activeTaskID, "t3");
    EXPECT_TRUE(h.snapshot.failures.contains("task"));
    EXPECT_FALSE(h.snapshot.staleTaskRecovery); // another id clears the notice
    // Still the two requests from t1 and t2: the broker's error for t3 asked for no detach.
    EXPECT_EQ(h.detached.size(), 2u);
    h.client.poll = [](const std::string&) -> TaskLifecycleReceipt { throw AgentLifecycleHTTPError(500, "boom"); };
    ASSERT_TRUE(h.refresh());
    EXPECT_EQ(h.snapshot.failures.at("task"), "boom");
}

TEST(TavrixMonitorSnapshotTests, RefusedDetachKeepsTheTask) {
    Harness h;
    // The first poll succeeds, so there is a receipt that the refused detach could wrongly drop.
    h.client.poll = [](const std::string& id) {
        TaskLifecycleReceipt receipt;
        receipt.task_id = id;
        receipt.lifecycle_state = "running";
        return receipt;
    };
    h.stored = "t1";
    ASSERT_TRUE(h.refresh());
    ASSERT_TRUE(h.snapshot.activeTaskReceipt);
    h.client.poll = [](const std::string&) -> TaskLifecycleReceipt {
        throw Error<NativeEvidenceTaskOperatingError>(NativeEvidenceTaskOperatingError::unknownTask);
    };
    // The task is unknown, but the detach is refused. Id and receipt then stay as they were, and
    // neither a failure nor a recovery notice is recorded.
    h.detachResult = false;
    ASSERT_TRUE(h.refresh());
    EXPECT_EQ(h.snapshot.activeTaskID, "t1");
    EXPECT_TRUE(h.snapshot.activeTaskReceipt);
    EXPECT_FALSE(h.snapshot.failures.contains("task"));
    EXPECT_FALSE(h.snapshot.staleTaskRecovery);
    // A blank id: no poll, any receipt dropped.
    h.stored = " \n ";
    ASSERT_TRUE(h.refresh());
    EXPECT_FALSE(h.snapshot.activeTaskReceipt);
    EXPECT_EQ(h.snapshot.activeTaskID, "");
}

TEST(TavrixMonitorSnapshotTests, OvertakenRefreshIsAbandoned) {
    Harness h;
    // The hook runs just before the cycle step, so the refresh starts as the current one and is
    // overtaken halfway. It must notice this and return false.
    h.client.beforeCycle = [&h] { h.current = false; };
    EXPECT_FALSE(h.refresh());
    // The second case is already overtaken when it starts. The hook is removed so that current
    // alone decides the result.
    h.current = false;
    h.client.beforeCycle = {};
    EXPECT_FALSE(h.refresh());
}

} // namespace
} // namespace tavrix::TavrixMonitorSnapshotTests
