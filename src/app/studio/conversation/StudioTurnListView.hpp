#pragma once
// The conversation's turns as one scrolling column of bubbles, at most 780 wide and centred,
// 16 apart, padded 20 above and below. Only the bubbles near the visible part exist: bubbles are
// made for the rows in view, kept while they stay near it and dropped once they scroll far away,
// so a long conversation (or a switch to one) costs about one screen of widgets. A row's height
// is measured when its bubble is first made (again when the bubble asks for a new layout or the
// width changes) and estimated before that.
//
// The list keeps the turns it is given as one shared, unchanging list and its rows index it:
// a store's projection is shown without a copy of its turns. setTurns() keeps the measured height
// of every turn whose id and text are unchanged. Another
// conversation (the first filling of the list, a restored or switched conversation: its first
// turn is not the one shown before) opens at its newest turn; within one conversation, when the
// number of turns changes (and `follow` holds) the last turn's bottom edge is scrolled into view.
// A change of content without a change of count does not scroll. A list showing its end keeps
// showing it as it is resized (also when it is first laid out), until it is scrolled away.
//
// What a row shows is the caller's: the plain constructor makes the dispatch page's bubbles, the
// other takes a factory and the column's measures. An optional footer widget (a progress row)
// follows the last row while it is shown and counts as part of the list's end.

#include "app/store/StudioTypes.hpp"

#include <QAbstractScrollArea>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

namespace tavrix {

class StudioConversationModel;
class StudioTurnBubble;

// The column's measures: rows at most `maximumWidth` wide and centred, `spacing` apart, padded
// `verticalPadding` above and below and at least `horizontalPadding` at the sides.
struct StudioTurnListGeometry {
    int maximumWidth;
    int spacing;
    int verticalPadding;
    int horizontalPadding;
};

class StudioTurnListView : public QAbstractScrollArea {
    Q_OBJECT
  public:
    // Makes the widget of one turn, a child of `parent`. A row narrower than the column (its
    // maximum width) sits at the column's leading edge.
    using RowFactory = std::function<QWidget*(const StudioTurn& turn, QWidget* parent)>;

    static constexpr const char* identifier = "tavrix.studio.dispatch.turns";
    static constexpr int maximumWidth = 780;
    static constexpr int spacing = 16;
    static constexpr int verticalPadding = 20;
    static constexpr int horizontalPadding = 16;
    static constexpr int estimatedHeight = 96;

    explicit StudioTurnListView(StudioConversationModel& model, QWidget* parent = nullptr);
    StudioTurnListView(RowFactory factory, StudioTurnListGeometry geometry, QWidget* parent = nullptr);

    void setTurns(std::shared_ptr<const std::vector<StudioTurn>> turns, bool follow = true);
    // A copy of `turns`, shared from then on.
    void setTurns(const std::vector<StudioTurn>& turns, bool follow = true);
    [[nodiscard]] int count() const { return static_cast<int>(rows_.size()); }
    // Scrolls so that the last turn's bottom edge is in view.
    void scrollToEnd();
    // The bubbles that exist now, in list order.
    [[nodiscard]] std::vector<StudioTurnBubble*> liveBubbles() const;
    // The bubble of a turn, if it exists now.
    [[nodiscard]] StudioTurnBubble* bubble(int row) const;
    // The row widgets that exist now, in list order, whatever the factory made.
    [[nodiscard]] std::vector<QWidget*> liveRows() const;
    [[nodiscard]] QWidget* rowWidget(int row) const;
    // The footer becomes a child of the viewport; shown, it follows the last row.
    void setFooter(QWidget* footer);
    void setFooterShown(bool shown);
    [[nodiscard]] bool isFooterShown() const { return footer_ && footerShown_; }
    // The row's rectangle in the viewport's coordinates.
    [[nodiscard]] QRect rowRect(int row) const;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    // A bubble whose own layout changed (its disclosure opened) is measured again.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Row {
        std::size_t turn = 0; // its index in turns_
        int height = -1;      // unmeasured
        QPointer<QWidget> bubble;
    };

    [[nodiscard]] int columnWidth() const;
    [[nodiscard]] int rowHeight(const Row& row) const { return row.height < 0 ? estimatedHeight : row.height; }
    [[nodiscard]] int footerHeight() const;
    void recomputeOffsets();
    // Makes and measures the bubbles in view (repeating while measuring moves rows), drops the
    // far ones and places the rest.
    void layoutRows();
    void placeBubbles();

    RowFactory factory_;
    StudioTurnListGeometry geometry_;
    QPointer<QWidget> footer_;
    bool footerShown_ = false;
    std::shared_ptr<const std::vector<StudioTurn>> turns_ = std::make_shared<const std::vector<StudioTurn>>();
    std::vector<Row> rows_;
    std::vector<int> offsets_; // top of each row in content coordinates, plus the content end
    int measuredWidth_ = -1;
    bool pinnedToEnd_ = false;
    bool showsEnd_ = false; // scrolled to its end and not scrolled away since
    bool laying_ = false;
};

} // namespace tavrix
