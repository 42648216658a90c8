/*
 * Checks the words shown for an execution step, the badge on an answer card, and how the
 * deliberation page keeps in step with its store. The page tests build a store, then an engine,
 * then the page over both, and act on one side to read the other: a click or a paste is read back
 * from the store, a store change from the widgets. No test runs the event loop between an act and
 * its check, so the page has to react within the call itself.
 */
#include "app/store/TavrixConnotationEngine.hpp"
#include "app/studio/conversation/StudioComposerTextInput.hpp"
#include "app/studio/conversation/StudioDeliberationView.hpp"
#include "app/support/StudioViewFixture.hpp"

#include <QLabel>
#include <QMimeData>
#include <QPushButton>

namespace tavrix::StudioDeliberationViewTests {
namespace {

using Page = StudioDeliberationView;
using StudioDeliberationViewTest = test::StudioViewTest;

TEST(StudioDeliberationLabels, ExecutionLabel) {
    // The first six words have a label of their own. The others come back as they are, and the
    // match is case-sensitive: "succeeded" gives "응답 수신", while "Succeeded" stays "Succeeded".
    const std::pair<const char*, const char*> cases[] = {
        {"succeeded", "응답 수신"}, {"blocked", "실행하지 않음"}, {"unavailable", "CLI 연결 없음"},
        {"failed", "실행 실패"},    {"timed_out", "시간 초과"},   {"cancelled", "실행 취소"},
        {"running", "running"},     {"Succeeded", "Succeeded"},   {"", ""},
    };
    for (const auto& [word, shown] : cases)
        EXPECT_EQ(AssistantTurnCard::executionLabel(word), QString::fromUtf8(shown)) << word;
}

// The badge needs a route row: without `routeTarget` there is none, whatever the gate step.
TEST(StudioDeliberationLabels, BadgeOnlyWithRouteTarget) {
    StudioTurn turn;
    turn.id = "a";
    turn.text = "answer";
    turn.gateStep = "timed_out";
    AssistantTurnCard without(turn);
    EXPECT_EQ(without.findChild<QLabel*>(QString::fromLatin1(AssistantTurnCard::badgeIdentifier)), nullptr);
    // The same turn serves both cards, so the route is the only difference between no badge and a
    // badge.
    turn.routeTarget = "codex";
    AssistantTurnCard with(turn);
    auto* badge = with.findChild<QLabel*>(QString::fromLatin1(AssistantTurnCard::badgeIdentifier));
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->text(), "시간 초과");
}

TEST_F(StudioDeliberationViewTest, PillsReplaceTheDraft) {
    auto store = makeStore();
    TavrixConnotationEngine engine;
    Page page(*store, engine);
    // A draft is in place first, so a pill that appended would leave "x" in front of its command
    // and fail.
    store->conversations().setComposerDraft("x");
    for (const auto& pill : Page::pills) {
        QPushButton* button = nullptr;
        for (auto* candidate : page.findChildren<QPushButton*>())
            if (candidate->text() == QString::fromUtf8(pill.title)) button = candidate;
        ASSERT_NE(button, nullptr) << pill.title;
        button->click();
        EXPECT_EQ(store->conversations().composerDraft(), pill.command);
        EXPECT_TRUE(page.isInputFocused());
    }
    store->conversations().setComposerDraft("x");
    page.findChild<QPushButton*>(QStringLiteral("tavrix.studio.deliberation.pill.audit"))->click();
    EXPECT_EQ(store->conversations().composerDraft(), "/audit ");
    EXPECT_EQ(page.composerInput()->toPlainText(), "/audit ");
}

// A paste the composer refuses is told under it and the draft stays; the notice goes once the
// draft moves on.
TEST_F(StudioDeliberationViewTest, RefusedPasteIsToldUntilTheDraftChanges) {
    auto store = makeStore();
    TavrixConnotationEngine engine;
    Page page(*store, engine);
    page.show();
    store->conversations().setComposerDraft("질문 ");
    auto* notice = page.inputNotice();
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isHidden());
    QMimeData data;
    // 1 << 20 is 1,048,576 characters, a length the composer has to refuse.
    data.setText(QString(1 << 20, QLatin1Char('x')));
    // With the cursor at the end, a paste that got through would show up in the draft after "질문 ".
    page.composerInput()->moveCursor(QTextCursor::End);
    page.composerInput()->insertFromMimeData(&data);
    EXPECT_EQ(store->conversations().composerDraft(), "질문 ");
    EXPECT_FALSE(notice->isHidden());
    EXPECT_EQ(notice->text(), QString::fromUtf8(StudioComposerTextInput::refusedPasteNotice));
    store->conversations().setComposerDraft("질문 하나");
    EXPECT_TRUE(notice->isHidden());
}

// The send button follows the trimmed draft and the running task; the progress row its text.
TEST_F(StudioDeliberationViewTest, SendAndProgressStates) {
    auto store = makeStore();
    TavrixConnotationEngine engine;
    Page page(*store, engine);
    auto* send = page.findChild<QPushButton*>(QString::fromLatin1(Page::sendIdentifier));
    ASSERT_EQ(send, page.sendButton());
    EXPECT_FALSE(send->isEnabled());
    store->conversations().setComposerDraft(" ");
    EXPECT_FALSE(send->isEnabled());
    store->conversations().setComposerDraft("ask");
    EXPECT_TRUE(send->isEnabled());
    // isHidden reads the widget's own flag. The page is not shown in this test, so isVisible would
    // be false for its children whatever their state.
    EXPECT_TRUE(page.stopButton()->isHidden());
    EXPECT_TRUE(page.progressRow()->isHidden());

    store->execution().setExecuting(true);
    EXPECT_FALSE(send->isEnabled());
    EXPECT_FALSE(page.stopButton()->isHidden());
    EXPECT_FALSE(page.progressRow()->isHidden());
    EXPECT_EQ(page.progressText(), "작업 상태를 확인하는 중…");
    // The draft is still "ask", so ending the run is enough to enable sending again.
    store->execution().setExecuting(false);
    EXPECT_TRUE(send->isEnabled());
    EXPECT_TRUE(page.progressRow()->isHidden());
}

// A prompt handed over through promptDraft, spaces included, moves into the composer.
TEST_F(StudioDeliberationViewTest, PromptDraftHandOver) {
    auto store = makeStore();
    TavrixConnotationEngine engine;
    // Set before the page exists, so the page has to pick it up while it is built; the second
    // hand-over below reaches a page that is already up.
    store->conversations().setPromptDraft("from elsewhere");
    Page page(*store, engine);
    EXPECT_EQ(store->conversations().composerDraft(), "from elsewhere");
    EXPECT_EQ(store->conversations().promptDraft(), "");
    store->conversations().setPromptDraft("   ");
    EXPECT_EQ(store->conversations().composerDraft(), "   ");
    EXPECT_EQ(store->conversations().promptDraft(), "");
    EXPECT_FALSE(page.sendButton()->isEnabled());
}

} // namespace
} // namespace tavrix::StudioDeliberationViewTests
