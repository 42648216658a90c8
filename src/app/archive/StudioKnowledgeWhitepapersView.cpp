/*
 * Shows a store's papers as a filtered list beside the selected paper, and carries out two actions
 * on that paper. Input goes one way: the search field, the category chips and a chosen row write
 * to the store, and the handlers registered in the constructor read the result back and rebuild
 * the list or the detail. The filtered papers are kept in shown_, which the rows, the count and
 * the highlight share, so it is refreshed before the list is filled. The copy notice is not in the
 * store, so changing it rebuilds the detail directly.
 */
#include "app/archive/StudioKnowledgeWhitepapersView.hpp"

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

// The raw value is both what the filter bar hands back and what the user reads on the header
// badge, so a category has one spelling on this page.
QString categoryRaw(WhitepaperCategory category) { return QString::fromUtf8(WhitepaperCategories::rawValue(category)); }

} // namespace

// The sidebar is built first because the handlers and the two rebuild calls use the widgets it
// creates, and detailLayout_ must be set before rebuildDetail() adds to it.
StudioKnowledgeWhitepapersView::StudioKnowledgeWhitepapersView(StudioConversations& conversations,
                                                               StudioNavigation& navigation, WhitepaperStore* store,
                                                               QWidget* parent)
    : QWidget(parent), store_(store ? store : &WhitepaperStore::shared()), conversations_(&conversations),
      navigation_(&navigation) {
    setObjectName(QString::fromLatin1(identifier));
    detailLayout_ = Kit::masterDetail(this, makeSidebar());

    // Changes made to the store from elsewhere arrive here too, so the callbacks that write to the
    // store leave the widgets alone.
    Kit::followStore<WhitepaperStore>(this, store_,
                                      {&WhitepaperStore::whitepapersChanged, &WhitepaperStore::searchQueryChanged,
                                       &WhitepaperStore::selectedCategoryChanged,
                                       &WhitepaperStore::selectedPaperChanged},
                                      {[this] { rebuildList(); },
                                       [this] {
                                           // The bar reads its query and category through
                                           // callbacks, so it has to be told to look again when
                                           // the store's values moved without it.
                                           filterBar_->refresh();
                                           rebuildList();
                                       },
                                       [this] {
                                           // A new selection moves the highlight without refilling
                                           // the rows; the detail is built anew.
                                           syncListSelection();
                                           rebuildDetail();
                                       }});
    // The handlers answer later changes. What the store already holds has to be drawn once here.
    rebuildList();
    rebuildDetail();
}

QWidget* StudioKnowledgeWhitepapersView::makeSidebar() {
    const auto [sidebar, column] = Kit::sidebar();
    auto head = Kit::sidebarHead(QStringLiteral("books.vertical.fill"), QString::fromUtf8("지식·백서 서고"),
                                 TavrixDesign::Named::purple(), QString::fromLatin1(countIdentifier),
                                 QString::fromLatin1(refreshIdentifier), [this] { store_->reloadWhitepapers(); });
    count_ = head.count;
    QStringList categories;
    for (const auto category : WhitepaperCategories::allCases)
        categories << categoryRaw(category);
    filterBar_ = new StudioSearchFilterBar(
        {[this] { return store_->searchQuery(); }, [this](const QString& text) { store_->setSearchQuery(text); }},
        {[this] { return categoryRaw(store_->selectedCategory()); },
         [this](const QString& raw) {
             // Text that names no category leaves the store's filter as it was.
             if (const auto category = WhitepaperCategories::fromRaw(raw.toStdString())) {
                 store_->setSelectedCategory(*category);
             }
         }},
        categories, [](const QString& raw) { return raw; },
        [](const QString& raw) -> std::optional<QString> {
            const auto category = WhitepaperCategories::fromRaw(raw.toStdString());
            if (!category) return std::nullopt;
            return QString::fromLatin1(WhitepaperCategories::icon(*category));
        },
        QString::fromUtf8("백서 제목 또는 내용 검색..."));
    head.column->addWidget(filterBar_);
    column->addWidget(head.widget);
    column->addWidget(Kit::divider());

    model_ = new ArchiveListModel(this);
    // Choosing a row just records the paper in the store; the highlight and the detail follow from
    // the store's signal.
    list_ =
        ArchiveList::makeChoosingView(model_, QString::fromLatin1(listIdentifier), QString::fromUtf8("백서 목록"), this,
                                      shown_, [this](const WhitepaperItem& paper) { store_->setSelectedPaper(paper); });
    column->addWidget(list_, 1);
    return sidebar;
}

ArchiveListRow StudioKnowledgeWhitepapersView::row(const WhitepaperItem& paper) {
    ArchiveListRow row;
    row.symbol = QString::fromLatin1(WhitepaperCategories::icon(paper.category));
    row.symbolColor = TavrixDesign::Named::purple();
    row.title = StudioViewKit::text(paper.title);
    row.tag = StudioViewKit::text(paper.dateString);
    row.detail = StudioViewKit::text(paper.summary);
    // The filename tells the rows apart: a paper stored as a.md gets tavrix.whitepapers.list.a.md.
    row.identifier = QString::fromLatin1(listIdentifier) + QLatin1Char('.') + StudioViewKit::text(paper.filename);
    return row;
}

// Replaces shown_ before filling the list from it, and passes the store's selection along so that
// the refilled list can mark it again.
void StudioKnowledgeWhitepapersView::rebuildList() {
    shown_ = store_->filteredWhitepapers();
    // Shown over total: with 3 of 12 papers passing the filters the label reads 3/12, and with an
    // empty store 0/0.
    count_->setText(QString::number(shown_.size()) + QLatin1Char('/') + QString::number(store_->whitepapers().size()));
    ArchiveList::fill(model_, list_, shown_, store_->selectedPaper(), &StudioKnowledgeWhitepapersView::row);
}

void StudioKnowledgeWhitepapersView::syncListSelection() {
    ArchiveList::select(list_, shown_, store_->selectedPaper());
}

QWidget* StudioKnowledgeWhitepapersView::makeDetail(const WhitepaperItem& paper) {
    std::vector<StudioDetailHeaderView::HeaderAction> actions;
    // Both actions hold their own copy of the paper: the argument refers to the store's selected
    // paper, which can be replaced while these buttons still exist.
    actions.push_back({QString::fromUtf8(citeTitle), QStringLiteral("quote.bubble.fill"), true, QString(),
                       [this, paper] { citePaperInChat(paper); }});
    actions.push_back({QString::fromUtf8(copyTitle), QStringLiteral("doc.on.doc"), false, QString(),
                       [this, paper] { copyPaper(paper); }});
    header_ =
        new StudioDetailHeaderView(StudioViewKit::text(paper.title), StudioViewKit::text(paper.fullPath),
                                   categoryRaw(paper.category), TavrixDesign::Named::purple(), std::move(actions));
    // Dismissing the notice rebuilds this page through setCopiedNotice(). Choosing another paper
    // does not clear it: it stays until it is dismissed or the next copy replaces it.
    const auto detail = Kit::detailPage(header_, copiedNotice_, QString::fromLatin1(noticeIdentifier),
                                        [this] { setCopiedNotice(std::nullopt); });

    auto* summary = new StudioViewKit::WrappingText(StudioViewKit::text(paper.summary), TavrixTypography::font(13));
    summary->setLineSpacing(4);
    applyStudioAccessibility(summary, {QString::fromLatin1(summaryIdentifier), QString::fromUtf8("핵심 요약")});
    const auto summaryBox = Kit::captionedBox(QString::fromUtf8("핵심 요약"));
    summaryBox.column->addWidget(summary);
    detail.sections->addWidget(Kit::card(QPalette::Button, 8, 12, summaryBox.widget));

    auto* content = new StudioViewKit::WrappingText(StudioViewKit::text(paper.rawContent),
                                                    TavrixTypography::font(12, QFont::Normal, Design::monospaced));
    applyStudioAccessibility(content, {QString::fromLatin1(contentIdentifier), QString::fromUtf8("정본 백서 전문")});
    const auto contentBox = Kit::captionedBox(QString::fromUtf8("정본 백서 전문 (") +
                                              StudioViewKit::text(paper.filename) + QLatin1Char(')'));
    contentBox.column->addWidget(Kit::card(QPalette::Base, 8, 12, content, true));
    detail.sections->addWidget(contentBox.widget);
    detail.sections->addStretch(1);
    return detail.page;
}

void StudioKnowledgeWhitepapersView::rebuildDetail() {
    // The old content may hold the button being handled: out of the tree now, destroyed later.
    StudioViewKit::retire(detailContent_);
    // A plain pointer into the content just retired, so it is cleared before anyone can follow it.
    // makeDetail() sets it again; with no paper selected it stays null.
    header_ = nullptr;
    const auto& selected = store_->selectedPaper();
    detailContent_ = selected ? makeDetail(*selected)
                              : Kit::emptyDetail(QStringLiteral("books.vertical"), QString::fromUtf8(emptyMessage),
                                                 QString::fromLatin1(emptyIdentifier));
    detailLayout_->addWidget(detailContent_);
}

// The notice is drawn as part of the detail page, so a change of it needs a rebuild to show or
// vanish.
void StudioKnowledgeWhitepapersView::setCopiedNotice(std::optional<QString> notice) {
    copiedNotice_ = std::move(notice);
    rebuildDetail();
}

std::string StudioKnowledgeWhitepapersView::citation(const WhitepaperItem& paper) {
    return "[정본 백서 인용: " + paper.title + "]\n경로: " + paper.fullPath + "\n요약: " + paper.summary + "\n\n---\n";
}

// The citation goes in front of the draft and what was typed is kept: a draft of "hello" ends up
// after the "---" line. Citing a second paper puts that one first. Without conversations nothing
// happens, not even the change of screen; without navigation the draft is still written.
void StudioKnowledgeWhitepapersView::citePaperInChat(const WhitepaperItem& paper) {
    if (!conversations_) return;
    conversations_->setPromptDraft(citation(paper) + conversations_->promptDraft());
    if (navigation_) navigation_->setActiveViewMode(StudioViewMode::dispatch);
}

// Copies the stored text rather than the text on screen. The notice rebuilds the detail, which
// retires the button that was clicked, so it comes last.
void StudioKnowledgeWhitepapersView::copyPaper(const WhitepaperItem& paper) {
    Kit::copyPlainText(StudioViewKit::text(paper.rawContent));
    setCopiedNotice(StudioViewKit::text(paper.filename) + QString::fromUtf8(" 백서 복사됨"));
}

} // namespace tavrix
