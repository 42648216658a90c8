#pragma once
// Texts a view cuts: the check the least-size tests make beside the whole-button one.

#include <QLabel>
#include <QTabBar>
#include <QWidget>
#include <algorithm>
#include <string>
#include <vector>

namespace tavrix::test {

// The texts shown under `window` that do not fit where they are drawn: a one-line label whose
// text is wider than its contents, or a tab whose title is wider than its tab. Each entry names
// the label or tab and the widths.
inline std::vector<std::string> cutTexts(const QWidget& window) {
    std::vector<std::string> cut;
    const auto name = [](const QWidget* widget, const QString& text) {
        return (widget->objectName().isEmpty()
                    ? text
                    : widget->objectName() + QStringLiteral(" \"") + text + QStringLiteral("\""))
            .toStdString();
    };
    for (const auto* label : window.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&window) || label->wordWrap() || label->text().isEmpty()) continue;
        if (label->textFormat() == Qt::RichText ||
            (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
            continue;
        const int room = label->contentsRect().width() - 2 * label->margin() - std::max(0, label->indent());
        const int needed = label->fontMetrics().horizontalAdvance(label->text().split(QLatin1Char('\n')).first());
        if (needed > room)
            cut.push_back(name(label, label->text()) + " needs " + std::to_string(needed) + " of " +
                          std::to_string(room));
    }
    for (const auto* bar : window.findChildren<QTabBar*>()) {
        if (!bar->isVisibleTo(&window)) continue;
        for (int i = 0; i < bar->count(); ++i) {
            const int needed = bar->fontMetrics().horizontalAdvance(bar->tabText(i));
            const int room = bar->tabRect(i).width() - (bar->tabIcon(i).isNull() ? 0 : bar->iconSize().width());
            if (needed > room)
                cut.push_back(name(bar, bar->tabText(i)) + " needs " + std::to_string(needed) + " of " +
                              std::to_string(room));
        }
    }
    return cut;
}

} // namespace tavrix::test
