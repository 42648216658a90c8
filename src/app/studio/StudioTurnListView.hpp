#pragma once
// The conversation's turns as one scrolling column of bubbles, at most 780 wide and centred,
// 16 apart, padded 20 above and below. Only the bubbles near the visible part exist: a row's
// height is measured when its bubble is first made and estimated before that, and bubbles that
// scroll far away are dropped, so a long conversation costs about one screen of widgets.
//
// setTurns() keeps the measured height of every turn whose id and text are unchanged; when the
// number of turns changes and the list is not empty, the last turn's bottom edge is scrolled
// into view. A change of content without a change of count does not scroll, and neither does
// the first filling of a list (`follow` false), which starts at the top.

#include "studio/StudioTypes.hpp"

#include <QAbstractScrollArea>
#include <QPointer>

#include <vector>

namespace tavrix {

class StudioConversationModel;
class StudioTurnBubble;

class StudioTurnListView : public QAbstractScrollArea {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.studio.dispatch.turns";
    static constexpr int maximumWidth = 780;
    static constexpr int spacing = 16;
    static constexpr int verticalPadding = 20;
    static constexpr int horizontalPadding = 16;
    static constexpr int estimatedHeight = 96;

    explicit StudioTurnListView(StudioConversationModel& model, QWidget* parent = nullptr);

    void setTurns(const std::vector<StudioTurn>& turns, bool follow = true);
    [[nodiscard]] int count() const { return static_cast<int>(rows_.size()); }
    // Scrolls so that the last turn's bottom edge is in view.
    void scrollToEnd();
    // The bubbles that exist now, in list order.
    [[nodiscard]] std::vector<StudioTurnBubble*> liveBubbles() const;
    // The bubble of a turn, if it exists now.
    [[nodiscard]] StudioTurnBubble* bubble(int row) const;
    // The row's rectangle in the viewport's coordinates.
    [[nodiscard]] QRect rowRect(int row) const;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    // A bubble whose own layout changed (its disclosure opened) is measured again.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Row {
        StudioTurn turn;
        int height = -1; // unmeasured
        QPointer<StudioTurnBubble> bubble;
    };

    [[nodiscard]] int columnWidth() const;
    [[nodiscard]] int rowHeight(const Row& row) const { return row.height < 0 ? estimatedHeight : row.height; }
    void recomputeOffsets();
    // Makes and measures the bubbles in view (repeating while measuring moves rows), drops the
    // far ones and places the rest.
    void layoutRows();
    void placeBubbles();

    StudioConversationModel& model_;
    std::vector<Row> rows_;
    std::vector<int> offsets_; // top of each row in content coordinates, plus the content end
    int measuredWidth_ = -1;
    bool pinnedToEnd_ = false;
    bool laying_ = false;
};

} // namespace tavrix
