/*
 * Draws the page where the user picks the AI route: a scrolling column with a header and a
 * two-column grid of cards. The constructor builds the frame once; refresh() empties the grid and
 * builds the cards anew from the store, so a card keeps no state of its own. Signals from the
 * conversations and the session history lead back to refresh(). A click writes the choice to the
 * store, and the next refresh() reads the selection from there.
 */
#include "app/studio/conversation/StudioAIChooserStage.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioPlainButton.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/studio/conversation/StudioStageCard.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <optional>

namespace tavrix {

namespace {

// A push button drawn by the widgets inside it; it measures by its layout.
class LayoutButton : public QPushButton {
  public:
    using QPushButton::QPushButton;
    // QPushButton measures its own text and icon, and these buttons have neither, so the size
    // comes from the layout as soon as one is set.
    [[nodiscard]] QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QPushButton::sizeHint(); }
    [[nodiscard]] QSize minimumSizeHint() const override {
        return layout() ? layout()->minimumSize() : QPushButton::minimumSizeHint();
    }
    // A word-wrapped detail grows taller as its card narrows. Passing on the layout's
    // height-for-width lets the grid ask for the height at the real column width, so a long reason
    // is not cut.
    [[nodiscard]] bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
    [[nodiscard]] int heightForWidth(int width) const override {
        return layout() ? layout()->totalHeightForWidth(width) : QPushButton::heightForWidth(width);
    }
};

// Takes a label out of mouse handling, so hovering and pressing go straight to the button beneath
// it. The rules are appended, which keeps the style sheet the label already has.
QLabel* passive(QLabel* label) {
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setStyleSheet(label->styleSheet() + QStringLiteral(" background: transparent; border: none;"));
    return label;
}

struct Card {
    StudioModelRoute route;
    const char* title;
};
// The array order is the display order, filled row by row. A route without an entry here gets no
// card.
constexpr Card cards[] = {
    {StudioModelRoute::gemini, "🔵 Gemini CLI"},
    {StudioModelRoute::claude, "🟣 Claude Code"},
    {StudioModelRoute::codex, "🟢 Codex CLI"},
    {StudioModelRoute::localQwen, "💻 로컬 모델"},
};

} // namespace

StudioAIChooserStage::StudioAIChooserStage(TavrixStudioStore& store, QWidget* parent)
    : QWidget(parent), store_(&store) {
    // The stage column: a scroll view holding the centred column.
    setObjectName(StudioViewKit::text(identifier));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto* holder = new QWidget(scroll);
    auto* layout = StudioStageCard::centredColumn(holder);
    scroll->setWidget(holder);
    outer->addWidget(scroll);

    // The close action holds its own guarded pointer, so a click after the store is gone does
    // nothing.
    QPointer<TavrixStudioStore> guard(&store);
    layout->addWidget(StudioStageCard::header(
        QStringLiteral("사용할 AI"), QStringLiteral("CLI는 각 도구의 설정을, 로컬 모델은 저장한 연결 설정을 따릅니다."),
        StudioViewKit::text(closeIdentifier),
        [guard] {
            if (guard) guard->navigation().setActiveSubScene(StudioSubScene::dispatchStream);
        },
        this));
    cards_ = new QWidget(this);
    grid_ = new QGridLayout(cards_);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setVerticalSpacing(12);
    grid_->setColumnStretch(0, 1);
    grid_->setColumnStretch(1, 1);
    layout->addWidget(cards_);
    layout->addStretch(1);

    // The signals in one list must share a single pointer type, because the loop variable is
    // deduced from all of them. One with other arguments needs its own connect.
    for (const auto signal : {&StudioConversations::activeModelChanged, &StudioConversations::unavailableRoutesChanged})
        connect(&store.conversations(), signal, this, &StudioAIChooserStage::refresh);
    for (const auto signal :
         {&StudioSessionHistory::isRestoringSessionChanged, &StudioSessionHistory::sessionIssueChanged,
          &StudioSessionHistory::requiresRecoveryAcknowledgementChanged})
        connect(&store.history(), signal, this, &StudioAIChooserStage::refresh);
    refresh();
}

void StudioAIChooserStage::refresh() {
    namespace Palette = TavrixDesign::Palette;
    // Null once the store has been destroyed; the cards then stay as last drawn.
    if (!store_) return;
    // takeAt() hands over the layout item but does not dispose of its widget, so the two are
    // released separately. Taking index 0 until null comes back empties the grid whatever its
    // size.
    while (auto* item = grid_->takeAt(0)) {
        StudioViewKit::retireWidget(item->widget());
        delete item;
    }
    int index = 0;
    for (const auto& card : cards) {
        const auto reason = store_->executionBlockReason(card.route);
        const bool enabled = !reason;
        const bool selected = store_->conversations().activeModel() == card.route;
        std::optional<QString> detail;
        // A block reason wins over the local card's fixed text. An enabled card of another route
        // has no detail and gets no second line.
        if (reason) {
            detail = QString::fromStdString(*reason);
        } else if (card.route == StudioModelRoute::localQwen) {
            detail = QString::fromUtf8(localCardDetail);
        }
        auto* button = new LayoutButton(cards_);
        button->setCursor(Qt::PointingHandCursor);
        const QString cardID = StudioViewKit::text(cardPrefix) + StudioViewKit::text(Studio::rawValue(card.route));
        // *detail is read only for a disabled card, and such a card has a reason, which filled
        // detail above.
        applyStudioAccessibility(button, {cardID, QString::fromUtf8(card.title),
                                          enabled ? QStringLiteral("이 AI를 선택합니다.") : *detail, std::nullopt,
                                          selectionValue(selected)});
        button->setStyleSheet(
            QStringLiteral(
                "QPushButton { text-align: left; border-radius: 6px; background: %1; border: %2px solid %3; }")
                .arg((selected ? Palette::layerBackground() : Palette::paper()).name(),
                     selected ? QStringLiteral("1.5") : QStringLiteral("1"),
                     (selected ? Palette::actionPrimary() : Palette::borderSubtle()).name()));
        auto* column = new QVBoxLayout(button);
        column->setContentsMargins(14, 14, 14, 14);
        column->setSpacing(8);
        auto* titleRow = new QHBoxLayout;
        auto* title = passive(new QLabel(QString::fromUtf8(card.title), button));
        title->setObjectName(QStringLiteral("title"));
        title->setFont(TavrixTypography::font(13, QFont::Bold));
        // A card that cannot be chosen keeps readable text in the theme's own colours (not
        // the style's pale disabled grey) and says why beneath its title.
        setStudioTextColor(title, enabled ? Palette::textPrimary() : Palette::textSecondary());
        titleRow->addWidget(title);
        titleRow->addStretch(1);
        if (selected) {
            auto* badge = new QLabel(QStringLiteral("선택됨"), button);
            badge->setObjectName(QStringLiteral("selected"));
            // Only the mouse attribute is set here, since passive() would add a transparent
            // background to a badge that needs its fill.
            badge->setAttribute(Qt::WA_TransparentForMouseEvents);
            badge->setFont(TavrixTypography::font(9.5, QFont::Bold));
            badge->setStyleSheet(
                QStringLiteral("padding: 2px 6px; border-radius: 3px; border: none; background: %1; color: white;")
                    .arg(Palette::actionPrimary().name()));
            titleRow->addWidget(badge);
        }
        column->addLayout(titleRow);
        if (detail) {
            auto* text = passive(new QLabel(*detail, button));
            text->setObjectName(QStringLiteral("detail"));
            text->setWordWrap(true);
            text->setFont(TavrixTypography::font(11));
            setStudioTextColor(text, Palette::textSecondary());
            column->addWidget(text);
        }
        // A disabled button emits no clicked(), so a blocked route cannot be chosen from its card.
        button->setEnabled(enabled);
        const auto route = card.route;
        // The route is written before the sub-page changes, so the stream opens with the new
        // choice already in the store.
        connect(button, &QPushButton::clicked, this, [this, route] {
            if (!store_) return;
            store_->conversations().setActiveModel(route);
            store_->setExecutionNotice(std::nullopt);
            store_->navigation().setActiveSubScene(StudioSubScene::dispatchStream);
        });
        // One counter gives both row and column: indices 0 to 3 land at (0,0), (0,1), (1,0) and
        // (1,1). A fifth card would start a third row.
        grid_->addWidget(button, index / 2, index % 2);
        ++index;
    }
}

} // namespace tavrix
