#pragma once
// The two fixed visualization themes, "publication" and "signal", each with a light and a dark map
// of 20 design tokens (CSS custom properties), plus seven static tokens shared by every theme and
// mode. Constant tables built once on first use (thread-safe statics) and only read afterwards;
// nothing adds, edits or stores a theme.

#include "runtime/visualization/NativeVisualizationDocuments.hpp"

#include <string_view>

namespace tavrix::NativeVisualizationThemes {

[[nodiscard]] const NativeVisualizationTokens& publicationLight();
[[nodiscard]] const NativeVisualizationTokens& publicationDark();
[[nodiscard]] const NativeVisualizationTokens& signalLight();
[[nodiscard]] const NativeVisualizationTokens& signalDark();
[[nodiscard]] const NativeVisualizationTokens& staticTokens();

// The catalog the themes-list operation answers with, assembled on each call.
[[nodiscard]] NativeVisualizationThemeCatalog themeCatalog();
// The 27 tokens of a resolved theme id and a mode: "signal" gives the signal maps, any other id
// the publication maps; "light" the light map, any other mode the dark map.
[[nodiscard]] NativeVisualizationTokens tokens(std::string_view theme, std::string_view mode);

} // namespace tavrix::NativeVisualizationThemes
