/*
 * Paints a button from a Style value and supplies tinted labels and a theme hook. Size hints and
 * painting use the same font metrics, paddings and symbol size, so a change to one must be made in
 * the other or text will be cut. Colours are functions called at each paint, so a repaint is
 * enough to show new ones.
 */
#include "app/kit/StudioInspectorKit.hpp"

#include "app/design/TavrixIcons.hpp"
#include "app/design/TavrixThemeManager.hpp"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace tavrix::StudioInspectorKit {

namespace {

// The symbol is as tall as the font's ascent, so it scales with the text beside it.
int symbolSize(const QFont& font) { return QFontMetrics(font).ascent(); }

} // namespace

Button::Button(const QString& text, Style style, QWidget* parent) : QAbstractButton(parent), style_(std::move(style)) {
    setText(text);
    setFont(style_.font);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(text);
    if (!style_.symbol.isEmpty()) setProperty(TavrixIcons::symbolProperty, style_.symbol);
    // A button filling its width shares its row by the layout's stretch alone.
    setSizePolicy(style_.fillsWidth ? QSizePolicy::Ignored : QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Padding, font and symbol affect the size, so the layout is told as well as the painter.
void Button::setStyle(Style style) {
    style_ = std::move(style);
    setFont(style_.font);
    updateGeometry();
    update();
}

// Rounded up, since a fraction of a pixel lost would clip the text.
QSize Button::sizeHint() const {
    const QFontMetrics metrics(style_.font);
    qreal width = metrics.horizontalAdvance(text()) + 2 * style_.horizontalPadding;
    if (!style_.symbol.isEmpty()) width += symbolSize(style_.font) + style_.symbolSpacing;
    const qreal height = metrics.height() + 2 * style_.verticalPadding;
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

// An eliding button may shrink to its two paddings; any other keeps its full hint as minimum.
QSize Button::minimumSizeHint() const {
    if (!style_.elides) return sizeHint();
    return {static_cast<int>(std::ceil(2 * style_.horizontalPadding)), sizeHint().height()};
}

void Button::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // An unset background function means no fill: the transparent colour has alpha 0, also after
    // darkening, and the path is skipped.
    QColor background = style_.background ? style_.background() : QColor(Qt::transparent);
    if (isDown()) background = background.darker(110);
    if (background.alpha() > 0) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), style_.radius, style_.radius);
        painter.fillPath(shape, background);
    }
    const QColor foreground = style_.foreground ? style_.foreground() : palette().color(QPalette::ButtonText);
    const QRectF inner = QRectF(rect()).adjusted(style_.horizontalPadding, 0, -style_.horizontalPadding, 0);
    const QFontMetrics metrics(style_.font);
    const int symbol = style_.symbol.isEmpty() ? 0 : symbolSize(style_.font);
    const qreal symbolRoom = symbol ? symbol + style_.symbolSpacing : 0;
    QString shown = text();
    if (style_.elides) shown = metrics.elidedText(shown, Qt::ElideRight, static_cast<int>(inner.width() - symbolRoom));
    const qreal contentWidth = symbolRoom + metrics.horizontalAdvance(shown);
    // Symbol and text are centred as one block. With an inner width of 80 starting at 10, a symbol
    // of 12 with spacing 4 and text of 40 make 56, so the symbol starts at 22 and the text at 38.
    // Content wider than the inner area starts at its left edge.
    qreal x = inner.left() + std::max(0.0, (inner.width() - contentWidth) / 2);
    if (symbol) {
        const QPixmap pixmap = TavrixIcons::tinted(style_.symbol, foreground, symbol);
        painter.drawPixmap(QPointF(x, (height() - symbol) / 2.0), pixmap);
        x += symbolRoom;
    }
    painter.setFont(style_.font);
    painter.setPen(foreground);
    painter.drawText(QRectF(x, 0, inner.right() - x, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     shown);
    if (hasFocus()) {
        painter.setPen(QPen(foreground, 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        // The half-pixel inset centres the 1-pixel pen on whole pixels and keeps the ring inside
        // the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), style_.radius, style_.radius);
    }
}

// The label has no parent, so the caller must give it one, usually by adding it to a layout. Mouse
// events pass through it to the widget beneath.
QLabel* label(const QString& text, const QFont& font, StudioViewKit::Token token, StudioViewKit::Tints& tints,
              qreal opacity) {
    auto* made = new QLabel(text);
    made->setTextFormat(Qt::PlainText);
    made->setFont(font);
    made->setAttribute(Qt::WA_TransparentForMouseEvents);
    tints.add(made, token, opacity);
    return made;
}

// The queued connection runs `refresh` from the event loop, after the code emitting the signal has
// returned. With `owner` as context, the connection ends when it is destroyed, so the captured
// pointer is not used afterwards.
void followTheme(QWidget* owner, std::function<void()> refresh) {
    QObject::connect(
        &TavrixThemeManager::shared(), &TavrixThemeManager::themeWillChange, owner,
        [owner, refresh = std::move(refresh)] {
            refresh();
            owner->update();
        },
        Qt::QueuedConnection);
}

} // namespace tavrix::StudioInspectorKit
