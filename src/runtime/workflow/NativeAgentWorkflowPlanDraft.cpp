/*
 * Edits plan drafts as JSON text and compares a plan with its proposed replacement. Both edits
 * check the input through the typed plan, change the parsed JSON instead of the typed value, print
 * it, and pass the printed text through the strict reader before returning it. The review decodes
 * both plans, sorts their roles by id, compares them pair by pair and then builds the candidate's
 * task plan only for the checks made on the way. No state is kept between calls.
 */
#include "runtime/workflow/NativeAgentWorkflowPlanDraft.hpp"

#include "runtime/bridge/NativeTaskPlanPortRuntime.hpp"
#include "runtime/foundation/GraphemePrefix.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/workflow/NativeAgentWorkflowPlan.hpp"
#include "runtime/workflow/NativeAgentWorkflowReviewedIntake.hpp"

#include <algorithm>
#include <set>

namespace tavrix {

namespace {

using WorkflowError = NativeAgentWorkflowError;
namespace Draft = NativeAgentWorkflowPlanDraft;

// Counts bytes, not characters: a limit of 1,024 admits 1,024 ASCII letters but only 512 two-byte
// ones.
bool boundedText(std::string_view text, std::size_t maximum) { return !text.empty() && text.size() <= maximum; }

// Has no size or depth bound and accepts duplicate keys, so callers first put the same bytes
// through NativeAgentWorkflowPlan::decode, which refuses such input.
nlohmann::json agentWorkflowPlanDraftParse(ByteView bytes) { return nlohmann::json::parse(bytes.begin(), bytes.end()); }

Bytes writeDraft(const nlohmann::json& value) {
    return toBytes(PlatformJSON::prettySorted(value, PlatformJSON::Slash::unescaped));
}

// Works on a copy, so the decoded plan keeps its document order.
std::vector<NativeAgentWorkflowRole> agentWorkflowPlanDraftSortedRoles(std::vector<NativeAgentWorkflowRole> roles) {
    std::stable_sort(roles.begin(), roles.end(),
                     [](const auto& left, const auto& right) { return left.id < right.id; });
    return roles;
}

// Makes comparison ignore order but not repetition: [b, a] equals [a, b], while [a, a] still
// differs from [a].
std::vector<std::string> sorted(std::vector<std::string> values) {
    std::sort(values.begin(), values.end());
    return values;
}

// A plan without an intake gives nullopt, which equals another nullopt and differs from any
// present scope.
std::optional<NativeScopeDraft> scopeOf(const NativeAgentWorkflowPlan& plan) {
    if (!plan.reviewedIntake) return std::nullopt;
    return plan.reviewedIntake->fileScope;
}

// Step 6 of a review for one pair of roles at the same place after sorting.
void compareRoles(const NativeAgentWorkflowRole& source, const NativeAgentWorkflowRole& candidate,
                  const std::string& candidateRunID) {
    const auto mismatch = [] { fail(WorkflowError::replacementMismatch); };
    // Both lists are sorted, so differing ids at one index mean the id sets differ: a, c against
    // a, b fails at the second pair. Equality also carries the validity check over to the source
    // id.
    if (!NativeAgentWorkflowIdentifier::valid(candidate.id) || candidate.id != source.id) mismatch();
    // Acceptance and risk policy are left out on purpose, as these may change. Dependencies are
    // compared without regard to order, skills as they stand.
    if (candidate.prompt != source.prompt || candidate.provider != source.provider ||
        sorted(candidate.dependencies) != sorted(source.dependencies) || candidate.skills != source.skills ||
        candidate.stopOnFailure != source.stopOnFailure || candidate.inputBindings != source.inputBindings) {
        mismatch();
    }
    if (!boundedText(candidate.prompt, Draft::maximumPromptBytes)) mismatch();
    // Holds views into the candidate's own strings, which outlive this set.
    std::set<std::string_view> skillIDs;
    for (const auto& skill : candidate.skills) {
        if (!skillIDs.insert(skill.id).second) mismatch();
    }
    // Equality with the source does not prove a digest right, since both plans could carry the
    // same wrong one; it is therefore recomputed from the instructions. A bad id or length found
    // here is reported as skillDigestMismatch too.
    for (const auto& skill : candidate.skills) {
        if (skill.sourceBinding) skill.sourceBinding->validateStructure();
        if (!NativeAgentWorkflowIdentifier::valid(skill.id) ||
            !boundedText(skill.instructions, Draft::maximumInstructionBytes) ||
            sha256Hex(skill.instructions) != skill.sha256) {
            fail(WorkflowError::skillDigestMismatch);
        }
    }
    // Must come before the contracts below, which dereference both optionals.
    if (!candidate.acceptance || !candidate.riskPolicy) fail(WorkflowError::executionContractRequired);
    // Built with the candidate's run id, not the source's; the risk contract then builds on this
    // acceptance contract.
    const NativeAgentAcceptanceContract acceptance(candidateRunID, candidate.id, *candidate.acceptance);
    const NativeAgentRiskContract risk(acceptance, *candidate.riskPolicy);
    (void)risk;
}

} // namespace

std::vector<std::string> NativeAgentWorkflowPlanDraft::draftRoleIDs(ByteView draft) {
    // Allows an empty draft but not a stale reviewed intake, so insertingSkill inherits that
    // refusal.
    const auto plan = NativeAgentWorkflowPlan::decode(draft, true, false);
    std::vector<std::string> ids;
    // The views point into plan.roles and not into ids, whose strings move when the vector grows.
    std::set<std::string_view> seen;
    for (const auto& role : plan.roles) {
        if (!NativeAgentWorkflowIdentifier::valid(role.id) || !seen.insert(role.id).second)
            fail(WorkflowError::invalidRole);
        ids.push_back(role.id);
    }
    return ids;
}

Bytes NativeAgentWorkflowPlanDraft::attachingReviewedIntake(const NativeIntentIntakeDraft& intake, ByteView draft,
                                                            std::optional<std::string> sessionID,
                                                            std::optional<std::int64_t> baseDraftRevision,
                                                            std::string_view expectedBaseDraftSHA256,
                                                            std::optional<NativeScopeDraft> fileScope) {
    // Taken over the raw bytes, so even a whitespace change since the text was last seen counts as
    // stale.
    const auto baseDigest = sha256Hex(draft);
    if (baseDigest != expectedBaseDraftSHA256) fail(WorkflowError::staleReviewedIntake);
    // A stale intake is tolerated here because it is about to be replaced.
    const auto plan = NativeAgentWorkflowPlan::decode(draft, true, true);
    const auto& goal = intake.candidate.goal;
    // Uses the intake's goal, not plan.goal, because that is the goal the written document will
    // hold; the final re-read checks the binding with the stale switch off.
    auto content = NativeAgentWorkflowReviewedIntake::contentSHA256(plan.runID, goal, plan.roles);
    auto scope = fileScope ? std::move(fileScope) : scopeOf(plan);
    // baseDigest names the draft before this edit, not the text returned.
    const auto reviewed = NativeAgentWorkflowReviewedIntake::make(intake, std::move(sessionID), baseDraftRevision,
                                                                  baseDigest, std::move(content), std::move(scope));
    auto object = agentWorkflowPlanDraftParse(draft);
    if (!object.is_object()) fail(WorkflowError::invalidRole);
    // Only these two keys are replaced; the rest of the document is carried over as parsed.
    object["goal"] = goal;
    object["reviewedIntake"] = reviewed.toJSON();
    auto written = writeDraft(object);
    (void)NativeAgentWorkflowPlan::decode(written, true, false);
    return written;
}

Bytes NativeAgentWorkflowPlanDraft::insertingSkill(const NativeAgentWorkflowSkill& skill, ByteView draft,
                                                   std::string_view roleID) {
    const auto invalid = [] { fail(WorkflowError::invalidRole); };
    // Runs the strict reader and proves the ids unique, so the search for the role below can match
    // at most one entry.
    const auto ids = draftRoleIDs(draft);
    if (std::find(ids.begin(), ids.end(), roleID) == ids.end()) invalid();
    if (!NativeAgentWorkflowIdentifier::valid(skill.id) || !boundedText(skill.instructions, maximumInstructionBytes))
        invalid();
    if (sha256Hex(skill.instructions) != skill.sha256) invalid();
    if (skill.sourceBinding) skill.sourceBinding->validateStructure();

    auto object = agentWorkflowPlanDraftParse(draft);
    if (!object.is_object() || !object.contains("roles") || !object.at("roles").is_array()) invalid();
    // A reference into object, so the later push_back changes the document that gets written.
    auto& roles = object.at("roles");
    if (!std::all_of(roles.begin(), roles.end(), [](const auto& role) { return role.is_object(); })) invalid();
    const auto role = std::find_if(roles.begin(), roles.end(), [&](const auto& entry) {
        const auto id = entry.find("id");
        return id != entry.end() && id->is_string() && id->template get_ref<const std::string&>() == roleID;
    });
    if (role == roles.end()) invalid();
    // The role must already have a skills array, even an empty one; none is created here.
    const auto skills = role->find("skills");
    if (skills == role->end() || !skills->is_array()) invalid();
    for (const auto& entry : *skills) {
        if (!entry.is_object()) invalid();
        const auto id = entry.find("id");
        if (id != entry.end() && id->is_string() && id->template get_ref<const std::string&>() == skill.id) invalid();
    }
    skills->push_back(skill.toJSON());
    // The re-read covers the reviewed intake's binding as well, so an insertion that breaks it is
    // refused.
    auto written = writeDraft(object);
    (void)draftRoleIDs(written);
    return written;
}

nlohmann::json NativeAgentWorkflowPlanDraft::portableTaskPlan(const std::vector<NativeAgentWorkflowRole>& roles) {
    // One role with a binding list, even an empty one, turns lineage on for the whole plan.
    const bool withLineage =
        std::any_of(roles.begin(), roles.end(), [](const auto& role) { return role.inputBindings.has_value(); });
    std::optional<std::vector<nlohmann::json>> lineage;
    if (withLineage) {
        lineage.emplace();
        for (const auto& role : roles) {
            NativeAgentWorkflowInputBinding::validate(role.inputBindings, role.dependencies);
            // With lineage on, each role with dependencies needs a list: if b binds its input from
            // a, and c depends on a without a list, the plan is refused. If no role had a list, c
            // would pass.
            if (!role.dependencies.empty() && !role.inputBindings) fail(WorkflowError::invalidRole);
            if (!role.inputBindings) continue;
            for (const auto& binding : *role.inputBindings) {
                lineage->push_back({{"source_step", binding.sourceStep},
                                    {"source_field", binding.sourceField},
                                    {"target_step", role.id},
                                    {"target_field", binding.targetField},
                                    {"required_state", binding.requiredState}});
            }
        }
    }
    std::vector<nlohmann::json> steps;
    steps.reserve(roles.size());
    for (const auto& role : roles) {
        // The goal is cut by grapheme, so no visible character is split: a prompt of 300
        // characters gives its first 256.
        steps.push_back({{"step_id", role.id},
                         {"goal", unicode::graphemePrefix(role.prompt, stepGoalCharacters)},
                         {"depends_on", role.dependencies},
                         {"verification", "observe exact broker completion"}});
    }
    return NativeTaskPlanPortRuntime::createPlan(steps, lineage);
}

NativeAgentWorkflowReplacementReview
NativeAgentWorkflowReplacementReview::reviewReplacement(ByteView source, std::string_view expectedSourceSHA256,
                                                        ByteView candidate) {
    const auto mismatch = [] { fail(WorkflowError::replacementMismatch); };
    const auto sourceDigest = sha256Hex(source);
    if (sourceDigest != expectedSourceSHA256) mismatch();
    // With both switches off, plans still in draft state, such as one without roles, are refused
    // on either side.
    const auto before = NativeAgentWorkflowPlan::decode(source);
    const auto after = NativeAgentWorkflowPlan::decode(candidate);

    // One-way: a candidate may gain an intake but not lose one. The scope comparison that follows
    // still refuses a gained intake that brings a file scope.
    if (before.reviewedIntake && !after.reviewedIntake) mismatch();
    if (scopeOf(before) != scopeOf(after)) mismatch();
    if (!NativeAgentWorkflowIdentifier::valid(before.runID) || !NativeAgentWorkflowIdentifier::valid(after.runID) ||
        before.runID == after.runID)
        mismatch();
    if (before.goal != after.goal || !boundedText(after.goal, Draft::maximumGoalBytes)) mismatch();
    // Equal counts keep candidateRoles[i] in range in the pairwise loop below.
    if (before.roles.size() != after.roles.size()) mismatch();

    const auto sourceRoles = agentWorkflowPlanDraftSortedRoles(before.roles);
    const auto candidateRoles = agentWorkflowPlanDraftSortedRoles(after.roles);
    // Sorting puts repeated ids side by side. Checking the source is enough, because compareRoles
    // then requires the same id at each index.
    for (std::size_t i = 1; i < sourceRoles.size(); ++i) {
        if (sourceRoles[i - 1].id == sourceRoles[i].id) fail(WorkflowError::invalidRole);
    }
    for (std::size_t i = 0; i < sourceRoles.size(); ++i)
        compareRoles(sourceRoles[i], candidateRoles[i], after.runID);
    (void)Draft::portableTaskPlan(candidateRoles);

    NativeAgentWorkflowReplacementReview review;
    review.sourceSHA256 = sourceDigest;
    review.candidateSHA256 = sha256Hex(candidate);
    review.sourceRunID = before.runID;
    review.candidateRunID = after.runID;
    for (const auto& role : candidateRoles)
        review.roleIDs.push_back(role.id);
    return review;
}

NativeAgentWorkflowReplacementReview
NativeAgentWorkflowReplacementReview::boundToCheckpoint(std::int64_t revision) const {
    if (revision < 1) fail(WorkflowError::replacementMismatch);
    // The fields are public and may have been changed, so the copy sets status and both flags
    // again.
    auto bound = *this;
    bound.sourceCheckpointRevision = revision;
    bound.status = "proposal_only";
    bound.executionAuthorized = false;
    bound.sourceModified = false;
    return bound;
}

nlohmann::json NativeAgentWorkflowReplacementReview::toJSON() const {
    nlohmann::json out = {{"sourceSHA256", sourceSHA256},
                          {"candidateSHA256", candidateSHA256},
                          {"sourceRunID", sourceRunID},
                          {"candidateRunID", candidateRunID},
                          {"roleIDs", roleIDs},
                          {"status", status},
                          {"executionAuthorized", executionAuthorized},
                          {"sourceModified", sourceModified}};
    if (sourceCheckpointRevision) out["sourceCheckpointRevision"] = *sourceCheckpointRevision;
    return out;
}

NativeAgentWorkflowReplacementReview NativeAgentWorkflowReplacementReview::fromJSON(const nlohmann::json& json) {
    const auto& object = JSONDecoding::object(json);
    // Status and flags keep their member defaults: input with "executionAuthorized" true still
    // gives false.
    NativeAgentWorkflowReplacementReview out;
    out.sourceSHA256 = JSONDecoding::requiredString(object, "sourceSHA256");
    out.candidateSHA256 = JSONDecoding::requiredString(object, "candidateSHA256");
    out.sourceRunID = JSONDecoding::requiredString(object, "sourceRunID");
    out.candidateRunID = JSONDecoding::requiredString(object, "candidateRunID");
    out.roleIDs = JSONDecoding::strings(JSONDecoding::required(object, "roleIDs"), "roleIDs");
    if (const auto* revision = JSONDecoding::optional(object, "sourceCheckpointRevision")) {
        out.sourceCheckpointRevision = JSONDecoding::int64(*revision, "sourceCheckpointRevision");
    }
    return out;
}

} // namespace tavrix
