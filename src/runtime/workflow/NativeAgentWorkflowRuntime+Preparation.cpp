// Role preparation: the task input a role's agent receives, its approval scope, and the two
// gates every preparation and execution passes (the risk observation and the re-read of
// bound skills).
#include "runtime/broker/NativeTaskExecutionBrokerError.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/workflow/NativeAgentWorkflowRuntime.hpp"

#include <algorithm>
#include <set>

namespace tavrix {

namespace {
using WorkflowError = NativeAgentWorkflowError;
// Looked up among a binding's document digests. A digest recorded under this path is handed to the
// fresh capture in checkSkillCaptures.
constexpr std::string_view manifestPath = "references/reading-manifest.json";
} // namespace

// Collects the predecessor values a role's bindings name, keyed by target field. The result is
// complete or the call throws: one unmet binding fails the whole role. readyRoleIDs uses that
// throw as its readiness test, and taskInput calls this again to get the values.
std::map<std::string, nlohmann::json>
NativeAgentWorkflowRuntime::resolvedInputs(const NativeAgentWorkflowRole& role) const {
    std::map<std::string, nlohmann::json> selected;
    if (!role.inputBindings) return selected;
    NativeAgentWorkflowInputBinding::validate(role.inputBindings, role.dependencies);
    for (const auto& binding : *role.inputBindings) {
        const auto state = states_.find(binding.sourceStep);
        const auto completion = completions_.find(binding.sourceStep);
        // The state map and the stored completion must both say succeeded. Output longer than
        // maximumPredecessorOutputBytes also makes the source unusable, so the dependent role
        // stays unready.
        if (state == states_.end() || state->second != "succeeded" || completion == completions_.end() ||
            completion->second.state != "succeeded" || completion->second.text.size() > maximumPredecessorOutputBytes) {
            fail(WorkflowError::notReady);
        }
        nlohmann::json value;
        if (binding.requiredState == "artifact_snapshot_verified") {
            const auto snapshot = inputSnapshots_.find(binding.sourceStep);
            // The snapshot must have been taken for exactly this completion. One taken for a
            // different result of the same step does not count.
            if (snapshot == inputSnapshots_.end() || !(snapshot->second.completion == completion->second)) {
                fail(WorkflowError::notReady);
            }
            const auto contract = acceptanceContract(binding.sourceStep);
            // Ties the snapshot's receipt to the acceptance contract as it stands now. A receipt
            // issued under other criteria has another digest and is refused.
            if (!contract || contract->sha256() != snapshot->second.snapshot.receipt.acceptanceSHA256) {
                fail(WorkflowError::notReady);
            }
            const auto& values = snapshot->second.snapshot.values;
            const auto found = values.find(binding.sourceField);
            if (found == values.end()) fail(WorkflowError::notReady);
            value = found->second.toJSON();
        } else if (binding.requiredState == "reported") {
            // Reads the field from the agent's own output, which must be a JSON object. With text
            // {"count":3}, source field "count" and target field "n", the role receives n = 3. A
            // field that is present but null is passed on as null, while an absent one fails.
            const auto& text = completion->second.text;
            NativeJSONSetting::validateObject(asBytes(text));
            const auto parsed = nlohmann::json::parse(text);
            if (!parsed.is_object()) fail(WorkflowError::notReady);
            const auto found = parsed.find(binding.sourceField);
            if (found == parsed.end()) fail(WorkflowError::notReady);
            value = *found;
        } else {
            // A required state with no branch here fails, so a new one has to be handled above
            // before a binding can use it.
            fail(WorkflowError::notReady);
        }
        selected[binding.targetField] = std::move(value);
    }
    return selected;
}

// Builds the JSON text a role's agent works from. Keys and dependencies are sorted, so the text
// does not depend on the order in which dependencies were listed. Skills and bindings keep the
// role's own order.
std::string NativeAgentWorkflowRuntime::taskInput(const NativeAgentWorkflowRole& role) const {
    nlohmann::json input = nlohmann::json::object();
    input["goal"] = goal_;
    input["role"] = role.id;
    input["task"] = role.prompt;
    auto skills = nlohmann::json::array();
    for (const auto& skill : role.skills)
        skills.push_back(skill.toJSON());
    input["skills"] = std::move(skills);
    // Sorts a copy, leaving the role's list as declared: dependencies "review", "build" are
    // reported as "build", "review".
    auto dependencies = role.dependencies;
    std::sort(dependencies.begin(), dependencies.end());
    auto outputs = nlohmann::json::array();
    for (const auto& dependency : dependencies) {
        const auto completion = completions_.find(dependency);
        // A dependency without a stored completion still gets an entry, with empty text, so the
        // array matches the dependency list one to one.
        outputs.push_back({{"reported_output", completion != completions_.end() ? completion->second.text : ""},
                           {"role_id", dependency}});
    }
    input["predecessor_outputs"] = std::move(outputs);
    input["boundary"] = boundaryText;
    if (role.inputBindings) {
        auto selected = nlohmann::json::object();
        // Bindings are resolved afresh here, so one that no longer holds throws instead of
        // yielding a partial input.
        for (auto& [field, value] : resolvedInputs(role))
            selected[field] = std::move(value);
        input["selected_predecessor_inputs"] = std::move(selected);
        auto bindings = nlohmann::json::array();
        // A set, so two bindings on the same verified step add its receipt once, and receipts come
        // out in step ID order.
        std::set<std::string> verifiedSources;
        for (const auto& binding : *role.inputBindings) {
            bindings.push_back(binding.toJSON());
            if (binding.requiredState == "artifact_snapshot_verified") verifiedSources.insert(binding.sourceStep);
        }
        input["input_bindings"] = std::move(bindings);
        if (!verifiedSources.empty()) {
            auto observations = nlohmann::json::array();
            for (const auto& source : verifiedSources) {
                const auto snapshot = inputSnapshots_.find(source);
                if (snapshot == inputSnapshots_.end()) fail(WorkflowError::notReady);
                observations.push_back(snapshot->second.snapshot.receipt.toJSON(
                    NativeArtifactVerificationReceipt::DateForm::referenceDateSeconds));
            }
            input["verified_input_observations"] = std::move(observations);
            input["verified_input_boundary"] = verifiedInputBoundaryText;
        }
        // A role with bindings sees the fields it selected, not the full text of its predecessors.
        input.erase("predecessor_outputs");
    }
    if (reviewedIntake_) input["reviewed_intake"] = reviewedIntake_->toJSON();
    if (const auto acceptance = acceptanceContract(role.id)) {
        auto criteria = nlohmann::json::array();
        for (const auto& criterion : acceptance->criteria())
            criteria.push_back(criterion.toJSON());
        input["acceptance"] = std::move(criteria);
        input["acceptance_sha256"] = acceptance->sha256();
    }
    if (const auto risk = riskContract(role.id)) {
        input["risk_policy"] = risk->policy().toJSON();
        input["risk_policy_sha256"] = risk->sha256();
    }
    auto text = PlatformJSON::compactSorted(input, PlatformJSON::Slash::unescaped);
    // The limit applies to the finished text in bytes, counting JSON escapes and keys as well as
    // the goal and prompt. A text of exactly maximumInputBytes passes.
    if (text.size() > maximumInputBytes || !unicode::isValidUtf8(text)) fail(WorkflowError::invalidRole);
    return text;
}

// Throws unless the run has a journal, the role has both contracts, and a fresh evaluation allows
// it. evaluateRisk stores its receipt before returning, so the receipt of a held role can still be
// read after the throw.
void NativeAgentWorkflowRuntime::checkRisk(const std::string& roleID) {
    if (!journal_ || !acceptanceContract(roleID) || !riskContract(roleID)) {
        fail(WorkflowError::executionContractRequired);
    }
    const auto receipt = evaluateRisk(roleID);
    if (!receipt.planningCandidateAllowed) fail(NativeAgentRiskError::held);
}

// Captures the skills again from the given sources and compares. Each skill in the list must have
// a source binding, since it is dereferenced unchecked; checkSkillSources filters for that.
void NativeAgentWorkflowRuntime::checkSkillCaptures(const std::vector<NativeAgentWorkflowSkill>& bound,
                                                    const std::vector<NativeSkillCatalog::Source>& sources) {
    for (const auto& skill : bound) {
        const auto& binding = *skill.sourceBinding;
        binding.validateStructure();
        std::optional<std::string> manifest;
        if (const auto entry = binding.documentSHA256.find(std::string(manifestPath));
            entry != binding.documentSHA256.end()) {
            manifest = entry->second;
        }
        const auto captured =
            NativeSkillSourceBinding::capture(binding.selection, binding.conditionalDocumentIDs, sources, manifest, {});
        // Both halves must match: the binding, with its recorded document digests, and the
        // instruction text the agent would be given.
        if (!(captured.binding == binding) || captured.instructions != skill.instructions) {
            fail(NativeSkillSourceError::changedSource);
        }
    }
}

// Undoes a pending preparation once a skill check has failed, so that an approval cannot rest on
// the earlier prompt.
void NativeAgentWorkflowRuntime::withdrawAfterSkillFailure(const std::string& roleID) {
    if (const auto preview = previews_.find(roleID); preview != previews_.end()) {
        // Copied because erasing the preview destroys the scope that the coordinator still needs.
        const auto scope = preview->second.scope;
        previews_.erase(preview);
        coordinator_->cancelExecutionApprovalPreparation(scope);
        // A role in another state keeps it; only a waiting one returns to the queue.
        if (states_.at(roleID) == "awaiting_approval") {
            states_[roleID] = "queued";
            checkpoint(); // its own failure replaces the gate's
        }
    }
    // Also reached when there was no preview, so observers hear of the failed check. If
    // checkpoint() throws, it has already notified them.
    markChanged();
}

void NativeAgentWorkflowRuntime::checkSkillSources(const std::string& roleID) {
    const auto* found = role(roleID);
    if (!found) fail(WorkflowError::invalidRole);
    std::vector<NativeAgentWorkflowSkill> bound;
    for (const auto& skill : found->skills) {
        if (skill.sourceBinding) bound.push_back(skill);
    }
    // Skills without a source binding have nothing to compare, so such a role passes even when no
    // provider is set.
    if (bound.empty()) return;
    try {
        // Raised inside the try so that a missing provider withdraws the preview just as a changed
        // source does.
        if (!skillSourceProvider_) fail(NativeSkillSourceError::sourceNotAllowed);
        checkSkillCaptures(bound, skillSourceProvider_());
    } catch (...) {
        withdrawAfterSkillFailure(roleID);
        throw;
    }
}

NativeTaskExecutionApprovalScope NativeAgentWorkflowRuntime::prepare(const std::string& roleID) {
    // Checked first because readyRoleIDs returns nothing for a file scope, and the caller would
    // otherwise see notReady instead of this specific error.
    if (reviewedIntake_ && reviewedIntake_->fileScope) {
        fail(NativeTaskExecutionBrokerError::fileScopeEnforcementUnsupported);
    }
    const auto ready = readyRoleIDs();
    const auto* found = role(roleID);
    if (!found || std::find(ready.begin(), ready.end(), roleID) == ready.end()) fail(WorkflowError::notReady);
    // Contracts and both gates apply to journaled runs. A run without a journal goes straight to
    // the preview.
    if (journal_) {
        if (!acceptanceContract(roleID) || !riskContract(roleID)) fail(WorkflowError::executionContractRequired);
        try {
            checkRisk(roleID);
        } catch (...) {
            // The evaluation has changed the stored receipt even when it fails, so observers are
            // told before the error goes on.
            markChanged();
            throw;
        }
        checkSkillSources(roleID);
    }
    // A role awaiting approval still counts as ready, so a repeated call gets its existing scope
    // back, but only after the gates above have passed again.
    if (const auto preview = previews_.find(roleID); preview != previews_.end()) return preview->second.scope;

    const auto input = taskInput(*found);
    auto prompt = coordinator_->executionPrompt(input);
    auto scope = coordinator_->prepareExecutionApproval(taskID(roleID), prompt, std::string(rawValue(found->provider)),
                                                        std::nullopt);
    // The preview keeps the coordinator's prompt, the same text the approval was prepared for,
    // rather than the raw input. It is moved only after that call has used it.
    previews_[roleID] = Preview{std::move(prompt), scope};
    states_[roleID] = "awaiting_approval";
    checkpoint();
    markChanged();
    return scope;
}

// Returns the prompt only to a caller holding the current scope digest. A digest from a withdrawn
// preparation gets nullopt, the same as no preparation at all.
std::optional<std::string> NativeAgentWorkflowRuntime::preparedInput(const std::string& roleID,
                                                                     const std::string& scopeDigest) const {
    const auto preview = previews_.find(roleID);
    if (preview == previews_.end() || preview->second.scope.scopeDigest != scopeDigest) return std::nullopt;
    return preview->second.prompt;
}

// Withdraws a waiting approval at the caller's request. State and preview must both be there, so a
// second cancel fails with notReady.
void NativeAgentWorkflowRuntime::cancelPreparation(const std::string& roleID) {
    const auto state = states_.find(roleID);
    const auto preview = previews_.find(roleID);
    if (state == states_.end() || state->second != "awaiting_approval" || preview == previews_.end()) {
        fail(WorkflowError::notReady);
    }
    const auto scope = preview->second.scope;
    previews_.erase(preview);
    coordinator_->cancelExecutionApprovalPreparation(scope);
    // The iterator is still valid, because the erase above was on previews_, not states_.
    state->second = "queued";
    checkpoint();
    markChanged();
}

} // namespace tavrix
