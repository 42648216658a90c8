#include "app/kit/StudioWindowPlacement.hpp"

#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <algorithm>

namespace tavrix::StudioWindowPlacement {

namespace {

// Moves its sheet back inside the owner's window each time the sheet is shown or resized.
class Keeper final : public QObject {
  public:
    Keeper(QWidget& sheet, const QWidget& owner) : QObject(&sheet), owner_(&owner) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* sheet = qobject_cast<QWidget*>(watched);
        if (sheet == nullptr || !owner_) return false;
        if (event->type() == QEvent::Show && !shown_) {
            shown_ = true;
            sheet->setGeometry(centredInside(sheet->size(), windowBounds(*owner_)));
        } else if (event->type() == QEvent::Resize && shown_) {
            moveInside(*sheet, sheet->geometry(), *owner_);
        }
        return false;
    }

  private:
    QPointer<const QWidget> owner_;
    bool shown_ = false;
};

} // namespace

QRect inside(const QRect& wanted, const QRect& bounds) {
    QRect placed = wanted;
    if (placed.right() > bounds.right()) placed.moveRight(bounds.right());
    if (placed.bottom() > bounds.bottom()) placed.moveBottom(bounds.bottom());
    if (placed.left() < bounds.left()) placed.moveLeft(bounds.left());
    if (placed.top() < bounds.top()) placed.moveTop(bounds.top());
    return placed;
}

QSize sizeInside(const QSize& wanted, const QWidget& owner) { return wanted.boundedTo(windowBounds(owner).size()); }

QRect centredInside(const QSize& size, const QRect& bounds) {
    QRect placed(QPoint(0, 0), size);
    placed.moveCenter(bounds.center());
    return inside(placed, bounds);
}

QRect windowBounds(const QWidget& owner) {
    const QWidget* window = owner.window();
    return QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
}

void moveInside(QWidget& floating, const QRect& wanted, const QWidget& owner) {
    // The client area's place: a top-level's move() would place its frame.
    const QRect placed = inside(wanted, windowBounds(owner));
    if (floating.geometry() != placed) floating.setGeometry(placed);
}

void keepInside(QWidget& sheet, const QWidget& owner) { sheet.installEventFilter(new Keeper(sheet, owner)); }

} // namespace tavrix::StudioWindowPlacement
