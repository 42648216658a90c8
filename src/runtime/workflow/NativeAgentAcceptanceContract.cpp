/*
 * Turns a role's acceptance criteria into a digested contract and judges supplied values against
 * it. Construction validates, sorts by criterion id and hashes the canonical JSON, and that digest
 * then ties every observation to this exact contract. Evaluation refuses input that does not
 * belong to the contract and otherwise records a result per criterion and one overall status.
 * Typed text becomes a comparable value through the strict object reader, and the JSON conversions
 * check shape only, leaving the rules to validation.
 */
#include "runtime/workflow/NativeAgentAcceptanceContract.hpp"

#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"
#include "runtime/workflow/NativeAgentWorkflowScan.hpp"

#include <algorithm>
#include <set>

namespace tavrix {

namespace NativeAgentWorkflowIdentifier {

bool valid(std::string_view text) noexcept {
    // The empty check must come first, since front() on an empty view is undefined.
    if (text.empty() || text.size() > 48) return false;
    if (text.front() < 'a' || text.front() > 'z') return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; });
}

// The size counts bytes of the untrimmed text, so surrounding blanks use up the limit and
// multi-byte characters count more than once.
bool limitedText(std::string_view text) { return text.size() <= 512 && !unicode::isBlank(text); }

} // namespace NativeAgentWorkflowIdentifier

namespace {

using AcceptanceError = NativeAgentAcceptanceError;

// Canonical byte length of a value; a value with no canonical form counts as too long.
bool withinValueLimit(const NativeCanonicalJSON& value) {
    // The limit applies to the canonical form, not to the text the value was read from; exactly
    // 4096 bytes still passes. Turning the canonicalizer's failure into false lets each caller
    // report its own error case.
    try {
        return NativeHandoffJSON::canonical(value.toJSON()).size() <= NativeAgentAcceptanceContract::maximumValueBytes;
    } catch (const Error<NativeHandoffJSONInvalid>&) {
        return false;
    }
}

} // namespace

// These keys and values are part of the contract digest, so renaming a key or adding a field
// changes the digest of every contract and stops observations made under the old one from
// matching.
nlohmann::json NativeAgentAcceptanceCriterion::toJSON() const {
    return {{"criterion_id", criterionID},
            {"artifact_id", artifactID},
            {"expected", expected.toJSON()},
            {"rule", rule},
            {"evidence_source", evidenceSource},
            {"author", author},
            {"version", version}};
}

NativeAgentAcceptanceCriterion NativeAgentAcceptanceCriterion::fromJSON(const nlohmann::json& json) {
    const auto& object = JSONDecoding::object(json);
    NativeAgentAcceptanceCriterion out;
    out.criterionID = JSONDecoding::requiredString(object, "criterion_id");
    out.artifactID = JSONDecoding::requiredString(object, "artifact_id");
    // The expected value may be JSON null itself: the key must be there, its value is taken as it is.
    out.expected = NativeCanonicalJSON::fromJSON(JSONDecoding::present(object, "expected"));
    out.rule = JSONDecoding::requiredString(object, "rule");
    out.evidenceSource = JSONDecoding::requiredString(object, "evidence_source");
    out.author = JSONDecoding::requiredString(object, "author");
    out.version = JSONDecoding::requiredString(object, "version");
    return out;
}

// Receipt keys are camelCase, unlike the snake_case of the criteria, and must stay the same as
// those fromJSON requires.
nlohmann::json NativeAgentAcceptanceReceipt::toJSON() const {
    return {{"acceptanceSHA256", acceptanceSHA256},
            {"status", status},
            {"checks", checks},
            {"claimScope", claimScope},
            {"evidenceInspected", evidenceInspected},
            {"approvalAuthenticated", approvalAuthenticated},
            {"effectVerified", effectVerified},
            {"completionClaimAllowed", completionClaimAllowed}};
}

NativeAgentAcceptanceReceipt NativeAgentAcceptanceReceipt::fromJSON(const nlohmann::json& json) {
    const auto& object = JSONDecoding::object(json);
    NativeAgentAcceptanceReceipt out;
    out.acceptanceSHA256 = JSONDecoding::requiredString(object, "acceptanceSHA256");
    out.status = JSONDecoding::requiredString(object, "status");
    const auto& checks = JSONDecoding::object(JSONDecoding::required(object, "checks"));
    out.checks.clear();
    // An empty checks object is accepted, but a check whose value is not a string fails the whole
    // read.
    for (const auto& [key, value] : checks.items())
        out.checks.emplace(key, JSONDecoding::string(value, key));
    out.claimScope = JSONDecoding::requiredString(object, "claimScope");
    out.evidenceInspected =
        JSONDecoding::boolean(JSONDecoding::required(object, "evidenceInspected"), "evidenceInspected");
    out.approvalAuthenticated =
        JSONDecoding::boolean(JSONDecoding::required(object, "approvalAuthenticated"), "approvalAuthenticated");
    out.effectVerified = JSONDecoding::boolean(JSONDecoding::required(object, "effectVerified"), "effectVerified");
    out.completionClaimAllowed =
        JSONDecoding::boolean(JSONDecoding::required(object, "completionClaimAllowed"), "completionClaimAllowed");
    return out;
}

void NativeAgentAcceptanceContract::validate(std::string_view runID, std::string_view roleID,
                                             const std::vector<NativeAgentAcceptanceCriterion>& criteria) {
    using namespace NativeAgentWorkflowIdentifier;
    if (!valid(runID) || !valid(roleID)) fail(AcceptanceError::invalidCriteria);
    if (criteria.empty() || criteria.size() > maximumCriteria) fail(AcceptanceError::invalidCriteria);
    // The set holds views into the criteria, which stay unchanged for the length of this call, so
    // no id is copied.
    std::set<std::string_view> ids;
    for (const auto& criterion : criteria) {
        if (!ids.insert(criterion.criterionID).second) fail(AcceptanceError::invalidCriteria);
    }
    for (const auto& criterion : criteria) {
        // "exact_json" is the only rule accepted, and evaluate relies on that: it compares for
        // equality without looking at the rule.
        if (!valid(criterion.criterionID) || !valid(criterion.artifactID) || criterion.rule != "exact_json" ||
            !limitedText(criterion.evidenceSource) || !limitedText(criterion.author) ||
            !limitedText(criterion.version) || !withinValueLimit(criterion.expected)) {
            fail(AcceptanceError::invalidCriteria);
        }
    }
}

NativeAgentAcceptanceContract::NativeAgentAcceptanceContract(std::string runID, std::string roleID,
                                                             std::vector<NativeAgentAcceptanceCriterion> criteria)
    : runID_(std::move(runID)), roleID_(std::move(roleID)), criteria_(std::move(criteria)) {
    // Checks the members, because the parameters have already been moved from. It runs before
    // sorting and hashing, so a refused contract is never digested.
    validate(runID_, roleID_, criteria_);
    // Sorting makes the digest independent of the order the criteria were given in: "b", "a" and
    // "a", "b" hash alike. Ids are unique by now, so no tie can leave the order open.
    std::sort(criteria_.begin(), criteria_.end(),
              [](const auto& left, const auto& right) { return left.criterionID < right.criterionID; });
    auto encoded = nlohmann::json::array();
    for (const auto& criterion : criteria_)
        encoded.push_back(criterion.toJSON());
    // Run and role are hashed too, so the same criteria under another role give a different digest
    // and their observations are not interchangeable.
    const nlohmann::json basis = {
        {"schema", schema}, {"runID", runID_}, {"roleID", roleID_}, {"criteria", std::move(encoded)}};
    try {
        sha256_ = sha256Hex(NativeHandoffJSON::render(basis));
    } catch (const Error<NativeHandoffJSONInvalid>&) {
        fail(AcceptanceError::invalidCriteria); // a text that is not UTF-8 has no canonical form
    }
}

NativeAgentAcceptanceReceipt NativeAgentAcceptanceContract::evaluate(
    const std::map<std::string, NativeAgentAcceptanceObservation>& observations) const {
    // The loop further down walks the criteria and would never notice an observation with an
    // unknown id, so these are refused first.
    for (const auto& entry : observations) {
        const std::string& id = entry.first;
        const bool known = std::any_of(criteria_.begin(), criteria_.end(),
                                       [&](const auto& criterion) { return criterion.criterionID == id; });
        if (!known) fail(AcceptanceError::invalidObservation);
    }
    // Only the digest, checks and status are filled in; the claim scope and the four flags keep
    // their defaults, even when every value matches.
    NativeAgentAcceptanceReceipt receipt;
    receipt.acceptanceSHA256 = sha256_;
    bool anyMismatch = false;
    bool anyUnknown = false;
    for (const auto& criterion : criteria_) {
        const auto found = observations.find(criterion.criterionID);
        // A missing observation is not an error: the criterion is marked "unknown" and the rest
        // are still compared.
        if (found == observations.end()) {
            receipt.checks.emplace(criterion.criterionID, "unknown");
            anyUnknown = true;
            continue;
        }
        const auto& observation = found->second;
        // A wrong digest, source or size ends the whole evaluation without a receipt and is not
        // counted as a mismatch, which is kept for properly bound values that differ.
        if (observation.acceptanceSHA256 != sha256_ || observation.evidenceSource != criterion.evidenceSource ||
            !withinValueLimit(observation.value)) {
            fail(AcceptanceError::invalidObservation);
        }
        const bool match = observation.value == criterion.expected;
        receipt.checks.emplace(criterion.criterionID, match ? "match" : "mismatch");
        anyMismatch = anyMismatch || !match;
    }
    // A mismatch outranks a gap: with a matching, b missing and c different the status is
    // "mismatch", and without c it is "unknown". Since a contract has at least one criterion,
    // "values_match" is never reached with nothing compared.
    receipt.status = anyMismatch ? "mismatch" : anyUnknown ? "unknown" : "values_match";
    return receipt;
}

NativeCanonicalJSON NativeAgentAcceptanceContract::parseSubmittedValue(std::string_view text) {
    if (unicode::isBlank(text) || text.size() > maximumValueBytes) fail(AcceptanceError::invalidObservation);
    // Depth is measured on the text as given, before the parser sees it, so the wrapper object
    // added below does not use up a level.
    if (!NativeAgentWorkflowScan::nestingWithin(text, maximumDepth)) fail(AcceptanceError::invalidObservation);
    // The reader takes an object, so the text is wrapped as its one member; a bare 5 becomes
    // {"value":5}.
    std::string wrapped = "{\"value\":";
    wrapped.append(text);
    wrapped.push_back('}');
    const auto object = NativeHandoffJSON::object(toBytes(wrapped));
    // Text can close its value and add members of its own: 1,"x":2 wraps to an object with two
    // keys and is refused here.
    if (object.size() != 1 || !object.contains("value")) fail(AcceptanceError::invalidObservation);
    return NativeCanonicalJSON::fromJSON(object.at("value"));
}

} // namespace tavrix
