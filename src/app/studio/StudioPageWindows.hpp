#pragma once
// The Studio's pages that live in a window of their own beside the main window, opened from the
// "이동" and "보기" menus: the pattern template authoring page, the local dashboard, the evidence
// panels and the spatial canvas. A window is a non-modal dialog named "tavrix.window." + the
// page's word, built when first asked for and raised when asked again while open; closing it
// drops the page and its state. GUI thread only.

#include <QString>

class QWidget;

namespace tavrix::StudioPageWindows {

enum class Page { patternAuthoring, dashboard, evidence, spatialCanvas };

// "tavrix.window.pattern-authoring", ".dashboard", ".evidence", ".spatial-canvas".
[[nodiscard]] QString identifier(Page page);
// The window's title, also the menu item's words.
[[nodiscard]] QString title(Page page);
// Shows the page's window over `owner`'s window; the window.
QWidget* open(Page page, QWidget* owner);

} // namespace tavrix::StudioPageWindows
