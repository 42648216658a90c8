#pragma once
// The application's widget style: the platform's own, with check box and radio button
// indicators that follow the palette. On a dark palette the platform style outlines an unticked
// box in a shade darker than the window, which leaves it invisible; here every indicator gets a
// one-pixel outline in the palette's text colour (at 55 % opacity, the full colour when it has
// focus), so it reads on any ground. install() sets it on the application once.

#include <QProxyStyle>

namespace tavrix {

class TavrixIndicatorStyle final : public QProxyStyle {
  public:
    TavrixIndicatorStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;

    // The application's style made this one (a second call does nothing).
    static void install();
    // The outline an indicator drawn with `palette` gets.
    [[nodiscard]] static QColor outline(const QPalette& palette, bool focused);
};

} // namespace tavrix
