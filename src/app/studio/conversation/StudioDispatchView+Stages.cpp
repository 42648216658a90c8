// The dispatch page's two other stages: the session hub and the AI chooser.
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioPlainButton.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/studio/conversation/StudioDispatchView.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tavrix {

namespace {

// A push button drawn by the widgets inside it; it measures by its layout.
class LayoutButton : public QPushButton {
  public:
    using QPushButton::QPushButton;
    // A plain push button measures its text and icon, and the cards here have neither. Taking the
    // layout's size keeps the button as large as its labels need; without a layout the usual
    // measure applies.
    [[nodiscard]] QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QPushButton::sizeHint(); }
    [[nodiscard]] QSize minimumSizeHint() const override {
        return layout() ? layout()->minimumSize() : QPushButton::minimumSizeHint();
    }
    // A card's detail text wraps, so a narrower card needs more height. Passing the layout's
    // answer on lets the grid make the row tall enough.
    [[nodiscard]] bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
    [[nodiscard]] int heightForWidth(int width) const override {
        return layout() ? layout()->totalHeightForWidth(width) : QPushButton::heightForWidth(width);
    }
};

// Labels laid over a button would otherwise be the target of the mouse, so they are made
// transparent to it and the button gets the click. The style is appended as bare declarations, so
// a sheet already on the label must be empty or end in a semicolon. The label is returned so that
// the call can wrap a new expression.
QLabel* passive(QLabel* label) {
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setStyleSheet(label->styleSheet() + QStringLiteral(" background: transparent; border: none;"));
    return label;
}

// Ties a filter value to what its chip shows and is called. Both strings are literals, so refresh
// can go on using them after the hub has been built.
struct ClientLook {
    ACPClientType client;
    const char* label;
    const char* name; // the chip's identifier suffix
};
// The order here is the order of the chips from left to right.
constexpr ClientLook clientLooks[] = {
    {ACPClientType::all, "All (통합)", "all"}, {ACPClientType::gemini, "Gemini", "gemini"},
    {ACPClientType::codex, "Codex", "codex"},  {ACPClientType::claude, "Claude", "claude"},
    {ACPClientType::local, "Local", "local"},
};

// In `holder`, a column at most 820 wide, centred, padded 16; its layout.
QVBoxLayout* centredColumn(QWidget* holder) {
    // The column gets the holder's full width until it reaches its maximum, and is centred beyond
    // that: in a holder 1000 wide it takes 820 and leaves 90 on each side. Callers can reach the
    // column itself as the returned layout's parentWidget.
    auto* centre = new QHBoxLayout(holder);
    centre->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget(holder);
    column->setMaximumWidth(820);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(14);
    centre->addWidget(column, 1);
    return layout;
}

// The stage column: a scroll view holding the centred column.
QVBoxLayout* stageColumn(QWidget* stage, const char* identifier) {
    stage->setObjectName(StudioViewKit::text(identifier));
    auto* outer = new QVBoxLayout(stage);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(stage);
    scroll->setFrameShape(QFrame::NoFrame);
    // The holder follows the viewport's width, so the column shrinks with the window and its
    // wrapped texts reflow; only the extra height has to scroll.
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto* holder = new QWidget(scroll);
    auto* layout = centredColumn(holder);
    // Set after centredColumn has given the holder its layout, as QScrollArea expects the layout
    // to be in place when it takes the widget.
    scroll->setWidget(holder);
    outer->addWidget(scroll);
    return layout;
}

// The header card shared by the hub and the chooser: two texts and a close mark.
QWidget* headerCard(const QString& title, const QString& subtitle, const QString& closeIdentifier,
                    std::function<void()> close, QWidget* parent) {
    namespace Palette = TavrixDesign::Palette;
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("headerCard"));
    // The named selector keeps the border on the card; the labels inside are QFrames too and a
    // plain type selector would reach them.
    card->setStyleSheet(
        QStringLiteral("QFrame#headerCard { background: %1; border: 1px solid %2; border-radius: 6px; }")
            .arg(Palette::paper().name(), Palette::borderSubtle().name()));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 12, 12, 12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* heading = new QLabel(title, card);
    heading->setFont(TavrixTypography::font(13, QFont::Bold));
    heading->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(Palette::textPrimary().name()));
    texts->addWidget(heading);
    auto* sub = new QLabel(subtitle, card);
    sub->setFont(TavrixTypography::font(10.5));
    sub->setWordWrap(true);
    sub->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(Palette::textSecondary().name()));
    texts->addWidget(sub);
    row->addLayout(texts, 1);
    auto* button = new QPushButton(QStringLiteral("✕"), card);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setObjectName(closeIdentifier);
    button->setFont(TavrixTypography::font(16));
    button->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(Palette::textMuted().name()));
    // Called without a test, so the caller must pass a callable function. The card is the
    // connection's context and owns the button, so the callback ends with the card.
    QObject::connect(button, &QPushButton::clicked, card, [close = std::move(close)] { close(); });
    row->addWidget(button);
    return card;
}

} // namespace

// --- session hub -------------------------------------------------------------------------------

QWidget* StudioDispatchView::makeSessionHub() {
    namespace Palette = TavrixDesign::Palette;
    // The list scrolls by itself: the column holds the header, the chips and the list, which
    // takes the height left.
    auto* stage = new QWidget(this);
    stage->setObjectName(StudioViewKit::text(sessionHubIdentifier));
    auto* layout = centredColumn(stage);
    // centredColumn returns only the layout; the widgets added to it need the column as their
    // parent.
    auto* column = layout->parentWidget();
    // The close callback holds this guarded copy of the pointer and not the page, so it needs
    // nothing but a live store.
    QPointer<TavrixStudioStore> store = store_;
    layout->addWidget(headerCard(
        QStringLiteral("연결된 AI 세션"), QStringLiteral("AI별 실행 상태와 최근 작업을 확인합니다."),
        StudioViewKit::text(hubCloseIdentifier),
        [store] {
            if (store) store->navigation().setActiveSubScene(StudioSubScene::dispatchStream);
        },
        column));
    auto* chips = new QHBoxLayout;
    chips->setSpacing(4);
    std::vector<std::pair<const ClientLook*, QPushButton*>> chipButtons;
    for (const auto& entry : clientLooks) {
        auto* chip = new QPushButton(QString::fromUtf8(StudioSessionHubModel::symbol(entry.client)) +
                                         QStringLiteral("  ") + QString::fromUtf8(entry.label),
                                     column);
        chip->setFlat(true);
        chip->setCursor(Qt::PointingHandCursor);
        const auto client = entry.client;
        connect(chip, &QPushButton::clicked, this, [this, client] {
            // The click only stores the filter. The chips' look and the list follow from the
            // store's signal through refresh, so a filter set elsewhere shows in the same way.
            if (store_) store_->setActiveACPFilter(client);
        });
        chips->addWidget(chip);
        chipButtons.emplace_back(&entry, chip);
    }
    chips->addStretch(1);
    layout->addLayout(chips);

    // QListView does not own its model, so the stage is made its parent and the two go together.
    auto* model = new StudioSessionHubModel(StudioViewKit::text(hubRowPrefix), stage);
    auto* list = new QListView(column);
    list->setObjectName(StudioViewKit::text(hubListIdentifier));
    list->setAccessibleName(QStringLiteral("연결된 AI 세션"));
    list->setModel(model);
    // setItemDelegate takes no ownership either; the list is the delegate's parent and deletes it.
    list->setItemDelegate(new StudioSessionHubDelegate(list));
    // Lets the view measure one row and use that size for all, which holds only while the delegate
    // gives every row the same size.
    list->setUniformItemSizes(true);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setFrameShape(QFrame::NoFrame);
    list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    list->viewport()->setAutoFillBackground(false);
    layout->addWidget(list, 1);
    hubList_ = list;
    auto* none = new QLabel(QString::fromUtf8(hubEmptyText), column);
    none->setObjectName(StudioViewKit::text(hubEmptyIdentifier));
    none->setContentsMargins(0, 20, 0, 20);
    none->setAlignment(Qt::AlignCenter | Qt::AlignTop);
    none->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::textSecondary().name()));
    // The list and this label have the same stretch and refresh shows only one of them. A hidden
    // widget takes no room in a layout, so the visible one gets all the height left under the
    // chips.
    layout->addWidget(none, 1);

    QPointer<QListView> listGuard(list);
    QPointer<QLabel> noneGuard(none);
    // Copied into both connections below, so it captures by value. The chip list holds pointers
    // into clientLooks, which lives as long as the program, and to buttons that belong to the same
    // column as the list.
    auto refresh = [this, model, listGuard, noneGuard, chipButtons] {
        if (!store_ || !listGuard || !noneGuard) return;
        const auto filter = store_->activeACPFilter();
        for (const auto& [entry, chip] : chipButtons) {
            const bool selected = entry->client == filter;
            // The identifier is the prefix plus the entry's name, for example the prefix followed
            // by "gemini". It is applied again on each refresh because the selection value is part
            // of it.
            applyStudioAccessibility(chip, {StudioViewKit::text(hubChipPrefix) + StudioViewKit::text(entry->name),
                                            QString::fromUtf8(entry->label), std::nullopt, std::nullopt,
                                            selectionValue(selected)});
            chip->setFont(TavrixTypography::font(11, selected ? QFont::Bold : QFont::Medium));
            chip->setStyleSheet(QStringLiteral("QPushButton { padding: 6px 12px; border-radius: 4px; background: %1; "
                                               "color: %2; border: 1px solid %3; }")
                                    .arg(selected ? Palette::actionPrimary().name() : Palette::paper().name(),
                                         selected ? QStringLiteral("white") : Palette::textSecondary().name(),
                                         selected ? QStringLiteral("transparent") : Palette::borderSubtle().name()));
        }
        // The model filters; only a change of what it lists resets it.
        model->setFilter(filter);
        // Filter and sessions are both handed over on either signal, so it does not matter which
        // of the two changed.
        model->setSessions(store_->acpSessions());
        // Counted after both calls, so the empty text also appears when sessions exist but none
        // passes the filter.
        const bool empty = model->rowCount() == 0;
        listGuard->setVisible(!empty);
        noneGuard->setVisible(empty);
    };
    // The stage is the context object, so Qt drops the connection when the stage is destroyed and
    // a replaced hub is no longer refreshed.
    connect(store_, &TavrixStudioStore::activeACPFilterChanged, stage, refresh);
    connect(store_, &TavrixStudioStore::acpSessionsChanged, stage, refresh);
    // The signals report only later changes, so the first state has to be filled in by hand.
    refresh();
    return stage;
}

// --- AI chooser --------------------------------------------------------------------------------

QWidget* StudioDispatchView::makeAIChooser() {
    namespace Palette = TavrixDesign::Palette;
    auto* stage = new QWidget(this);
    auto* layout = stageColumn(stage, aiChooserIdentifier);
    QPointer<TavrixStudioStore> store = store_;
    layout->addWidget(headerCard(
        QStringLiteral("사용할 AI"), QStringLiteral("CLI는 각 도구의 설정을, 로컬 모델은 저장한 연결 설정을 따릅니다."),
        StudioViewKit::text(routerCloseIdentifier),
        [store] {
            if (store) store->navigation().setActiveSubScene(StudioSubScene::dispatchStream);
        },
        stage));
    auto* gridHolder = new QWidget(stage);
    auto* grid = new QGridLayout(gridHolder);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(12);
    // Equal stretch keeps the two columns the same share of the width whatever the cards contain.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    layout->addWidget(gridHolder);
    layout->addStretch(1);

    struct Card {
        StudioModelRoute route;
        const char* title;
    };
    // Static because refresh runs long after this method has returned, and so it can use the table
    // without capturing it. The order decides the place in the grid, and the automatic route has
    // no card.
    static constexpr Card cards[] = {
        {StudioModelRoute::gemini, "🔵 Gemini CLI"},
        {StudioModelRoute::claude, "🟣 Claude Code"},
        {StudioModelRoute::codex, "🟢 Codex CLI"},
        {StudioModelRoute::localQwen, "💻 로컬 모델"},
    };
    // The holder owns the grid layout, so this one guard covers the plain grid pointer as well.
    QPointer<QWidget> guard(gridHolder);
    auto refresh = [this, guard, grid] {
        if (!store_ || !guard) return;
        // Each refresh clears the grid and builds the cards anew. takeAt gives up the layout item
        // but not its widget, so the two are disposed of separately. A click on a card changes the
        // active model, which can lead here while that button is still handling its click, so the
        // button should not be deleted on the spot.
        while (auto* item = grid->takeAt(0)) {
            StudioViewKit::retireWidget(item->widget());
            delete item;
        }
        int index = 0;
        for (const auto& card : cards) {
            // No reason means the route can be chosen. This one value decides whether the card is
            // enabled, its help text and its detail line.
            const auto reason = store_->executionBlockReason(card.route);
            const bool enabled = !reason;
            // Separate from being enabled: the active route can be blocked, and its card then has
            // the badge and the reason but cannot be clicked. While the route is automatic, no
            // card is selected.
            const bool selected = store_->conversations().activeModel() == card.route;
            std::optional<QString> detail;
            // A block reason comes before the local model's fixed detail, so that card says why it
            // cannot be used before anything else. Other cards that can be chosen have no detail
            // line.
            if (reason) {
                detail = QString::fromStdString(*reason);
            } else if (card.route == StudioModelRoute::localQwen) {
                detail = QString::fromUtf8(localCardDetail);
            }
            auto* button = new LayoutButton(guard);
            button->setCursor(Qt::PointingHandCursor);
            const QString cardID =
                StudioViewKit::text(routerCardPrefix) + StudioViewKit::text(Studio::rawValue(card.route));
            // Dereferencing detail is covered: the card is disabled only when there is a reason,
            // and then the detail has just been set from it.
            applyStudioAccessibility(button, {cardID, QString::fromUtf8(card.title),
                                              enabled ? QStringLiteral("이 AI를 선택합니다.") : *detail, std::nullopt,
                                              selectionValue(selected)});
            button->setStyleSheet(
                QStringLiteral(
                    "QPushButton { text-align: left; border-radius: 6px; background: %1; border: %2px solid %3; }")
                    .arg((selected ? Palette::layerBackground() : Palette::paper()).name(),
                         selected ? QStringLiteral("1.5") : QStringLiteral("1"),
                         (selected ? Palette::actionPrimary() : Palette::borderSubtle()).name()));
            // Installing the layout on the button is what makes LayoutButton measure by the labels
            // added below.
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
            button->setEnabled(enabled);
            const auto route = card.route;
            connect(button, &QPushButton::clicked, this, [this, route] {
                if (!store_) return;
                // The route is set first, then the notice left from an earlier attempt is cleared,
                // and last the page goes back to the stream. A disabled button emits no click, so
                // only a route without a block reason at the last refresh gets here.
                store_->conversations().setActiveModel(route);
                store_->setExecutionNotice(std::nullopt);
                store_->navigation().setActiveSubScene(StudioSubScene::dispatchStream);
            });
            // Two cards to a row: indexes 0 and 1 fill the first row, 2 and 3 the second.
            grid->addWidget(button, index / 2, index % 2);
            ++index;
        }
    };
    // The first signal moves the selection, the second changes which cards can be chosen. The
    // store must be alive while the stage is built, as its parts are used directly here.
    for (const auto signal : {&StudioConversations::activeModelChanged, &StudioConversations::unavailableRoutesChanged})
        connect(&store_->conversations(), signal, stage, refresh);
    // The cards read nothing from the history themselves, but its state changes make them ask the
    // store for each route's block reason again.
    for (const auto signal :
         {&StudioSessionHistory::isRestoringSessionChanged, &StudioSessionHistory::sessionIssueChanged,
          &StudioSessionHistory::requiresRecoveryAcknowledgementChanged})
        connect(&store_->history(), signal, stage, refresh);
    // Builds the first set of cards; until this call the grid is empty.
    refresh();
    return stage;
}

} // namespace tavrix
