#pragma once
// Hands the web views of this library to the Studio's page windows: the dashboard pages' host
// (a WebEnginePageHost) and the visualization screen over the visualization runtime at
// `dataRoot` (none: the user's own data root). Call once, on the GUI thread, after the
// application exists and before any window opens; it also prepares the engine. The program
// itself does not link this library: it loads it as a module when a web view first opens.

#include "app/shell/StudioPageWindows.hpp"

#include <QtGlobal>
#include <filesystem>
#include <optional>

namespace tavrix::TavrixWebViews {

// The makers, without installing them.
[[nodiscard]] StudioPageWindows::WebViews make(const std::optional<std::filesystem::path>& dataRoot);
void install(const std::optional<std::filesystem::path>& dataRoot);

} // namespace tavrix::TavrixWebViews

// The entry of the web-view module the program loads when a web view first opens
// (TavrixWebViewModule): `views` given the makers over `dataRoot`.
extern "C" Q_DECL_EXPORT void tavrixMakeWebViews(const std::optional<std::filesystem::path>* dataRoot,
                                                 tavrix::StudioPageWindows::WebViews* views);
