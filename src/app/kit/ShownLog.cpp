/*
 * Logs a debug line for each Show event of a watched widget, through an event filter that the
 * widget owns.
 */
#include "app/kit/ShownLog.hpp"

#include <QEvent>
#include <spdlog/spdlog.h>

namespace tavrix::ShownLog {

namespace {

class ShownWatcher final : public QObject {
  public:
    ShownWatcher(QWidget& widget, const char* what) : QObject(&widget), what_(what) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) spdlog::debug("[Tavrix] shown: {}", what_);
        return QObject::eventFilter(watched, event);
    }

  private:
    const char* what_;
};

} // namespace

void watch(QWidget& widget, const char* what) {
    // Checked once, at installation: lowering the log level to debug later does not start logging
    // for this widget.
    if (!spdlog::should_log(spdlog::level::debug)) return;
    widget.installEventFilter(new ShownWatcher(widget, what));
}

} // namespace tavrix::ShownLog
