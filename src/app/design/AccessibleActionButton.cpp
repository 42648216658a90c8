#include "app/design/AccessibleActionButton.hpp"

#include "app/design/TavrixButtonStyle.hpp"
#include "app/design/TavrixDesign.hpp"

#include <QApplication>
#include <QEvent>

namespace tavrix {

AccessibleActionButton::AccessibleActionButton(const QString& title, const QString& identifier, bool isEnabled,
                                               bool prominent, std::function<void()> action, QWidget* parent)
    : QPushButton(title, parent) {
    setObjectName(identifier);
    setAccessibleName(title);
    // Its actions install, remove, grant and continue: only a press runs them, never Return.
    tavrixActionButton(this);
    connect(this, &QPushButton::clicked, this, &AccessibleActionButton::performAction);
    refresh(title, isEnabled, prominent, std::move(action));
}

void AccessibleActionButton::refresh(const QString& title, bool isEnabled, bool prominent,
                                     std::function<void()> action) {
    action_ = std::move(action);
    setText(title);
    setEnabled(isEnabled);
    prominent_ = prominent;
    applyPalette();
}

void AccessibleActionButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    // A new theme sets the application's palette: the button takes it, and its tint, again.
    if (event->type() == QEvent::ApplicationPaletteChange) applyPalette();
}

void AccessibleActionButton::applyPalette() {
    // The accent tint, or the style's default text colour; a disabled button keeps the style's
    // disabled colour, so a prominent one does not look pressable.
    // The accent is shaded until it reads on the button (4.5:1) in every theme.
    QPalette palette = QApplication::palette(this);
    if (prominent_) {
        for (auto group : {QPalette::Active, QPalette::Inactive})
            palette.setColor(group, QPalette::ButtonText,
                             TavrixDesign::readableOn(palette.color(group, QPalette::Highlight),
                                                      palette.color(group, QPalette::Button)));
    }
    setPalette(palette);
}

void AccessibleActionButton::performAction() {
    if (action_) action_();
}

} // namespace tavrix
