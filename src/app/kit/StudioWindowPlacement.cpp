#include "app/kit/StudioWindowPlacement.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <optional>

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

// A title bar and thin borders, as most window managers draw them: assumed until the window's
// own frame is known, on a platform whose windows get frames (X11, Wayland); none elsewhere (an
// offscreen or frame-buffer platform).
QMargins expectedFrame() {
    const QString platform = QGuiApplication::platformName();
    const bool framed = platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));
    return framed ? QMargins(2, 32, 2, 2) : QMargins();
}

// Fits its window on its screen when it is first shown and once more when its frame is known.
class ScreenFitter final : public QObject {
  public:
    explicit ScreenFitter(QWidget& window) : QObject(&window) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = qobject_cast<QWidget*>(watched);
        if (window == nullptr) return false;
        switch (event->type()) {
        case QEvent::Show:
            if (!shown_) {
                shown_ = true;
                wanted_ = window->size();
                fit(*window, expectedFrame());
            }
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Paint: {
            if (!shown_) break;
            const QRect framed = window->frameGeometry();
            const QRect client = window->geometry();
            // The frame is known once the window manager has drawn one (none drawn: none known yet).
            if (framed == client) break;
            const QMargins frame(client.left() - framed.left(), client.top() - framed.top(),
                                 framed.right() - client.right(), framed.bottom() - client.bottom());
            window->removeEventFilter(this);
            deleteLater();
            // A size given since (by the person or the program) is theirs to keep.
            if (frame == expectedFrame() || window->size() != placedSize_) break;
            // Once the event is handled: not from inside the window's own move or paint.
            QMetaObject::invokeMethod(
                window,
                [window = QPointer<QWidget>(window), wanted = wanted_, frame, placed = placedSize_] {
                    if (window && window->size() == placed) place(*window, wanted, frame);
                },
                Qt::QueuedConnection);
            break;
        }
        default:
            break;
        }
        return false;
    }

  private:
    static QRect available(const QWidget& window) {
        const QScreen* screen = window.screen();
        return screen != nullptr ? screen->availableGeometry() : QRect();
    }
    void fit(QWidget& window, const QMargins& frame) {
        placedSize_ = window.size();
        if (const auto placed = placement(window, wanted_, frame)) {
            placedSize_ = placed->size();
            if (*placed != window.geometry()) window.setGeometry(*placed);
        }
    }
    static void place(QWidget& window, const QSize& wanted, const QMargins& frame) {
        if (const auto placed = placement(window, wanted, frame); placed && *placed != window.geometry())
            window.setGeometry(*placed);
    }
    static std::optional<QRect> placement(const QWidget& window, const QSize& wanted, const QMargins& frame) {
        const QRect free = available(window);
        if (free.isEmpty()) return std::nullopt;
        return firstPlacement(wanted, window.minimumSize(), free, frame);
    }

    bool shown_ = false;
    QSize wanted_;     // the size the window asked for before it was first fitted
    QSize placedSize_; // the size the first fit gave it
};

} // namespace

QRect firstPlacement(const QSize& wanted, const QSize& least, const QRect& available, const QMargins& frame) {
    const QSize room = available.size().shrunkBy(frame);
    const QSize size = wanted.boundedTo(room).expandedTo(least);
    const QRect framed = centredInside(size.grownBy(frame), available);
    return framed.marginsRemoved(frame);
}

void fitOnScreen(QWidget& window) { window.installEventFilter(new ScreenFitter(window)); }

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
