// Evaluation of one version governance request: the decision by action, the new state, the
// dependency impact, the trust drift of an offered version and the receipt of a change.
#include "runtime/skill/NativeSkillVersionGovernanceRuntime.hpp"

#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"

#include <algorithm>
#include <limits>

namespace tavrix {
namespace {

using SkillVersionGovernanceFailure = NativeSkillVersionGovernanceError;
using SkillVersionGovernanceRuntime = NativeSkillVersionGovernanceRuntime;
using SkillVersionGovernanceState = NativeSkillVersionState;
using SkillVersionGovernanceRequest = NativeSkillVersionGovernanceRequest;

// Carries what one of the action functions decided. The views point at string literals or the
// static none constant, so an Outcome may outlive the function that built it; a view of a local
// string would dangle. The applied flag tells evaluate whether the working state was changed and
// needs a digest of its own.
struct Outcome {
    std::string_view status;
    std::string_view event;
    std::string_view decision;
    bool applied = false;
};

constexpr std::string_view kNone = SkillVersionGovernanceRuntime::none;

// Built before raiseRevision is reached on every path, so the working state still equals the
// request's state when one of these is returned.
Outcome review(std::string_view status, std::string_view event, std::string_view decision) {
    return {status, event, decision, false};
}

Outcome applied(std::string_view status, std::string_view event) { return {status, event, kNone, true}; }

// Every applied outcome raises the revision by one; at its largest value nothing can be applied.
void raiseRevision(SkillVersionGovernanceState& state) {
    // Tested before the increment, because signed overflow is undefined behaviour. Callers raise
    // the revision ahead of their other edits to the working state.
    if (state.revision == std::numeric_limits<std::int64_t>::max())
        fail(SkillVersionGovernanceFailure::invalidTransition);
    ++state.revision;
}

// Returns a pointer into the state's own vector, valid only while that vector is neither changed
// nor destroyed. With passedOnly set, a matching record whose postflight did not pass is skipped
// and the search goes on; null means no record qualified.
const NativeSkillVersionRecord* firstRecord(const SkillVersionGovernanceState& state, std::string_view version,
                                            bool passedOnly) {
    for (const auto& record : state.versions) {
        if (record.version == version && (!passedOnly || record.postflightStatus == "passed")) return &record;
    }
    return nullptr;
}

// Handles both "update" and "authorize_drift". Lookups read request.state while edits go to
// working, so appending to working.versions cannot invalidate the current pointer. The drift list
// is filled before the first review can return, so a review also reports which fields differ.
Outcome offered(const SkillVersionGovernanceRequest& request, SkillVersionGovernanceState& working,
                std::vector<std::string>& drift) {
    if (!request.candidate) fail(SkillVersionGovernanceFailure::invalidRequest);
    const NativeSkillVersionRecord& candidate = *request.candidate;
    SkillVersionGovernanceRuntime::validateCandidate(candidate, request.state);
    const NativeSkillVersionRecord* current = firstRecord(request.state, request.state.activeVersion, false);
    if (current == nullptr) fail(SkillVersionGovernanceFailure::invalidHistory);
    drift = SkillVersionGovernanceRuntime::exactTrustDrift(current->trustTuple, candidate.trustTuple);
    const bool update = request.action == "update";
    const Outcome reviewDrift =
        review("drift_reapproval_required", "skill.update_scope_review_requested", "approve_exact_drift");
    if (update) {
        // The caller's claim must match the computed drift both ways: claiming same trust with a
        // differing publisher fails, and so does claiming no same trust when all four fields
        // agree. An update past this line with drift has therefore admitted it, and gets a review
        // instead of being applied.
        if (request.sameTrustVerified != drift.empty()) fail(SkillVersionGovernanceFailure::sameTrustClaimMismatch);
        if (!drift.empty()) return reviewDrift;
    } else if (drift.empty()) {
        // An authorization needs something to authorize; an offer with identical trust has to come
        // as an update.
        fail(SkillVersionGovernanceFailure::invalidTransition);
    }
    // For an update this comes after the drift check, so a drifting offer to a pinned skill
    // reports the drift, not the pin. For an authorization the pin comes first, and user
    // confirmation does not override it.
    if (request.state.pinnedVersion != kNone) {
        return review("update_skipped_pinned", "skill.auto_update_skipped", "unpin_to_update");
    }
    // An update needs no confirmation here because its drift is known to be empty.
    if (!update && !request.explicitUserConfirmed) return reviewDrift;

    // The history may not outgrow what a request may carry.
    if (working.versions.size() >= SkillVersionGovernanceRuntime::maximumVersions)
        fail(SkillVersionGovernanceFailure::invalidTransition);
    raiseRevision(working);
    // The candidate is recorded even when its postflight failed. With 1.0.0 active at revision 4,
    // a failed 1.1.0 leaves 1.0.0 active but gives revision 5 and one more record, so this counts
    // as applied and yields a receipt.
    working.versions.push_back(candidate);
    if (candidate.postflightStatus == "failed") {
        return applied("rolled_back_after_failed_postflight",
                       update ? "skill.auto_update_rolled_back" : "skill.update_scope_rolled_back");
    }
    working.activeVersion = candidate.version;
    return update ? applied("auto_updated", "skill.auto_updated")
                  : applied("drift_authorized_updated", "skill.update_scope_decided");
}

// The dependents' gate is tested before the confirmation, so a confirmed request still cannot
// retire a skill that has blocking dependents.
Outcome retirement(const SkillVersionGovernanceRequest& request, const NativeSkillVersionDependencyImpact& impact,
                   SkillVersionGovernanceState& working) {
    if (impact.retirementGate == "block") {
        return review("retirement_blocked", "skill.retirement_blocked", "disable_or_migrate_dependents");
    }
    if (!request.explicitUserConfirmed) {
        return review("retirement_confirmation_required", "skill.retirement_reviewed", "confirm_retirement");
    }
    raiseRevision(working);
    // Final for this evaluator: evaluate refuses any later request on a retired state. The
    // history, active version and pin stay as they were.
    working.lifecycleState = "retired";
    return applied("retired", "skill.retired");
}

Outcome selection(const SkillVersionGovernanceRequest& request, const NativeSkillVersionDependencyImpact& impact,
                  SkillVersionGovernanceState& working) {
    const bool pin = request.action == "pin";
    // Only a version with a passed postflight record can be selected, so one kept in the history
    // after a failure is refused as unknown.
    if (firstRecord(request.state, request.selectedVersion, true) == nullptr)
        fail(SkillVersionGovernanceFailure::unknownVersion);
    // Only unknown dependents stop a version change; active ones block retirement but not this.
    if (!impact.unknownAgentIDs.empty()) {
        return review(pin ? "pin_blocked_dependency_unknown" : "rollback_blocked_dependency_unknown",
                      "skill.version_change_blocked", "resolve_unknown_dependencies");
    }
    if (!request.explicitUserConfirmed) {
        return review("version_selection_required", "skill.version_change_reviewed", "confirm_version_selection");
    }
    const SkillVersionGovernanceState& state = request.state;
    // Refuses a request that would change nothing. With 1.2.0 active and no pin, pinning 1.2.0
    // goes ahead because it sets the pin, while rolling back to 1.2.0 is refused; once 1.2.0 is
    // also pinned, both are refused.
    if (request.selectedVersion == state.activeVersion && (!pin || request.selectedVersion == state.pinnedVersion)) {
        fail(SkillVersionGovernanceFailure::invalidTransition);
    }
    raiseRevision(working);
    working.activeVersion = request.selectedVersion;
    // A rollback pins its target as well, so later updates are skipped until an unpin.
    working.pinnedVersion = request.selectedVersion;
    return applied(pin ? "version_pinned" : "rolled_back", "skill.version_changed");
}

// Clears the pin and leaves the active version alone. An unpinned state is refused before
// confirmation is even considered.
Outcome unpinning(const SkillVersionGovernanceRequest& request, SkillVersionGovernanceState& working) {
    if (request.state.pinnedVersion == kNone) fail(SkillVersionGovernanceFailure::invalidTransition);
    if (!request.explicitUserConfirmed) {
        return review("version_selection_required", "skill.version_change_reviewed", "confirm_version_selection");
    }
    raiseRevision(working);
    working.pinnedVersion = std::string(kNone);
    return applied("version_unpinned", "skill.version_changed");
}

// Dereferences the candidate without a test, so it may be called only after offered has accepted
// the request. Retirement falls through to "none".
std::string candidateVersion(const SkillVersionGovernanceRequest& request) {
    if (request.action == "update" || request.action == "authorize_drift") return request.candidate->version;
    if (request.action == "pin" || request.action == "rollback") return request.selectedVersion;
    if (request.action == "unpin") return request.state.activeVersion;
    return std::string(kNone);
}

} // namespace

// One agent can land in several lists. With a active, b unknown and c disabled, the active list is
// [a], the unknown list [b] and the blocking list [a, b], so the gate is "block". No dependents at
// all gives "clear".
NativeSkillVersionDependencyImpact
SkillVersionGovernanceRuntime::dependencyImpact(const SkillVersionGovernanceState& state) {
    NativeSkillVersionDependencyImpact impact;
    for (const auto& agent : state.dependentAgents) {
        const std::string_view kind = agent.dependencyState;
        if (kind == "active") impact.activeAgentIDs.push_back(agent.agentID);
        if (kind == "unknown") impact.unknownAgentIDs.push_back(agent.agentID);
        // Written as a list of harmless states, so an unrecognised state blocks retirement by
        // default.
        if (kind != "disabled" && kind != "migrated" && kind != "retired")
            impact.blockingAgentIDs.push_back(agent.agentID);
    }
    // Sorting makes the lists independent of the order in which the state names its agents.
    std::sort(impact.activeAgentIDs.begin(), impact.activeAgentIDs.end());
    std::sort(impact.unknownAgentIDs.begin(), impact.unknownAgentIDs.end());
    std::sort(impact.blockingAgentIDs.begin(), impact.blockingAgentIDs.end());
    impact.retirementGate = impact.blockingAgentIDs.empty() ? "clear" : "block";
    return impact;
}

// Compares the strings exactly, with no case folding or trimming; an empty result means the same
// trust.
std::vector<std::string> SkillVersionGovernanceRuntime::exactTrustDrift(const NativeSkillVersionTrustTuple& current,
                                                                        const NativeSkillVersionTrustTuple& candidate) {
    std::vector<std::string> drift;
    if (current.publisherID != candidate.publisherID) drift.emplace_back("publisher_id");
    if (current.trustDomain != candidate.trustDomain) drift.emplace_back("trust_domain");
    if (current.authorityScope != candidate.authorityScope) drift.emplace_back("authority_scope");
    if (current.updateChannel != candidate.updateChannel) drift.emplace_back("update_channel");
    return drift;
}

NativeSkillVersionGovernanceResponse
SkillVersionGovernanceRuntime::evaluate(const SkillVersionGovernanceRequest& request) const {
    // The state's canonical text is written once, straight from the record: the request's text
    // holds it as it is, and an applied outcome keeps its dependents' text.
    RenderedState rendered;
    // Runs the request checks first and throws on a failure, so the code below works from a
    // validated state. The digest returned is also the one the outcome is compared with.
    const std::string before = validatedStateDigest(request, &rendered);
    // The state is passed as a null placeholder because its text, already rendered, is supplied as
    // the "state" member below.
    const nlohmann::json requestJSON = request.json(nlohmann::json());
    std::string requestDigest;
    bool renderable = true;
    try {
        const std::string requestText = NativeHandoffJSON::renderWithMember(requestJSON, "state", rendered.text);
        requestDigest = sha256Hex(std::string_view(requestText));
    } catch (const ::tavrix::Error<NativeHandoffJSONInvalid>&) {
        // Only the candidate is not yet checked here, and a candidate without a JSON form breaks
        // the record rules; refuse it where those rules would.
        renderable = false;
    }
    NativeSkillVersionDependencyImpact impact = dependencyImpact(request.state);
    // Comes before the renderable test, so a retired state is refused as an invalid transition
    // even when the candidate has no JSON form.
    if (request.state.lifecycleState == "retired") fail(SkillVersionGovernanceFailure::invalidTransition);
    if (!renderable) fail(SkillVersionGovernanceFailure::invalidHistory);

    // The request stays untouched as the "before" side; the action functions edit only this copy.
    SkillVersionGovernanceState working = request.state;
    std::vector<std::string> drift;
    Outcome outcome;
    if (request.action == "update" || request.action == "authorize_drift") {
        outcome = offered(request, working, drift);
    } else if (request.action == "retire") {
        outcome = retirement(request, impact, working);
    } else if (request.action == "pin" || request.action == "rollback") {
        outcome = selection(request, impact, working);
    } else if (request.action == "unpin") {
        outcome = unpinning(request, working);
    } else {
        fail(SkillVersionGovernanceFailure::invalidRequest);
    }

    NativeSkillVersionGovernanceResponse response;
    response.schema = std::string(schema);
    response.operation = std::string(operation);
    response.action = request.action;
    response.executionClass = request.executionClass;
    response.status = std::string(outcome.status);
    response.event = std::string(outcome.event);
    response.requestDigest = requestDigest;
    response.stateBeforeDigest = before;
    if (outcome.applied) {
        // An outcome never changes the dependents: their text is the one written before.
        const std::string afterText = stateText(working, rendered.dependents);
        response.stateAfterDigest = sha256Hex(std::string_view(afterText));
    } else {
        response.stateAfterDigest = before;
    }
    response.driftFields = std::move(drift);
    response.decisionRequired = std::string(outcome.decision);
    response.dependencyImpact = std::move(impact);
    // An applied outcome has raised the revision, so its digest differs and a receipt is made; a
    // review reuses the earlier digest and gets none.
    if (response.stateAfterDigest != before) {
        NativeSkillVersionReceipt receipt;
        receipt.schema = std::string(schema);
        receipt.operation = std::string(operation);
        receipt.action = request.action;
        receipt.status = response.status;
        receipt.event = response.event;
        // The 14-character prefix plus the first 24 of the digest's 64 hex digits makes 38
        // characters. The same request digest always gives the same ID.
        receipt.receiptID = "skill.version." + requestDigest.substr(0, 24);
        receipt.idempotencyKey = request.idempotencyKey;
        receipt.requestDigest = requestDigest;
        receipt.beforeStateDigest = before;
        receipt.afterStateDigest = response.stateAfterDigest;
        receipt.candidateVersion = candidateVersion(request);
        receipt.previousVersion = request.state.activeVersion;
        receipt.activeVersionAfter = working.activeVersion;
        // The version active before the change, equal to previousVersion. After a failed
        // postflight activeVersionAfter equals it too.
        receipt.rollbackVersion = request.state.activeVersion;
        receipt.recordedBeforeProjection = true;
        // The qualified call picks the base form, which leaves out receipt_digest; the derived
        // json would include the field being computed. Every other receipt field must be set
        // before this line.
        receipt.receiptDigest = canonicalDigest(receipt.NativeSkillVersionUnsignedReceipt::json());
        response.receipt = std::move(receipt);
    }
    // Moved last, since the receipt above still reads working.activeVersion.
    response.state = std::move(working);
    return response;
}

} // namespace tavrix
