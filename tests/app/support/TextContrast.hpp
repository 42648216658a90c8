#pragma once
// How well the texts of a window read, measured on the window's own picture as a person sees it:
// for each shown label, button and combo box with a text, the ground is the colour most of its
// visible box is painted in and the ink the pixel there that stands out most from that ground
// (the strongest stroke of its text). The check the places walk makes beside cutTexts.

#include "app/design/TavrixDesign.hpp"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QRegion>
#include <QWidget>
#include <algorithm>
#include <string>
#include <vector>

namespace tavrix::test {

// One text as it was measured: what it is, its contrast, and the two colours.
struct MeasuredText {
    std::string what;
    double ratio = 1;
    QColor ink;
    QColor ground;
};

namespace text_contrast_detail {

inline QString shownText(const QWidget& widget) {
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) return button->text();
    if (const auto* box = qobject_cast<const QComboBox*>(&widget)) return box->currentText();
    return {};
}

inline std::string name(const QWidget& widget, const QString& text) {
    const QString shown = text.left(48);
    return (widget.objectName().isEmpty() ? shown : widget.objectName() + QStringLiteral(" \"") + shown + '"')
        .toStdString();
}

} // namespace text_contrast_detail

// The contrast of `widget`'s text in `picture`, a picture of `window` (window.grab()); nothing
// measured (a ratio of 0) where none of the widget shows in it.
inline MeasuredText measureText(const QWidget& widget, const QImage& picture, const QWidget& window) {
    MeasuredText measured;
    measured.what = text_contrast_detail::name(widget, text_contrast_detail::shownText(widget));
    measured.ratio = 0;
    QRect shown = widget.visibleRegion().boundingRect();
    if (qobject_cast<const QLabel*>(&widget)) shown = shown.intersected(widget.contentsRect());
    const QRect box =
        QRect(widget.mapTo(&window, shown.topLeft()), shown.size()).intersected(QRect(QPoint(0, 0), picture.size()));
    if (box.isEmpty()) return measured;
    QHash<QRgb, int> painted;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            ++painted[picture.pixel(x, y) | 0xFF000000U];
    QRgb ground = 0;
    int most = 0;
    for (auto it = painted.cbegin(); it != painted.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            ground = it.key();
        }
    }
    measured.ground = QColor::fromRgb(ground);
    measured.ink = measured.ground;
    measured.ratio = 1;
    for (auto it = painted.cbegin(); it != painted.cend(); ++it) {
        const double ratio = TavrixDesign::contrastRatio(QColor::fromRgb(it.key()), measured.ground);
        if (ratio > measured.ratio) {
            measured.ratio = ratio;
            measured.ink = QColor::fromRgb(it.key());
        }
    }
    return measured;
}

// Every enabled, shown label, button and combo box with a text under `part` (the whole window when
// none is given), measured in one picture of `window`. Disabled controls are left out (their faded
// text is not meant to be read).
inline std::vector<MeasuredText> measureTexts(QWidget& window, const QWidget* part = nullptr) {
    for (int round = 0; round < 8; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QImage picture = window.grab().toImage();
    std::vector<MeasuredText> all;
    auto widgets = (part != nullptr ? part : &window)->findChildren<QWidget*>();
    if (part != nullptr) widgets.prepend(const_cast<QWidget*>(part));
    for (QWidget* widget : widgets) {
        if (!widget->isVisibleTo(&window) || !widget->isEnabled() || widget->size().isEmpty()) continue;
        const bool texted = qobject_cast<QLabel*>(widget) != nullptr ||
                            qobject_cast<QAbstractButton*>(widget) != nullptr ||
                            qobject_cast<QComboBox*>(widget) != nullptr;
        if (!texted || text_contrast_detail::shownText(*widget).trimmed().isEmpty()) continue;
        const MeasuredText measured = measureText(*widget, picture, window);
        if (measured.ratio > 0) all.push_back(measured);
    }
    return all;
}

// The texts under `part` of `window` (all of it when no part is given) that read below `least`
// (4.5:1 for text), each with its figure and colours.
inline std::vector<std::string> unreadableTexts(QWidget& window, const QWidget* part = nullptr, double least = 4.5) {
    std::vector<std::string> low;
    for (const MeasuredText& text : measureTexts(window, part)) {
        if (text.ratio >= least) continue;
        low.push_back(text.what + ": " + std::to_string(text.ratio).substr(0, 4) + ":1, " +
                      text.ink.name().toStdString() + " on " + text.ground.name().toStdString());
    }
    return low;
}

} // namespace tavrix::test
