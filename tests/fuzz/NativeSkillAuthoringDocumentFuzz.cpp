// The authoring governance checks of a skill document. Any text as SKILL.md, or as the goal of a
// proposal, is either refused with one governance case or projected with the digest of the very
// text checked, sorted distinct handles and a draft bound to that digest.
#include "FuzzSupport.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/skill/NativeSkillAuthoringGovernanceRuntime.hpp"

#include <algorithm>
#include <string>

namespace {

using namespace tavrix;
using Runtime = NativeSkillAuthoringGovernanceRuntime;
using Failure = NativeSkillAuthoringGovernanceError;
using fuzz::require;

void refused() {
    fuzz::expectRefusal<Failure>({Failure::invalidSkillID, Failure::invalidSkillDocument, Failure::missingOwnerHandle,
                                  Failure::missingAssetHandle, Failure::unsafeSource});
}

void checkProjection(const NativeSkillAuthoringProjection& projection, const std::string& markdown) {
    require(projection.sourceDigest == sha256Hex(std::string_view(markdown)), "digest of another text");
    require(std::is_sorted(projection.assetHandles.begin(), projection.assetHandles.end()) &&
                std::adjacent_find(projection.assetHandles.begin(), projection.assetHandles.end()) ==
                    projection.assetHandles.end(),
            "asset handles not sorted and distinct");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const NativeSkillAuthoringRecord record{
        "tavrix.fuzz-skill", "Fuzz skill", "ops.team", {"repo:main", "doc:notes"}, text};
    try {
        const auto projection = Runtime().project(record);
        checkProjection(projection, text);
        require(Runtime().draft(record) ==
                    NativeSkillAuthoringDraft("draft.tavrix.fuzz-skill", projection.sourceDigest),
                "draft of another digest");
    } catch (...) {
        refused();
    }
    const NativeSkillAuthoringDraftRequest request{"tavrix.fuzz-skill", "Fuzz skill", "ops.team", {"repo:main"}, text};
    try {
        const auto [projection, draft] = Runtime().governedDraft(request);
        checkProjection(projection, Runtime::proposalMarkdown(request));
        require(draft.sourceDigest == projection.sourceDigest, "draft of another digest");
    } catch (...) {
        refused();
    }
    return 0;
}
