#include "app/design/AccessibleActionButton.hpp"

#include "app/design/TavrixButtonStyle.hpp"
#include "app/design/TavrixDesign.hpp"

#include <QApplication>
#include <QEvent>
#include <QScopedValueRollback>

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
    // A new theme changes the palette around the button: the tint is read again from it.
    if ((event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange) && !tinting_)
        applyPalette();
}

void AccessibleActionButton::applyPalette() {
    const QScopedValueRollback<bool> tinting(tinting_, true);
    // Every colour comes from around the button, so a window opened in one theme follows the next;
    // the prominent button's text is the accent, shaded until it reads on the button (4.5:1) in
    // every theme. A disabled button keeps the style's disabled colour, so a prominent one does not
    // look pressable.
    QPalette own;
    if (prominent_) {
        setPalette(own); // the colours around it, without the tint set before
        const QPalette around = palette();
        for (auto group : {QPalette::Active, QPalette::Inactive})
            own.setColor(group, QPalette::ButtonText,
                         TavrixDesign::readableOn(around.color(group, QPalette::Highlight),
                                                  around.color(group, QPalette::Button)));
    }
    setPalette(own);
}

void AccessibleActionButton::performAction() {
    if (action_) action_();
}

} // namespace tavrix
