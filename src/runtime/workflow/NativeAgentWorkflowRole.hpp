#pragma once
// Value records of a workflow role, of a skill attached to it and of an input binding,
// their stored JSON form (used outside plan documents), the check of a role's input
// bindings, and the one failure enumeration of the agent workflow runtime.
// Stateless values; safe on any thread.

#include "runtime/broker/NativeTaskExecutionRequest.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/skill/NativeSkillSourceBinding.hpp"
#include "runtime/workflow/NativeAgentAcceptanceContract.hpp"
#include "runtime/workflow/NativeAgentRiskContract.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeAgentWorkflowError, invalidRole, skillDigestMismatch, notReady, approvalMismatch,
                   checkpointMismatch, executionContractRequired, replacementMismatch, invalidReviewedIntake,
                   staleReviewedIntake)

struct NativeAgentWorkflowSkill {
    std::string id;
    std::string instructions;
    std::string sha256; // of the UTF-8 bytes of `instructions`
    std::optional<NativeSkillSourceBinding> sourceBinding;

    bool operator==(const NativeAgentWorkflowSkill&) const = default;

    // "id", "instructions", "sha256" and, when present, "sourceBinding".
    [[nodiscard]] nlohmann::json toJSON() const;
    // The first three keys required; types checked only.
    [[nodiscard]] static NativeAgentWorkflowSkill fromJSON(const nlohmann::json& json);
};

struct NativeAgentWorkflowInputBinding {
    std::string sourceStep;
    std::string sourceField;
    std::string targetField;
    std::string requiredState; // "reported", "effect_verified" or "artifact_snapshot_verified"

    bool operator==(const NativeAgentWorkflowInputBinding&) const = default;

    // Snake-case keys: source_step, source_field, target_field, required_state.
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeAgentWorkflowInputBinding fromJSON(const nlohmann::json& json);

    // A role's bindings against its dependencies: absent passes; otherwise at most 128,
    // covering exactly the dependencies, distinct target fields, field names matching
    // ^[a-z][a-z0-9_-]{0,63}$ and an allowed required state. Fails with invalidRole.
    static void validate(const std::optional<std::vector<NativeAgentWorkflowInputBinding>>& bindings,
                         const std::vector<std::string>& dependencies);
};

struct NativeAgentWorkflowRole {
    std::string id;
    std::string prompt;
    NativeTaskExecutionProvider provider = NativeTaskExecutionProvider::codex;
    std::vector<std::string> dependencies;
    std::vector<NativeAgentWorkflowSkill> skills;
    bool stopOnFailure = true;
    std::optional<std::vector<NativeAgentAcceptanceCriterion>> acceptance;
    std::optional<NativeAgentRiskPolicy> riskPolicy;
    std::optional<std::vector<NativeAgentWorkflowInputBinding>> inputBindings;

    bool operator==(const NativeAgentWorkflowRole&) const = default;

    // The stored form: "id", "prompt", "provider", "dependencies", "skills",
    // "stopOnFailure", and "acceptance", "riskPolicy", "inputBindings" when present.
    [[nodiscard]] nlohmann::json toJSON() const;
    // The first six keys required, no defaults; types checked only (JSONDecodingError).
    [[nodiscard]] static NativeAgentWorkflowRole fromJSON(const nlohmann::json& json);
};

namespace NativeAgentWorkflowField {
// ^[a-z][a-z0-9_-]{0,63}$ without a line feed.
[[nodiscard]] bool valid(std::string_view text) noexcept;
} // namespace NativeAgentWorkflowField

} // namespace tavrix
