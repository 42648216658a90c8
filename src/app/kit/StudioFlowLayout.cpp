/*
 * Measures and places a wrapping row of items through one routine, arrange(), so that the height
 * promised by heightForWidth() and the geometry set by setGeometry() cannot disagree. Items live
 * in two parallel lists, the layout items and a flag marking the trailing ones, which must grow
 * and shrink together. Empty items, such as those of hidden widgets, take neither room nor
 * spacing.
 */
#include "app/kit/StudioFlowLayout.hpp"

#include <QWidget>
#include <algorithm>
#include <vector>

namespace tavrix {

StudioFlowLayout::StudioFlowLayout(QWidget* parent, int across, int down)
    : QLayout(parent), across_(across), down_(down) {
    setContentsMargins(0, 0, 0, 0);
}

// Deletes the layout items alone; the widgets they wrap belong to their parent widget.
StudioFlowLayout::~StudioFlowLayout() {
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

// Does by hand what QLayout::addWidget() does, because that would go through addItem() and mark
// the item as leading.
void StudioFlowLayout::addTrailingWidget(QWidget* widget) {
    addChildWidget(widget);
    items_.append(new QWidgetItem(widget));
    trailing_.append(true);
    invalidate();
}

void StudioFlowLayout::setFillsLines(bool fills) {
    fills_ = fills;
    invalidate();
}

void StudioFlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
    trailing_.append(false);
}

int StudioFlowLayout::count() const { return static_cast<int>(items_.size()); }

QLayoutItem* StudioFlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

// Both lists drop the same index, or later items would take over a wrong trailing flag. The caller
// owns the returned item.
QLayoutItem* StudioFlowLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    trailing_.removeAt(index);
    return items_.takeAt(index);
}

Qt::Orientations StudioFlowLayout::expandingDirections() const { return {}; }

bool StudioFlowLayout::hasHeightForWidth() const { return true; }

// The rectangle's height of 0 is harmless: arrange() reads just its position and width.
int StudioFlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize StudioFlowLayout::minimumSize() const {
    QSize size;
    for (const auto* item : items_)
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
    const auto margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

// The hint is the unwrapped row: widths summed with a gap before each shown item but the first.
// Shown items 50 and 70 wide with a spacing of 8 give 128 plus margins.
QSize StudioFlowLayout::sizeHint() const {
    int width = 0;
    int height = 0;
    int shown = 0;
    for (const auto* item : items_) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        width += hint.width() + (shown++ > 0 ? across_ : 0);
        height = std::max(height, hint.height());
    }
    const auto margins = contentsMargins();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

void StudioFlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    (void)arrange(rect, true);
}

int StudioFlowLayout::arrange(const QRect& rect, bool place) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    // At least 1, so margins wider than the rectangle never give items a zero or negative width.
    const int room = std::max(area.width(), 1);
    struct Placed {
        QLayoutItem* item;
        QSize size;
    };
    // The size an item takes on a line `room` wide.
    const auto sized = [room](QLayoutItem* item) {
        // The cap comes after the minimum is applied, so in a narrow line it overrides even an
        // item's minimum width.
        QSize size = item->sizeHint().expandedTo(item->minimumSize());
        if (size.width() > room) {
            size.setWidth(room);
            if (item->hasHeightForWidth()) size.setHeight(item->heightForWidth(room));
        }
        return size;
    };
    std::vector<std::vector<Placed>> lines(1);
    int used = 0;
    for (int index = 0; index < items_.size(); ++index) {
        QLayoutItem* item = items_.at(index);
        if (item->isEmpty() || trailing_.at(index)) continue;
        const QSize size = sized(item);
        const int needed = (lines.back().empty() ? 0 : across_) + size.width();
        // With room 200 and spacing 8, items 90, 90 and 60 wide use 90, then 188; the third would
        // reach 256 and opens a new line. A line's first item is taken unchecked, since sized()
        // has capped it at the room.
        if (!lines.back().empty() && used + needed > room) {
            lines.emplace_back();
            used = 0;
        }
        // The gap is worked out again because the line may have just been started, and then needs
        // none.
        used += (lines.back().empty() ? 0 : across_) + size.width();
        lines.back().push_back({item, size});
    }
    std::vector<Placed> tail;
    int tailWidth = 0;
    for (int index = 0; index < items_.size(); ++index) {
        QLayoutItem* item = items_.at(index);
        if (item->isEmpty() || !trailing_.at(index)) continue;
        const QSize size = sized(item);
        tailWidth += (tail.empty() ? 0 : across_) + size.width();
        tail.push_back({item, size});
    }
    // The trailing group joins the last line when it fits there, else starts one; a group
    // wider than a line is set item by item as leading items of their own lines.
    std::size_t tailLine = lines.size() - 1;
    if (!tail.empty()) {
        // Clearing the tail afterwards turns off the trailing placement below; its items are now
        // ordinary lines.
        if (tailWidth > room) {
            for (const auto& placed : tail)
                lines.push_back({placed});
            // Here `used` still holds the last leading line's width. With room 200 and spacing 8,
            // a line of 120 takes a tail of 72 exactly, while one of 80 moves to a new line.
            tail.clear();
        } else if (!lines.back().empty() && used + across_ + tailWidth > room) {
            lines.emplace_back();
            tailLine = lines.size() - 1;
        }
    }
    int y = area.top();
    int shownLines = 0;
    for (std::size_t number = 0; number < lines.size(); ++number) {
        auto& line = lines[number];
        const bool withTail = number == tailLine && !tail.empty();
        // The first line exists from the start and can stay empty, for example when all items are
        // hidden; it must add no height or spacing.
        if (line.empty() && !withTail) continue;
        if (fills_ && !line.empty()) {
            int others = withTail ? tailWidth + across_ : 0;
            for (std::size_t index = 0; index + 1 < line.size(); ++index)
                others += line[index].size.width() + across_;
            auto& last = line.back();
            // The last item gets what the others leave: with room 300, a tail of 80, spacing 8 and
            // a single item of 100, it grows to 212. Its height is asked again, as a wrapping
            // label may need fewer rows when wider.
            const int width = std::max(room - others, last.size.width());
            if (width != last.size.width()) {
                last.size.setWidth(std::min(width, room));
                if (last.item->hasHeightForWidth()) last.size.setHeight(last.item->heightForWidth(last.size.width()));
            }
        }
        int height = 0;
        for (const auto& placed : line)
            height = std::max(height, placed.size.height());
        if (withTail)
            for (const auto& placed : tail)
                height = std::max(height, placed.size.height());
        if (shownLines++ > 0) y += down_;
        if (place) {
            int x = area.left();
            for (const auto& placed : line) {
                placed.item->setGeometry(QRect(QPoint(x, y + (height - placed.size.height()) / 2), placed.size));
                x += placed.size.width() + across_;
            }
            if (withTail) {
                // Counted back from the line's end; tailWidth already includes the gaps inside the
                // group.
                x = area.left() + room - tailWidth;
                for (const auto& placed : tail) {
                    placed.item->setGeometry(QRect(QPoint(x, y + (height - placed.size.height()) / 2), placed.size));
                    x += placed.size.width() + across_;
                }
            }
        }
        y += height;
    }
    const auto margins = contentsMargins();
    // The margins were taken off at the start and are added back, so the result is a full layout
    // height; with nothing shown it is the margins alone.
    return y - area.top() + margins.top() + margins.bottom();
}

} // namespace tavrix
