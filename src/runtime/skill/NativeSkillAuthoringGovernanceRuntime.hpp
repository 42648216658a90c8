#pragma once
// Authoring governance of skill documents: decides whether an authored SKILL.md with its id,
// owner and asset handles is acceptable, and derives its projection (id, name, owner, sorted
// distinct asset handles, digest of the text) and its hand-off draft. It also writes the
// proposal document of a new skill from a short request and checks it by the same rules.
// A pure decision: it reads and writes nothing and keeps no state; safe from any thread.
// Lengths of names and goals count user-perceived characters (extended grapheme clusters).

#include "runtime/foundation/Error.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeSkillAuthoringGovernanceError, invalidSkillID, notFound, invalidSkillDocument,
                   missingOwnerHandle, missingAssetHandle, unsafeSource)

// "invalid_skill_id", "not_found", "invalid_skill_document", "missing_owner_handle",
// "missing_asset_handle", "unsafe_source".
[[nodiscard]] std::string_view code(NativeSkillAuthoringGovernanceError error) noexcept;

struct NativeSkillAuthoringRecord {
    std::string skillID;
    std::string displayName;
    std::string ownerHandle;
    std::vector<std::string> assetHandles;
    std::string skillMarkdown;
};

struct NativeSkillAuthoringDraftRequest {
    std::string skillID;
    std::string displayName;
    std::string ownerHandle;
    std::vector<std::string> assetHandles;
    std::string goal;
};

struct NativeSkillAuthoringProjection {
    std::string skillID;
    std::string displayName;
    std::string ownerHandle;
    std::vector<std::string> assetHandles; // distinct, ascending
    std::string sourceDigest;

    // "skill_id", "display_name", "owner_handle", "asset_handles", "source_digest".
    [[nodiscard]] nlohmann::json json() const;
    friend bool operator==(const NativeSkillAuthoringProjection&, const NativeSkillAuthoringProjection&) = default;
};

struct NativeSkillAuthoringDraft {
    std::string handoffHandle = "global:generate-skill";
    std::string draftID;
    std::string sourceDigest;
    bool canonicalMutation = false;

    NativeSkillAuthoringDraft(std::string draft, std::string digest)
        : draftID(std::move(draft)), sourceDigest(std::move(digest)) {}

    // "handoff_handle", "draft_id", "source_digest", "canonical_mutation".
    [[nodiscard]] nlohmann::json json() const;
    friend bool operator==(const NativeSkillAuthoringDraft&, const NativeSkillAuthoringDraft&) = default;
};

class NativeSkillAuthoringGovernanceRuntime {
  public:
    using Error = NativeSkillAuthoringGovernanceError;
    static constexpr std::string_view schema = "tavrix.skill_authoring_governance.v1";

    NativeSkillAuthoringGovernanceRuntime() = default;

    // Every record validated in order (the first failure thrown); projections ascending by id,
    // equal ids in input order.
    [[nodiscard]] std::vector<NativeSkillAuthoringProjection>
    list(const std::vector<NativeSkillAuthoringRecord>& records) const;
    // The projection of the first record with exactly this id; notFound when there is none.
    [[nodiscard]] NativeSkillAuthoringProjection detail(std::string_view skillID,
                                                        const std::vector<NativeSkillAuthoringRecord>& records) const;
    [[nodiscard]] NativeSkillAuthoringProjection project(const NativeSkillAuthoringRecord& record) const;
    [[nodiscard]] NativeSkillAuthoringDraft draft(const NativeSkillAuthoringRecord& record) const;
    // The projection and draft of the proposal document written from the request.
    [[nodiscard]] std::pair<NativeSkillAuthoringProjection, NativeSkillAuthoringDraft>
    governedDraft(const NativeSkillAuthoringDraftRequest& request) const;
    // The proposal document itself: front matter with name and owner, the heading, the goal as
    // given and the asset list in request order.
    [[nodiscard]] static std::string proposalMarkdown(const NativeSkillAuthoringDraftRequest& request);

    // Lower-case hex SHA-256 of the text's bytes.
    [[nodiscard]] static std::string digest(std::string_view text);
};

} // namespace tavrix
