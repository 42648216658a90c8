#include "app/base/TavrixUserDefaults.hpp"
#include "app/settings/TavrixSkillSources.hpp"
#include "app/store/TavrixConnotationEngine.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/support/OwnSignals.hpp"
#include "app/support/ProcessDataRoot.hpp"
#include "app/support/StudioStoreSettle.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/studio/NativeStudioRoute.hpp"
#include "support/LockHeldElsewhere.hpp"
#include "support/TestSandbox.hpp"
#include "support/studio/StudioRecordSamples.hpp"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThreadPool>
#include <atomic>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace tavrix::TavrixStudioStoreTests {
namespace {

using test::finishedRecord;
using test::sampleTime;
using test::settle;

// A finished completion of "task-a", as a reconciliation reports it.
NativeStudioTaskCompletion lateAnswer() {
    NativeStudioTaskCompletion completion;
    completion.taskID = "task-a";
    completion.state = "succeeded";
    completion.text = "late answer";
    completion.provider = "codex";
    return completion;
}

class TavrixStudioStoreTest : public test::SandboxTest {
  protected:
    std::filesystem::path studio() const { return sandbox.work() / "studio"; }
    std::filesystem::path sessionFile() const { return studio() / "native-studio-session.json"; }
    std::shared_ptr<NativeStudioSessionStore> sessionStore() const {
        return std::make_shared<NativeStudioSessionStore>(studio());
    }
    std::unique_ptr<TavrixStudioStore> makeStore(bool deferred = false, TavrixStudioStore::Collaborators extra = {}) {
        return std::make_unique<TavrixStudioStore>(sessionStore(), defaults, deferred, std::move(extra));
    }
    // Saves on a worker and waits for the answer.
    static bool persistAndWait(TavrixStudioStore& store, const std::vector<NativeStudioTaskRecord>& records) {
        std::optional<bool> saved;
        store.history().persistTasks(records, std::nullopt, false, [&saved](bool ok) { saved = ok; });
        EXPECT_TRUE(settle(store));
        EXPECT_TRUE(saved.has_value());
        return saved.value_or(false);
    }
    // Restores in the background and waits for the one queued result.
    std::unique_ptr<TavrixStudioStore> restoredInBackground() {
        auto store = makeStore(true);
        EXPECT_TRUE(store->history().isRestoringSession());
        QSignalSpy done(&store->history(), &StudioSessionHistory::isRestoringSessionChanged);
        while (store->history().isRestoringSession())
            EXPECT_TRUE(done.wait(5000));
        return store;
    }
    NativeStudioSessionSnapshot seed(const std::vector<NativeStudioTaskRecord>& records,
                                     const std::optional<NativeStudioConversationState>& conversations) {
        NativeStudioSessionStore writer(studio());
        return writer.save(records, writer.load().revision, conversations);
    }
    static TavrixStudioStore::StudioExecutionApproval approval() {
        TavrixStudioStore::StudioExecutionApproval made;
        made.taskID = "task-a";
        made.prompt = "prompt";
        made.provider = "codex";
        return made;
    }

    TavrixUserDefaults defaults{sandbox.work() / "config"};
};

// A fresh store shows the dispatch stream with the default preset, route and panel widths.
TEST_F(TavrixStudioStoreTest, FreshStoreDefaults) {
    auto store = makeStore();
    EXPECT_EQ(store->navigation().activeViewMode(), StudioViewMode::dispatch);
    EXPECT_EQ(Studio::rawValue(store->navigation().activeSubScene()), "dispatch.stream");
    EXPECT_EQ(store->navigation().activeLayoutPreset(), CognitiveLayoutPreset::bifurcatedDecision);
    EXPECT_EQ(store->navigation().activeInspectorTab(), StudioInspectorTab::knowledge);
    EXPECT_EQ(store->conversations().activeModel(), StudioModelRoute::autoRoute);
    EXPECT_FALSE(store->navigation().isRailVisible() || store->navigation().isInspectorVisible() ||
                 store->navigation().isZenMode() || store->navigation().isSettingsHubVisible() ||
                 store->navigation().isQuickCommandPaletteVisible());
    EXPECT_EQ(store->navigation().railWidth(), 238);
    EXPECT_EQ(store->navigation().inspectorWidth(), 330);
    EXPECT_FALSE(store->history().hasStoredConversations());
    EXPECT_FALSE(store->history().requiresRecoveryAcknowledgement());
    EXPECT_EQ(store->history().sessionRevision(), 0);
    EXPECT_EQ(store->strategySkillURL(), test::processDataRoot() / "skills" / "lean-ir-mcii-strategy" / "SKILL.md");
    EXPECT_EQ(store->dictionaryParticles(), TavrixConnotationEngine::shared().particles());
    // The agent workflows read skills from the same sources as the skill vault.
    EXPECT_EQ(store->agentSkillSources(), TavrixSkillSources::defaultSources());
    EXPECT_FALSE(store->agentSkillSources().empty());
}

// One change of a piece's field emits that field's signal of the piece, once, and no other signal
// of the piece; the store itself announces none of it.
TEST_F(TavrixStudioStoreTest, NavigationFieldsAnnounceThemselves) {
    auto store = makeStore();
    using N = StudioNavigation;
    const auto on = [](std::function<void(N&)> change) {
        return [change](TavrixStudioStore& subject) { change(subject.navigation()); };
    };
    test::expectFieldSignals(
        *store, store->navigation(),
        {
            {"view mode",
             on([](N& n) { n.setActiveViewMode(StudioViewMode::dispatch); }),
             {{"activeViewModeChanged", 1}}},
            {"page",
             on([](N& n) { n.setActiveSubScene(StudioSubScene::dispatchModelRouter); }),
             {{"activeSubSceneChanged", 1}}},
            {"layout preset",
             on([](N& n) { n.setActiveLayoutPreset(CognitiveLayoutPreset::compactStatus); }),
             {{"activeLayoutPresetChanged", 1}}},
            {"inspector tab",
             on([](N& n) { n.setActiveInspectorTab(StudioInspectorTab::knowledge); }),
             {{"activeInspectorTabChanged", 1}}},
            {"connection sheet",
             on([](N& n) { n.setAIConnectionSheet(std::nullopt); }),
             {{"aiConnectionSheetChanged", 1}}},
            {"rail", on([](N& n) { n.setRailVisible(true); }), {{"isRailVisibleChanged", 1}}},
            {"inspector", on([](N& n) { n.setInspectorVisible(true); }), {{"isInspectorVisibleChanged", 1}}},
            {"focus mode", on([](N& n) { n.setZenMode(false); }), {{"isZenModeChanged", 1}}},
            {"settings hub", on([](N& n) { n.setSettingsHubVisible(false); }), {{"isSettingsHubVisibleChanged", 1}}},
            {"command palette",
             on([](N& n) { n.setQuickCommandPaletteVisible(true); }),
             {{"isQuickCommandPaletteVisibleChanged", 1}}},
            {"rail width", on([](N& n) { n.setRailWidth(250); }), {{"railWidthChanged", 1}}},
            {"inspector width", on([](N& n) { n.setInspectorWidth(300); }), {{"inspectorWidthChanged", 1}}},
        });
}

TEST_F(TavrixStudioStoreTest, SessionHistoryFieldsAnnounceThemselves) {
    auto store = makeStore();
    using H = StudioSessionHistory;
    const auto on = [](std::function<void(H&)> change) {
        return [change](TavrixStudioStore& subject) { change(subject.history()); };
    };
    test::expectFieldSignals(
        *store, store->history(),
        {
            {"saved tasks", on([](H& h) { h.setSavedTasks({finishedRecord("task-a")}); }), {{"savedTasksChanged", 1}}},
            {"issue", on([](H& h) { h.setSessionIssue("issue"); }), {{"sessionIssueChanged", 1}}},
            // The reading half runs on a worker; its answer lands after the row's count.
            {"restoring", on([](H& h) { h.restoreSavedTasksInBackground(); }), {{"isRestoringSessionChanged", 1}}},
            {"recovery gate",
             on([](H& h) { h.setRequiresRecoveryAcknowledgement(false); }),
             {{"requiresRecoveryAcknowledgementChanged", 1}}},
            // The save runs on a worker; its landing comes after the row's count.
            {"saving",
             on([](H& h) { h.persistTasks(h.savedTasks(), std::nullopt, false); }),
             {{"isSavingSessionChanged", 1}}},
        });
}

TEST_F(TavrixStudioStoreTest, ExecutionFieldsAnnounceThemselves) {
    auto store = makeStore();
    using E = StudioExecution;
    const auto on = [](std::function<void(E&)> change) {
        return [change](TavrixStudioStore& subject) { change(subject.execution()); };
    };
    test::expectFieldSignals(
        *store, store->execution(),
        {
            {"executing", on([](E& e) { e.setExecuting(false); }), {{"isExecutingChanged", 1}}},
            {"pending approval",
             on([](E& e) { e.setPendingExecutionApproval(std::nullopt); }),
             {{"pendingExecutionApprovalChanged", 1}}},
            {"latency", on([](E& e) { e.setLastProcessingLatencyMs(12); }), {{"lastProcessingLatencyMsChanged", 1}}},
        });
}

TEST_F(TavrixStudioStoreTest, ConversationFieldsAnnounceThemselves) {
    auto store = makeStore();
    using C = StudioConversations;
    const auto on = [](std::function<void(C&)> change) {
        return [change](TavrixStudioStore& subject) { change(subject.conversations()); };
    };
    test::expectFieldSignals(
        *store, store->conversations(),
        {
            {"conversations", on([](C& c) { c.setChatSessions({}); }), {{"chatSessionsChanged", 1}}},
            // The selection it had: the composer keeps its draft.
            {"selection",
             on([](C& c) { c.setActiveChatSessionId(std::nullopt); }),
             {{"activeChatSessionIdChanged", 1}}},
            {"composer draft", on([](C& c) { c.setComposerDraft("draft"); }), {{"composerDraftChanged", 1}}},
            {"prompt draft", on([](C& c) { c.setPromptDraft("prompt"); }), {{"promptDraftChanged", 1}}},
            {"what", on([](C& c) { c.setComposerWhat("what"); }), {{"composerWhatChanged", 1}}},
            {"how", on([](C& c) { c.setComposerHow("how"); }), {{"composerHowChanged", 1}}},
            {"why", on([](C& c) { c.setComposerWhy("why"); }), {{"composerWhyChanged", 1}}},
            {"attached skill",
             on([](C& c) { c.setSelectedSkillBinding(std::nullopt); }),
             {{"selectedSkillBindingChanged", 1}}},
            // The route the person picks: its rule is the store's, which writes the preference
            // and announces nothing of its own.
            {"route", on([](C& c) { c.setActiveModel(StudioModelRoute::codex); }), {{"activeModelChanged", 1}}},
            {"routes' availability", on([](C& c) { c.setUnavailableRoutes({}); }), {{"unavailableRoutesChanged", 1}}},
            // Another selection brings its own draft (none yet) into the composer.
            {"new selection",
             on([](C& c) { c.setActiveChatSessionId("session-a"); }),
             {{"activeChatSessionIdChanged", 1}, {"composerDraftChanged", 1}}},
        });
    EXPECT_EQ(defaults.string(TavrixStudioStore::routePreferenceKey), "codex");
}

// The default coordinator is only built: nothing is written under the data root.
TEST_F(TavrixStudioStoreTest, DefaultCoordinatorTouchesNothing) {
    const auto coordinator = TavrixStudioStore::defaultTaskCoordinator();
    ASSERT_NE(coordinator, nullptr);
    EXPECT_FALSE(std::filesystem::exists(sandbox.dataRoot() / "studio"));
    EXPECT_FALSE(std::filesystem::exists(sandbox.dataRoot() / "privacy-settings.json"));
    EXPECT_EQ(coordinator->reconcileUnconfirmedTask(std::nullopt), std::nullopt);
}

// With the palette open, going to settings only closes it; the hub opens one event-loop turn later.
TEST_F(TavrixStudioStoreTest, SettingsWithPaletteOpenWaitsOneTurn) {
    auto store = makeStore();
    store->navigation().toggleQuickCommandPalette();
    ASSERT_TRUE(store->navigation().isQuickCommandPaletteVisible());
    store->navigation().navigate(StudioViewMode::settings);
    EXPECT_FALSE(store->navigation().isQuickCommandPaletteVisible());
    EXPECT_FALSE(store->navigation().isSettingsHubVisible());
    EXPECT_EQ(store->navigation().activeViewMode(), StudioViewMode::dispatch);
    QCoreApplication::processEvents();
    EXPECT_TRUE(store->navigation().isSettingsHubVisible());
    EXPECT_EQ(store->navigation().activeViewMode(), StudioViewMode::settings);
    // The hub opens on the settings scene's default page as the route tables name it.
    EXPECT_EQ(Studio::rawValue(store->navigation().activeSubScene()), NativeStudioRoute::defaultSubscene("settings"));
}

// Settings remembers the place it was entered from, once, and a settings page opens the hub on it.
TEST_F(TavrixStudioStoreTest, SettingsRoundTripAndPresets) {
    auto store = makeStore();
    store->navigation().navigate(StudioSubScene::orientGaps);
    EXPECT_EQ(store->navigation().activeLayoutPreset(), CognitiveLayoutPreset::compactStatus);
    store->navigation().navigate(StudioViewMode::settings);
    store->navigation().navigate(StudioViewMode::settings);
    store->navigation().dismissSettings();
    EXPECT_EQ(store->navigation().activeViewMode(), StudioViewMode::orient);
    EXPECT_EQ(store->navigation().activeSubScene(), StudioSubScene::orientGaps);
    EXPECT_EQ(store->navigation().activeLayoutPreset(), CognitiveLayoutPreset::compactStatus);
    EXPECT_FALSE(store->navigation().isSettingsHubVisible());

    store->navigation().navigate(StudioSubScene::settingsBridges);
    EXPECT_TRUE(store->navigation().isSettingsHubVisible());
    EXPECT_EQ(store->navigation().activeSubScene(), StudioSubScene::settingsBridges);
    store->navigation().dismissSettings();

    store->navigation().selectLayoutPreset(CognitiveLayoutPreset::forensicLedger);
    EXPECT_EQ(store->navigation().activeViewMode(), StudioViewMode::knowledge);
    EXPECT_EQ(store->navigation().activeLayoutPreset(), CognitiveLayoutPreset::forensicLedger);
    store->navigation().setActiveViewMode(StudioViewMode::knowledge);
    EXPECT_EQ(store->navigation().activeLayoutPreset(), CognitiveLayoutPreset::forensicLedger);
    store->navigation().navigate(StudioViewMode::knowledge);
    EXPECT_EQ(store->navigation().activeLayoutPreset(), CognitiveLayoutPreset::knowledgeAtelier);
}

// While an approval is pending only dispatch can be shown, whoever asks.
TEST_F(TavrixStudioStoreTest, PendingApprovalKeepsDispatch) {
    auto store = makeStore();
    store->execution().setPendingExecutionApproval(approval());
    store->navigation().navigate(StudioViewMode::orient);
    EXPECT_EQ(store->navigation().activeViewMode(), StudioViewMode::dispatch);
    EXPECT_EQ(store->executionNotice(), TavrixStudioStore::screenChangeRefusedNotice);

    store->setExecutionNotice(std::nullopt);
    QSignalSpy modes(&store->navigation(), &StudioNavigation::activeViewModeChanged);
    store->navigation().setActiveViewMode(StudioViewMode::orient);
    EXPECT_EQ(store->navigation().activeViewMode(), StudioViewMode::dispatch);
    EXPECT_EQ(modes.count(), 2);
    EXPECT_EQ(store->executionNotice(), TavrixStudioStore::screenChangeRefusedNotice);

    store->setExecutionNotice(std::nullopt);
    store->navigation().navigate(StudioSubScene::dispatchModelRouter);
    EXPECT_EQ(Studio::rawValue(store->navigation().activeSubScene()), "dispatch.router");
    store->navigation().navigate(StudioSubScene::orientFacts);
    store->navigation().selectLayoutPreset(CognitiveLayoutPreset::compactStatus);
    EXPECT_EQ(Studio::rawValue(store->navigation().activeSubScene()), "dispatch.router");
    EXPECT_EQ(store->navigation().activeLayoutPreset(), CognitiveLayoutPreset::bifurcatedDecision);
    EXPECT_EQ(store->executionNotice(), std::nullopt);
}

// Focus mode restores the panels as they were; rail and inspector toggles leave it alone.
TEST_F(TavrixStudioStoreTest, FocusModeRestoresPanels) {
    auto store = makeStore();
    store->navigation().toggleRail();
    store->navigation().toggleZenMode();
    EXPECT_TRUE(store->navigation().isZenMode());
    EXPECT_FALSE(store->navigation().isRailVisible());
    store->navigation().toggleInspector();
    EXPECT_TRUE(store->navigation().isZenMode());
    store->navigation().toggleZenMode();
    EXPECT_TRUE(store->navigation().isRailVisible());
    EXPECT_FALSE(store->navigation().isInspectorVisible());
    EXPECT_FALSE(store->navigation().hasPreZenVisibility());
}

// A route change saves the selected conversation's route and then the preference; when the save
// fails the stored route comes back and the preference stays.
TEST_F(TavrixStudioStoreTest, RouteChangeSavesConversation) {
    const auto record = finishedRecord("task-a");
    seed({record}, test::oneConversation({record}));
    auto store = makeStore();
    ASSERT_EQ(store->conversations().activeChatSessionId(), "session-1");

    store->conversations().setActiveModel(StudioModelRoute::codex);
    ASSERT_TRUE(settle(*store));
    EXPECT_EQ(NativeStudioSessionStore(studio()).load().conversations->sessions.at(0).modelRoute, "codex");
    EXPECT_EQ(defaults.string(TavrixStudioStore::routePreferenceKey), "codex");

    // Another writer advances the file: the next save is stale.
    seed({record}, std::nullopt);
    store->conversations().setActiveModel(StudioModelRoute::claude);
    ASSERT_TRUE(settle(*store));
    EXPECT_EQ(store->conversations().activeModel(), StudioModelRoute::codex);
    EXPECT_EQ(store->history().sessionIssue(),
              StudioSessionHistory::notSavedIssue(NativeStudioSessionStaleRevision::sentence));
    EXPECT_EQ(defaults.string(TavrixStudioStore::routePreferenceKey), "codex");

    // Assigning the current route again saves nothing.
    const auto before = test::readFile(sessionFile());
    store->conversations().setActiveModel(StudioModelRoute::codex);
    EXPECT_EQ(test::readFile(sessionFile()), before);
}

// A switch shows the other conversation's turns at once, before its save lands, and the file then
// holds it; when the save is refused (another writer moved the file on) the stored selection and
// its turns come back.
TEST_F(TavrixStudioStoreTest, SwitchShowsAtOnceAndSavesBehind) {
    const auto a = finishedRecord("task-a");
    const auto b = finishedRecord("task-b");
    const std::vector<NativeStudioConversation> sessions{test::conversation("session-1", {a.id}),
                                                         test::conversation("session-2", {b.id})};
    seed({a, b}, NativeStudioConversationState{sessions, "session-1"});
    auto store = makeStore();
    ASSERT_EQ(store->conversations().activeChatSessionId(), "session-1");
    const auto storedSelection = [this] {
        return NativeStudioSessionStore(studio()).load().conversations->selectedSessionID;
    };

    store->selectChatSession("session-2");
    EXPECT_TRUE(store->history().isSavingSession());
    EXPECT_EQ(store->conversations().activeChatSessionId(), "session-2");
    ASSERT_FALSE(store->turns().empty());
    EXPECT_EQ(store->turns().front().id, "task-b-input");
    ASSERT_TRUE(settle(*store));
    EXPECT_EQ(store->conversations().activeChatSessionId(), "session-2");
    EXPECT_EQ(storedSelection(), "session-2");
    EXPECT_EQ(store->history().sessionIssue(), std::nullopt);

    // A second selection while the first one's record waits (on the session lock, held by
    // another process until both have been looked at): each is shown at once, the last one too,
    // and that is the one stored once both land; one replaced before its record started is never
    // written.
    {
        test::LockHeldElsewhere held(studio() / ".native-studio-session.lock");
        ASSERT_TRUE(held.held());
        store->selectChatSession("session-1");
        EXPECT_EQ(store->conversations().activeChatSessionId(), "session-1");
        EXPECT_TRUE(store->history().isSavingSession());
        store->selectChatSession("session-2");
        EXPECT_EQ(store->conversations().activeChatSessionId(), "session-2");
        ASSERT_FALSE(store->turns().empty());
        EXPECT_EQ(store->turns().front().id, "task-b-input");
        store->selectChatSession("session-1");
        EXPECT_EQ(store->conversations().activeChatSessionId(), "session-1");
        EXPECT_EQ(store->turns().front().id, "task-a-input");
        EXPECT_TRUE(store->history().isSavingSession());
        held.release();
    }
    ASSERT_TRUE(settle(*store));
    EXPECT_EQ(store->history().sessionIssue(), std::nullopt);
    EXPECT_EQ(store->conversations().activeChatSessionId(), "session-1");
    EXPECT_EQ(storedSelection(), "session-1");
    store->selectChatSession("session-2");
    // A refresh of the tasks' state asked while it is recorded says it waits.
    store->refreshTaskState();
    EXPECT_EQ(store->executionNotice(), StudioSessionHistory::savingNotice);
    ASSERT_TRUE(settle(*store));
    EXPECT_EQ(storedSelection(), "session-2");

    // Two selections, a new conversation and another selection in a row while the first waits
    // (the second waiting to start): the last click wins over the new conversation's own
    // selection, shown at once and stored.
    {
        test::LockHeldElsewhere held(studio() / ".native-studio-session.lock");
        ASSERT_TRUE(held.held());
        store->selectChatSession("session-1");
        store->selectChatSession("session-2");
        store->createNewChatSession();
        store->selectChatSession("session-1");
        EXPECT_EQ(store->conversations().activeChatSessionId(), "session-1");
        held.release();
    }
    ASSERT_TRUE(settle(*store));
    EXPECT_EQ(store->history().sessionIssue(), std::nullopt);
    EXPECT_EQ(store->conversations().chatSessions().size(), 3u);
    EXPECT_EQ(store->conversations().activeChatSessionId(), "session-1");
    EXPECT_EQ(storedSelection(), "session-1");
    EXPECT_EQ(NativeStudioSessionStore(studio()).load().conversations->sessions.size(), 3u);
    store->selectChatSession("session-2");
    ASSERT_TRUE(settle(*store));

    seed({a, b}, NativeStudioConversationState{sessions, "session-2"});
    store->selectChatSession("session-1");
    EXPECT_EQ(store->conversations().activeChatSessionId(), "session-1");
    EXPECT_EQ(store->turns().front().id, "task-a-input");
    ASSERT_TRUE(settle(*store));
    EXPECT_EQ(store->history().sessionIssue(),
              StudioSessionHistory::notSavedIssue(NativeStudioSessionStaleRevision::sentence));
    EXPECT_EQ(store->conversations().activeChatSessionId(), "session-2");
    ASSERT_FALSE(store->turns().empty());
    EXPECT_EQ(store->turns().front().id, "task-b-input");
    EXPECT_EQ(storedSelection(), "session-2");
}

// An empty folder restores nothing; records without a conversation block become one legacy
// conversation holding every task id.
TEST_F(TavrixStudioStoreTest, RestorationLegacyConversation) {
    {
        auto store = restoredInBackground();
        EXPECT_TRUE(store->history().savedTasks().empty());
        EXPECT_TRUE(store->conversations().chatSessions().empty());
        EXPECT_FALSE(store->history().hasStoredConversations());
    }
    auto first = finishedRecord("task-a");
    auto second = finishedRecord("task-b");
    second.startedAt = sampleTime(-10);
    second.updatedAt = sampleTime(20);
    seed({first, second}, std::nullopt);
    auto store = restoredInBackground();
    ASSERT_EQ(store->conversations().chatSessions().size(), 1u);
    const auto& legacy = store->conversations().chatSessions().front();
    EXPECT_EQ(legacy.id, "legacy_unknown");
    EXPECT_EQ(legacy.title, "소유 대화 미확인 · 이전 기록");
    EXPECT_EQ(legacy.modelRoute, "auto");
    EXPECT_EQ(legacy.taskIds, (std::vector<std::string>{"task-a", "task-b"}));
    EXPECT_EQ(legacy.createdAt, sampleTime(-10));
    EXPECT_EQ(legacy.updatedAt, sampleTime(20));
    EXPECT_EQ(store->conversations().activeChatSessionId(), "legacy_unknown");
    EXPECT_FALSE(store->history().hasStoredConversations());
    EXPECT_EQ(store->sessionFlows().size(), 2u);
}

// A task saved "running" comes back "interrupted" with the notice after a line feed, and the gate
// goes up; acknowledging changes only unconfirmed tasks and lowers it.
TEST_F(TavrixStudioStoreTest, InterruptedTaskAndAcknowledgement) {
    auto running = finishedRecord("task-a", "partial");
    running.state = "running";
    auto unconfirmed = finishedRecord("task-b", "");
    unconfirmed.state = "termination_unconfirmed";
    const auto done = finishedRecord("task-c");
    seed({running, unconfirmed, done}, test::oneConversation({running, unconfirmed, done}));
    auto store = restoredInBackground();
    ASSERT_EQ(store->history().savedTasks().size(), 3u);
    EXPECT_EQ(store->history().savedTasks()[0].state, "interrupted");
    EXPECT_EQ(store->history().savedTasks()[0].response,
              std::string("partial\n") + TavrixStudioStore::restorationNotice);
    EXPECT_EQ(store->history().savedTasks()[0].updatedAt, running.updatedAt);
    EXPECT_TRUE(store->history().requiresRecoveryAcknowledgement());
    EXPECT_EQ(store->executionNotice(), "종료를 확인하지 못한 이전 작업이 있습니다. 보관함에서 확인하세요.");

    store->history().acknowledgeRecoveredTasks();
    ASSERT_TRUE(settle(*store));
    EXPECT_FALSE(store->history().requiresRecoveryAcknowledgement());
    EXPECT_EQ(store->executionNotice(), TavrixStudioStore::acknowledgedNotice);
    const auto stored = NativeStudioSessionStore(studio()).load().records;
    EXPECT_EQ(stored[0].state, "interrupted_acknowledged");
    EXPECT_EQ(stored[1].state, "interrupted_acknowledged");
    EXPECT_EQ(stored[1].response, TavrixStudioStore::acknowledgementNotice);
    EXPECT_EQ(stored[2], done);
}

// A strategy response keeps its JSON form: the notice becomes a key, keys sorted.
TEST_F(TavrixStudioStoreTest, PreservingResponseForms) {
    const std::string notice = "N";
    const struct {
        const char* label;
        std::string response;
        std::string expected;
    } cases[] = {
        {"empty", "", "N"},
        {"text", "answer", "answer\nN"},
        {"strategy", R"({"stage_results":[{"a":1}],"b":2})",
         R"({"b":2,"restoration_notice":"N","stage_results":[{"a":1}]})"},
        {"stages not objects", R"({"stage_results":[1]})", "{\"stage_results\":[1]}\nN"},
        {"no stages", R"({"x":1})", "{\"x\":1}\nN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(StudioSessionHistory::preservingResponse(c.response, notice, "restoration_notice"), c.expected);
    }
}

// Journal records fold in only when newer and finished; unknown ids are ignored.
TEST_F(TavrixStudioStoreTest, MergeCompletionsTable) {
    const auto stored = finishedRecord("task-a");
    auto newer = stored;
    newer.updatedAt = sampleTime(5);
    newer.response = "newer";
    auto equal = stored;
    equal.response = "equal time";
    auto held = newer;
    held.state = "held";
    auto unknown = finishedRecord("task-z");
    auto older = stored;
    older.updatedAt = sampleTime(3);
    older.response = "older";
    const struct {
        const char* label;
        std::vector<NativeStudioTaskRecord> completions;
        std::string response;
    } cases[] = {
        {"newer wins", {newer}, "newer"},
        {"equal updatedAt does not", {equal}, "done"},
        {"held never", {held}, "done"},
        {"unknown id ignored", {unknown}, "done"},
        {"oldest first, newest wins", {newer, older}, "newer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto merged = StudioSessionHistory::mergeCompletions(c.completions, {stored});
        ASSERT_EQ(merged.size(), 1u);
        EXPECT_EQ(merged[0].response, c.response);
    }
    auto otherPrompt = newer;
    otherPrompt.prompt = "something else";
    EXPECT_THROW((void)StudioSessionHistory::mergeCompletions({otherPrompt}, {stored}),
                 Error<StudioCompletionMergeError>);
}

// A journal of another prompt stops restoration: the read message, saves refused, file untouched.
TEST_F(TavrixStudioStoreTest, ContradictingJournalStopsRestoration) {
    const auto record = finishedRecord("task-a");
    seed({record}, test::oneConversation({record}));
    auto journal = record;
    journal.prompt = "another prompt";
    journal.updatedAt = sampleTime(9);
    NativeStudioSessionStore(studio()).preserveCompletion(journal);
    const auto before = test::readFile(sessionFile());

    auto store = restoredInBackground();
    EXPECT_TRUE(store->history().sessionRestorationFailed());
    EXPECT_EQ(store->history().sessionIssue(), "작업 기록을 읽지 못했습니다. 원본을 보존하고 새 실행을 멈췄습니다.");
    EXPECT_TRUE(store->history().savedTasks().empty());
    EXPECT_FALSE(persistAndWait(*store, {record}));
    store->conversations().setActiveModel(StudioModelRoute::gemini);
    EXPECT_EQ(store->conversations().activeModel(), StudioModelRoute::autoRoute);
    EXPECT_EQ(test::readFile(sessionFile()), before);
}

// A stale save sets the save message; the retry merges against the stored revision and clears it.
TEST_F(TavrixStudioStoreTest, SaveConflictThenRetry) {
    const auto record = finishedRecord("task-a");
    seed({record}, test::oneConversation({record}));
    auto store = makeStore();
    seed({record}, std::nullopt); // another writer
    auto changed = record;
    changed.response = "changed";
    changed.updatedAt = sampleTime(30);
    EXPECT_FALSE(persistAndWait(*store, {changed}));
    EXPECT_EQ(store->history().sessionIssue(),
              "작업 기록이 다른 창이나 프로그램에서 먼저 바뀌어 저장하지 않았습니다. 원본은 "
              "그대로입니다. 화면의 기록은 남겨 두었으니 저장 다시 확인을 누르세요.");
    EXPECT_EQ(store->history().savedTasks().at(0).response, "done");

    store->history().retrySessionSave();
    EXPECT_TRUE(store->history().isSavingSession());
    // The retry puts what it reads in place of what is shown: a send meanwhile waits, saying so,
    // and the typed text stays.
    store->conversations().setComposerDraft("typed during the retry");
    EXPECT_FALSE(store->submitPrompt("typed during the retry"));
    EXPECT_EQ(store->executionNotice(), "작업 기록 저장을 다시 확인하는 중이라 보내지 않았습니다. 입력한 내용은 "
                                        "그대로 두었으니 잠시 후 다시 보내세요.");
    EXPECT_EQ(store->conversations().composerDraft(), "typed during the retry");
    EXPECT_FALSE(store->execution().isExecuting());
    ASSERT_TRUE(settle(*store));
    EXPECT_EQ(store->history().sessionIssue(), std::nullopt);
    EXPECT_EQ(store->history().sessionRevision(), 3);
    EXPECT_TRUE(persistAndWait(*store, {changed}));
    EXPECT_EQ(NativeStudioSessionStore(studio()).load().records.at(0).response, "changed");
}

// Every state text has its label; anything unlisted reads as a failure.
TEST_F(TavrixStudioStoreTest, TaskStateLabelTable) {
    const std::pair<const char*, const char*> cases[] = {
        {"observed", "로컬 관찰을 기록했습니다"},
        {"running", "실행 중"},
        {"succeeded", "응답을 받았습니다"},
        {"cancelled", "중단 후 종료를 확인했습니다"},
        {"cancelled_before_start", "시작 전에 취소했습니다"},
        {"timed_out", "시간 초과 후 종료를 확인했습니다"},
        {"termination_unconfirmed", "중단 요청 후 종료 확인 필요"},
        {"interrupted", "이전 작업의 종료 확인 필요"},
        {"interrupted_acknowledged", "종료 미확인 · 사용자 확인 후 새 작업 허용"},
        {"blocked", "실행 전 확인 필요"},
        {"unavailable", "실행 전 확인 필요"},
        {"failed", "실행 실패 · 결과를 확인하세요"},
        {"held", "실행 실패 · 결과를 확인하세요"},
        {"whatever", "실행 실패 · 결과를 확인하세요"},
    };
    for (const auto& [state, label] : cases) {
        SCOPED_TRACE(state);
        EXPECT_EQ(TavrixStudioStore::taskStateLabel(state), label);
    }
}

// Turns come in pairs per answered task, oldest task first (the saved list is newest first);
// a CLI task without receipts says what is unknown.
TEST_F(TavrixStudioStoreTest, ProjectionTurnsAndRows) {
    const auto answered = finishedRecord("task-a");
    const auto silent = finishedRecord("task-b", "");
    seed({answered, silent}, test::oneConversation({answered, silent}));
    auto store = restoredInBackground();
    ASSERT_EQ(store->turns().size(), 3u);
    EXPECT_EQ(store->turns()[0].id, "task-b-input");
    EXPECT_TRUE(store->turns()[0].isUser);
    EXPECT_EQ(store->turns()[1].id, "task-a-input");
    EXPECT_TRUE(store->turns()[1].isUser);
    EXPECT_EQ(store->turns()[2].id, "task-a-output");
    EXPECT_EQ(store->turns()[2].routeRationale, "선택한 AI의 CLI 결과");
    EXPECT_EQ(store->turns()[2].gateStep, "succeeded");
    EXPECT_EQ(store->turnCount(), 1);
    EXPECT_EQ(store->inMemoryLedgerRecordCount(), 2);
    // The newest task is the one inspected.
    ASSERT_TRUE(store->selectedSessionFlow());
    EXPECT_EQ(store->selectedSessionFlow()->id, "task-a");

    const auto flow = TavrixStudioStore::savedInteractionFlow(silent, std::nullopt, std::nullopt);
    const auto& step = flow.steps.at(0);
    EXPECT_EQ(step.title, "CLI 실행 기록");
    EXPECT_EQ(step.status, "응답 수신 · 목표 미검증");
    EXPECT_EQ(step.details.at("연결 ID"), "실행 전 또는 확인 불가");
    EXPECT_EQ(step.details.at("중복 실행 식별자"), "확인 불가");
    EXPECT_EQ(step.details.at("종료 코드"), "해당 없음 또는 확인되지 않음");
    EXPECT_EQ(step.details.at("지정한 모델"), "CLI 설정을 따름");
    EXPECT_EQ(step.details.at("작업 범위"), "기존 CLI 설정 · 미확인");
    EXPECT_EQ(step.details.at("증거 조회"), "이 화면에서 아직 조회하지 않았습니다.");
    EXPECT_EQ(flow.turnId, "task-b-output");
    EXPECT_EQ(flow.totalLatencyMs, 1500);

    // Restored evidence comes from the batch read.
    const auto& restored = store->sessionFlows().at(0).steps.at(0).details;
    EXPECT_EQ(restored.at("증거 출처"), "본문 저장 기록");
    EXPECT_EQ(restored.at("목표 검증"), "미평가 · 응답이나 종료만으로 목표 달성을 확인할 수 없음");
}

// Payload sizes count user-perceived characters, whatever mix of scripts and line ends.
TEST_F(TavrixStudioStoreTest, PayloadPreviewCountsCharacters) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "0"},
        {"plain ascii", "11"},
        {"e\u0301가\r\nab\U0001F44D\U0001F3FD", "6"},
        {"\r\n\r\n", "2"},
        {"a\u0301\u0301b", "2"},
        {"\U0001F1F0\U0001F1F7x", "2"},
        {"twelve bytes\r\n가\u0301 and more ascii after\r\n", "36"},
        {"abcdefghij\r", "11"},
    };
    for (const auto& [response, count] : cases) {
        SCOPED_TRACE(response);
        auto record = finishedRecord("task-a", response);
        record.prompt = "ab";
        const auto flow = TavrixStudioStore::savedInteractionFlow(record, std::nullopt, std::nullopt);
        EXPECT_EQ(flow.steps.at(0).payloadPreview, std::string("입력 2자 · 결과 ") + count + "자");
        EXPECT_EQ(std::to_string(unicode::graphemeCount(response).value()), count);
    }
}

// A reconciled plain task whose journal write and save both fail says so: only memory holds it.
TEST_F(TavrixStudioStoreTest, ReconciledResultWithoutJournalOrSaveWarns) {
    auto unconfirmed = finishedRecord("task-a", "");
    unconfirmed.state = "termination_unconfirmed";
    seed({unconfirmed}, test::oneConversation({unconfirmed}));
    const auto real = sandbox.work() / "studio-real";
    TavrixStudioStore::Collaborators collaborators;
    collaborators.reconcileUnconfirmedTask = [&](const std::optional<std::string>& id) {
        EXPECT_EQ(id, std::nullopt);
        // The folder turns into a link: every write is refused from here on.
        std::filesystem::rename(studio(), real);
        std::filesystem::create_directory_symlink(real, studio());
        return std::optional(lateAnswer());
    };
    auto store = makeStore(false, collaborators);
    ASSERT_TRUE(store->history().requiresRecoveryAcknowledgement());
    store->refreshTaskState();
    ASSERT_TRUE(settle(*store));
    EXPECT_EQ(store->history().savedTasks().at(0).state, "succeeded");
    EXPECT_EQ(store->history().savedTasks().at(0).response, "late answer");
    EXPECT_EQ(store->history().sessionIssue(), TavrixStudioStore::resultAndJournalLostIssue);
    EXPECT_EQ(store->executionNotice(), "응답을 받았습니다");
    EXPECT_FALSE(store->history().requiresRecoveryAcknowledgement());
}

// A reconciled plain task that is saved lowers the gate and leaves no issue.
TEST_F(TavrixStudioStoreTest, ReconciledResultSaved) {
    auto unconfirmed = finishedRecord("task-a", "");
    unconfirmed.state = "termination_unconfirmed";
    seed({unconfirmed}, test::oneConversation({unconfirmed}));
    TavrixStudioStore::Collaborators collaborators;
    collaborators.reconcileUnconfirmedTask = [](const std::optional<std::string>&) {
        NativeStudioTaskCompletion completion;
        completion.taskID = "task-a";
        completion.state = "cancelled";
        completion.text = "stopped";
        return std::optional(completion);
    };
    auto store = makeStore(false, collaborators);
    store->refreshTaskState();
    ASSERT_TRUE(settle(*store));
    EXPECT_EQ(store->history().sessionIssue(), std::nullopt);
    EXPECT_EQ(NativeStudioSessionStore(studio()).load().records.at(0).state, "cancelled");
    EXPECT_EQ(store->executionNotice(), "중단 후 종료를 확인했습니다");
    EXPECT_FALSE(store->history().requiresRecoveryAcknowledgement());
}

// The refresh's reconciliation and journal write run on a worker: the GUI thread returns at once,
// saving holds (a send is refused) until the answer lands, and the result is then saved.
TEST_F(TavrixStudioStoreTest, RefreshReconcilesOnAWorker) {
    auto unconfirmed = finishedRecord("task-a", "");
    unconfirmed.state = "termination_unconfirmed";
    seed({unconfirmed}, test::oneConversation({unconfirmed}));
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> onGuiThread{true};
    const auto gui = std::this_thread::get_id();
    TavrixStudioStore::Collaborators collaborators;
    collaborators.reconcileUnconfirmedTask = [&, released](const std::optional<std::string>&) {
        onGuiThread = std::this_thread::get_id() == gui;
        released.wait();
        return std::optional(lateAnswer());
    };
    auto store = makeStore(false, collaborators);
    ASSERT_TRUE(settle(*store));
    store->refreshTaskState();
    EXPECT_TRUE(store->history().isSavingSession());
    EXPECT_FALSE(store->submitPrompt("hello"));
    EXPECT_EQ(store->history().savedTasks().at(0).state, "termination_unconfirmed");
    release.set_value();
    ASSERT_TRUE(settle(*store));
    EXPECT_FALSE(onGuiThread.load());
    EXPECT_EQ(store->history().savedTasks().at(0).state, "succeeded");
    EXPECT_EQ(NativeStudioSessionStore(studio()).load().records.at(0).response, "late answer");
    EXPECT_EQ(store->history().sessionIssue(), std::nullopt);
}

// A switch saves a new revision, so every evidence link read afterwards differs from the last
// one, yet nothing a flow shows does: the answer of the batch read rebuilds no flow (the flows
// change once, with the projection), and they are those a fresh restoration shows.
TEST_F(TavrixStudioStoreTest, SwitchKeepsFlowsWhoseShownEvidenceIsUnchanged) {
    std::vector<NativeStudioTaskRecord> records;
    std::vector<std::string> firstIDs;
    std::vector<std::string> secondIDs;
    for (int index = 0; index < 20; ++index) {
        records.push_back(finishedRecord("task-" + std::to_string(index)));
        (index % 2 == 0 ? firstIDs : secondIDs).push_back(records.back().id);
    }
    (void)seed(records, NativeStudioConversationState{
                            {test::conversation("session-1", firstIDs), test::conversation("session-2", secondIDs)},
                            "session-1"});
    auto store = makeStore(true);
    ASSERT_TRUE(settle(*store));
    while (store->history().isRestoringSession())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(settle(*store));
    const auto before = store->sessionFlows();
    ASSERT_EQ(before.size(), 20u);

    for (const char* session : {"session-2", "session-1"}) {
        SCOPED_TRACE(session);
        QSignalSpy flows(store.get(), &TavrixStudioStore::sessionFlowsChanged);
        store->selectChatSession(session);
        ASSERT_TRUE(settle(*store));
        EXPECT_EQ(store->conversations().activeChatSessionId(), session);
        // No task changed: the flows are not built again.
        EXPECT_EQ(flows.count(), 0);
        EXPECT_EQ(store->sessionFlows(), before);
    }
    auto fresh = makeStore(true);
    while (fresh->history().isRestoringSession())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(settle(*fresh));
    EXPECT_EQ(fresh->sessionFlows(), store->sessionFlows());
}

// With 1,000 saved tasks a list save (a new conversation) reads the evidence of all of them in
// one batch call on a worker (not one read per task on the GUI thread); the flows show it once it
// lands.
TEST_F(TavrixStudioStoreTest, ListSaveReadsEvidenceInOneBatch) {
    std::vector<NativeStudioTaskRecord> records;
    std::vector<std::string> firstIDs;
    std::vector<std::string> secondIDs;
    for (int index = 0; index < 1'000; ++index) {
        records.push_back(finishedRecord("task-" + std::to_string(index)));
        (index % 2 == 0 ? firstIDs : secondIDs).push_back(records.back().id);
    }
    (void)seed(records, NativeStudioConversationState{
                            {test::conversation("session-1", firstIDs), test::conversation("session-2", secondIDs)},
                            "session-1"});

    struct Reads {
        std::mutex mutex;
        int calls = 0;
        std::size_t ids = 0;
        bool onGuiThread = false;
    };
    auto reads = std::make_shared<Reads>();
    const auto gui = std::this_thread::get_id();
    TavrixStudioStore::Collaborators collaborators;
    collaborators.readEvidence = [reads, gui](const NativeStudioSessionStore& store,
                                              const std::vector<std::string>& ids) {
        {
            const std::lock_guard held(reads->mutex);
            ++reads->calls;
            reads->ids += ids.size();
            reads->onGuiThread = reads->onGuiThread || std::this_thread::get_id() == gui;
        }
        return store.evidence(ids);
    };
    auto store = makeStore(true, std::move(collaborators));
    QSignalSpy restored(&store->history(), &StudioSessionHistory::isRestoringSessionChanged);
    while (store->history().isRestoringSession())
        ASSERT_TRUE(restored.wait(10000));
    ASSERT_EQ(store->history().savedTasks().size(), 1'000u);
    {
        // The restoration read its evidence itself, in one batch.
        const std::lock_guard held(reads->mutex);
        EXPECT_EQ(reads->calls, 0);
    }

    store->createNewChatSession();
    EXPECT_TRUE(store->history().isSavingSession());
    const auto settled = [&] {
        const std::lock_guard held(reads->mutex);
        return !store->history().isSavingSession() && reads->calls >= 1 &&
               QThreadPool::globalInstance()->activeThreadCount() == 0;
    };
    (void)test::settleUntil(settled, std::chrono::seconds(100));
    ASSERT_TRUE(settle(*store, std::chrono::seconds(60)));
    EXPECT_EQ(store->conversations().chatSessions().size(), 3u);
    const std::lock_guard held(reads->mutex);
    EXPECT_EQ(reads->calls, 1);
    EXPECT_EQ(reads->ids, 1'000u);
    EXPECT_FALSE(reads->onGuiThread);
    ASSERT_EQ(store->sessionFlows().size(), 1'000u);
    EXPECT_EQ(store->sessionFlows().front().steps.front().details.at("증거 출처"), "본문 저장 기록");
}

// A switch at 5,000 saved tasks changes no task: it builds no flow and no agent session, reads no
// evidence, tells no route change between conversations of one route and writes no task record
// (the session file stays as it was); the selection is recorded beside it, and a later start
// shows it.
TEST_F(TavrixStudioStoreTest, SwitchBuildsNoFlowAndWritesNoTaskRecord) {
    std::vector<NativeStudioTaskRecord> records;
    std::vector<std::string> firstIDs;
    std::vector<std::string> secondIDs;
    for (int index = 0; index < 5'000; ++index) {
        records.push_back(finishedRecord("task-" + std::to_string(index)));
        (index % 2 == 0 ? firstIDs : secondIDs).push_back(records.back().id);
    }
    (void)seed(records, NativeStudioConversationState{
                            {test::conversation("session-1", firstIDs), test::conversation("session-2", secondIDs)},
                            "session-1"});
    auto reads = std::make_shared<std::atomic<int>>(0);
    TavrixStudioStore::Collaborators collaborators;
    collaborators.readEvidence = [reads](const NativeStudioSessionStore& store, const std::vector<std::string>& ids) {
        ++*reads;
        return store.evidence(ids);
    };
    auto store = makeStore(true, std::move(collaborators));
    QSignalSpy restored(&store->history(), &StudioSessionHistory::isRestoringSessionChanged);
    while (store->history().isRestoringSession())
        ASSERT_TRUE(restored.wait(10000));
    ASSERT_TRUE(settle(*store, std::chrono::seconds(60)));
    ASSERT_EQ(store->history().savedTasks().size(), 5'000u);
    const auto readsBefore = reads->load();
    const auto fileBefore = test::readFile(sessionFile());
    struct stat statusBefore {};
    ASSERT_EQ(::stat(sessionFile().c_str(), &statusBefore), 0);

    QSignalSpy flows(store.get(), &TavrixStudioStore::sessionFlowsChanged);
    QSignalSpy agentSessions(store.get(), &TavrixStudioStore::acpSessionsChanged);
    QSignalSpy tasks(&store->history(), &StudioSessionHistory::savedTasksChanged);
    // Both conversations have one route: the route shown does not change either.
    QSignalSpy routes(&store->conversations(), &StudioConversations::activeModelChanged);
    store->selectChatSession("session-2");
    // Shown from memory at once, while the selection is recorded on a worker.
    EXPECT_EQ(store->conversations().activeChatSessionId(), "session-2");
    EXPECT_EQ(store->turns().size(), 5'000u); // 2,500 tasks, each with its answer
    EXPECT_TRUE(store->history().isSavingSession());
    ASSERT_TRUE(settle(*store, std::chrono::seconds(60)));
    EXPECT_EQ(store->history().sessionIssue(), std::nullopt);
    EXPECT_EQ(flows.count(), 0);
    EXPECT_EQ(agentSessions.count(), 0);
    EXPECT_EQ(tasks.count(), 0);
    EXPECT_EQ(routes.count(), 0);
    EXPECT_EQ(reads->load(), readsBefore);
    struct stat statusAfter {};
    ASSERT_EQ(::stat(sessionFile().c_str(), &statusAfter), 0);
    EXPECT_EQ(statusAfter.st_ino, statusBefore.st_ino);
    EXPECT_EQ(statusAfter.st_mtim.tv_nsec, statusBefore.st_mtim.tv_nsec);
    EXPECT_EQ(test::readFile(sessionFile()), fileBefore);
    EXPECT_EQ(NativeStudioSessionStore(studio()).load().conversations->selectedSessionID, "session-2");
    store.reset();
    auto next = makeStore();
    EXPECT_EQ(next->conversations().activeChatSessionId(), "session-2");
}

} // namespace
} // namespace tavrix::TavrixStudioStoreTests
