#include "app/studio/conversation/StudioDispatchView.hpp"

#include "app/design/TavrixButtonStyle.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/kit/StudioWindowPlacement.hpp"
#include "app/store/TavrixConnotationEngine.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/studio/conversation/StudioAIChooserStage.hpp"
#include "app/studio/conversation/StudioExecutionApprovalView.hpp"
#include "app/studio/conversation/StudioSessionHubStage.hpp"
#include "app/studio/conversation/StudioSkillSelectionStrip.hpp"
#include "app/studio/workflow/StudioAgentRestoreView.hpp"
#include "app/tools/ToolLifecyclePanel.hpp"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <utility>

namespace tavrix {

namespace {

// The band's holder: as tall as its content while the page has room, shorter (and scrolling)
// when the conversation below needs the room; it never asks for more than its content.
class BandScrollArea : public QScrollArea {
  public:
    // `room`: the height the page leaves the band beside the stage's rows and the conversation's
    // least height.
    BandScrollArea(QWidget* parent, std::function<int()> room) : QScrollArea(parent), room_(std::move(room)) {
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        viewport()->setAutoFillBackground(false);
    }

    [[nodiscard]] QSize sizeHint() const override {
        const QWidget* content = widget();
        if (content == nullptr) return QScrollArea::sizeHint();
        const int width = viewport()->width() > 0 ? viewport()->width() : content->sizeHint().width();
        const int height = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
        return {content->sizeHint().width(), height};
    }
    // The panel's own least height (its title, a few lines and its buttons), or all of it when
    // it is shorter: what the band keeps where the page has room for it.
    [[nodiscard]] int floorHeight() const {
        const int least = widget() != nullptr ? widget()->minimumSizeHint().height() : 0;
        return std::min(sizeHint().height(), std::max(leastHeight, least));
    }
    // All the room the page leaves it (the stage's rows whole, the conversation at its readable
    // height), up to the content: its floor where the page has room for it, so no button of the
    // band hides below its fold; on a page too short for that, what is left, never under
    // leastHeight, the band scrolling.
    [[nodiscard]] QSize minimumSizeHint() const override {
        const int content = sizeHint().height();
        const int floor = floorHeight();
        if (!room_) return {0, floor};
        return {0, std::clamp(room_(), std::min(leastHeight, floor), std::max(floor, content))};
    }

    static constexpr int leastHeight = 96;

  protected:
    bool event(QEvent* event) override {
        // The content grew or shrank (a notice line, the input opened): ask the page again.
        if (event->type() == QEvent::LayoutRequest) updateGeometry();
        return QScrollArea::event(event);
    }
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        updateGeometry();
    }

  private:
    std::function<int()> room_;
};

// The approval band's layout: laid out without a height for its width, so the band sizes it
// between its least height and the room it has (its request text scrolls inside) instead of at
// its full wrapped height, which would put its buttons below the band's fold.
class FittedBandLayout final : public QVBoxLayout {
  public:
    using QVBoxLayout::QVBoxLayout;
    [[nodiscard]] bool hasHeightForWidth() const override { return false; }
};

// A sheet's first size: what it asks, but never taller or wider than the window it covers, so
// none of its controls lie beyond that window's edge.
void fitToWindow(QDialog* sheet, QSize wanted) {
    if (const QWidget* owner = sheet->parentWidget()) wanted = wanted.boundedTo(owner->size());
    sheet->resize(wanted);
}

// Takes a child out of the page at once; it is deleted on the next turn, since the signal being
// handled may have come from inside it.
void dispatchViewRetire(QWidget* child) {
    child->hide();
    child->setParent(nullptr);
    child->deleteLater();
}

} // namespace

// --- page ----------------------------------------------------------------------------------------

StudioDispatchView::Stage StudioDispatchView::stageFor(StudioSubScene page) {
    switch (page) {
    case StudioSubScene::dispatchACP:
        return Stage::sessionHub;
    case StudioSubScene::dispatchModelRouter:
        return Stage::aiChooser;
    default:
        return Stage::stream;
    }
}

StudioDispatchView::StudioDispatchView(TavrixStudioStore& store, TavrixConnotationEngine& connotationEngine,
                                       QWidget* parent, std::function<void()> refreshSavedAgentWorkflows)
    : QWidget(parent), store_(&store), connotationEngine_(connotationEngine),
      refreshSavedAgentWorkflows_(refreshSavedAgentWorkflows ? std::move(refreshSavedAgentWorkflows)
                                                             : std::function<void()>([&store] {
                                                                   store.workflow().reloadSavedAgentWorkflows();
                                                               })) {
    conversationModel_ = new StudioStoreConversationModel(store, {}, this);
    applyStudioAccessibility(this, {StudioViewKit::text(identifier), QStringLiteral("대화")});
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto colours = palette();
    colours.setColor(QPalette::WindowText, TavrixDesign::Palette::textPrimary());
    colours.setColor(QPalette::Text, TavrixDesign::Palette::textPrimary());
    setPalette(colours);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);

    connect(&store.execution(), &StudioExecution::pendingExecutionApprovalChanged, this, &StudioDispatchView::syncBand);
    connect(&store.conversations(), &StudioConversations::selectedSkillBindingChanged, this,
            &StudioDispatchView::syncBand);
    connect(&store.navigation(), &StudioNavigation::activeSubSceneChanged, this, &StudioDispatchView::syncStage);
    connect(&TavrixThemeManager::shared(), &TavrixThemeManager::themeWillChange, this, qOverload<>(&QWidget::update),
            Qt::QueuedConnection);
    // The AI connection sheet is opened from the composer: when it closes (a save that chose an AI,
    // or a close), the keyboard goes back to the editor, so Ctrl+Return sends what is typed.
    aiConnectionSheetOpen_ = store.navigation().aiConnectionSheet().has_value();
    connect(&store.navigation(), &StudioNavigation::aiConnectionSheetChanged, this, [this] {
        const bool open = store_ && store_->navigation().aiConnectionSheet().has_value();
        if (std::exchange(aiConnectionSheetOpen_, open) && !open) returnFocusToComposer();
    });
    syncBand();
    syncStage();
}

void StudioDispatchView::returnFocusToComposer() {
    if (!stream_ || !stream_->composer()->showsSimpleForm()) return;
    setChatInputFocused(true);
    // The window becomes active again after the sheet has gone: the editor is made its focus
    // widget now and takes the keyboard then.
    stream_->composer()->input()->setFocus(Qt::OtherFocusReason);
}

StudioDispatchView::~StudioDispatchView() {
    // The editor outlives this part of the page while QWidget deletes the children.
    if (stream_) stream_->retire();
    for (auto* sheet : {&restoreSheet_, &toolSheet_, &intakeSheet_})
        if (*sheet) {
            (*sheet)->disconnect(this);
            delete sheet->data();
        }
    // The band and the stage read the conversation model: they go before it does.
    delete stageView_.data();
    delete bandView_.data();
    delete conversationModel_;
}

void StudioDispatchView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) appear();
}

QListView* StudioDispatchView::hubList() const { return hub_ ? hub_->list() : nullptr; }

int StudioDispatchView::readableConversationHeight() const {
    const int third = height() / 3;
    if (!stream_ || layout_ == nullptr) return third;
    int left = height() - layout_->contentsMargins().top() - layout_->contentsMargins().bottom() - stageRowsHeight();
    if (const auto* band = dynamic_cast<const BandScrollArea*>(bandView_.data())) {
        // The band keeps its floor (its buttons in view) where the page has room; turns shown
        // keep a turn's worth of the conversation even so, the band then scrolling in the rest.
        const int turns = store_ && !store_->turns().empty() ? std::min(oneTurnHeight, third) : 0;
        const int withBand = left - layout_->spacing();
        left = std::max(withBand - band->floorHeight(),
                        std::min(turns, withBand - std::min(BandScrollArea::leastHeight, band->floorHeight())));
    }
    return std::clamp(left, 0, third);
}

void StudioDispatchView::measureConversation() {
    if (stream_) stream_->conversation()->setMinimumHeight(readableConversationHeight());
}

void StudioDispatchView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    measureConversation();
    // The band's share follows the page's height.
    if (bandView_) bandView_->updateGeometry();
}

void StudioDispatchView::appear() {
    if (!store_) return;
    setShowAdvanced3Tier(store_->navigation().activeSubScene() == StudioSubScene::dispatchComposer);
    store_->refreshExecutionAvailability();
    handOverPrompt(store_->conversations().promptDraft());
    if (hasAppeared_) return;
    hasAppeared_ = true;
    // Changes from here on; the state found at appearance was handled above.
    connect(&store_->navigation(), &StudioNavigation::activeSubSceneChanged, this,
            &StudioDispatchView::subSceneChanged);
    connect(&store_->conversations(), &StudioConversations::promptDraftChanged, this, [this] {
        if (store_) handOverPrompt(store_->conversations().promptDraft());
    });
    connect(&store_->conversations(), &StudioConversations::activeChatSessionIdChanged, this,
            [this] { setIntakePresentation(std::nullopt); });
}

void StudioDispatchView::handOverPrompt(const std::string& draft) {
    // Taken as it stands: a draft of spaces is handed over too.
    if (draft.empty() || !store_) return;
    store_->conversations().setComposerDraft(draft);
    store_->conversations().setPromptDraft(std::string());
}

void StudioDispatchView::subSceneChanged() {
    if (store_) setShowAdvanced3Tier(store_->navigation().activeSubScene() == StudioSubScene::dispatchComposer);
}

void StudioDispatchView::setShowAdvanced3Tier(bool show) {
    showAdvanced3Tier_ = show;
    if (stream_) stream_->composer()->sync();
}

void StudioDispatchView::setChatInputFocused(bool focused) {
    if (isChatInputFocused_ == focused) return;
    isChatInputFocused_ = focused;
    if (stream_) stream_->composer()->applyInput();
}

bool StudioDispatchView::chatCanSubmit() const { return store_ && StudioDispatchComposer::chatCanSubmit(*store_); }

bool StudioDispatchView::advancedPromptIsEmpty() const {
    return !store_ || StudioDispatchComposer::advancedPromptIsEmpty(store_->conversations());
}

// --- band ------------------------------------------------------------------------------------------

void StudioDispatchView::syncBand() {
    if (!store_) return;
    const Band wanted = store_->execution().pendingExecutionApproval()   ? Band::approval
                        : store_->conversations().selectedSkillBinding() ? Band::skill
                                                                         : Band::none;
    if (wanted == band_ && (wanted == Band::none || bandView_)) return;
    if (auto* old = bandView_.data()) {
        bandView_ = nullptr;
        dispatchViewRetire(old);
    }
    band_ = wanted;
    if (wanted == Band::none) return keepConversationReadable();
    // Padded 16 on every side, above the stage; it scrolls rather than press the conversation
    // below its readable height.
    QPointer<StudioDispatchView> page(this);
    auto* slot = new BandScrollArea(this, [page]() -> int {
        if (!page || !page->layout_ || !page->stream_) return 0;
        const QMargins margins = page->layout_->contentsMargins();
        return page->height() - margins.top() - margins.bottom() - page->layout_->spacing() - page->stageRowsHeight() -
               page->stream_->conversation()->minimumHeight();
    });
    slot->setObjectName(QStringLiteral("tavrix.studio.dispatch.band"));
    auto* content = new QWidget(slot);
    content->setAutoFillBackground(false);
    auto* slotLayout = wanted == Band::approval ? new FittedBandLayout(content) : new QVBoxLayout(content);
    slotLayout->setContentsMargins(16, 16, 16, 16);
    if (wanted == Band::approval) {
        slotLayout->addWidget(new StudioExecutionApprovalView(*conversationModel_, content));
    } else {
        slotLayout->addWidget(new StudioSkillSelectionStrip(*conversationModel_, content));
    }
    slot->setWidget(content);
    // The page paints the background; the scroll area would fill it with the window colour.
    content->setAutoFillBackground(false);
    layout_->insertWidget(0, slot);
    if (isVisible()) slot->show();
    bandView_ = slot;
    keepConversationReadable();
}

void StudioDispatchView::keepConversationReadable() {
    if (stream_) stream_->conversation()->syncStarters();
    // The band came or went: the conversation's share is measured again, now and once the band
    // is laid out.
    measureConversation();
    QMetaObject::invokeMethod(
        this,
        [page = QPointer<StudioDispatchView>(this)] {
            if (page) page->measureConversation();
        },
        Qt::QueuedConnection);
}

// --- stage -----------------------------------------------------------------------------------------

void StudioDispatchView::syncStage() {
    if (!store_) return;
    const Stage wanted = stageFor(store_->navigation().activeSubScene());
    if (hasStage_ && wanted == stage_ && stageView_) return;
    if (auto* old = stageView_.data()) {
        if (stream_) stream_->retire();
        stageView_ = nullptr;
        dispatchViewRetire(old);
    }
    stream_ = nullptr;
    hub_ = nullptr;
    QWidget* next = nullptr;
    switch (wanted) {
    case Stage::sessionHub:
        next = hub_ = new StudioSessionHubStage(*store_, this);
        break;
    case Stage::aiChooser:
        next = new StudioAIChooserStage(*store_, this);
        break;
    case Stage::stream:
        next = makeStream();
        break;
    }
    layout_->addWidget(next, 1);
    if (isVisible()) next->show();
    stage_ = wanted;
    stageView_ = next;
    hasStage_ = true;
    if (stream_) {
        stream_->composer()->applyInput();
        measureConversation();
    }
}

QWidget* StudioDispatchView::makeStream() {
    QPointer<StudioDispatchView> page(this);
    StudioConversationStream::Hooks hooks;
    hooks.anchors.openRestore = [page] {
        if (!page) return;
        // The sheet shows the runs saved since the last look once they are read.
        if (page->refreshSavedAgentWorkflows_) page->refreshSavedAgentWorkflows_();
        page->setAgentRestorePresented(true);
    };
    hooks.anchors.openToolImprovement = [page] {
        if (page) page->setToolImprovementPresented(true);
    };
    hooks.conversation.welcomeDismissed = [page] { return page && page->isWelcomeCardDismissed_; };
    hooks.conversation.setWelcomeDismissed = [page](bool dismissed) {
        if (page) page->isWelcomeCardDismissed_ = dismissed;
    };
    hooks.conversation.bandShown = [page] { return page && page->band_ != Band::none; };
    hooks.conversation.turnsShown = [page] {
        if (page) page->measureConversation();
    };
    hooks.composer.advanced = [page] { return page && page->showAdvanced3Tier_; };
    hooks.composer.setAdvanced = [page](bool advanced) {
        if (page) page->setShowAdvanced3Tier(advanced);
    };
    hooks.composer.inputFocused = [page] { return page && page->isChatInputFocused_; };
    hooks.composer.setInputFocused = [page](bool focused) {
        if (page) page->isChatInputFocused_ = focused;
    };
    hooks.composer.review = [page](StudioIntakePresentation presentation) {
        if (page) page->setIntakePresentation(std::move(presentation));
    };
    // A row that grows (the composer's notes, a wrapped line) takes its height from the
    // conversation's share.
    hooks.rowsChanged = [page] {
        if (page) page->measureConversation();
    };
    stream_ = new StudioConversationStream(*store_, connotationEngine_, *conversationModel_, std::move(hooks), this);
    return stream_;
}

// --- sheets ----------------------------------------------------------------------------------------

QDialog* StudioDispatchView::makeSheet(const char* sheetIdentifier) {
    auto* sheet = tavrixReturnPressesNoButton(new QDialog(window()));
    sheet->setObjectName(StudioViewKit::text(sheetIdentifier));
    sheet->setWindowModality(Qt::WindowModal);
    StudioWindowPlacement::keepInside(*sheet, *this);
    return sheet;
}

void StudioDispatchView::closeSheet(QPointer<QDialog>& sheet) {
    if (auto* dialog = sheet.data()) {
        sheet = nullptr;
        // An agent workflow sheet withdraws what it prepared before it goes.
        if (auto* view = dialog->findChild<StudioAgentRestoreView*>()) view->disappear();
        dialog->disconnect(this);
        dialog->close();
        dialog->deleteLater();
    }
}

void StudioDispatchView::setAgentRestorePresented(bool presented) {
    isAgentRestorePresented_ = presented;
    if (!presented) return closeSheet(restoreSheet_);
    if (restoreSheet_) return;
    auto* sheet = makeSheet(restoreDialogIdentifier);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* content = new StudioAgentRestoreView(*store_, nullptr, false, std::nullopt, sheet);
    connect(content, &StudioAgentRestoreView::dismissRequested, this, [this] { setAgentRestorePresented(false); });
    layout->addWidget(content);
    fitToWindow(sheet, QSize(680, 760));
    connect(sheet, &QDialog::finished, this, [this] { setAgentRestorePresented(false); });
    restoreSheet_ = sheet;
    sheet->show();
}

void StudioDispatchView::setToolImprovementPresented(bool presented) {
    isToolImprovementPresented_ = presented;
    if (!presented) return closeSheet(toolSheet_);
    if (toolSheet_) return;
    auto* sheet = makeSheet(toolImprovementSheetIdentifier);
    sheet->setMinimumSize(960, 640);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(24, 24, 24, 24);
    auto* header = new QHBoxLayout;
    header->addWidget(new QLabel(QStringLiteral("도구 개선 검토"), sheet));
    header->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("닫기"), sheet);
    applyStudioAccessibility(close, {StudioViewKit::text(toolImprovementCloseIdentifier), QStringLiteral("닫기")});
    connect(close, &QPushButton::clicked, this, [this] { setToolImprovementPresented(false); });
    header->addWidget(close);
    layout->addLayout(header);
    auto* scroll = new QScrollArea(sheet);
    scroll->setWidgetResizable(true);
    // The panel fits the sheet's width (its rows wrap), so it scrolls only down.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A new ledger store and catalog runtime over the default data root for every sheet.
    scroll->setWidget(new ToolLifecyclePanel(
        NativeToolLifecycleStore(), NativeAgentSkillRuntime(), false, store_.data(),
        {&StudioAgentRestoreView::makeReviewPage, &StudioAgentRestoreView::withdrawReviewPage}, scroll));
    layout->addWidget(scroll, 1);
    connect(sheet, &QDialog::finished, this, [this] { setToolImprovementPresented(false); });
    toolSheet_ = sheet;
    sheet->show();
}

void StudioDispatchView::setIntakePresentation(std::optional<StudioIntakePresentation> presentation) {
    const bool sameIdentity = presentation && intakePresentation_ && presentation->id == intakePresentation_->id;
    intakePresentation_ = std::move(presentation);
    if (!intakePresentation_) return closeSheet(intakeSheet_);
    if (sameIdentity && intakeSheet_) return;
    closeSheet(intakeSheet_);
    auto* sheet = makeSheet(intakeSheetIdentifier);
    sheet->setWindowTitle(QString::fromUtf8(StudioAgentRestoreView::reviewTitleText));
    auto* layout = new QVBoxLayout(sheet);
    // The review belongs to the conversation it was asked in; for any other the sheet is empty.
    if (store_ && intakePresentation_->sessionID == store_->conversations().activeChatSessionId()) {
        layout->setContentsMargins(0, 0, 0, 0);
        auto* content = new StudioAgentRestoreView(*store_, nullptr, true, intakePresentation_->text, sheet);
        connect(content, &StudioAgentRestoreView::dismissRequested, this,
                [this] { setIntakePresentation(std::nullopt); });
        layout->addWidget(content);
        fitToWindow(sheet, QSize(680, 760));
    }
    connect(sheet, &QDialog::finished, this, [this] { setIntakePresentation(std::nullopt); });
    intakeSheet_ = sheet;
    sheet->show();
}

void StudioDispatchView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), TavrixDesign::Palette::rootBackground());
}

} // namespace tavrix
