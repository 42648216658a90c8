#include "workflow/NativeAgentWorkflowPlan.hpp"

#include "foundation/Sha256.hpp"
#include "foundation/Unicode.hpp"
#include "json/JSONDecoding.hpp"
#include "json/NativeHandoffJSON.hpp"
#include "json/NativeJSONSetting.hpp"
#include "workflow/NativeAgentWorkflowScan.hpp"

#include <algorithm>
#include <initializer_list>
#include <set>

namespace tavrix {

namespace {

using WorkflowError = NativeAgentWorkflowError;
using Keys = std::initializer_list<std::string_view>;

[[noreturn]] void invalidRole() { fail(WorkflowError::invalidRole); }
[[noreturn]] void invalidPolicy() { fail(NativeAgentRiskError::invalidPolicy); }

bool within(const nlohmann::json& value, Keys allowed) {
    if (!value.is_object()) return false;
    for (const auto& [key, member] : value.items()) {
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) return false;
    }
    return true;
}

// An object whose keys all lie in `allowed`, else invalidRole.
void check(const nlohmann::json& value, Keys allowed) {
    if (!within(value, allowed)) invalidRole();
}

// An array of at most `maximum` objects, each with exactly the `allowed` keys.
void exactObjects(const nlohmann::json& value, Keys allowed, std::size_t minimum, std::size_t maximum) {
    if (!value.is_array() || value.size() < minimum || value.size() > maximum) invalidRole();
    for (const auto& entry : value) {
        if (!within(entry, allowed) || entry.size() != allowed.size()) invalidRole();
    }
}

const Keys bindingKeys{"source_step", "source_field", "target_field", "required_state"};
const Keys criterionKeys{"criterion_id", "artifact_id", "expected", "rule", "evidence_source", "author", "version"};
const Keys policyKeys{"effects", "data_classification", "stop_conditions", "recovery_owner", "retry_policy"};

// The document parsed once. The integer-only reader parses as it checks, so it is tried
// first; when it refuses a number the plain parse stands in and the refusal is kept, to be
// raised at the first step that calls for integer-only reading (a document that never does
// is read without it). Either way each step sees what reading the document again would give.
class ParsedDocument {
public:
    explicit ParsedDocument(const Bytes& document) {
        try {
            value_ = NativeHandoffJSON::object(document);
        } catch (const Error<NativeHandoffJSONInvalid>& error) {
            if (error.code() != NativeHandoffJSONInvalid::unsupportedNumber) throw;
            refusal_ = error;
            value_ = nlohmann::json::parse(document.begin(), document.end());
        }
    }
    [[nodiscard]] const nlohmann::json& value() const noexcept { return value_; }
    void requireIntegers() const {
        if (refusal_) throw *refusal_;
    }

private:
    nlohmann::json value_;
    std::optional<Error<NativeHandoffJSONInvalid>> refusal_;
};

void checkRiskPolicy(const nlohmann::json& role, const nlohmann::json& policy) {
    check(policy, policyKeys);
    if (policy.size() != policyKeys.size() || !role.contains("acceptance")) invalidPolicy();
    const auto found = policy.find("stop_conditions");
    if (found == policy.end() || !found->is_object()) invalidPolicy();
    std::set<std::string> keys;
    for (const auto& [key, condition] : found->items()) keys.insert(key);
    std::set<std::string> signals;
    for (const auto signal : NativeAgentRisk::allSignals) signals.emplace(NativeAgentRisk::text(signal));
    if (keys != signals) invalidPolicy();
    for (const auto& [key, condition] : found->items()) {
        check(condition, {"action", "expected_state"});
        if (condition.size() != 2) invalidPolicy();
    }
}

NativeAgentWorkflowSkill readSkill(const nlohmann::json& json) {
    const auto& object = JSONDecoding::object(json);
    NativeAgentWorkflowSkill skill;
    skill.id = JSONDecoding::requiredString(object, "id");
    skill.instructions = JSONDecoding::requiredString(object, "instructions");
    const auto digest = JSONDecoding::optionalString(object, "sha256");
    skill.sha256 = digest ? *digest : sha256Hex(skill.instructions);
    if (const auto* binding = JSONDecoding::optional(object, "sourceBinding")) {
        skill.sourceBinding = NativeSkillSourceBinding::fromJSON(*binding);
    }
    return skill;
}

template <class T>
std::optional<std::vector<T>> optionalList(const nlohmann::json& object, std::string_view key) {
    const auto* value = JSONDecoding::optional(object, key);
    if (!value) return std::nullopt;
    if (!value->is_array()) fail(JSONDecodingError::typeMismatch, std::string(key) + ": Expected an array");
    std::vector<T> out;
    for (const auto& entry : *value) out.push_back(T::fromJSON(entry));
    return out;
}

NativeAgentWorkflowRole readRole(const nlohmann::json& json) {
    const auto& object = JSONDecoding::object(json);
    NativeAgentWorkflowRole role;
    role.id = JSONDecoding::requiredString(object, "id");
    role.prompt = JSONDecoding::requiredString(object, "prompt");
    const auto providerText = JSONDecoding::requiredString(object, "provider");
    const auto provider = fromRawValue<NativeTaskExecutionProvider>(providerText);
    if (!provider) JSONDecoding::corrupted("provider", "Unknown provider");
    role.provider = *provider;
    if (const auto* dependencies = JSONDecoding::optional(object, "dependencies")) {
        role.dependencies = JSONDecoding::strings(*dependencies, "dependencies");
    }
    const auto& skills = JSONDecoding::required(object, "skills");
    if (!skills.is_array()) fail(JSONDecodingError::typeMismatch, "skills: Expected an array");
    for (const auto& skill : skills) role.skills.push_back(readSkill(skill));
    if (const auto* stop = JSONDecoding::optional(object, "stopOnFailure")) {
        role.stopOnFailure = JSONDecoding::boolean(*stop, "stopOnFailure");
    } else {
        role.stopOnFailure = false;
    }
    role.acceptance = optionalList<NativeAgentAcceptanceCriterion>(object, "acceptance");
    if (const auto* policy = JSONDecoding::optional(object, "riskPolicy")) {
        role.riskPolicy = NativeAgentRiskPolicy::fromJSON(*policy);
    }
    role.inputBindings = optionalList<NativeAgentWorkflowInputBinding>(object, "inputBindings");
    return role;
}

} // namespace

NativeAgentWorkflowPlan NativeAgentWorkflowPlan::decode(ByteView document) { return decode(document, false, false); }

NativeAgentWorkflowPlan NativeAgentWorkflowPlan::decode(ByteView document, bool allowEmptySkillDrafts,
                                                        bool allowStaleReviewedIntake) {
    const std::string_view text(reinterpret_cast<const char*>(document.data()), document.size());
    if (text.empty() || text.size() > maximumBytes || !unicode::isValidUtf8(text)) invalidRole();
    if (!NativeAgentWorkflowScan::nestingWithin(text, maximumDepth)) invalidRole();
    const ParsedDocument integers(Bytes(document.begin(), document.end()));
    const auto& parsed = integers.value();

    check(parsed, {"schema", "runID", "goal", "roles", "reviewedIntake"});
    if (parsed.contains("reviewedIntake")) {
        if (!parsed.at("reviewedIntake").is_object()) fail(WorkflowError::invalidReviewedIntake);
        integers.requireIntegers();
    }
    const auto roles = parsed.find("roles");
    if (roles == parsed.end() || !roles->is_array()) invalidRole();
    if (roles->size() > maximumRoles || (roles->empty() && !allowEmptySkillDrafts)) invalidRole();
    for (const auto& role : *roles) {
        check(role, {"id", "prompt", "provider", "dependencies", "skills", "stopOnFailure", "acceptance", "riskPolicy",
                     "inputBindings"});
        if (role.contains("inputBindings")) {
            integers.requireIntegers();
            exactObjects(role.at("inputBindings"), bindingKeys, 0, 128);
        }
        const auto skills = role.find("skills");
        if (skills == role.end() || !skills->is_array() || (skills->empty() && !allowEmptySkillDrafts)) invalidRole();
        for (const auto& skill : *skills) {
            check(skill, {"id", "instructions", "sha256", "sourceBinding"});
            if (skill.contains("sourceBinding")) NativeSkillSourceBinding::validateJSON(skill.at("sourceBinding"));
        }
        if (role.contains("acceptance")) {
            exactObjects(role.at("acceptance"), criterionKeys, 1, NativeAgentAcceptanceContract::maximumCriteria);
            // Expected values are digested: a fraction is refused here as a number the
            // digest cannot take, before the typed reading could report it otherwise.
            integers.requireIntegers();
        }
        if (role.contains("riskPolicy")) checkRiskPolicy(role, role.at("riskPolicy"));
    }

    const auto& object = JSONDecoding::object(parsed);
    const auto schemaText = JSONDecoding::requiredString(object, "schema");
    NativeAgentWorkflowPlan plan;
    plan.runID = JSONDecoding::requiredString(object, "runID");
    plan.goal = JSONDecoding::requiredString(object, "goal");
    for (const auto& role : *roles) plan.roles.push_back(readRole(role));
    if (const auto* intake = JSONDecoding::optional(object, "reviewedIntake")) {
        plan.reviewedIntake = NativeAgentWorkflowReviewedIntake::fromJSON(*intake);
    }
    if (schemaText != schema) invalidRole();

    // Every role's contracts must build; the reader keeps none of them, so their checks run
    // without the digests (which cannot fail on text a JSON parser gave).
    for (const auto& role : plan.roles) {
        if (!role.acceptance) continue;
        NativeAgentAcceptanceContract::validate(plan.runID, role.id, *role.acceptance);
        if (role.riskPolicy) NativeAgentRiskContract::validate(*role.riskPolicy);
    }
    for (const auto& role : plan.roles) NativeAgentWorkflowInputBinding::validate(role.inputBindings, role.dependencies);
    if (plan.reviewedIntake && !allowStaleReviewedIntake) {
        plan.reviewedIntake->validate(plan.runID, plan.goal, plan.roles);
    }
    return plan;
}

} // namespace tavrix
