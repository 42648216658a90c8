#pragma once
// Texts the background-process lists paint cut: the check beside cutTexts for rows a delegate
// paints, measured in the delegate's own layout with each text's font.

#include "app/background/BackgroundProcessListModel.hpp"
#include "app/background/StudioBackgroundProcessView.hpp"

#include <QFontMetrics>
#include <QListView>
#include <QTextLayout>
#include <QWidget>
#include <cmath>
#include <string>
#include <vector>

namespace tavrix::test {

// The height a painter needs for `shown` in `font` on one line, the fallback faces its characters
// come from included (Hangul's is taller than a Latin face's).
inline int paintedLineHeight(const QString& shown, const QFont& font) {
    QTextLayout layout(shown, font);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    return line.isValid() ? static_cast<int>(std::ceil(line.height())) : 0;
}

// The painted rows under `root` that cut a text: a row lower than the delegate's height for the
// list's width; a text wider or taller than the box it is drawn in, a box outside its row, or over another
// text's box; a text shown cut whose whole is not in the row's tool tip and its accessible text
// (or description), or for a command longer than the tool tip holds, its first lines there.
// Each entry names the row, the text and the widths.
inline std::vector<std::string> cutPaintedRows(const QWidget& root) {
    std::vector<std::string> cut;
    auto pages = root.findChildren<StudioBackgroundProcessView*>();
    // `root` may be the page itself.
    if (auto* self = qobject_cast<const StudioBackgroundProcessView*>(&root))
        pages.prepend(const_cast<StudioBackgroundProcessView*>(self));
    for (auto* page : pages) {
        if (page != &root && !page->isVisibleTo(&root)) continue;
        for (QListView* list : {page->processList(), page->daemonList()}) {
            if (list == nullptr || !list->isVisibleTo(&root)) continue;
            const bool processes = list == page->processList();
            const int rows = processes ? page->processModel().rowCount() : page->daemonModel().rowCount();
            for (int row = 0; row < rows; ++row) {
                const QModelIndex index = processes ? page->processModel().index(row) : page->daemonModel().index(row);
                const QRect rect = list->visualRect(index);
                const std::string where = index.data(Qt::DisplayRole).toString().toStdString() + ": ";
                const int needed = processes ? BackgroundProcessDelegate::processRowHeight(
                                                   list->viewport()->width(),
                                                   page->processModel().rows()[static_cast<std::size_t>(row)])
                                             : 0;
                if (rect.height() < needed)
                    cut.push_back(where + "row " + std::to_string(rect.height()) + " tall of " +
                                  std::to_string(needed));
                const auto texts = processes ? BackgroundProcessDelegate::processTexts(
                                                   rect, page->processModel().rows()[static_cast<std::size_t>(row)])
                                             : BackgroundProcessDelegate::daemonTexts(
                                                   rect, page->daemonModel().rows()[static_cast<std::size_t>(row)]);
                const QString tip = BackgroundProcessDelegate::toolTip(rect, index);
                const QString spoken = index.data(Qt::AccessibleTextRole).toString() + QLatin1Char('\n') +
                                       index.data(Qt::AccessibleDescriptionRole).toString();
                // The tool tip breaks a long command into lines and ends one too long for it with
                // an ellipsis; the accessible text holds the whole.
                const auto flat = [](QString lines) { return lines.remove(QLatin1Char('\n')); };
                const QString flatTip = flat(tip);
                for (std::size_t i = 0; i < texts.size(); ++i) {
                    const auto& text = texts[i];
                    const std::string named = where + "\"" + text.shown.toStdString() + "\"";
                    const int needed = QFontMetrics(text.font).horizontalAdvance(text.shown);
                    if (needed > text.box.width())
                        cut.push_back(named + " needs " + std::to_string(needed) + " of " +
                                      std::to_string(text.box.width()));
                    if (const int tall = paintedLineHeight(text.shown, text.font); tall > text.box.height())
                        cut.push_back(named + " needs " + std::to_string(tall) + " px of height, its box has " +
                                      std::to_string(text.box.height()));
                    if (!rect.contains(text.box)) cut.push_back(named + " lies outside its row");
                    for (std::size_t j = i + 1; j < texts.size(); ++j)
                        if (!texts[j].box.isEmpty() && !text.box.isEmpty() && texts[j].box.intersects(text.box))
                            cut.push_back(named + " lies over \"" + texts[j].shown.toStdString() + "\"");
                    if (text.shown != text.whole && (!flatTip.contains(flat(BackgroundProcessListModel::wrappedCommand(
                                                         text.whole.toStdString()))) ||
                                                     !spoken.contains(text.whole)))
                        cut.push_back(named + " is cut and its whole is not in the tool tip and accessible text");
                }
            }
        }
    }
    return cut;
}

} // namespace tavrix::test
