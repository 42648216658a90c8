#pragma once
// The Studio's pages that live in a window of their own beside the main window, opened from the
// "이동" and "보기" menus: the pattern template authoring page, the local dashboard, the evidence
// panels, the visualizations and the spatial canvas. A window is a non-modal dialog named "tavrix.window." + the
// page's word, built when first asked for and raised when asked again while open; closing it
// drops the page and its state. It opens inside the window it belongs to, at the page's own size
// where that window has room (made smaller where it has not), and takes the application's
// palette, so it follows a theme switch. GUI thread only.
//
// The web views live in a library of their own (only the program links the web engine), which
// hands its makers in once at start-up through installWebViews. Without them the local
// dashboard shows its observation only and the visualization window says that this program
// shows no web pages. The spatial canvas is the Studio's own page: its opener hands in the
// page's maker with the request.

#include <QString>
#include <functional>

class QWidget;

namespace tavrix {
class WebPageHost;
}

namespace tavrix::StudioPageWindows {

enum class Page { patternAuthoring, dashboard, evidence, visualization, spatialCanvas };

struct WebViews {
    std::function<WebPageHost*()> pageHost;  // the dashboard pages' host
    std::function<QWidget*()> visualization; // the visualization screen
};
void installWebViews(WebViews views);
[[nodiscard]] const WebViews& webViews();

// "tavrix.window.pattern-authoring", ".dashboard", ".evidence", ".visualization", ".spatial-canvas".
[[nodiscard]] QString identifier(Page page);
// The window's title, also the menu item's words.
[[nodiscard]] QString title(Page page);
// Shows the page's window over `owner`'s window; the window. `content` makes the page when the
// window is built; none: the page this file builds itself (the spatial canvas has none here and
// shows an empty window without it).
QWidget* open(Page page, QWidget* owner, const std::function<QWidget*()>& content = {});

} // namespace tavrix::StudioPageWindows
