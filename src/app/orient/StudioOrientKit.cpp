/*
 * Builds the widgets and colours the orient page's canvases share, and leaves placing them to the
 * caller. System colours are read from the application palette at the moment of the call and
 * passed on as fixed values: Panel keeps them as members and paints with them, while label() and
 * restyleButton() write them into a style sheet. A widget therefore keeps its colours until
 * setColors(), restyleButton() or a new style sheet replaces them.
 */
#include "app/orient/StudioOrientKit.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/orient/StudioOrientView.hpp"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>

namespace tavrix::StudioOrientKit {

Panel::Panel(QColor fill, qreal radius, QColor outline, QWidget* parent)
    : QWidget(parent), fill_(fill), outline_(outline), radius_(radius) {}

void Panel::setColors(QColor fill, QColor outline) {
    fill_ = fill;
    outline_ = outline;
    update();
}

void Panel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A one-pixel pen is centred on its path, so the half-pixel inset keeps the outline inside the
    // widget and on whole pixels: a 100 px wide panel draws from 0.5 to 99.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, radius_, radius_);
    painter.fillPath(path, fill_);
    if (outline_.alpha() > 0) {
        painter.setPen(QPen(outline_, 1));
        painter.drawPath(path);
    }
}

// Scales the alpha the colour already has instead of replacing it: 0.5 at opacity 0.12 becomes
// 0.06, and a transparent colour stays transparent.
QColor withAlpha(QColor color, qreal opacity) {
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

QColor windowBackground() { return QApplication::palette().color(QPalette::Window); }
QColor controlBackground() { return QApplication::palette().color(QPalette::Base); }
QColor primaryText() { return QApplication::palette().color(QPalette::WindowText); }
QColor secondaryText() { return withAlpha(QApplication::palette().color(QPalette::WindowText), 0.6); }
QColor accent() { return QApplication::palette().color(QPalette::Highlight); }

QLabel* label(const QString& text, qreal size, QFont::Weight weight, const QColor& color, QWidget* parent, Face face,
              bool wrap) {
    auto* shown = new QLabel(text, parent);
    shown->setFont(TavrixTypography::font(size, weight,
                                          face == Face::monospaced ? TavrixTypography::Design::monospaced
                                                                   : TavrixTypography::Design::regular));
    // HexArgb keeps the alpha, which plain name() would drop; secondaryText() depends on it.
    shown->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name(QColor::HexArgb)));
    // Without this, QLabel guesses the format, and text that looks like markup would be rendered
    // as such.
    shown->setTextFormat(Qt::PlainText);
    shown->setWordWrap(wrap);
    return shown;
}

void restyleButton(QPushButton* button, const QColor& color, const QColor& fill, const QColor& border, int padX,
                   int padY, int radius) {
    // The sheet is written anew on each call, so every value has to be passed again. The first
    // arg() fills %1 to %3 together; the later ones each fill the lowest number left, so padY must
    // come before padX to match the vertical-then-horizontal order of `padding`.
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: %3; padding: %4px %5px; "
                                         "border-radius: %6px; text-align: left; }"
                                         "QPushButton:disabled { color: %1; }")
                              .arg(color.name(QColor::HexArgb),
                                   fill.alpha() == 0 ? QStringLiteral("transparent") : fill.name(QColor::HexArgb),
                                   border.alpha() == 0 ? QStringLiteral("none")
                                                       : QStringLiteral("1px solid ") + border.name(QColor::HexArgb))
                              .arg(padY)
                              .arg(padX)
                              .arg(radius));
}

QPushButton* button(const QString& text, const char* identifierSuffix, qreal size, QFont::Weight weight,
                    const QColor& color, const QColor& fill, QWidget* parent, int padX, int padY, int radius) {
    auto* pressed = new QPushButton(text, parent);
    applyStudioAccessibility(pressed, {identifier(QString::fromUtf8(identifierSuffix)), text});
    pressed->setFont(TavrixTypography::font(size, weight));
    pressed->setFlat(true);
    pressed->setCursor(Qt::PointingHandCursor);
    restyleButton(pressed, color, fill, Qt::transparent, padX, padY, radius);
    return pressed;
}

QScrollArea* scrolling(QWidget* content, QWidget* parent) {
    auto* area = new QScrollArea(parent);
    // The content follows the viewport's width but does not shrink below its minimum, which is
    // when the sideways bar appears.
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    // A stage wider than a narrow window scrolls sideways instead of being cut at the edge.
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setWidget(content);
    // The QScrollArea selector keeps this background from cascading to every widget inside the
    // area.
    area->setStyleSheet(
        QStringLiteral("QScrollArea { background: %1; }").arg(TavrixDesign::Palette::rootBackground().name()));
    return area;
}

QString identifier(const QString& suffix) { return QString::fromLatin1(StudioOrientView::identifierPrefix) + suffix; }

} // namespace tavrix::StudioOrientKit

namespace tavrix::StudioOrientKit {

// Line breaks count as content although isSpace() is true for them: "\n" gives true, while "", "
// \t" and a lone no-break space give false.
bool hasContentBesideSpaces(const QString& text) {
    for (const QChar c : text) {
        const auto code = c.unicode();
        const bool lineBreak = (code >= 0x0A && code <= 0x0D) || code == 0x85 || code == 0x2028 || code == 0x2029;
        if (lineBreak || !c.isSpace()) return true;
    }
    return false;
}

} // namespace tavrix::StudioOrientKit
