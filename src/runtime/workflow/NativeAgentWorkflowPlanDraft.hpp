#pragma once
// Edits of workflow plan drafts and the review of a replacement plan.
//
// A draft is a plan document that may have no roles and roles without skills. Every edit
// is made on the text a person last saw, named by its SHA-256, and returns new text: JSON
// pretty-printed with sorted keys and "/" left raw, re-read before it is returned. Nothing
// here writes a file; saving the text is the journal's step.
//
// A replacement review compares a candidate plan with the plan it would replace: only the
// run id and the execution contracts (acceptance criteria, risk policy) may differ, and
// every candidate role must have both. A review records what was compared; it is never a
// permission (status "proposal_only", both flags false, whatever a JSON form says).
// Stateless; safe on any thread.

#include "runtime/foundation/Bytes.hpp"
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

struct NativeAgentWorkflowReplacementReview {
    std::string sourceSHA256;
    std::string candidateSHA256;
    std::string sourceRunID;
    std::string candidateRunID;
    std::vector<std::string> roleIDs; // the candidate's, ascending
    std::optional<std::int64_t> sourceCheckpointRevision;
    std::string status{"proposal_only"};
    bool executionAuthorized = false;
    bool sourceModified = false;

    bool operator==(const NativeAgentWorkflowReplacementReview&) const = default;

    // Compares `candidate` with `source` (whose bytes must hash to `expectedSourceSHA256`).
    // Fails with NativeAgentWorkflowError (replacementMismatch, invalidRole,
    // skillDigestMismatch, executionContractRequired) or passes on the plan reader's, the
    // contracts' and the task plan port's failures.
    [[nodiscard]] static NativeAgentWorkflowReplacementReview
    reviewReplacement(ByteView source, std::string_view expectedSourceSHA256, ByteView candidate);

    // A copy bound to the source checkpoint's revision; below 1 → replacementMismatch.
    [[nodiscard]] NativeAgentWorkflowReplacementReview boundToCheckpoint(std::int64_t revision) const;

    // Every field; "sourceCheckpointRevision" left out when absent.
    [[nodiscard]] nlohmann::json toJSON() const;
    // The first six keys (the revision optional); the constants are set, not read.
    [[nodiscard]] static NativeAgentWorkflowReplacementReview fromJSON(const nlohmann::json& json);
};

namespace NativeAgentWorkflowPlanDraft {

// Role ids in document order (empty for a draft without roles). The plan reader's failures
// pass on; a repeated id or one breaking ^[a-z][a-z0-9_-]{0,47}$ → invalidRole.
[[nodiscard]] std::vector<std::string> draftRoleIDs(ByteView draft);

// The draft carrying a reviewed intake of `intake`, bound to the draft's digest (which must
// be `expectedBaseDraftSHA256`, else staleReviewedIntake) and content, with the intake's
// candidate goal as the plan's goal. Without `fileScope` the draft's current scope is kept.
[[nodiscard]] Bytes attachingReviewedIntake(const NativeIntentIntakeDraft& intake, ByteView draft,
                                            std::optional<std::string> sessionID,
                                            std::optional<std::int64_t> baseDraftRevision,
                                            std::string_view expectedBaseDraftSHA256,
                                            std::optional<NativeScopeDraft> fileScope);

// The draft with `skill` appended to the skills of role `roleID`; invalidRole for an
// unknown role, a repeated skill id, a bad id, 0 or more than 16,384 bytes of
// instructions or a digest not matching them.
[[nodiscard]] Bytes insertingSkill(const NativeAgentWorkflowSkill& skill, ByteView draft, std::string_view roleID);

// The portable task plan of the roles (see NativeTaskPlanPortRuntime): one step per role,
// and lineage from the input bindings when any role has a binding list. invalidRole for
// bindings that do not cover a role's dependencies; the port's refusals pass on.
[[nodiscard]] nlohmann::json portableTaskPlan(const std::vector<NativeAgentWorkflowRole>& roles);

inline constexpr std::size_t maximumInstructionBytes = 16'384;
inline constexpr std::size_t maximumPromptBytes = 16'384;
inline constexpr std::size_t maximumGoalBytes = 1'024;
inline constexpr std::size_t stepGoalCharacters = 256;

} // namespace NativeAgentWorkflowPlanDraft
} // namespace tavrix
