/*
 * Runs a web view that never appears on screen and turns its asynchronous answers into the host's
 * callbacks. Navigation requests and load ends are forwarded to whatever handlers are set at that
 * moment. A snapshot is a chain of script calls and timers: `awaitViewport` polls the page's
 * height, a script then marks two drawn frames, `awaitFrame` polls that mark, and the view is
 * grabbed after a last pause. The view outlives this object by one turn, so each link of that
 * chain checks a weak reference to `alive_` before it touches a member.
 */
#include "app/visualize/VisualizeOffscreenPage.hpp"

#include "app/visualize/VisualizeEnginePage.hpp"

#include <QTimer>
#include <QWebEngineScript>
#include <QWebEngineView>

namespace tavrix {
namespace {
// Sixty repeats of 16 ms allow roughly a second for the viewport and another for the frames,
// script round trips not counted.
constexpr int viewportPollMilliseconds = 16;
constexpr int viewportPolls = 60;
constexpr int settleMilliseconds = 50;
// Two animation frames after the resize: the page has drawn at least one frame at the new size.
const QString frameScript = QStringLiteral(
    "window.tavrixFramesDrawn = false;"
    "requestAnimationFrame(function () { requestAnimationFrame(function () { window.tavrixFramesDrawn = true; }); });");
} // namespace

VisualizeOffscreenPage::VisualizeOffscreenPage(const QSize& size) {
    view_ = new QWebEngineView();
    page_ = new VisualizeEnginePage(VisualizeEnginePage::Bridge::off, view_);
    view_->setPage(page_);
    // Set before show(): the view then counts as visible, so it is laid out and rendered, but no
    // window appears.
    view_->setAttribute(Qt::WA_DontShowOnScreen);
    view_->resize(size);
    view_->show();
    // Without an `acceptNavigation` handler every request is refused, so handlers are set before
    // `loadHTML`.
    page_->setNavigationDecider(
        [this](const QUrl& url) { return handlers_.acceptNavigation ? handlers_.acceptNavigation(url) : false; });
    QObject::connect(page_, &QWebEnginePage::loadFinished, view_, [this](bool ok) {
        if (handlers_.loadFinished) handlers_.loadFinished(ok);
    });
}

VisualizeOffscreenPage::~VisualizeOffscreenPage() {
    if (!view_) return;
    // No callback reaches this object any more; the view goes on the next turn.
    page_->setNavigationDecider({});
    // The loadFinished lambda captures `this` but has the view as its context, so it would
    // otherwise stay connected until the view is deleted.
    QObject::disconnect(page_, nullptr, view_, nullptr);
    view_->hide();
    view_->deleteLater();
}

void VisualizeOffscreenPage::setHandlers(Handlers handlers) { handlers_ = std::move(handlers); }

void VisualizeOffscreenPage::loadHTML(const QString& html) { page_->setHtml(html); }

void VisualizeOffscreenPage::evaluate(const QString& script, std::function<void(const QVariant&)> done) {
    // Only `done` is captured, so this path makes no `alive_` check. `done` is called
    // unconditionally and must not be empty.
    page_->runJavaScript(script, [done = std::move(done)](const QVariant& result) { done(result); });
}

void VisualizeOffscreenPage::resizeAndLayout(const QSize& size) {
    view_->resize(size);
    view_->updateGeometry();
    // The focus proxy is the engine's inner widget that shows the page; it is sized directly so
    // that it does not wait for the view's layout.
    if (auto* proxy = view_->focusProxy()) proxy->resize(size);
}

void VisualizeOffscreenPage::snapshotAfterFrame(std::function<void(const QImage&)> done) {
    awaitViewport(viewportPolls, std::move(done));
}

void VisualizeOffscreenPage::awaitViewport(int attemptsLeft, std::function<void(const QImage&)> done) {
    std::weak_ptr<int> alive = alive_;
    // Read anew on each attempt, so a resize during the wait moves the target. Only heights are
    // compared: with a view 600 high, an answer of 580 polls again and 600 goes on.
    const int wanted = view_->height();
    // Asked in the application's own script world: the page's globals are neither read nor touched.
    page_->runJavaScript(QStringLiteral("window.innerHeight"), QWebEngineScript::ApplicationWorld,
                         [this, alive, wanted, attemptsLeft, done = std::move(done)](const QVariant& height) mutable {
                             if (alive.expired()) return;
                             // When the attempts run out the chain goes on regardless, so a page
                             // that answers but never reaches the height still gets a snapshot.
                             if (height.toInt() != wanted && attemptsLeft > 0) {
                                 QTimer::singleShot(viewportPollMilliseconds, view_,
                                                    [this, alive, attemptsLeft, done = std::move(done)]() mutable {
                                                        if (!alive.expired())
                                                            awaitViewport(attemptsLeft - 1, std::move(done));
                                                    });
                                 return;
                             }
                             // The script sets the mark to false before it asks for frames, so a
                             // true left by an earlier snapshot does not count for this one.
                             page_->runJavaScript(frameScript, QWebEngineScript::ApplicationWorld,
                                                  [](const QVariant&) {});
                             awaitFrame(viewportPolls, std::move(done));
                         });
}

void VisualizeOffscreenPage::awaitFrame(int attemptsLeft, std::function<void(const QImage&)> done) {
    std::weak_ptr<int> alive = alive_;
    QTimer::singleShot(viewportPollMilliseconds, view_, [this, alive, attemptsLeft, done = std::move(done)]() mutable {
        if (alive.expired()) return;
        page_->runJavaScript(QStringLiteral("window.tavrixFramesDrawn === true"), QWebEngineScript::ApplicationWorld,
                             [this, alive, attemptsLeft, done = std::move(done)](const QVariant& drawn) mutable {
                                 if (alive.expired()) return;
                                 // Out of attempts, the view is grabbed as it stands, even if the
                                 // two frames were never reported.
                                 if (!drawn.toBool() && attemptsLeft > 0) {
                                     awaitFrame(attemptsLeft - 1, std::move(done));
                                     return;
                                 }
                                 // The compositor's frame reaches the view a moment after the page drew it.
                                 QTimer::singleShot(settleMilliseconds, view_, [this, alive, done = std::move(done)] {
                                     // If this object went away during the wait, `done` is dropped
                                     // without a call.
                                     if (!alive.expired()) done(view_->grab().toImage());
                                 });
                             });
    });
}

VisualizePageHostFactory VisualizeOffscreenPage::factory() {
    return [](const QSize& size) { return std::make_unique<VisualizeOffscreenPage>(size); };
}

} // namespace tavrix
