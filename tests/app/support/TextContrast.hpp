#pragma once
// How well the texts of a window read, measured on the window's own picture as a person sees it:
// for each shown label, button and combo box with a text, the ground is the colour most of its
// visible box is painted in and the ink the pixel there that stands out most from that ground
// (the strongest stroke of its text). A text is measured only where a whole line of it shows: a
// label scrolled to a sliver of its box, or to the margin above its text, shows no ink there, and
// what it would read is measured where its text shows. The check the places walk makes beside
// cutTexts.

#include "app/design/TavrixDesign.hpp"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QRegion>
#include <QTextDocument>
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
    const QWidget* widget = nullptr;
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

// Where `widget` draws its text, in its own coordinates, and its lines' pitch and height: a plain
// label's text laid out as the label lays it (its margin, alignment and word wrap); a rich-text
// label's room, every part of which must show; a button's or a combo box's one line, centred.
struct TextPlace {
    QRect rect;
    int pitch = 0;
    int height = 0;
    bool whole = false;
};

inline TextPlace textPlace(const QWidget& widget) {
    const QFontMetrics metrics(widget.font());
    const QRect contents = widget.contentsRect();
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        const int margin = label->margin();
        const QRect room = contents.adjusted(margin, margin, -margin, -margin);
        const bool rich = label->textFormat() == Qt::RichText ||
                          (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
        if (rich) return {room, metrics.lineSpacing(), metrics.height(), true};
        const int flags = static_cast<int>(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
        return {metrics.boundingRect(room, flags, label->text()).intersected(room), metrics.lineSpacing(),
                metrics.height(), false};
    }
    const int height = std::min(metrics.height(), contents.height());
    return {QRect(contents.left(), contents.center().y() - height / 2, contents.width(), height), height, height,
            false};
}

// Whether a whole line of `place` lies in `shown` (both in the widget's coordinates): the text's
// whole width, and the whole height of one of its lines (of all of it for a rich-text label).
inline bool showsAWholeLine(const TextPlace& place, const QRect& shown) {
    if (place.rect.isEmpty() || shown.left() > place.rect.left() || shown.right() < place.rect.right()) return false;
    if (place.whole) return shown.top() <= place.rect.top() && shown.bottom() >= place.rect.bottom();
    // The lines start at its top, a pitch apart; the room may cut the last one.
    for (int top = place.rect.top(); top <= place.rect.bottom(); top += std::max(1, place.pitch)) {
        const int bottom = std::min(top + place.height, place.rect.bottom() + 1) - 1;
        if (shown.top() <= top && shown.bottom() >= bottom) return true;
    }
    return false;
}

} // namespace text_contrast_detail

// The contrast of `widget`'s text in `picture`, a picture of `window` (window.grab()); nothing
// measured (a ratio of 0) where no whole line of its text shows in it.
inline MeasuredText measureText(const QWidget& widget, const QImage& picture, const QWidget& window) {
    MeasuredText measured;
    measured.what = text_contrast_detail::name(widget, text_contrast_detail::shownText(widget));
    measured.ratio = 0;
    measured.widget = &widget;
    QRect shown = widget.visibleRegion().boundingRect();
    if (qobject_cast<const QLabel*>(&widget)) shown = shown.intersected(widget.contentsRect());
    if (!text_contrast_detail::showsAWholeLine(text_contrast_detail::textPlace(widget), shown)) return measured;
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
// none is given). Disabled controls are left out (their faded text is not meant to be read).
inline std::vector<QWidget*> textedWidgets(QWidget& window, const QWidget* part = nullptr) {
    std::vector<QWidget*> texted;
    auto widgets = (part != nullptr ? part : &window)->findChildren<QWidget*>();
    if (part != nullptr) widgets.prepend(const_cast<QWidget*>(part));
    for (QWidget* widget : widgets) {
        if (!widget->isVisibleTo(&window) || !widget->isEnabled() || widget->size().isEmpty()) continue;
        const bool kind = qobject_cast<QLabel*>(widget) != nullptr ||
                          qobject_cast<QAbstractButton*>(widget) != nullptr ||
                          qobject_cast<QComboBox*>(widget) != nullptr;
        if (kind && !text_contrast_detail::shownText(*widget).trimmed().isEmpty()) texted.push_back(widget);
    }
    return texted;
}

// What a report calls the text of `widget`: its name and the start of its text.
inline std::string textName(const QWidget& widget) {
    return text_contrast_detail::name(widget, text_contrast_detail::shownText(widget));
}

// The texted widgets under `part` (textedWidgets) that show a whole line of their text, measured in
// one picture of `window`.
inline std::vector<MeasuredText> measureTexts(QWidget& window, const QWidget* part = nullptr) {
    for (int round = 0; round < 8; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QImage picture = window.grab().toImage();
    std::vector<MeasuredText> all;
    for (QWidget* widget : textedWidgets(window, part)) {
        const MeasuredText measured = measureText(*widget, picture, window);
        if (measured.ratio > 0) all.push_back(measured);
    }
    return all;
}

// A text measured below its least contrast, with its figure and colours.
inline std::string lowReading(const MeasuredText& text) {
    return text.what + ": " + std::to_string(text.ratio).substr(0, 4) + ":1, " + text.ink.name().toStdString() +
           " on " + text.ground.name().toStdString();
}

// The texts under `part` of `window` (all of it when no part is given) that read below `least`
// (4.5:1 for text), each with its figure and colours.
inline std::vector<std::string> unreadableTexts(QWidget& window, const QWidget* part = nullptr, double least = 4.5) {
    std::vector<std::string> low;
    for (const MeasuredText& text : measureTexts(window, part)) {
        if (text.ratio < least) low.push_back(lowReading(text));
    }
    return low;
}

} // namespace tavrix::test
