// The quick command palette: typed text run as a keyword or sent as a prompt, its chips, rows and
// buttons, over a real store in the sandbox.
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioPlainButton.hpp"
#include "app/settings/TavrixSettingsHubManager.hpp"
#include "app/studio/frame/TavrixQuickCommandPaletteView.hpp"
#include "app/support/StudioViewFixture.hpp"

#include <QAction>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

namespace tavrix::TavrixQuickCommandPaletteViewTests {
namespace {

using NavScreen = StudioViewMode;

// Replaces the update check with a counter, so a test can ask whether the command reached the hub
// without a check being run.
class CountingSettingsHub : public TavrixSettingsHubManager {
  public:
    void checkForUpdates() override { ++checks; }
    int checks = 0;
};

class QuickCommandPaletteTest : public test::StudioViewTest {
  protected:
    std::unique_ptr<TavrixQuickCommandPaletteView> makePalette(TavrixStudioStore& store) {
        // The store's flag is raised before the view is made, because the tests judge closing by
        // that flag going back to false. Making and showing the view is not relied on to set it.
        store.navigation().setQuickCommandPaletteVisible(true);
        // The dismiss callback writes to the fixture and the view is handed the fixture's hub, so
        // a palette must not outlive the fixture. The tests keep theirs in local variables, which
        // are gone before the fixture is.
        auto palette = std::make_unique<TavrixQuickCommandPaletteView>(store, hub, [this] { ++dismissals; });
        palette->show();
        return palette;
    }
    // Replaces the whole text and then presses Return on the input itself, so text left from an
    // earlier call never mixes in.
    static void type(TavrixQuickCommandPaletteView& palette, const QString& text) {
        palette.input()->setText(text);
        QTest::keyClick(palette.input(), Qt::Key_Return);
    }

    CountingSettingsHub hub;
    int dismissals = 0;
};

// The first row has spaces around it and another word before "설정", yet must open settings, so a
// keyword need not be the whole text. The blank rows must do nothing at all: no move, no update
// check, and the palette stays open.
TEST_F(QuickCommandPaletteTest, TypedTextRunsTheFirstKeywordOrBecomesAPrompt) {
    struct Row {
        const char* typed;
        NavScreen screen;
        int checks;
        bool closed;
    };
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
        // Each row needs a fresh store because dispatch, the screen a store starts on, doubles as
        // the expected value for "did not move". The counters belong to the fixture and are shared
        // by the rows, so they are reset by hand.
        auto store = makeStore();
        hub.checks = 0;
        dismissals = 0;
        auto palette = makePalette(*store);
        // The input must have the focus as soon as the palette is shown, so that typing works
        // without a click.
        EXPECT_EQ(palette->focusWidget(), palette->input());
        QSignalSpy screens(&store->navigation(), &StudioNavigation::activeViewModeChanged);
        type(*palette, QString::fromUtf8(row.typed));
        // Settings completes a turn after the store closed the palette.
        QCoreApplication::sendPostedEvents(nullptr, 0);
        QCoreApplication::processEvents();
        EXPECT_EQ(store->navigation().activeViewMode(), row.screen);
        EXPECT_EQ(hub.checks, row.checks);
        EXPECT_EQ(store->navigation().isQuickCommandPaletteVisible(), !row.closed);
        EXPECT_EQ(dismissals, row.closed ? 1 : 0);
        // The screen alone cannot tell staying on dispatch from being sent there again. The spy
        // settles it for the update command, which must run its check without any screen signal.
        if (row.checks) {
            EXPECT_EQ(screens.size(), 0);
        }
        EXPECT_EQ(store->navigation().isSettingsHubVisible(), row.screen == NavScreen::settings);
    }
}

// Any other text goes to the conversation screen, closes the palette, and only then is sent.
TEST_F(QuickCommandPaletteTest, OtherTextIsSentAfterThePaletteCloses) {
    TavrixStudioStore::Collaborators collaborators;
    collaborators.taskCoordinator = TavrixStudioStore::defaultTaskCoordinator();
    auto store = makeStore(false, std::move(collaborators));
    // Settled before the signals are connected below, so that the recorded events come from the
    // typed prompt and not from the store starting up.
    ASSERT_TRUE(test::settle(*store));
    // Moves off the conversation first. Were the store already there, the prompt would cause no
    // change of screen to record.
    store->navigation().navigate(NavScreen::pipeline);
    auto palette = makePalette(*store);
    // One list shared by three signals keeps their order relative to each other, which separate
    // spies would lose. The connections are made after makePalette(), so the opening itself is not
    // recorded.
    std::vector<std::string> events;
    QObject::connect(&store->navigation(), &StudioNavigation::activeViewModeChanged, [&] {
        events.push_back("screen " + std::string(Studio::rawValue(store->navigation().activeViewMode())));
    });
    QObject::connect(&store->navigation(), &StudioNavigation::isQuickCommandPaletteVisibleChanged,
                     [&] { events.push_back(store->navigation().isQuickCommandPaletteVisible() ? "open" : "closed"); });
    QObject::connect(store.get(), &TavrixStudioStore::executionNoticeChanged, [&] { events.push_back("notice"); });
    // Typed text is not matched against the screen names as such: "나침반" is the title of a command
    // row that opens orient, but typed here it is a prompt.
    type(*palette, QStringLiteral("나침반"));
    // Stops the test before the list is indexed. It is a lower bound because more than one notice
    // may follow; the checks fix the first two events and the last.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0], "screen dispatch");
    EXPECT_EQ(events[1], "closed");
    EXPECT_EQ(events.back(), "notice"); // the store's answer to the prompt (here: no AI chosen yet)
    // An approval exists just when the store has got far enough to ask for one, so its prompt is
    // compared if present and its absence is no failure.
    if (store->execution().pendingExecutionApproval()) {
        EXPECT_EQ(store->execution().pendingExecutionApproval()->record.prompt, "나침반");
    }
    EXPECT_EQ(dismissals, 1);

    // The trimmed text is what the store gets: its local status command is answered at once.
    auto second = makeStore();
    ASSERT_TRUE(test::settle(*second));
    auto local = makePalette(*second);
    type(*local, QStringLiteral("  /local-status \n"));
    ASSERT_TRUE(test::settle(*second));
    EXPECT_EQ(second->executionNotice(), "로컬 관찰 보고서를 저장했습니다. LLM을 호출하지 않았습니다.");
}

TEST_F(QuickCommandPaletteTest, EscapeAndCloseButtonClose) {
    auto store = makeStore();
    auto palette = makePalette(*store);
    QTest::keyClick(palette->input(), Qt::Key_Escape);
    EXPECT_FALSE(store->navigation().isQuickCommandPaletteVisible());
    EXPECT_EQ(dismissals, 1);
    // Opens a second palette on the same store while the first is still alive. The counter is not
    // reset, so reaching exactly 2 shows that the close button calls back once and that the first
    // palette does not call back again.
    auto again = makePalette(*store);
    again->closeButton()->click();
    EXPECT_FALSE(store->navigation().isQuickCommandPaletteVisible());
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
    // Committed text reaches the input without a key press, so the clear button has to follow
    // changes of the text itself and not key events.
    typed.setCommitString(QStringLiteral("캔"));
    QCoreApplication::sendEvent(palette->input(), &typed);
    EXPECT_TRUE(palette->clearButton()->isVisible());
    palette->clearButton()->click();
    EXPECT_TRUE(palette->input()->text().isEmpty());
    EXPECT_FALSE(palette->clearButton()->isVisible());
    // Clearing empties the input and leaves the palette open, unlike Escape and the close button.
    EXPECT_TRUE(store->navigation().isQuickCommandPaletteVisible());
}

TEST_F(QuickCommandPaletteTest, RouteChips) {
    auto store = makeStore();
    auto palette = makePalette(*store);
    struct Row {
        StudioModelRoute route;
        const char* text;
        // The accessible name, which equals the visible text except on the automatic route: that
        // chip shows "Auto-Router" but is announced as a request to choose an AI.
        const char* label;
    };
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
        // A new store starts on the automatic route, so the expected value is "선택됨" for that chip
        // and "선택 안 됨" for the other four.
        EXPECT_EQ(studioAccessibilityValue(chip), selectionValue(row.route == StudioModelRoute::autoRoute));
    }
    ASSERT_TRUE(test::settle(*store));
    palette->chip(StudioModelRoute::codex)->click();
    ASSERT_TRUE(test::settle(*store));
    // Checks the store first and the chips after it: the choice has to arrive in the conversation
    // state, and the marks have to move from the old chip to the new one.
    EXPECT_EQ(store->conversations().activeModel(), StudioModelRoute::codex);
    EXPECT_EQ(studioAccessibilityValue(palette->chip(StudioModelRoute::codex)), "선택됨");
    EXPECT_EQ(studioAccessibilityValue(palette->chip(StudioModelRoute::autoRoute)), "선택 안 됨");

    // While a strategy run is in progress the store refuses: the old chip stays marked.
    store->execution().setStrategyRunID("run-1");
    // No settling is needed before the checks, as the click is refused. The marks must come from
    // the store's active model; a chip that marked itself on click would show Gemini while Codex
    // stayed in use.
    palette->chip(StudioModelRoute::gemini)->click();
    EXPECT_EQ(store->conversations().activeModel(), StudioModelRoute::codex);
    EXPECT_EQ(studioAccessibilityValue(palette->chip(StudioModelRoute::codex)), "선택됨");
    EXPECT_EQ(studioAccessibilityValue(palette->chip(StudioModelRoute::gemini)), "선택 안 됨");
    store->execution().setStrategyRunID(std::nullopt);
}

TEST_F(QuickCommandPaletteTest, CommandRows) {
    struct Row {
        const char* title;
        const char* caption;
        NavScreen screen;
        int checks;
    };
    // Listed in the order of the palette's rows, since the loop pairs them by index. The update
    // row expects knowledge because the loop starts each round there and that command must not
    // move the screen.
    const Row rows[] = {
        {"나침반", "Ctrl+2", NavScreen::orient, 0},         {"대화", "Ctrl+1", NavScreen::dispatch, 0},
        {"지도", "Ctrl+3", NavScreen::pipeline, 0},         {"보관함", "Ctrl+4", NavScreen::knowledge, 0},
        {"설정", "Ctrl+,", NavScreen::settings, 0},         {"업데이트 확인", "Update", NavScreen::knowledge, 1},
        {"새 대화 시작", "Ctrl+N", NavScreen::dispatch, 0},
    };
    auto store = makeStore();
    store->navigation().navigate(NavScreen::knowledge);
    {
        auto palette = makePalette(*store);
        // Guards the loop below, which indexes the palette's rows with this table's length. The
        // block around it destroys this palette before the loop makes its own.
        ASSERT_EQ(palette->commandRows().size(), std::size(rows));
        EXPECT_EQ(palette->width(), 620);
        EXPECT_LE(palette->commandList()->height(), 240);
        EXPECT_LE(palette->commandList()->maximumHeight(), 240);
    }
    // One store serves all rounds, so the screen, the settings panel and both counters are put
    // back each time. Round 4, for example, opens settings; without the reset, round 5 would start
    // there and not on knowledge, as its row expects.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].title);
        store->navigation().navigate(NavScreen::knowledge);
        store->navigation().dismissSettings();
        hub.checks = 0;
        dismissals = 0;
        auto palette = makePalette(*store);
        auto* row = palette->commandRows()[i];
        EXPECT_EQ(row->accessibleName(), QString::fromUtf8(rows[i].title));
        // The value is the word for shortcut followed by the badge text, such as "단축키 Ctrl+2". The
        // update row has no key, so its value ends in "Update".
        EXPECT_EQ(studioAccessibilityValue(row), QStringLiteral("단축키 ") + QString::fromUtf8(rows[i].caption));
        EXPECT_EQ(row->findChild<QLabel*>("badge")->text(), QString::fromUtf8(rows[i].caption));
        row->click();
        // The settings row finishes a turn later, as it does for typed text, so pending events are
        // delivered before the screen is read.
        QCoreApplication::sendPostedEvents(nullptr, 0);
        QCoreApplication::processEvents();
        EXPECT_EQ(store->navigation().activeViewMode(), rows[i].screen);
        EXPECT_EQ(hub.checks, rows[i].checks);
        EXPECT_FALSE(store->navigation().isQuickCommandPaletteVisible());
        EXPECT_EQ(dismissals, 1);
    }
}

TEST_F(QuickCommandPaletteTest, NewConversationClearsTheChat) {
    auto store = makeStore();
    ASSERT_TRUE(test::settle(*store));
    // Starts away from the conversation so that the command's move to it can be seen.
    store->navigation().navigate(NavScreen::orient);
    auto palette = makePalette(*store);
    QSignalSpy turns(store.get(), &TavrixStudioStore::turnsChanged);
    static_cast<QAbstractButton*>(palette->findChild<QWidget*>("tavrix.command-palette.command.new-conversation"))
        ->click();
    // The test adds no turns of its own, so an empty list proves little by itself; the signal is
    // what shows that the command reached the store.
    EXPECT_GE(turns.size(), 1);
    EXPECT_TRUE(store->turns().empty());
    EXPECT_EQ(store->navigation().activeViewMode(), NavScreen::dispatch);
    EXPECT_FALSE(store->navigation().isQuickCommandPaletteVisible());
}

} // namespace
} // namespace tavrix::TavrixQuickCommandPaletteViewTests
