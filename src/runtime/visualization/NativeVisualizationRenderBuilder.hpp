#pragma once
// Turns one loaded widget into its offline HTML render document: a fixed template with a strict
// content security policy (nothing fetched, framed, submitted or connected to; inline script and
// style only, fonts and images as data or blob URLs), the theme's 27 design tokens as CSS custom
// properties, two calls into the host ("send-prompt", "open-link" to the script message handler
// "tavrixVisualize"), the escaped title and the widget's markup unchanged. The document holds no
// time, counter or random value: the same widget, theme and mode give the same bytes.

#include "runtime/visualization/NativeVisualizationDocuments.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tavrix::NativeVisualizationRenderBuilder {

inline constexpr std::string_view contentSecurityPolicy =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; font-src data:; img-src data: "
    "blob:; connect-src 'none'; media-src 'none'; object-src 'none'; frame-src 'none'; base-uri 'none'; "
    "form-action 'none'";

// The theme is the requested one, else the widget's, else "publication", resolved by name
// (invalidRequest when it does not resolve); the mode is the requested one, else "dark", and must be
// exactly "light" or "dark" (invalidRequest).
[[nodiscard]] NativeVisualizationRenderDocument build(const NativeVisualizationWidget& widget,
                                                      const std::optional<std::string>& theme,
                                                      const std::optional<std::string>& mode);

// The title with & < > " ' replaced by their entities (the ampersand first).
[[nodiscard]] std::string escapeTitle(std::string_view title);

} // namespace tavrix::NativeVisualizationRenderBuilder
