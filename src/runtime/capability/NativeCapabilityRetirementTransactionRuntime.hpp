#pragma once
// Whether a capability may be retired now, as a pure projection of facts the caller states: the
// person's confirmation, the admission block, the state of each dependency and the tasks still in
// flight. Detects nothing itself, reads and writes nothing; every no-effect flag is false.

#include "runtime/foundation/Error.hpp"

#include <string>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeCapabilityRetirementTransactionError, invalidRequest)

struct NativeCapabilityRetirementRequest {
    std::string capabilityID;
    bool explicitUserConfirmed = false;
    bool admissionBlocked = false;
    // Each one of "disabled", "migrated", "retired" (never block) or "unknown", "cycle", "active",
    // "paused" (block).
    std::vector<std::string> dependencyStates;
    std::vector<std::string> inFlightTaskIDs;
    bool archiveVerified = false;

    bool operator==(const NativeCapabilityRetirementRequest&) const = default;
};

struct NativeCapabilityRetirementNoEffect {
    bool persistentStateWritten = false;
    bool archiveDeleted = false;
    bool packageDeleted = false;
    bool packageUninstalled = false;
    bool processControlled = false;
    bool networkCalled = false;
    bool credentialAccessed = false;
    bool providerCalled = false;
    bool legacySidecarFallbackUsed = false;
    bool sidecarRemovable = false;

    bool operator==(const NativeCapabilityRetirementNoEffect&) const = default;
};

struct NativeCapabilityRetirementProjection {
    std::string schema = "tavrix.capability_retirement_transaction.runtime.v1";
    std::string capabilityID;
    // "confirmation_required", "admission_block_required", "blocked", "draining" or "retire_ready".
    std::string status;
    // "agent.retire_impact_checked", "agent.retire_drain_pending" or "agent.retire_drain_completed".
    std::string event;
    std::vector<std::string> blockingReasons;  // fixed order, each at most once
    std::vector<std::string> remainingTaskIDs; // sorted, repeats kept
    bool immutableHistoryTombstone = false;
    std::string archiveProjection; // "archived_disabled_projection" or "blocked"
    std::string restoreProjection; // "restored_inactive_projection" or "restore_blocked"
    NativeCapabilityRetirementNoEffect noEffect;

    bool operator==(const NativeCapabilityRetirementProjection&) const = default;
};

class NativeCapabilityRetirementTransactionRuntime {
  public:
    // invalidRequest for a malformed capability id, an unknown dependency state or a malformed
    // task id; no partial projection.
    [[nodiscard]] NativeCapabilityRetirementProjection project(const NativeCapabilityRetirementRequest& request) const;
};

} // namespace tavrix
