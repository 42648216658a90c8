#pragma once
// The rows of the background-process page as list models, and the delegate that paints them as
// cards: no widget per row, so a scan of a thousand processes costs what the rows on screen cost.
//
// setRows keeps the model's rows in step with a new scan, row by row, keyed by the records' `id`
// ("proc-" and the pid, or the unit's label): rows gone are removed, rows new are inserted, rows
// that moved are moved and rows whose record changed get one dataChanged per run of neighbours;
// a scan that keeps every record emits nothing. Never a reset. A row's height, once measured, is
// kept with the row (rowHeight) until its record changes or the rows are laid out at another
// width, so a scan that changes a few rows of a thousand measures only those.
//
// A process card: the category symbol, the name, the "PID: " badge, "PPID: 1 (고아 가능성)" when
// the parent is 1 and "Port: " when a port is known; at the right "CPU", "RAM" and, for a child
// of this app, the buttons "종료" and "강제 종료" (another program's row says "다른 프로그램"
// there, and a press there does nothing); below, the command as commandText gives it, in two
// monospaced lines at most, cut with an ellipsis. Every text's box is as tall as a line of its
// font is drawn, Korean included (whose fallback face is taller than the Latin one).
// In a narrow list the badges and the figures go on lines below the name (each row as tall as
// its own lines, the command's one or two included), and a text that still does not fit its room is cut with an
// ellipsis: no text runs past its box or under the next. The whole command is the row's tool tip (in lines of at most
// `toolTipColumns`) and the accessible description; the delegate's tip puts the whole of each cut text before it. A
// unit card: the gear, the label, "Tavrix 데몬" for the product's own, the path below; at the right "재시작", "중지"
// and "로드됨". The delegate reports a press on a button with the row; colours are the theme's, read at each paint.

#include "runtime/background/NativeBackgroundProcessRuntime.hpp"

#include <QAbstractListModel>
#include <QFont>
#include <QRect>
#include <QStyledItemDelegate>
#include <string>
#include <unordered_set>
#include <vector>

namespace tavrix {

// Rows of `Row` (a record with an `id` and ==) kept in step with each scan.
template <class Row>
class BackgroundRowsModel : public QAbstractListModel {
  public:
    static constexpr int identifierRole = Qt::UserRole + 1;

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] const std::vector<Row>& rows() const { return rows_; }
    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }

    // The height `measure(record)` gives row `row`, measured at `width`: the one kept for the row
    // while its record and the width stay the same, else measured now and kept.
    template <class Measure>
    [[nodiscard]] int rowHeight(int row, int width, Measure&& measure) const {
        if (width != heightsWidth_) {
            heights_.assign(rows_.size(), unmeasured);
            heightsWidth_ = width;
        }
        int& height = heights_[static_cast<std::size_t>(row)];
        if (height == unmeasured) height = measure(rows_[static_cast<std::size_t>(row)]);
        return height;
    }

    void setRows(std::vector<Row> next) {
        std::unordered_set<std::string> kept;
        kept.reserve(next.size());
        for (const auto& row : next)
            kept.insert(row.id);
        // Rows gone, one removal per run, from the end.
        for (int last = static_cast<int>(rows_.size()) - 1; last >= 0;) {
            if (kept.contains(rows_[static_cast<std::size_t>(last)].id)) {
                --last;
                continue;
            }
            int first = last;
            while (first > 0 && !kept.contains(rows_[static_cast<std::size_t>(first - 1)].id))
                --first;
            beginRemoveRows({}, first, last);
            rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
            heights_.erase(heights_.begin() + first, heights_.begin() + last + 1);
            endRemoveRows();
            last = first - 1;
        }
        std::unordered_set<std::string> present;
        present.reserve(rows_.size());
        for (const auto& row : rows_)
            present.insert(row.id);
        std::vector<int> changed;
        for (std::size_t i = 0; i < next.size(); ++i) {
            const int at = static_cast<int>(i);
            if (!present.contains(next[i].id)) {
                // Rows new, one insertion per run.
                std::size_t end = i + 1;
                while (end < next.size() && !present.contains(next[end].id))
                    ++end;
                beginInsertRows({}, at, static_cast<int>(end) - 1);
                rows_.insert(rows_.begin() + at, next.begin() + at, next.begin() + static_cast<int>(end));
                heights_.insert(heights_.begin() + at, end - i, unmeasured);
                endInsertRows();
                i = end - 1;
                continue;
            }
            if (rows_[i].id != next[i].id) {
                std::size_t from = i + 1;
                while (rows_[from].id != next[i].id)
                    ++from;
                beginMoveRows({}, static_cast<int>(from), static_cast<int>(from), {}, at);
                Row moved = std::move(rows_[from]);
                rows_.erase(rows_.begin() + static_cast<int>(from));
                rows_.insert(rows_.begin() + at, std::move(moved));
                const int height = heights_[from];
                heights_.erase(heights_.begin() + static_cast<int>(from));
                heights_.insert(heights_.begin() + at, height);
                endMoveRows();
            }
            if (!(rows_[i] == next[i])) {
                rows_[i] = std::move(next[i]);
                heights_[i] = unmeasured;
                changed.push_back(at);
            }
        }
        for (std::size_t k = 0; k < changed.size();) {
            std::size_t end = k + 1;
            while (end < changed.size() && changed[end] == changed[end - 1] + 1)
                ++end;
            Q_EMIT dataChanged(index(changed[k]), index(changed[end - 1]));
            k = end;
        }
    }

    [[nodiscard]] QHash<int, QByteArray> roleNames() const override {
        auto names = QAbstractListModel::roleNames();
        names.insert(identifierRole, "identifier");
        return names;
    }

  protected:
    [[nodiscard]] const Row* rowAt(const QModelIndex& index) const {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return nullptr;
        return &rows_[static_cast<std::size_t>(index.row())];
    }

  private:
    static constexpr int unmeasured = -1;

    std::vector<Row> rows_;
    // One a row, unmeasured until asked for at heightsWidth_.
    mutable std::vector<int> heights_;
    mutable int heightsWidth_ = 0;
};

class BackgroundProcessListModel final : public BackgroundRowsModel<BackgroundProcessRecord> {
  public:
    static constexpr int toolTipColumns = 120;
    static constexpr const char* otherProgramTitle = "다른 프로그램";
    static constexpr const char* stopPolicyText = "이 앱이 시작한 프로세스만 여기서 종료할 수 있습니다.";

    using BackgroundRowsModel::BackgroundRowsModel;
    // Display: the name; tool tip and accessible description: commandText, and for a process that
    // is not this app's child stopPolicyText after it; identifier: `id`.
    [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // What a row shows of the command: shownCommand, and where arguments were left out, a note
    // that they are not shown.
    [[nodiscard]] static QString commandText(const BackgroundProcessRecord& record);
    // `command` broken into lines of at most `toolTipColumns` characters.
    [[nodiscard]] static QString wrappedCommand(const std::string& command);
};

class BackgroundDaemonListModel final : public BackgroundRowsModel<BackgroundDaemonRecord> {
  public:
    using BackgroundRowsModel::BackgroundRowsModel;
    // Display: the label; tool tip and accessible description: the path; identifier: `id`.
    [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

class BackgroundProcessDelegate final : public QStyledItemDelegate {
    Q_OBJECT
  public:
    enum class Button { none, terminate, kill, restart, stop };

    // One text a row draws: what it shows in `box` (the whole, or cut with an ellipsis where the
    // box is narrower), the whole text, and the font it is drawn in.
    struct PaintedText {
        QString shown;
        QString whole;
        QFont font;
        QRect box;
    };

    explicit BackgroundProcessDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // A process row as tall as processRowHeight gives for it at the width last given, a unit row
    // daemonRowHeight.
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The width of the lists' rows; true when it is a new one.
    bool setRowWidth(int width);
    [[nodiscard]] int rowWidth() const { return rowWidth_; }
    // The height of `record`'s row in a list `width` wide: its margins, its lines and the lines of
    // its command (one, or two for a longer one). Where the name, the badges, the figures and the
    // buttons do not share one line, the badges and the figures go on lines of their own below it.
    [[nodiscard]] static int processRowHeight(int width, const BackgroundProcessRecord& record);
    // The least of them: one line above a one-line command.
    [[nodiscard]] static int processRowHeight();
    [[nodiscard]] static int daemonRowHeight();
    // The texts of a process or unit row drawn in `rect`, as paint lays them out: the name, the
    // badges, the figures and their captions, the button titles and the command's or path's lines.
    [[nodiscard]] static std::vector<PaintedText> processTexts(const QRect& rect,
                                                               const BackgroundProcessRecord& record);
    [[nodiscard]] static std::vector<PaintedText> daemonTexts(const QRect& rect, const BackgroundDaemonRecord& record);
    // A row's tool tip: the whole of each text the row drawn in `rect` cuts, one a line, then the
    // model's own tip (the command, or the unit's path).
    [[nodiscard]] static QString toolTip(const QRect& rect, const QModelIndex& index);
    // Where `button` sits in a row drawn in `rect` (an empty rect for a button the row has not).
    [[nodiscard]] static QRect buttonRect(const QRect& rect, Button button);
    // A process card's outline: red at 40 % for high memory, else orange at 40 % for an orphan,
    // else the theme's subtle border.
    [[nodiscard]] static QColor outlineColor(const BackgroundProcessRecord& record);
    // The button under `point` in a process or unit row drawn in `rect`.
    [[nodiscard]] static Button buttonAt(const QRect& rect, const QPoint& point, bool daemon);

    // Shows toolTip for the row under the pointer.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

  Q_SIGNALS:
    void pressed(int row, tavrix::BackgroundProcessDelegate::Button button);

  protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

  private:
    int rowWidth_ = 0;
};

} // namespace tavrix
