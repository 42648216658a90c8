/*
 * Turns a role's risk policy into a digest-bound contract and reports of risk signals into
 * receipts, with strict JSON conversion for both. The text tables at the top drive the conversions
 * both ways, so their order must follow the enumerations. A policy usually comes in through
 * fromJSON, which checks little more than types and enumeration texts; the contract's constructor
 * then validates it, sorts its effects and hashes it together with the acceptance contract's
 * identity. The evaluate method accepts only observations that quote that hash, and copies the
 * policy's stop condition for each reported signal into the receipt.
 */
#include "runtime/workflow/NativeAgentRiskContract.hpp"

#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"

#include <algorithm>
#include <set>

namespace tavrix {

namespace {

// Each table below is indexed by the enumeration's numeric value, and a found position is cast
// back to the enumeration. An entry therefore has to sit at its enumerator's place:
// "partial_write" is at index 5, as partialWrite is. Reordering only one side would silently
// change the meaning of stored JSON.
constexpr std::array<std::string_view, 7> signalTexts{
    "conflict", "permission_denied", "approval_expired", "input_changed", "target_unknown", "partial_write", "timeout"};
constexpr std::array<std::string_view, 5> effectTexts{"read", "write", "delete", "external", "sensitive_read"};
constexpr std::array<std::string_view, 3> classificationTexts{"public", "private", "sensitive"};
constexpr std::array<std::string_view, 2> retryTexts{"never", "manual_after_readback"};
constexpr std::array<std::string_view, 4> actionTexts{"ask", "reject", "hold", "recheck_target"};
// Indexed by action, not by signal: hold has value 2 and so demands "held".
constexpr std::array<std::string_view, 4> expectedStates{"needs_user_input", "rejected", "held",
                                                         "target_recheck_required"};

// The enumeration case whose text `value` holds; dataCorrupted naming `key` otherwise.
template <class Enum, std::size_t N>
Enum decodeCase(const std::array<std::string_view, N>& texts, const nlohmann::json& value, std::string_view key) {
    const auto text = JSONDecoding::string(value, key);
    const auto found = std::find(texts.begin(), texts.end(), text);
    // The cast below relies on this call not returning, because the end position is not a valid
    // enumerator.
    if (found == texts.end()) JSONDecoding::corrupted(key, "Unknown value");
    // The position is the value: "delete" is found at index 2 and becomes deleteEffect.
    return static_cast<Enum>(found - texts.begin());
}

std::map<std::string, NativeAgentRiskStopCondition> decodeConditions(const nlohmann::json& value) {
    std::map<std::string, NativeAgentRiskStopCondition> out;
    for (const auto& [key, member] : JSONDecoding::object(value).items()) {
        out.emplace(key, NativeAgentRiskStopCondition::fromJSON(member));
    }
    return out;
}

nlohmann::json encodeConditions(const std::map<std::string, NativeAgentRiskStopCondition>& conditions) {
    // Starting from an object makes an empty map encode as {} and not as null.
    auto out = nlohmann::json::object();
    for (const auto& [key, condition] : conditions)
        out[key] = condition.toJSON();
    return out;
}

} // namespace

namespace NativeAgentRisk {
// These lookups have no bounds check, so the value must be a declared enumerator; an integer cast
// from elsewhere could index past the table.
std::string_view text(NativeAgentRiskSignal value) noexcept { return signalTexts[static_cast<std::size_t>(value)]; }
std::string_view text(NativeAgentRiskEffect value) noexcept { return effectTexts[static_cast<std::size_t>(value)]; }
std::string_view text(NativeAgentRiskDataClassification value) noexcept {
    return classificationTexts[static_cast<std::size_t>(value)];
}
std::string_view text(NativeAgentRiskRetryPolicy value) noexcept { return retryTexts[static_cast<std::size_t>(value)]; }
std::string_view text(NativeAgentRiskStopAction value) noexcept { return actionTexts[static_cast<std::size_t>(value)]; }
std::string_view expectedState(NativeAgentRiskStopAction action) noexcept {
    return expectedStates[static_cast<std::size_t>(action)];
}
// Inverse of text() for signals. Unlike decodeCase it reports an unknown text as an empty result,
// so the caller decides whether that is an error.
std::optional<NativeAgentRiskSignal> signal(std::string_view text) noexcept {
    const auto found = std::find(signalTexts.begin(), signalTexts.end(), text);
    if (found == signalTexts.end()) return std::nullopt;
    return static_cast<NativeAgentRiskSignal>(found - signalTexts.begin());
}
} // namespace NativeAgentRisk

// Writes the stored state even where it disagrees with the action. The agreement is checked by
// NativeAgentRiskContract::validate, not during conversion.
nlohmann::json NativeAgentRiskStopCondition::toJSON() const {
    return {{"action", NativeAgentRisk::text(action)}, {"expected_state", expectedState}};
}

NativeAgentRiskStopCondition NativeAgentRiskStopCondition::fromJSON(const nlohmann::json& json) {
    const auto& object = JSONDecoding::object(json);
    NativeAgentRiskStopCondition out;
    out.action = decodeCase<NativeAgentRiskStopAction>(actionTexts, JSONDecoding::required(object, "action"), "action");
    out.expectedState = JSONDecoding::requiredString(object, "expected_state");
    return out;
}

nlohmann::json NativeAgentRiskPolicy::toJSON() const {
    // An explicit array keeps an empty effect list as [] instead of null. Elements keep the
    // vector's order, which is why the contract sorts effects before hashing this JSON.
    auto list = nlohmann::json::array();
    for (const auto effect : effects)
        list.push_back(NativeAgentRisk::text(effect));
    return {{"effects", std::move(list)},
            {"data_classification", NativeAgentRisk::text(dataClassification)},
            {"stop_conditions", encodeConditions(stopConditions)},
            {"recovery_owner", recoveryOwner},
            {"retry_policy", NativeAgentRisk::text(retryPolicy)}};
}

NativeAgentRiskPolicy NativeAgentRiskPolicy::fromJSON(const nlohmann::json& json) {
    const auto& object = JSONDecoding::object(json);
    NativeAgentRiskPolicy out;
    const auto& effects = JSONDecoding::required(object, "effects");
    // The check has to precede the loop: nlohmann::json also iterates over objects and scalars, so
    // a bare "read" would otherwise pass as a list of one effect.
    if (!effects.is_array()) fail(JSONDecodingError::typeMismatch, "effects: Expected an array");
    // Order and repeats are kept as given; validate refuses repeats later.
    for (const auto& effect : effects)
        out.effects.push_back(decodeCase<NativeAgentRiskEffect>(effectTexts, effect, "effects"));
    out.dataClassification = decodeCase<NativeAgentRiskDataClassification>(
        classificationTexts, JSONDecoding::required(object, "data_classification"), "data_classification");
    out.stopConditions = decodeConditions(JSONDecoding::required(object, "stop_conditions"));
    out.recoveryOwner = JSONDecoding::requiredString(object, "recovery_owner");
    out.retryPolicy = decodeCase<NativeAgentRiskRetryPolicy>(retryTexts, JSONDecoding::required(object, "retry_policy"),
                                                             "retry_policy");
    return out;
}

// The receipt's own keys are camel case, unlike the policy's, but the conditions nested under
// branches still use "expected_state".
nlohmann::json NativeAgentRiskReceipt::toJSON() const {
    return {{"riskPolicySHA256", riskPolicySHA256},
            {"status", status},
            {"recoveryOwner", recoveryOwner},
            {"retryPolicy", NativeAgentRisk::text(retryPolicy)},
            {"branches", encodeConditions(branches)},
            {"planningCandidateAllowed", planningCandidateAllowed},
            {"executionAuthorized", executionAuthorized},
            {"signalsAuthenticated", signalsAuthenticated},
            {"automaticRetryAllowed", automaticRetryAllowed}};
}

NativeAgentRiskReceipt NativeAgentRiskReceipt::fromJSON(const nlohmann::json& json) {
    const auto& object = JSONDecoding::object(json);
    // Passes the key twice: once to find the member and once to name it if it is not a boolean.
    const auto flag = [&](std::string_view key) {
        return JSONDecoding::boolean(JSONDecoding::required(object, key), key);
    };
    NativeAgentRiskReceipt out;
    out.riskPolicySHA256 = JSONDecoding::requiredString(object, "riskPolicySHA256");
    out.status = JSONDecoding::requiredString(object, "status");
    out.recoveryOwner = JSONDecoding::requiredString(object, "recoveryOwner");
    out.retryPolicy = decodeCase<NativeAgentRiskRetryPolicy>(retryTexts, JSONDecoding::required(object, "retryPolicy"),
                                                             "retryPolicy");
    out.branches = decodeConditions(JSONDecoding::required(object, "branches"));
    out.planningCandidateAllowed = flag("planningCandidateAllowed");
    out.executionAuthorized = flag("executionAuthorized");
    out.signalsAuthenticated = flag("signalsAuthenticated");
    out.automaticRetryAllowed = flag("automaticRetryAllowed");
    return out;
}

// Stops at the first broken rule, and every rule raises the same invalidPolicy, so callers cannot
// tell which one failed.
void NativeAgentRiskContract::validate(const NativeAgentRiskPolicy& policy) {
    const auto invalid = [] { fail(NativeAgentRiskError::invalidPolicy); };
    // The set drops repeats, so a size difference reveals them: read, write, read gives 3 effects
    // but 2 distinct ones.
    const std::set<NativeAgentRiskEffect> distinct(policy.effects.begin(), policy.effects.end());
    if (policy.effects.empty() || policy.effects.size() > 5 || distinct.size() != policy.effects.size()) invalid();
    // Equal size together with the lookup of every signal below means the keys are exactly the
    // seven signal texts, with none missing and none extra. The lookup in evaluate depends on
    // this.
    if (policy.stopConditions.size() != NativeAgentRisk::allSignals.size()) invalid();
    for (const auto signal : NativeAgentRisk::allSignals) {
        if (!policy.stopConditions.contains(std::string(NativeAgentRisk::text(signal)))) invalid();
    }
    if (!NativeAgentWorkflowIdentifier::limitedText(policy.recoveryOwner)) invalid();
    for (const auto& [key, condition] : policy.stopConditions) {
        // The state is fully determined by the action: ask requires "needs_user_input", and any
        // other text is refused.
        if (condition.expectedState != NativeAgentRisk::expectedState(condition.action)) invalid();
    }
}

NativeAgentRiskContract::NativeAgentRiskContract(const NativeAgentAcceptanceContract& acceptance,
                                                 NativeAgentRiskPolicy policy)
    : policy_(std::move(policy)), acceptanceSHA256_(acceptance.sha256()) {
    const auto invalid = [] { fail(NativeAgentRiskError::invalidPolicy); };
    // Checks the member, since the parameter has already been moved from. It runs before sorting
    // and hashing, so no digest is made for a refused policy.
    validate(policy_);
    // Sorting by text makes the digest independent of the order in which effects were listed. All
    // five would become delete, external, read, sensitive_read, write, which is not the
    // enumeration order.
    std::sort(policy_.effects.begin(), policy_.effects.end(),
              [](auto left, auto right) { return NativeAgentRisk::text(left) < NativeAgentRisk::text(right); });
    // Run, role and acceptance digest are part of the hashed content, so the same policy under
    // another role yields another digest. Adding or renaming a key here changes every contract's
    // digest.
    const nlohmann::json basis = {{"schema", schema},
                                  {"runID", acceptance.runID()},
                                  {"roleID", acceptance.roleID()},
                                  {"acceptanceSHA256", acceptanceSHA256_},
                                  {"policy", policy_.toJSON()}};
    try {
        sha256_ = sha256Hex(NativeHandoffJSON::render(basis));
    } catch (const Error<NativeHandoffJSONInvalid>&) {
        invalid(); // a recovery owner that is not UTF-8 has no canonical form
    }
}

NativeAgentRiskReceipt
NativeAgentRiskContract::evaluate(const std::optional<NativeAgentRiskObservation>& observation) const {
    NativeAgentRiskReceipt receipt;
    receipt.riskPolicySHA256 = sha256_;
    receipt.recoveryOwner = policy_.recoveryOwner;
    receipt.retryPolicy = policy_.retryPolicy;
    // No observation is not the same as an empty one: here planning stays disallowed, while an
    // observation with no signals gives "no_reported_risk" and allows planning.
    if (!observation) {
        receipt.status = "unknown";
        return receipt;
    }
    const std::set<NativeAgentRiskSignal> distinct(observation->signals.begin(), observation->signals.end());
    // The digest ties the report to this exact contract; an observation made against another
    // policy, run or role is refused, not partly used.
    if (observation->riskPolicySHA256 != sha256_ || observation->signals.size() > NativeAgentRisk::allSignals.size() ||
        distinct.size() != observation->signals.size()) {
        fail(NativeAgentRiskError::invalidObservation);
    }
    for (const auto signal : observation->signals) {
        const std::string key(NativeAgentRisk::text(signal));
        // The at() call finds its key because the constructor validated that every signal has a
        // condition.
        receipt.branches.emplace(key, policy_.stopConditions.at(key));
    }
    // A single signal is enough for "held", whatever its action; the action is visible only in its
    // branch. The remaining flags keep their false defaults.
    receipt.status = receipt.branches.empty() ? "no_reported_risk" : "held";
    receipt.planningCandidateAllowed = receipt.branches.empty();
    return receipt;
}

} // namespace tavrix
