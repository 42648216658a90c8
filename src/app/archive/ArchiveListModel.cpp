/*
 * Holds a flat list of rows for a Qt list view and paints them through a delegate that reads the
 * rows straight from the model instead of asking for roles. Height and painting are worked out
 * from the same fonts and padding constants, so a change to either shows up in both. makeView
 * joins model, delegate and view; later updates go through setRows and then select, because a
 * model reset drops the view's selection. select mutes the selection model while it works, so a
 * programmatic change is not taken for a user's choice.
 */
#include "app/archive/ArchiveListModel.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixIcons.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"

#include <QApplication>
#include <QFontMetrics>
#include <QItemSelectionModel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QTextLayout>
#include <algorithm>

namespace tavrix {

namespace {

using TavrixTypography::Design;

// Used by both rowHeight and paint; the height formula has to count the same padding and gap that
// paint leaves, or the second detail line would spill into the next row.
constexpr int horizontalPadding = 10;
constexpr int verticalPadding = 6;
constexpr int lineGap = 4;
constexpr int symbolSize = 11;

QFont archiveListModelTitleFont() { return TavrixTypography::font(12, QFont::DemiBold); }
QFont tagFont() { return TavrixTypography::font(9, QFont::Bold, Design::monospaced); }
QFont detailFont() { return TavrixTypography::font(11); }

using TavrixTypography::drawnLine;
using TavrixTypography::DrawnLine;

// The tallest of title, chip and symbol decides. The 2 added to the tag font's height is the same
// 2 paintChip adds to its box, so a chip fits inside the line.
int firstLineHeight() {
    return std::max({drawnLine(archiveListModelTitleFont()).height, QFontMetrics(tagFont()).height() + 2, symbolSize});
}

// A chip: `text` in the tag font on a rounded fill, its left edge at `right - width`; returns
// its width.
int paintChip(QPainter* painter, int right, int top, int height, const QString& text, const QColor& fill,
              const QColor& ink) {
    // The 8 gives 4 units of space on either side of the centred text. With right = 300 and a text
    // 20 wide, the chip is 28 wide and starts at 272. The painter's font and pen are left changed,
    // so callers set their own before drawing more text.
    const QFontMetrics metrics(tagFont());
    const int width = metrics.horizontalAdvance(text) + 8;
    const QRect box(right - width, top + (height - metrics.height() - 2) / 2, width, metrics.height() + 2);
    QPainterPath path;
    path.addRoundedRect(box, 3, 3);
    painter->fillPath(path, fill);
    painter->setFont(tagFont());
    painter->setPen(ink);
    painter->drawText(box, Qt::AlignCenter, text);
    return width;
}

} // namespace

ArchiveListModel::ArchiveListModel(QObject* parent) : QAbstractListModel(parent) {}

void ArchiveListModel::setRows(std::vector<ArchiveListRow> rows) {
    // Besides saving a repaint, leaving early keeps the view's current row and selection, which a
    // reset would clear.
    if (rows == rows_) return;
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

// A linear search from the top: with duplicate identifiers the first row wins, and nullopt means
// that no row matches.
std::optional<int> ArchiveListModel::rowOf(const QString& identifier) const {
    const auto found = std::find_if(rows_.begin(), rows_.end(),
                                    [&](const ArchiveListRow& row) { return row.identifier == identifier; });
    if (found == rows_.end()) return std::nullopt;
    return static_cast<int>(found - rows_.begin());
}

int ArchiveListModel::rowCount(const QModelIndex& parent) const {
    // A list has no children, so a valid parent must report 0; otherwise views could treat rows as
    // branches.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ArchiveListModel::data(const QModelIndex& index, int role) const {
    // Rejects invalid indexes, those of another model and rows out of range, which is what lets
    // the next line index the vector unchecked.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const auto& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return row.title;
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
        return row.detail;
    case identifierRole:
        return row.identifier;
    default:
        return {};
    }
}

QHash<int, QByteArray> ArchiveListModel::roleNames() const {
    auto names = QAbstractListModel::roleNames();
    names.insert(identifierRole, "identifier");
    return names;
}

ArchiveListDelegate::ArchiveListDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

int ArchiveListDelegate::rowHeight() {
    // Counts two detail lines even when the detail is short or empty, since the view assumes
    // uniform heights. With a first line of 16 and a detail line of 14 this gives 12 + 16 + 4 + 28
    // = 60.
    return 2 * verticalPadding + firstLineHeight() + lineGap + 2 * drawnLine(detailFont()).height;
}

ArchiveListDelegate::SelectionColours ArchiveListDelegate::selectionColours(const QPalette& palette) {
    const QColor text = palette.color(QPalette::HighlightedText);
    // The text colour stays as the palette has it and the fill is what gets adjusted, so paint
    // must take both from here rather than the raw highlight.
    return {TavrixDesign::readableOn(palette.color(QPalette::Highlight), text), text};
}

QSize ArchiveListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // The width is kept at 1 or more because the option's rectangle can still be empty when the
    // view asks for a size.
    return {std::max(option.rect.width(), 1), rowHeight()};
}

void ArchiveListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = dynamic_cast<const ArchiveListModel*>(index.model());
    // The cast means the view has to use ArchiveListModel directly; behind a proxy model nothing
    // would be painted.
    if (model == nullptr || index.row() < 0 || index.row() >= model->rowCount()) return;
    const auto& row = model->rows()[static_cast<std::size_t>(index.row())];
    painter->save();
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const QPalette& palette = option.palette;
    const SelectionColours selection = selectionColours(palette);
    if (selected) painter->fillRect(option.rect, selection.fill);
    const QColor primary = selected ? selection.text : palette.color(QPalette::Text);
    // On the selection the detail keeps the full text colour: faded, it would not read there.
    QColor secondary = primary;
    if (!selected) secondary.setAlphaF(0.6F);

    const QRect inner = option.rect.adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
    const int lineHeight = firstLineHeight();
    int left = inner.left();
    // QRect::right() is the last column inside the rectangle, so 1 is added to make `right` an
    // exclusive edge. From here `left` and `right` close in on the space that remains for the
    // title.
    int right = inner.right() + 1;
    if (!row.symbol.isEmpty()) {
        const QPixmap symbol = TavrixIcons::tinted(row.symbol, selected ? primary : row.symbolColor, symbolSize);
        // A pixmap for a high-density screen has more pixels than it covers on screen, so
        // placement uses the device-independent size.
        const QSize shown = symbol.deviceIndependentSize().toSize();
        painter->drawPixmap(left, inner.top() + (lineHeight - shown.height()) / 2, symbol);
        left += shown.width() + 4;
    }
    // The badge is placed before the tag because both are laid out from the right edge inwards.
    // With right = 300, a badge 30 wide moves it to 266, and a tag 20 wide then moves it to 242.
    if (!row.badge.isEmpty()) {
        QColor fill = row.badgeColor;
        fill.setAlphaF(0.12F);
        right -=
            paintChip(painter, right, inner.top(), lineHeight, row.badge, fill, selected ? primary : row.badgeColor) +
            4;
    }
    if (!row.tag.isEmpty()) {
        if (row.tagOnChip) {
            QColor fill = primary;
            fill.setAlphaF(0.08F);
            right -= paintChip(painter, right, inner.top(), lineHeight, row.tag, fill, primary) + 4;
        } else {
            const QFontMetrics metrics(tagFont());
            const int width = metrics.horizontalAdvance(row.tag);
            painter->setFont(TavrixTypography::font(9, QFont::Normal, Design::monospaced));
            painter->setPen(secondary);
            painter->drawText(QRect(right - width, inner.top(), width, lineHeight), Qt::AlignVCenter | Qt::AlignRight,
                              row.tag);
            right -= width + 4;
        }
    }
    painter->setFont(archiveListModelTitleFont());
    painter->setPen(primary);
    const QFontMetrics titleMetrics(archiveListModelTitleFont());
    // The title gets what symbol, badge and tag have left. In a narrow row `right` can pass
    // `left`, so the width is held at 0 instead of going negative.
    const QRect titleBox(left, inner.top(), std::max(0, right - left), lineHeight);
    painter->drawText(titleBox, Qt::AlignVCenter | Qt::AlignLeft,
                      titleMetrics.elidedText(row.title, Qt::ElideRight, titleBox.width()));

    // The detail: two lines at most, the second cut with an ellipsis.
    const QFont font = detailFont();
    const QFontMetrics metrics(font);
    painter->setFont(font);
    painter->setPen(secondary);
    const int width = inner.width();
    // Capping the text bounds the layout work for a very long detail, of which two lines are shown
    // at most. Swapping a newline for a space keeps the length, so the detail flows on as one
    // paragraph.
    QString rest = row.detail.left(4096);
    rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QTextLayout layout(rest, font);
    layout.beginLayout();
    const DrawnLine detailLine = drawnLine(font);
    int top = inner.top() + lineHeight + lineGap;
    for (int line = 0; line < 2; ++line) {
        QTextLine text = layout.createLine();
        if (!text.isValid()) break;
        text.setLineWidth(width);
        const QString piece = rest.mid(text.textStart(), text.textLength());
        // True when text remains after the second line. If line two covers characters 50 to 94 of
        // 120, then 95 < 120, and everything from 50 on is passed to elidedText, which cuts it to
        // the width and adds the ellipsis.
        const bool last = line == 1 && text.textStart() + text.textLength() < rest.size();
        const QString shown = last ? metrics.elidedText(rest.mid(text.textStart()), Qt::ElideRight, width) : piece;
        // Drawn at its baseline, not into a box the fallback face's glyphs would overrun.
        painter->drawText(QPointF(inner.left(), top + detailLine.ascent), shown);
        top += detailLine.height;
    }
    layout.endLayout();
    painter->restore();
}

namespace ArchiveList {

// The view is returned without a parent, so the caller has to place or own it. The delegate is a
// child of the view because setItemDelegate takes no ownership; setModel takes none either, so the
// model needs an owner elsewhere.
QListView* makeView(ArchiveListModel* model, const QString& identifier, const QString& accessibleName) {
    auto* view = new QListView;
    view->setFrameShape(QFrame::NoFrame);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setUniformItemSizes(true);
    view->setItemDelegate(new ArchiveListDelegate(view));
    // This call also creates the selection model, so signals of selectionModel() can be connected
    // only afterwards, and setting another model later would replace the object they are connected
    // to.
    view->setModel(model);
    applyStudioAccessibility(view, {identifier, accessibleName});
    return view;
}

void select(QListView* view, int row) {
    auto* selection = view->selectionModel();
    // Blocking keeps currentChanged from reaching the page, which would otherwise handle its own
    // update as a new choice. The view is cut off from those signals too and would not repaint,
    // hence the explicit viewport updates on both paths.
    const QSignalBlocker blocker(selection);
    if (row < 0 || row >= view->model()->rowCount()) {
        // clear() drops the current index as well as the selection, so no row stays current.
        selection->clear();
        view->viewport()->update();
        return;
    }
    const QModelIndex index = view->model()->index(row, 0);
    selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    view->viewport()->update();
}

} // namespace ArchiveList

} // namespace tavrix
