/*
 * Writes one set of accessibility texts onto a widget, an action or another object, and gives
 * heading labels their own role. Name and description go through a widget's setters but become
 * dynamic properties elsewhere; the value is a property in both cases, and
 * studioAccessibilityValue reads it back. The role comes from a factory that the first
 * StudioHeadingLabel registers and Qt then calls by class name.
 */
#include "app/kit/StudioAccessibility.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QWidget>

namespace tavrix {

void applyStudioAccessibility(QObject* target, const StudioAccessibility& accessibility) {
    if (target == nullptr) return;
    // An empty identifier keeps the current object name, unlike the other fields, which are
    // overwritten.
    if (!accessibility.identifier.isEmpty()) target->setObjectName(accessibility.identifier);
    // Only an absent label falls back to the identifier; a label that is present but empty gives
    // an empty name.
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
    // An invalid QVariant removes the dynamic property, so an absent value reads back as an empty
    // string.
    target->setProperty(StudioAccessibilityKeys::value,
                        accessibility.value ? QVariant(*accessibility.value) : QVariant());
}

QString studioAccessibilityValue(const QObject* target) {
    return target == nullptr ? QString() : target->property(StudioAccessibilityKeys::value).toString();
}

QString selectionValue(bool selected) { return selected ? QStringLiteral("선택됨") : QStringLiteral("선택 안 됨"); }

namespace {

// A heading label: the label's own name and description, the Heading role.
class StudioHeadingAccessible final : public QAccessibleWidget {
  public:
    explicit StudioHeadingAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Heading) {}
    [[nodiscard]] QString text(QAccessible::Text kind) const override {
        QString value = QAccessibleWidget::text(kind);
        // The cast holds because the factory creates this interface for StudioHeadingLabel only.
        // An explicitly set accessible name wins over the label's text.
        if (kind == QAccessible::Name && value.isEmpty()) value = static_cast<QLabel*>(widget())->text();
        return value;
    }
};

// Asked with the most derived class name first, so a heading label is answered here before
// the toolkit's own label support is asked.
QAccessibleInterface* headingFactory(const QString& className, QObject* object) {
    // Null tells Qt to go on to the next factory.
    if (className != QLatin1String(StudioHeadingLabel::staticMetaObject.className())) return nullptr;
    auto* widget = qobject_cast<QWidget*>(object);
    return widget ? new StudioHeadingAccessible(widget) : nullptr;
}

} // namespace

StudioHeadingLabel::StudioHeadingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // The static's initializer runs once, so further labels do not register the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(headingFactory);
        return true;
    }();
    (void)installed;
}

} // namespace tavrix
