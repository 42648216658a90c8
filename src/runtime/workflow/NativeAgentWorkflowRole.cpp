/*
 * Converts workflow roles, their skills and their input bindings to and from stored JSON, and
 * checks a role's bindings against its dependencies. The conversions nest: a role hands each
 * skill, criterion, policy and binding to that type's own toJSON or fromJSON. Decoding does not
 * run the binding check, so a caller that needs the binding rules must call validate itself.
 * Absent optional members are left out of the output, which keeps an absent list distinct from an
 * empty one.
 */
#include "runtime/workflow/NativeAgentWorkflowRole.hpp"

#include "runtime/json/JSONDecoding.hpp"

#include <algorithm>
#include <set>

namespace tavrix {

namespace {

// Hands back a reference into `object`, so the parsed JSON must outlive its use. The array test
// matters because looping over a JSON object would walk its members instead of failing.
const nlohmann::json& requiredArray(const nlohmann::json& object, std::string_view key) {
    const auto& value = JSONDecoding::required(object, key);
    if (!value.is_array()) fail(JSONDecodingError::typeMismatch, std::string(key) + ": Expected an array");
    return value;
}

template <class T>
nlohmann::json list(const std::vector<T>& values) {
    // Started as an array on purpose: a default JSON value is null, so an empty vector would
    // otherwise be stored as null and not as [].
    auto out = nlohmann::json::array();
    for (const auto& value : values)
        out.push_back(value.toJSON());
    return out;
}

} // namespace

namespace NativeAgentWorkflowField {
bool valid(std::string_view text) noexcept {
    // The emptiness test must precede front(). "step-1" passes, while "1step", "-step" and "Step"
    // fail on the first character.
    if (text.empty() || text.size() > 64 || text.front() < 'a' || text.front() > 'z') return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; });
}
} // namespace NativeAgentWorkflowField

nlohmann::json NativeAgentWorkflowSkill::toJSON() const {
    nlohmann::json out = {{"id", id}, {"instructions", instructions}, {"sha256", sha256}};
    if (sourceBinding) out["sourceBinding"] = sourceBinding->toJSON();
    return out;
}

NativeAgentWorkflowSkill NativeAgentWorkflowSkill::fromJSON(const nlohmann::json& json) {
    const auto& object = JSONDecoding::object(json);
    NativeAgentWorkflowSkill out;
    out.id = JSONDecoding::requiredString(object, "id");
    out.instructions = JSONDecoding::requiredString(object, "instructions");
    out.sha256 = JSONDecoding::requiredString(object, "sha256");
    // The digest is read as plain text and not compared with the instructions here.
    if (const auto* binding = JSONDecoding::optional(object, "sourceBinding")) {
        out.sourceBinding = NativeSkillSourceBinding::fromJSON(*binding);
    }
    return out;
}

nlohmann::json NativeAgentWorkflowInputBinding::toJSON() const {
    return {{"source_step", sourceStep},
            {"source_field", sourceField},
            {"target_field", targetField},
            {"required_state", requiredState}};
}

NativeAgentWorkflowInputBinding NativeAgentWorkflowInputBinding::fromJSON(const nlohmann::json& json) {
    const auto& object = JSONDecoding::object(json);
    return {JSONDecoding::requiredString(object, "source_step"), JSONDecoding::requiredString(object, "source_field"),
            JSONDecoding::requiredString(object, "target_field"),
            JSONDecoding::requiredString(object, "required_state")};
}

void NativeAgentWorkflowInputBinding::validate(
    const std::optional<std::vector<NativeAgentWorkflowInputBinding>>& bindings,
    const std::vector<std::string>& dependencies) {
    if (!bindings) return;
    const auto invalid = [] { fail(NativeAgentWorkflowError::invalidRole); };
    if (bindings->size() > 128) invalid();
    // These sets hold views into the two arguments and collapse repeats, so several bindings may
    // draw on one source step.
    std::set<std::string_view> sources;
    for (const auto& binding : *bindings)
        sources.insert(binding.sourceStep);
    const std::set<std::string_view> required(dependencies.begin(), dependencies.end());
    // Equality works in both directions. With dependencies a and b, bindings from a alone fail,
    // and so does an extra binding from c. A list that is present but empty passes just when there
    // are no dependencies.
    if (sources != required) invalid();
    std::set<std::string_view> targets;
    for (const auto& binding : *bindings) {
        // Two bindings that fill the same target field would compete for one value, so the second
        // is refused even if both name the same source.
        if (!targets.insert(binding.targetField).second) invalid();
    }
    for (const auto& binding : *bindings) {
        if (!NativeAgentWorkflowField::valid(binding.sourceStep) ||
            !NativeAgentWorkflowField::valid(binding.sourceField) ||
            !NativeAgentWorkflowField::valid(binding.targetField)) {
            invalid();
        }
        // The states are matched exactly, including case; any other text is refused.
        if (binding.requiredState != "reported" && binding.requiredState != "effect_verified" &&
            binding.requiredState != "artifact_snapshot_verified") {
            invalid();
        }
    }
}

nlohmann::json NativeAgentWorkflowRole::toJSON() const {
    nlohmann::json out = {{"id", id},
                          {"prompt", prompt},
                          {"provider", rawValue(provider)},
                          {"dependencies", dependencies},
                          {"skills", list(skills)},
                          {"stopOnFailure", stopOnFailure}};
    // A present but empty list is written as [], so it yields a different stored form than an
    // absent one, and with it different content for the plan digest taken over roles.
    if (acceptance) out["acceptance"] = list(*acceptance);
    if (riskPolicy) out["riskPolicy"] = riskPolicy->toJSON();
    if (inputBindings) out["inputBindings"] = list(*inputBindings);
    return out;
}

NativeAgentWorkflowRole NativeAgentWorkflowRole::fromJSON(const nlohmann::json& json) {
    const auto& object = JSONDecoding::object(json);
    NativeAgentWorkflowRole out;
    out.id = JSONDecoding::requiredString(object, "id");
    out.prompt = JSONDecoding::requiredString(object, "prompt");
    const auto provider = fromRawValue<NativeTaskExecutionProvider>(JSONDecoding::requiredString(object, "provider"));
    // An unknown provider fails the decoding; falling back to the member's default would run the
    // role elsewhere than stored.
    if (!provider) JSONDecoding::corrupted("provider", "Unknown provider");
    out.provider = *provider;
    out.dependencies = JSONDecoding::strings(JSONDecoding::required(object, "dependencies"), "dependencies");
    for (const auto& skill : requiredArray(object, "skills"))
        out.skills.push_back(NativeAgentWorkflowSkill::fromJSON(skill));
    out.stopOnFailure = JSONDecoding::boolean(JSONDecoding::required(object, "stopOnFailure"), "stopOnFailure");
    out.acceptance = JSONDecoding::optionalRecords<NativeAgentAcceptanceCriterion>(object, "acceptance");
    if (const auto* policy = JSONDecoding::optional(object, "riskPolicy")) {
        out.riskPolicy = NativeAgentRiskPolicy::fromJSON(*policy);
    }
    out.inputBindings = JSONDecoding::optionalRecords<NativeAgentWorkflowInputBinding>(object, "inputBindings");
    return out;
}

} // namespace tavrix
