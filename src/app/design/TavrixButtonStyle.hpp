#pragma once
// The shared look of the app's text buttons: 16 points of padding left and right and 9 above
// and below, 13-point semibold type, a fill, a 1-point border along a rounded rectangle of radius
// 8, a shadow of radius 4 offset 2 down, and the whole button at opacity 0.85 when it is shown as
// not enabled. It only draws: disabling the button stays with the caller. The look is applied
// again when the theme changes, with the flags of the latest call.

#include <QColor>

class QAbstractButton;
class QDialog;
class QPushButton;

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

// A button that grants, approves, applies, deletes or stops something is pressed by the person,
// never by the Return key. Inside a dialog Qt makes every push button auto-default unless told
// otherwise: Return pressed in a field then presses the dialog's default button, and a dialog
// without one makes the first auto-default button it finds its default when it is shown. Such a
// button is therefore marked neither default nor auto-default, wherever it is placed (a view built
// as a page may end up inside a dialog later). Space and a click still press it.
//
// Marks `button` as one that Return never presses and returns it.
QPushButton* tavrixActionButton(QPushButton* button);

// For a dialog that only hosts pages built elsewhere: Return or Enter that no field of the page
// took presses none of its buttons (Escape still closes it). Returns `dialog`.
QDialog* tavrixReturnPressesNoButton(QDialog* dialog);

} // namespace tavrix
