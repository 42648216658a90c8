/*
 * Builds the session hub page: a header with a close action, a row of client filter chips, and the
 * session list or a text in its place when nothing is listed. The store owns the filter. A chip
 * click only writes it there, and the store's change signals run one refresh function that
 * restyles the chips, feeds the model and picks between list and text. That function also runs
 * once during construction to show the initial state.
 */
#include "app/studio/conversation/StudioSessionHubStage.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/studio/conversation/StudioStageCard.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>
#include <vector>

namespace tavrix {

namespace {

// Both strings are UTF-8 literals; `label` is shown on the chip and read out as its name.
struct ClientLook {
    ACPClientType client;
    const char* label;
    const char* name; // the chip's identifier suffix
};
// The chips appear in this order. The table has static storage, so pointers to its entries remain
// valid in the callbacks that outlive the constructor.
constexpr ClientLook clientLooks[] = {
    {ACPClientType::all, "All (통합)", "all"}, {ACPClientType::gemini, "Gemini", "gemini"},
    {ACPClientType::codex, "Codex", "codex"},  {ACPClientType::claude, "Claude", "claude"},
    {ACPClientType::local, "Local", "local"},
};

} // namespace

StudioSessionHubStage::StudioSessionHubStage(TavrixStudioStore& store, QWidget* parent)
    : QWidget(parent), store_(&store) {
    namespace Palette = TavrixDesign::Palette;
    // The list scrolls by itself: the column holds the header, the chips and the list, which
    // takes the height left.
    setObjectName(StudioViewKit::text(identifier));
    auto* layout = StudioStageCard::centredColumn(this);
    auto* column = layout->parentWidget();
    // The header's callback captures this guarded pointer by value and checks it, so a click after
    // the store is gone does nothing.
    QPointer<TavrixStudioStore> guard(&store);
    layout->addWidget(StudioStageCard::header(
        QStringLiteral("연결된 AI 세션"), QStringLiteral("AI별 실행 상태와 최근 작업을 확인합니다."),
        StudioViewKit::text(closeIdentifier),
        [guard] {
            if (guard) guard->navigation().setActiveSubScene(StudioSubScene::dispatchStream);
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
        // The chip does not mark itself as selected. Its look changes when activeACPFilterChanged
        // arrives, so the chips cannot disagree with the store.
        connect(chip, &QPushButton::clicked, this, [this, client] {
            if (store_) store_->setActiveACPFilter(client);
        });
        chips->addWidget(chip);
        chipButtons.emplace_back(&entry, chip);
    }
    chips->addStretch(1);
    layout->addLayout(chips);

    // A QListView does not take ownership of its model or delegate, so each gets a parent that
    // deletes it: the stage for the model, the list for the delegate.
    auto* model = new StudioSessionHubModel(StudioViewKit::text(rowPrefix), this);
    list_ = new QListView(column);
    list_->setObjectName(StudioViewKit::text(listIdentifier));
    list_->setAccessibleName(QStringLiteral("연결된 AI 세션"));
    list_->setModel(model);
    list_->setItemDelegate(new StudioSessionHubDelegate(list_));
    // Holds because the delegate gives every row the same height; the view can then avoid
    // measuring each row. Rows of differing height would need this turned off.
    list_->setUniformItemSizes(true);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    // The viewport paints its own background apart from the list's style, so it is switched off
    // too and the page shows between the cards.
    list_->viewport()->setAutoFillBackground(false);
    layout->addWidget(list_, 1);
    auto* none = new QLabel(QString::fromUtf8(emptyText), column);
    none->setObjectName(StudioViewKit::text(emptyIdentifier));
    none->setContentsMargins(0, 20, 0, 20);
    none->setAlignment(Qt::AlignCenter | Qt::AlignTop);
    none->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::textSecondary().name()));
    // The label has the same stretch as the list, and refresh shows one of the two at a time, so
    // whichever is visible fills the height left over.
    layout->addWidget(none, 1);

    // Each connection keeps its own copy of this lambda, and the captured pointers belong to
    // objects inside this stage. Connecting with the stage as context ends the calls when it is
    // destroyed.
    auto refresh = [this, model, none, chipButtons] {
        if (!store_) return;
        const auto filter = store_->activeACPFilter();
        for (const auto& [entry, chip] : chipButtons) {
            // The table lists each client once, so at most one chip is selected; the others get
            // the plain look again on every pass.
            const bool selected = entry->client == filter;
            applyStudioAccessibility(chip, {StudioViewKit::text(chipPrefix) + StudioViewKit::text(entry->name),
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
        // Goes after the filter so the new sessions are compared under the filter now chosen.
        model->setSessions(store_->acpSessions());
        // Counted after both updates. It is also empty when sessions exist but none belongs to the
        // chosen client, so the text appears then as well.
        const bool empty = model->rowCount() == 0;
        list_->setVisible(!empty);
        none->setVisible(empty);
    };
    connect(&store, &TavrixStudioStore::activeACPFilterChanged, this, refresh);
    connect(&store, &TavrixStudioStore::acpSessionsChanged, this, refresh);
    refresh();
}

} // namespace tavrix
