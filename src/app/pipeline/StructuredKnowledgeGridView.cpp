/*
 * Shows the Studio store's knowledge nodes as selectable, expandable cards in a scrolling grid
 * whose column count follows the width. The view gives each card its own copy of a node and two
 * callbacks, one that writes the selection to the store and one that records the disclosure state.
 * A click doesn't mark the card itself: the store's change signal comes back through
 * syncSelection, which updates the cards. A change of the node list replaces all the cards, so
 * state that must outlive them has to sit in the view, as expanded_ does. The private layout takes
 * its column arithmetic from the view's static functions.
 */
#include "app/pipeline/StructuredKnowledgeGridView.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioInspectorKit.hpp"
#include "app/pipeline/PipelineCanvasKit.hpp"
#include "app/store/TavrixStudioStore.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace tavrix {

namespace {

namespace CanvasKit = PipelineCanvasKit;
namespace Palette = TavrixDesign::Palette;
using Design = TavrixTypography::Design;

constexpr CanvasKit::CardShadow nodeShadow{0.12, 6, 0.03, 2, 1};
// Vertical gap between rows only; the gap between columns comes from the column definition.
constexpr int rowSpacing = 14;

// Lays its widgets out in the rows of an adaptive grid, centred; each row as tall as its
// tallest card at the column width.
class AdaptiveGridLayout : public QLayout {
  public:
    AdaptiveGridLayout(QWidget* parent, std::optional<KnowledgeGridColumn> column) : QLayout(parent), column_(column) {
        setContentsMargins(0, 0, 0, 0);
    }
    // A QLayout subclass has to delete its items itself. Only the layout items go here; the card
    // widgets belong to their parent widget.
    ~AdaptiveGridLayout() override {
        while (auto* item = takeAt(0))
            delete item;
    }

    void addItem(QLayoutItem* item) override { items_.push_back(item); }
    [[nodiscard]] int count() const override { return static_cast<int>(items_.size()); }
    // Qt walks a layout by raising the index until it gets null, so an index out of range must
    // return null. takeAt keeps the same rule.
    [[nodiscard]] QLayoutItem* itemAt(int index) const override {
        return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
    }
    // Hands the item to the caller, who must delete it. Qt also calls this when a laid-out widget
    // is destroyed; the later items then move up by one place.
    QLayoutItem* takeAt(int index) override {
        if (index < 0 || index >= count()) return nullptr;
        auto* item = items_[static_cast<std::size_t>(index)];
        items_.erase(items_.begin() + index);
        return item;
    }
    [[nodiscard]] Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    // Runs the same pass as setGeometry without moving anything, so the announced height matches
    // the later placement at that width.
    [[nodiscard]] int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    // One column at its minimum width is the narrowest the grid goes; in a narrower viewport the
    // scroll area scrolls sideways instead of squeezing the cards. The height is 0 because it
    // depends on the width.
    [[nodiscard]] QSize minimumSize() const override {
        const int minimum = column_ ? static_cast<int>(std::ceil(column_->minimum)) : 0;
        return {minimum, 0};
    }
    [[nodiscard]] QSize sizeHint() const override {
        const int width = column_ ? static_cast<int>(std::ceil(column_->maximum)) : 360;
        return {width, heightForWidth(width)};
    }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }

  private:
    // Walks the items row by row and returns the total height, moving them only when place is
    // true. With columns of 280 to 360 and a spacing of 14, a width of 860 gives 2 columns of 360.
    // They use 734, so the left edge moves in by 63.
    int arrange(const QRect& rect, bool place) const {
        const qreal width = rect.width();
        const int columns = column_ ? StructuredKnowledgeGridView::columnCount(width, *column_) : 1;
        const qreal columnWidth = column_ ? StructuredKnowledgeGridView::columnWidth(width, *column_) : width;
        const qreal spacing = column_ ? column_->spacing : 0;
        const qreal used = columns * columnWidth + (columns - 1) * spacing;
        // In a width of 200 a column of 280 leaves a negative remainder; the max then keeps the
        // column at the left edge instead of starting it outside.
        const qreal left = rect.x() + std::max<qreal>(0, (width - used) / 2);
        int y = rect.y();
        // The loop advances only if columns is at least 1, which columnCount guarantees.
        for (std::size_t start = 0; start < items_.size(); start += static_cast<std::size_t>(columns)) {
            const auto end = std::min(items_.size(), start + static_cast<std::size_t>(columns));
            int height = 0;
            for (auto index = start; index < end; ++index) {
                auto* item = items_[index];
                // Cut to whole pixels just as in the setGeometry call below, so a card is measured
                // at the width it gets: 290.67 counts as 290 in both places.
                const int itemWidth = static_cast<int>(columnWidth);
                height = std::max(height, item->hasHeightForWidth() ? item->heightForWidth(itemWidth)
                                                                    : item->sizeHint().height());
            }
            if (place) {
                for (auto index = start; index < end; ++index) {
                    const qreal x = left + static_cast<qreal>(index - start) * (columnWidth + spacing);
                    items_[index]->setGeometry(QRect(static_cast<int>(x), y, static_cast<int>(columnWidth), height));
                }
            }
            // The gap goes between rows, not after the last. Cards 100, 120 and 90 high in 2
            // columns give 120 + 14 + 90 = 224; an empty grid gives 0.
            y += height + (end < items_.size() ? rowSpacing : 0);
        }
        return y - rect.y();
    }

    std::optional<KnowledgeGridColumn> column_;
    std::vector<QLayoutItem*> items_;
};

} // namespace

// --- card -----------------------------------------------------------------------------------------

KnowledgeNodeCard::KnowledgeNodeCard(const KnowledgeNode& node, bool isSelected, bool isExpanded,
                                     std::function<void()> select, std::function<void(bool)> expansionChanged,
                                     QWidget* parent)
    : StudioPaintedPanel({}, parent), node_(node), isSelected_(isSelected), isExpanded_(isExpanded),
      expansionChanged_(std::move(expansionChanged)) {
    // Read from the card's own copy of the node, as setSelected does later, so a card doesn't
    // depend on the store's list staying unchanged.
    const QColor color = node_.color();
    applyStudioAccessibility(
        this, {QStringLiteral("tavrix.pipeline.node.") + CanvasKit::shown(node_.id), CanvasKit::shown(node_.id)});
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    select_ = new StudioPlainButton;
    auto* label = new QVBoxLayout;
    label->setSpacing(8);
    auto* name = new QHBoxLayout;
    auto* dot =
        new StudioPaintedPanel({StudioSystemColor::fixed(color), StudioSystemColor::fixed(Qt::transparent), 0, 4});
    dot->setFixedSize(8, 8);
    name->addWidget(dot);
    name->addWidget(new CanvasKit::ClampedText(CanvasKit::shown(node_.id), TavrixTypography::font(12, QFont::Bold), 1,
                                               CanvasKit::token(Palette::textPrimary)),
                    1);
    auto* chip = new StudioPaintedPanel({StudioSystemColor::fixed(StudioViewKit::withOpacity(color, 0.12)),
                                         StudioSystemColor::fixed(Qt::transparent), 0, 4});
    auto* chipRow = new QHBoxLayout(chip);
    chipRow->setContentsMargins(5, 2, 5, 2);
    group_ = CanvasKit::text(CanvasKit::shown(node_.group).toUpper(), 9, QFont::Black, color, Design::monospaced);
    chipRow->addWidget(group_);
    name->addWidget(chip);
    label->addLayout(name);
    label->addWidget(new CanvasKit::ClampedText(CanvasKit::shown(node_.desc), TavrixTypography::font(10.5), 2,
                                                CanvasKit::token(Palette::textSecondary)));
    select_->row()->addLayout(label);
    select_->setText(CanvasKit::shown(node_.id));
    select_->setAccessibleName(CanvasKit::shown(node_.id));
    // The callback moves into the connection and lives there. An empty one makes the click do
    // nothing.
    connect(select_, &QAbstractButton::clicked, this, [select = std::move(select)] {
        if (select) select();
    });
    column->addWidget(select_);

    disclosure_ = new StudioPlainButton;
    disclosure_->row()->setSpacing(4);
    chevron_ = new StudioSymbolLabel(QStringLiteral("chevron.right"), 10, CanvasKit::token(Palette::textSecondary));
    disclosure_->row()->addWidget(chevron_);
    disclosure_->row()->addWidget(
        CanvasKit::text(QStringLiteral("자세히"), 11, QFont::Normal, Palette::textSecondary, tints_));
    disclosure_->row()->addStretch(1);
    disclosure_->setText(QStringLiteral("자세히"));
    disclosure_->setAccessibleName(QStringLiteral("자세히"));
    // The new state is applied before it is reported, so the callback gets the value after the
    // click: a collapsed card reports true.
    connect(disclosure_, &QAbstractButton::clicked, this, [this] {
        setExpanded(!isExpanded_);
        if (expansionChanged_) expansionChanged_(isExpanded_);
    });
    column->addWidget(disclosure_);

    details_ = new QWidget;
    auto* rows = new QVBoxLayout(details_);
    rows->setContentsMargins(14, 0, 0, 0);
    rows->setSpacing(4);
    for (const auto& [caption, value] : {std::pair{"내용", &node_.what}, std::pair{"사용", &node_.how}}) {
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        row->addWidget(CanvasKit::text(QString::fromUtf8(caption), 9.5, QFont::Bold, Palette::textMuted, tints_), 0,
                       Qt::AlignTop);
        row->addWidget(new CanvasKit::ClampedText(CanvasKit::shown(*value), TavrixTypography::font(10), 1,
                                                  CanvasKit::token(Palette::textPrimary)),
                       1, Qt::AlignTop);
        rows->addLayout(row);
    }
    column->addWidget(details_);

    StudioInspectorKit::followTheme(this, [this] { tints_.apply(); });
    // Has to follow the creation of the details, the chevron and the disclosure button, which it
    // uses. The details must also be in the layout by now, since showing a widget without a parent
    // would open it as a window. It doesn't call expansionChanged_, so building a card reports
    // nothing.
    setExpanded(isExpanded_);
    // Styled directly, because isSelected_ already holds the value and setSelected would return
    // early.
    CanvasKit::styleCard(this, color, isSelected_, 10, 2, nodeShadow);
    setProperty(StudioAccessibilityKeys::value, selectionValue(isSelected_));
}

// syncSelection calls this on every card; the early return means that only cards whose state
// changes are styled again.
void KnowledgeNodeCard::setSelected(bool selected) {
    if (selected == isSelected_) return;
    isSelected_ = selected;
    CanvasKit::styleCard(this, node_.color(), isSelected_, 10, 2, nodeShadow);
    setProperty(StudioAccessibilityKeys::value, selectionValue(isSelected_));
}

// Changes the details, the chevron and the accessibility value together. It must not return early
// on an equal state, because the constructor uses it to apply the initial one.
void KnowledgeNodeCard::setExpanded(bool expanded) {
    isExpanded_ = expanded;
    details_->setVisible(expanded);
    chevron_->setSymbol(expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"));
    disclosure_->setProperty(StudioAccessibilityKeys::value,
                             expanded ? QStringLiteral("펼침") : QStringLiteral("접힘"));
}

// --- grid ------------------------------------------------------------------------------------------

int StructuredKnowledgeGridView::columnCount(qreal width, const KnowledgeGridColumn& column) {
    // n columns need only n - 1 gaps, so one spacing is added to the width before dividing by the
    // step. With 280 and 14, a width of 574 gives 588 / 294 = 2 columns, and 573 gives 1.
    const qreal step = column.minimum + column.spacing;
    // Keeps the division below from a zero or negative step.
    if (step <= 0) return 1;
    return std::max(1, static_cast<int>(std::floor((width + column.spacing) / step)));
}

qreal StructuredKnowledgeGridView::columnWidth(qreal width, const KnowledgeGridColumn& column) {
    const int count = columnCount(width, column);
    // Shares out what the gaps leave. A width of 900 has 3 columns of (900 - 28) / 3 = 290.67; a
    // width of 860 has 2 of 423, which the clamp cuts to 360.
    const qreal each = (width - (count - 1) * column.spacing) / count;
    // std::clamp requires a lower bound that isn't above the upper one, so a maximum below the
    // minimum counts as the minimum.
    return std::clamp(each, column.minimum, std::max(column.minimum, column.maximum));
}

StructuredKnowledgeGridView::StructuredKnowledgeGridView(TavrixStudioStore& store,
                                                         std::vector<KnowledgeGridColumn> columns, QWidget* parent)
    : QScrollArea(parent), store_(&store), columns_(std::move(columns)) {
    setObjectName(QStringLiteral("tavrix.pipeline.grid"));
    setFrameShape(QFrame::NoFrame);
    // Makes the content follow the viewport's width, from which the number of columns is derived.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);

    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(18);
    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(CanvasKit::text(QStringLiteral("지식 구조 예시"), 13, QFont::Bold, Palette::textPrimary, tints_));
    titles->addWidget(CanvasKit::text(QStringLiteral("등록된 지식의 내용과 사용 방법을 살펴봅니다."), 11, QFont::Normal,
                                      Palette::textMuted, tints_));
    header->addLayout(titles);
    header->addStretch(1);
    auto* chip = new StudioViewKit::Panel(Palette::layerBackground, 1.0, nullptr, 0, 6);
    auto* chipRow = new QHBoxLayout(chip);
    chipRow->setContentsMargins(8, 4, 8, 4);
    count_ = CanvasKit::text({}, 11, QFont::Bold, Palette::textSecondary, tints_, Design::monospaced);
    applyStudioAccessibility(count_, {QStringLiteral("tavrix.pipeline.node-count")});
    chipRow->addWidget(count_);
    header->addWidget(chip, 0, Qt::AlignVCenter);
    column->addLayout(header);
    grid_ = new QWidget;
    // Passing the parent installs the layout on grid_, which owns it from then on; rebuild reaches
    // it through grid_->layout().
    new AdaptiveGridLayout(grid_, columns_.empty() ? std::nullopt : std::optional(columns_.front()));
    column->addWidget(grid_);
    // Takes the spare height, so that a few cards stay at the top.
    column->addStretch(1);
    setWidget(content);
    // Needed again here, because QScrollArea::setWidget turns the background filling of its widget
    // on.
    content->setAutoFillBackground(false);

    connect(&store, &TavrixStudioStore::knowledgeNodesChanged, this, &StructuredKnowledgeGridView::rebuild);
    connect(&store, &TavrixStudioStore::selectedNodeChanged, this, &StructuredKnowledgeGridView::syncSelection);
    StudioInspectorKit::followTheme(this, [this] { tints_.apply(); });
    // The signals report later changes only, so the first cards are made here.
    rebuild();
}

// Returns the first card with this id, or null. The pointer is good only until the next rebuild.
KnowledgeNodeCard* StructuredKnowledgeGridView::card(const std::string& id) const {
    const auto found = std::find_if(cards_.begin(), cards_.end(), [&](auto* each) { return each->node().id == id; });
    return found == cards_.end() ? nullptr : *found;
}

void StructuredKnowledgeGridView::rebuild() {
    for (auto* card : cards_)
        StudioViewKit::retireWidget(card);
    cards_.clear();
    if (!store_) return;
    const auto& nodes = store_->knowledgeNodes();
    count_->setText(QString::number(nodes.size()) + QStringLiteral("개 노드"));
    const auto& selected = store_->selectedNode();
    for (const auto& node : nodes) {
        const auto id = node.id;
        // expanded_[id] adds a collapsed entry for an id not seen before. Entries aren't removed
        // here, so a node that leaves the list and returns opens as it was left. Nodes with equal
        // ids share one entry.
        auto* card = new KnowledgeNodeCard(
            node, selected && selected->id == id, expanded_[id],
            [this, node] {
                // store_ is a QPointer and reads null once the store is destroyed; a click then
                // does nothing. The node is captured by value, so it outlasts changes to the
                // store's list.
                if (store_) store_->setSelectedNode(node);
            },
            [this, id](bool expanded) { expanded_[id] = expanded; });
        grid_->layout()->addWidget(card);
        cards_.push_back(card);
    }
}

// Compares ids rather than positions, so the marking doesn't depend on the order of the nodes.
// Without a selection every card is unmarked.
void StructuredKnowledgeGridView::syncSelection() {
    if (!store_) return;
    const auto& selected = store_->selectedNode();
    for (auto* card : cards_)
        card->setSelected(selected && selected->id == card->node().id);
}

} // namespace tavrix
