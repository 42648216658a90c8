// The Studio's mode, layout preset and sub-scene tables: exact matches, fallbacks for anything
// else, and the one-way trip from the settings preset back to the knowledge mode.
#include "runtime/studio/NativeStudioRoute.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace tavrix {
namespace {

namespace Route = NativeStudioRoute;

// The modes come in the order the Studio shows them.
TEST(NativeStudioRouteTest, ModesInOrder) {
    const std::vector<std::string_view> modes(Route::modes.begin(), Route::modes.end());
    EXPECT_EQ(modes, (std::vector<std::string_view>{"dispatch", "orient", "pipeline", "knowledge", "settings"}));
}

// Each mode has its preset and default sub-scene; anything not spelled exactly falls back to dispatch's.
TEST(NativeStudioRouteTest, PresetAndSubsceneOfEachMode) {
    struct Row {
        const char* mode;
        const char* preset;
        const char* subscene;
    };
    for (const auto& row : std::vector<Row>{{"dispatch", "bifurcated_decision", "dispatch.stream"},
                                            {"orient", "compact_status", "orient.overview"},
                                            {"pipeline", "spatial_canvas", "pipeline.canvas"},
                                            {"knowledge", "knowledge_atelier", "knowledge.search"},
                                            {"settings", "forensic_ledger", "settings.services"},
                                            {"Dispatch", "bifurcated_decision", "dispatch.stream"},
                                            {"", "bifurcated_decision", "dispatch.stream"},
                                            {"Settings", "bifurcated_decision", "dispatch.stream"},
                                            {"settings.services", "bifurcated_decision", "dispatch.stream"}}) {
        SCOPED_TRACE(row.mode);
        EXPECT_EQ(Route::preset(row.mode), row.preset);
        EXPECT_EQ(Route::defaultSubscene(row.mode), row.subscene);
    }
}

// Presets lead to their modes; the settings preset leads to knowledge and nothing leads to settings.
TEST(NativeStudioRouteTest, ModeOfEachPreset) {
    for (const auto& [preset, mode] :
         std::vector<std::pair<const char*, const char*>>{{"compact_status", "orient"},
                                                          {"spatial_canvas", "pipeline"},
                                                          {"knowledge_atelier", "knowledge"},
                                                          {"forensic_ledger", "knowledge"},
                                                          {"bifurcated_decision", "dispatch"},
                                                          {"deliberation_studio", "dispatch"},
                                                          {"Compact_Status", "dispatch"},
                                                          {"", "dispatch"}}) {
        SCOPED_TRACE(preset);
        EXPECT_EQ(Route::mode(preset), mode);
    }
    for (const auto mode : Route::modes) {
        SCOPED_TRACE(std::string(mode));
        if (mode == "settings") {
            EXPECT_EQ(Route::mode(Route::preset(mode)), "knowledge");
        } else {
            EXPECT_EQ(Route::mode(Route::preset(mode)), mode);
        }
    }
}

// Only the exact word "settings" opens the settings screen.
TEST(NativeStudioRouteTest, OpensSettingsOnlyForSettings) {
    EXPECT_TRUE(Route::opensSettings("settings"));
    for (const char* mode : {"Settings", "settings.services", "dispatch", "", "settings "}) {
        SCOPED_TRACE(mode);
        EXPECT_FALSE(Route::opensSettings(mode));
    }
}

} // namespace
} // namespace tavrix
