// Risk contracts: policy checks, the order-free digest bound to the acceptance contract,
// and receipts of reported signals that never authorise anything.
#include "runtime/foundation/Error.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/workflow/NativeAgentRiskContract.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace tavrix::NativeAgentRiskContractTests {
namespace {

using Effect = NativeAgentRiskEffect;
using Signal = NativeAgentRiskSignal;
using Action = NativeAgentRiskStopAction;

// Role and expected value are parameters because the digest tests change one of them at a time;
// the run id and the rest of the criterion stay fixed.
NativeAgentAcceptanceContract acceptance(std::string role = "builder", std::string expected = "ok") {
    return {"run-1",
            std::move(role),
            {{"c1", "report", NativeCanonicalJSON::string(std::move(expected)), "exact_json", "stdout", "alice", "1"}}};
}

// Gives a policy that the contract accepts. The default effects are deliberately out of sorted
// order, so a contract built from it must reorder them.
NativeAgentRiskPolicy policy(std::vector<Effect> effects = {Effect::write, Effect::read}) {
    NativeAgentRiskPolicy out;
    out.effects = std::move(effects);
    out.dataClassification = NativeAgentRiskDataClassification::privateData;
    // A valid policy needs exactly one stop condition for each of the seven signals, keyed by the
    // signal's text. Going through allSignals gives the full set.
    for (const auto signal : NativeAgentRisk::allSignals) {
        const auto action = signal == Signal::timeout ? Action::hold : Action::ask;
        // The state is derived from the action because the two must agree: hold goes with "held",
        // and the contract refuses ask with "held".
        out.stopConditions.emplace(
            std::string(NativeAgentRisk::text(signal)),
            NativeAgentRiskStopCondition{action, std::string(NativeAgentRisk::expectedState(action))});
    }
    out.recoveryOwner = "operator";
    out.retryPolicy = NativeAgentRiskRetryPolicy::manualAfterReadback;
    return out;
}

// Passes only on this error type with this code; any other exception goes on to the test framework
// and fails the test.
void expectRiskFailure(const std::function<void()>& body, NativeAgentRiskError expected) {
    try {
        body();
        ADD_FAILURE() << "no failure";
    } catch (const Error<NativeAgentRiskError>& error) {
        EXPECT_EQ(error.code(), expected);
    }
}

// Effects in any order give one policy and one digest; another role or criterion, another.
TEST(RiskContract, DigestBinding) {
    const NativeAgentRiskContract a(acceptance(), policy({Effect::write, Effect::read}));
    const NativeAgentRiskContract b(acceptance(), policy({Effect::read, Effect::write}));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.policy().effects, (std::vector<Effect>{Effect::read, Effect::write}));
    // The acceptance contract is built anew here, so its digest must depend on its content alone.
    EXPECT_EQ(a.acceptanceSHA256(), acceptance().sha256());
    // The default policy has the same effects as the first contract's, so the changed role is the
    // only source of a different digest.
    EXPECT_NE(a.sha256(), NativeAgentRiskContract(acceptance("tester"), policy()).sha256());
    // Here only the criterion's expected value changes, from "ok" to "done".
    EXPECT_NE(a.sha256(), NativeAgentRiskContract(acceptance("builder", "done"), policy()).sha256());
    // Effects sort by their texts: delete, external, read, sensitive_read, write.
    const NativeAgentRiskContract all(acceptance(), policy({Effect::write, Effect::sensitiveRead, Effect::read,
                                                            Effect::external, Effect::deleteEffect}));
    EXPECT_EQ(all.policy().effects, (std::vector<Effect>{Effect::deleteEffect, Effect::external, Effect::read,
                                                         Effect::sensitiveRead, Effect::write}));
}

// Each broken policy rule gives invalidPolicy; unusual but allowed combinations pass.
TEST(RiskContract, InvalidPolicy) {
    // The edit breaks or bends a policy that is valid before it, so the outcome belongs to that
    // one change.
    struct Row {
        const char* label;
        std::function<void(NativeAgentRiskPolicy&)> edit;
        bool valid;
    };
    const std::vector<Row> rows{
        {"six effects",
         [](auto& p) {
             // Five different effects and a second read: the list breaks the rule against repeats
             // as well as the limit on the count.
             p.effects = {Effect::read,     Effect::write,         Effect::deleteEffect,
                          Effect::external, Effect::sensitiveRead, Effect::read};
         },
         false},
        {"no effect", [](auto& p) { p.effects.clear(); }, false},
        {"read twice",
         [](auto& p) {
             // Two entries are within the count, so this row tests the repeat alone.
             p.effects = {Effect::read, Effect::read};
         },
         false},
        {"six stop conditions", [](auto& p) { p.stopConditions.erase("timeout"); }, false},
        {"an eighth stop condition", [](auto& p) { p.stopConditions.emplace("other", p.stopConditions.at("timeout")); },
         false},
        {"ask with held",
         [](auto& p) {
             // "held" is the state that belongs to hold, so this pair contradicts itself. The key
             // must be one that policy() has set, as at() throws for a missing one.
             p.stopConditions.at("conflict") = {Action::ask, "held"};
         },
         false},
        {"blank owner", [](auto& p) { p.recoveryOwner = " \n"; }, false},
        {"owner of 513 bytes", [](auto& p) { p.recoveryOwner = std::string(513, 'o'); }, false},
        {"sensitive read on public data",
         [](auto& p) {
             // Effects and data classification are each checked, but this pairing of the two is
             // not refused.
             p.effects = {Effect::sensitiveRead};
             p.dataClassification = NativeAgentRiskDataClassification::publicData;
         },
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // A fresh policy for each row keeps one edit from reaching the next.
        auto p = policy();
        row.edit(p);
        const auto build = [&] { (void)NativeAgentRiskContract(acceptance(), p); };
        if (row.valid) {
            EXPECT_NO_THROW(build());
        } else {
            expectRiskFailure(build, NativeAgentRiskError::invalidPolicy);
        }
    }
}

// Receipts: unknown without a report, planning allowed only for an empty report, one branch
// per reported signal, and the three authority flags always false.
TEST(RiskContract, Evaluation) {
    const NativeAgentRiskContract contract(acceptance(), policy());
    // Ties the report to this contract's digest, which evaluate compares. An empty list still
    // gives a filled optional, and that is not the same as no observation.
    const auto report = [&](std::vector<Signal> signals) {
        return std::optional<NativeAgentRiskObservation>(
            NativeAgentRiskObservation{contract.sha256(), std::move(signals)});
    };
    std::vector<Signal> all(NativeAgentRisk::allSignals.begin(), NativeAgentRisk::allSignals.end());
    struct Row {
        const char* label;
        std::optional<NativeAgentRiskObservation> observation;
        std::string status;
        std::size_t branches;
        bool planning;
    };
    // No observation means unknown and forbids planning, while an observation with no signals
    // gives "no_reported_risk" and allows it. Any reported signal in these rows holds the run: one
    // gives one branch, seven give seven.
    const std::vector<Row> rows{
        {"no observation", std::nullopt, "unknown", 0, false},
        {"no signal", report({}), "no_reported_risk", 0, true},
        {"timeout", report({Signal::timeout}), "held", 1, false},
        {"all seven", report(all), "held", 7, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto receipt = contract.evaluate(row.observation);
        EXPECT_EQ(receipt.status, row.status);
        EXPECT_EQ(receipt.branches.size(), row.branches);
        EXPECT_EQ(receipt.planningCandidateAllowed, row.planning);
        // The receipt names the digest of the whole risk contract, which also covers the
        // acceptance contract.
        EXPECT_EQ(receipt.riskPolicySHA256, contract.sha256());
        EXPECT_EQ(receipt.recoveryOwner, "operator");
        EXPECT_EQ(receipt.retryPolicy, NativeAgentRiskRetryPolicy::manualAfterReadback);
        // Joined with "or", so one true flag is enough to fail, even in the row that allows
        // planning.
        EXPECT_FALSE(receipt.executionAuthorized || receipt.signalsAuthenticated || receipt.automaticRetryAllowed);
        EXPECT_EQ(NativeAgentRiskReceipt::fromJSON(receipt.toJSON()), receipt);
    }
    // The branch repeats the stop condition that policy() sets for timeout, the one signal there
    // whose action is hold.
    const auto held = contract.evaluate(report({Signal::timeout}));
    EXPECT_EQ(held.branches.at("timeout"), (NativeAgentRiskStopCondition{Action::hold, "held"}));

    // All seven signals and timeout again make eight, so this list is too long and also has a
    // repeat; the row with conflict twice tests the repeat alone.
    auto eight = all;
    eight.push_back(Signal::timeout);
    // The last row reports no signals, which would pass under the right digest, so the digest is
    // what gets it refused.
    for (const auto& [label, observation] : std::vector<std::pair<const char*, NativeAgentRiskObservation>>{
             {"eight signals", {contract.sha256(), eight}},
             {"repeat", {contract.sha256(), {Signal::conflict, Signal::conflict}}},
             {"another digest", {std::string(64, '0'), {}}}}) {
        SCOPED_TRACE(label);
        expectRiskFailure([&] { (void)contract.evaluate(observation); }, NativeAgentRiskError::invalidObservation);
    }
}

// The policy's JSON form round-trips; unknown enumeration texts fail reading.
TEST(RiskContract, PolicyJSON) {
    const auto p = policy();
    EXPECT_EQ(NativeAgentRiskPolicy::fromJSON(p.toJSON()), p);
    // Each pointer must name a member that the policy's JSON already has. With a mistyped key the
    // assignment would add a new member and leave the enumeration text unchanged.
    for (const auto& [pointer, value] :
         std::vector<std::pair<const char*, nlohmann::json>>{{"/effects/0", "execute"},
                                                             {"/data_classification", "secret"},
                                                             {"/retry_policy", "always"},
                                                             {"/stop_conditions/timeout/action", "stop"}}) {
        SCOPED_TRACE(pointer);
        // Written anew for each row, so only one text is wrong at a time.
        auto json = p.toJSON();
        json[nlohmann::json::json_pointer(pointer)] = value;
        EXPECT_THROW((void)NativeAgentRiskPolicy::fromJSON(json), Error<JSONDecodingError>);
    }
    // A stop condition under a key that is no signal reads, and the contract refuses it.
    auto extra = p.toJSON();
    // The copied condition is valid in itself, so the key "other" is the only thing wrong.
    extra["stop_conditions"]["other"] = extra["stop_conditions"]["timeout"];
    const auto read = NativeAgentRiskPolicy::fromJSON(extra);
    expectRiskFailure([&] { (void)NativeAgentRiskContract(acceptance(), read); }, NativeAgentRiskError::invalidPolicy);
    // A missing retry policy is an error on reading; no default takes its place.
    auto missing = p.toJSON();
    missing.erase("retry_policy");
    EXPECT_THROW((void)NativeAgentRiskPolicy::fromJSON(missing), Error<JSONDecodingError>);
}

} // namespace
} // namespace tavrix::NativeAgentRiskContractTests
