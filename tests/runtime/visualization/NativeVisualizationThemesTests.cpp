/*
 * Pins the theme catalog and its token maps to literal names, counts and selected values. The
 * catalog test ties theme entries to the per-mode map functions, the next looks up tokens in the
 * combined sets, and the last compares the two themes mode by mode. The tests share no local state
 * and need no particular order.
 */
#include "runtime/visualization/NativeVisualizationThemes.hpp"

#include <gtest/gtest.h>

namespace tavrix::NativeVisualizationThemesTests {
namespace {

namespace Themes = NativeVisualizationThemes;

// The catalog: "publication" first and default, "signal" second, 20 tokens per mode, fixed names.
TEST(VisualizationThemes, Catalog) {
    const auto catalog = Themes::themeCatalog();
    EXPECT_EQ(catalog.default_theme, "publication");
    EXPECT_EQ(catalog.design_system, "tavrix_publication");
    EXPECT_FALSE(catalog.carbon_required);
    // Stops the test on a wrong size, because the indexing below would otherwise read past the
    // end.
    ASSERT_EQ(catalog.themes.size(), 2u);
    EXPECT_EQ(catalog.themes[0].id, "publication");
    EXPECT_EQ(catalog.themes[0].display_name, "출판");
    EXPECT_EQ(catalog.themes[1].id, "signal");
    EXPECT_EQ(catalog.themes[1].display_name, "신호 강조");
    for (const auto& option : catalog.themes) {
        SCOPED_TRACE(option.id);
        EXPECT_EQ(option.light.size(), 20u);
        EXPECT_EQ(option.dark.size(), 20u);
    }
    EXPECT_EQ(catalog.themes[0].light, Themes::publicationLight());
    EXPECT_EQ(catalog.themes[1].dark, Themes::signalDark());
}

// Token sets: 27 entries, the theme map plus the static tokens.
TEST(VisualizationThemes, TokenSets) {
    const auto signalDark = Themes::tokens("signal", "dark");
    // 20 theme tokens plus 7 static ones give 27 only while no name occurs in both groups.
    EXPECT_EQ(signalDark.size(), 27u);
    EXPECT_EQ(signalDark.at("--text-accent"), "#c095f5");
    EXPECT_EQ(signalDark.at("--surface-0"), "#171815");
    const auto publicationLight = Themes::tokens("publication", "light");
    EXPECT_EQ(publicationLight.size(), 27u);
    EXPECT_EQ(publicationLight.at("--glow-accent"), "none");
    EXPECT_EQ(publicationLight.at("--space-lg"), "16px");
    EXPECT_EQ(publicationLight.at("--surface-0"), "#f3f0e8");
    EXPECT_EQ(Themes::staticTokens().size(), 7u);
}

// The signal maps differ from the publication maps of the same mode in exactly five tokens.
TEST(VisualizationThemes, SignalDiffersInFiveTokens) {
    // Taking addresses requires the map functions to return references to objects that outlive the
    // loop.
    const std::pair<const NativeVisualizationTokens*, const NativeVisualizationTokens*> pairs[] = {
        {&Themes::publicationLight(), &Themes::signalLight()}, {&Themes::publicationDark(), &Themes::signalDark()}};
    for (const auto& [publication, signal] : pairs) {
        ASSERT_EQ(publication->size(), signal->size());
        int differing = 0;
        // With equal sizes, finding each publication name in signal proves the names match; at()
        // throws on a missing one.
        for (const auto& [name, value] : *publication)
            differing += signal->at(name) != value ? 1 : 0;
        // Giving one differing signal token its publication value would yield 4 and fail.
        EXPECT_EQ(differing, 5);
    }
}

} // namespace
} // namespace tavrix::NativeVisualizationThemesTests
