#pragma once
// The rows of a knowledge-archive sidebar list (self-healing events, skills, papers) as one list
// model, and the delegate that paints them: no widget per row, so a list of ten thousand costs
// what the rows on screen cost.
//
// A row is two parts: a first line with a tinted symbol, the title (semibold 12 pt, cut at the
// row's width), an optional monospaced tag (9 pt, secondary or on a chip) and an optional tinted
// badge; then the detail in two secondary 11 pt lines at most, read from the top. Every row has
// the same height, so the view lays out only what it shows. A selected row is filled with the
// palette's highlight, shaded until the highlighted text reads on it at 4.5:1 in every theme,
// and both its lines are in that text colour.
//
// setRows replaces the list in one reset, and does nothing when the rows are the same, so a
// filter that keeps the list emits nothing. The display role is the title, the tool tip and
// accessible description the detail, identifierRole the row's identifier.

#include <QAbstractListModel>
#include <QColor>
#include <QItemSelectionModel>
#include <QListView>
#include <QPalette>
#include <QString>
#include <QStyledItemDelegate>
#include <algorithm>
#include <optional>
#include <vector>

namespace tavrix {

struct ArchiveListRow {
    QString symbol;
    QColor symbolColor;
    QString title;
    // After the title: plain secondary text, or on a faint chip when `tagOnChip`.
    QString tag;
    bool tagOnChip = false;
    // At the end of the first line, on a chip tinted with `badgeColor`.
    QString badge;
    QColor badgeColor;
    QString detail;
    QString identifier;

    friend bool operator==(const ArchiveListRow&, const ArchiveListRow&) = default;
};

class ArchiveListModel final : public QAbstractListModel {
  public:
    static constexpr int identifierRole = Qt::UserRole + 1;

    explicit ArchiveListModel(QObject* parent = nullptr);

    void setRows(std::vector<ArchiveListRow> rows);
    [[nodiscard]] const std::vector<ArchiveListRow>& rows() const { return rows_; }
    // The row whose identifier is `identifier`.
    [[nodiscard]] std::optional<int> rowOf(const QString& identifier) const;

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

  private:
    std::vector<ArchiveListRow> rows_;
};

class ArchiveListDelegate final : public QStyledItemDelegate {
  public:
    explicit ArchiveListDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The one height of every row.
    [[nodiscard]] static int rowHeight();
    // A selected row's fill and the colour of its texts (title and detail) over `palette`.
    struct SelectionColours {
        QColor fill;
        QColor text;
    };
    [[nodiscard]] static SelectionColours selectionColours(const QPalette& palette);
};

namespace ArchiveList {
// A frameless single-selection list over `model`, scrolling by pixel, painted by the delegate,
// with the identifier and accessible name given.
[[nodiscard]] QListView* makeView(ArchiveListModel* model, const QString& identifier, const QString& accessibleName);
// The view of makeView whose current row, when it is one of `shown` (the items the model was
// last filled with), is handed to `choose`, in `context`.
template <class T, class Choose>
[[nodiscard]] QListView* makeChoosingView(ArchiveListModel* model, const QString& identifier,
                                          const QString& accessibleName, QObject* context, const std::vector<T>& shown,
                                          Choose choose) {
    QListView* view = makeView(model, identifier, accessibleName);
    QObject::connect(view->selectionModel(), &QItemSelectionModel::currentChanged, context,
                     [&shown, choose = std::move(choose)](const QModelIndex& current) {
                         const int row = current.row();
                         if (row >= 0 && row < static_cast<int>(shown.size()))
                             choose(shown[static_cast<std::size_t>(row)]);
                     });
    return view;
}
// The row at `row` made current without a change signal; -1 clears it.
void select(QListView* view, int row);
// The row of `selected` among `items` made current (none when it is not shown).
template <class T>
void select(QListView* view, const std::vector<T>& items, const std::optional<T>& selected) {
    const auto found = selected ? std::find(items.begin(), items.end(), *selected) : items.end();
    select(view, found == items.end() ? -1 : static_cast<int>(found - items.begin()));
}
// The model given one row per item, in order, the selection then synced.
template <class T, class MakeRow>
void fill(ArchiveListModel* model, QListView* view, const std::vector<T>& items, const std::optional<T>& selected,
          MakeRow makeRow) {
    std::vector<ArchiveListRow> rows;
    rows.reserve(items.size());
    for (const auto& item : items)
        rows.push_back(makeRow(item));
    model->setRows(std::move(rows));
    select(view, items, selected);
}
} // namespace ArchiveList

} // namespace tavrix
