/*
 * Builds the pipeline page: a bar with the mode name, the processing time, the mode menu and the
 * scale reset, above a stack that holds one view per mode. Menu choices and changes of the active
 * sub-page both end in showMode, which sets the label and the stack together. The mode views are
 * created once and stay alive while hidden. The flow and lifecycle views share state_ with the
 * page through bindings, so state_ must outlive their use of it.
 */
#include "app/pipeline/StudioPipelineCanvasView.hpp"

#include "app/archive/StudioLedgerHubView.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioInspectorKit.hpp"
#include "app/kit/StudioPageChrome.hpp"
#include "app/kit/StudioPlainButton.hpp"
#include "app/pipeline/CausalPipelineLifecycleView.hpp"
#include "app/pipeline/PipelineCanvasKit.hpp"
#include "app/pipeline/SessionInteractionFlowView.hpp"
#include "app/pipeline/StructuredKnowledgeGridView.hpp"
#include "app/store/TavrixStudioStore.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace tavrix {

namespace {

namespace CanvasKit = PipelineCanvasKit;
namespace Palette = TavrixDesign::Palette;
using Mode = PipelineCanvasMode;

// The place of a mode in allCases is also its index in the stage, because the constructor adds the
// views in that order. A mode that isn't listed falls back to the first.
std::size_t position(Mode mode) {
    for (std::size_t index = 0; index < PipelineCanvasModes::allCases.size(); ++index)
        if (PipelineCanvasModes::allCases[index] == mode) return index;
    return 0;
}

} // namespace

const char* PipelineCanvasModes::rawValue(PipelineCanvasMode mode) noexcept {
    switch (mode) {
    case Mode::interactionFlow:
        return "실행 흐름";
    case Mode::causalPipeline:
        return "작업 단계";
    case Mode::knowledgeGrid:
        return "지식 구조";
    case Mode::ledgerHub:
        return "실행 기록";
    }
    return "";
}

// Matches the displayed name exactly, so changing a text in rawValue also changes what is accepted
// here.
std::optional<PipelineCanvasMode> PipelineCanvasModes::fromRaw(std::string_view raw) noexcept {
    for (const auto mode : allCases)
        if (raw == rawValue(mode)) return mode;
    return std::nullopt;
}

// No sub-page leads to knowledgeGrid, which is reached through the menu or the initial mode. An
// empty result means that the shown mode stays.
std::optional<PipelineCanvasMode> PipelineCanvasModes::forSubScene(StudioSubScene page) noexcept {
    switch (page) {
    case StudioSubScene::pipelineCanvas:
        return Mode::causalPipeline;
    case StudioSubScene::pipelinePayload:
        return Mode::interactionFlow;
    case StudioSubScene::pipelineControl:
        return Mode::ledgerHub;
    default:
        return std::nullopt;
    }
}

// Zero and negative times also read as not measured.
QString StudioPipelineCanvasView::processingTimeText(double milliseconds) {
    // NaN compares false, so it reads as not measured.
    if (milliseconds > 0) return QStringLiteral("처리 시간 ") + CanvasKit::fixed(milliseconds, 2, " ms");
    return QStringLiteral("처리 시간 미측정");
}

// A null store selects the shared one. An initial mode does more than set the first view:
// followSubScene checks initialMode_ and then ignores the navigation for good, while the menu
// keeps working.
StudioPipelineCanvasView::StudioPipelineCanvasView(TavrixStudioStore* store,
                                                   std::optional<PipelineCanvasMode> initialMode, QWidget* parent,
                                                   const StudioPageBarMaker& pageBar)
    : QWidget(parent), store_(store ? store : &TavrixStudioStore::shared()), initialMode_(initialMode),
      canvasMode_(initialMode.value_or(Mode::interactionFlow)) {
    applyStudioAccessibility(this, {QString::fromLatin1(identifier), QStringLiteral("지도")});
    auto& studio = *store_;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Both the maker and its result may be null; the page then starts with the mode bar.
    if (pageBar)
        if (auto* made = pageBar(QString::fromUtf8(detail), this)) layout->addWidget(made);

    // The mode bar on paper, a divider along its bottom.
    auto* bar = new StudioViewKit::Panel(Palette::paper, 1.0, nullptr, 0, 0);
    auto* barColumn = new QVBoxLayout(bar);
    barColumn->setContentsMargins(0, 0, 0, 0);
    barColumn->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(12);
    mode_ = CanvasKit::text({}, 12, QFont::DemiBold, Palette::textPrimary());
    applyStudioAccessibility(mode_, {QStringLiteral("tavrix.pipeline.mode")});
    row->addWidget(mode_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    latency_ = CanvasKit::text({}, 10.5, QFont::Normal, Palette::textSecondary());
    applyStudioAccessibility(latency_, {QStringLiteral("tavrix.pipeline.latency")});
    row->addWidget(latency_, 0, Qt::AlignVCenter);

    menuButton_ = new QToolButton;
    menuButton_->setText(QString::fromUtf8(menuTitle));
    menuButton_->setAutoRaise(true);
    menuButton_->setPopupMode(QToolButton::InstantPopup);
    menuButton_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    menuButton_->setFont(TavrixTypography::font(12));
    menuButton_->setCursor(Qt::PointingHandCursor);
    applyStudioAccessibility(menuButton_, {QStringLiteral("tavrix.pipeline.mode-menu"), QString::fromUtf8(menuTitle)});
    // QToolButton::setMenu doesn't take ownership, so the button is made the menu's parent.
    menu_ = new QMenu(menuButton_);
    for (const auto mode : PipelineCanvasModes::allCases) {
        auto* entry = menu_->addAction(QString::fromUtf8(PipelineCanvasModes::rawValue(mode)));
        connect(entry, &QAction::triggered, this, [this, mode] { chooseMode(mode); });
    }
    menuButton_->setMenu(menu_);
    row->addWidget(menuButton_, 0, Qt::AlignVCenter);

    reset_ = new StudioPlainButton;
    reset_->row()->addWidget(
        CanvasKit::text(QString::fromUtf8(resetTitle), 12, QFont::Normal, Palette::actionPrimary()));
    reset_->setText(QString::fromUtf8(resetTitle));
    reset_->setCursor(Qt::PointingHandCursor);
    applyStudioAccessibility(reset_, {QStringLiteral("tavrix.pipeline.reset-scale"), QString::fromUtf8(resetTitle)});
    // Changes only the shared state; the lifecycle view was given the binding to the same scale.
    connect(reset_, &QAbstractButton::clicked, this, [this] { state_.setScale(1.0); });
    row->addWidget(reset_, 0, Qt::AlignVCenter);
    barColumn->addLayout(row);
    barColumn->addWidget(CanvasKit::divider());
    layout->addWidget(bar);

    // The stage: every mode view at once, one shown.
    auto* stage = new StudioViewKit::Panel(Palette::rootBackground, 1.0, nullptr, 0, 0);
    stage_ = new QStackedLayout(stage);
    stage_->setContentsMargins(0, 0, 0, 0);
    flow_ = new SessionInteractionFlowView(studio, state_.selectedStepIndexBinding());
    lifecycle_ = new CausalPipelineLifecycleView(state_.selectedActBinding(), state_.scaleBinding());
    grid_ = new StructuredKnowledgeGridView(studio, {KnowledgeGridColumn{280, 360, 14}});
    hub_ = new StudioLedgerHubView(studio, nullptr, KnowledgePrimaryTab::selfHealing);
    // Must run in allCases order and after all four views exist, since position turns a mode into
    // a stack index by that order.
    for (const auto mode : PipelineCanvasModes::allCases)
        stage_->addWidget(modeView(mode));
    layout->addWidget(stage, 1);

    connect(&studio.execution(), &StudioExecution::lastProcessingLatencyMsChanged, this,
            &StudioPipelineCanvasView::refreshLatency);
    connect(&studio.navigation(), &StudioNavigation::activeSubSceneChanged, this,
            &StudioPipelineCanvasView::followSubScene);
    // Both labels were given colours read at construction, so the palette is read again when the
    // theme changes.
    StudioInspectorKit::followTheme(this, [this] {
        setStudioTextColor(mode_, Palette::textPrimary());
        setStudioTextColor(latency_, Palette::textSecondary());
    });
    refreshLatency();
    // Sets a valid mode first, because followSubScene may leave it alone. Without an initial mode
    // the page starts with interactionFlow, and an active pipelineControl page then switches it to
    // ledgerHub.
    showMode(canvasMode_);
    // The page is made when it appears: the current sub-page applies at once.
    followSubScene();
}

QWidget* StudioPipelineCanvasView::modeView(PipelineCanvasMode mode) const {
    switch (mode) {
    case Mode::interactionFlow:
        return flow_;
    case Mode::causalPipeline:
        return lifecycle_;
    case Mode::knowledgeGrid:
        return grid_;
    case Mode::ledgerHub:
        return hub_;
    }
    return nullptr;
}

// Leaves the navigation as it is, so without an initial mode the next change to a mapped sub-page
// replaces the user's choice.
void StudioPipelineCanvasView::chooseMode(PipelineCanvasMode mode) { showMode(mode); }

void StudioPipelineCanvasView::followSubScene() {
    if (initialMode_ || !store_) return;
    // Sub-pages without a mode are skipped, so moving to one keeps the last mode instead of
    // resetting it.
    if (const auto mode = PipelineCanvasModes::forSubScene(store_->navigation().activeSubScene())) showMode(*mode);
}

// The one place that changes the mode after construction. Member, label and stack index have to
// change together, or the bar would name a view that isn't shown.
void StudioPipelineCanvasView::showMode(PipelineCanvasMode mode) {
    canvasMode_ = mode;
    mode_->setText(QString::fromUtf8(PipelineCanvasModes::rawValue(mode)));
    stage_->setCurrentIndex(static_cast<int>(position(mode)));
}

// Runs once at construction and again on each latency signal.
void StudioPipelineCanvasView::refreshLatency() {
    if (!store_) return;
    const double value = store_->execution().lastProcessingLatencyMs();
    latency_->setText(processingTimeText(value));
    // Uses the same test as processingTimeText, so the monospaced font goes with a number and the
    // regular one with the not-measured text. Change both conditions together.
    latency_->setFont(TavrixTypography::font(
        10.5, QFont::Normal, value > 0 ? TavrixTypography::Design::monospaced : TavrixTypography::Design::regular));
}

} // namespace tavrix
