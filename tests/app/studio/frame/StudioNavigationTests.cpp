// Moving around the Studio: the page headers with their sub-page menus, the left rail and the
// quick command palette, each over a real store in the sandbox.
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioPageChrome.hpp"
#include "app/kit/StudioPlainButton.hpp"
#include "app/orient/StudioOrientView.hpp"
#include "app/pipeline/StudioPipelineCanvasView.hpp"
#include "app/settings/TavrixSettingsHubManager.hpp"
#include "app/studio/frame/StudioLeftRailView.hpp"
#include "app/studio/frame/StudioSubsceneNavigation.hpp"
#include "app/studio/frame/TavrixQuickCommandPaletteView.hpp"
#include "app/support/StudioViewFixture.hpp"

#include <QAccessible>
#include <QAction>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

namespace tavrix::StudioNavigationTests {
namespace {

using NavScreen = StudioViewMode;
using NavPage = StudioSubScene;

// Keeps the menu's own entry order, so comparing the result with a list checks the wording and the
// order of the pages together.
QStringList entryTitles(const StudioSubsceneNavigation& menu) {
    QStringList titles;
    for (auto* entry : menu.entries())
        titles << entry->text();
    return titles;
}

class StudioNavigationTest : public test::StudioViewTest {
  protected:
    // A fixed approval that the left rail test hands to the store to put it in the waiting state.
    // No task is started for it.
    static TavrixStudioStore::StudioExecutionApproval approval() {
        return TavrixStudioStore::StudioExecutionApproval{"task-a", "p", "codex", std::nullopt};
    }
};

// --- page headers and sub-page menus ----------------------------------------------------------------

TEST(StudioScreenTest, NamesAndDestinations) {
    struct Row {
        NavScreen mode;
        const char* name;
        std::vector<NavPage> destinations;
    };
    // The names are UTF-8 literals and have to go through fromUtf8 before they are compared. The
    // destinations are compared as vectors, so a page in another position fails as much as one
    // left out.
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
        EXPECT_EQ(screen.destinations, row.destinations) << row.name;
    }
}

// A menu has two texts. The button shows a page of its own screen, the active one or else the
// first destination, while the accessibility value names the page the store is on, even one of
// another screen. With the store on dispatchModelRouter, the orient button reads "작업 현황" and its
// value "실행할 AI".
TEST_F(StudioNavigationTest, MenuOfAnotherScreenShowsItsFirstPage) {
    auto store = makeStore();
    store->navigate(NavPage::dispatchModelRouter);
    StudioSubsceneNavigation orient(*store, NavScreen::orient);
    EXPECT_EQ(orient.button()->objectName(), "tavrix.subscene-menu.orient");
    EXPECT_EQ(orient.button()->text(), "작업 현황");
    EXPECT_EQ(orient.button()->accessibleName(), "나침반 하위 페이지");
    EXPECT_EQ(studioAccessibilityValue(orient.button()), "실행할 AI");
    EXPECT_EQ(entryTitles(orient),
              (QStringList{"작업 현황", "확인한 사실", "확인할 항목", "검토할 가설", "기능 목록"}));
    for (auto* entry : orient.entries())
        EXPECT_FALSE(entry->isChecked()) << entry->text().toStdString();

    // These menus are made while the store is still on a conversation page and stay alive to the
    // end, so the later move to knowledgeLog has to reach menus that already exist.
    StudioSubsceneNavigation knowledge(*store, NavScreen::knowledge);
    StudioSubsceneNavigation pipeline(*store, NavScreen::pipeline);
    EXPECT_EQ(knowledge.entries().size(), 7u);
    EXPECT_EQ(pipeline.entries().size(), 3u);
    EXPECT_EQ(knowledge.button()->objectName(), "tavrix.subscene-menu.knowledge");

    // The conversation menu checks its active page, and follows the store.
    StudioSubsceneNavigation dispatch(*store, NavScreen::dispatch);
    EXPECT_EQ(dispatch.button()->text(), "실행할 AI");
    EXPECT_EQ(dispatch.button()->accessibleName(), "대화 하위 페이지");
    for (auto* entry : dispatch.entries())
        EXPECT_EQ(entry->isChecked(), entry->objectName() == "tavrix.subscene.dispatch.router");
    // One move has to update two menus in opposite ways: the knowledge menu takes up its active
    // page, and the conversation menu loses its own.
    store->navigate(NavPage::knowledgeLog);
    EXPECT_EQ(knowledge.button()->text(), "작업 기록");
    // knowledgeLog is the last of the seven knowledge destinations, which is why back() is the
    // checked entry.
    EXPECT_TRUE(knowledge.entries().back()->isChecked());
    // The fallback is the first destination in the list, dispatchACP. It is not dispatchStream,
    // the page a new store starts on.
    EXPECT_EQ(dispatch.button()->text(), "연결된 세션");
    EXPECT_EQ(studioAccessibilityValue(dispatch.button()), "작업 기록");
}

// Choosing an entry asks the store, also for the page already shown.
TEST_F(StudioNavigationTest, ChoosingAnEntryNavigates) {
    auto store = makeStore();
    StudioSubsceneNavigation dispatch(*store, NavScreen::dispatch);
    // Counts the store's page signals from here on, so that choosing the active page again can be
    // told apart from a choice that is dropped.
    QSignalSpy pages(store.get(), &TavrixStudioStore::activeSubSceneChanged);
    auto* router = dispatch.menu()->findChild<QAction*>("tavrix.subscene.dispatch.router");
    ASSERT_NE(router, nullptr);
    router->trigger();
    EXPECT_EQ(store->activeSubScene(), NavPage::dispatchModelRouter);
    EXPECT_EQ(pages.size(), 1);
    router->trigger();
    EXPECT_EQ(store->activeSubScene(), NavPage::dispatchModelRouter);
    // The page did not change, yet the count goes from 1 to 2: the signal answers each accepted
    // choice, not each difference.
    EXPECT_EQ(pages.size(), 2);
    // Triggering a checkable action again can flip its mark, so the entry of the active page has
    // to be still checked after the second choice.
    EXPECT_TRUE(router->isChecked());

    StudioSubsceneNavigation pipeline(*store, NavScreen::pipeline);
    pipeline.menu()->findChild<QAction*>("tavrix.subscene.pipeline.payload")->trigger();
    // The store was on the conversation screen. Choosing a page of another screen moves the screen
    // along with the page, with no separate step.
    EXPECT_EQ(store->activeViewMode(), NavScreen::pipeline);
    EXPECT_EQ(store->activeSubScene(), NavPage::pipelinePayload);
}

TEST_F(StudioNavigationTest, HeaderShowsItsDetailOnlyWhenThereIsOne) {
    auto store = makeStore();
    // There are two ways to have no detail: no value at all, and a value that holds an empty
    // string. Both must leave the label out, not make one without text.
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
    // Guards against a heading role handed to labels by type. The header's title is a QLabel too,
    // so a rule that matched the class alone would turn this one into a heading.
    EXPECT_NE(QAccessible::queryAccessibleInterface(&plain)->role(), QAccessible::Heading);
    // The navigation header takes a plain string, so here an empty one is what means "no detail".
    StudioPageNavigationHeader empty(*store, NavScreen::orient, QString());
    EXPECT_EQ(empty.header()->titleLabel()->text(), "나침반");
    EXPECT_EQ(empty.header()->detailLabel(), nullptr);
    // The search goes through all descendants, so a count of one also rules out an empty detail
    // label left somewhere deeper in the bar.
    EXPECT_EQ(empty.findChildren<QLabel*>().size(), 1);

    // Five characters repeated 60 times give 300, far more than one line of a 700 pixel bar holds.
    // The label therefore has to wrap, and the menu has to keep its place beside it.
    const QString long_ = QString(QStringLiteral("긴 설명 ")).repeated(60);
    StudioPageNavigationHeader bar(*store, NavScreen::pipeline, long_);
    bar.resize(700, 200);
    // Positions are read below, and the layout has to run before they mean anything. Showing the
    // bar makes it do so.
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
        // A factory and not a finished page, because each row builds its page twice: once with a
        // bar maker and once without.
        std::function<std::unique_ptr<QWidget>(const StudioPageBarMaker&)> page;
        NavScreen screen;
        const char* name;
        const char* detail;
    };
    const Row rows[] = {
        {"orient",
         [&](const StudioPageBarMaker& bar) {
             // The lambdas hold the store by reference. It is declared before the table and so
             // outlives the pages, which are destroyed within each turn of the loop.
             return std::make_unique<StudioOrientView>(*store, SystemClock::shared(), nullptr, bar);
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
        const auto placed = row.page(StudioPageNavigationHeader::maker(*store, row.screen));
        const auto bars = placed->findChildren<StudioPageNavigationHeader*>();
        // An assertion that ends the test, since front() below needs a bar. More than one would
        // mean that the page had added a bar of its own to the maker's.
        ASSERT_EQ(bars.size(), 1);
        // The bar has to be a direct child of the page, not buried in a nested container.
        EXPECT_EQ(bars.front()->parentWidget(), placed.get());
        EXPECT_EQ(bars.front()->header()->titleLabel()->text(), QString::fromUtf8(row.name));
        ASSERT_NE(bars.front()->header()->detailLabel(), nullptr);
        EXPECT_EQ(bars.front()->header()->detailLabel()->text(), QString::fromUtf8(row.detail));
        // The identifier is the shared prefix followed by the screen's raw value, which for orient
        // gives tavrix.subscene-menu.orient.
        EXPECT_EQ(bars.front()->navigation()->button()->objectName(),
                  QString::fromLatin1(StudioSubsceneNavigation::menuIdentifierPrefix) +
                      QString::fromStdString(std::string(Studio::rawValue(row.screen))));
        // A null maker is a valid argument and means "no bar". The sub-page menu is looked for
        // separately, so it cannot turn up without its header either.
        const auto bare = row.page(nullptr);
        EXPECT_TRUE(bare->findChildren<StudioPageNavigationHeader*>().isEmpty());
        EXPECT_TRUE(bare->findChildren<StudioSubsceneNavigation*>().isEmpty());
    }
}

// --- left rail ------------------------------------------------------------------------------------

class StudioLeftRailTest : public StudioNavigationTest {
  protected:
    // isVisibleTo asks whether the row would show if the rail did, so the answer depends on the
    // open and closed sections and not on the window. A page without a row, such as a settings
    // page, counts as not shown.
    static bool shown(const StudioLeftRailView& rail, NavPage page) {
        return rail.pageRow(page) != nullptr && rail.pageRow(page)->isVisibleTo(&rail);
    }
    static QString value(QWidget* widget) { return studioAccessibilityValue(widget); }
};

TEST_F(StudioLeftRailTest, ShowsFourScreensWithTheActiveOneOpen) {
    auto store = makeStore();
    StudioLeftRailView rail(*store);
    EXPECT_EQ(rail.width(), 238);
    // Nothing is open until the rail is shown. The active screen's section opens with the showing,
    // as the check after show() confirms.
    EXPECT_TRUE(rail.expandedScenes().empty());
    rail.resize(238, 900);
    rail.show();
    EXPECT_EQ(rail.width(), 238);
    EXPECT_EQ(rail.expandedScenes(), std::set<NavScreen>{NavScreen::dispatch});

    QStringList names;
    QStringList captions;
    for (const auto screen : StudioLeftRailView::listedScreens) {
        names << rail.screenButton(screen)->text();
        captions << StudioLeftRailView::caption(screen);
    }
    EXPECT_EQ(names, (QStringList{"대화", "나침반", "지도", "보관함"}));
    EXPECT_EQ(captions, (QStringList{"Ctrl+1", "Ctrl+2", "Ctrl+3", "Ctrl+4"}));
    // Settings is not one of the listed screens. The lookups answer null for it and its pages, so
    // callers have to check before they use the result.
    EXPECT_EQ(rail.screenButton(NavScreen::settings), nullptr);
    EXPECT_EQ(rail.pageRow(NavPage::settingsServices), nullptr);

    for (const auto page : Studio::allSubScenes()) {
        // Settings pages have no row, and the row is dereferenced below. The pages of closed
        // sections do have one, which is only hidden.
        if (Studio::mode(page) == NavScreen::settings) continue;
        SCOPED_TRACE(std::string(Studio::rawValue(page)));
        EXPECT_EQ(shown(rail, page), Studio::mode(page) == NavScreen::dispatch);
        auto* row = rail.pageRow(page);
        EXPECT_EQ(row->objectName(), QStringLiteral("tavrix.outline.") + QString::fromUtf8(Studio::rawValue(page)));
        // A new store starts on dispatchStream, so this is the single row marked as the current
        // page.
        EXPECT_EQ(value(row), page == NavPage::dispatchStream ? "현재 페이지" : "선택 안 됨");
    }
    EXPECT_EQ(rail.findChild<QWidget*>("tavrix.outline.dispatch.stream"), rail.pageRow(NavPage::dispatchStream));
    auto* disclosure = rail.disclosure(NavScreen::dispatch);
    EXPECT_EQ(disclosure->accessibleName(), "대화 하위 페이지");
    EXPECT_EQ(value(disclosure), "펼쳐짐");
    EXPECT_EQ(value(rail.disclosure(NavScreen::knowledge)), "접힘");
    EXPECT_EQ(value(rail.screenButton(NavScreen::dispatch)), selectionValue(true));
    EXPECT_EQ(value(rail.screenButton(NavScreen::orient)), selectionValue(false));
}

TEST_F(StudioLeftRailTest, ScreensThatBecomeActiveOpenAndStayOpen) {
    auto store = makeStore();
    StudioLeftRailView rail(*store);
    rail.show();
    // Navigates to a screen, not a page. The store picks the page itself, here knowledgeSearch, as
    // the row's value shows further down.
    store->navigate(NavScreen::knowledge);
    EXPECT_EQ(rail.expandedScenes(), (std::set<NavScreen>{NavScreen::dispatch, NavScreen::knowledge}));
    EXPECT_TRUE(shown(rail, NavPage::knowledgeSkills));
    EXPECT_TRUE(shown(rail, NavPage::dispatchStream));
    EXPECT_EQ(value(rail.pageRow(NavPage::knowledgeSearch)), "현재 페이지");

    // Collapsing the active screen keeps it collapsed while its pages change; coming back to it
    // from another screen opens it again.
    rail.disclosure(NavScreen::knowledge)->click();
    EXPECT_EQ(value(rail.disclosure(NavScreen::knowledge)), "접힘");
    EXPECT_FALSE(shown(rail, NavPage::knowledgeSearch));
    // The screen is active already, so pressing its button is no arrival and must not reopen the
    // section that was just closed.
    rail.screenButton(NavScreen::knowledge)->click();
    store->navigate(NavPage::knowledgeLog);
    // The store does move to knowledgeLog, but a change of page within the same screen leaves the
    // closed section closed.
    EXPECT_FALSE(shown(rail, NavPage::knowledgeLog));
    EXPECT_EQ(store->activeSubScene(), NavPage::knowledgeLog);
    rail.disclosure(NavScreen::orient)->click();
    EXPECT_TRUE(shown(rail, NavPage::orientFacts));
    EXPECT_EQ(store->activeViewMode(), NavScreen::knowledge); // a disclosure does not navigate
    rail.pageRow(NavPage::orientFacts)->click();
    EXPECT_EQ(store->activeViewMode(), NavScreen::orient);
    EXPECT_EQ(store->activeSubScene(), NavPage::orientFacts);
    // The rail is on orient by now, so this is a real return to knowledge, and its section opens
    // again.
    rail.screenButton(NavScreen::knowledge)->click();
    EXPECT_TRUE(shown(rail, NavPage::knowledgeSearch));

    // At settings nothing is highlighted or checked.
    store->navigate(NavScreen::settings);
    for (const auto screen : StudioLeftRailView::listedScreens)
        EXPECT_EQ(value(rail.screenButton(screen)), selectionValue(false));
    for (const auto page : Studio::allSubScenes()) {
        if (auto* row = rail.pageRow(page)) {
            EXPECT_EQ(value(row), "선택 안 됨");
            // Measured against the row and not the rail, so a closed section cannot hide a mark
            // that was left on.
            EXPECT_FALSE(row->findChild<StudioSymbolLabel*>()->isVisibleTo(row));
        }
    }
}

TEST_F(StudioLeftRailTest, PendingApprovalKeepsOtherScreens) {
    auto store = makeStore();
    StudioLeftRailView rail(*store);
    rail.show();
    store->setPendingExecutionApproval(approval());
    // Opening a section still works while an approval waits, since it only changes the rail. The
    // spies are made after it and count the refused moves alone.
    rail.disclosure(NavScreen::knowledge)->click();
    QSignalSpy pages(store.get(), &TavrixStudioStore::activeSubSceneChanged);
    QSignalSpy screens(store.get(), &TavrixStudioStore::activeViewModeChanged);
    rail.pageRow(NavPage::knowledgeSkills)->click();
    // A refused move sends no signal at all, so nothing that follows the store sees a short switch
    // away and back.
    EXPECT_EQ(pages.size(), 0);
    EXPECT_EQ(screens.size(), 0);
    EXPECT_EQ(store->activeSubScene(), NavPage::dispatchStream);
    rail.screenButton(NavScreen::pipeline)->click();
    EXPECT_EQ(store->activeViewMode(), NavScreen::dispatch);
    // The refusal is not silent: the store holds a notice after the two rejected moves.
    EXPECT_TRUE(store->executionNotice().has_value());
    // The waiting approval only keeps the person on the conversation screen. Its own pages can
    // still be opened.
    rail.pageRow(NavPage::dispatchComposer)->click();
    EXPECT_EQ(store->activeSubScene(), NavPage::dispatchComposer);
}

// --- quick command palette --------------------------------------------------------------------------

class CountingSettingsHub : public TavrixSettingsHubManager {
  public:
    // Counts the request in place of the base class's check, so the tests see that an update was
    // asked for without starting one.
    void checkForUpdates() override { ++checks; }
    int checks = 0;
};

class QuickCommandPaletteTest : public StudioNavigationTest {
  protected:
    // The store's flag is raised first, because the tests recognise closing by its fall back to
    // false. The callback holds the fixture, so a palette must not outlive the test that made it.
    std::unique_ptr<TavrixQuickCommandPaletteView> makePalette(TavrixStudioStore& store) {
        store.setQuickCommandPaletteVisible(true);
        auto palette = std::make_unique<TavrixQuickCommandPaletteView>(store, hub, [this] { ++dismissals; });
        palette->show();
        return palette;
    }
    // setText replaces what the field held, and Return then submits it, so one palette can be
    // given several texts in turn.
    static void type(TavrixQuickCommandPaletteView& palette, const QString& text) {
        palette.input()->setText(text);
        QTest::keyClick(palette.input(), Qt::Key_Return);
    }

    CountingSettingsHub hub;
    // Both counters belong to the fixture and add up across the rows of a table, so the loops set
    // them back to 0 before each row.
    int dismissals = 0;
};

TEST_F(QuickCommandPaletteTest, TypedTextRunsTheFirstKeywordOrBecomesAPrompt) {
    struct Row {
        const char* typed;
        NavScreen screen;
        int checks;
        bool closed;
    };
    // The first row holds two words and goes to settings although 파이프라인 stands earlier in the
    // text, so position does not decide. Its outer spaces do no harm. The last two rows are blank
    // once trimmed: they run nothing and leave the palette open.
    const Row rows[] = {
        {"  파이프라인 설정 ", NavScreen::settings, 0, true},
        {"캔버스", NavScreen::pipeline, 0, true},
        {"불변식 점검", NavScreen::knowledge, 0, true},
        {"원장", NavScreen::knowledge, 0, true},
        {"업데이트", NavScreen::dispatch, 1, true},
        {" \n ", NavScreen::dispatch, 0, false},
        {"", NavScreen::dispatch, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        auto store = makeStore();
        hub.checks = 0;
        dismissals = 0;
        auto palette = makePalette(*store);
        // The input has to hold the focus as soon as the palette appears, so that a person can
        // type without clicking first.
        EXPECT_EQ(palette->focusWidget(), palette->input());
        QSignalSpy screens(store.get(), &TavrixStudioStore::activeViewModeChanged);
        type(*palette, QString::fromUtf8(row.typed));
        // Settings completes a turn after the store closed the palette.
        QCoreApplication::sendPostedEvents(nullptr, 0);
        QCoreApplication::processEvents();
        // A new store is on the conversation screen, so for the update row and the blank rows this
        // value means that nothing moved.
        EXPECT_EQ(store->activeViewMode(), row.screen);
        EXPECT_EQ(hub.checks, row.checks);
        EXPECT_EQ(store->isQuickCommandPaletteVisible(), !row.closed);
        EXPECT_EQ(dismissals, row.closed ? 1 : 0);
        // The update word runs where the person is. Comparing the final screen would miss a move
        // away and back, so the signals are counted too.
        if (row.checks) {
            EXPECT_EQ(screens.size(), 0);
        }
        EXPECT_EQ(store->isSettingsHubVisible(), row.screen == NavScreen::settings);
    }
}

// Any other text goes to the conversation screen, closes the palette, and only then is sent.
TEST_F(QuickCommandPaletteTest, OtherTextIsSentAfterThePaletteCloses) {
    TavrixStudioStore::Collaborators collaborators;
    collaborators.taskCoordinator = TavrixStudioStore::defaultTaskCoordinator();
    auto store = makeStore(false, std::move(collaborators));
    // The store settles before the listeners below are attached, so what it reports while starting
    // cannot enter the list of events.
    ASSERT_TRUE(test::settle(*store));
    // Starts away from the conversation screen. From dispatch itself there would be no change of
    // screen to record as the first event.
    store->navigate(NavScreen::pipeline);
    auto palette = makePalette(*store);
    std::vector<std::string> events;
    QObject::connect(store.get(), &TavrixStudioStore::activeViewModeChanged,
                     [&] { events.push_back("screen " + std::string(Studio::rawValue(store->activeViewMode()))); });
    QObject::connect(store.get(), &TavrixStudioStore::isQuickCommandPaletteVisibleChanged,
                     [&] { events.push_back(store->isQuickCommandPaletteVisible() ? "open" : "closed"); });
    QObject::connect(store.get(), &TavrixStudioStore::executionNoticeChanged, [&] { events.push_back("notice"); });
    // 나침반 is the title of a command row, yet as typed text it is not a keyword and goes out as a
    // prompt. A new keyword with this word would break the test.
    type(*palette, QStringLiteral("나침반"));
    // At least three, not exactly: the store may report more between closing and its answer. Only
    // the first two events and the last have a fixed place.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0], "screen dispatch");
    EXPECT_EQ(events[1], "closed");
    EXPECT_EQ(events.back(), "notice"); // the store's answer to the prompt (here: no AI chosen yet)
    // An approval is not certain to be waiting here. When one is, it has to carry the typed text
    // unchanged.
    if (store->pendingExecutionApproval()) {
        EXPECT_EQ(store->pendingExecutionApproval()->record.prompt, "나침반");
    }
    EXPECT_EQ(dismissals, 1);

    // The trimmed text is what the store gets: its local status command is answered at once.
    auto second = makeStore();
    ASSERT_TRUE(test::settle(*second));
    auto local = makePalette(*second);
    type(*local, QStringLiteral("  /local-status \n"));
    // The answer to the command comes from work that ends later, so the notice is read only once
    // the store has settled.
    ASSERT_TRUE(test::settle(*second));
    EXPECT_EQ(second->executionNotice(), "로컬 관찰 보고서를 저장했습니다. LLM을 호출하지 않았습니다.");
}

TEST_F(QuickCommandPaletteTest, EscapeAndCloseButtonClose) {
    auto store = makeStore();
    auto palette = makePalette(*store);
    QTest::keyClick(palette->input(), Qt::Key_Escape);
    EXPECT_FALSE(store->isQuickCommandPaletteVisible());
    EXPECT_EQ(dismissals, 1);
    // The first palette still exists here, and the counter is not reset. A total of 2 therefore
    // also shows that the old palette does not report its closing again.
    auto again = makePalette(*store);
    again->closeButton()->click();
    EXPECT_FALSE(store->isQuickCommandPaletteVisible());
    EXPECT_EQ(dismissals, 2);
    EXPECT_EQ(again->closeButton()->objectName(), "tavrix.command-palette.close");
}

TEST_F(QuickCommandPaletteTest, ClearButtonFollowsTheText) {
    auto store = makeStore();
    auto palette = makePalette(*store);
    EXPECT_EQ(palette->input()->objectName(), "tavrix.command-palette.input");
    EXPECT_EQ(palette->input()->placeholderText(), "이동할 화면이나 보낼 질문을 입력하세요");
    EXPECT_FALSE(palette->clearButton()->isVisible());
    // Hangul arrives as committed input-method text.
    QInputMethodEvent typed;
    // Text from an input method arrives without ordinary key presses. A clear button that watched
    // the keys and not the text would stay hidden here.
    typed.setCommitString(QStringLiteral("캔"));
    QCoreApplication::sendEvent(palette->input(), &typed);
    EXPECT_TRUE(palette->clearButton()->isVisible());
    palette->clearButton()->click();
    EXPECT_TRUE(palette->input()->text().isEmpty());
    EXPECT_FALSE(palette->clearButton()->isVisible());
    // Clearing only empties the field. The palette stays open for another try.
    EXPECT_TRUE(store->isQuickCommandPaletteVisible());
}

TEST_F(QuickCommandPaletteTest, RouteChips) {
    auto store = makeStore();
    auto palette = makePalette(*store);
    struct Row {
        StudioModelRoute route;
        const char* text;
        const char* label;
    };
    // The automatic route is the only chip whose accessible name differs from its text: it asks
    // for a choice, while the others repeat the name they show.
    const Row rows[] = {
        {StudioModelRoute::autoRoute, "Auto-Router", "실행할 AI를 선택하세요"},
        {StudioModelRoute::gemini, "Gemini CLI", "Gemini CLI"},
        {StudioModelRoute::claude, "Claude Code", "Claude Code"},
        {StudioModelRoute::codex, "Codex CLI", "Codex CLI"},
        {StudioModelRoute::localQwen, "로컬 모델", "로컬 모델"},
    };
    for (const auto& row : rows) {
        auto* chip = palette->chip(row.route);
        ASSERT_NE(chip, nullptr);
        EXPECT_EQ(chip->text(), QString::fromUtf8(row.text));
        EXPECT_EQ(chip->accessibleName(), QString::fromUtf8(row.label));
        EXPECT_EQ(studioAccessibilityValue(chip), selectionValue(row.route == StudioModelRoute::autoRoute));
    }
    ASSERT_TRUE(test::settle(*store));
    // The store settles before and after the click, so the choice is neither made during its
    // start-up work nor read before it has been applied.
    palette->chip(StudioModelRoute::codex)->click();
    ASSERT_TRUE(test::settle(*store));
    EXPECT_EQ(store->activeModel(), StudioModelRoute::codex);
    EXPECT_EQ(studioAccessibilityValue(palette->chip(StudioModelRoute::codex)), "선택됨");
    EXPECT_EQ(studioAccessibilityValue(palette->chip(StudioModelRoute::autoRoute)), "선택 안 됨");

    // While a strategy run is in progress the store refuses: the old chip stays marked.
    store->setStrategyRunID("run-1");
    // The marks have to follow the store's model and not the click. The refused chip stays
    // unmarked and codex keeps its mark.
    palette->chip(StudioModelRoute::gemini)->click();
    EXPECT_EQ(store->activeModel(), StudioModelRoute::codex);
    EXPECT_EQ(studioAccessibilityValue(palette->chip(StudioModelRoute::codex)), "선택됨");
    EXPECT_EQ(studioAccessibilityValue(palette->chip(StudioModelRoute::gemini)), "선택 안 됨");
    // Ends the pretended run, so the store is not torn down with one still marked as in progress.
    store->setStrategyRunID(std::nullopt);
}

TEST_F(QuickCommandPaletteTest, CommandRows) {
    struct Row {
        const char* title;
        const char* caption;
        NavScreen screen;
        int checks;
    };
    // The order matters, as row i is compared with commandRows()[i]. For 업데이트 확인 the expected
    // screen is knowledge, where each turn starts, because that command does not navigate.
    const Row rows[] = {
        {"나침반", "Ctrl+2", NavScreen::orient, 0},         {"대화", "Ctrl+1", NavScreen::dispatch, 0},
        {"지도", "Ctrl+3", NavScreen::pipeline, 0},         {"보관함", "Ctrl+4", NavScreen::knowledge, 0},
        {"설정", "Ctrl+,", NavScreen::settings, 0},         {"업데이트 확인", "Update", NavScreen::knowledge, 1},
        {"새 대화 시작", "Ctrl+N", NavScreen::dispatch, 0},
    };
    auto store = makeStore();
    store->navigate(NavScreen::knowledge);
    {
        auto palette = makePalette(*store);
        // Stops the test when the counts differ, since the loop below uses the table's index on
        // the palette's rows.
        ASSERT_EQ(palette->commandRows().size(), std::size(rows));
        EXPECT_EQ(palette->width(), 620);
        EXPECT_LE(palette->commandList()->height(), 240);
        // The limit has to be set on the list itself, not just met by the present number of rows,
        // so that further commands scroll instead of stretching the palette.
        EXPECT_LE(palette->commandList()->maximumHeight(), 240);
    }
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].title);
        store->navigate(NavScreen::knowledge);
        // The 설정 row comes before two others and leaves the settings open, so they are dismissed
        // before the next palette is made.
        store->dismissSettings();
        hub.checks = 0;
        dismissals = 0;
        auto palette = makePalette(*store);
        auto* row = palette->commandRows()[i];
        EXPECT_EQ(row->accessibleName(), QString::fromUtf8(rows[i].title));
        EXPECT_EQ(studioAccessibilityValue(row), QStringLiteral("단축키 ") + QString::fromUtf8(rows[i].caption));
        EXPECT_EQ(row->findChild<QLabel*>("badge")->text(), QString::fromUtf8(rows[i].caption));
        row->click();
        // The 설정 row finishes a turn after the click, as the typed word does, so the queued events
        // run before the screen is read.
        QCoreApplication::sendPostedEvents(nullptr, 0);
        QCoreApplication::processEvents();
        EXPECT_EQ(store->activeViewMode(), rows[i].screen);
        EXPECT_EQ(hub.checks, rows[i].checks);
        EXPECT_FALSE(store->isQuickCommandPaletteVisible());
        EXPECT_EQ(dismissals, 1);
    }
}

TEST_F(QuickCommandPaletteTest, NewConversationClearsTheChat) {
    auto store = makeStore();
    ASSERT_TRUE(test::settle(*store));
    // Starts on another screen, so that ending on the conversation shows that the command moved
    // there.
    store->navigate(NavScreen::orient);
    auto palette = makePalette(*store);
    QSignalSpy turns(store.get(), &TavrixStudioStore::turnsChanged);
    // Looked up by name as a plain widget. The cast is unchecked, so whatever carries this name
    // has to be a button.
    static_cast<QAbstractButton*>(palette->findChild<QWidget*>("tavrix.command-palette.command.new-conversation"))
        ->click();
    // An empty list alone would also fit a store that had no turns to begin with. The signal shows
    // that the command did reset the conversation.
    EXPECT_GE(turns.size(), 1);
    EXPECT_TRUE(store->turns().empty());
    EXPECT_EQ(store->activeViewMode(), NavScreen::dispatch);
    EXPECT_FALSE(store->isQuickCommandPaletteVisible());
}

} // namespace
} // namespace tavrix::StudioNavigationTests
