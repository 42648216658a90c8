/*
 * Works out how far a capability's retirement may go, as a pure function of the request: it stores
 * nothing and carries out nothing. All identifiers and states are checked first, so a refused
 * request yields no projection. Then the blocking reasons are collected, the status is taken from
 * the first condition not met, and the event, tombstone and archive fields follow from that
 * status.
 */
#include "runtime/capability/NativeCapabilityRetirementTransactionRuntime.hpp"

#include "runtime/foundation/Regex.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace tavrix {

namespace {

using Err = NativeCapabilityRetirementTransactionError;

// One letter plus 2 to 127 further characters: 3 to 128 in all.
constexpr std::string_view capabilityRetirementTransactionIdentifierPattern = "^[a-z][a-z0-9._:-]{2,127}$";
// These states pass the check and add no blocking reason.
constexpr std::array<std::string_view, 3> safeStates = {"disabled", "migrated", "retired"};

// Blocking states with their reasons, in the order the reasons are reported.
struct BlockingState {
    std::string_view state;
    std::string_view reason;
};
constexpr std::array<BlockingState, 4> blockingStates = {{{"unknown", "unknown_dependency"},
                                                          {"cycle", "dependency_cycle"},
                                                          {"active", "active_dependency"},
                                                          {"paused", "paused_dependency"}}};

bool contains(const std::vector<std::string>& values, std::string_view value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// The comparison is exact, so "Active" or an empty string is not a known state.
bool isKnownState(std::string_view state) {
    return std::find(safeStates.begin(), safeStates.end(), state) != safeStates.end() ||
           std::any_of(blockingStates.begin(), blockingStates.end(),
                       [&](const BlockingState& blocking) { return blocking.state == state; });
}

} // namespace

NativeCapabilityRetirementProjection
NativeCapabilityRetirementTransactionRuntime::project(const NativeCapabilityRetirementRequest& request) const {
    if (!matchesAnchored(capabilityRetirementTransactionIdentifierPattern, request.capabilityID))
        fail(Err::invalidRequest);
    for (const std::string& state : request.dependencyStates) {
        if (!isKnownState(state)) fail(Err::invalidRequest);
    }
    for (const std::string& task : request.inFlightTaskIDs) {
        if (!matchesAnchored(capabilityRetirementTransactionIdentifierPattern, task)) fail(Err::invalidRequest);
    }

    NativeCapabilityRetirementProjection projection;
    projection.capabilityID = request.capabilityID;
    bool dependencyBlocks = false;
    // Walking the table instead of the request fixes the order and reports each reason once:
    // {"paused", "active", "paused"} gives "active_dependency", then "paused_dependency".
    for (const BlockingState& blocking : blockingStates) {
        if (!contains(request.dependencyStates, blocking.state)) continue;
        projection.blockingReasons.emplace_back(blocking.reason);
        dependencyBlocks = true;
    }
    const bool tasksRemain = !request.inFlightTaskIDs.empty();
    if (tasksRemain) projection.blockingReasons.emplace_back("in_flight_task");

    // The order ranks the conditions, and only the first unmet one shows in the status. The
    // reasons above are kept regardless: an unconfirmed request with an active dependency is
    // "confirmation_required" and still lists "active_dependency". With no dependencies and no
    // tasks, a confirmed request whose admission is blocked is "retire_ready".
    if (!request.explicitUserConfirmed) {
        projection.status = "confirmation_required";
    } else if (!request.admissionBlocked) {
        projection.status = "admission_block_required";
    } else if (dependencyBlocks) {
        projection.status = "blocked";
    } else if (tasksRemain) {
        projection.status = "draining";
    } else {
        projection.status = "retire_ready";
    }
    const bool ready = projection.status == "retire_ready";
    // The three statuses other than ready and draining share the impact event.
    projection.event = ready                             ? "agent.retire_drain_completed"
                       : projection.status == "draining" ? "agent.retire_drain_pending"
                                                         : "agent.retire_impact_checked";
    projection.remainingTaskIDs = request.inFlightTaskIDs;
    // Makes the list independent of the request's order; repeated task ids stay repeated.
    std::stable_sort(projection.remainingTaskIDs.begin(), projection.remainingTaskIDs.end());
    projection.immutableHistoryTombstone = ready;
    projection.archiveProjection = ready ? "archived_disabled_projection" : "blocked";
    // Depends on the confirmation and the verified archive alone, so it can read
    // "restored_inactive_projection" while the status is "blocked".
    projection.restoreProjection =
        request.explicitUserConfirmed && request.archiveVerified ? "restored_inactive_projection" : "restore_blocked";
    return projection;
}

} // namespace tavrix
