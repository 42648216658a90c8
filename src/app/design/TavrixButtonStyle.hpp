#pragma once
// The shared look of the app's text buttons: 16 points of padding left and right and 9 above
// and below, 13-point semibold type, a fill, a 1-point border along a rounded rectangle of radius
// 8, a shadow of radius 4 offset 2 down, and the whole button at opacity 0.85 when it is shown as
// not enabled. It only draws: disabling the button stays with the caller. The look is applied
// again when the theme changes, with the flags of the latest call.

#include <QColor>

class QAbstractButton;

namespace tavrix {

struct TavrixButtonLook {
    QColor text;
    QColor fill;
    QColor border;
    QColor shadow;
    qreal opacity = 1;
};

// The colours of one state, the first matching condition winning for each.
[[nodiscard]] TavrixButtonLook tavrixButtonLook(bool isEnabled, bool isProminent, bool isDestructive);

// Applies the look (stylesheet, font and shadow effect) and keeps it in step with the theme.
void tavrixButtonStyle(QAbstractButton* button, bool isEnabled, bool isProminent, bool isDestructive);

} // namespace tavrix
