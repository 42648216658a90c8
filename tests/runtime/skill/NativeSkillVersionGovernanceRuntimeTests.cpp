// Skill version governance evaluation: outcomes by action, the new state, impact, drift and receipts.
#include "NativeSkillVersionGovernanceTestSupport.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <optional>

namespace tavrix::NativeSkillVersionGovernanceRuntimeTests {
namespace {

using test::baseState;
using test::rebound;
using test::requestFor;
using test::VersionError;
using test::versionRecord;
using test::VersionRuntime;
using E = VersionError;
using Request = NativeSkillVersionGovernanceRequest;

// A new runtime is made for every call, so a result can depend only on the request and not on an
// earlier evaluation.
NativeSkillVersionGovernanceResponse evaluate(const Request& request) { return VersionRuntime().evaluate(request); }

// The confirmation is not part of the state, so the expected digest stays valid and no rebinding
// is needed. Do not use this on an update: validation refuses a confirmed update as an invalid
// request.
Request confirmed(Request request) {
    request.explicitUserConfirmed = true;
    return request;
}

// Binds the request to the edited state again. Otherwise an edit would end in staleState before
// the rule under test is reached.
Request withState(Request request, const std::function<void(NativeSkillVersionState&)>& edit) {
    edit(request.state);
    return rebound(std::move(request));
}

// Preview is an accepted channel but not the stable one of the base state, so the candidate is
// well formed and differs in exactly one trust field. The argument sets the claim about trust:
// false agrees with the drift, true contradicts it and is refused.
Request driftingUpdate(bool verified) {
    auto request = requestFor("update");
    request.candidate->trustTuple.updateChannel = "preview";
    request.sameTrustVerified = verified;
    return request;
}

// Pins the older version, not the active 1.1.0, so a test can tell the pinned version from the
// active one in a receipt.
void pinned(NativeSkillVersionState& state) { state.pinnedVersion = "1.0.0"; }

// Every request gets its outcome texts; a receipt comes exactly with a changed state.
TEST(SkillVersionEvaluationTest, OutcomesByAction) {
    // The candidate's own status decides between the two applied outcomes of an update. A failed
    // one is no error: it is recorded and a receipt is written.
    auto failedCandidate = requestFor("update");
    failedCandidate.candidate->postflightStatus = "failed";
    auto withPaused = withState(requestFor("retire"), [](auto& s) { s.dependentAgents = {{"agent.wait", "paused"}}; });
    // These three dependency states do not hold back a retirement, unlike active or paused, so
    // only the confirmation is left to decide. The identifiers are in sorted order, as validation
    // demands.
    auto safeOnly = withState(requestFor("retire"), [](auto& s) {
        s.dependentAgents = {{"agent.a", "disabled"}, {"agent.b", "migrated"}, {"agent.c", "retired"}};
    });
    // The paused agent stands beside the unknown one, while pausedOnly leaves it alone. Together
    // they show that an unknown dependent blocks a pin and a paused one does not, though the same
    // paused agent does block a retirement.
    const auto unknownDependent = [](auto& s) {
        s.dependentAgents = {{"agent.new", "unknown"}, {"agent.wait", "paused"}};
    };
    const auto pausedOnly = [](auto& s) { s.dependentAgents = {{"agent.wait", "paused"}}; };
    auto rollbackToActive = requestFor("rollback");
    rollbackToActive.selectedVersion = "1.1.0";
    auto pinActive = requestFor("pin");
    pinActive.selectedVersion = "1.1.0";
    // Pinning the active version is a real change while nothing is pinned, but with that version
    // already pinned there is nothing left to change and the request is refused.
    auto pinActivePinned = withState(pinActive, [](auto& s) { s.pinnedVersion = "1.1.0"; });
    // The failed record is the first one and not the active one, since a failed active version
    // would already be refused as a history fault. As a selection, a failed version counts as
    // unknown, just like one that is missing.
    auto pinFailed = withState(requestFor("pin"), [](auto& s) { s.versions[0].postflightStatus = "failed"; });
    // 0.9.0 has a correct form, so request validation lets it through and the lookup in the
    // history is what refuses it.
    auto pinMissing = requestFor("pin");
    pinMissing.selectedVersion = "0.9.0";
    // With the trust of the base state there is no drift to authorize. The table expects a refusal
    // for this even when a version is pinned, so the drift check comes before the pin check.
    auto authorizeSame = requestFor("authorize_drift");
    authorizeSame.candidate->trustTuple = test::sameTrust();
    auto claimMismatch = requestFor("update");
    claimMismatch.sameTrustVerified = false;

    // The receipt flag defaults to false, so rows that leave it out expect an unchanged state. The
    // rows for pinned updates also fix an order: a drifting update asks for approval even when
    // pinned, and only a same-trust update is reported as skipped.
    struct Case {
        const char* label;
        Request request;
        std::string status; // empty when the request is refused
        std::optional<E> error;
        std::string decision;
        bool receipt = false;
    } const cases[] = {
        {"same-trust update", requestFor("update"), "auto_updated", {}, "none", true},
        {"failed candidate", failedCandidate, "rolled_back_after_failed_postflight", {}, "none", true},
        {"drift unverified", driftingUpdate(false), "drift_reapproval_required", {}, "approve_exact_drift"},
        {"drift claimed same trust", driftingUpdate(true), "", E::sameTrustClaimMismatch, ""},
        {"no drift claimed other trust", claimMismatch, "", E::sameTrustClaimMismatch, ""},
        {"pinned same-trust update",
         withState(requestFor("update"), pinned),
         "update_skipped_pinned",
         {},
         "unpin_to_update"},
        {"pinned drifting update",
         withState(driftingUpdate(false), pinned),
         "drift_reapproval_required",
         {},
         "approve_exact_drift"},
        {"authorize without drift", authorizeSame, "", E::invalidTransition, ""},
        {"authorize without drift, pinned", withState(authorizeSame, pinned), "", E::invalidTransition, ""},
        {"authorize on pinned",
         withState(requestFor("authorize_drift"), pinned),
         "update_skipped_pinned",
         {},
         "unpin_to_update"},
        {"authorize unconfirmed",
         requestFor("authorize_drift"),
         "drift_reapproval_required",
         {},
         "approve_exact_drift"},
        {"authorize confirmed", confirmed(requestFor("authorize_drift")), "drift_authorized_updated", {}, "none", true},
        {"retire with an active dependent",
         confirmed(requestFor("retire")),
         "retirement_blocked",
         {},
         "disable_or_migrate_dependents"},
        {"retire with a paused dependent, confirmed",
         confirmed(withPaused),
         "retirement_blocked",
         {},
         "disable_or_migrate_dependents"},
        {"retire with safe dependents", safeOnly, "retirement_confirmation_required", {}, "confirm_retirement"},
        {"retire confirmed", confirmed(safeOnly), "retired", {}, "none", true},
        {"pin with an unknown dependent",
         confirmed(withState(requestFor("pin"), unknownDependent)),
         "pin_blocked_dependency_unknown",
         {},
         "resolve_unknown_dependencies"},
        {"rollback with an unknown dependent",
         withState(requestFor("rollback"), unknownDependent),
         "rollback_blocked_dependency_unknown",
         {},
         "resolve_unknown_dependencies"},
        {"pin unconfirmed", requestFor("pin"), "version_selection_required", {}, "confirm_version_selection"},
        {"pin with a paused dependent",
         confirmed(withState(requestFor("pin"), pausedOnly)),
         "version_pinned",
         {},
         "none",
         true},
        {"pin of a failed version", pinFailed, "", E::unknownVersion, ""},
        {"pin of a missing version", pinMissing, "", E::unknownVersion, ""},
        {"pin of the active version", confirmed(pinActive), "version_pinned", {}, "none", true},
        {"pin of the active pinned version", confirmed(pinActivePinned), "", E::invalidTransition, ""},
        {"rollback confirmed", confirmed(requestFor("rollback")), "rolled_back", {}, "none", true},
        {"rollback to the active version",
         rollbackToActive,
         "version_selection_required",
         {},
         "confirm_version_selection"},
        {"rollback to the active version, confirmed", confirmed(rollbackToActive), "", E::invalidTransition, ""},
        {"unpin with nothing pinned", requestFor("unpin"), "", E::invalidTransition, ""},
        {"unpin with nothing pinned, confirmed", confirmed(requestFor("unpin")), "", E::invalidTransition, ""},
        {"unpin unconfirmed",
         withState(requestFor("unpin"), pinned),
         "version_selection_required",
         {},
         "confirm_version_selection"},
        {"unpin confirmed", confirmed(withState(requestFor("unpin"), pinned)), "version_unpinned", {}, "none", true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        // Refused requests produce no response, so the comparisons below apply to answered rows
        // only.
        if (row.error) {
            test::expectVersionError([&] { (void)evaluate(row.request); }, *row.error);
            continue;
        }
        const auto response = evaluate(row.request);
        EXPECT_EQ(response.status, row.status);
        EXPECT_EQ(response.decisionRequired, row.decision);
        EXPECT_EQ(response.receipt.has_value(), row.receipt);
        EXPECT_EQ(response.action, row.request.action);
        EXPECT_EQ(response.executionClass, row.request.executionClass);
        // The digest before is the one the request was bound to, while the digest after is
        // computed again from the returned state, so a response cannot carry a digest that
        // disagrees with its own state.
        EXPECT_EQ(response.stateBeforeDigest, row.request.expectedStateDigest);
        EXPECT_EQ(response.stateAfterDigest, VersionRuntime::stateDigest(response.state));
        // A receipt and a changed digest must come together. The revision rises by one with each
        // applied change, so even a failed candidate or a pin of the active version gives a new
        // digest.
        EXPECT_EQ(response.stateAfterDigest != response.stateBeforeDigest, row.receipt);
        EXPECT_EQ(response.state.revision, row.request.state.revision + (row.receipt ? 1 : 0));
        if (!row.receipt) {
            EXPECT_EQ(response.state, row.request.state);
        }
        // Impact is expected from the state before the change and not from the returned one.
        EXPECT_EQ(response.dependencyImpact, VersionRuntime::dependencyImpact(row.request.state));
        EXPECT_EQ(response.noEffect, NativeSkillVersionNoEffect());
        // The request digest covers the whole JSON of the request, idempotency key and
        // confirmation included, so the same change with another key has another digest.
        EXPECT_EQ(response.requestDigest, VersionRuntime::canonicalDigest(row.request.json()));
    }
}

// Every action on a retired skill is refused, confirmed or not.
TEST(SkillVersionEvaluationTest, RetiredSkillRefusesEveryAction) {
    // Unconfirmed requests are tried too, because on a live skill several of them would be
    // answered with a question. Retirement has to be checked before those answers are chosen.
    for (const std::string action : {"update", "authorize_drift", "retire", "pin", "unpin", "rollback"}) {
        for (const bool confirm : {false, true}) {
            SCOPED_TRACE(action + (confirm ? " confirmed" : ""));
            auto request = withState(requestFor(action), [](auto& s) {
                s.lifecycleState = "retired";
                // The pin gives unpin something to remove. Without it unpin would be refused with
                // the same error for having no pin, and the row would prove nothing about
                // retirement.
                s.pinnedVersion = "1.1.0";
            });
            // An update stays unconfirmed in both rounds. Confirming it would raise invalidRequest
            // in validation, before the lifecycle is looked at.
            if (action != "update") request.explicitUserConfirmed = confirm;
            test::expectVersionError([&] { (void)evaluate(request); }, E::invalidTransition);
        }
    }
}

// An applied update moves the active version and its receipt names the old and new versions.
TEST(SkillVersionEvaluationTest, AppliedUpdateAndItsReceipt) {
    // The base state holds two versions with 1.1.0 active at revision 7, and the candidate is
    // 1.2.0. After the update there are three versions, 1.2.0 is active and the revision is 8.
    const auto request = requestFor("update");
    const auto response = evaluate(request);
    EXPECT_EQ(response.event, "skill.auto_updated");
    EXPECT_EQ(response.state.versions.size(), 3U);
    // The candidate goes to the end of the list. Its sequence is larger than those before it, so
    // the history stays in rising order and the new state passes validation in the next request.
    EXPECT_EQ(response.state.versions.back(), *request.candidate);
    EXPECT_EQ(response.state.activeVersion, "1.2.0");
    EXPECT_EQ(response.state.revision, 8);
    EXPECT_TRUE(response.driftFields.empty());
    ASSERT_TRUE(response.receipt);
    const auto& receipt = *response.receipt;
    EXPECT_EQ(receipt.candidateVersion, "1.2.0");
    EXPECT_EQ(receipt.previousVersion, "1.1.0");
    EXPECT_EQ(receipt.rollbackVersion, "1.1.0");
    EXPECT_EQ(receipt.activeVersionAfter, "1.2.0");
    // The identifier is the 14 characters of the prefix and the first 24 of the request digest, 38
    // in all. It can therefore be derived from the request alone, without a counter or a clock.
    EXPECT_EQ(receipt.receiptID, "skill.version." + response.requestDigest.substr(0, 24));
    EXPECT_EQ(receipt.receiptID.size(), 38U);
    EXPECT_EQ(receipt.idempotencyKey, "request-1");
    EXPECT_EQ(receipt.beforeStateDigest, response.stateBeforeDigest);
    EXPECT_EQ(receipt.afterStateDigest, response.stateAfterDigest);
    EXPECT_TRUE(receipt.recordedBeforeProjection);
    // A digest cannot cover itself, so the receipt is digested with that one member taken out.
    // This leaves 15 members. A new receipt field changes this count and the digest of every
    // receipt.
    nlohmann::json unsigned_ = receipt.json();
    unsigned_.erase("receipt_digest");
    EXPECT_EQ(unsigned_.size(), 15U);
    EXPECT_EQ(receipt.receiptDigest, VersionRuntime::canonicalDigest(unsigned_));

    // Another idempotency key changes the request and so every digest of the receipt.
    auto other = request;
    // The key lies outside the state, so the request remains bound. It changes the request digest,
    // and through it the receipt's identifier and digest.
    other.idempotencyKey = "request-2";
    const auto second = evaluate(other);
    EXPECT_NE(second.receipt->receiptDigest, receipt.receiptDigest);
    EXPECT_NE(second.receipt->receiptID, receipt.receiptID);

    // A failed candidate still joins the history but leaves the active version.
    auto failing = request;
    // The same update with a failed status ends at three versions as well, but 1.1.0 stays active,
    // so the receipt shows the same version before and after.
    failing.candidate->postflightStatus = "failed";
    const auto failed = evaluate(failing);
    EXPECT_EQ(failed.event, "skill.auto_update_rolled_back");
    EXPECT_EQ(failed.state.activeVersion, "1.1.0");
    EXPECT_EQ(failed.state.versions.size(), 3U);
    EXPECT_EQ(failed.receipt->activeVersionAfter, failed.receipt->previousVersion);
}

// Drift lists name the differing trust fields in fixed order; a review changes nothing.
TEST(SkillVersionEvaluationTest, DriftReview) {
    // A review only puts a question to the user: the drift is listed, but there is no receipt and
    // both digests are equal.
    const auto review = evaluate(driftingUpdate(false));
    EXPECT_EQ(review.driftFields, std::vector<std::string>{"update_channel"});
    EXPECT_EQ(review.event, "skill.update_scope_review_requested");
    EXPECT_FALSE(review.receipt);
    EXPECT_EQ(review.stateAfterDigest, review.stateBeforeDigest);

    auto everything = requestFor("authorize_drift");
    // All four trust fields differ, each with an accepted value. The expected list runs publisher,
    // domain, scope, channel, which is not the alphabetical order of the JSON keys, so it must not
    // be built by walking the sorted object.
    everything.candidate->trustTuple = {"other.publisher", "other.domain", "other.scope", "local"};
    EXPECT_EQ(evaluate(confirmed(everything)).driftFields,
              (std::vector<std::string>{"publisher_id", "trust_domain", "authority_scope", "update_channel"}));
    // Once confirmed, the drifting candidate is applied like an ordinary update and becomes the
    // active version.
    const auto authorized = evaluate(confirmed(requestFor("authorize_drift")));
    EXPECT_EQ(authorized.state.activeVersion, "1.2.0");
    EXPECT_EQ(authorized.receipt->candidateVersion, "1.2.0");
}

// Applied selections and unpins set exactly their fields, with their receipt versions.
TEST(SkillVersionEvaluationTest, AppliedSelections) {
    // A rollback sets the active version and the pin together. The pin matters afterwards: a
    // same-trust update would be skipped until it is removed, and could not undo the rollback at
    // once.
    const auto rollback = evaluate(confirmed(requestFor("rollback")));
    EXPECT_EQ(rollback.state.activeVersion, "1.0.0");
    EXPECT_EQ(rollback.state.pinnedVersion, "1.0.0");
    EXPECT_EQ(rollback.receipt->candidateVersion, "1.0.0");
    EXPECT_EQ(rollback.receipt->previousVersion, "1.1.0");
    EXPECT_EQ(rollback.receipt->activeVersionAfter, "1.0.0");

    // Pinning the version that is already active moves nothing but the pin, so the receipt has the
    // same version before and after.
    auto pinActive = requestFor("pin");
    pinActive.selectedVersion = "1.1.0";
    const auto pin = evaluate(confirmed(pinActive));
    EXPECT_EQ(pin.state.pinnedVersion, "1.1.0");
    EXPECT_EQ(pin.receipt->previousVersion, pin.receipt->activeVersionAfter);

    // The removed pin was 1.0.0, yet the receipt's candidate is 1.1.0, the version that stays
    // active, and not the one released.
    const auto unpin = evaluate(confirmed(withState(requestFor("unpin"), pinned)));
    EXPECT_EQ(unpin.state.pinnedVersion, "none");
    EXPECT_EQ(unpin.receipt->candidateVersion, "1.1.0");

    // The base state has an active dependent that would block the retirement, so the list is
    // emptied. Retiring selects no version: the candidate is the text none, and the active version
    // is kept on record.
    const auto retired =
        evaluate(confirmed(withState(requestFor("retire"), [](auto& s) { s.dependentAgents.clear(); })));
    EXPECT_EQ(retired.state.lifecycleState, "retired");
    EXPECT_EQ(retired.receipt->candidateVersion, "none");
    EXPECT_EQ(retired.receipt->activeVersionAfter, "1.1.0");
}

// The impact is the state's, whatever the action; one request twice gives identical responses.
TEST(SkillVersionEvaluationTest, ImpactAndDeterminism) {
    // The identifiers are sorted and two agents are active, placed first and last, so the lists
    // can be checked for collecting every match and for keeping the order of the state.
    const auto state = [](auto& s) {
        s.dependentAgents = {{"a.active", "active"},
                             {"b.unknown", "unknown"},
                             {"c.paused", "paused"},
                             {"d.gone", "retired"},
                             {"e.active", "active"}};
    };
    // The third list joins everything that blocks a retirement: both active agents, the unknown
    // one and the paused one. The retired d.gone is in none of the lists. One entry in that third
    // list is enough for the gate to read block.
    const NativeSkillVersionDependencyImpact expected{
        {"a.active", "e.active"}, {"b.unknown"}, {"a.active", "b.unknown", "c.paused", "e.active"}, "block"};
    // Unpin is left out because nothing is pinned in this state, so it would be refused and give
    // no response to compare.
    for (const std::string action : {"update", "authorize_drift", "retire", "pin", "rollback"}) {
        SCOPED_TRACE(action);
        const auto request = withState(requestFor(action), state);
        const auto first = evaluate(request);
        EXPECT_EQ(first.dependencyImpact, expected);
        const auto second = evaluate(request);
        EXPECT_EQ(first, second);
        // Equal objects are not enough here, since digests are taken over text, so the rendered
        // forms are compared as well.
        EXPECT_EQ(NativeHandoffJSON::render(first.json()), NativeHandoffJSON::render(second.json()));
    }
    EXPECT_EQ(VersionRuntime::dependencyImpact(baseState()).retirementGate, "block");
}

// A full history cannot take one more version, and a revision at its largest cannot rise; reviews still answer.
TEST(SkillVersionEvaluationTest, LimitsOfAppliedChanges) {
    // Exactly 256 records, the largest history that validation accepts, with sequences 1 to 256.
    // The active version is the last record, because the base state's 1.1.0 is no longer in the
    // list.
    const auto fullHistory = [](auto& s) {
        s.versions.clear();
        for (int i = 0; i < 256; ++i)
            s.versions.push_back(versionRecord("1.0." + std::to_string(i), i + 1));
        s.activeVersion = "1.0.255";
    };
    auto update = withState(requestFor("update"), fullHistory);
    // The candidate has to come after sequence 256. With its usual number 3 it would be refused as
    // an invalid candidate, and the limit would not be reached.
    update.candidate->sequence = 300;
    test::expectVersionError([&] { (void)evaluate(update); }, E::invalidTransition);
    auto authorize = withState(requestFor("authorize_drift"), fullHistory);
    authorize.candidate->sequence = 300;
    test::expectVersionError([&] { (void)evaluate(confirmed(authorize)); }, E::invalidTransition);
    // Unconfirmed, the same request adds no record, so the full history does not matter and the
    // review is answered. The skipped update below passes for the same reason, its pin 1.0.0 being
    // the first record of the list.
    EXPECT_EQ(evaluate(authorize).status, "drift_reapproval_required");
    EXPECT_EQ(evaluate(withState(update, pinned)).status, "update_skipped_pinned");

    // Applying a change adds one to the revision, which would overflow a signed 64-bit number
    // here. The request has to be refused before the addition is made.
    const auto largest = [](auto& s) { s.revision = std::numeric_limits<std::int64_t>::max(); };
    // Each of these requests is otherwise ready to be applied, including the retirement, whose
    // dependents are cleared.
    for (const auto& request :
         {requestFor("update"), confirmed(requestFor("rollback")), confirmed(withState(requestFor("unpin"), pinned)),
          confirmed(withState(requestFor("retire"), [](auto& s) { s.dependentAgents.clear(); }))}) {
        SCOPED_TRACE(request.action);
        test::expectVersionError([&] { (void)evaluate(withState(request, largest)); }, E::invalidTransition);
        // The same request with its normal revision must give a receipt. This shows that the
        // refusal above came from the revision and from nothing else in the request.
        EXPECT_EQ(evaluate(withState(Request(request), [](auto&) {})).receipt.has_value(), true);
    }
    // Without a confirmation the rollback is not applied and the revision need not rise, so even
    // the largest one gets an answer.
    EXPECT_EQ(evaluate(withState(requestFor("rollback"), largest)).status, "version_selection_required");
}

} // namespace
} // namespace tavrix::NativeSkillVersionGovernanceRuntimeTests
