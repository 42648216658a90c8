#pragma once
// Hands the web views of this library to the Studio's page windows: the dashboard pages' host
// (a WebEnginePageHost) and the visualization screen over the visualization runtime at
// `dataRoot` (none: the user's own data root). Call once, on the GUI thread, after the
// application exists and before any window opens; it also prepares the engine.

#include <filesystem>
#include <optional>

namespace tavrix::TavrixWebViews {

void install(const std::optional<std::filesystem::path>& dataRoot);

} // namespace tavrix::TavrixWebViews
