/*
 * Builds the token tables behind the two themes and merges them on request. Publication light and
 * dark are written out in full, while the signal maps are those same maps with five accent tokens
 * replaced, so a changed publication surface colour reaches signal too. Each table is a
 * function-local static, which lets one table's initializer call another's function whatever is
 * asked for first. A lookup copies a table before adding the static tokens, so the shared maps
 * stay as built.
 */
#include "runtime/visualization/NativeVisualizationThemes.hpp"

namespace tavrix::NativeVisualizationThemes {

namespace {

// Takes the base by value, so the overrides land in a copy and the publication map keeps its own
// accents. A name missing from the base would be added, not replaced; the result stays at 20
// tokens because the five overridden names are all there already.
NativeVisualizationTokens withSignal(NativeVisualizationTokens base, const NativeVisualizationTokens& replaced) {
    for (const auto& [name, value] : replaced)
        base[name] = value;
    return base;
}

} // namespace

const NativeVisualizationTokens& publicationLight() {
    // --gradient-accent is a flat fill here: both stops repeat --bg-accent (#dcebea), so a new
    // --bg-accent must be written into the stops as well. The dark map does the same with #173b3a.
    static const NativeVisualizationTokens map{
        {"--surface-0", "#f3f0e8"},
        {"--surface-1", "#fbfaf6"},
        {"--surface-2", "#ffffff"},
        {"--text-primary", "#181713"},
        {"--text-secondary", "#59564d"},
        {"--text-muted", "#777268"},
        {"--text-accent", "#0b5c5a"},
        {"--text-danger", "#a62a1f"},
        {"--text-success", "#276a43"},
        {"--text-warning", "#8a5a00"},
        {"--bg-accent", "#dcebea"},
        {"--bg-danger", "#f8e1dd"},
        {"--bg-success", "#dfeee4"},
        {"--bg-warning", "#f5ead1"},
        {"--border", "#d9d3c5"},
        {"--border-strong", "#8a8478"},
        {"--border-accent", "#0b5c5a"},
        {"--radius", "6px"},
        {"--gradient-accent", "linear-gradient(0deg, #dcebea, #dcebea)"},
        {"--glow-accent", "none"},
    };
    return map;
}

const NativeVisualizationTokens& publicationDark() {
    static const NativeVisualizationTokens map{
        {"--surface-0", "#171815"},
        {"--surface-1", "#22231f"},
        {"--surface-2", "#30312c"},
        {"--text-primary", "#f2efe7"},
        {"--text-secondary", "#c8c3b7"},
        {"--text-muted", "#969184"},
        {"--text-accent", "#69c6c1"},
        {"--text-danger", "#ff897d"},
        {"--text-success", "#79c995"},
        {"--text-warning", "#e6bd64"},
        {"--bg-accent", "#173b3a"},
        {"--bg-danger", "#431e1b"},
        {"--bg-success", "#1b3827"},
        {"--bg-warning", "#3a2d12"},
        {"--border", "#3e4039"},
        {"--border-strong", "#7f8176"},
        {"--border-accent", "#69c6c1"},
        {"--radius", "6px"},
        {"--gradient-accent", "linear-gradient(0deg, #173b3a, #173b3a)"},
        {"--glow-accent", "none"},
    };
    return map;
}

const NativeVisualizationTokens& signalLight() {
    static const NativeVisualizationTokens map =
        withSignal(publicationLight(), {
                                           {"--text-accent", "#8a2be2"},
                                           {"--border-accent", "#8a2be2"},
                                           {"--bg-accent", "#eee1fb"},
                                           {"--gradient-accent", "linear-gradient(135deg, #8a2be2 0%, #047e87 100%)"},
                                           {"--glow-accent", "0 0 16px rgba(138, 43, 226, 0.22)"},
                                       });
    return map;
}

const NativeVisualizationTokens& signalDark() {
    // Here --text-accent and --border-accent differ, while in the other three maps they are equal,
    // so neither can stand in for the other.
    static const NativeVisualizationTokens map =
        withSignal(publicationDark(), {
                                          {"--text-accent", "#c095f5"},
                                          {"--border-accent", "#9b5de5"},
                                          {"--bg-accent", "#34234a"},
                                          {"--gradient-accent", "linear-gradient(135deg, #b57bea 0%, #37b9c2 100%)"},
                                          {"--glow-accent", "0 0 18px rgba(181, 123, 234, 0.32)"},
                                      });
    return map;
}

const NativeVisualizationTokens& staticTokens() {
    static const NativeVisualizationTokens map{
        {"--font-sans", "-apple-system, BlinkMacSystemFont, 'Segoe UI', sans-serif"},
        {"--font-voice", "Iowan Old Style, Charter, Georgia, serif"},
        {"--font-mono", "ui-monospace, SFMono-Regular, Menlo, monospace"},
        {"--space-sm", "8px"},
        {"--space-md", "12px"},
        {"--space-lg", "16px"},
        {"--space-xl", "24px"},
    };
    return map;
}

// The maps handed out here hold no static tokens; those join only in tokens().
NativeVisualizationThemeCatalog themeCatalog() {
    return {"publication",
            {{"publication", "출판", publicationLight(), publicationDark()},
             {"signal", "신호 강조", signalLight(), signalDark()}},
            "tavrix_publication",
            false};
}

NativeVisualizationTokens tokens(std::string_view theme, std::string_view mode) {
    const bool light = mode == "light";
    // Both comparisons are exact and case-sensitive, so "Light" gives a dark map. The chosen map
    // is copied because the next step adds to it.
    NativeVisualizationTokens out =
        theme == "signal" ? (light ? signalLight() : signalDark()) : (light ? publicationLight() : publicationDark());
    // No static name occurs in a theme map, so 20 and 7 add up to 27. For "signal" and "light",
    // --text-accent is #8a2be2, --surface-0 is publication's #f3f0e8 and --space-md is 12px.
    out.insert(staticTokens().begin(), staticTokens().end());
    return out;
}

} // namespace tavrix::NativeVisualizationThemes
