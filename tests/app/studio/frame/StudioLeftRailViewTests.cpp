// The left rail: the four screens with their pages, which of them are open, and the approval that
// keeps the others, over a real store in the sandbox.
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioPlainButton.hpp"
#include "app/studio/frame/StudioLeftRailView.hpp"
#include "app/support/StudioViewFixture.hpp"

#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <set>

namespace tavrix::StudioLeftRailViewTests {
namespace {

using NavScreen = StudioViewMode;
using NavPage = StudioSubScene;

// Adds the few helpers these tests share to the store and sandbox of the base fixture.
class StudioLeftRailTest : public test::StudioViewTest {
  protected:
    // What matters to these tests is that an approval is pending.
    static TavrixStudioStore::StudioExecutionApproval approval() {
        return TavrixStudioStore::StudioExecutionApproval{"task-a", "p", "codex", std::nullopt};
    }
    // Asks whether the row would be visible if the rail were, so the answer depends on the open
    // screens and not on the rail's own window. A page without a row counts as not shown.
    static bool shown(const StudioLeftRailView& rail, NavPage page) {
        return rail.pageRow(page) != nullptr && rail.pageRow(page)->isVisibleTo(&rail);
    }
    static QString value(QWidget* widget) { return studioAccessibilityValue(widget); }
};

TEST_F(StudioLeftRailTest, ShowsFourScreensWithTheActiveOneOpen) {
    auto store = makeStore();
    StudioLeftRailView rail(store->navigation());
    EXPECT_EQ(rail.width(), 238);
    // The active screen is opened when the rail is first shown and not when it is constructed.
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
    // The settings screen is not listed in the rail: it has neither a button nor rows, and both
    // lookups return null.
    EXPECT_EQ(rail.screenButton(NavScreen::settings), nullptr);
    EXPECT_EQ(rail.pageRow(NavPage::settingsServices), nullptr);

    for (const auto page : Studio::allSubScenes()) {
        // Settings pages have no row, and the checks below use the row without testing it for
        // null.
        if (Studio::mode(page) == NavScreen::settings) continue;
        SCOPED_TRACE(std::string(Studio::rawValue(page)));
        EXPECT_EQ(shown(rail, page), Studio::mode(page) == NavScreen::dispatch);
        auto* row = rail.pageRow(page);
        // The name is a fixed prefix and the page's raw value: dispatchStream gives
        // "tavrix.outline.dispatch.stream", which is looked up again below.
        EXPECT_EQ(row->objectName(), QStringLiteral("tavrix.outline.") + QString::fromUtf8(Studio::rawValue(page)));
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
    StudioLeftRailView rail(store->navigation());
    rail.show();
    store->navigation().navigate(NavScreen::knowledge);
    // Moving to another screen adds it to the open ones; the screen that was active before is not
    // closed.
    EXPECT_EQ(rail.expandedScenes(), (std::set<NavScreen>{NavScreen::dispatch, NavScreen::knowledge}));
    EXPECT_TRUE(shown(rail, NavPage::knowledgeSkills));
    EXPECT_TRUE(shown(rail, NavPage::dispatchStream));
    EXPECT_EQ(value(rail.pageRow(NavPage::knowledgeSearch)), "현재 페이지");

    // Collapsing the active screen keeps it collapsed while its pages change; coming back to it
    // from another screen opens it again.
    rail.disclosure(NavScreen::knowledge)->click();
    EXPECT_EQ(value(rail.disclosure(NavScreen::knowledge)), "접힘");
    EXPECT_FALSE(shown(rail, NavPage::knowledgeSearch));
    // Neither a click on the screen that is already active nor a move to another of its pages
    // counts as coming back to it, so its list stays closed.
    rail.screenButton(NavScreen::knowledge)->click();
    store->navigation().navigate(NavPage::knowledgeLog);
    EXPECT_FALSE(shown(rail, NavPage::knowledgeLog));
    EXPECT_EQ(store->navigation().activeSubScene(), NavPage::knowledgeLog);
    rail.disclosure(NavScreen::orient)->click();
    EXPECT_TRUE(shown(rail, NavPage::orientFacts));
    EXPECT_EQ(store->navigation().activeViewMode(), NavScreen::knowledge); // a disclosure does not navigate
    rail.pageRow(NavPage::orientFacts)->click();
    EXPECT_EQ(store->navigation().activeViewMode(), NavScreen::orient);
    EXPECT_EQ(store->navigation().activeSubScene(), NavPage::orientFacts);
    // The active screen is orient at this point, so this is a real return to knowledge and its
    // list opens again.
    rail.screenButton(NavScreen::knowledge)->click();
    EXPECT_TRUE(shown(rail, NavPage::knowledgeSearch));

    // At settings nothing is highlighted or checked.
    store->navigation().navigate(NavScreen::settings);
    for (const auto screen : StudioLeftRailView::listedScreens)
        EXPECT_EQ(value(rail.screenButton(screen)), selectionValue(false));
    for (const auto page : Studio::allSubScenes()) {
        // Settings pages are part of the full list but have no row, so they are skipped here.
        if (auto* row = rail.pageRow(page)) {
            EXPECT_EQ(value(row), "선택 안 됨");
            // The row's symbol marks the current page, so with settings active it has to be hidden
            // in every row.
            EXPECT_FALSE(row->findChild<StudioSymbolLabel*>()->isVisibleTo(row));
        }
    }
}

TEST_F(StudioLeftRailTest, PendingApprovalKeepsOtherScreens) {
    auto store = makeStore();
    StudioLeftRailView rail(store->navigation());
    rail.show();
    // Set while dispatch is active, which makes dispatch the screen the approval holds on to.
    store->execution().setPendingExecutionApproval(approval());
    // Opening a list does not navigate, so it still works during an approval. It is needed here to
    // bring the knowledge row into view before it is clicked.
    rail.disclosure(NavScreen::knowledge)->click();
    // Attached after the setup, so the spies count only what the refused click causes, which must
    // be nothing.
    QSignalSpy pages(&store->navigation(), &StudioNavigation::activeSubSceneChanged);
    QSignalSpy screens(&store->navigation(), &StudioNavigation::activeViewModeChanged);
    rail.pageRow(NavPage::knowledgeSkills)->click();
    EXPECT_EQ(pages.size(), 0);
    EXPECT_EQ(screens.size(), 0);
    EXPECT_EQ(store->navigation().activeSubScene(), NavPage::dispatchStream);
    // A click on a screen's button is refused like one on a page. The store then holds a notice,
    // so the refusal does not pass in silence.
    rail.screenButton(NavScreen::pipeline)->click();
    EXPECT_EQ(store->navigation().activeViewMode(), NavScreen::dispatch);
    EXPECT_TRUE(store->executionNotice().has_value());
    // Pages of the screen that holds the approval stay within reach; only a change of screen is
    // blocked.
    rail.pageRow(NavPage::dispatchComposer)->click();
    EXPECT_EQ(store->navigation().activeSubScene(), NavPage::dispatchComposer);
}

} // namespace
} // namespace tavrix::StudioLeftRailViewTests
