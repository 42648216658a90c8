#pragma once
// The workflow plan document "tavrix.agent_workflow_plan.v1" and its strict reader: size
// and nesting bounded on the raw bytes, duplicate keys, unknown keys and (where values are
// digested) non-integral numbers refused, every nested contract's shape checked before
// typed reading, every acceptance and risk contract built once, and a reviewed intake
// bound to the plan it was attached to. Typed-reading failures are JSONDecodingError,
// passed on unchanged. Stateless; safe on any thread.

#include "runtime/foundation/Bytes.hpp"
#include "runtime/workflow/NativeAgentWorkflowReviewedIntake.hpp"
#include "runtime/workflow/NativeAgentWorkflowRole.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

struct NativeAgentWorkflowPlan {
    static constexpr std::string_view schema = "tavrix.agent_workflow_plan.v1";
    static constexpr std::size_t maximumBytes = 262'144;
    static constexpr std::size_t maximumDepth = 32;
    static constexpr std::size_t maximumRoles = 128;

    std::string runID;
    std::string goal;
    std::vector<NativeAgentWorkflowRole> roles;
    std::optional<NativeAgentWorkflowReviewedIntake> reviewedIntake;

    bool operator==(const NativeAgentWorkflowPlan&) const = default;

    // The strict reader with both switches off.
    [[nodiscard]] static NativeAgentWorkflowPlan decode(ByteView document);
    // The strict reader for plan drafts: `allowEmptySkillDrafts` admits no roles and roles
    // without skills; `allowStaleReviewedIntake` skips binding the reviewed intake to the plan.
    [[nodiscard]] static NativeAgentWorkflowPlan decode(ByteView document, bool allowEmptySkillDrafts,
                                                        bool allowStaleReviewedIntake);
};

} // namespace tavrix
