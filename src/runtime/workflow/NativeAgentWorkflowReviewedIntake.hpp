#pragma once
// The reviewed intake of a workflow plan: the reviewed, inert intent intake draft, the
// digest (and revision, session) of the plan draft bytes that were reviewed, a digest of
// the plan content it was attached to (run id, goal, roles) and optionally the reviewed
// file scope. Any later change of the run id, goal or a role makes it stale.
// Stateless values; safe on any thread.

#include "runtime/intake/NativeIntentIntakeRuntime.hpp"
#include "runtime/intake/NativeScopeDraft.hpp"
#include "runtime/workflow/NativeAgentWorkflowRole.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

struct NativeAgentWorkflowReviewedIntake {
    static constexpr std::string_view schemaValue = "tavrix.agent_workflow_reviewed_intake.v1";
    static constexpr std::string_view planSchema = "tavrix.agent_workflow_plan.v1";

    std::string schema{schemaValue};
    NativeIntentIntakeDraft intake;
    std::optional<std::string> sessionID;
    std::optional<std::int64_t> baseDraftRevision;
    std::string baseDraftSHA256;
    std::string planContentSHA256;
    std::optional<NativeScopeDraft> fileScope;

    bool operator==(const NativeAgentWorkflowReviewedIntake&) const = default;

    // Sets the schema and runs validateStructure (its failure passed on).
    [[nodiscard]] static NativeAgentWorkflowReviewedIntake
    make(NativeIntentIntakeDraft intake, std::optional<std::string> sessionID,
         std::optional<std::int64_t> baseDraftRevision, std::string baseDraftSHA256, std::string planContentSHA256,
         std::optional<NativeScopeDraft> fileScope);

    // The record on its own: the file scope equals its recomputed form (the intake's
    // invalidRequest passed on), the intake is reviewed and inert, and every identifier,
    // hash, timestamp, text, list and span rule holds; else invalidReviewedIntake.
    void validateStructure() const;
    // validateStructure, then the goal and the plan content digest must match the plan;
    // else staleReviewedIntake.
    void validate(std::string_view runID, std::string_view goal,
                  const std::vector<NativeAgentWorkflowRole>& roles) const;

    // SHA-256 of the canonical {goal, roles (sorted by id, stored form), runID, schema}.
    [[nodiscard]] static std::string contentSHA256(std::string_view runID, std::string_view goal,
                                                   std::vector<NativeAgentWorkflowRole> roles);

    // The seven keys, optional members left out when absent.
    [[nodiscard]] nlohmann::json toJSON() const;
    // Strict: keys outside the allowed sets at each checked level → invalidReviewedIntake;
    // typed-reading failures passed on; then validateStructure.
    [[nodiscard]] static NativeAgentWorkflowReviewedIntake fromJSON(const nlohmann::json& json);
};

} // namespace tavrix
