// Outside requests: the intent enumerations, the command-line options and intent lines, the
// router's receipts over a real Studio store, and the navigation hosted by a Studio view.
#include "app/base/TavrixUserDefaults.hpp"
#include "app/intents/TavrixAppIntentRouter.hpp"
#include "app/intents/TavrixAppIntents.hpp"
#include "app/intents/TavrixIntentNavigationHost.hpp"
#include "app/intents/WorkspaceSceneRouter.hpp"
#include "app/settings/TavrixSettingsHubManager.hpp"
#include "app/shell/InstalledSurfaceEvidenceProbe.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "support/TestSandbox.hpp"

#include <QWidget>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

namespace tavrix::AppIntentRouterTests {
namespace {

using Router = TavrixAppIntentRouter;
using Status = Router::ReceiptStatus;
using Verification = Router::Verification;
using Category = TavrixSettingsHubManager::SettingsCategory;

Router::Request page(TavrixIntentWorkspace workspace) { return {workspace}; }
Router::Request settings(TavrixIntentSettingsCategory category) { return {category}; }

class AppIntentRouterTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        store = std::make_unique<TavrixStudioStore>(
            std::make_shared<NativeStudioSessionStore>(sandbox.work() / "studio"), defaults, false);
        TavrixSettingsHubManager::shared().setSelectedCategory(Category::aiServices);
    }
    void TearDown() override {
        WorkspaceSceneRouter::shared().openPrimaryWindow = nullptr;
        WorkspaceSceneRouter::shared().openPending = false;
    }
    static Router::ApplyResult applied() { return {Status::applied, Verification::storeStateMatched}; }

    TavrixUserDefaults defaults{sandbox.work() / "config"};
    std::unique_ptr<TavrixStudioStore> store;
    int presented = 0;
    Router router{[this] { ++presented; }};
};

// The first request is accepted at once: sequence 1, queued/pending, lower-case generated
// identifiers of 44 and 48 characters, the window brought forward, the request kept.
TEST_F(AppIntentRouterTest, FirstSubmitIsQueuedWithGeneratedIdentifiers) {
    const Router::Receipt receipt = router.submit(page(TavrixIntentWorkspace::orient));
    EXPECT_EQ(receipt.sequence, 1);
    EXPECT_EQ(receipt.status, Status::queued);
    EXPECT_EQ(receipt.verification, Verification::pending);
    EXPECT_TRUE(std::regex_match(receipt.requestID, std::regex("^request-[0-9a-f-]{36}$"))) << receipt.requestID;
    EXPECT_EQ(receipt.requestID.size(), 44u);
    EXPECT_TRUE(std::regex_match(receipt.correlationID, std::regex("^correlation-[0-9a-f-]{36}$")));
    EXPECT_EQ(receipt.correlationID.size(), 48u);
    EXPECT_EQ(presented, 1);
    EXPECT_EQ(router.pendingCount(), 1u);
    EXPECT_EQ(router.receipts(), std::vector<Router::Receipt>{receipt});
    EXPECT_EQ(store->navigation().activeViewMode(), StudioViewMode::dispatch);

    const Router::Receipt given =
        router.submit(page(TavrixIntentWorkspace::pipeline), "request-given", "correlation-given");
    EXPECT_EQ(given.sequence, 2);
    EXPECT_EQ(given.requestID, "request-given");
    EXPECT_EQ(given.correlationID, "correlation-given");
    EXPECT_NE(router.receipts()[0].requestID, router.receipts()[1].requestID);
}

// While attached a request is applied at once: a second receipt with the next sequence and the
// same identifiers, and submit still returns the first.
TEST_F(AppIntentRouterTest, AttachedRequestIsAppliedAtOnce) {
    router.attachNavigation(studioNavigation(store->navigation()));
    const Router::Receipt first = router.submit(page(TavrixIntentWorkspace::knowledge));
    EXPECT_EQ(first.status, Status::queued);
    ASSERT_EQ(router.receipts().size(), 2u);
    const Router::Receipt& second = router.receipts()[1];
    EXPECT_EQ(second.sequence, 2);
    EXPECT_EQ(second.requestID, first.requestID);
    EXPECT_EQ(second.correlationID, first.correlationID);
    EXPECT_EQ(second.status, Status::applied);
    EXPECT_EQ(second.verification, Verification::storeStateMatched);
    EXPECT_EQ(store->navigation().activeViewMode(), StudioViewMode::knowledge);
    EXPECT_EQ(router.pendingCount(), 0u);
    EXPECT_EQ(presented, 1);
}

// Requests accepted before attach are applied in arrival order at attach, each with its own
// receipt, and the last decides the scene; attach does not bring the window forward.
TEST_F(AppIntentRouterTest, QueuedRequestsApplyInOrderOnAttach) {
    const auto a = router.submit(page(TavrixIntentWorkspace::orient));
    const auto b = router.submit(page(TavrixIntentWorkspace::pipeline));
    EXPECT_EQ(presented, 2);
    router.attachNavigation(studioNavigation(store->navigation()));
    EXPECT_EQ(presented, 2);
    ASSERT_EQ(router.receipts().size(), 4u);
    EXPECT_EQ(router.receipts()[2].sequence, 3);
    EXPECT_EQ(router.receipts()[2].requestID, a.requestID);
    EXPECT_EQ(router.receipts()[2].status, Status::applied);
    EXPECT_EQ(router.receipts()[3].requestID, b.requestID);
    EXPECT_EQ(router.receipts()[3].status, Status::applied);
    EXPECT_EQ(store->navigation().activeViewMode(), StudioViewMode::pipeline);

    // Detached again: the next request waits for the next attach.
    router.detachNavigation();
    router.submit(page(TavrixIntentWorkspace::dispatch));
    EXPECT_EQ(router.receipts().size(), 5u);
    EXPECT_EQ(router.pendingCount(), 1u);
}

// With an execution approval pending the store keeps the dispatch scene: the request ends
// verification_failed / store_state_mismatch.
TEST_F(AppIntentRouterTest, ApprovalPendingGivesMismatch) {
    store->execution().setPendingExecutionApproval(
        TavrixStudioStore::StudioExecutionApproval{"task-a", "p", "codex", std::nullopt});
    router.attachNavigation(studioNavigation(store->navigation()));
    router.submit(page(TavrixIntentWorkspace::orient));
    ASSERT_EQ(router.receipts().size(), 2u);
    EXPECT_EQ(router.receipts()[1].status, Status::verificationFailed);
    EXPECT_EQ(router.receipts()[1].verification, Verification::storeStateMismatch);
    EXPECT_EQ(rawValue(router.receipts()[1].status), "verification_failed");
    EXPECT_EQ(rawValue(router.receipts()[1].verification), "store_state_mismatch");
    EXPECT_EQ(store->navigation().activeViewMode(), StudioViewMode::dispatch);
}

// A settings request closes the quick command palette, selects the category and opens the hub;
// a workspace request closes the hub again.
TEST_F(AppIntentRouterTest, SettingsRequestSelectsCategory) {
    store->navigation().setQuickCommandPaletteVisible(true);
    EXPECT_EQ(Router::apply(settings(TavrixIntentSettingsCategory::governance), store->navigation()), applied());
    EXPECT_EQ(TavrixSettingsHubManager::shared().selectedCategory(), Category::governance);
    EXPECT_EQ(store->navigation().activeViewMode(), StudioViewMode::settings);
    EXPECT_TRUE(store->navigation().isSettingsHubVisible());
    EXPECT_FALSE(store->navigation().isQuickCommandPaletteVisible());

    EXPECT_EQ(Router::apply(page(TavrixIntentWorkspace::orient), store->navigation()), applied());
    EXPECT_FALSE(store->navigation().isSettingsHubVisible());
    EXPECT_EQ(store->navigation().activeViewMode(), StudioViewMode::orient);

    // A failing additional verification turns a match into a mismatch.
    EXPECT_EQ(Router::apply(
                  page(TavrixIntentWorkspace::dispatch), store->navigation(),
                  []() -> TavrixSettingsHubManager& { return TavrixSettingsHubManager::shared(); },
                  [] { return false; }),
              (Router::ApplyResult{Status::verificationFailed, Verification::storeStateMismatch}));
}

// A hub that does not keep the selection makes the settings request a mismatch.
TEST_F(AppIntentRouterTest, HubThatDropsTheSelectionGivesMismatch) {
    struct StubbornHub : TavrixSettingsHubManager {
        void setSelectedCategory(SettingsCategory) override {}
    } hub;
    const auto result = Router::apply(settings(TavrixIntentSettingsCategory::updates), store->navigation(),
                                      [&hub]() -> TavrixSettingsHubManager& { return hub; });
    EXPECT_EQ(result.status, Status::verificationFailed);
    EXPECT_EQ(hub.selectedCategory(), Category::aiServices);
}

// The shared router opens the primary window through the scene router, or leaves the opening
// pending when no opener is installed.
TEST_F(AppIntentRouterTest, SharedRouterPresentsThroughSceneRouter) {
    auto& scenes = WorkspaceSceneRouter::shared();
    scenes.openPrimaryWindow = nullptr;
    scenes.openPending = false;
    Router::shared().submit(page(TavrixIntentWorkspace::orient));
    EXPECT_TRUE(scenes.openPending);

    scenes.openPending = false;
    int opened = 0;
    scenes.openPrimaryWindow = [&] { ++opened; };
    Router::shared().submit(page(TavrixIntentWorkspace::orient));
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(scenes.openPending);
}

// A Studio view hosting the navigation attaches it when shown and detaches it when hidden;
// a request made before it was shown is applied once it is.
TEST_F(AppIntentRouterTest, NavigationHostFollowsTheView) {
    QWidget view;
    new TavrixIntentNavigationHost(&view, store->navigation(), router);
    EXPECT_FALSE(router.isAttached());
    router.submit(page(TavrixIntentWorkspace::orient));
    EXPECT_EQ(store->navigation().activeViewMode(), StudioViewMode::dispatch);
    view.show();
    EXPECT_TRUE(router.isAttached());
    EXPECT_EQ(store->navigation().activeViewMode(), StudioViewMode::orient);
    EXPECT_EQ(router.receipts().back().status, Status::applied);
    view.hide();
    EXPECT_FALSE(router.isAttached());
}

// The two enumerations take exactly their raw values; workspaces map to the scene of the same
// name (orient to orient, not by position) and categories to the hub's case of the same name.
TEST(AppIntentsTest, RawValuesAndMappings) {
    EXPECT_EQ(TavrixIntents::workspaceFromRaw("orient"), TavrixIntentWorkspace::orient);
    EXPECT_EQ(TavrixIntents::viewMode(TavrixIntentWorkspace::orient), StudioViewMode::orient);
    EXPECT_EQ(TavrixIntents::viewMode(TavrixIntentWorkspace::dispatch), StudioViewMode::dispatch);
    EXPECT_EQ(TavrixIntents::viewMode(TavrixIntentWorkspace::knowledge), StudioViewMode::knowledge);
    for (const char* refused : {"settings", "Orient", "orient ", "", "aiservices"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(TavrixIntents::workspaceFromRaw(refused), std::nullopt);
        EXPECT_EQ(TavrixIntents::settingsCategoryFromRaw(refused), std::nullopt);
    }
    for (const auto category : TavrixIntents::allSettingsCategories) {
        SCOPED_TRACE(std::string(TavrixIntents::rawValue(category)));
        EXPECT_EQ(TavrixIntents::settingsCategoryFromRaw(TavrixIntents::rawValue(category)), category);
        EXPECT_EQ(caseName(TavrixIntents::settingsCategory(category)), TavrixIntents::rawValue(category));
    }
    EXPECT_EQ(TavrixIntents::displayName(TavrixIntentWorkspace::pipeline), "작업 흐름");
    EXPECT_EQ(TavrixIntents::displayName(TavrixIntentSettingsCategory::appearance), "앱 테마");
    EXPECT_EQ(TavrixIntents::acceptedDialog("request-x"),
              "요청을 접수했습니다. 화면 표시 완료는 앱에서 별도로 확인합니다. 요청 ID: request-x");
}

// The command-line options: defaults dispatch and aiServices, a value outside the list or two
// options refused, other arguments left alone.
TEST(AppIntentsTest, CommandLine) {
    const struct {
        const char* label;
        std::vector<std::string> arguments;
        std::optional<TavrixIntentRequest> request;
        bool refused;
    } cases[] = {
        {"nothing", {}, std::nullopt, false},
        {"other arguments", {"-platform", "offscreen"}, std::nullopt, false},
        {"page default", {"--open-page"}, page(TavrixIntentWorkspace::dispatch), false},
        {"page", {"--open-page", "orient"}, page(TavrixIntentWorkspace::orient), false},
        {"page with equals", {"--open-page=knowledge"}, page(TavrixIntentWorkspace::knowledge), false},
        {"page before option", {"--open-page", "--verbose"}, page(TavrixIntentWorkspace::dispatch), false},
        {"settings default", {"--open-settings"}, settings(TavrixIntentSettingsCategory::aiServices), false},
        {"settings", {"--open-settings", "governance"}, settings(TavrixIntentSettingsCategory::governance), false},
        {"page settings", {"--open-page", "settings"}, std::nullopt, true},
        {"capitals", {"--open-settings", "Governance"}, std::nullopt, true},
        {"empty value", {"--open-page="}, std::nullopt, true},
        {"two options", {"--open-page", "--open-settings"}, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto parsed = TavrixIntents::parseCommandLine(c.arguments);
        EXPECT_EQ(parsed.request, c.request);
        EXPECT_EQ(parsed.refusal.has_value(), c.refused);
    }
}

// Only long options nobody knows are unknown: Tavrix's own, the toolkit's (one dash or two),
// values and anything after "--" are not.
TEST(AppIntentsTest, UnknownOptions) {
    const struct {
        const char* label;
        std::vector<std::string> arguments;
        std::optional<std::string> unknown;
    } cases[] = {
        {"nothing", {}, std::nullopt},
        {"own options", {"--open-page", "orient", "--open-settings=governance", "--help", "--version"}, std::nullopt},
        {"toolkit options", {"-platform", "offscreen", "--style=fusion", "--reverse"}, std::nullopt},
        {"bogus", {"--bogus"}, "--bogus"},
        {"bogus with a value", {"--open-page", "orient", "--colour=red"}, "--colour=red"},
        {"after the end of options", {"--", "--bogus"}, std::nullopt},
        {"single dash", {"-x"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(TavrixIntents::unknownOption(c.arguments), c.unknown);
    }
}

// Intent and reply lines round-trip; anything else is not an intent line.
TEST(AppIntentsTest, IntentLines) {
    EXPECT_EQ(TavrixIntents::encodeLine(page(TavrixIntentWorkspace::orient)),
              R"({"request":"workspace","value":"orient"})");
    for (const auto workspace : TavrixIntents::allWorkspaces) {
        EXPECT_EQ(TavrixIntents::decodeLine(TavrixIntents::encodeLine(page(workspace))), page(workspace));
    }
    for (const auto category : TavrixIntents::allSettingsCategories) {
        EXPECT_EQ(TavrixIntents::decodeLine(TavrixIntents::encodeLine(settings(category))), settings(category));
    }
    for (const char* line :
         {"", "{}", "[]", "not json", R"({"request":"workspace"})", R"({"request":"workspace","value":"settings"})",
          R"({"request":"settings","value":"orient"})", R"({"request":"workspace","value":"orient","extra":1})",
          R"({"request":"workspace","value":1})"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(TavrixIntents::decodeLine(line), std::nullopt);
    }
    EXPECT_EQ(TavrixIntents::decodeReply(TavrixIntents::encodeReply("request-a")), "request-a");
    EXPECT_EQ(TavrixIntents::decodeReply(R"({"requestID":""})"), std::nullopt);
    EXPECT_EQ(TavrixIntents::decodeReply("request-a"), std::nullopt);
}

// The desktop entry offers the two actions, each running one intent option with its default.
TEST(AppIntentsTest, DesktopEntryActions) {
    std::ifstream in(InstalledSurfaceEvidenceProbe::buildCheckoutRoot() / "resources/desktop/tavrix.desktop");
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    const std::string entry = text.str();
    EXPECT_NE(entry.find("Actions=open-page;open-settings;"), std::string::npos);
    EXPECT_NE(entry.find("[Desktop Action open-page]\nName=작업 화면 열기\nExec=Tavrix --open-page\n"),
              std::string::npos);
    EXPECT_NE(entry.find("[Desktop Action open-settings]\nName=설정 열기\nExec=Tavrix --open-settings\n"),
              std::string::npos);
}

} // namespace
} // namespace tavrix::AppIntentRouterTests
