// The retirement projection: the status ladder, the event per status, the blocking reasons in their
// fixed order and reported with every status, the sorted remaining tasks, the archive and restore
// projections, and the refusal of malformed ids and unknown dependency states.
#include "runtime/capability/NativeCapabilityRetirementTransactionRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace tavrix {
namespace {

using RetirementErr = NativeCapabilityRetirementTransactionError;
using RetirementStrings = std::vector<std::string>;

// Builds a request with a valid id and an unverified archive, leaving the four inputs that decide
// the status to the caller. Tests that need another id or a verified archive change the returned
// value.
NativeCapabilityRetirementRequest retirementRequest(bool confirmed, bool admissionBlocked,
                                                    RetirementStrings dependencies, RetirementStrings tasks) {
    return {.capabilityID = "cap.alpha",
            .explicitUserConfirmed = confirmed,
            .admissionBlocked = admissionBlocked,
            .dependencyStates = std::move(dependencies),
            .inFlightTaskIDs = std::move(tasks),
            .archiveVerified = false};
}

// The rows fix the precedence of the statuses: missing confirmation first, then open admission,
// then a blocking dependency, then tasks in flight, and retire_ready when none applies. For
// example, an unconfirmed request with admission open and task.9 in flight is
// confirmation_required, though its reasons still list in_flight_task.
TEST(CapabilityRetirementTransaction, StatusEventAndReasonsTable) {
    struct Row {
        std::string name;
        NativeCapabilityRetirementRequest request;
        std::string status;
        // Only draining and retire_ready have an event of their own; the other three statuses
        // share agent.retire_impact_checked.
        std::string event;
        // Compared in order. The input paused, active, cycle, unknown, paused, retired gives four
        // reasons, starting with unknown_dependency: the repeated paused counts once and retired
        // adds none.
        RetirementStrings reasons;
        // Sorted but not deduplicated, so task.b, task.a, task.b comes back as task.a, task.b,
        // task.b. The in_flight_task reason still appears only once.
        RetirementStrings remaining;
    };
    const std::vector<Row> rows = {
        {"nothing left", retirementRequest(true, true, {}, {}), "retire_ready", "agent.retire_drain_completed", {}, {}},
        {"tasks in flight",
         retirementRequest(true, true, {}, {"task.2", "task.1"}),
         "draining",
         "agent.retire_drain_pending",
         {"in_flight_task"},
         {"task.1", "task.2"}},
        {"cycle and tasks",
         retirementRequest(true, true, {"cycle"}, {"task.2", "task.1"}),
         "blocked",
         "agent.retire_impact_checked",
         {"dependency_cycle", "in_flight_task"},
         {"task.1", "task.2"}},
        {"safe dependencies",
         retirementRequest(true, true, {"retired", "migrated", "disabled"}, {}),
         "retire_ready",
         "agent.retire_drain_completed",
         {},
         {}},
        {"every blocking state, repeated",
         retirementRequest(true, true, {"paused", "active", "cycle", "unknown", "paused", "retired"}, {}),
         "blocked",
         "agent.retire_impact_checked",
         {"unknown_dependency", "dependency_cycle", "active_dependency", "paused_dependency"},
         {}},
        {"unconfirmed with active dependency",
         retirementRequest(false, true, {"active"}, {}),
         "confirmation_required",
         "agent.retire_impact_checked",
         {"active_dependency"},
         {}},
        {"unconfirmed and admission open",
         retirementRequest(false, false, {}, {"task.9"}),
         "confirmation_required",
         "agent.retire_impact_checked",
         {"in_flight_task"},
         {"task.9"}},
        {"admission open",
         retirementRequest(true, false, {}, {}),
         "admission_block_required",
         "agent.retire_impact_checked",
         {},
         {}},
        {"admission open with paused dependency",
         retirementRequest(true, false, {"paused"}, {}),
         "admission_block_required",
         "agent.retire_impact_checked",
         {"paused_dependency"},
         {}},
        {"duplicate tasks kept",
         retirementRequest(true, true, {}, {"task.b", "task.a", "task.b"}),
         "draining",
         "agent.retire_drain_pending",
         {"in_flight_task"},
         {"task.a", "task.b", "task.b"}},
    };
    const NativeCapabilityRetirementTransactionRuntime runtime;
    for (const Row& row : rows) {
        // Adds the row's name to any failure below, since the expectations are the same for every
        // row.
        SCOPED_TRACE(row.name);
        const NativeCapabilityRetirementProjection projection = runtime.project(row.request);
        EXPECT_EQ(projection.schema, "tavrix.capability_retirement_transaction.runtime.v1");
        EXPECT_EQ(projection.capabilityID, "cap.alpha");
        EXPECT_EQ(projection.status, row.status);
        EXPECT_EQ(projection.event, row.event);
        EXPECT_EQ(projection.blockingReasons, row.reasons);
        EXPECT_EQ(projection.remainingTaskIDs, row.remaining);
        // Taken from the expected status, not from the projection, so a wrong status cannot also
        // change what is expected of the tombstone and the archive.
        const bool ready = row.status == "retire_ready";
        EXPECT_EQ(projection.immutableHistoryTombstone, ready);
        EXPECT_EQ(projection.archiveProjection, ready ? "archived_disabled_projection" : "blocked");
        // The projection must report the default value of this type whatever the status, including
        // retire_ready.
        EXPECT_EQ(projection.noEffect, NativeCapabilityRetirementNoEffect{});
        // Projecting the same request twice must give equal results in every compared field.
        EXPECT_EQ(runtime.project(row.request), projection);
    }
}

// Restoring depends on confirmation and archive verification alone, whatever the status.
TEST(CapabilityRetirementTransaction, RestoreProjectionFollowsConfirmationAndArchive) {
    const NativeCapabilityRetirementTransactionRuntime runtime;
    for (const bool confirmed : {false, true}) {
        for (const bool archived : {false, true}) {
            // When confirmed, the three requests reach retire_ready, blocked and
            // admission_block_required; when unconfirmed, all three are confirmation_required.
            // With both flags varied this makes twelve combinations.
            for (const auto& base :
                 {retirementRequest(confirmed, true, {}, {}), retirementRequest(confirmed, true, {"cycle"}, {"task.1"}),
                  retirementRequest(confirmed, false, {}, {"task.1"})}) {
                // The loop element is const, so a copy is needed to set the archive flag.
                NativeCapabilityRetirementRequest request = base;
                request.archiveVerified = archived;
                const auto projection = runtime.project(request);
                // These requests have no name, so the status reached identifies the failing one.
                SCOPED_TRACE(projection.status);
                EXPECT_EQ(projection.restoreProjection,
                          confirmed && archived ? "restored_inactive_projection" : "restore_blocked");
            }
        }
    }
    // A single request where the two projections disagree: the cycle blocks archiving, while
    // confirmation and a verified archive still allow the restore.
    NativeCapabilityRetirementRequest blocked = retirementRequest(true, true, {"cycle"}, {});
    blocked.archiveVerified = true;
    const auto projection = runtime.project(blocked);
    EXPECT_EQ(projection.archiveProjection, "blocked");
    EXPECT_EQ(projection.restoreProjection, "restored_inactive_projection");
}

// Malformed input throws instead of producing a blocked projection. The state "unknown" is a
// recognised value that blocks, whereas "removed" is not recognised and is refused.
TEST(CapabilityRetirementTransaction, RefusesMalformedRequests) {
    struct Row {
        std::string name;
        NativeCapabilityRetirementRequest request;
    };
    // Everything except the id is valid and would reach retire_ready, so the id alone explains a
    // refusal.
    auto withID = [](std::string id) {
        NativeCapabilityRetirementRequest request = retirementRequest(true, true, {}, {});
        request.capabilityID = std::move(id);
        return request;
    };
    // Two rows put the bad value after a good one, "removed" after "retired" and "Task.2" after
    // "task.1", so a check of the first element alone would miss it. The letter c plus 128 more
    // makes an id of 129 characters, one over the limit.
    const std::vector<Row> rows = {
        {"capitalised state", retirementRequest(true, true, {"Active"}, {})},
        {"unknown state", retirementRequest(true, true, {"retired", "removed"}, {})},
        {"empty state", retirementRequest(true, true, {""}, {})},
        {"id starting with a digit", withID("1ab")},
        {"id of two characters", withID("ab")},
        {"id with a slash", withID("cap/alpha")},
        {"id of 129 characters", withID("c" + std::string(128, 'a'))},
        {"task id upper-case", retirementRequest(true, true, {}, {"task.1", "Task.2"})},
        {"task id too short", retirementRequest(true, true, {}, {"t1"})},
    };
    const NativeCapabilityRetirementTransactionRuntime runtime;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_THROW_CASE((void)runtime.project(row.request), RetirementErr::invalidRequest);
    }
    // The accepted side of the length limit: c plus 127 letters is 128 characters, and the request
    // goes through to the final status.
    EXPECT_EQ(runtime.project(withID("c" + std::string(127, 'a'))).status, "retire_ready");
}

} // namespace
} // namespace tavrix
