// The start-up bootstrap of the session continuity runtime: admission, restore, stale tasks,
// the final state, the new snapshot, the checks, the report and the two provenance receipts.
#include "runtime/session/NativeSessionContinuityBootstrapRuntime+Internal.hpp"

#include <algorithm>
#include <array>

namespace tavrix {

using SessionContinuityBootstrapFailure = NativeSessionContinuityBootstrapError;
using SessionContinuityBootstrapState = NativeBootstrapState;

namespace {

// "linux" stands beside the three platforms the readiness documents name.
constexpr std::array<std::string_view, 4> admittedPlatforms{"macos", "windows", "source_contract_fixture", "linux"};

// Both names go into a snapshot that is signed, so they must keep the identifier pattern;
// otherwise a start with nothing to restore fails with invalidSnapshot.
constexpr std::string_view safeDefaultScene = "today";
constexpr std::string_view safeDefaultLocalScene = "safe-default";

// What the restore step hands to makeResult. `restore` goes into the result, while `restoreState`
// and `reason` go into the resume receipt; stale tasks later change only those two.
struct RestoreOutcome {
    std::optional<NativeSessionSnapshot> snapshot;
    std::string restore;
    std::string restoreState;
    std::string reason;
};

// The first match wins, so the tests run from the gravest down: unwritable data together with a
// failed update check is blocked, not degraded. Provider detection has no say here, and a
// "deferred" update check still allows ready.
SessionContinuityBootstrapState finalState(const NativeBootstrapReadiness& readiness) {
    if (!readiness.local_data_writable) return SessionContinuityBootstrapState::blocked;
    if (!readiness.ledger_integrity_verified || !readiness.sdk_authority_verified)
        return SessionContinuityBootstrapState::degraded;
    if (readiness.update_check_status == "failed" || readiness.update_check_status == "unavailable") {
        return SessionContinuityBootstrapState::degraded;
    }
    return SessionContinuityBootstrapState::ready;
}

} // namespace

NativeBootstrapResult
NativeSessionContinuityBootstrapRuntime::bootstrap(const std::string& correlationID,
                                                   const NativeBootstrapReadiness& readiness) const {
    // The platform must match exactly, so "Linux" is refused. The test comes before the first
    // nextID call, so a refused start uses up no identifier.
    if (!NativeSessionContinuity::isIdentifier(correlationID) ||
        std::find(admittedPlatforms.begin(), admittedPlatforms.end(), readiness.platform) == admittedPlatforms.end()) {
        fail(SessionContinuityBootstrapFailure::invalidReceipt);
    }
    std::vector<SessionContinuityBootstrapState> trace{SessionContinuityBootstrapState::cold_start};
    // The whole text becomes the session id of a signed snapshot, so an injected nextID must
    // supply text that keeps it within the identifier pattern.
    const std::string session = "session-" + nextID();

    if (!readiness.authority_available) {
        // Without authority the snapshot is neither read nor written; the session still opens
        // on the safe default and leaves its receipts.
        trace.push_back(SessionContinuityBootstrapState::blocked);
        // finalState is not asked on this path, whatever the other readiness flags say. The trace
        // ends as cold_start, blocked, and the blocked state passed on keeps makeResult from
        // saving.
        return makeResult(session, std::nullopt, std::move(trace), std::nullopt, "safe_default", "missing",
                          "authority_unavailable", {}, correlationID, readiness,
                          SessionContinuityBootstrapState::blocked);
    }

    trace.push_back(SessionContinuityBootstrapState::authority_acquired);
    RestoreOutcome outcome;
    try {
        outcome.snapshot = restoreSnapshot();
        if (outcome.snapshot) {
            // The right side is built in full before the assignment, so moving the snapshot out of
            // `outcome` and back into it loses nothing.
            outcome = {std::move(outcome.snapshot), "restored", "valid", "snapshot_valid"};
        } else {
            outcome = {std::nullopt, "safe_default", "missing", "snapshot_missing"};
        }
    } catch (const Error<SessionContinuityBootstrapFailure>& error) {
        if (error.code() == SessionContinuityBootstrapFailure::futureSchema) {
            outcome = {std::nullopt, "snapshot_future_schema_safe_default", "future_schema", "snapshot_future_schema"};
        } else {
            // Takes in the other codes as well, unsafeFilesystem among them, so this reason does
            // not separate a bad digest from a file that was refused. Errors of other types are
            // not caught and end the bootstrap.
            outcome = {std::nullopt, "snapshot_corrupt_safe_default", "corrupt", "snapshot_digest_mismatch"};
        }
    }
    // These three are added whatever the restore gave, so snapshot_validated in a trace does not
    // prove that a snapshot was found. A full trace has six states: cold_start,
    // authority_acquired, these three and the final one.
    trace.insert(trace.end(),
                 {SessionContinuityBootstrapState::snapshot_validated,
                  SessionContinuityBootstrapState::shell_usable_cached, SessionContinuityBootstrapState::checking});

    std::vector<std::string> stale;
    if (outcome.snapshot) {
        const auto& available = readiness.available_task_ids;
        // With active tasks {"a","b"} and available {"b","c"}, only "a" is stale; available tasks
        // that the session does not hold are ignored.
        for (const auto& task : outcome.snapshot->active_task_ids) {
            if (std::find(available.begin(), available.end(), task) == available.end()) stale.push_back(task);
        }
        // The stored order cannot be relied on: the digest is taken over sorted tasks, so a
        // snapshot with unsorted ones still verifies.
        std::sort(stale.begin(), stale.end());
    }

    const SessionContinuityBootstrapState final = finalState(readiness);
    trace.push_back(final);
    // Stale tasks exist only with a restored snapshot, so this replaces "valid" and can never hide
    // "corrupt" or "future_schema". `restore` stays "restored".
    if (!stale.empty()) {
        outcome.restoreState = "stale_detached";
        outcome.reason = "task_detached";
    }
    std::optional<std::string> previous;
    if (outcome.snapshot) previous = outcome.snapshot->session_id;
    return makeResult(session, previous, std::move(trace), outcome.snapshot, outcome.restore, outcome.restoreState,
                      outcome.reason, stale, correlationID, readiness, final);
}

NativeBootstrapResult NativeSessionContinuityBootstrapRuntime::makeResult(
    const std::string& current, const std::optional<std::string>& previous,
    std::vector<SessionContinuityBootstrapState> trace, const std::optional<NativeSessionSnapshot>& snapshot,
    const std::string& restore, const std::string& restoreState, const std::string& reason,
    const std::vector<std::string>& stale, const std::string& correlation, const NativeBootstrapReadiness& readiness,
    SessionContinuityBootstrapState final) const {
    // Runs for a blocked start too, because the receipts below need the root even when no snapshot
    // is saved.
    ensureRoot();

    NativeSessionSnapshot base;
    if (snapshot) {
        base = *snapshot;
    } else {
        // Only a source of defaults for `fresh`, which reads its own time. now() is therefore
        // called once more when nothing was restored, which matters to an injected clock that
        // steps.
        base = NativeSessionSnapshot(NativeSessionContinuity::snapshotSchemaVersion, current, previous,
                                     std::string(safeDefaultScene), std::string(safeDefaultLocalScene), std::nullopt,
                                     {}, std::nullopt, std::int64_t{0}, now(), "", {});
    }
    // The stale tasks stay in the session: detaching reports them, it does not drop them.
    const NativeSessionSnapshot fresh(NativeSessionContinuity::snapshotSchemaVersion, current, previous, base.scene,
                                      base.local_scene_id, base.selection_id, base.active_task_ids,
                                      base.active_agent_id, base.last_event_cursor, now(), "", {});
    // Signed even when blocked: the result always carries a signed snapshot, but in that case it
    // exists in memory only.
    NativeSessionSnapshot signedCopy = signedSnapshot(fresh);
    if (final != SessionContinuityBootstrapState::blocked) signedCopy = save(signedCopy);

    // Holds the same values that save writes to the index file; for a blocked start it is returned
    // without being stored.
    NativeSessionIndex index(signedCopy.session_id, signedCopy.integrity_digest, std::string(safeDefaultScene),
                             signedCopy.updated_at);

    NativeResumeReceipt resume;
    resume.receipt_id = "resume-" + nextID();
    resume.session_id = current;
    resume.restore_state = restoreState;
    resume.restored_scene = signedCopy.scene;
    resume.reason_code = reason;
    resume.occurred_at = now();
    // The digest of the snapshot that was restored, not of the new one, so the receipt points back
    // to where the session came from.
    if (snapshot) resume.snapshot_digest = snapshot->integrity_digest;

    // Called before the report id is drawn. From here the order of nextID is five check ids and
    // then the "boot-" one, after the "resume-" id above; injected sequences depend on it.
    std::vector<NativeBootstrapCheck> checks = checkList(readiness);
    NativeBootstrapReport report("boot-" + nextID(), readiness.platform, trace, final, std::move(checks), {});

    NativeDecisionSummary opened;
    opened.claim = snapshot ? "last_valid_scene_restored" : "safe_default_scene_opened";
    opened.evidence = {resume.receipt_id};
    opened.uncertainty =
        readiness.provider_detected ? "provider_detection_is_not_provider_effect" : "provider_not_detected";
    opened.alternatives = {"safe_default"};
    opened.selected_action = snapshot ? "restore_cached_scene" : "open_safe_default";
    opened.constraints = {"no_hidden_reasoning", "no_credentials"};
    opened.outcome = "shell_usable";
    NativeProvenanceEvent openedEvent = NativeProvenanceEvent::sessionOpened;
    // A restored snapshot decides first, so a start with stale tasks still counts as
    // sessionRestored. "missing" matches neither branch and stays sessionOpened.
    if (snapshot) {
        openedEvent = NativeProvenanceEvent::sessionRestored;
    } else if (restoreState == "corrupt" || restoreState == "future_schema") {
        openedEvent = NativeProvenanceEvent::snapshotRejected;
    }
    // The opening receipt goes first because the ledger keeps append order. If the second append
    // fails, this one remains in the ledger.
    auto first = append(current, previous, correlation, openedEvent, {resume.receipt_id}, std::move(opened));

    NativeDecisionSummary completed;
    completed.claim = "bootstrap_checks_completed";
    completed.evidence = {report.bootstrap_id};
    completed.uncertainty = readiness.update_check_status == "deferred" ? "update_check_deferred" : "none";
    completed.alternatives = {"ready", "degraded", "blocked"};
    completed.selected_action = std::string(text(final));
    completed.constraints = {"local_only", "check_only"};
    completed.outcome = "state_" + std::string(text(final));
    // The receipt's evidence is the report id followed by the stale tasks, e.g. the "boot-" id and
    // then "a", while the decision summary names the report alone.
    std::vector<std::string> completionEvidence{report.bootstrap_id};
    completionEvidence.insert(completionEvidence.end(), stale.begin(), stale.end());
    auto second = append(current, previous, correlation, NativeProvenanceEvent::bootstrapCompleted,
                         std::move(completionEvidence), std::move(completed));

    std::vector<NativeDecisionProvenanceReceipt> receipts{std::move(first), std::move(second)};
    // `receipts` is passed twice and so must be copied, not moved. `trace` can be moved here
    // because the report was given its own copy earlier.
    return NativeBootstrapResult(current, previous, std::move(trace), final, snapshot, restore, stale, receipts,
                                 std::move(signedCopy), std::move(index), std::move(resume), std::move(report),
                                 receipts);
}

std::vector<NativeBootstrapCheck>
NativeSessionContinuityBootstrapRuntime::checkList(const NativeBootstrapReadiness& readiness) const {
    // Read once, so that all five checks carry the same time; each still draws an identifier of
    // its own.
    const std::string observed = now();
    // The second word lets a check say what not passing means: a provider that was not detected is
    // "deferred", while the others give "failed".
    const auto passedOr = [](bool passed, const char* otherwise) { return std::string(passed ? "passed" : otherwise); };
    const auto& update = readiness.update_check_status;
    // A status outside these four is recorded as "failed" rather than copied into the report, so
    // "skipped" would appear as "failed".
    const bool knownUpdate =
        update == "passed" || update == "deferred" || update == "unavailable" || update == "failed";
    std::vector<NativeBootstrapCheck> checks;
    // The fourth value is true for this check alone, in line with finalState, where unwritable
    // data is the one condition that blocks.
    checks.push_back(
        {"data-" + nextID(), "local_data_writable", passedOr(readiness.local_data_writable, "failed"), true, observed});
    checks.push_back({"ledger-" + nextID(), "ledger_integrity", passedOr(readiness.ledger_integrity_verified, "failed"),
                      false, observed});
    checks.push_back(
        {"sdk-" + nextID(), "sdk_authority", passedOr(readiness.sdk_authority_verified, "failed"), false, observed});
    checks.push_back({"provider-" + nextID(), "provider_detection", passedOr(readiness.provider_detected, "deferred"),
                      false, observed});
    checks.push_back(
        {"update-" + nextID(), "update_check", knownUpdate ? update : std::string("failed"), false, observed});
    return checks;
}

} // namespace tavrix
