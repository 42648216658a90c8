// The dictionary page by identifier: rows and header count, the detail's fallbacks, the alias
// line and the sources box, the concept map swap, registration's button, the review box with
// its edit form, banner and dismissal, and the Studio stage reaching the page.
#include "app/archive/ArchiveListModel.hpp"
#include "app/archive/StudioAgentDictionaryModel.hpp"
#include "app/archive/StudioAgentDictionaryView.hpp"
#include "app/archive/StudioLedgerHubView.hpp"
#include "app/design/TavrixIcons.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioPlainButton.hpp"
#include "app/kit/StudioSearchFilterBar.hpp"
#include "app/store/TavrixConnotationEngine.hpp"
#include "app/studio/frame/CognitiveDecisionLayoutView.hpp"
#include "app/support/StudioStoreSettle.hpp"
#include "app/support/StudioViewFixture.hpp"
#include "runtime/dictionary/AgentDictionaryStore.hpp"
#include "support/dictionary/DictionaryFixtures.hpp"

#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QTest>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using DictionaryView = StudioAgentDictionaryView;

bool dictionaryViewSettle(const StudioAgentDictionaryModel& model) {
    if (!test::settleUntil([&] { return !(model.isBusy()); }, std::chrono::seconds(20))) return false;
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// The texts of the labels under `root` that are shown.
QStringList dictionaryViewTexts(const QWidget& root) {
    QStringList texts;
    for (auto* label : root.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&root)) texts << label->text();
    }
    return texts;
}

// The list row of entry `id` (its identifier is the row prefix and the id), if it is listed.
std::optional<int> dictionaryRow(const DictionaryView& view, const char* id) {
    const auto* rows = static_cast<const ArchiveListModel*>(view.entryList()->model());
    return rows->rowOf(QString::fromLatin1(DictionaryView::rowIdentifierPrefix) + QString::fromLatin1(id));
}

// What the row of entry `id` shows: the term, the verb, the status and the meaning.
QStringList dictionaryRowTexts(const DictionaryView& view, const char* id) {
    const auto row = dictionaryRow(view, id);
    if (!row) return {};
    const auto& shown =
        static_cast<const ArchiveListModel*>(view.entryList()->model())->rows()[static_cast<std::size_t>(*row)];
    return {shown.title, shown.tag, shown.badge, shown.detail};
}

// Whether the row of entry `id` is the list's selected row.
bool dictionaryRowSelected(const DictionaryView& view, const char* id) {
    const auto row = dictionaryRow(view, id);
    const auto* list = view.entryList();
    return row && list->currentIndex().row() == *row &&
           list->selectionModel()->isSelected(list->model()->index(*row, 0));
}

// A mouse click on the row of entry `id`.
void clickDictionaryRow(DictionaryView& view, const char* id) {
    const auto row = dictionaryRow(view, id);
    ASSERT_TRUE(row.has_value()) << id;
    auto* list = view.entryList();
    const auto index = list->model()->index(*row, 0);
    list->scrollTo(index);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(index).center());
}

class StudioAgentDictionaryViewTest : public test::StudioViewTest {
  protected:
    void SetUp() override {
        auto bare = test::dictionaryEntry("candidate.bare", "bare term");
        bare["status"] = "candidate";
        bare["meaning"] = "";
        bare["cognitive"] = "";
        auto other = test::dictionaryEntry("candidate.other", "other term", {"other alias"});
        other["status"] = "candidate";
        const fs::path ledger = AgentDictionaryStore::defaultLedgerLocation();
        test::makeDirectory(ledger.parent_path());
        test::writeJSON(
            ledger,
            test::ledgerDocument({bare, other}, AgentDictionaryStore(std::nullopt, std::nullopt).canonical().version));
    }
    std::unique_ptr<DictionaryView> shownView() {
        auto view = std::make_unique<DictionaryView>(engine);
        view->resize(1200, 800);
        view->show();
        EXPECT_TRUE(dictionaryViewSettle(view->model()));
        return view;
    }
    static QWidget* detail(const DictionaryView& view) { return find(view, DictionaryView::detailIdentifier); }
    static void click(const DictionaryView& view, const QString& name) {
        auto* button = find<QAbstractButton>(view, name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        button->click();
    }

    TavrixConnotationEngine engine;
};

// Rows by id under a count, the empty meaning's row text and lens fallbacks, no alias line for
// an entry without aliases; a selection the filter hides still shows, with no row highlighted.
TEST_F(StudioAgentDictionaryViewTest, ListAndDetail) {
    auto view = shownView();
    auto& model = view->model();
    const auto total = model.dictionaryEntries().size();
    EXPECT_EQ(find<QLabel>(*view, DictionaryView::countIdentifier)->text(),
              QString::number(total) + QString::fromUtf8("개 항목"));
    // The rows are painted, not built: no widget stands for one.
    EXPECT_EQ(find(*view, QStringLiteral("tavrix.dictionary.row.candidate.bare")), nullptr);
    ASSERT_TRUE(dictionaryRow(*view, "candidate.bare").has_value());
    EXPECT_EQ(view->entryList()->model()->rowCount(), static_cast<int>(total));
    EXPECT_TRUE(dictionaryRowTexts(*view, "candidate.bare").contains(QString::fromUtf8("미정의 검토 후보")));
    EXPECT_TRUE(dictionaryRowTexts(*view, "candidate.bare").contains(QString::fromUtf8("후보")));

    clickDictionaryRow(*view, "candidate.bare");
    dictionaryViewSettle(model);
    auto texts = dictionaryViewTexts(*detail(*view));
    EXPECT_TRUE(texts.contains(QString::fromUtf8("정의되지 않음 (검토 필요)")));
    EXPECT_TRUE(texts.contains(QString::fromUtf8("작업 기억 부하 완화 및 RPD 멘탈 모델 강화 (인지 마찰 0)")));
    EXPECT_TRUE(texts.contains(QString::fromUtf8("• test:source")));
    EXPECT_TRUE(texts.contains(QString::fromUtf8("정본 출처 (Canonical Sources)")));
    for (const auto& text : texts)
        EXPECT_FALSE(text.startsWith(QString::fromUtf8("별칭: "))) << text.toStdString();
    EXPECT_NE(find(*detail(*view), DictionaryView::reviewIdentifier), nullptr);
    EXPECT_TRUE(dictionaryRowSelected(*view, "candidate.bare"));

    model.setSelectedCategory(DictionaryCategory::accepted);
    dictionaryViewSettle(model);
    EXPECT_FALSE(dictionaryRow(*view, "candidate.bare").has_value());
    EXPECT_TRUE(dictionaryViewTexts(*detail(*view)).contains(QStringLiteral("bare term")));
    EXPECT_GT(view->entryList()->model()->rowCount(), 0);
    EXPECT_FALSE(view->entryList()->selectionModel()->hasSelection());

    model.setSelectedCategory(DictionaryCategory::all);
    dictionaryViewSettle(model);
    clickDictionaryRow(*view, "candidate.other");
    dictionaryViewSettle(model);
    EXPECT_TRUE(dictionaryViewTexts(*detail(*view)).contains(QString::fromUtf8("별칭: other alias")));

    model.setSelectedEntryId(std::string("gone"));
    dictionaryViewSettle(model);
    EXPECT_TRUE(dictionaryViewTexts(*detail(*view)).contains(QString::fromUtf8(DictionaryView::emptyDetail)));
}

// An entry without sources shows no sources box.
TEST_F(StudioAgentDictionaryViewTest, NoSourcesNoBox) {
    auto view = shownView();
    auto entry = view->model().dictionaryEntries().front();
    entry.sources.clear();
    view->model().setSelectedEntryId(entry.id);
    view->model().adoptEntries({entry});
    dictionaryViewSettle(view->model());
    const auto texts = dictionaryViewTexts(*detail(*view));
    EXPECT_TRUE(texts.contains(QString::fromStdString(entry.term)));
    EXPECT_FALSE(texts.contains(QString::fromUtf8("정본 출처 (Canonical Sources)")));
}

// A status that is "accepted" only in another case is a candidate: listed under "검토 후보",
// badged "후보", with the review box; "accepted" itself is badged "채택" with none.
TEST_F(StudioAgentDictionaryViewTest, CaseDifferentStatusIsACandidate) {
    auto view = shownView();
    auto& model = view->model();
    auto capital = model.dictionaryEntries().front();
    capital.id = "capital.accepted";
    capital.status = "Accepted";
    auto accepted = capital;
    accepted.id = "plain.accepted";
    accepted.status = "accepted";
    model.adoptEntries({capital, accepted});
    model.setSelectedCategory(DictionaryCategory::candidate);
    model.setSelectedEntryId(capital.id);
    dictionaryViewSettle(model);
    ASSERT_TRUE(dictionaryRow(*view, "capital.accepted").has_value());
    EXPECT_TRUE(dictionaryRowTexts(*view, "capital.accepted").contains(QString::fromUtf8("후보")));
    EXPECT_FALSE(dictionaryRowTexts(*view, "capital.accepted").contains(QString::fromUtf8("채택")));
    EXPECT_FALSE(dictionaryRow(*view, "plain.accepted").has_value());
    EXPECT_NE(find(*detail(*view), DictionaryView::reviewIdentifier), nullptr);

    model.setSelectedCategory(DictionaryCategory::all);
    model.setSelectedEntryId(accepted.id);
    dictionaryViewSettle(model);
    ASSERT_TRUE(dictionaryRow(*view, "plain.accepted").has_value());
    EXPECT_TRUE(dictionaryRowTexts(*view, "plain.accepted").contains(QString::fromUtf8("채택")));
    EXPECT_TRUE(dictionaryRowSelected(*view, "plain.accepted"));
    EXPECT_EQ(find(*detail(*view), DictionaryView::reviewIdentifier), nullptr);
}

// The concept map replaces list and detail and shows its loading line while there is no file;
// another category brings the list back with the selection kept.
TEST_F(StudioAgentDictionaryViewTest, ConceptMapSwap) {
    auto view = shownView();
    const auto selected = view->model().selectedEntryId();
    auto* chip = find<QAbstractButton>(*view, QString::fromLatin1(StudioSearchFilterBar::chipIdentifierPrefix) +
                                                  QString::fromUtf8("개념 관계망"));
    ASSERT_NE(chip, nullptr);
    chip->click();
    dictionaryViewSettle(view->model());
    auto* page = find(*view, DictionaryView::conceptMapIdentifier);
    ASSERT_TRUE(page->isVisible());
    EXPECT_FALSE(detail(*view)->isVisible());
    EXPECT_EQ(page->findChild<QPlainTextEdit*>()->toPlainText(), QString::fromUtf8(DictionaryView::conceptMapLoading));
    view->model().setSelectedCategory(DictionaryCategory::candidate);
    dictionaryViewSettle(view->model());
    EXPECT_FALSE(page->isVisible());
    EXPECT_TRUE(detail(*view)->isVisible());
    EXPECT_EQ(view->model().selectedEntryId(), selected);
}

// The extract button follows the field: blank input keeps it disabled.
TEST_F(StudioAgentDictionaryViewTest, ExtractButtonFollowsField) {
    auto view = shownView();
    auto* field = find<QLineEdit>(*view, DictionaryView::termFieldIdentifier);
    auto* extract = find<QAbstractButton>(*view, DictionaryView::extractIdentifier);
    EXPECT_FALSE(extract->isEnabled());
    QTest::keyClicks(field, QStringLiteral("  "));
    EXPECT_FALSE(extract->isEnabled());
    QTest::keyClicks(field, QStringLiteral("x"));
    EXPECT_TRUE(extract->isEnabled());
}

// The review box: the edit toggle opens the form with the entry's values, typed values save
// and approve, the banner reports it and its dismiss button hides it; an accepted entry shows
// neither box nor form.
TEST_F(StudioAgentDictionaryViewTest, ReviewEditSaveAndBanner) {
    auto view = shownView();
    auto& model = view->model();
    clickDictionaryRow(*view, "candidate.other");
    dictionaryViewSettle(model);
    EXPECT_FALSE(find(*view, DictionaryView::bannerIdentifier)->isVisible());
    click(*view, DictionaryView::editIdentifier);
    dictionaryViewSettle(model);
    auto* meaning = find<QLineEdit>(*view, QStringLiteral("tavrix.dictionary.edit.meaning"));
    ASSERT_NE(meaning, nullptr);
    EXPECT_EQ(meaning->text(), QStringLiteral("other term meaning"));
    for (const char* name : {"procedure", "condition", "purpose", "cognitive"})
        EXPECT_NE(find(*view, QStringLiteral("tavrix.dictionary.edit.") + QLatin1String(name)), nullptr) << name;
    meaning->clear();
    QTest::keyClicks(meaning, QStringLiteral("edited meaning"));
    click(*view, DictionaryView::saveIdentifier);
    ASSERT_TRUE(dictionaryViewSettle(model));
    auto* banner = find(*view, DictionaryView::bannerIdentifier);
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->accessibleName(), QString::fromUtf8("용어 'other term'의 5-Lens 메타데이터가 저장되고 공식 "
                                                          "채택되었습니다. (전체 및 채택 탭에서 조회 가능)"));
    EXPECT_EQ(model.selectedEntry()->meaning, "edited meaning");
    EXPECT_EQ(find(*view, DictionaryView::reviewIdentifier), nullptr);
    EXPECT_EQ(find(*view, QStringLiteral("tavrix.dictionary.edit.meaning")), nullptr);
    EXPECT_TRUE(dictionaryViewTexts(*detail(*view)).contains(QString::fromUtf8("채택")));
    click(*view, DictionaryView::bannerDismissIdentifier);
    EXPECT_FALSE(banner->isVisible());
    EXPECT_FALSE(model.bannerFeedback());
}

// Every symbol the page draws is in the icon table.
TEST(StudioAgentDictionarySymbolsTest, SymbolsAreInTheTable) {
    const auto names = TavrixIcons::symbolNames();
    QStringList used{QStringLiteral("checkmark.circle.fill"), QStringLiteral("xmark"), QStringLiteral("pencil"),
                     QStringLiteral("trash"), QStringLiteral("clock.arrow.circlepath")};
    for (const auto category : DictionaryCategories::allCases)
        used << QString::fromUtf8(DictionaryCategories::icon(category));
    for (const auto& symbol : used)
        EXPECT_TRUE(names.contains(symbol)) << symbol.toStdString();
}

// The Studio's knowledge screen shows the archive hub, on the dictionary tab for the
// codification sub-pages; the audit layout keeps its own page.
TEST_F(StudioAgentDictionaryViewTest, StageShowsDictionary) {
    auto store = makeStore();
    CognitiveDecisionLayoutView layout(*store, engine);
    layout.show();
    EXPECT_EQ(studioStagePage(StudioViewMode::knowledge, CognitiveLayoutPreset::knowledgeAtelier),
              StudioStagePage::archive);
    EXPECT_EQ(studioStagePage(StudioViewMode::knowledge, CognitiveLayoutPreset::forensicLedger),
              StudioStagePage::audit);
    store->navigation().navigate(StudioSubScene::knowledgeCodify);
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    auto* hub = qobject_cast<StudioLedgerHubView*>(layout.stage()->pageWidget());
    ASSERT_NE(hub, nullptr);
    EXPECT_EQ(hub->selectedTab(), KnowledgePrimaryTab::dictionary);
    auto* page = qobject_cast<DictionaryView*>(hub->tabView());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(dictionaryViewSettle(page->model()));
    EXPECT_FALSE(page->model().dictionaryEntries().empty());
}

} // namespace
} // namespace tavrix
