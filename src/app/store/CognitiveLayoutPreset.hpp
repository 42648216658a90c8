#pragma once
// The six layout presets of the Studio's main stage, in menu order. Each belongs to one screen
// (NativeStudioRoute::mode of its raw value); the store holds the one in force.

#include <array>
#include <optional>
#include <string_view>

namespace tavrix {

enum class CognitiveLayoutPreset {
    spatialCanvas,
    deliberationStudio,
    bifurcatedDecision,
    knowledgeAtelier,
    forensicLedger,
    compactStatus,
};

namespace CognitiveLayoutPresets {

inline constexpr std::array<CognitiveLayoutPreset, 6> allCases{
    CognitiveLayoutPreset::spatialCanvas,      CognitiveLayoutPreset::deliberationStudio,
    CognitiveLayoutPreset::bifurcatedDecision, CognitiveLayoutPreset::knowledgeAtelier,
    CognitiveLayoutPreset::forensicLedger,     CognitiveLayoutPreset::compactStatus};

[[nodiscard]] std::string_view rawValue(CognitiveLayoutPreset preset);
// Exactly one of the six raw values (case-sensitive, whole text), else nothing.
[[nodiscard]] std::optional<CognitiveLayoutPreset> fromRaw(std::string_view raw);
// The name the view menu shows ("공간 보기" .. "요약").
[[nodiscard]] std::string_view displayName(CognitiveLayoutPreset preset);
// What the preset is for; part of the type, shown nowhere.
[[nodiscard]] std::string_view primaryVerb(CognitiveLayoutPreset preset);
// The symbol name of the preset's menu row (TavrixIcons).
[[nodiscard]] std::string_view icon(CognitiveLayoutPreset preset);

} // namespace CognitiveLayoutPresets

} // namespace tavrix
