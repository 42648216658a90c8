#pragma once
// The web views as a module loaded when one is first opened. The web engine (and with it the
// OpenGL stack it sets up for itself when it is loaded) costs tens of megabytes the moment it is
// mapped, so the program does not link it: the web views (the dashboard pages' host and the
// visualization screen) live in the module "tavrix-webviews.so" (see pathFor), which exports
// one C function, tavrixMakeWebViews, filling in their makers. install() hands
// StudioPageWindows makers that load the module on first use and then call its makers. The
// application-wide OpenGL context the engine shares its own with is made then too, not at start.
//
// Without the module file the page windows work as in a program without web views. A module that
// fails to load is logged once; the dashboard then shows its observation only and the
// visualization window says why. Loading maps the module on the GUI thread, once. GUI thread only.

#include <QString>
#include <filesystem>
#include <optional>

namespace tavrix::TavrixWebViewModule {

// The module's file for the program in `programDirectory`: "tavrix-webviews.so" beside it (the
// build tree), else, for a program installed in <prefix>/bin,
// <prefix>/lib/tavrix/webviews/tavrix-webviews.so.
[[nodiscard]] QString pathFor(const QString& programDirectory);
// The running program's module file (pathFor its folder).
[[nodiscard]] QString defaultPath();
// Hands the lazy makers to StudioPageWindows when `modulePath` exists; the visualization runtime
// reads `dataRoot` (none: the user's own data root). Call once, before any window opens.
void install(const std::optional<std::filesystem::path>& dataRoot, const QString& modulePath = defaultPath());
// Whether the module has been loaded in this process.
[[nodiscard]] bool loaded();
// The loader's error when loading failed, else empty.
[[nodiscard]] QString loadError();

} // namespace tavrix::TavrixWebViewModule
