#pragma once
// The rasterizer's page on the real engine: a web view that is laid out and rendered but never
// put on a screen, holding a VisualizeEnginePage without the message bridge. A snapshot waits
// until the page's viewport has taken the new size (asked every 16 ms, at most 60 times) and a
// more frame has passed (two animation frames drawn, then 50 ms for the compositor's frame to
// reach the view), then grabs the view. Its scripts run in the application's own script world. Dropping it deletes the
// view on the next turn of the event loop, so it may be dropped from inside one of its own callbacks.

#include "app/visualize/VisualizePageHost.hpp"

#include <QPointer>
#include <memory>

class QWebEngineView;

namespace tavrix {

class VisualizeEnginePage;

class VisualizeOffscreenPage final : public VisualizePageHost {
  public:
    explicit VisualizeOffscreenPage(const QSize& size);
    ~VisualizeOffscreenPage() override;
    VisualizeOffscreenPage(const VisualizeOffscreenPage&) = delete;
    VisualizeOffscreenPage& operator=(const VisualizeOffscreenPage&) = delete;

    void setHandlers(Handlers handlers) override;
    void loadHTML(const QString& html) override;
    void evaluate(const QString& script, std::function<void(const QVariant&)> done) override;
    void resizeAndLayout(const QSize& size) override;
    void snapshotAfterFrame(std::function<void(const QImage&)> done) override;

    [[nodiscard]] static VisualizePageHostFactory factory();

  private:
    void awaitViewport(int attemptsLeft, std::function<void(const QImage&)> done);
    void awaitFrame(int attemptsLeft, std::function<void(const QImage&)> done);

    QPointer<QWebEngineView> view_;
    QPointer<VisualizeEnginePage> page_;
    Handlers handlers_;
    // Callbacks that outlive this object (the view lingers one turn) see it expired.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace tavrix
