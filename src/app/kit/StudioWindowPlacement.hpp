#pragma once
// Where a window's sheets and popups go: inside the window they belong to, never hanging past
// its edges. A sheet is centred on its window when it first shows and, whenever it changes size
// (a page of another height), moved no further than it takes to stay inside; a popup is placed
// where it asks to be and moved inside likewise. Where the window is smaller than the sheet, the
// sheet's top left corner is at the window's. Positions are in screen coordinates, the window's
// and the sheet's client areas (the window manager's frames are not known before they are drawn).
// GUI thread only.

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace tavrix::StudioWindowPlacement {

// `wanted` moved, not resized, the least that puts it inside `bounds`.
[[nodiscard]] QRect inside(const QRect& wanted, const QRect& bounds);
// `wanted`, made no larger than the window of `owner`.
[[nodiscard]] QSize sizeInside(const QSize& wanted, const QWidget& owner);
// A rectangle of `size` centred on `bounds`, then moved inside it.
[[nodiscard]] QRect centredInside(const QSize& size, const QRect& bounds);
// The screen rectangle of the window `owner` is in.
[[nodiscard]] QRect windowBounds(const QWidget& owner);

// Moves the top-level `floating` to `wanted`'s place kept inside the window of `owner`.
void moveInside(QWidget& floating, const QRect& wanted, const QWidget& owner);
// Keeps the top-level `sheet` inside the window of `owner`: centred there when it is shown,
// moved back inside whenever it is resized. The watch ends with either of them.
void keepInside(QWidget& sheet, const QWidget& owner);

// The client rectangle of a window first shown on a screen whose free area is `available` (the
// panels left out): `wanted`, made no larger than what fits there inside the window manager's
// frame `frame`, yet never smaller than `least`; the framed window centred on the free area and
// moved inside it (its top left corner at the area's where it cannot fit).
[[nodiscard]] QRect firstPlacement(const QSize& wanted, const QSize& least, const QRect& available,
                                   const QMargins& frame);
// Gives the top-level `window` its first placement on its screen when it is first shown, with the
// frame its window manager is expected to draw, and again once the frame it draws is known, while
// the framed window does not fit the screen's free area. The watch ends with the window's first
// frame known.
void fitOnScreen(QWidget& window);

} // namespace tavrix::StudioWindowPlacement
