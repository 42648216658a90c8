/*
 * Styles buttons from three flags and keeps the Return key from pressing buttons that should need
 * a deliberate act. tavrixButtonStyle stores the flags on the button; apply reads them back, has
 * tavrixButtonLook choose the colours and writes font, stylesheet and shadow. A theme change runs
 * apply again from the stored flags, so the caller need not call again. The two Return helpers
 * stand apart from this: one clears a button's default flags, the other puts an event filter on a
 * dialog.
 */
#include "app/design/TavrixButtonStyle.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/design/TavrixTypography.hpp"

#include <QAbstractButton>
#include <QDialog>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QPushButton>

namespace tavrix {

namespace {

namespace Palette = TavrixDesign::Palette;

// Dynamic property names on the button. Keeping the flags there lets a theme connection made once
// use the values of the latest call instead of those it was created with.
constexpr const char* enabledKey = "tavrixButtonEnabled";
constexpr const char* prominentKey = "tavrixButtonProminent";
constexpr const char* destructiveKey = "tavrixButtonDestructive";
constexpr const char* followsThemeKey = "tavrixButtonFollowsTheme";

// The button's opacity is folded into each colour: a widget takes one graphics effect, and the
// shadow is that one.
QString buttonStyleCss(QColor color, qreal opacity) {
    // An opaque colour at opacity 0.85 is written with alpha 0.850, while a transparent border
    // stays at 0.
    color.setAlphaF(color.alphaF() * opacity);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 3));
}

void apply(QAbstractButton* button) {
    const auto look = tavrixButtonLook(button->property(enabledKey).toBool(), button->property(prominentKey).toBool(),
                                       button->property(destructiveKey).toBool());
    button->setFont(TavrixTypography::font(13, QFont::DemiBold));
    const QString sheet = QStringLiteral("QAbstractButton { color: %1; background-color: %2; border: 1px solid %3; "
                                         "border-radius: 8px; padding: 9px 16px; }")
                              .arg(buttonStyleCss(look.text, look.opacity), buttonStyleCss(look.fill, look.opacity),
                                   buttonStyleCss(look.border, look.opacity));
    // Setting a stylesheet makes Qt polish the widget again, so an identical sheet is skipped.
    if (button->styleSheet() != sheet) button->setStyleSheet(sheet);
    // A shadow from an earlier call is reused. With no effect, or one of another kind, the cast
    // gives null and a new shadow is installed; the button owns it and deletes the effect it
    // replaces.
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(button->graphicsEffect());
    if (!shadow) {
        shadow = new QGraphicsDropShadowEffect(button);
        button->setGraphicsEffect(shadow);
    }
    shadow->setBlurRadius(4);
    shadow->setOffset(0, 2);
    QColor shadowColor = look.shadow;
    // For a disabled prominent button this gives 0.25 * 0.85 = 0.2125.
    shadowColor.setAlphaF(shadowColor.alphaF() * look.opacity);
    shadow->setColor(shadowColor);
}

// Sees the key presses a field of the dialog left to the dialog, before the dialog presses its
// default button with them.
class ReturnKeyFilter final : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent() && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                // The event arrives here after the focused child ignored it. Accepting it stops it
                // from travelling on to a parent widget, and returning true keeps it from the
                // dialog's own key handling. Other keys fall through to false and reach the
                // dialog.
                event->accept();
                return true;
            }
        }
        return false;
    }
};

} // namespace

TavrixButtonLook tavrixButtonLook(bool isEnabled, bool isProminent, bool isDestructive) {
    // Disabled is tested first for text, fill and border, so it overrides the other two flags
    // there. A button both prominent and destructive gets white text on the darkened failure
    // colour and no visible border.
    TavrixButtonLook look;
    // A destructive button's title in the failure colour's text tone, readable on its face.
    look.text = !isEnabled      ? Palette::textMuted()
                : isProminent   ? QColor(Qt::white)
                : isDestructive ? Palette::criticalText()
                                : Palette::textPrimary();
    // A prominent button's fill is its accent, darkened where needed for its white title to read.
    look.fill = !isEnabled      ? Palette::layerBackground()
                : !isProminent  ? Palette::panelBackground()
                : isDestructive ? TavrixDesign::readableOn(Palette::fail(), Qt::white)
                                : TavrixDesign::readableOn(Palette::actionPrimary(), Qt::white);
    look.border = !isEnabled      ? Palette::borderSubtle()
                  : isProminent   ? QColor(Qt::transparent)
                  : isDestructive ? Palette::fail()
                                  : Palette::borderStrong();
    // The shadow's colour depends on isProminent alone; the disabled state reaches it later,
    // through the opacity.
    if (isProminent) {
        look.shadow = Palette::actionPrimary();
        look.shadow.setAlphaF(0.25);
    } else {
        look.shadow = TavrixDesign::Shadow::softColor();
    }
    look.opacity = isEnabled ? 1.0 : 0.85;
    return look;
}

void tavrixButtonStyle(QAbstractButton* button, bool isEnabled, bool isProminent, bool isDestructive) {
    if (!button) return;
    button->setProperty(enabledKey, isEnabled);
    button->setProperty(prominentKey, isProminent);
    button->setProperty(destructiveKey, isDestructive);
    apply(button);
    // Without this guard every call would add another connection, and one theme change would
    // restyle the button that many times. The button is the connection's context, so destroying it
    // ends the connection and the captured pointer is not used afterwards.
    if (!button->property(followsThemeKey).toBool()) {
        button->setProperty(followsThemeKey, true);
        // Queued: the new theme is stored after the announcement.
        QObject::connect(
            &TavrixThemeManager::shared(), &TavrixThemeManager::themeWillChange, button, [button] { apply(button); },
            Qt::QueuedConnection);
    }
}

QPushButton* tavrixActionButton(QPushButton* button) {
    if (button == nullptr) return button;
    button->setDefault(false);
    button->setAutoDefault(false);
    return button;
}

QDialog* tavrixReturnPressesNoButton(QDialog* dialog) {
    if (dialog == nullptr) return dialog;
    // The dialog as parent deletes the filter along with itself, and is also the object
    // eventFilter compares `watched` with.
    dialog->installEventFilter(new ReturnKeyFilter(dialog));
    return dialog;
}

} // namespace tavrix
