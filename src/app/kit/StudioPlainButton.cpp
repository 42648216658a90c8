/*
 * Paints rounded fills and outlines for a button and a panel through one helper, and tints symbols
 * and label text. Colours travel as functions of a palette: the painters call them at every paint,
 * while a symbol label bakes the result into a pixmap and has to render it again when its palette
 * changes. The functions near the end build such colours from a palette role, a fixed colour or a
 * design token.
 */
#include "app/kit/StudioPlainButton.hpp"

#include "app/design/TavrixIcons.hpp"

#include <QChildEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace tavrix {

StudioPlainButton::StudioPlainButton(QWidget* parent) : QAbstractButton(parent), row_(new QHBoxLayout(this)) {
    row_->setContentsMargins(0, 0, 0, 0);
    setCursor(Qt::PointingHandCursor);
    // Reached with the keyboard; a click does not leave a focus ring behind.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void StudioPlainButton::setLook(Look look) {
    look_ = std::move(look);
    update();
}

// Covers children that a layout reparents here as well as those built with the button as parent. A
// child may still be under construction when this event arrives, so it may be treated only as a
// QWidget, not as its final class.
void StudioPlainButton::childEvent(QChildEvent* event) {
    QAbstractButton::childEvent(event);
    // The label's parts never take a click from the button.
    if (event->added() && event->child()->isWidgetType())
        static_cast<QWidget*>(event->child())->setAttribute(Qt::WA_TransparentForMouseEvents);
}

namespace {

QPainterPath paintLook(QPainter& painter, const QWidget& widget, const StudioPlainButton::Look& look) {
    painter.setRenderHint(QPainter::Antialiasing);
    // A stroke is centred on its path, so the shape shrinks by half the pen width to keep the
    // outline inside the widget: a width of 1 insets each side by 0.5.
    const qreal inset = look.outline ? look.outlineWidth / 2 : 0;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(widget.rect()).adjusted(inset, inset, -inset, -inset), look.radius, look.radius);
    if (look.fill) painter.fillPath(shape, look.fill(widget.palette()));
    if (look.outline) {
        painter.setPen(QPen(look.outline(widget.palette()), look.outlineWidth));
        painter.drawPath(shape);
    }
    // Handed back so that the button can draw its focus ring along the same edge.
    return shape;
}

} // namespace

StudioPaintedPanel::StudioPaintedPanel(StudioPlainButton::Look look, QWidget* parent)
    : QWidget(parent), look_(std::move(look)) {}

void StudioPaintedPanel::setLook(StudioPlainButton::Look look) {
    look_ = std::move(look);
    update();
}

void StudioPaintedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintLook(painter, *this, look_);
}

void StudioPlainButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPainterPath shape = paintLook(painter, *this, look_);
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        painter.drawPath(shape);
    }
}

StudioSymbolLabel::StudioSymbolLabel(QString symbol, int size, StudioPlainButton::Color color, QWidget* parent)
    : QLabel(parent), symbol_(std::move(symbol)), size_(size), color_(std::move(color)) {
    setAlignment(Qt::AlignCenter);
    retint();
}

void StudioSymbolLabel::setSymbol(const QString& symbol) {
    symbol_ = symbol;
    retint();
}

void StudioSymbolLabel::setColor(StudioPlainButton::Color color) {
    color_ = std::move(color);
    retint();
}

void StudioSymbolLabel::retint() {
    setProperty(TavrixIcons::symbolProperty, symbol_);
    const QColor color = color_ ? color_(palette()) : palette().color(QPalette::WindowText);
    setPixmap(TavrixIcons::tinted(symbol_, color, size_));
}

// The pixmap holds a colour already worked out, so a new palette shows only after it is rendered
// again.
void StudioSymbolLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) retint();
}

namespace StudioSystemColor {

StudioPlainButton::Color role(QPalette::ColorRole role, qreal opacity) {
    return [role, opacity](const QPalette& palette) {
        QColor color = palette.color(role);
        // Scales the role's own alpha instead of replacing it: an alpha of 0.5 at opacity 0.10
        // becomes 0.05.
        color.setAlphaF(color.alphaF() * opacity);
        return color;
    };
}

StudioPlainButton::Color fixed(QColor color) {
    return [color](const QPalette&) { return color; };
}

StudioPlainButton::Color token(QColor (*read)(), qreal opacity) {
    return [read, opacity](const QPalette&) {
        QColor color = read();
        color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
        return color;
    };
}

} // namespace StudioSystemColor

void setStudioTextColor(QWidget* widget, const QColor& color) {
    // Starts from the widget's current palette so that its other roles keep their colours.
    QPalette palette = widget->palette();
    for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        palette.setColor(role, color);
    widget->setPalette(palette);
}

} // namespace tavrix
