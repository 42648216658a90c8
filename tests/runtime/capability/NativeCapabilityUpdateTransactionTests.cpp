// The update projection: request validation, scope drift by the person's decision, and within
// scope the authorization, artifact and restart checks in that order, the commit or rollback by
// the post-update check, the stage lists, the transaction id and the false no-effect flags.
#include "runtime/capability/NativeCapabilityUpdateTransactionRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tavrix {
namespace {

using UpdateErr = NativeCapabilityUpdateTransactionError;
using UpdateRequest = NativeCapabilityUpdateTransactionRequest;
using UpdateReceipt = NativeCapabilityUpdateTransactionReceipt;
namespace UpdateRuntime = NativeCapabilityUpdateTransactionRuntime;

// A drifting update stops once the decision is recorded, so no download, apply or restart stage
// appears. The first three entries also open the same-scope list.
const std::vector<std::string> updateDriftStages = {"versions_read", "signed_metadata_checked", "scope_compared",
                                                    "scope_decision_recorded"};
// Order matters, as the tests compare whole vectors. Commit and rollback share this list, its last
// entry standing for either, so the result has to be read from the status.
const std::vector<std::string> updateSameScopeStages = {"versions_read",
                                                        "signed_metadata_checked",
                                                        "scope_compared",
                                                        "download_receipt_verified",
                                                        "rollback_snapshot_projected",
                                                        "override_migration_projected",
                                                        "apply_projected",
                                                        "restart_projected",
                                                        "postflight_projected",
                                                        "commit_or_rollback_projected"};

// A same-scope request on which every check passes.
UpdateRequest updateRequest() {
    // The build rises from 11 to 12 and the content digests differ, as validation demands, while
    // both trust digests are the same 64 characters, which keeps the update in scope. Tests change
    // single fields from this baseline.
    return {.capabilityID = "cap.alpha",
            .installed = {"1.0.0", 11, std::string(64, 'a'), std::string(64, 'e'), 1},
            .candidate = {"1.1.0", 12, std::string(64, 'b'), std::string(64, 'e'), 2},
            .initialInstallReceipt = true,
            .autoUpdateAuthorized = true,
            .artifact = {true, true, true, true},
            .restartSafe = true,
            .postflightPassed = true,
            .scopeDecision = "none"};
}

UpdateRequest driftingUpdate(std::string decision) {
    UpdateRequest request = updateRequest();
    // Changing this one digest is enough to count as scope drift; the rest of the request stays
    // valid, so the outcome depends on the decision alone.
    request.candidate.trustTupleDigest = std::string(64, 'f');
    request.scopeDecision = std::move(decision);
    return request;
}

// Holds for committed, rolled-back, held and approved receipts alike: the result is a projection,
// so the status may say commit while the effect flags stay at their defaults.
void expectNoUpdateEffect(const UpdateReceipt& receipt) {
    EXPECT_EQ(receipt.schema, "tavrix.capability_update_transaction.v1");
    EXPECT_EQ(receipt.externalGateE, "0/7");
    EXPECT_FALSE(receipt.sidecarRemovable);
    EXPECT_EQ(receipt.noEffect, NativeCapabilityUpdateNoEffect{});
}

TEST(CapabilityUpdateTransaction, SameScopeCommitsOrRollsBack) {
    EXPECT_EQ(UpdateRuntime::schema, "tavrix.capability_update_transaction.v1");
    UpdateRequest request = updateRequest();
    const UpdateReceipt committed = UpdateRuntime::simulate(request);
    EXPECT_EQ(committed.status, "commit_projected_no_effect");
    EXPECT_EQ(committed.rollbackState, "rollback_ready_not_used");
    EXPECT_EQ(committed.scopeState, "same_scope");
    EXPECT_EQ(committed.stages, updateSameScopeStages);
    EXPECT_EQ(committed.capabilityID, "cap.alpha");
    // Formed from "update.", the capability id, a dot and the candidate's build: 12 here, not the
    // installed 11.
    EXPECT_EQ(committed.transactionID, "update.cap.alpha.12");
    expectNoUpdateEffect(committed);
    // The same request must give an equal receipt, so a clock reading or random id among the
    // compared fields would break this.
    EXPECT_EQ(UpdateRuntime::simulate(request), committed);

    // Within scope the decision is ignored.
    request.scopeDecision = "hold";
    EXPECT_EQ(UpdateRuntime::simulate(request), committed);

    // A failed post-update check is not an error: simulate still returns a receipt, and only the
    // status and rollback state are checked for a change.
    request.postflightPassed = false;
    const UpdateReceipt rolledBack = UpdateRuntime::simulate(request);
    EXPECT_EQ(rolledBack.status, "rollback_projected_no_effect");
    EXPECT_EQ(rolledBack.rollbackState, "rollback_projected_current_retained");
    EXPECT_EQ(rolledBack.stages, updateSameScopeStages);
    expectNoUpdateEffect(rolledBack);

    // Starts again from the baseline, because the request above still carries "hold" and the
    // failed check.
    request = updateRequest();
    request.candidate.build = 1000;
    EXPECT_EQ(UpdateRuntime::simulate(request).transactionID, "update.cap.alpha.1000");
}

TEST(CapabilityUpdateTransaction, ScopeDriftFollowsTheDecision) {
    // "none" is a valid decision within scope, so with drift it gets an error of its own instead
    // of invalidRequest.
    EXPECT_THROW_CASE((void)UpdateRuntime::simulate(driftingUpdate("none")), UpdateErr::scopeDriftNeedsDecision);

    struct Row {
        std::string decision;
        std::string status;
        std::string scopeState;
    };
    for (const Row& row : std::vector<Row>{{"hold", "scope_drift_held_no_effect", "held"},
                                           {"approve", "scope_drift_approved_pending_fresh_authorization_no_effect",
                                            "approved_requires_new_authorization"}}) {
        SCOPED_TRACE(row.decision);
        // Authorization, artifact, restart and post-update flags are not looked at.
        UpdateRequest request = driftingUpdate(row.decision);
        // Within scope a missing receipt or authorization would throw unauthorized, and an unsafe
        // restart would throw too. Getting a receipt here shows that drift is settled before those
        // checks are reached.
        request.initialInstallReceipt = false;
        request.autoUpdateAuthorized = false;
        request.artifact = {};
        request.restartSafe = false;
        request.postflightPassed = false;
        const UpdateReceipt receipt = UpdateRuntime::simulate(request);
        EXPECT_EQ(receipt.status, row.status);
        EXPECT_EQ(receipt.scopeState, row.scopeState);
        // Approval does not apply the candidate either: the installed version stays, and the scope
        // state asks for a new authorization.
        EXPECT_EQ(receipt.rollbackState, "current_version_retained");
        EXPECT_EQ(receipt.stages, updateDriftStages);
        EXPECT_EQ(receipt.transactionID, "update.cap.alpha.12");
        expectNoUpdateEffect(receipt);
    }
}

// Each row edits a passing request and names the expected error. Rows with two faults fix the
// precedence: authorization before artifact, artifact before restart.
TEST(CapabilityUpdateTransaction, RefusalsInTheirOrder) {
    struct Row {
        std::string name;
        std::function<void(UpdateRequest&)> edit;
        UpdateErr expected;
    };
    // The 63-character trust digest also differs from the candidate's while the decision is
    // "none", yet invalidRequest is expected, so validation comes before the scope comparison.
    // Builds must strictly rise: from installed 11, both 11 and 10 are refused.
    const std::vector<Row> rows = {
        {"id of two characters", [](UpdateRequest& r) { r.capabilityID = "ca"; }, UpdateErr::invalidRequest},
        {"id starting with a digit", [](UpdateRequest& r) { r.capabilityID = "1ab"; }, UpdateErr::invalidRequest},
        {"id with a slash", [](UpdateRequest& r) { r.capabilityID = "cap/alpha"; }, UpdateErr::invalidRequest},
        {"id of 129 characters", [](UpdateRequest& r) { r.capabilityID = "c" + std::string(128, 'a'); },
         UpdateErr::invalidRequest},
        {"empty installed version", [](UpdateRequest& r) { r.installed.version.clear(); }, UpdateErr::invalidRequest},
        {"installed build 0", [](UpdateRequest& r) { r.installed.build = 0; }, UpdateErr::invalidRequest},
        {"candidate override schema 0", [](UpdateRequest& r) { r.candidate.overrideSchema = 0; },
         UpdateErr::invalidRequest},
        {"upper-case content digest", [](UpdateRequest& r) { r.candidate.contentDigest = std::string(64, 'B'); },
         UpdateErr::invalidRequest},
        {"63-character trust digest", [](UpdateRequest& r) { r.installed.trustTupleDigest = std::string(63, 'e'); },
         UpdateErr::invalidRequest},
        {"same build", [](UpdateRequest& r) { r.candidate.build = r.installed.build; }, UpdateErr::invalidRequest},
        {"older build", [](UpdateRequest& r) { r.candidate.build = 10; }, UpdateErr::invalidRequest},
        {"same content digest", [](UpdateRequest& r) { r.candidate.contentDigest = r.installed.contentDigest; },
         UpdateErr::invalidRequest},
        {"unknown decision", [](UpdateRequest& r) { r.scopeDecision = "Hold"; }, UpdateErr::invalidRequest},
        {"no install receipt", [](UpdateRequest& r) { r.initialInstallReceipt = false; }, UpdateErr::unauthorized},
        {"not authorized, artifact bad too",
         [](UpdateRequest& r) {
             // Two faults at once; the expected unauthorized shows that the artifact flags are not
             // reached without authorization.
             r.autoUpdateAuthorized = false;
             r.artifact.signatureVerified = false;
         },
         UpdateErr::unauthorized},
        {"not received", [](UpdateRequest& r) { r.artifact.received = false; }, UpdateErr::artifactRejected},
        {"hash unverified", [](UpdateRequest& r) { r.artifact.hashVerified = false; }, UpdateErr::artifactRejected},
        {"size unverified", [](UpdateRequest& r) { r.artifact.sizeVerified = false; }, UpdateErr::artifactRejected},
        {"signature unverified, restart unsafe",
         [](UpdateRequest& r) {
             // Either fault alone would be refused; together the artifact error is the one
             // reported.
             r.artifact.signatureVerified = false;
             r.restartSafe = false;
         },
         UpdateErr::artifactRejected},
        {"restart unsafe", [](UpdateRequest& r) { r.restartSafe = false; }, UpdateErr::unsafeRestart},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Built anew for each row, so an edit cannot carry over into the next and hide which fault
        // was caught.
        UpdateRequest request = updateRequest();
        row.edit(request);
        EXPECT_THROW_CASE((void)UpdateRuntime::simulate(request), row.expected);
    }
}

TEST(CapabilityUpdateTransaction, AcceptsTheLongestIdAndFreeVersionTexts) {
    UpdateRequest request = updateRequest();
    // One letter plus 127 makes 128 characters, the longest id accepted; the refusal table covers
    // 129.
    request.capabilityID = "c" + std::string(127, 'a');
    // Version texts only have to be non-empty. They are not parsed or ordered, so "9.9" may be
    // followed by any words; the builds, 11 and 12, decide what is newer.
    request.installed.version = "9.9";
    request.candidate.version = "anything else";
    // The override schema may go down, here from 7 to 1, without being refused; the table above
    // rejects 0.
    request.installed.overrideSchema = 7;
    request.candidate.overrideSchema = 1;
    const UpdateReceipt receipt = UpdateRuntime::simulate(request);
    // The full 128-character id goes into the transaction id uncut, so that text can be longer
    // than the capability id limit.
    EXPECT_EQ(receipt.transactionID, "update." + request.capabilityID + ".12");
    EXPECT_EQ(receipt.status, "commit_projected_no_effect");
}

} // namespace
} // namespace tavrix
