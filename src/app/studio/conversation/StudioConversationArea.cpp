#include "app/studio/conversation/StudioConversationArea.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioFlowLayout.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/studio/conversation/StudioConversationModel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tavrix {

namespace {

// A holder named `identifier` whose row centres a column at most 820 pixels wide; the column's
// layout has the given margins and spacing, and the caller fills it.
struct ConversationAreaColumn {
    QWidget* holder;
    QWidget* column;
    QVBoxLayout* layout;
};

ConversationAreaColumn conversationAreaCentredColumn(const char* identifier, const QMargins& margins, int spacing,
                                                     QWidget* parent) {
    auto* holder = new QWidget(parent);
    holder->setObjectName(StudioViewKit::text(identifier));
    holder->setAutoFillBackground(false);
    auto* centre = new QHBoxLayout(holder);
    centre->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget(holder);
    column->setMaximumWidth(820);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    centre->addStretch(0);
    centre->addWidget(column, 1);
    centre->addStretch(0);
    return {holder, column, layout};
}

} // namespace

StudioConversationArea::StudioConversationArea(TavrixStudioStore& store, StudioConversationModel& model, Hooks hooks,
                                               QWidget* parent)
    : QWidget(parent), store_(&store), hooks_(std::move(hooks)) {
    setObjectName(StudioViewKit::text(identifier));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    turnList_ = new StudioTurnListView(model, this);
    layout->addWidget(turnList_, 1);
    executingIndicator_ = new StudioExecutingIndicatorView(store, this);
    executingIndicator_->setContentsMargins(16, 0, 16, 8);
    layout->addWidget(executingIndicator_);
    auto* empty = new QScrollArea(this);
    empty->setFrameShape(QFrame::NoFrame);
    empty->setWidgetResizable(true);
    empty->setWidget(makeEmptyState(empty));
    empty->viewport()->setAutoFillBackground(false);
    empty->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    layout->addWidget(empty, 1);
    emptyState_ = empty;
    // The starters stay in view just above the composer, outside the scrolling welcome card.
    starters_ = makeStarters();
    layout->addWidget(starters_);
    // The starters find their place in what the conversation has.
    QPointer<StudioConversationArea> area(this);
    StudioViewKit::followLayout(*this, [area] {
        if (area) area->placeStarters();
    });

    connect(&store, &TavrixStudioStore::turnsChanged, this, [this] { sync(); });
    connect(&store.execution(), &StudioExecution::isExecutingChanged, this, [this] {
        syncExecutingIndicator();
        // A task starting brings the running indicator at the end of the list into view.
        if (store_ && store_->execution().isExecuting()) turnList_->scrollToEnd();
    });
}

QWidget* StudioConversationArea::makeEmptyState(QWidget* parent) {
    const auto [holder, column, layout] =
        conversationAreaCentredColumn(emptyStateIdentifier, QMargins(24, 24, 24, 24), 16, parent);
    layout->addSpacing(16);
    QPointer<StudioConversationArea> area(this);
    auto* card = new TavrixWelcomeVerificationCard(
        [area] { return area && area->hooks_.welcomeDismissed && area->hooks_.welcomeDismissed(); },
        [area](bool dismissed) {
            if (area && area->hooks_.setWelcomeDismissed) area->hooks_.setWelcomeDismissed(dismissed);
        },
        column);
    layout->addWidget(card);
    welcomeCard_ = card;
    layout->addStretch(1);
    emptyColumn_ = layout;
    return holder;
}

QWidget* StudioConversationArea::makeStarters() {
    namespace Palette = TavrixDesign::Palette;
    const auto [holder, column, layout] =
        conversationAreaCentredColumn(startersIdentifier, QMargins(24, 8, 24, 8), 8, this);
    // The starters go on to further lines in a narrow column.
    auto* starterRow = new StudioFlowLayout(nullptr, 8, 8);
    starterRow->setContentsMargins(0, 0, 0, 0);
    auto* orient = StudioViewKit::flatButton(QStringLiteral("🧭 나침반으로 새 작업 조준"),
                                             StudioViewKit::text(orientButtonIdentifier), column);
    applyStudioAccessibility(
        orient, {StudioViewKit::text(orientButtonIdentifier), QStringLiteral("🧭 나침반으로 새 작업 조준"),
                 std::nullopt,
                 QStringLiteral("새 작업을 시작하기 전에 AS-IS / TO-BE / GAP과 자원, 멈춤선을 먼저 조준합니다.")});
    const QColor accent = palette().color(QPalette::Highlight);
    orient->setFont(TavrixTypography::font(11, QFont::Bold));
    orient->setStyleSheet(
        QStringLiteral(
            "QPushButton { padding: 6px 10px; border-radius: 6px; background: %1; color: %2; border: 1px solid %3; }")
            .arg(StudioViewKit::styleRgba(accent, 0.12), accent.name(), StudioViewKit::styleRgba(accent, 0.3)));
    connect(orient, &QPushButton::clicked, this, [this] {
        if (store_) store_->navigation().navigate(StudioViewMode::orient);
    });
    starterRow->addWidget(orient);
    int index = 0;
    for (const auto& starter : starters) {
        const QString chipID = StudioViewKit::text(starterIdentifierPrefix) + QString::number(++index);
        auto* chip = StudioViewKit::flatButton(StudioViewKit::text(starter.label), chipID, column);
        applyStudioAccessibility(chip, {chipID, StudioViewKit::text(starter.label), StudioViewKit::text(starterHint)});
        chip->setFont(TavrixTypography::font(12, QFont::Medium));
        chip->setStyleSheet(
            QStringLiteral("QPushButton { padding: 10px 14px; border-radius: 8px; background: %1; color: %2; border: "
                           "1px solid %3; }")
                .arg(Palette::paper().name(), Palette::textPrimary().name(), Palette::borderSubtle().name()));
        const std::string prompt = starter.prompt;
        connect(chip, &QPushButton::clicked, this, [this, prompt] {
            // Sent at once; the store decides what follows and the result is not needed here.
            if (store_) (void)store_->submitPrompt(prompt);
        });
        starterRow->addWidget(chip);
    }
    layout->addLayout(starterRow);
    auto* caption = new QLabel(StudioViewKit::text(starterCaption), column);
    caption->setObjectName(QStringLiteral("tavrix.studio.dispatch.starter-caption"));
    caption->setFont(TavrixTypography::font(11));
    caption->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::textSecondary().name()));
    caption->setWordWrap(true);
    layout->addWidget(caption);
    return holder;
}

void StudioConversationArea::sync(bool follow) {
    if (!store_) return;
    const bool empty = store_->turns().empty();
    turnList_->setTurns(store_->sharedTurns(), follow);
    turnList_->setVisible(!empty);
    emptyState_->setVisible(empty);
    syncStarters();
    syncExecutingIndicator();
    // The first turn or the last one gone changes what the conversation keeps beside a band.
    if (hooks_.turnsShown) hooks_.turnsShown();
}

void StudioConversationArea::placeStarters() {
    auto* beside = qobject_cast<QVBoxLayout*>(layout());
    if (beside == nullptr) return;
    // Just above the composer, outside the scrolling welcome card, while they leave the card at
    // least as much of the conversation as they take; in a shorter or narrower conversation (the
    // side panels open in the least window) they follow the card in its scrolling column, and the
    // card has the conversation's whole height.
    const int tall =
        starters_->hasHeightForWidth() ? starters_->heightForWidth(width()) : starters_->sizeHint().height();
    const bool room = height() - tall >= tall;
    if (room == (beside->indexOf(starters_) >= 0)) return;
    if (room) {
        emptyColumn_->removeWidget(starters_);
        beside->addWidget(starters_);
    } else {
        beside->removeWidget(starters_);
        emptyColumn_->insertWidget(emptyColumn_->count() - 1, starters_);
    }
    syncStarters();
}

void StudioConversationArea::syncStarters() {
    // The starters give way to a band: its answer comes before a new send, and the composer
    // below keeps its whole height.
    if (store_) starters_->setVisible(store_->turns().empty() && !(hooks_.bandShown && hooks_.bandShown()));
}

void StudioConversationArea::syncExecutingIndicator() {
    if (!store_) return;
    executingIndicator_->setVisible(store_->execution().isExecuting() && !store_->turns().empty());
}

} // namespace tavrix
