/*
 * Keeps the texts of each layout preset in one constant table, which the accessors index by the
 * preset's number and fromRaw searches in the other direction.
 */
#include "app/store/CognitiveLayoutPreset.hpp"

#include <cstddef>

namespace tavrix::CognitiveLayoutPresets {

namespace {

struct Row {
    std::string_view raw;
    std::string_view displayName;
    std::string_view verb;
    std::string_view icon;
};

// In the order of the enumeration.
constexpr std::array<Row, 6> rows{{
    {"spatial_canvas", "공간 보기", "표상·조율하다 (Map/Orchestrate)", "sparkles.rectangle.stack"},
    {"deliberation_studio", "숙의", "숙의하다 (Deliberate)", "character.bubble"},
    {"bifurcated_decision", "의사결정", "핀셋실행하다 (Execute)", "arrow.triangle.branch"},
    {"knowledge_atelier", "지식 탐색", "탐색하다 (Explore)", "books.vertical"},
    {"forensic_ledger", "감사", "감사하다 (Audit)", "lock.shield"},
    {"compact_status", "요약", "개관하다 (Overview)", "gauge.medium"},
}};

// There is no range check: the number must be 0 to 5, and reordering the enumeration without the
// rows would give presets each other's texts.
const Row& row(CognitiveLayoutPreset preset) { return rows[static_cast<std::size_t>(preset)]; }

} // namespace

std::string_view rawValue(CognitiveLayoutPreset preset) { return row(preset).raw; }
std::string_view displayName(CognitiveLayoutPreset preset) { return row(preset).displayName; }
std::string_view primaryVerb(CognitiveLayoutPreset preset) { return row(preset).verb; }
std::string_view icon(CognitiveLayoutPreset preset) { return row(preset).icon; }

// Compares the whole text, case included: "compact_status" finds its preset, "Compact_Status"
// gives nothing, and the caller chooses any fallback.
std::optional<CognitiveLayoutPreset> fromRaw(std::string_view raw) {
    for (const auto preset : allCases) {
        if (row(preset).raw == raw) return preset;
    }
    return std::nullopt;
}

} // namespace tavrix::CognitiveLayoutPresets
