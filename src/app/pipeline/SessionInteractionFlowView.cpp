/*
 * Draws the steps of one session turn as a strip of cards joined by arrows, with the details of
 * the selected step below. Its inputs are the store's signals and the step index binding: a click
 * writes to these, and the redraw comes back through their signals. refresh picks the flow to show
 * and rebuilds the cards when its steps differ, then syncSelection marks a card and swaps the
 * inspector. After a change of the flow list the chips are rebuilt before refresh, which pairs
 * chips with flows by position.
 */
#include "app/pipeline/SessionInteractionFlowView.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioFlowLayout.hpp"
#include "app/kit/StudioInspectorKit.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/pipeline/CausalPipelineLifecycleView.hpp"
#include "app/pipeline/PipelineCanvasKit.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "runtime/foundation/Unicode.hpp"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

namespace tavrix {

namespace {

namespace CanvasKit = PipelineCanvasKit;
namespace Palette = TavrixDesign::Palette;
namespace Named = TavrixDesign::Named;
using Design = TavrixTypography::Design;

// In the field order of CardShadow: a selected card gets its accent at 0.12 opacity with a blur of
// 6, an unselected one black at 0.03 with a blur of 2, and both shadows lie 1 down.
constexpr CanvasKit::CardShadow stepShadow{0.12, 6, 0.03, 2, 1};
// Set by connector and looked for by connectorCount, which tells arrows from cards by this object
// name.
constexpr const char* connectorIdentifier = "tavrix.pipeline.connector";

// A horizontal scroll view whose content is a row that grows with what it holds.
QScrollArea* horizontalStrip(QHBoxLayout*& row, bool indicators) {
    // The scroll area is returned without a parent. The row goes back through the reference and
    // belongs to the content widget, so the caller can fill it after this returns and must not
    // delete it.
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(indicators ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    row = new QHBoxLayout(content);
    // The layout sets the content's minimum and maximum size from its items. Cards added later
    // therefore widen the content and the area scrolls, where otherwise they would be squeezed
    // into the viewport.
    row->setSizeConstraint(QLayout::SetMinAndMaxSize);
    scroll->setWidget(content);
    // Needed a second time: QScrollArea::setWidget turns the fill on for the widget it is given.
    content->setAutoFillBackground(false); // the strip's own panel shows through
    return scroll;
}

// The step card: a button drawn selected while its index is the selected one.
class StepCard : public StudioPlainButton {
  public:
    // A click only runs the action; the card does not mark itself and waits for setSelected. The
    // index counts from 0 and goes into the accessibility identifier, while the number on the card
    // is the step's own stepNumber, so the two need not agree.
    StepCard(const InteractionStep& step, int index, std::function<void()> action) : color_(step.color) {
        setFixedSize(210, 135);
        row()->setContentsMargins(12, 12, 12, 12);
        auto* column = new QVBoxLayout;
        column->setSpacing(8);
        // Together with the stretch at the end of the column this centres the content in the fixed
        // height.
        column->addStretch(1);

        auto* header = new QHBoxLayout;
        auto* badge = new QHBoxLayout;
        badge->setSpacing(4);
        badge->addWidget(new StudioSymbolLabel(CanvasKit::shown(step.icon), 10, StudioSystemColor::fixed(step.color)));
        badge->addWidget(CanvasKit::text(QStringLiteral("STEP %1").arg(step.stepNumber), 10, QFont::Black, step.color,
                                         Design::monospaced));
        header->addLayout(badge);
        header->addStretch(1);
        // Three decimals whatever the value, so 0.5 reads "0.500ms".
        latency_ = CanvasKit::text(SessionInteractionFlowView::latencyText(step.latencyMs), 9.5, QFont::Bold,
                                   Palette::textSecondary, tints_, Design::monospaced);
        header->addWidget(latency_);
        column->addLayout(header);

        auto* titles = new QVBoxLayout;
        titles->setSpacing(2);
        // ClampedText asks for its colour at each paint, so it needs no entry in tints_, unlike
        // the labels around it.
        titles->addWidget(new CanvasKit::ClampedText(CanvasKit::shown(step.title),
                                                     TavrixTypography::font(12, QFont::Bold), 1,
                                                     CanvasKit::token(Palette::textPrimary)));
        titles->addWidget(new CanvasKit::ClampedText(CanvasKit::shown(step.subtitle), TavrixTypography::font(10), 2,
                                                     CanvasKit::token(Palette::textSecondary)));
        column->addLayout(titles);
        column->addWidget(CanvasKit::divider());

        auto* footer = new QHBoxLayout;
        footer->addWidget(
            CanvasKit::text(CanvasKit::shown(step.actionVerb), 9.5, QFont::Bold, Palette::textSecondary, tints_));
        footer->addStretch(1);
        footer->addWidget(new CanvasKit::ClampedText(CanvasKit::shown(step.status),
                                                     TavrixTypography::font(9.5, QFont::Bold), 2,
                                                     CanvasKit::token(Palette::textPrimary)));
        column->addLayout(footer);
        column->addStretch(1);
        row()->addLayout(column);

        applyStudioAccessibility(this,
                                 {QStringLiteral("tavrix.pipeline.step.%1").arg(index),
                                  QStringLiteral("STEP %1: %2").arg(step.stepNumber).arg(CanvasKit::shown(step.title)),
                                  CanvasKit::shown(step.status)});
        // Reads the accessible name back, so it has to come after the accessibility call above.
        setText(accessibleName());
        connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
        StudioInspectorKit::followTheme(this, [this] { tints_.apply(); });
        // Gives the new card its plain look and creates its shadow effect. syncSelection marks the
        // chosen card later.
        setSelected(false);
    }

    // Changes the look and the accessible value together, so that what is drawn and what is
    // announced agree. The shadow effect is made on the first call and reused after that, which
    // lets syncSelection run this over all cards at each change.
    void setSelected(bool selected) {
        CanvasKit::styleCard(this, color_, selected, 10, 2, stepShadow);
        setProperty(StudioAccessibilityKeys::value, selectionValue(selected));
    }
    [[nodiscard]] QLabel* latency() const { return latency_; }

  private:
    QColor color_;
    QLabel* latency_ = nullptr;
    // One list per card, so the entries for its labels go away with the card when the strip is
    // rebuilt.
    StudioViewKit::Tints tints_;
};

// A plain QWidget has no tint list of its own, so the caption is registered in the caller's. The
// item has no parent until it is inserted in a layout.
QWidget* connector(StudioViewKit::Tints& tints) {
    auto* item = new QWidget;
    item->setObjectName(QString::fromLatin1(connectorIdentifier));
    auto* column = new QVBoxLayout(item);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(
        new StudioSymbolLabel(QStringLiteral("arrow.right"), 12, CanvasKit::token(Palette::textSecondary)), 0,
        Qt::AlignHCenter);
    column->addWidget(CanvasKit::text(QStringLiteral("연결됨"), 8, QFont::Medium, Palette::textSecondary, tints), 0,
                      Qt::AlignHCenter);
    return item;
}

} // namespace

// --- inspector ------------------------------------------------------------------------------------

std::vector<std::pair<std::string, std::string>> InteractionStepInspector::orderedDetails(const DetailRows& details) {
    // The sort key and the stored key are kept apart: rows are ordered by the NFC form but shown
    // as stored. An "é" held as one code point and an "é" held as "e" plus a combining accent thus
    // sort alike, although their bytes differ.
    struct Row {
        std::string sortKey;
        std::pair<std::string, std::string> row;
    };
    std::vector<Row> rows;
    rows.reserve(details.rows.size());
    for (const auto& [key, value] : details.rows) {
        // UTF-8 bytes sort as their code points do; invalid text sorts by its bytes.
        rows.push_back({unicode::nfc(key).value_or(std::string(key)), {std::string(key), value}});
    }
    // Stable, so rows with equal sort keys keep their order from details. The comparison goes byte
    // by byte, not by language or number: "B" comes before "a", and "10" before "2".
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.sortKey < b.sortKey; });
    std::vector<std::pair<std::string, std::string>> ordered;
    ordered.reserve(rows.size());
    for (auto& each : rows)
        ordered.push_back(std::move(each.row));
    return ordered;
}

// Builds the whole panel once for one step. Later only the tints and the direction of the body
// change, so another step needs a new inspector, which syncSelection makes. The body reads step_
// and not step, whose contents have been moved out by then.
InteractionStepInspector::InteractionStepInspector(InteractionStep step, QWidget* parent)
    : StudioPaintedPanel({CanvasKit::token(Palette::paper), CanvasKit::token(Palette::borderSubtle), 1, 12}, parent),
      step_(std::move(step)) {
    applyStudioAccessibility(this, {QString::fromLatin1(identifier), QStringLiteral("단계 살펴보기")});
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    // The title and actor, with what was done and its status at the right, or on a line of its own
    // below them where the page is too narrow for both.
    auto* header = new StudioFlowLayout(nullptr, 12, 6);
    header->setFillsLines(true);
    // The flow layout moves whole items, so symbol, title and actor are boxed in one widget to
    // stay together when the line breaks.
    auto* leadBox = new QWidget;
    auto* lead = new QHBoxLayout(leadBox);
    lead->setContentsMargins(0, 0, 0, 0);
    lead->setSpacing(8);
    lead->addWidget(new StudioSymbolLabel(CanvasKit::shown(step_.icon), 14, StudioSystemColor::fixed(step_.color)));
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    title_ = CanvasKit::text(QStringLiteral("STEP %1: %2").arg(step_.stepNumber).arg(CanvasKit::shown(step_.title)), 13,
                             QFont::Bold, Palette::textPrimary, tints_);
    title_->setWordWrap(true);
    actor_ = CanvasKit::text(QStringLiteral("실행 주체: ") + CanvasKit::shown(step_.actor), 10.5, QFont::Normal,
                             Palette::textSecondary, tints_);
    names->addWidget(title_);
    names->addWidget(actor_);
    lead->addLayout(names, 1);
    header->addWidget(leadBox);
    auto* trailBox = new QWidget;
    auto* trail = new QHBoxLayout(trailBox);
    trail->setContentsMargins(0, 0, 0, 0);
    trail->setSpacing(6);
    trail->addWidget(
        CanvasKit::text(CanvasKit::shown(step_.actionVerb), 10.5, QFont::Bold, Palette::textSecondary, tints_));
    trail->addWidget(CanvasKit::text(CanvasKit::shown(step_.status), 10.5, QFont::Bold, Palette::textPrimary, tints_));
    header->addTrailingWidget(trailBox);
    column->addLayout(header);
    column->addWidget(CanvasKit::divider());

    // A QBoxLayout and not a QHBoxLayout, because resizeEvent turns it between side by side and
    // stacked through body_.
    auto* body = new QBoxLayout(QBoxLayout::LeftToRight);
    body->setSpacing(16);
    body_ = body;
    auto* details = new QVBoxLayout;
    details->setSpacing(8);
    details->addWidget(CanvasKit::text(QStringLiteral("실행 정보"), 11, QFont::Bold, Palette::textSecondary, tints_));
    auto* rows = new QVBoxLayout;
    rows->setSpacing(6);
    // With no details the loop adds nothing and the heading stands alone above the stretch.
    for (const auto& [key, value] : orderedDetails(step_.details)) {
        auto* row = new StudioViewKit::Panel(Palette::layerBackground, 1.0, nullptr, 0, 5);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(8, 3, 8, 3);
        auto* keyLabel = CanvasKit::text(CanvasKit::shown(key), 11, QFont::DemiBold, Palette::textSecondary, tints_);
        keyLabel->setAlignment(Qt::AlignLeading | Qt::AlignTop);
        // Collected so that one width can be set for all the keys after the loop, once the widest
        // is known.
        keys_.push_back(keyLabel);
        line->addWidget(keyLabel, 0, Qt::AlignTop);
        // A value as tall as its lines, a digest or an address broken where the row ends rather
        // than holding the row, and the page with it, wider than the window.
        auto* valueText = new StudioViewKit::WrappingText(CanvasKit::shown(value), TavrixTypography::font(11));
        // CanvasKit::text registers its labels itself; this widget is made directly, so its colour
        // has to be entered by hand to follow the theme.
        tints_.add(valueText, Palette::textPrimary);
        line->addWidget(valueText, 1, Qt::AlignTop);
        rows->addWidget(row);
    }
    // One key column for every row: 130 px, or as wide as the widest key needs in the face shown.
    StudioViewKit::fixColumnWidthForText(keys_, 130);
    details->addLayout(rows);
    details->addStretch(1);
    // The same stretch as the payload column, so the two halves share the width evenly while they
    // are side by side.
    body->addLayout(details, 1);

    auto* payload = new QVBoxLayout;
    payload->setSpacing(8);
    auto* payloadHead = new QHBoxLayout;
    payloadHead->addWidget(
        CanvasKit::text(QStringLiteral("입출력 내용"), 11, QFont::Bold, Palette::textSecondary, tints_));
    payloadHead->addStretch(1);
    // Without a tints argument this is the fixed-colour overload: the blue is not in the list
    // applied after a theme change.
    payloadHead->addWidget(
        CanvasKit::text(QStringLiteral("현재 앱 세션"), 9.5, QFont::DemiBold, Named::blue(), Design::monospaced));
    payload->addLayout(payloadHead);
    auto* box = new StudioViewKit::Panel(Palette::layerBackground, 1.0, Palette::borderSubtle, 1.0, 8);
    // A long payload scrolls inside this height, so the size of the box does not depend on the
    // step.
    box->setFixedHeight(100);
    auto* boxLayout = new QVBoxLayout(box);
    // Leaves room for the panel's outline of 1, which the scroll area would otherwise cover.
    boxLayout->setContentsMargins(1, 1, 1, 1);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("tavrix.pipeline.payload"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    payload_ = CanvasKit::text(CanvasKit::shown(step_.payloadPreview), 11, QFont::Normal, Palette::textPrimary, tints_,
                               Design::monospaced);
    payload_->setWordWrap(true);
    payload_->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    payload_->setContentsMargins(10, 10, 10, 10);
    payload_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    payload_->setAutoFillBackground(false);
    scroll->setWidget(payload_);
    // Off again after setWidget, as in horizontalStrip, so that the panel behind the text shows.
    payload_->setAutoFillBackground(false);
    boxLayout->addWidget(scroll);
    payload->addWidget(box);
    body->addLayout(payload, 1);
    column->addLayout(body);

    StudioInspectorKit::followTheme(this, [this] { tints_.apply(); });
}

// Read from the layout itself, so it tells what the last resize chose, and side by side before the
// first one.
bool InteractionStepInspector::isStacked() const { return body_->direction() == QBoxLayout::TopToBottom; }

void InteractionStepInspector::resizeEvent(QResizeEvent* event) {
    StudioPaintedPanel::resizeEvent(event);
    // Side by side each would be narrower than its longest words: one above the other.
    const auto direction = width() < stacksBelow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    // The limit itself still counts as wide: at exactly stacksBelow the columns stay side by side,
    // and one pixel less stacks them.
    if (body_->direction() != direction) body_->setDirection(direction);
}

// --- flow view ----------------------------------------------------------------------------------

QString SessionInteractionFlowView::latencyText(double latencyMs) { return CanvasKit::fixed(latencyMs, 3, "ms"); }

// The rows and hosts are all made before the first rebuildChips and refresh at the end, which
// insert into them. The view keeps a pointer to the store and does not own it.
SessionInteractionFlowView::SessionInteractionFlowView(TavrixStudioStore& store, PipelineBinding<int> selectedStepIndex,
                                                       QWidget* parent)
    : QWidget(parent), store_(&store), selectedStepIndex_(std::move(selectedStepIndex)) {
    setObjectName(QStringLiteral("tavrix.pipeline.flow"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The turn strip on paper, a divider along its bottom.
    turnStrip_ = new StudioViewKit::Panel(Palette::paper, 1.0, nullptr, 0, 0);
    auto* stripColumn = new QVBoxLayout(turnStrip_);
    stripColumn->setContentsMargins(0, 0, 0, 0);
    stripColumn->setSpacing(0);
    // A session's turns run on across the strip; a bar below them shows when they are wider than
    // the page, so none is left past its edge unseen.
    turnScroll_ = horizontalStrip(chipRow_, true);
    turnScroll_->setObjectName(QStringLiteral("tavrix.pipeline.turns"));
    chipRow_->setContentsMargins(16, 8, 16, 8);
    chipRow_->setSpacing(8);
    // This label has to stay the first item of the row, since rebuildChips works out chip
    // positions from it.
    chipRow_->addWidget(CanvasKit::text(QStringLiteral("세션 턴:"), 11, QFont::Bold, Palette::textSecondary, tints_));
    chipRow_->addStretch(1);
    stripColumn->addWidget(turnScroll_);
    stripColumn->addWidget(CanvasKit::divider());
    layout->addWidget(turnStrip_);

    // The empty state.
    empty_ = new QWidget;
    applyStudioAccessibility(empty_, {QStringLiteral("tavrix.pipeline.empty"), QString::fromUtf8(emptyText)});
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setSpacing(12);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(new StudioSymbolLabel(QStringLiteral("point.3.connected.trianglepath.dotted"), 17,
                                                 CanvasKit::token(Palette::textSecondary)),
                           0, Qt::AlignHCenter);
    emptyColumn->addWidget(
        CanvasKit::text(QString::fromUtf8(emptyText), 12, QFont::Normal, Palette::textSecondary, tints_), 0,
        Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    // Takes the same stretch as content_ below. refresh shows one of the two and hides the other,
    // so whichever is visible fills the page.
    layout->addWidget(empty_, 1);

    // The flow: the step strip, the inspector, then space; it scrolls down where the page is
    // shorter than a step's details, rather than squeezing their rows.
    auto* flowScroll = new QScrollArea;
    flowScroll->setObjectName(QStringLiteral("tavrix.pipeline.flow-scroll"));
    flowScroll->setFrameShape(QFrame::NoFrame);
    flowScroll->setWidgetResizable(true);
    // Sideways scrolling is left to the turn and step strips inside the page.
    flowScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    flowScroll->viewport()->setAutoFillBackground(false);
    auto* flowColumn = new QWidget;
    flowColumn->setAutoFillBackground(false);
    auto* contentColumn = new QVBoxLayout(flowColumn);
    contentColumn->setContentsMargins(0, 12, 0, 12);
    contentColumn->setSpacing(16);
    auto* stripHost = new QWidget;
    auto* stripHostRow = new QHBoxLayout(stripHost);
    stripHostRow->setContentsMargins(16, 0, 16, 0);
    auto* stripPanel = new StudioViewKit::Panel(Palette::paper, 1.0, nullptr, 0, 12);
    // The strip keeps this height whatever the page's; a tall inspector makes the page scroll and
    // does not shrink the cards.
    stripPanel->setFixedHeight(170);
    auto* stripPanelLayout = new QVBoxLayout(stripPanel);
    stripPanelLayout->setContentsMargins(0, 0, 0, 0);
    stepStrip_ = horizontalStrip(stepRow_, true);
    stepStrip_->setObjectName(QStringLiteral("tavrix.pipeline.steps"));
    stepRow_->setContentsMargins(20, 16, 20, 16);
    stepRow_->setSpacing(12);
    // Cards are inserted from position 0, ahead of this stretch, which holds them at the leading
    // side when the strip is wider than they are.
    stepRow_->addStretch(1);
    stripPanelLayout->addWidget(stepStrip_);
    stripHostRow->addWidget(stripPanel);
    contentColumn->addWidget(stripHost);
    auto* inspectorWidget = new QWidget;
    // Stays empty until syncSelection adds an inspector for a valid index.
    inspectorHost_ = new QVBoxLayout(inspectorWidget);
    inspectorHost_->setContentsMargins(16, 0, 16, 0);
    contentColumn->addWidget(inspectorWidget);
    contentColumn->addStretch(1);
    flowScroll->setWidget(flowColumn);
    content_ = flowScroll;
    layout->addWidget(content_, 1);

    connect(&store, &TavrixStudioStore::sessionFlowsChanged, this, [this] {
        rebuildChips();
        refresh();
    });
    // A new selection leaves the list of turns as it was, so the chips are marked again and not
    // rebuilt.
    connect(&store, &TavrixStudioStore::selectedSessionFlowChanged, this, &SessionInteractionFlowView::refresh);
    // A binding may come without an observe function, and calling an empty std::function throws.
    // The view then learns of a changed index only at its next refresh.
    if (selectedStepIndex_.observe) selectedStepIndex_.observe(this, [this] { syncSelection(); });
    StudioInspectorKit::followTheme(this, [this] { tints_.apply(); });
    // The first fill: the connections above report only later changes.
    rebuildChips();
    refresh();
}

// The store's selected flow wins, then the first of the list, and the result is empty only when
// there is neither. The fallback is not written to the store: with three flows and none selected,
// the first is shown and its chip marked while the store still holds no selection. The caller gets
// a copy.
std::optional<InteractionFlowRecord> SessionInteractionFlowView::currentFlow() const {
    if (!store_) return std::nullopt;
    if (store_->selectedSessionFlow()) return store_->selectedSessionFlow();
    if (!store_->sessionFlows().empty()) return store_->sessionFlows().front();
    return std::nullopt;
}

// Cards and arrows share stepItems_, so they are told apart by name: four steps give seven items,
// three of them connectors.
int SessionInteractionFlowView::connectorCount() const {
    return static_cast<int>(std::count_if(stepItems_.begin(), stepItems_.end(), [](const QWidget* item) {
        return item->objectName() == QLatin1String(connectorIdentifier);
    }));
}

void SessionInteractionFlowView::rebuildChips() {
    // A chip may be the sender of the change being handled: retired, never deleted at once.
    for (auto* chip : chips_)
        StudioViewKit::retireWidget(chip);
    // Emptied before the store is looked at, so that no retired chip can be reached through the
    // list on either path.
    chips_.clear();
    if (!store_) return;
    const auto& flows = store_->sessionFlows();
    for (std::size_t index = 0; index < flows.size(); ++index) {
        const auto& flow = flows[index];
        // flow refers to an element of the store's list, but the lambda captures a copy, so a
        // later click does not depend on that list still being the same.
        auto* chip = new SessionTurnChip(static_cast<int>(index), flow, false, [this, flow] {
            if (!store_) return;
            store_->setSelectedSessionFlow(flow);
            // The old index belonged to another flow, so the view goes back to the first step. If
            // the index is 0 already this write signals nothing, and the redraw rests on the
            // store's own signal.
            selectedStepIndex_.set(0);
        });
        // After the label, before the closing stretch.
        chipRow_->insertWidget(static_cast<int>(index) + 1, chip);
        chips_.push_back(chip);
    }
    // As tall as its row and the bar below it: a scroll view's own hint is taller.
    turnScroll_->setFixedHeight(chipRow_->sizeHint().height() +
                                turnScroll_->horizontalScrollBar()->sizeHint().height());
}

void SessionInteractionFlowView::refresh() {
    if (!store_) return;
    const bool hasFlows = !store_->sessionFlows().empty();
    // The strip depends on the list and the content on the current flow. With an empty list and a
    // flow still selected in the store, the steps show without the strip.
    turnStrip_->setVisible(hasFlows);
    const auto current = currentFlow();
    empty_->setVisible(!current);
    content_->setVisible(current.has_value());
    // Both lengths are checked because the chips match the list only after rebuildChips; a
    // selection signal that came between a list change and that rebuild would find them unequal.
    // Flows are matched by id, so a flow whose steps have changed keeps its mark.
    for (std::size_t index = 0; index < chips_.size() && index < store_->sessionFlows().size(); ++index)
        chips_[index]->setSelected(current && current->id == store_->sessionFlows()[index].id);
    // An empty list that outlives the call, so that steps can be a plain reference in both cases
    // and nothing is copied.
    static const std::vector<InteractionStep> none;
    const auto& steps = current ? current->steps : none;
    // Steps are compared by value, so a signal that leaves them equal keeps the cards and the
    // inspector. shownSteps_ is unset at first, which sends even an empty list through
    // rebuildSteps once.
    if (!shownSteps_ || *shownSteps_ != steps) rebuildSteps(steps);
    // Needed in both cases: new cards start unselected, and after a rebuild there is no inspector.
    syncSelection();
}

// Leaves the cards unmarked and the inspector retired, so a call to syncSelection has to follow,
// as in refresh.
void SessionInteractionFlowView::rebuildSteps(const std::vector<InteractionStep>& steps) {
    for (auto* item : stepItems_)
        StudioViewKit::retireWidget(item);
    stepItems_.clear();
    cards_.clear();
    // Counts cards and arrows together. Three steps fill positions 0 to 4: cards at 0, 2 and 4,
    // arrows at 1 and 3, with none after the last card.
    int position = 0;
    for (std::size_t index = 0; index < steps.size(); ++index) {
        const int chosen = static_cast<int>(index);
        // The click writes the index to the binding and nothing else; the mark and the inspector
        // follow through the observer, as they do when another view writes it.
        auto* card = new StepCard(steps[index], chosen, [this, chosen] { selectedStepIndex_.set(chosen); });
        stepRow_->insertWidget(position++, card);
        stepItems_.push_back(card);
        // cards_ holds the cards alone, so cards_[i] belongs to step i, while stepItems_ has the
        // arrows too and is used for retiring and counting.
        cards_.push_back(card);
        if (index + 1 < steps.size()) {
            auto* item = connector(tints_);
            stepRow_->insertWidget(position++, item, 0, Qt::AlignVCenter);
            stepItems_.push_back(item);
        }
    }
    // A copy, since steps refers to data of the caller. refresh compares against it, and
    // syncSelection takes the inspector's step from it.
    shownSteps_ = steps;
    // The inspector shows a step of these steps: made again below.
    StudioViewKit::retire(inspector_);
}

// Brings the marks and the inspector in line with the index. It changes neither the index nor the
// cards' number, so it can run after any signal.
void SessionInteractionFlowView::syncSelection() {
    const int selected = selectedStepIndex_.get();
    // The cast holds because rebuildSteps puts nothing but StepCards into cards_.
    for (std::size_t index = 0; index < cards_.size(); ++index)
        static_cast<StepCard*>(cards_[index])->setSelected(static_cast<int>(index) == selected);
    const std::size_t count = shownSteps_ ? shownSteps_->size() : 0;
    // An index can outlast its steps. With 4 selected and a flow of three steps no card is marked
    // and no inspector shown, and the index stays 4, so it counts again once a flow has a fifth
    // step.
    if (selected < 0 || static_cast<std::size_t>(selected) >= count) {
        StudioViewKit::retire(inspector_);
        return;
    }
    const auto& step = (*shownSteps_)[static_cast<std::size_t>(selected)];
    // An equal step keeps the existing panel, and with it the payload's scroll position and
    // selected text.
    if (inspector_ && inspector_->step() == step) return;
    // Retired before the pointer is replaced, or the old panel would stay in the layout beside the
    // new one.
    StudioViewKit::retire(inspector_);
    inspector_ = new InteractionStepInspector(step);
    // Made without a parent; the layout hands it to the widget it manages.
    inspectorHost_->addWidget(inspector_);
}

} // namespace tavrix
