/*
 * Moves keyboard focus between windows and within one; a filter owned by the question waits for
 * its Hide event and then calls take() on the earlier window.
 */
#include "app/kit/StudioWindowKeyboard.hpp"

#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace tavrix::StudioWindowKeyboard {

namespace {

// Hands the keyboard back to its window when the question it watches is hidden.
class GiveBack final : public QObject {
  public:
    GiveBack(QWidget& question, QWidget* window) : QObject(&question), window_(window) {}

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide && window_ && window_->isVisible()) take(*window_);
        // False lets the question still handle its own hide.
        return false;
    }

  private:
    QPointer<QWidget> window_;
};

} // namespace

void take(QWidget& window) {
    window.raise();
    window.activateWindow();
}

void focusFirstIn(QWidget& content) {
    QWidget* root = content.window();
    // The focus chain is a ring through the whole window, so the walk ends on returning to
    // `content` and skips widgets outside it.
    for (QWidget* widget = content.nextInFocusChain(); widget && widget != &content;
         widget = widget->nextInFocusChain()) {
        if (content.isAncestorOf(widget) && widget->isEnabled() && widget->isVisibleTo(root) &&
            (widget->focusPolicy() & Qt::TabFocus)) {
            widget->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void giveBackWhenClosed(QWidget& question, QWidget* window) {
    if (!window || window == &question) return;
    question.installEventFilter(new GiveBack(question, window));
}

} // namespace tavrix::StudioWindowKeyboard
