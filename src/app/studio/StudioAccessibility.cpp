/*
 * Puts accessibility data on a QObject: widgets get it through their own setters, other objects as
 * properties under shared keys. The value is a property in both cases, so
 * studioAccessibilityValue() can read it back from either kind.
 */
#include "studio/StudioAccessibility.hpp"

#include <QAction>
#include <QWidget>

namespace tavrix {

void applyStudioAccessibility(QObject* target, const StudioAccessibility& accessibility) {
    if (target == nullptr) return;
    if (!accessibility.identifier.isEmpty()) target->setObjectName(accessibility.identifier);
    // Without a label the identifier is the spoken name; a missing hint or help becomes an empty
    // string, which overwrites text from an earlier call.
    const QString name = accessibility.label.value_or(accessibility.identifier);
    const QString description = accessibility.hint.value_or(QString());
    const QString help = accessibility.help.value_or(QString());
    if (auto* widget = qobject_cast<QWidget*>(target)) {
        widget->setAccessibleName(name);
        widget->setAccessibleDescription(description);
        widget->setToolTip(help);
    } else {
        target->setProperty(StudioAccessibilityKeys::name, name);
        target->setProperty(StudioAccessibilityKeys::description, description);
        if (auto* action = qobject_cast<QAction*>(target)) action->setToolTip(help);
    }
    // Setting an invalid QVariant removes a dynamic property, so no stale value stays behind.
    target->setProperty(StudioAccessibilityKeys::value,
                        accessibility.value ? QVariant(*accessibility.value) : QVariant());
}

QString studioAccessibilityValue(const QObject* target) {
    return target == nullptr ? QString() : target->property(StudioAccessibilityKeys::value).toString();
}

QString selectionValue(bool selected) {
    return selected ? QStringLiteral("선택됨") : QStringLiteral("선택 안 됨");
}

} // namespace tavrix
