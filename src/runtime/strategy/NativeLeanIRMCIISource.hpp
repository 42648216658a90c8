#pragma once
// Internal to the strategy workflow (tests reach it here): the complete reading of the shared
// strategy skill. Seven documents, in this order, make the skill:
//   SKILL.md, references/reading-manifest.json, references/canvas-and-evidence.md,
//   references/story-bridge.md, references/investor-review.md, references/slide-handoff.md,
//   references/packet-schema.md
// The reading manifest must declare complete reading with partial reading forbidden and list
// exactly the other six (a conditional row whose "when" is "revising or auditing this skill"
// is checked for its keys and never read). Each document is looked up without following links,
// must be a regular file with one link, is read whole through the transfer primitives and must
// keep the identity it was measured with; both folders are re-checked between documents and every
// document again at the end. The bundle (path, NUL, bytes, NUL per document) may hold at most
// 24,000 bytes, so the documents together at most 23,804; a skill over budget is refused, never
// cut short.
//
// Failures: Error<NativeLeanIRMCIIError> (missingSkill, changedSkill), the transfer primitives'
// failures (unsafe folder path, failed read, a folder path that now leads elsewhere as stalePlan),
// the catalog's failures for an attached selection, Error<StrictJSONReaderError> for a manifest
// that is not JSON, and Error<CancellationError>. Reads only; holds two folder descriptors.

#include "runtime/strategy/NativeLeanIRMCIIWorkflow.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tavrix::NativeLeanIRMCIISource {

inline constexpr std::array<std::string_view, 7> documents{
    "SKILL.md",
    "references/reading-manifest.json",
    "references/canvas-and-evidence.md",
    "references/story-bridge.md",
    "references/investor-review.md",
    "references/slide-handoff.md",
    "references/packet-schema.md",
};
inline constexpr std::string_view manifestPath = "references/reading-manifest.json";
inline constexpr std::string_view excludedWhen = "revising or auditing this skill";
inline constexpr std::int64_t bundleBudget = 24'000;

struct Bundle {
    // "[<path>]\n<text>" per document in table order, joined by "\n\n".
    std::string skillText;
    // Lower-case hex SHA-256 of the bundle bytes.
    std::string bundleSHA256;
    // Lower-case hex SHA-256 of each document's bytes, by relative path.
    std::map<std::string, std::string> documentSHA256;

    friend bool operator==(const Bundle&, const Bundle&) = default;
};

// The document budget: 24,000 less each path's UTF-8 length and two NUL bytes (23,804).
[[nodiscard]] std::int64_t documentBudget() noexcept;

// Reads the workflow's skill completely.
[[nodiscard]] Bundle read(const NativeLeanIRMCIIWorkflow& workflow, const CancellationToken& token);

} // namespace tavrix::NativeLeanIRMCIISource
