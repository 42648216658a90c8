/*
 * Shows the repair events of a ledger store as a filtered list beside the details of the selected
 * event. Clicks, typing and chips write to the store, and the store's change signals then rebuild
 * the parts of the page that depend on them, so the page follows changes made elsewhere too. The
 * sidebar has to exist before any rebuild runs, because the rebuilds write straight into its
 * widgets. The detail page is made anew on each change of selection or copy notice, and its
 * buttons carry their own copy of the event they act on.
 */
#include "app/archive/StudioSelfHealingLedgerView.hpp"

#include "app/archive/ArchiveListModel.hpp"
#include "app/archive/ArchivePageKit.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioDetailHeaderView.hpp"
#include "app/kit/StudioPlainButton.hpp"
#include "app/kit/StudioSearchFilterBar.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/store/StudioConversations.hpp"
#include "app/store/StudioNavigation.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace tavrix {

namespace {

namespace Kit = ArchivePageKit;
namespace Color = StudioSystemColor;
using TavrixTypography::Design;

// The list row and the header badge both take their color from here, so an event looks the same in
// both places. Whatever isSuccess() does not accept is red; there is no third color for a partial
// result.
QColor resultColor(const SelfHealingEvent& event) {
    return event.isSuccess() ? TavrixDesign::Named::green() : TavrixDesign::Named::red();
}

// One measure: its icon and label over the value, taking an equal share of the row.
QWidget* metricItem(const QString& label, const QString& value, const QString& icon, const QColor& color,
                    const QString& identifier) {
    auto* item = new QWidget;
    auto* column = new QVBoxLayout(item);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* caption = new QHBoxLayout;
    caption->setSpacing(4);
    caption->addWidget(new StudioSymbolLabel(icon, 10, Color::fixed(color)));
    caption->addWidget(Kit::secondary(Kit::text(label, 10)));
    caption->addStretch(1);
    column->addLayout(caption);
    auto* shown = Kit::selectable(Kit::text(value, 13, QFont::Bold, Design::monospaced));
    // The value label is announced with its caption, since the caption is a separate label that a
    // screen reader would not tie to the number.
    applyStudioAccessibility(shown, {identifier, label, value});
    column->addWidget(shown);
    return item;
}

} // namespace

// A null store selects the shared ledger, so store_ is set before the sidebar and the signal
// handlers read it.
StudioSelfHealingLedgerView::StudioSelfHealingLedgerView(StudioConversations& conversations,
                                                         StudioNavigation& navigation, SelfHealingLedgerStore* store,
                                                         QWidget* parent)
    : QWidget(parent), store_(store ? store : &SelfHealingLedgerStore::shared()), conversations_(&conversations),
      navigation_(&navigation) {
    setObjectName(QString::fromLatin1(identifier));
    // makeSidebar() runs first, as the argument, and creates count_, filterBar_, model_ and list_.
    // The layout that comes back is where rebuildDetail() puts its page, so neither rebuild may be
    // called above this line.
    detailLayout_ = Kit::masterDetail(this, makeSidebar());

    // Three reactions cover the four signals: new events renew the chips and the rows, a changed
    // query or category renews the rows, and a changed selection renews the highlight and the
    // detail.
    Kit::followStore<SelfHealingLedgerStore>(
        this, store_,
        {&SelfHealingLedgerStore::eventsChanged, &SelfHealingLedgerStore::searchQueryChanged,
         &SelfHealingLedgerStore::filterCategoryChanged, &SelfHealingLedgerStore::selectedEventChanged},
        {[this] {
             // New events can bring new categories, so the chips are brought up to date along with
             // the rows.
             rebuildFilterBar();
             rebuildList();
         },
         [this] {
             // The bar reads its text and chip from the store again, which matters when the query
             // or category was set by something other than the bar.
             filterBar_->refresh();
             rebuildList();
         },
         [this] {
             // The rows stay as they are on a selection change; moving the highlight is enough and
             // avoids filling the list again.
             syncListSelection();
             rebuildDetail();
         }});
    // The signals report later changes only, so the state the store already has is drawn once
    // here.
    rebuildList();
    rebuildDetail();
}

// Builds the left column from top to bottom and keeps pointers to the parts that later rebuilds
// change. The list and the count are still empty on return; the constructor fills them through
// rebuildList().
QWidget* StudioSelfHealingLedgerView::makeSidebar() {
    const auto [sidebar, column] = Kit::sidebar();
    auto head = Kit::sidebarHead(QStringLiteral("cross.case.fill"), QString::fromUtf8("실행·자가치유 원장"),
                                 TavrixDesign::Named::green(), QString::fromLatin1(countIdentifier),
                                 QString::fromLatin1(refreshIdentifier), [this] { store_->reloadLedger(); });
    count_ = head.count;
    // The filter bar gets a layout of its own so that rebuildFilterBar() can replace it without
    // disturbing its place under the title.
    filterHolder_ = new QVBoxLayout;
    filterHolder_->setContentsMargins(0, 0, 0, 0);
    head.column->addLayout(filterHolder_);
    rebuildFilterBar();
    column->addWidget(head.widget);
    column->addWidget(Kit::divider());

    model_ = new ArchiveListModel(this);
    // shown_ is still empty here and gets its events in rebuildList(). Choosing a row goes to the
    // store, and the detail follows from the store's signal instead of being built in this
    // callback.
    list_ = ArchiveList::makeChoosingView(model_, QString::fromLatin1(listIdentifier),
                                          QString::fromUtf8("치유 이벤트 목록"), this, shown_,
                                          [this](const SelfHealingEvent& event) { store_->setSelectedEvent(event); });
    column->addWidget(list_, 1);
    return sidebar;
}

void StudioSelfHealingLedgerView::rebuildFilterBar() {
    // The chips are the ledger's own categories: the bar is made again when they change.
    const auto categories = store_->uniqueCategories();
    // With the same categories in the same order the present bar stays, and with it the cursor and
    // the focus of someone typing. On the first call there is no bar yet, so one is made even if
    // the category list is empty.
    if (filterBar_ && categories == categories_) return;
    categories_ = categories;
    bool hadFocus = false;
    if (filterBar_) {
        // The focus has to be looked up before the old bar is retired, while its search field is
        // still part of the tree. It is handed to the new bar below, so that a reload does not
        // interrupt typing.
        hadFocus = filterBar_->isAncestorOf(QApplication::focusWidget());
        StudioViewKit::retireWidget(filterBar_);
    }
    // Each pair is a getter and a setter on the store, so the query and the chosen category
    // outlive this bar. A category is its own label, and no chip gets an icon.
    filterBar_ = new StudioSearchFilterBar(
        {[this] { return store_->searchQuery(); }, [this](const QString& text) { store_->setSearchQuery(text); }},
        {[this] { return store_->filterCategory(); }, [this](const QString& raw) { store_->setFilterCategory(raw); }},
        categories_, [](const QString& raw) { return raw; }, [](const QString&) { return std::optional<QString>(); },
        QString::fromUtf8("에러 시그니처 또는 RPD ID 검색..."));
    filterHolder_->addWidget(filterBar_);
    if (hadFocus) filterBar_->setFocus();
}

// Turns one event into what the list draws. It is static and reads nothing but the event, so
// rebuildList() can pass it as the converter for the whole list.
ArchiveListRow StudioSelfHealingLedgerView::row(const SelfHealingEvent& event) {
    ArchiveListRow row;
    row.symbol = QString::fromLatin1(event.isSuccess() ? "checkmark.circle.fill" : "xmark.circle.fill");
    row.symbolColor = resultColor(event);
    row.title = StudioViewKit::text(event.eventId);
    row.tag = StudioViewKit::text(event.faultCategory);
    row.tagOnChip = true;
    row.detail = StudioViewKit::text(event.errorSignature);
    // The event ID makes the row's identifier: an event "E7" becomes
    // "tavrix.self-healing.list.E7". It does not depend on the row's position, so filtering leaves
    // it unchanged.
    row.identifier = QString::fromLatin1(listIdentifier) + QLatin1Char('.') + StudioViewKit::text(event.eventId);
    return row;
}

QString StudioSelfHealingLedgerView::countText() const { return count_->text(); }

void StudioSelfHealingLedgerView::rebuildList() {
    // shown_ is renewed before the fill, because the rows and the selection are both worked out
    // from it; syncListSelection() uses the same vector later.
    shown_ = store_->filteredEvents();
    // Shown over total: 3 events passing the filter out of 12 read "3/12".
    count_->setText(QString::number(shown_.size()) + QLatin1Char('/') + QString::number(store_->events().size()));
    ArchiveList::fill(model_, list_, shown_, store_->selectedEvent(), &StudioSelfHealingLedgerView::row);
}

void StudioSelfHealingLedgerView::syncListSelection() { ArchiveList::select(list_, shown_, store_->selectedEvent()); }

// Builds the whole right side for one event. The caller owns the placing of the returned page;
// header_ is set along the way, so header() refers to the page built last.
QWidget* StudioSelfHealingLedgerView::makeDetail(const SelfHealingEvent& event) {
    std::vector<StudioDetailHeaderView::HeaderAction> actions;
    // Both actions capture the event by value. The parameter refers to the store's selection,
    // which may change while the buttons still exist.
    actions.push_back({QString::fromUtf8(citeTitle), QStringLiteral("quote.bubble.fill"), true, QString(),
                       [this, event] { citeEventInChat(event); }});
    actions.push_back({QString::fromUtf8(copyTitle), QStringLiteral("doc.on.doc"), false, QString(),
                       [this, event] { copyEvent(event); }});
    header_ = new StudioDetailHeaderView(StudioViewKit::text(event.eventId),
                                         StudioViewKit::text(event.timestamp + " · " + event.triggerSource),
                                         StudioViewKit::text(event.result), resultColor(event), std::move(actions));
    // The page shows the notice that is set at this moment. Closing it goes through
    // setCopiedNotice(), which builds the page again without it.
    const auto detail = Kit::detailPage(header_, copiedNotice_, QString::fromLatin1(noticeIdentifier),
                                        [this] { setCopiedNotice(std::nullopt); });
    QVBoxLayout* sections = detail.sections;

    auto* metrics = new QWidget;
    auto* metricRow = new QHBoxLayout(metrics);
    metricRow->setContentsMargins(0, 0, 0, 0);
    metricRow->setSpacing(16);
    const QString prefix = QString::fromLatin1(metricIdentifierPrefix);
    // The three measures share the stretch factor 1, so they divide the row evenly whatever the
    // length of their values.
    metricRow->addWidget(metricItem(QString::fromUtf8("RPD 패턴"), StudioViewKit::text(event.rpdPatternId),
                                    QStringLiteral("lightbulb.fill"), TavrixDesign::Named::yellow(),
                                    prefix + QStringLiteral("rpd")),
                         1);
    metricRow->addWidget(metricItem(QString::fromUtf8("지연 회수"), delayText(event),
                                    QStringLiteral("clock.arrow.circlepath"), TavrixDesign::Named::blue(),
                                    prefix + QStringLiteral("delay")),
                         1);
    metricRow->addWidget(metricItem(QString::fromUtf8("공간 회수"), spaceText(event), QStringLiteral("internaldrive"),
                                    TavrixDesign::Named::purple(), prefix + QStringLiteral("space")),
                         1);
    sections->addWidget(Kit::card(QPalette::Button, 8, 12, metrics));

    const auto signatureBox = Kit::captionedBox(QString::fromUtf8("에러 시그니처"));
    auto* signature = new StudioViewKit::WrappingText(StudioViewKit::text(event.errorSignature),
                                                      TavrixTypography::font(12, QFont::Normal, Design::monospaced));
    applyStudioAccessibility(signature, {QString::fromLatin1(signatureIdentifier), QString::fromUtf8("에러 시그니처")});
    signatureBox.column->addWidget(Kit::card(QPalette::Base, 6, 10, signature));
    sections->addWidget(signatureBox.widget);

    const auto actionsBox = Kit::captionedBox(QString::fromUtf8("수행된 치유 조치"));
    // Numbers the cards in the order the actions were taken: the first is
    // "tavrix.self-healing.action.0", the next ends in 1. An event without actions shows the
    // caption with no cards under it.
    int index = 0;
    for (const auto& action : event.actionsTaken) {
        auto* content = new QWidget;
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(new StudioSymbolLabel(QStringLiteral("checkmark.shield.fill"), 11,
                                             Color::fixed(TavrixDesign::Named::green())),
                       0, Qt::AlignTop);
        auto* text = Kit::selectable(Kit::text(StudioViewKit::text(action), 12));
        row->addWidget(text, 1);
        auto* card = Kit::card(QPalette::Button, 6, 6, content);
        applyStudioAccessibility(card, {QString::fromLatin1(actionIdentifierPrefix) + QString::number(index++),
                                        StudioViewKit::text(action)});
        actionsBox.column->addWidget(card);
    }
    sections->addWidget(actionsBox.widget);
    sections->addStretch(1);
    return detail.page;
}

void StudioSelfHealingLedgerView::rebuildDetail() {
    // The old page goes first, and header_ with it, since the header belongs to that page. If
    // nothing is selected header_ stays null, which is what header() promises.
    StudioViewKit::retire(detailContent_);
    header_ = nullptr;
    const auto& selected = store_->selectedEvent();
    detailContent_ = selected ? makeDetail(*selected)
                              : Kit::emptyDetail(QStringLiteral("cross.case"), QString::fromUtf8(emptyMessage),
                                                 QString::fromLatin1(emptyIdentifier));
    detailLayout_->addWidget(detailContent_);
}

void StudioSelfHealingLedgerView::setCopiedNotice(std::optional<QString> notice) {
    // The notice lives in the view, not in the page, so it survives a rebuild until it is closed
    // or replaced by the next copy.
    copiedNotice_ = std::move(notice);
    rebuildDetail();
}

std::string StudioSelfHealingLedgerView::citation(const SelfHealingEvent& event) {
    std::string actions;
    for (const auto& action : event.actionsTaken) {
        // The separator depends on the text gathered so far: "a" and "b" give "a, b", and an empty
        // first action adds no comma before the next one.
        if (!actions.empty()) actions += ", ";
        actions += action;
    }
    // The closing rule and line feed separate the citation from the draft text that
    // citeEventInChat() puts after it.
    return "[자가치유 원장 인용: " + event.eventId + "]\n카테고리: " + event.faultCategory +
           " | RPD: " + event.rpdPatternId + "\n에러: " + event.errorSignature + "\n조치: " + actions + "\n\n---\n";
}

std::string StudioSelfHealingLedgerView::json(const SelfHealingEvent& event) {
    // The array fixes the member order of the output. It holds pointers into the event, which stay
    // valid because they are used within this call only.
    const std::pair<const char*, const std::string*> members[] = {
        {"event_id", &event.eventId},
        {"timestamp", &event.timestamp},
        {"fault_category", &event.faultCategory},
        {"rpd_pattern_id", &event.rpdPatternId},
        {"error_signature", &event.errorSignature},
        {"result", &event.result},
    };
    std::string out = "{\n";
    for (std::size_t i = 0; i < std::size(members); ++i) {
        out += "  \"";
        out += members[i].first;
        // The keys are plain literals and go out as written; the values come from the ledger and
        // need quoting, or a quote or line feed in an error signature would break the JSON.
        out += "\": " + PlatformJSON::quoted(*members[i].second);
        // The comma is left off after the last member: with six members, i = 5 gets a bare line
        // feed.
        out += i + 1 < std::size(members) ? ",\n" : "\n";
    }
    out += "}";
    return out;
}

QString StudioSelfHealingLedgerView::delayText(const SelfHealingEvent& event) {
    // Not rounded or converted to larger units: 1500 gives "1500ms".
    return QString::number(event.reclaimedMs) + QStringLiteral("ms");
}

QString StudioSelfHealingLedgerView::spaceText(const SelfHealingEvent& event) {
    return QString::number(event.reclaimedBytes) + QStringLiteral(" B");
}

void StudioSelfHealingLedgerView::citeEventInChat(const SelfHealingEvent& event) {
    // Without the conversations the view mode stays as it is too, so the user is not taken to a
    // screen where no citation has arrived.
    if (!conversations_) return;
    // The citation goes in front and the draft already typed is kept after it. Citing a second
    // event puts that one on top of the first.
    conversations_->setPromptDraft(citation(event) + conversations_->promptDraft());
    if (navigation_) navigation_->setActiveViewMode(StudioViewMode::dispatch);
}

void StudioSelfHealingLedgerView::copyEvent(const SelfHealingEvent& event) {
    Kit::copyPlainText(StudioViewKit::text(json(event)));
    // The notice text is made from the event before the page is rebuilt. That rebuild retires the
    // button whose action may own this event, so the event should not be read after this call.
    setCopiedNotice(StudioViewKit::text(event.eventId) + QString::fromUtf8(" 이벤트 JSON 복사됨"));
}

} // namespace tavrix
