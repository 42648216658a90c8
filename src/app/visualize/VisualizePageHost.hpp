#pragma once
// One page holding a render document, as the rasterizer drives it: load the html (no base
// address), evaluate a script, resize and lay out, snapshot after the next frame. The engine's
// page (VisualizeOffscreenPage) and the tests' fake implement it, so the export's rules are
// checked without a web engine. Every call returns at once; results come back through the
// callbacks on the GUI thread, possibly never (a page that hangs).

#include <QImage>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <memory>

namespace tavrix {

class VisualizePageHost {
  public:
    struct Handlers {
        // Asked for every navigation request of the page; false cancels it.
        std::function<bool(const QUrl&)> acceptNavigation;
        // A load ended: ok, or failed (including a provisional failure).
        std::function<void(bool ok)> loadFinished;
    };

    virtual ~VisualizePageHost() = default;
    virtual void setHandlers(Handlers handlers) = 0;
    virtual void loadHTML(const QString& html) = 0;
    // `done` gets the script's result, or an invalid value when it threw.
    virtual void evaluate(const QString& script, std::function<void(const QVariant&)> done) = 0;
    virtual void resizeAndLayout(const QSize& size) = 0;
    // `done` gets the page's image after a frame at the current size (a null image on failure).
    virtual void snapshotAfterFrame(std::function<void(const QImage&)> done) = 0;
};

// Makes one page of the given initial size.
using VisualizePageHostFactory = std::function<std::unique_ptr<VisualizePageHost>(const QSize&)>;

} // namespace tavrix
