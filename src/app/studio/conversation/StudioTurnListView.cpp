#include "app/studio/conversation/StudioTurnListView.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/studio/conversation/StudioTurnBubble.hpp"

#include <QEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace tavrix {

namespace {

// How far beyond the visible part bubbles are made, so that a short scroll finds them ready.
constexpr int overscan = 400;
// Measuring can move rows into view that then need measuring; a few passes always settle it.
constexpr int layoutPasses = 6;

int measure(QWidget* bubble, int width) {
    // A row narrower than the column lays out at its own width.
    width = std::min(width, bubble->maximumWidth());
    if (bubble->hasHeightForWidth()) return std::max(1, bubble->heightForWidth(width));
    return std::max(1, bubble->sizeHint().height());
}

} // namespace

StudioTurnListView::StudioTurnListView(StudioConversationModel& model, QWidget* parent)
    : StudioTurnListView(
          [&model](const StudioTurn& turn, QWidget* viewport) -> QWidget* {
              return new StudioTurnBubble(turn, model, viewport);
          },
          {maximumWidth, spacing, verticalPadding, horizontalPadding}, parent) {}

StudioTurnListView::StudioTurnListView(RowFactory factory, StudioTurnListGeometry geometry, QWidget* parent)
    : QAbstractScrollArea(parent), factory_(std::move(factory)), geometry_(geometry) {
    applyStudioAccessibility(this, {QString::fromLatin1(identifier), QStringLiteral("대화")});
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);
    offsets_.push_back(geometry_.verticalPadding * 2);
}

int StudioTurnListView::columnWidth() const {
    return std::max(1, std::min(geometry_.maximumWidth, viewport()->width() - 2 * geometry_.horizontalPadding));
}

void StudioTurnListView::setFooter(QWidget* footer) {
    if (footer_ && footer_ != footer) footer_->hide();
    footer_ = footer;
    if (footer_) {
        footer_->setParent(viewport());
        footer_->setVisible(footerShown_);
    }
    layoutRows();
}

void StudioTurnListView::setFooterShown(bool shown) {
    footerShown_ = shown;
    if (footer_) footer_->setVisible(shown);
    layoutRows();
}

int StudioTurnListView::footerHeight() const {
    if (!isFooterShown()) return 0;
    return measure(footer_.data(), columnWidth());
}

void StudioTurnListView::setTurns(const std::vector<StudioTurn>& turns, bool follow) {
    setTurns(std::make_shared<const std::vector<StudioTurn>>(turns), follow);
}

void StudioTurnListView::setTurns(std::shared_ptr<const std::vector<StudioTurn>> shared, bool follow) {
    if (!shared) shared = std::make_shared<const std::vector<StudioTurn>>();
    const auto& turns = *shared;
    const auto& shown = *turns_;
    const bool countChanged = turns.size() != rows_.size();
    const bool otherConversation =
        !turns.empty() && (rows_.empty() || shown[rows_.front().turn].id != turns.front().id);
    // Unchanged turns keep their measured height and their bubble. The old rows are found by id
    // through views of the ids of the turns shown until now, which stay alive until the new
    // turns replace them below.
    std::unordered_map<std::string_view, std::size_t> previous;
    previous.reserve(rows_.size());
    for (std::size_t index = 0; index < rows_.size(); ++index)
        previous.emplace(shown[rows_[index].turn].id, index);
    std::vector<Row> next;
    next.reserve(turns.size());
    for (std::size_t index = 0; index < turns.size(); ++index) {
        const auto& turn = turns[index];
        const auto found = previous.find(turn.id);
        if (found != previous.end()) {
            auto& old = rows_[found->second];
            const auto& was = shown[old.turn];
            if (was == turn && was.timestamp == turn.timestamp) {
                previous.erase(found);
                next.push_back(Row{index, old.height, std::move(old.bubble)});
                continue;
            }
        }
        next.push_back(Row{index, -1, nullptr});
    }
    for (const auto& [id, index] : previous)
        StudioViewKit::retireWidget(rows_[index].bubble.data());
    // A changed turn's old bubble goes too.
    for (auto& row : next) {
        if (row.height < 0 && row.bubble) {
            StudioViewKit::retireWidget(row.bubble.data());
            row.bubble = nullptr;
        }
    }
    rows_ = std::move(next);
    turns_ = std::move(shared);
    if (otherConversation || (follow && countChanged && !rows_.empty())) {
        scrollToEnd();
    } else {
        layoutRows();
    }
}

void StudioTurnListView::recomputeOffsets() {
    offsets_.assign(rows_.size() + 1, 0);
    int y = geometry_.verticalPadding;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        offsets_[i] = y;
        y += rowHeight(rows_[i]) + (i + 1 < rows_.size() ? geometry_.spacing : 0);
    }
    if (const int footer = footerHeight(); footer > 0) y += (rows_.empty() ? 0 : geometry_.spacing) + footer;
    offsets_[rows_.size()] = y + geometry_.verticalPadding;
    auto* bar = verticalScrollBar();
    const int maximum = std::max(0, offsets_.back() - viewport()->height());
    bar->setPageStep(viewport()->height());
    bar->setRange(0, maximum);
}

void StudioTurnListView::scrollToEnd() {
    showsEnd_ = !rows_.empty();
    pinnedToEnd_ = true;
    layoutRows();
    pinnedToEnd_ = false;
}

void StudioTurnListView::layoutRows() {
    if (laying_) return;
    laying_ = true;
    const int width = columnWidth();
    if (width != measuredWidth_) {
        // Heights depend on the width: measure again as rows come into view.
        for (auto& row : rows_)
            row.height = -1;
        measuredWidth_ = width;
    }
    auto* bar = verticalScrollBar();
    for (int pass = 0; pass < layoutPasses; ++pass) {
        recomputeOffsets();
        if (pinnedToEnd_) bar->setValue(bar->maximum());
        const int top = bar->value() - overscan;
        const int bottom = bar->value() + viewport()->height() + overscan;
        bool moved = false;
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            auto& row = rows_[i];
            const int rowTop = offsets_[i];
            const int rowBottom = rowTop + rowHeight(row);
            const bool near = rowBottom >= top && rowTop <= bottom;
            if (!near) {
                if (row.bubble) {
                    StudioViewKit::retireWidget(row.bubble.data());
                    row.bubble = nullptr;
                }
                continue;
            }
            // Bubbles are made for the rows in view; those just outside are kept while they
            // exist, so a new list costs one screen of bubbles and a scroll makes the rows it
            // brings in before they are painted.
            const bool shown = rowBottom >= bar->value() && rowTop <= bar->value() + viewport()->height();
            if (!row.bubble && !shown) continue;
            if (!row.bubble) {
                auto* bubble = factory_((*turns_)[row.turn], viewport());
                bubble->installEventFilter(this);
                row.bubble = bubble;
            }
            // A height measured at this width stays right until the bubble asks for a new
            // layout (the event filter measures it then): only new rows are measured.
            if (row.height >= 0) continue;
            row.height = measure(row.bubble, width);
            moved = true;
        }
        if (!moved) break;
    }
    recomputeOffsets();
    if (pinnedToEnd_) bar->setValue(bar->maximum());
    placeBubbles();
    laying_ = false;
}

void StudioTurnListView::placeBubbles() {
    const int width = columnWidth();
    const int x = (viewport()->width() - width) / 2;
    const int scroll = verticalScrollBar()->value();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        auto* bubble = rows_[i].bubble.data();
        if (!bubble) continue;
        bubble->setGeometry(x, offsets_[i] - scroll, width, rowHeight(rows_[i]));
        if (!bubble->isVisible()) bubble->show();
    }
    if (isFooterShown()) {
        const int height = footerHeight();
        footer_->setGeometry(x, offsets_.back() - geometry_.verticalPadding - height - scroll, width, height);
        footer_->raise();
    }
}

std::vector<StudioTurnBubble*> StudioTurnListView::liveBubbles() const {
    std::vector<StudioTurnBubble*> bubbles;
    for (auto* widget : liveRows())
        if (auto* made = qobject_cast<StudioTurnBubble*>(widget)) bubbles.push_back(made);
    return bubbles;
}

StudioTurnBubble* StudioTurnListView::bubble(int row) const { return qobject_cast<StudioTurnBubble*>(rowWidget(row)); }

std::vector<QWidget*> StudioTurnListView::liveRows() const {
    std::vector<QWidget*> widgets;
    for (const auto& row : rows_)
        if (row.bubble) widgets.push_back(row.bubble.data());
    return widgets;
}

QWidget* StudioTurnListView::rowWidget(int row) const {
    if (row < 0 || row >= count()) return nullptr;
    return rows_[static_cast<std::size_t>(row)].bubble.data();
}

QRect StudioTurnListView::rowRect(int row) const {
    if (row < 0 || row >= count()) return {};
    const int width = columnWidth();
    return {(viewport()->width() - width) / 2, offsets_[static_cast<std::size_t>(row)] - verticalScrollBar()->value(),
            width, rowHeight(rows_[static_cast<std::size_t>(row)])};
}

void StudioTurnListView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    const auto* bar = verticalScrollBar();
    // A list that was showing its end keeps showing it.
    const bool atEnd = bar->maximum() > 0 && bar->value() >= bar->maximum();
    pinnedToEnd_ = (atEnd || showsEnd_) && !rows_.empty();
    layoutRows();
    pinnedToEnd_ = false;
}

void StudioTurnListView::scrollContentsBy(int, int) {
    if (laying_) return;
    // Scrolled by the person (or the program) away from the end: a resize no longer follows it.
    const auto* bar = verticalScrollBar();
    if (bar->value() < bar->maximum()) showsEnd_ = false;
    layoutRows();
}

bool StudioTurnListView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::LayoutRequest && !laying_) {
        for (auto& row : rows_) {
            if (row.bubble.data() != watched) continue;
            const int height = measure(row.bubble, columnWidth());
            if (height != row.height) {
                row.height = height;
                QMetaObject::invokeMethod(
                    this, [this] { layoutRows(); }, Qt::QueuedConnection);
            }
            break;
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

} // namespace tavrix
