#include "EvidenceTesting.hpp"
#include "runtime/json/PlatformJSON.hpp"

namespace tavrix::test {
namespace {

using JSON = nlohmann::json;

NativeTaskSubject taskIn(std::string id, std::string state) {
    NativeTaskSubject task;
    task.task_id = std::move(id);
    task.correlation_id = "corr-1";
    task.goal_digest = digestA;
    task.agent_id = "agent.alpha";
    task.authorization_receipt_id = "auth-1";
    task.task_state = std::move(state);
    task.revision = 3;
    task.subject_digest = Runtime::digest(taskDigestInput(task));
    return task;
}

// Writes a state file holding exactly these tasks.
void storeTasks(const fs::path& path, const std::vector<NativeTaskSubject>& tasks) {
    writeFile(path, PlatformJSON::compactSorted(JSON{{"responses", JSON::object()}, {"tasks", tasks}}));
}

// A held task is projected as a pending decision with its summary; without a ledger record of
// its own it carries no evidence keys, with records the newest is named.
TEST_F(EvidenceTest, PendingDecisionsNameTheNewestRecordOfTheTask) {
    const NativeTaskSubject dispatched = *dispatch().task;
    const auto running = *runtime.request(transitionRequest("task.start", "start-key-0001", dispatched)).task;
    const auto held = *runtime.request(transitionRequest("task.hold", "hold-key-0001", running)).task;
    const auto all = records();
    Response pending = runtime.request(readRequest("decisions.pending"));
    EXPECT_EQ(pending.status, "pending_decisions_listed");
    ASSERT_EQ(pending.pending_decisions->size(), 1u);
    const auto& decision = pending.pending_decisions->front();
    EXPECT_EQ(decision.decision_id, "decision-" + held.task_id);
    EXPECT_EQ(decision.summary, "Local task " + held.task_id + " is held and awaits human review.");
    EXPECT_EQ(decision.revision, 3);
    EXPECT_EQ(decision.evidence_handle, all.back().record_id);
    EXPECT_EQ(decision.evidence_digest, all.back().record_digest);

    fs::remove(ledgerPath());
    storeTasks(statePath(), {held});
    pending = runtime.request(readRequest("decisions.pending"));
    const JSON projected = JSON(pending)["pending_decisions"][0];
    EXPECT_FALSE(projected.contains("evidence_handle") || projected.contains("evidence_digest"));
    EXPECT_EQ(projected["decision_state"], "pending_human_review");
    EXPECT_EQ(projected["action_id"], "task.local_review");
}

// Tasks list and pend in byte order of their ids, stable for equal ids.
TEST_F(EvidenceTest, TasksListInByteOrder) {
    storeTasks(statePath(), {taskIn("t-b", "reserved"), taskIn("t-a", "held"), taskIn("T-c", "reserved")});
    const auto ids = [](const auto& items) {
        std::vector<std::string> out;
        for (const auto& item : items)
            out.push_back(item.task_id);
        return out;
    };
    const std::vector<std::string> expected{"T-c", "t-a", "t-b"};
    EXPECT_EQ(ids(*runtime.request(readRequest("task.list")).tasks), expected);
    EXPECT_EQ(ids(*runtime.request(readRequest("decisions.pending")).pending_decisions), expected);
}

// The snapshot counts each task in its own row and the pending row; cancel_requested counts as
// pending but is not listed as a pending decision.
TEST_F(EvidenceTest, SnapshotCountsTasksByState) {
    storeTasks(statePath(), {taskIn("t-1", "reserved"), taskIn("t-2", "running"), taskIn("t-3", "held"),
                             taskIn("t-4", "cancel_requested"), taskIn("t-5", "succeeded"), taskIn("t-6", "cancelled"),
                             taskIn("t-7", "paused")});
    const Response status = runtime.request(readRequest("operating.status"));
    const NativeOperatingSnapshot expected{"missing", 0, 7, 1, 1, 1, 1, 2, 3};
    EXPECT_EQ(*status.snapshot, expected);
    EXPECT_EQ(runtime.request(readRequest("decisions.pending")).pending_decisions->size(), 2u);
}

// Listings project the newest records, oldest first: 100 without a limit, `limit` with one.
TEST_F(EvidenceTest, ListingsProjectTheNewestRecords) {
    writeLedger(150);
    const auto all = records();
    ASSERT_EQ(all.size(), 150u);
    const Response activity = runtime.request(readRequest("activity.stream"));
    ASSERT_EQ(activity.activity_items->size(), 100u);
    EXPECT_EQ(activity.activity_items->front().activity_id, all[50].record_id);
    EXPECT_EQ(activity.activity_items->back().activity_id, all[149].record_id);
    EXPECT_EQ(JSON(activity)["activity_items"][0]["projection_kind"], "evidence_activity_projection");

    Request one = readRequest("judgment.recent");
    one.limit = 1;
    const Response judgments = runtime.request(one);
    ASSERT_EQ(judgments.judgments->size(), 1u);
    EXPECT_EQ(judgments.judgments->front().evidence_handle, all.back().record_id);
    EXPECT_EQ(judgments.judgments->front().recorded_at, all.back().occurred_at);
    EXPECT_EQ(judgments.status, "judgment_projection_listed");

    one.operation = "operating.logs";
    EXPECT_EQ(runtime.request(one).records->front(), all.back());
    EXPECT_EQ(runtime.request(readRequest("evidence.list")).records->size(), 100u);
}

} // namespace
} // namespace tavrix::test
