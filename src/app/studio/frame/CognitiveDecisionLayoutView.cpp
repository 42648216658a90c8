#include "app/studio/frame/CognitiveDecisionLayoutView.hpp"

#include "app/archive/StudioLedgerHubView.hpp"
#include "app/base/GuiWorker.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/orient/StudioOrientView.hpp"
#include "app/pipeline/StudioPipelineCanvasView.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/studio/conversation/StudioDeliberationView.hpp"
#include "app/studio/conversation/StudioDispatchView.hpp"
#include "app/studio/frame/ForensicAuditStageCanvas.hpp"
#include "app/studio/frame/StudioSubsceneNavigation.hpp"

#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <utility>

namespace tavrix {

namespace {

namespace Palette = TavrixDesign::Palette;

// Fills the stage while the settings screen is on: the settings themselves open as a sheet.
class StudioSettingsTransitionView : public QWidget {
  public:
    explicit StudioSettingsTransitionView(QWidget* parent) : QWidget(parent) {
        applyStudioAccessibility(this, {QString::fromLatin1(PrimaryDecisionStageView::settingsTransitionIdentifier),
                                        QStringLiteral("설정 화면을 여는 중")});
        auto* layout = new QVBoxLayout(this);
        layout->setSpacing(10);
        layout->addStretch(1);
        auto* progress = new QProgressBar(this);
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedWidth(120);
        layout->addWidget(progress, 0, Qt::AlignHCenter);
        auto* text = new QLabel(QString::fromUtf8(PrimaryDecisionStageView::settingsTransitionText), this);
        text->setFont(TavrixTypography::font(13, QFont::DemiBold));
        const auto tint = [text] {
            text->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::textSecondary().name()));
        };
        tint();
        // The theme is usually switched from the settings window, with this page behind it.
        connect(&TavrixThemeManager::shared(), &TavrixThemeManager::themeWillChange, text, tint, Qt::QueuedConnection);
        layout->addWidget(text, 0, Qt::AlignHCenter);
        layout->addStretch(1);
    }
};

} // namespace

StudioStagePage studioStagePage(StudioViewMode mode, CognitiveLayoutPreset preset) {
    switch (mode) {
    case StudioViewMode::dispatch:
        return preset == CognitiveLayoutPreset::deliberationStudio ? StudioStagePage::deliberation
                                                                   : StudioStagePage::dispatch;
    case StudioViewMode::orient:
        return StudioStagePage::orient;
    case StudioViewMode::pipeline:
        return StudioStagePage::pipeline;
    case StudioViewMode::knowledge:
        return preset == CognitiveLayoutPreset::forensicLedger ? StudioStagePage::audit : StudioStagePage::archive;
    case StudioViewMode::settings:
        return StudioStagePage::settingsTransition;
    }
    return StudioStagePage::dispatch;
}

// --- stage ----------------------------------------------------------------------------------------

PrimaryDecisionStageView::PrimaryDecisionStageView(TavrixStudioStore& store, TavrixConnotationEngine& connotationEngine,
                                                   QWidget* parent)
    : QWidget(parent), store_(&store), connotationEngine_(connotationEngine) {
    setObjectName(QString::fromLatin1(identifier));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Many of a page's parts take their colours when they are made: a new theme makes the page
    // anew (what it shows lives in the store), so no part keeps the old theme's colours.
    // One turn later still, so the application palette (which some pages read) is the new one.
    connect(
        &TavrixThemeManager::shared(), &TavrixThemeManager::themeWillChange, this,
        [this] { QMetaObject::invokeMethod(this, &PrimaryDecisionStageView::remakeForTheme, Qt::QueuedConnection); },
        Qt::QueuedConnection);
}

void PrimaryDecisionStageView::remakeForTheme() {
    const auto kind = transition_ ? keptPage_ : page_;
    if (!kind || !pageWidget_ || *kind == StudioStagePage::settingsTransition) return;
    QWidget* old = pageWidget_.data();
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
    pageWidget_ = makePage(*kind);
    layout()->addWidget(pageWidget_);
    if (transition_) transition_->raise();
}

void PrimaryDecisionStageView::setPreset(CognitiveLayoutPreset preset) {
    if (!store_) return;
    const auto next = studioStagePage(store_->navigation().activeViewMode(), preset);
    if (page_ == next && (pageWidget_ || transition_)) return;
    // The settings sheet opens over the page the person was on: that page stays drawn behind
    // it, with the transition line laid over it, and is the page again once settings close.
    if (next == StudioStagePage::settingsTransition && pageWidget_) {
        keptPage_ = page_;
        page_ = next;
        transition_ = new StudioSettingsTransitionView(this);
        transition_->setAutoFillBackground(true);
        placeTransition();
        transition_->show();
        transition_->raise();
        return;
    }
    if (transition_) {
        delete transition_.data();
        const auto kept = std::exchange(keptPage_, std::nullopt);
        if (kept == next && pageWidget_) {
            page_ = next;
            return;
        }
    }
    if (auto* old = pageWidget_.data()) {
        // The old page may be the sender of the change being handled: out of the tree now,
        // destroyed once control is back in the event loop.
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    page_ = next;
    pageWidget_ = makePage(next);
    // The page's memory goes back to the system once another page replaces it.
    GuiWorker::returnFreedMemoryAfter(pageWidget_);
    layout()->addWidget(pageWidget_);
}

QWidget* PrimaryDecisionStageView::makePage(StudioStagePage page) {
    switch (page) {
    case StudioStagePage::dispatch:
        return new StudioDispatchView(*store_, connotationEngine_, this);
    case StudioStagePage::deliberation:
        return new StudioDeliberationView(*store_, connotationEngine_, this);
    case StudioStagePage::orient:
        return new StudioOrientView(store_->navigation(), store_->conversations(), store_->history(),
                                    store_->execution(), SystemClock::shared(), this,
                                    StudioPageNavigationHeader::maker(store_->navigation(), StudioViewMode::orient));
    case StudioStagePage::pipeline:
        return new StudioPipelineCanvasView(
            store_.data(), std::nullopt, this,
            StudioPageNavigationHeader::maker(store_->navigation(), StudioViewMode::pipeline));
    // The archive hub over the shared skill vault store, on the tab of the current sub-page.
    case StudioStagePage::archive:
        return new StudioLedgerHubView(*store_, nullptr, KnowledgePrimaryTab::skills, &connotationEngine_, this);
    case StudioStagePage::audit:
        return new ForensicAuditStageCanvas(*store_, this);
    case StudioStagePage::settingsTransition:
        return new StudioSettingsTransitionView(this);
    }
    return nullptr;
}

void PrimaryDecisionStageView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeTransition();
}

void PrimaryDecisionStageView::placeTransition() {
    if (!transition_) return;
    const QSize size = transition_->sizeHint().expandedTo(QSize(240, 96)).boundedTo(this->size());
    transition_->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

void PrimaryDecisionStageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::paper());
}

// --- layout view ------------------------------------------------------------------------------------

CognitiveDecisionLayoutView::CognitiveDecisionLayoutView(TavrixStudioStore& store,
                                                         TavrixConnotationEngine& connotationEngine, QWidget* parent)
    : QWidget(parent), store_(&store) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    stage_ = new PrimaryDecisionStageView(store, connotationEngine, this);
    layout->addWidget(stage_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    connect(&store.navigation(), &StudioNavigation::activeViewModeChanged, this,
            &CognitiveDecisionLayoutView::scheduleSync);
    connect(&store.navigation(), &StudioNavigation::activeLayoutPresetChanged, this,
            &CognitiveDecisionLayoutView::scheduleSync);
    connect(&store.navigation(), &StudioNavigation::activeSubSceneChanged, this,
            &CognitiveDecisionLayoutView::scheduleSync);
    sync();
}

void CognitiveDecisionLayoutView::scheduleSync() {
    // One navigation moves screen and preset in several steps; the page follows where they end.
    if (syncPending_) return;
    syncPending_ = true;
    QMetaObject::invokeMethod(this, &CognitiveDecisionLayoutView::sync, Qt::QueuedConnection);
}

void CognitiveDecisionLayoutView::sync() {
    syncPending_ = false;
    if (!store_) return;
    const auto name = QString::fromLatin1(identifierPrefix) +
                      QString::fromUtf8(Studio::rawValue(store_->navigation().activeViewMode()));
    if (objectName() != name) applyStudioAccessibility(this, {name, QStringLiteral("작업 화면")});
    stage_->setPreset(store_->navigation().activeLayoutPreset());
}

} // namespace tavrix
