/*
 * Checks an authored skill document against its id, owner and asset handles, and derives a
 * projection and a hand-off draft from it. Everything passes through one validation step first,
 * which throws at the first broken rule, so a returned projection or draft implies an accepted
 * record. New skills take the same path: a document is written from the request, wrapped in a
 * record and projected like an authored one. The writer and the validator therefore have to agree
 * on the layout of front matter, heading and asset list.
 */
#include "runtime/skill/NativeSkillAuthoringGovernanceRuntime.hpp"

#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"

#include <algorithm>
#include <set>

namespace tavrix {
namespace {

using SkillAuthoringGovernanceFailure = NativeSkillAuthoringGovernanceError;

// The limits are inclusive. The name and goal limits count user-perceived characters, while the
// asset limit counts distinct handles.
constexpr std::size_t kNameLimit = 128;
constexpr std::size_t kGoalLimit = 1000;
constexpr std::size_t kAssetLimit = 64;

bool skillAuthoringGovernanceContains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// At most `limit` user-perceived characters; invalid UTF-8 has no count and never fits.
bool fitsCharacters(std::string_view text, std::size_t limit) {
    const auto count = unicode::graphemeCount(text);
    return count && *count <= limit;
}

// The set drops duplicates and sorts by byte value, so the handles come out the same whatever
// their input order.
std::set<std::string> distinct(const std::vector<std::string>& handles) {
    return std::set<std::string>(handles.begin(), handles.end());
}

// The order of the checks decides which error a caller sees when several rules are broken, so
// moving one changes reported codes. The id pattern allows 10 to 129 characters in total: 7 for
// the prefix, 1 leading letter or digit, then 2 to 121 more.
void validate(const NativeSkillAuthoringRecord& record) {
    if (!matchesAnchored(R"(^tavrix\.[a-z0-9][a-z0-9.-]{2,121}$)", record.skillID))
        fail(SkillAuthoringGovernanceFailure::invalidSkillID);
    if (!matchesAnchored(R"(^[a-z][a-z0-9._:-]{2,127}$)", record.ownerHandle))
        fail(SkillAuthoringGovernanceFailure::missingOwnerHandle);
    if (!unicode::isValidUtf8(record.displayName) || unicode::isBlank(record.displayName) ||
        !fitsCharacters(record.displayName, kNameLimit)) {
        fail(SkillAuthoringGovernanceFailure::invalidSkillDocument);
    }
    const std::set<std::string> handles = distinct(record.assetHandles);
    // Duplicates are gone before the count, so 65 entries with one repeated handle still pass as
    // 64. An empty list and an oversized one share the same error.
    if (handles.empty() || handles.size() > kAssetLimit) fail(SkillAuthoringGovernanceFailure::missingAssetHandle);
    for (const auto& handle : handles) {
        if (!matchesAnchored(R"(^[A-Za-z0-9][A-Za-z0-9._:-]{2,255}$)", handle))
            fail(SkillAuthoringGovernanceFailure::missingAssetHandle);
    }

    const std::string_view text = record.skillMarkdown;
    // These markers are searched in the whole text, front matter included, and before the
    // structure is checked. A malformed document that also holds one is reported as unsafeSource.
    if (skillAuthoringGovernanceContains(text, "/private") || skillAuthoringGovernanceContains(text, "file://") ||
        skillAuthoringGovernanceContains(text, "../"))
        fail(SkillAuthoringGovernanceFailure::unsafeSource);
    const std::string lower = unicode::lowercased(text);
    // Matching is by substring on the lowercased text, so ordinary prose counts as well: "Rotate
    // Credentials" is refused because it contains "credential". The trailing space in "bearer " is
    // part of the match.
    for (const std::string_view word : {"credential", "api_key", "access_token", "bearer "}) {
        if (skillAuthoringGovernanceContains(lower, word)) fail(SkillAuthoringGovernanceFailure::unsafeSource);
    }

    // The opening marker must be the very first bytes and end in a bare line feed, so a document
    // with CRLF line ends is refused here.
    if (!unicode::isValidUtf8(text) || !text.starts_with("---\n"))
        fail(SkillAuthoringGovernanceFailure::invalidSkillDocument);
    const std::size_t close = text.find("\n---\n");
    if (close == std::string_view::npos) fail(SkillAuthoringGovernanceFailure::invalidSkillDocument);
    const std::string_view frontMatter = text.substr(0, close);
    // The 5 is the length of the closing marker with both its line feeds. In "---\nname: x\n---\n"
    // the marker is found at 11, so the front matter is the first 11 bytes and the body starts at
    // 16.
    const std::string_view body = text.substr(close + 5);
    if (!skillAuthoringGovernanceContains(body, "# " + record.displayName) ||
        !skillAuthoringGovernanceContains(body, "## Assets")) {
        fail(SkillAuthoringGovernanceFailure::invalidSkillDocument);
    }
    bool named = false;
    bool owned = false;
    const std::string nameLine = "name: " + record.skillID;
    const std::string ownerLine = "owner: " + record.ownerHandle;
    std::size_t start = 0;
    // Walks the front matter line by line. The last line has no line feed, so `end` falls back to
    // the size and `start` becomes size + 1, which ends the loop. With size 11 and a line starting
    // at 4, `end` is 11 and `start` becomes 12.
    while (start <= frontMatter.size()) {
        const std::size_t end = std::min(frontMatter.find('\n', start), frontMatter.size());
        const std::string_view line = frontMatter.substr(start, end - start);
        // The whole line must be equal, so quotes around the id or a trailing space make it fail.
        // Other front matter lines are allowed, in any order.
        named = named || line == nameLine;
        owned = owned || line == ownerLine;
        start = end + 1;
    }
    if (!named || !owned) fail(SkillAuthoringGovernanceFailure::invalidSkillDocument);

    // The 9 skips the marker itself. The body check above guarantees that find succeeds, so npos
    // is not added to here. Handles mentioned only before the first marker do not count as listed.
    const std::string_view assets = text.substr(text.find("## Assets") + 9);
    for (const auto& handle : handles) {
        if (!skillAuthoringGovernanceContains(assets, "- " + handle))
            fail(SkillAuthoringGovernanceFailure::missingAssetHandle);
    }
}

} // namespace

// There is no default case, which lets compilers warn when a new error is left out. The final
// return covers a value outside the enumerators.
std::string_view code(NativeSkillAuthoringGovernanceError error) noexcept {
    switch (error) {
    case SkillAuthoringGovernanceFailure::invalidSkillID:
        return "invalid_skill_id";
    case SkillAuthoringGovernanceFailure::notFound:
        return "not_found";
    case SkillAuthoringGovernanceFailure::invalidSkillDocument:
        return "invalid_skill_document";
    case SkillAuthoringGovernanceFailure::missingOwnerHandle:
        return "missing_owner_handle";
    case SkillAuthoringGovernanceFailure::missingAssetHandle:
        return "missing_asset_handle";
    case SkillAuthoringGovernanceFailure::unsafeSource:
        return "unsafe_source";
    }
    return "invalid_skill_document";
}

nlohmann::json NativeSkillAuthoringProjection::json() const {
    return nlohmann::json{{"skill_id", skillID},
                          {"display_name", displayName},
                          {"owner_handle", ownerHandle},
                          {"asset_handles", assetHandles},
                          {"source_digest", sourceDigest}};
}

nlohmann::json NativeSkillAuthoringDraft::json() const {
    return nlohmann::json{{"handoff_handle", handoffHandle},
                          {"draft_id", draftID},
                          {"source_digest", sourceDigest},
                          {"canonical_mutation", canonicalMutation}};
}

std::string NativeSkillAuthoringGovernanceRuntime::digest(std::string_view text) { return sha256Hex(text); }

NativeSkillAuthoringProjection
NativeSkillAuthoringGovernanceRuntime::project(const NativeSkillAuthoringRecord& record) const {
    // Must stay first, since the rest copies the fields without checking them. The digest covers
    // the document text alone, so reordering or repeating handles in the record does not change
    // it.
    validate(record);
    const std::set<std::string> handles = distinct(record.assetHandles);
    return NativeSkillAuthoringProjection{record.skillID, record.displayName, record.ownerHandle,
                                          std::vector<std::string>(handles.begin(), handles.end()),
                                          digest(record.skillMarkdown)};
}

std::vector<NativeSkillAuthoringProjection>
NativeSkillAuthoringGovernanceRuntime::list(const std::vector<NativeSkillAuthoringRecord>& records) const {
    std::vector<NativeSkillAuthoringProjection> projections;
    projections.reserve(records.size());
    // One invalid record makes the whole call throw, with no partial list. Sorting comes
    // afterwards, so the failure reported is the first in input order.
    for (const auto& record : records)
        projections.push_back(project(record));
    std::stable_sort(projections.begin(), projections.end(),
                     [](const auto& left, const auto& right) { return left.skillID < right.skillID; });
    return projections;
}

NativeSkillAuthoringProjection
NativeSkillAuthoringGovernanceRuntime::detail(std::string_view skillID,
                                              const std::vector<NativeSkillAuthoringRecord>& records) const {
    const auto found =
        std::find_if(records.begin(), records.end(), [&](const auto& record) { return record.skillID == skillID; });
    if (found == records.end()) fail(SkillAuthoringGovernanceFailure::notFound);
    // Only the matching record is validated, so an invalid neighbour that would make list throw
    // does not matter here.
    return project(*found);
}

NativeSkillAuthoringDraft NativeSkillAuthoringGovernanceRuntime::draft(const NativeSkillAuthoringRecord& record) const {
    const NativeSkillAuthoringProjection projection = project(record);
    // The draft id depends on the skill id alone: "tavrix.notes" gives "draft.tavrix.notes" for
    // each revision, and the digest tells revisions apart.
    return NativeSkillAuthoringDraft("draft." + record.skillID, projection.sourceDigest);
}

// Performs no checks itself; governedDraft has the result validated. The front matter lines, the
// heading and the asset marker must keep the exact form that validate looks for.
std::string NativeSkillAuthoringGovernanceRuntime::proposalMarkdown(const NativeSkillAuthoringDraftRequest& request) {
    std::string text = "---\nname: " + request.skillID + "\nowner: " + request.ownerHandle + "\n---\n# " +
                       request.displayName + "\n\n" + request.goal + "\n\n## Assets\n";
    for (std::size_t index = 0; index < request.assetHandles.size(); ++index) {
        // Line feeds go between entries and not after the last one. Adding a final one would
        // change the digest of each proposal that lists assets.
        if (index > 0) text += '\n';
        text += "- " + request.assetHandles[index];
    }
    return text;
}

std::pair<NativeSkillAuthoringProjection, NativeSkillAuthoringDraft>
NativeSkillAuthoringGovernanceRuntime::governedDraft(const NativeSkillAuthoringDraftRequest& request) const {
    if (!unicode::isValidUtf8(request.goal)) fail(SkillAuthoringGovernanceFailure::invalidSkillDocument);
    // The trimmed copy serves only the empty and length checks, while the document gets the goal
    // as given. A goal of 1000 characters followed by two spaces passes, and those spaces are part
    // of the digest.
    const std::string goal = unicode::trimWhiteSpaceAndNewlines(request.goal);
    if (goal.empty() || !fitsCharacters(goal, kGoalLimit)) fail(SkillAuthoringGovernanceFailure::invalidSkillDocument);
    const NativeSkillAuthoringRecord record{request.skillID, request.displayName, request.ownerHandle,
                                            request.assetHandles, proposalMarkdown(request)};
    NativeSkillAuthoringProjection projection = project(record);
    // Built from the projection at hand because calling draft would validate and hash the document
    // a second time. The digest is copied here, before the projection is moved into the result.
    NativeSkillAuthoringDraft made("draft." + record.skillID, projection.sourceDigest);
    return {std::move(projection), std::move(made)};
}

} // namespace tavrix
