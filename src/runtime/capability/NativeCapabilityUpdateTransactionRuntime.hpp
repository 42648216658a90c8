#pragma once
// Projects the update of an installed capability to a newer build: the stages it would pass, whether
// the candidate stays within the installed trust scope, and what a rollback would leave in place.
// Downloads nothing, writes no artifact or override, switches no package and restarts nothing;
// every no-effect flag of its receipt is false.

#include "runtime/foundation/Error.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeCapabilityUpdateTransactionError, invalidRequest, scopeDriftNeedsDecision, unauthorized,
                   artifactRejected, unsafeRestart)

struct NativeCapabilityUpdateRevision {
    std::string version;             // not empty
    std::int64_t build = 0;          // at least 1; orders revisions
    std::string contentDigest;       // 64 lower-case hexadecimal characters
    std::string trustTupleDigest;    // the same form; defines the capability's scope
    std::int64_t overrideSchema = 0; // at least 1; never compared between revisions

    bool operator==(const NativeCapabilityUpdateRevision&) const = default;
};

struct NativeCapabilityUpdateArtifact {
    bool received = false;
    bool hashVerified = false;
    bool signatureVerified = false;
    bool sizeVerified = false;

    bool operator==(const NativeCapabilityUpdateArtifact&) const = default;
};

struct NativeCapabilityUpdateTransactionRequest {
    std::string capabilityID;
    NativeCapabilityUpdateRevision installed;
    NativeCapabilityUpdateRevision candidate;
    bool initialInstallReceipt = false;
    bool autoUpdateAuthorized = false;
    NativeCapabilityUpdateArtifact artifact;
    bool restartSafe = false;
    bool postflightPassed = false;
    std::string scopeDecision; // "none", "hold" or "approve"

    bool operator==(const NativeCapabilityUpdateTransactionRequest&) const = default;
};

struct NativeCapabilityUpdateNoEffect {
    bool networkCalled = false;
    bool credentialAccessed = false;
    bool downloadPerformed = false;
    bool artifactWritten = false;
    bool activePackageSwitched = false;
    bool processRestarted = false;
    bool overrideWritten = false;
    bool sidecarRemovable = false;

    bool operator==(const NativeCapabilityUpdateNoEffect&) const = default;
};

struct NativeCapabilityUpdateTransactionReceipt {
    std::string schema;
    std::string status;
    std::string capabilityID;
    std::string transactionID; // "update.<capability id>.<candidate build>"
    std::vector<std::string> stages;
    std::string scopeState; // "same_scope", "held" or "approved_requires_new_authorization"
    std::string rollbackState;
    std::string externalGateE = "0/7";
    bool sidecarRemovable = false;
    NativeCapabilityUpdateNoEffect noEffect;

    bool operator==(const NativeCapabilityUpdateTransactionReceipt&) const = default;
};

namespace NativeCapabilityUpdateTransactionRuntime {

inline constexpr std::string_view schema = "tavrix.capability_update_transaction.v1";

// Validates the request (invalidRequest), then projects a scope drift by the person's decision
// (scopeDriftNeedsDecision without one) or, within scope, checks authorization, artifact and
// restart safety in that order and ends in a commit or a rollback by the post-update check.
[[nodiscard]] NativeCapabilityUpdateTransactionReceipt
simulate(const NativeCapabilityUpdateTransactionRequest& request);

} // namespace NativeCapabilityUpdateTransactionRuntime

} // namespace tavrix
