/*
 * Gives the conversation page's views their shared label, colour and painting helpers. Colours are
 * held as token functions, not values: Panel and Dot call theirs at each paint, while Tints writes
 * palettes and so needs apply() after a theme change.
 */
#include "studio/StudioViewKit.hpp"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace tavrix::StudioViewKit {

// Adding re-applies the whole list in order, so when a widget is added twice the later entry
// decides its colour.
void Tints::add(QWidget* widget, Token token, qreal opacity) {
    entries_.push_back(Entry{widget, token, opacity});
    apply();
}

void Tints::apply() const {
    for (const auto& entry : entries_) {
        // The QPointer reads null once its widget is deleted; the entry stays in the list and is
        // skipped.
        if (!entry.widget) continue;
        QPalette palette = entry.widget->palette();
        const QColor color = withOpacity(entry.token(), entry.opacity);
        palette.setColor(QPalette::WindowText, color);
        palette.setColor(QPalette::Text, color);
        palette.setColor(QPalette::ButtonText, color);
        entry.widget->setPalette(palette);
    }
}

void identify(QWidget* widget, const QString& identifier) {
    widget->setObjectName(identifier);
    widget->setAccessibleName(identifier);
}

QLabel* selectableLabel(const QString& content, const QFont& font, bool wrap) {
    auto* label = new QLabel(content);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(wrap);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

void retire(QWidget* widget) {
    if (widget == nullptr) return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

QColor withOpacity(QColor color, qreal opacity) {
    // Scales the alpha the colour already has: 0.5 at opacity 0.5 becomes 0.25.
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

Panel::Panel(Token background, qreal backgroundOpacity, Token border, qreal borderOpacity, qreal radius,
             QWidget* parent)
    : QWidget(parent), background_(background), backgroundOpacity_(backgroundOpacity), border_(border),
      borderOpacity_(borderOpacity), radius_(radius) {}

void Panel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen 1 wide is centred on its path, so the half-unit inset keeps the outline inside the
    // widget: at width 100 the path runs from 0.5 to 99.5 and the stroke covers 0 to 100.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, radius_, radius_);
    painter.fillPath(shape, withOpacity(background_(), backgroundOpacity_));
    if (border_ != nullptr) {
        painter.setPen(QPen(withOpacity(border_(), borderOpacity_), 1));
        painter.drawPath(shape);
    }
}

Dot::Dot(Token fill, int diameter, QWidget* parent) : QWidget(parent), color_(fill) {
    setFixedSize(diameter, diameter);
}

void Dot::setColor(Token fill) {
    color_ = fill;
    update();
}

void Dot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_());
    painter.drawEllipse(QRectF(rect()));
}

void showIfPlaced(QWidget* host, bool present) {
    // Showing a widget that has no parent would open it as a window of its own.
    if (host->parentWidget() != nullptr) host->setVisible(present);
}

} // namespace tavrix::StudioViewKit
