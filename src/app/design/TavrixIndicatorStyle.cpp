#include "app/design/TavrixIndicatorStyle.hpp"

#include <QApplication>
#include <QPainter>
#include <QStyleOption>

namespace tavrix {

TavrixIndicatorStyle::TavrixIndicatorStyle() : QProxyStyle(QStringLiteral("Fusion")) {}

QColor TavrixIndicatorStyle::outline(const QPalette& palette, bool focused) {
    QColor color = palette.color(QPalette::Text);
    if (!focused) color.setAlphaF(0.55F);
    return color;
}

void TavrixIndicatorStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                         const QWidget* widget) const {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton) return;
    if (option == nullptr || painter == nullptr) return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(outline(option->palette, option->state.testFlag(State_HasFocus)), 1));
    const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    if (element == PE_IndicatorRadioButton)
        painter->drawEllipse(box);
    else
        painter->drawRoundedRect(box, 2, 2);
    painter->restore();
}

void TavrixIndicatorStyle::install() {
    if (dynamic_cast<TavrixIndicatorStyle*>(QApplication::style()) != nullptr) return;
    QApplication::setStyle(new TavrixIndicatorStyle);
}

} // namespace tavrix
