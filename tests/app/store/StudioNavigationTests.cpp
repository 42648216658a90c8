// The Studio's navigation as a plain object: which fields each step writes and in what order,
// the settings hub's way in and out, the hub opening one turn after the palette closes, and the
// dispatch screen held while an approval waits.
#include "app/store/StudioNavigation.hpp"

#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tavrix::StudioNavigationTests {
namespace {

using Field = StudioNavigation::Field;
using Fields = std::vector<Field>;
using Signal = void (StudioNavigation::*)();

// Each field's signal.
const std::vector<std::pair<Field, Signal>> fieldSignals{
    {Field::viewMode, &StudioNavigation::activeViewModeChanged},
    {Field::subScene, &StudioNavigation::activeSubSceneChanged},
    {Field::layoutPreset, &StudioNavigation::activeLayoutPresetChanged},
    {Field::inspectorTab, &StudioNavigation::activeInspectorTabChanged},
    {Field::aiConnectionSheet, &StudioNavigation::aiConnectionSheetChanged},
    {Field::railVisible, &StudioNavigation::isRailVisibleChanged},
    {Field::inspectorVisible, &StudioNavigation::isInspectorVisibleChanged},
    {Field::zenMode, &StudioNavigation::isZenModeChanged},
    {Field::settingsHubVisible, &StudioNavigation::isSettingsHubVisibleChanged},
    {Field::quickCommandPaletteVisible, &StudioNavigation::isQuickCommandPaletteVisibleChanged},
    {Field::railWidth, &StudioNavigation::railWidthChanged},
    {Field::inspectorWidth, &StudioNavigation::inspectorWidthChanged},
};

// A navigation whose owner records the writes (the fields' signals), the refusals and the steps
// left for later.
struct Owner {
    Owner() {
        for (const auto& [field, signal] : fieldSignals)
            QObject::connect(&navigation, signal, [this, field = field] { writes.push_back(field); });
    }

    Fields writes;
    int refusals = 0;
    bool approvalPending = false;
    std::deque<std::function<void()>> later;
    StudioNavigation navigation{StudioNavigation::Hooks{
        .approvalPending = [this] { return approvalPending; },
        .screenChangeRefused = [this] { ++refusals; },
        .later = [this](std::function<void()> step) { later.push_back(std::move(step)); },
    }};

    void runLater() {
        while (!later.empty()) {
            auto step = std::move(later.front());
            later.pop_front();
            step();
        }
    }
};

// Each step from a fresh navigation writes exactly these fields, in this order.
TEST(StudioNavigationStateTest, StepsWriteTheirFieldsInOrder) {
    struct Case {
        std::string name;
        std::function<void(StudioNavigation&)> step;
        Fields writes;
        StudioViewMode mode;
        StudioSubScene page;
        CognitiveLayoutPreset preset;
    };
    const std::vector<Case> cases{
        {"screen",
         [](auto& n) { n.navigate(StudioViewMode::orient); },
         {Field::layoutPreset, Field::viewMode, Field::subScene},
         StudioViewMode::orient,
         StudioSubScene::orientOverview,
         CognitiveLayoutPreset::compactStatus},
        {"page of another screen",
         [](auto& n) { n.navigate(StudioSubScene::knowledgeLog); },
         {Field::subScene, Field::layoutPreset, Field::viewMode},
         StudioViewMode::knowledge,
         StudioSubScene::knowledgeLog,
         CognitiveLayoutPreset::knowledgeAtelier},
        {"settings",
         [](auto& n) { n.navigate(StudioViewMode::settings); },
         {Field::viewMode, Field::subScene, Field::settingsHubVisible},
         StudioViewMode::settings,
         StudioSubScene::settingsServices,
         CognitiveLayoutPreset::bifurcatedDecision},
        {"plain screen write",
         [](auto& n) { n.setActiveViewMode(StudioViewMode::pipeline); },
         {Field::viewMode, Field::layoutPreset},
         StudioViewMode::pipeline,
         StudioSubScene::dispatchStream,
         CognitiveLayoutPreset::spatialCanvas},
        {"preset of another screen",
         [](auto& n) { n.selectLayoutPreset(CognitiveLayoutPreset::forensicLedger); },
         {Field::layoutPreset, Field::viewMode, Field::subScene, Field::layoutPreset},
         StudioViewMode::knowledge,
         StudioSubScene::knowledgeSearch,
         CognitiveLayoutPreset::forensicLedger},
        {"same screen again",
         [](auto& n) { n.navigate(StudioViewMode::dispatch); },
         {Field::layoutPreset, Field::viewMode},
         StudioViewMode::dispatch,
         StudioSubScene::dispatchStream,
         CognitiveLayoutPreset::bifurcatedDecision},
        {"dismissing a hub that is closed",
         [](auto& n) { n.dismissSettings(); },
         {Field::settingsHubVisible},
         StudioViewMode::dispatch,
         StudioSubScene::dispatchStream,
         CognitiveLayoutPreset::bifurcatedDecision},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner;
        c.step(owner.navigation);
        EXPECT_EQ(owner.writes, c.writes);
        EXPECT_EQ(owner.navigation.activeViewMode(), c.mode);
        EXPECT_EQ(owner.navigation.activeSubScene(), c.page);
        EXPECT_EQ(owner.navigation.activeLayoutPreset(), c.preset);
        EXPECT_EQ(owner.refusals, 0);
        EXPECT_TRUE(owner.later.empty());
    }
}

// Settings entered from a page of another screen goes back to that page; entered again from
// within settings it keeps the first place; a page the screen lost falls back to its default.
TEST(StudioNavigationStateTest, SettingsReturnsWhereItWasEntered) {
    Owner owner;
    auto& navigation = owner.navigation;
    navigation.navigate(StudioSubScene::pipelinePayload);
    navigation.navigate(StudioSubScene::settingsGovernance);
    EXPECT_EQ(navigation.activeSubScene(), StudioSubScene::settingsGovernance);
    EXPECT_TRUE(navigation.isSettingsHubVisible());
    navigation.navigate(StudioViewMode::settings);
    navigation.dismissSettings();
    EXPECT_FALSE(navigation.isSettingsHubVisible());
    EXPECT_EQ(navigation.activeViewMode(), StudioViewMode::pipeline);
    EXPECT_EQ(navigation.activeSubScene(), StudioSubScene::pipelinePayload);
    EXPECT_EQ(navigation.activeLayoutPreset(), CognitiveLayoutPreset::spatialCanvas);

    // Entered while a plain write left a page of another screen showing, dismissing opens the
    // screen's default page.
    navigation.setActiveSubScene(StudioSubScene::orientGaps);
    navigation.navigate(StudioViewMode::settings);
    navigation.dismissSettings();
    EXPECT_EQ(navigation.activeViewMode(), StudioViewMode::pipeline);
    EXPECT_EQ(navigation.activeSubScene(), StudioSubScene::pipelineCanvas);

    // Opening the palette over the hub dismisses the hub first.
    navigation.navigate(StudioViewMode::settings);
    owner.writes.clear();
    navigation.toggleQuickCommandPalette();
    EXPECT_TRUE(navigation.isQuickCommandPaletteVisible());
    EXPECT_FALSE(navigation.isSettingsHubVisible());
    EXPECT_EQ(navigation.activeViewMode(), StudioViewMode::pipeline);
    EXPECT_EQ(owner.writes,
              (Fields{Field::settingsHubVisible, Field::viewMode, Field::subScene, Field::quickCommandPaletteVisible}));
}

// With the palette open, the way to settings only closes it; the step left for the next turn
// opens the hub under the state that holds then, and refuses it when an approval waits by then.
TEST(StudioNavigationStateTest, SettingsAfterThePaletteWaitsOneTurn) {
    for (const bool approvalArrives : {false, true}) {
        SCOPED_TRACE(approvalArrives ? "approval arrives meanwhile" : "nothing changes meanwhile");
        Owner owner;
        auto& navigation = owner.navigation;
        navigation.navigate(StudioViewMode::knowledge);
        navigation.toggleQuickCommandPalette();
        owner.writes.clear();
        navigation.navigate(StudioSubScene::settingsRawFiles);
        EXPECT_EQ(owner.writes, Fields{Field::quickCommandPaletteVisible});
        EXPECT_FALSE(navigation.isQuickCommandPaletteVisible());
        ASSERT_EQ(owner.later.size(), 1U);
        EXPECT_EQ(navigation.activeViewMode(), StudioViewMode::knowledge);

        owner.approvalPending = approvalArrives;
        owner.runLater();
        if (approvalArrives) {
            // A settings page is not on the dispatch screen: nothing moves, nothing is said.
            EXPECT_EQ(navigation.activeViewMode(), StudioViewMode::knowledge);
            EXPECT_FALSE(navigation.isSettingsHubVisible());
        } else {
            EXPECT_EQ(navigation.activeViewMode(), StudioViewMode::settings);
            EXPECT_EQ(navigation.activeSubScene(), StudioSubScene::settingsRawFiles);
            EXPECT_TRUE(navigation.isSettingsHubVisible());
            navigation.dismissSettings();
            EXPECT_EQ(navigation.activeViewMode(), StudioViewMode::knowledge);
        }
        EXPECT_EQ(owner.refusals, 0);
    }
}

// While an approval waits, every way to another screen leaves dispatch in place; only the ways
// that name a screen are told as refusals, and a plain write is put back with a second write.
TEST(StudioNavigationStateTest, WaitingApprovalHoldsDispatch) {
    Owner owner;
    auto& navigation = owner.navigation;
    owner.approvalPending = true;
    navigation.navigate(StudioViewMode::orient);
    navigation.navigate(StudioViewMode::settings);
    EXPECT_EQ(owner.refusals, 2);
    EXPECT_TRUE(owner.writes.empty());

    navigation.setActiveViewMode(StudioViewMode::knowledge);
    EXPECT_EQ(owner.refusals, 3);
    EXPECT_EQ(owner.writes, (Fields{Field::viewMode, Field::viewMode}));

    owner.writes.clear();
    navigation.navigate(StudioSubScene::orientFacts);
    navigation.selectLayoutPreset(CognitiveLayoutPreset::compactStatus);
    EXPECT_TRUE(owner.writes.empty());
    EXPECT_EQ(owner.refusals, 3);

    // Pages and presets of the dispatch screen stay open to the person.
    navigation.navigate(StudioSubScene::dispatchComposer);
    navigation.selectLayoutPreset(CognitiveLayoutPreset::deliberationStudio);
    EXPECT_EQ(navigation.activeViewMode(), StudioViewMode::dispatch);
    EXPECT_EQ(navigation.activeSubScene(), StudioSubScene::dispatchComposer);
    EXPECT_EQ(navigation.activeLayoutPreset(), CognitiveLayoutPreset::deliberationStudio);
    EXPECT_EQ(owner.refusals, 3);
}

// Focus mode hides both panels and brings back the ones that showed; the view menu can forget
// them, and an owner that gives no hooks still gets the plain state.
TEST(StudioNavigationStateTest, FocusModeKeepsThePanelsItHid) {
    Owner owner;
    auto& navigation = owner.navigation;
    navigation.toggleInspector();
    owner.writes.clear();
    navigation.toggleZenMode();
    EXPECT_EQ(owner.writes, (Fields{Field::zenMode, Field::railVisible, Field::inspectorVisible}));
    EXPECT_FALSE(navigation.isInspectorVisible());
    EXPECT_TRUE(navigation.hasPreZenVisibility());
    navigation.toggleZenMode();
    EXPECT_TRUE(navigation.isInspectorVisible());
    EXPECT_FALSE(navigation.isRailVisible());
    EXPECT_FALSE(navigation.hasPreZenVisibility());

    navigation.toggleZenMode();
    navigation.clearPreZenVisibility();
    owner.writes.clear();
    navigation.toggleZenMode();
    EXPECT_EQ(owner.writes, Fields{Field::zenMode});
    EXPECT_FALSE(navigation.isInspectorVisible());

    StudioNavigation bare{{}};
    bare.setRailWidth(300);
    bare.toggleQuickCommandPalette();
    bare.navigate(StudioViewMode::settings);
    EXPECT_EQ(bare.railWidth(), 300);
    EXPECT_FALSE(bare.isQuickCommandPaletteVisible());
    EXPECT_FALSE(bare.isSettingsHubVisible());
}

} // namespace
} // namespace tavrix::StudioNavigationTests
