/*
 * Works out an update's receipt from the facts in the request alone, keeping no state between
 * calls. After the form checks, simulate takes one of two paths: a changed trust digest ends early
 * with a short stage list chosen by the scope decision, while an unchanged one passes the
 * authorization, artifact and restart gates and gets the full list. A failed check leaves through
 * fail, so a receipt is returned only by a completed path.
 */
#include "runtime/capability/NativeCapabilityUpdateTransactionRuntime.hpp"

#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sha256.hpp"

#include <algorithm>
#include <array>

namespace tavrix::NativeCapabilityUpdateTransactionRuntime {

namespace {

using Err = NativeCapabilityUpdateTransactionError;

// One letter plus 2 to 127 further characters gives a length of 3 to 128: "a.b" matches, "ab" and
// "A.b" do not.
constexpr std::string_view identifierPattern = "^[a-z][a-z0-9._:-]{2,127}$";
constexpr std::array<std::string_view, 3> scopeDecisions = {"none", "hold", "approve"};

bool isValid(const NativeCapabilityUpdateRevision& revision) {
    return !revision.version.empty() && revision.build >= 1 && isSha256Hex(revision.contentDigest) &&
           isSha256Hex(revision.trustTupleDigest) && revision.overrideSchema >= 1;
}

std::vector<std::string> driftStages() {
    return {"versions_read", "signed_metadata_checked", "scope_compared", "scope_decision_recorded"};
}

std::vector<std::string> sameScopeStages() {
    return {"versions_read",
            "signed_metadata_checked",
            "scope_compared",
            "download_receipt_verified",
            "rollback_snapshot_projected",
            "override_migration_projected",
            "apply_projected",
            "restart_projected",
            "postflight_projected",
            "commit_or_rollback_projected"};
}

} // namespace

NativeCapabilityUpdateTransactionReceipt simulate(const NativeCapabilityUpdateTransactionRequest& request) {
    if (!matchesAnchored(identifierPattern, request.capabilityID)) fail(Err::invalidRequest);
    if (!isValid(request.installed) || !isValid(request.candidate)) fail(Err::invalidRequest);
    // Builds must strictly rise: installed 7 accepts candidate 8 but refuses 7 and 6. The version
    // text is not compared.
    if (request.candidate.build <= request.installed.build) fail(Err::invalidRequest);
    if (request.candidate.contentDigest == request.installed.contentDigest) fail(Err::invalidRequest);
    // Checked even when the scope turns out unchanged, so an empty decision is refused there too.
    if (std::find(scopeDecisions.begin(), scopeDecisions.end(), request.scopeDecision) == scopeDecisions.end()) {
        fail(Err::invalidRequest);
    }

    NativeCapabilityUpdateTransactionReceipt receipt;
    receipt.schema = std::string(schema);
    receipt.capabilityID = request.capabilityID;
    // For capability "a.b" and candidate build 8 this gives "update.a.b.8"; repeating the request
    // gives the same id.
    receipt.transactionID = "update." + request.capabilityID + "." + std::to_string(request.candidate.build);

    // Drift is settled before the gates below, so a held or approved drift needs no authorization,
    // artifact or restart facts. Approval projects no apply stage.
    if (request.candidate.trustTupleDigest != request.installed.trustTupleDigest) {
        if (request.scopeDecision == "none") fail(Err::scopeDriftNeedsDecision);
        const bool held = request.scopeDecision == "hold";
        receipt.status =
            held ? "scope_drift_held_no_effect" : "scope_drift_approved_pending_fresh_authorization_no_effect";
        receipt.scopeState = held ? "held" : "approved_requires_new_authorization";
        receipt.rollbackState = "current_version_retained";
        receipt.stages = driftStages();
        return receipt;
    }

    if (!request.initialInstallReceipt || !request.autoUpdateAuthorized) fail(Err::unauthorized);
    const NativeCapabilityUpdateArtifact& artifact = request.artifact;
    if (!artifact.received || !artifact.hashVerified || !artifact.signatureVerified || !artifact.sizeVerified) {
        fail(Err::artifactRejected);
    }
    if (!request.restartSafe) fail(Err::unsafeRestart);
    // A failed postflight is a projected result, not an error: the receipt still carries the full
    // stage list and differs in status and rollbackState.
    receipt.status = request.postflightPassed ? "commit_projected_no_effect" : "rollback_projected_no_effect";
    receipt.rollbackState =
        request.postflightPassed ? "rollback_ready_not_used" : "rollback_projected_current_retained";
    receipt.scopeState = "same_scope";
    receipt.stages = sameScopeStages();
    return receipt;
}

} // namespace tavrix::NativeCapabilityUpdateTransactionRuntime
