// The sub-page navigation: each screen's name and sub-pages, the page headers and their sub-page
// menus, and the bar a page's maker gives it, over a real store in the sandbox.
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioPageChrome.hpp"
#include "app/orient/StudioOrientView.hpp"
#include "app/pipeline/StudioPipelineCanvasView.hpp"
#include "app/studio/frame/StudioSubsceneNavigation.hpp"
#include "app/support/StudioViewFixture.hpp"

#include <QAccessible>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QToolButton>

namespace tavrix::StudioSubsceneNavigationTests {
namespace {

using NavScreen = StudioViewMode;
using NavPage = StudioSubScene;

// Keeps the order of entries(), so a comparison with a QStringList checks the order of the menu as
// well as its wording.
QStringList entryTitles(const StudioSubsceneNavigation& menu) {
    QStringList titles;
    for (auto* entry : menu.entries())
        titles << entry->text();
    return titles;
}

// Adds nothing to the shared view fixture but a suite name of its own; makeStore() comes from the
// base. StudioScreenTest below is a plain TEST because studioScreen() needs a mode and no store.
class StudioNavigationTest : public test::StudioViewTest {};

TEST(StudioScreenTest, NamesAndDestinations) {
    struct Row {
        NavScreen mode;
        const char* name;
        // Compared as a whole vector, so a page that is added, dropped or moved within a screen
        // fails its row. The order matters beyond this test: the first page gives a menu its title
        // while another screen is shown.
        std::vector<NavPage> destinations;
    };
    const Row rows[] = {
        {NavScreen::dispatch,
         "대화",
         {NavPage::dispatchACP, NavPage::dispatchComposer, NavPage::dispatchModelRouter, NavPage::dispatchStream}},
        {NavScreen::orient,
         "나침반",
         {NavPage::orientOverview, NavPage::orientFacts, NavPage::orientGaps, NavPage::orientHypothesis,
          NavPage::orientInventory}},
        {NavScreen::pipeline, "지도", {NavPage::pipelineCanvas, NavPage::pipelinePayload, NavPage::pipelineControl}},
        {NavScreen::knowledge,
         "보관함",
         {NavPage::knowledgeSearch, NavPage::knowledgeSkills, NavPage::knowledgeWhitepapers,
          NavPage::knowledgeSelfHealing, NavPage::knowledgeCodify, NavPage::knowledgeMatrix, NavPage::knowledgeLog}},
        {NavScreen::settings,
         "설정",
         {NavPage::settingsServices, NavPage::settingsRawFiles, NavPage::settingsBridges, NavPage::settingsPerformance,
          NavPage::settingsGovernance}},
    };
    for (const auto& row : rows) {
        const auto screen = studioScreen(row.mode);
        EXPECT_EQ(screen.name, QString::fromUtf8(row.name));
        // Streams the screen's name because the loop sets no trace; without it a failure would not
        // tell which row broke.
        EXPECT_EQ(screen.destinations, row.destinations) << row.name;
    }
}

// A menu has two sources of text. With the router page of the conversation active, the orient
// menu's button shows orient's own first page, "작업 현황", while its accessibility value names the
// page the store is really on, "실행할 AI".
TEST_F(StudioNavigationTest, MenuOfAnotherScreenShowsItsFirstPage) {
    auto store = makeStore();
    store->navigation().navigate(NavPage::dispatchModelRouter);
    StudioSubsceneNavigation orient(store->navigation(), NavScreen::orient);
    EXPECT_EQ(orient.button()->objectName(), "tavrix.subscene-menu.orient");
    EXPECT_EQ(orient.button()->text(), "작업 현황");
    EXPECT_EQ(orient.button()->accessibleName(), "나침반 하위 페이지");
    EXPECT_EQ(studioAccessibilityValue(orient.button()), "실행할 AI");
    EXPECT_EQ(entryTitles(orient),
              (QStringList{"작업 현황", "확인한 사실", "확인할 항목", "검토할 가설", "기능 목록"}));
    for (auto* entry : orient.entries())
        EXPECT_FALSE(entry->isChecked()) << entry->text().toStdString();

    // Built while the conversation is active and kept alive on purpose: the navigation to the log
    // page further down must reach this menu without it being built again.
    StudioSubsceneNavigation knowledge(store->navigation(), NavScreen::knowledge);
    StudioSubsceneNavigation pipeline(store->navigation(), NavScreen::pipeline);
    EXPECT_EQ(knowledge.entries().size(), 7u);
    EXPECT_EQ(pipeline.entries().size(), 3u);
    EXPECT_EQ(knowledge.button()->objectName(), "tavrix.subscene-menu.knowledge");

    // The conversation menu checks its active page, and follows the store.
    StudioSubsceneNavigation dispatch(store->navigation(), NavScreen::dispatch);
    EXPECT_EQ(dispatch.button()->text(), "실행할 AI");
    EXPECT_EQ(dispatch.button()->accessibleName(), "대화 하위 페이지");
    // Compares two booleans for each entry, so it demands the check mark on the router entry and
    // its absence on the others in one line.
    for (auto* entry : dispatch.entries())
        EXPECT_EQ(entry->isChecked(), entry->objectName() == "tavrix.subscene.dispatch.router");
    // Leaves the conversation for the last page of another screen, with both menus already built.
    // The knowledge menu must now show and check that page, and the conversation menu must drop
    // "실행할 AI" for its first page, "연결된 세션", while its accessibility value moves on to "작업 기록".
    store->navigation().navigate(NavPage::knowledgeLog);
    EXPECT_EQ(knowledge.button()->text(), "작업 기록");
    // The log page is the last of the seven knowledge destinations, so its entry is the one at the
    // back.
    EXPECT_TRUE(knowledge.entries().back()->isChecked());
    EXPECT_EQ(dispatch.button()->text(), "연결된 세션");
    EXPECT_EQ(studioAccessibilityValue(dispatch.button()), "작업 기록");
}

// Choosing an entry asks the store, also for the page already shown.
TEST_F(StudioNavigationTest, ChoosingAnEntryNavigates) {
    auto store = makeStore();
    StudioSubsceneNavigation dispatch(store->navigation(), NavScreen::dispatch);
    // Counts emissions rather than changes of value. That is what lets the test see the second
    // trigger, which leaves the active page as it was.
    QSignalSpy pages(&store->navigation(), &StudioNavigation::activeSubSceneChanged);
    // Looks the action up by object name among the menu's children, so the entries must be
    // parented under the menu and keep these names.
    auto* router = dispatch.menu()->findChild<QAction*>("tavrix.subscene.dispatch.router");
    ASSERT_NE(router, nullptr);
    router->trigger();
    EXPECT_EQ(store->navigation().activeSubScene(), NavPage::dispatchModelRouter);
    EXPECT_EQ(pages.size(), 1);
    router->trigger();
    EXPECT_EQ(store->navigation().activeSubScene(), NavPage::dispatchModelRouter);
    EXPECT_EQ(pages.size(), 2);
    // Triggering a checkable action can flip its check mark. After two triggers the entry must
    // still be checked, because the mark stands for the page shown and not for the number of
    // clicks.
    EXPECT_TRUE(router->isChecked());

    StudioSubsceneNavigation pipeline(store->navigation(), NavScreen::pipeline);
    // The conversation is still the active screen here, so this entry has to change the screen as
    // well as the sub-page.
    pipeline.menu()->findChild<QAction*>("tavrix.subscene.pipeline.payload")->trigger();
    EXPECT_EQ(store->navigation().activeViewMode(), NavScreen::pipeline);
    EXPECT_EQ(store->navigation().activeSubScene(), NavPage::pipelinePayload);
}

TEST_F(StudioNavigationTest, HeaderShowsItsDetailOnlyWhenThereIsOne) {
    auto store = makeStore();
    // Covers both ways of having no detail: an optional without a value and an optional holding an
    // empty string. Neither may create a detail label, so callers of detailLabel() must expect
    // null.
    for (const auto& detail : {std::optional<QString>(), std::optional<QString>(QString())}) {
        StudioPageHeader header(QStringLiteral("나침반"), detail);
        EXPECT_EQ(header.titleLabel()->text(), "나침반");
        EXPECT_EQ(header.detailLabel(), nullptr);
        // Assistive technology reads the title as a heading, by its own name.
        auto* accessible = QAccessible::queryAccessibleInterface(header.titleLabel());
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), QAccessible::Heading);
        EXPECT_EQ(accessible->text(QAccessible::Name), "나침반");
    }
    // Other labels keep their own role.
    QLabel plain(QStringLiteral("x"));
    EXPECT_NE(QAccessible::queryAccessibleInterface(&plain)->role(), QAccessible::Heading);
    StudioPageNavigationHeader empty(store->navigation(), NavScreen::orient, QString());
    EXPECT_EQ(empty.header()->titleLabel()->text(), "나침반");
    EXPECT_EQ(empty.header()->detailLabel(), nullptr);
    // The search is recursive, so a count of one means the title is the sole QLabel in the whole
    // bar: no blank detail label is left in the header, and the menu side adds none.
    EXPECT_EQ(empty.findChildren<QLabel*>().size(), 1);

    // Five characters repeated 60 times make 300, a text meant to need several lines in a bar 700
    // wide. The label must hold it in full and wrap it, not shorten it.
    const QString long_ = QString(QStringLiteral("긴 설명 ")).repeated(60);
    StudioPageNavigationHeader bar(store->navigation(), NavScreen::pipeline, long_);
    // Sized and shown before any geometry is read, since a layout places its widgets when their
    // parent is shown. Without this the positions compared below would not be those of a laid-out
    // bar.
    bar.resize(700, 200);
    bar.show();
    ASSERT_NE(bar.header()->detailLabel(), nullptr);
    EXPECT_EQ(bar.header()->titleLabel()->text(), "지도");
    EXPECT_EQ(bar.header()->detailLabel()->text(), long_);
    EXPECT_TRUE(bar.header()->detailLabel()->wordWrap());
    // The menu sits at the trailing end of the bar.
    EXPECT_GT(bar.navigation()->geometry().left(), bar.header()->geometry().right());
    EXPECT_EQ(bar.navigation()->button()->objectName(), "tavrix.subscene-menu.pipeline");
}

// The orient and map pages carry the bar their placer's maker makes: the screen's name, the
// page's own detail and the screen's sub-page menu; a page made without a maker has none.
TEST_F(StudioNavigationTest, PagesCarryTheBarTheirMakerMakes) {
    auto store = makeStore();
    struct Row {
        const char* label;
        // Returns a plain QWidget so that two unrelated view classes fit one table. The functions
        // capture the local store by reference, so they may run only while it lives.
        std::function<std::unique_ptr<QWidget>(const StudioPageBarMaker&)> page;
        NavScreen screen;
        const char* name;
        const char* detail;
    };
    const Row rows[] = {
        {"orient",
         [&](const StudioPageBarMaker& bar) {
             return std::make_unique<StudioOrientView>(store->navigation(), store->conversations(), store->history(),
                                                       store->execution(), SystemClock::shared(), nullptr, bar);
         },
         NavScreen::orient, "나침반", StudioOrientView::headerDetail},
        {"pipeline",
         [&](const StudioPageBarMaker& bar) {
             return std::make_unique<StudioPipelineCanvasView>(store.get(), std::nullopt, nullptr, bar);
         },
         NavScreen::pipeline, "지도", StudioPipelineCanvasView::detail},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // The maker is bound to the navigation and the screen here, and the page calls it. The
        // page itself never has to know which screen's menu it carries.
        const auto placed = row.page(StudioPageNavigationHeader::maker(store->navigation(), row.screen));
        const auto bars = placed->findChildren<StudioPageNavigationHeader*>();
        ASSERT_EQ(bars.size(), 1);
        // The bar must be a direct child of the page, which also makes the page its owner: it goes
        // when the page is destroyed.
        EXPECT_EQ(bars.front()->parentWidget(), placed.get());
        EXPECT_EQ(bars.front()->header()->titleLabel()->text(), QString::fromUtf8(row.name));
        ASSERT_NE(bars.front()->header()->detailLabel(), nullptr);
        EXPECT_EQ(bars.front()->header()->detailLabel()->text(), QString::fromUtf8(row.detail));
        // The expected name is the menu prefix followed by the screen's raw value; for orient that
        // gives "tavrix.subscene-menu.orient", the name checked in the menu test above.
        EXPECT_EQ(bars.front()->navigation()->button()->objectName(),
                  QString::fromLatin1(StudioSubsceneNavigation::menuIdentifierPrefix) +
                      QString::fromStdString(std::string(Studio::rawValue(row.screen))));
        // A null maker stands for no bar. The page must not fall back to one of its own, nor place
        // a bare sub-page menu without the header around it.
        const auto bare = row.page(nullptr);
        EXPECT_TRUE(bare->findChildren<StudioPageNavigationHeader*>().isEmpty());
        EXPECT_TRUE(bare->findChildren<StudioSubsceneNavigation*>().isEmpty());
    }
}

} // namespace
} // namespace tavrix::StudioSubsceneNavigationTests
