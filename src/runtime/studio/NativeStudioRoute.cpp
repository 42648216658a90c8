/*
 * Translates between view modes, layout presets and sub-scenes by scanning small constant tables,
 * with one shared lookup that takes the fallback from its caller.
 */
#include "runtime/studio/NativeStudioRoute.hpp"

#include <utility>

namespace tavrix::NativeStudioRoute {

namespace {

using Table = std::array<std::pair<std::string_view, std::string_view>, 4>;

// "dispatch" has no row in these tables; it gets its value through the fallback. The row count is
// part of the Table type: an extra row does not compile until it is raised, and a missing one
// leaves an empty pair that would match an empty key.
constexpr Table kPresets{{{"orient", "compact_status"},
                          {"pipeline", "spatial_canvas"},
                          {"knowledge", "knowledge_atelier"},
                          {"settings", "forensic_ledger"}}};
constexpr Table kModes{{{"compact_status", "orient"},
                        {"spatial_canvas", "pipeline"},
                        {"knowledge_atelier", "knowledge"},
                        {"forensic_ledger", "knowledge"}}};
constexpr Table kSubscenes{{{"orient", "orient.overview"},
                            {"pipeline", "pipeline.canvas"},
                            {"knowledge", "knowledge.search"},
                            {"settings", "settings.services"}}};

std::string lookup(const Table& table, std::string_view key, std::string_view fallback) {
    for (const auto& [from, to] : table) {
        // The first match wins, so a key listed twice would only ever yield its earlier row.
        if (from == key) return std::string(to);
    }
    return std::string(fallback);
}

} // namespace

std::string preset(std::string_view mode) { return lookup(kPresets, mode, "bifurcated_decision"); }

std::string mode(std::string_view preset) { return lookup(kModes, preset, "dispatch"); }

std::string defaultSubscene(std::string_view mode) { return lookup(kSubscenes, mode, "dispatch.stream"); }

bool opensSettings(std::string_view mode) noexcept { return mode == "settings"; }

} // namespace tavrix::NativeStudioRoute
