/*
 * Checks a message against a fixed table of required and forbidden keys for its kind, then returns
 * the digest of the whole message. validate() goes from the cheapest question to the deepest:
 * known kind, object, required keys, forbidden keys, grant flag, and finally the leaf values,
 * which digest() examines. The first failing stage throws, so later problems are not reported with
 * it. The key rules apply to the top level only; nested values are checked just for being
 * writable.
 */
#include "runtime/ports/NativeOperatingEnvelopeRuntime.hpp"

#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace tavrix::NativeOperatingEnvelopeRuntime {

namespace {

struct Rule {
    std::set<std::string> required;
    std::set<std::string> forbidden;
};

// The transparent comparator lets validate() look up a string_view without building a string. The
// sets inside each rule are ordered, which gives the error its sorted keys.
const std::map<std::string, Rule, std::less<>>& rules() {
    static const std::map<std::string, Rule, std::less<>> table = {
        {"OperatingRequest",
         {{"operation_id", "subject", "scope", "idempotency_key", "declared_authority"},
          {"raw_request", "secret", "implicit_grant"}}},
        {"ObservationReceipt",
         {{"subject", "observed_at", "freshness", "digest", "claim_boundary"},
          {"authenticated_activation", "effect_verified"}}},
        {"DecisionProposal", {{"options", "risk", "evidence_refs", "required_approval"}, {"silence_is_approval"}}},
        {"EffectReceipt",
         {{"operation_id", "correlation_id", "precondition", "postcondition", "outcome"},
          {"callback_is_independent_effect_proof"}}},
        {"PortFailure",
         {{"code", "preserved_state", "retry_policy", "review_required"}, {"automatic_retry", "source_deletion"}}},
    };
    return table;
}

// Every leaf a string, a finite number, a boolean or null; walked without recursion.
bool isWritable(const nlohmann::json& value) {
    // An explicit stack keeps deeply nested input from exhausting the call stack. It holds
    // pointers into the value, which stays unchanged during the walk.
    std::vector<const nlohmann::json*> pending{&value};
    while (!pending.empty()) {
        const nlohmann::json* current = pending.back();
        pending.pop_back();
        if (current->is_structured()) {
            for (const nlohmann::json& child : *current) {
                pending.push_back(&child);
            }
        } else if (current->is_number_float()) {
            // JSON has no form for NaN or infinity. Integers need no such test and pass in the
            // next branch.
            if (!std::isfinite(current->get<double>())) {
                return false;
            }
        } else if (!current->is_string() && !current->is_number() && !current->is_boolean() && !current->is_null()) {
            // What remains is nlohmann's binary or discarded value, neither of which is a JSON
            // leaf.
            return false;
        }
    }
    return true;
}

} // namespace

Error::Error(ErrorCase errorCase, std::vector<std::string> keys)
    : ::tavrix::Error<ErrorCase>(errorCase), keys_(std::move(keys)) {}

std::string digest(const nlohmann::json& value) {
    if (!value.is_structured() || !isWritable(value)) {
        throw Error(ErrorCase::invalidJSON);
    }
    return PlatformJSON::compactSortedSHA256(value);
}

std::string validate(std::string_view kind, const nlohmann::json& message) {
    const auto rule = rules().find(kind);
    if (rule == rules().end()) {
        throw Error(ErrorCase::unknownMessage);
    }
    // Without this test an array would be reported as missing its keys, since contains() is false
    // for anything but an object.
    if (!message.is_object()) {
        throw Error(ErrorCase::invalidJSON);
    }
    std::vector<std::string> missing;
    for (const std::string& key : rule->second.required) { // a set: already sorted
        // Presence is what counts: a required key holding null is accepted, and its value is not
        // looked at.
        if (!message.contains(key)) {
            missing.push_back(key);
        }
    }
    if (!missing.empty()) {
        throw Error(ErrorCase::missing, std::move(missing));
    }
    std::vector<std::string> forbidden;
    for (const std::string& key : rule->second.forbidden) {
        // The key alone is refused, whatever it holds, so "secret" set to null or false still
        // fails.
        if (message.contains(key)) {
            forbidden.push_back(key);
        }
    }
    if (!forbidden.empty()) {
        throw Error(ErrorCase::forbidden, std::move(forbidden));
    }
    const auto grant = message.find("instruction_is_grant");
    // The type is tested first because get<bool>() throws on a non-boolean. Only a boolean true is
    // refused here.
    if (grant != message.end() && grant->is_boolean() && grant->get<bool>()) {
        throw Error(ErrorCase::instructionIsGrant);
    }
    // Can still throw invalidJSON, for example when a nested number is infinite.
    return digest(message);
}

} // namespace tavrix::NativeOperatingEnvelopeRuntime
