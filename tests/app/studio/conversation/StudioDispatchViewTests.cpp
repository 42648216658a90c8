#include "app/store/TavrixConnotationEngine.hpp"
#include "app/studio/conversation/StudioConversationArea.hpp"
#include "app/studio/conversation/StudioDispatchComposer.hpp"
#include "app/studio/conversation/StudioDispatchView.hpp"
#include "app/studio/workflow/StudioAgentRestoreView.hpp"
#include "app/support/GuiThreadCalls.hpp"
#include "app/support/RecordingConversationModel.hpp"
#include "app/support/StudioStoreSettle.hpp"
#include "app/support/StudioViewFixture.hpp"
#include "support/dictionary/DictionaryFixtures.hpp"

#include <QAbstractButton>
#include <QDialog>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <map>
#include <string>

namespace tavrix {
namespace {

class StudioDispatchViewTest : public test::StudioViewTest {
  protected:
    std::unique_ptr<StudioDispatchView> page(TavrixStudioStore& store, bool show = true) {
        auto made = std::make_unique<StudioDispatchView>(store, engine);
        made->resize(960, 720);
        if (show) made->show();
        return made;
    }
    static NativeSkillCatalog::Selection skill() {
        return {"lean-ir-mcii-strategy", "Strategy", "/skills/lean-ir-mcii-strategy/", NativeSkillCatalog::Kind::owned,
                std::string(64, 'a')};
    }

    TavrixConnotationEngine engine;
};

// The empty conversation's welcome and the starters below it each sit in a column at most 820
// pixels wide, centred in a holder found by its object name, with margins and spacing of its own.
TEST_F(StudioDispatchViewTest, EmptyStateAndStartersAreCentredColumns) {
    struct Row {
        const char* name;
        const char* identifier;
        QMargins margins;
        int spacing;
    };
    const Row rows[] = {
        {"empty state", StudioConversationArea::emptyStateIdentifier, QMargins(24, 24, 24, 24), 16},
        {"starters", StudioConversationArea::startersIdentifier, QMargins(24, 8, 24, 8), 8},
    };
    auto store = makeStore();
    auto view = page(*store);
    QCoreApplication::processEvents();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto* holder = view->findChild<QWidget*>(QString::fromLatin1(row.identifier));
        ASSERT_NE(holder, nullptr);
        auto* centre = qobject_cast<QHBoxLayout*>(holder->layout());
        ASSERT_NE(centre, nullptr);
        EXPECT_EQ(centre->contentsMargins(), QMargins(0, 0, 0, 0));
        ASSERT_EQ(centre->count(), 3);
        EXPECT_NE(centre->itemAt(0)->spacerItem(), nullptr);
        EXPECT_NE(centre->itemAt(2)->spacerItem(), nullptr);
        QWidget* column = centre->itemAt(1)->widget();
        ASSERT_NE(column, nullptr);
        EXPECT_EQ(column->maximumWidth(), 820);
        EXPECT_EQ(centre->stretch(1), 1);
        auto* layout = qobject_cast<QVBoxLayout*>(column->layout());
        ASSERT_NE(layout, nullptr);
        EXPECT_EQ(layout->contentsMargins(), row.margins);
        EXPECT_EQ(layout->spacing(), row.spacing);
    }
}

// A prompt handed over through promptDraft moves into composerDraft untrimmed and promptDraft
// empties.
TEST_F(StudioDispatchViewTest, PromptHandOver) {
    auto store = makeStore();
    auto view = page(*store);
    store->conversations().setPromptDraft("  x");
    EXPECT_EQ(store->conversations().composerDraft(), "  x");
    EXPECT_EQ(store->conversations().promptDraft(), "");
    EXPECT_EQ(view->composerInput()->toPlainText(), "  x");
}

// A prompt left before the page exists replaces the draft when the page comes on screen, not
// before.
TEST_F(StudioDispatchViewTest, PromptWaitingAtAppearance) {
    auto store = makeStore();
    store->conversations().setComposerDraft("old");
    store->conversations().setPromptDraft("abc");
    auto view = page(*store, false);
    EXPECT_EQ(store->conversations().composerDraft(), "old");
    EXPECT_FALSE(view->hasAppeared());
    view->show();
    EXPECT_EQ(store->conversations().composerDraft(), "abc");
    EXPECT_EQ(store->conversations().promptDraft(), "");
}

// Appearing refreshes route availability once and sets the three-part flag from the sub-page.
TEST_F(StudioDispatchViewTest, AppearanceRefreshesAvailability) {
    std::atomic<int> reads{0};
    TavrixStudioStore::Collaborators collaborators;
    collaborators.readRouteAvailability = [&reads] {
        ++reads;
        return TavrixStudioStore::RouteAvailabilityRead{std::map<std::string, std::string>{}};
    };
    auto store = makeStore(false, std::move(collaborators));
    // The store's own first read is in before the count starts.
    ASSERT_TRUE(test::settle(*store));
    const int before = reads.load();
    store->navigation().setActiveSubScene(StudioSubScene::dispatchComposer);
    QSignalSpy refreshes(&store->conversations(), &StudioConversations::unavailableRoutesChanged);
    auto view = page(*store, false);
    EXPECT_FALSE(view->showAdvanced3Tier());
    view->show();
    EXPECT_TRUE(view->showAdvanced3Tier());
    // The page's own refresh and the route picker's, each read once on a worker and answered in a
    // queued call.
    EXPECT_EQ(refreshes.count(), 0);
    ASSERT_TRUE(test::settle(*store));
    EXPECT_EQ(reads.load() - before, 2);
    // The newer answer is kept and announced; the older one is announced too when it lands first,
    // and dropped when it lands after the newer (the two workers finish in either order).
    EXPECT_GE(refreshes.count(), 1);
    EXPECT_LE(refreshes.count(), 2);
}

// With an approval pending only the approval panel is above the stage; the skill strip takes its
// place once the approval is gone; nothing is shown without either.
TEST_F(StudioDispatchViewTest, BandChoosesApprovalThenSkill) {
    auto store = makeStore();
    auto view = page(*store);
    EXPECT_EQ(view->band(), StudioDispatchView::Band::none);
    store->conversations().setSelectedSkillBinding(skill());
    TavrixStudioStore::StudioExecutionApproval approval{"task-a", "p", "codex",
                                                        test::sampleApproval("ap-1", "p", "p").scope};
    approval.id = "ap-1";
    approval.requestText = "p";
    store->execution().setPendingExecutionApproval(approval);
    EXPECT_EQ(view->band(), StudioDispatchView::Band::approval);
    EXPECT_NE(find(*view, QStringLiteral("tavrix.execution-approval.panel")), nullptr);
    EXPECT_EQ(find(*view, QStringLiteral("tavrix.skill-selection.strip")), nullptr);

    store->execution().setPendingExecutionApproval(std::nullopt);
    EXPECT_EQ(view->band(), StudioDispatchView::Band::skill);
    EXPECT_EQ(find(*view, QStringLiteral("tavrix.execution-approval.panel")), nullptr);
    auto* strip = find(*view, QStringLiteral("tavrix.skill-selection.strip"));
    ASSERT_NE(strip, nullptr);
    EXPECT_TRUE(strip->isVisible());

    store->conversations().setSelectedSkillBinding(std::nullopt);
    EXPECT_EQ(view->band(), StudioDispatchView::Band::none);
    EXPECT_EQ(view->bandView(), nullptr);
}

// The approval band keeps both of its buttons in view, without scrolling, at the default window
// size and at a small one: the request text scrolls inside instead.
TEST_F(StudioDispatchViewTest, ApprovalButtonsStayInView) {
    auto store = makeStore();
    TavrixStudioStore::StudioExecutionApproval approval{"task-a", "p", "codex",
                                                        test::sampleApproval("ap-1", "p", "p").scope};
    approval.id = "ap-1";
    approval.requestText = QString(QStringLiteral("긴 요청 줄\n")).repeated(80).toStdString();
    for (const QSize size : {QSize(960, 720), QSize(720, 560)}) {
        SCOPED_TRACE(size.height());
        auto view = page(*store);
        view->resize(size);
        store->execution().setPendingExecutionApproval(approval);
        QCoreApplication::processEvents();
        auto* band = qobject_cast<QScrollArea*>(find(*view, QStringLiteral("tavrix.studio.dispatch.band")));
        ASSERT_NE(band, nullptr);
        QCoreApplication::processEvents();
        const QRect shown = band->viewport()->rect();
        int buttons = 0;
        for (auto* button : band->widget()->findChildren<QAbstractButton*>()) {
            const QString name = button->objectName();
            if (!name.contains(QStringLiteral(".cancel.")) && !name.contains(QStringLiteral(".confirm."))) continue;
            ++buttons;
            const QRect at(button->mapTo(band->viewport(), QPoint(0, 0)), button->size());
            EXPECT_TRUE(shown.contains(at)) << name.toStdString() << " at " << at.y() << " in " << shown.height();
        }
        EXPECT_EQ(buttons, 2);
        EXPECT_EQ(band->verticalScrollBar()->value(), 0);
        store->execution().setPendingExecutionApproval(std::nullopt);
    }
}

// The sub-page picks the stage: the hub and the chooser replace the stream and its composer;
// arriving on dispatchComposer sets the three-part flag, any other clears it.
TEST_F(StudioDispatchViewTest, StageBySubPage) {
    struct Case {
        StudioSubScene page;
        StudioDispatchView::Stage stage;
        const char* identifier;
        bool threePart;
    };
    const Case cases[] = {
        {StudioSubScene::dispatchACP, StudioDispatchView::Stage::sessionHub, "tavrix.studio.dispatch.session-hub",
         false},
        {StudioSubScene::dispatchModelRouter, StudioDispatchView::Stage::aiChooser,
         "tavrix.studio.dispatch.model-router", false},
        {StudioSubScene::dispatchComposer, StudioDispatchView::Stage::stream, "tavrix.studio.dispatch.stream", true},
        {StudioSubScene::dispatchStream, StudioDispatchView::Stage::stream, "tavrix.studio.dispatch.stream", false},
        {StudioSubScene::orientFacts, StudioDispatchView::Stage::stream, "tavrix.studio.dispatch.stream", false},
    };
    auto store = makeStore();
    auto view = page(*store);
    for (const auto& item : cases) {
        SCOPED_TRACE(std::string(Studio::rawValue(item.page)));
        store->navigation().setActiveSubScene(item.page);
        EXPECT_EQ(view->stage(), item.stage);
        ASSERT_NE(view->stageView(), nullptr);
        EXPECT_EQ(view->stageView()->objectName(), item.identifier);
        const bool stream = item.stage == StudioDispatchView::Stage::stream;
        EXPECT_EQ(view->composerInput() != nullptr, stream);
        EXPECT_EQ(find(*view->stageView(), QStringLiteral("tavrix.studio.chat.draft")) != nullptr, stream);
        EXPECT_EQ(view->showAdvanced3Tier(), item.threePart);
    }
}

// The editor is bound to composerDraft both ways, with the conversation as its undo scope.
TEST_F(StudioDispatchViewTest, ComposerBinding) {
    auto store = makeStore();
    auto view = page(*store);
    auto* editor = view->composerInput();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->undoScope(), "unbound");
    editor->setAccessibilityValue(QStringLiteral("새 요청"));
    EXPECT_EQ(store->conversations().composerDraft(), "새 요청");
    store->conversations().setComposerDraft("밖에서 바뀜");
    EXPECT_EQ(editor->toPlainText(), "밖에서 바뀜");

    // Typing flows into the draft without moving the caret or losing the history.
    editor->setFocus();
    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, QStringLiteral("abc"));
    EXPECT_EQ(store->conversations().composerDraft(), "밖에서 바뀜abc");
    EXPECT_EQ(editor->textCursor().position(), editor->toPlainText().size());
    EXPECT_TRUE(editor->document()->isUndoAvailable());

    // Another conversation starts a fresh history under its own scope.
    store->conversations().setActiveChatSessionId(std::string("session-9"));
    EXPECT_EQ(editor->undoScope(), "session-9");
    EXPECT_FALSE(editor->document()->isUndoAvailable());
    EXPECT_NE(find(*view, QStringLiteral("tavrix.studio.execution-route")), nullptr);
    EXPECT_NE(find(*view, QStringLiteral("tavrix.studio.execution.refresh")), nullptr);
}

// A draft that cannot be sent says why under the composer and on 보내기, instead of a button
// that does nothing: no AI chosen, or an approval above that still waits for its answer (whatever
// the route); with nothing typed the button shows its shortcut. The reason is said once, in the
// status line under the composer, and the composer stays where it is as it comes and goes.
TEST_F(StudioDispatchViewTest, SendSaysWhyItCannotSend) {
    struct Row {
        const char* label;
        StudioModelRoute route;
        bool approvalPending;
    };
    for (const auto& row : {Row{"no AI chosen", StudioModelRoute::autoRoute, false},
                            Row{"approval waiting", StudioModelRoute::codex, true}}) {
        SCOPED_TRACE(row.label);
        auto store = makeStore();
        store->conversations().setActiveModel(row.route);
        auto view = page(*store);
        auto* send =
            qobject_cast<QPushButton*>(find(*view, QString::fromLatin1(StudioDispatchComposer::sendIdentifier)));
        ASSERT_NE(send, nullptr);
        ASSERT_NE(view->statusView(), nullptr);
        auto* line =
            view->statusView()->findChild<QLabel*>(QString::fromLatin1(StudioExecutionStatusView::statusIdentifier));
        ASSERT_NE(line, nullptr);
        const auto hint = [&] { return view->statusView()->draftNotice(); };
        EXPECT_FALSE(hint());
        EXPECT_EQ(send->toolTip(), QStringLiteral("보내기 (Ctrl+Enter)"));
        auto* composer = find(*view, QString::fromLatin1(StudioDispatchComposer::composerIdentifier));
        ASSERT_NE(composer, nullptr);
        const auto placed = [&] {
            QCoreApplication::processEvents();
            return QRect(composer->mapTo(view.get(), QPoint(0, 0)), composer->size());
        };
        QRect before = placed();
        if (row.approvalPending) {
            TavrixStudioStore::StudioExecutionApproval approval{"task-a", "p", "codex",
                                                                test::sampleApproval("ap-1", "p", "p").scope};
            approval.id = "ap-1";
            approval.requestText = "p";
            store->execution().setPendingExecutionApproval(approval);
            // The approval's band above the stream takes its room first.
            before = placed();
        }
        store->conversations().setComposerDraft("hello");
        QCoreApplication::processEvents();
        EXPECT_FALSE(send->isEnabled());
        ASSERT_TRUE(hint());
        // No AI chosen: the store names no reason of its own, and the hint asks for one. An
        // approval waiting: the hint names it, not the route.
        const auto reason = row.approvalPending
                                ? std::string(StudioDispatchComposer::approvalPendingHint)
                                : store->executionBlockReason(row.route).value_or("보낼 AI를 먼저 고르세요.");
        EXPECT_EQ(*hint(),
                  QString::fromUtf8(StudioDispatchComposer::sendBlockedPrefix) + QString::fromStdString(reason));
        EXPECT_TRUE(line->isVisible());
        EXPECT_EQ(line->text(), *hint()) << "said once, in the status line";
        EXPECT_EQ(send->toolTip(), *hint());
        EXPECT_EQ(placed(), before) << "the reason's coming moves the composer";
        if (row.approvalPending) {
            // Answered (here withdrawn), the approval holds the draft no more.
            store->execution().setPendingExecutionApproval(std::nullopt);
            QCoreApplication::processEvents();
            EXPECT_FALSE(
                hint().value_or(QString()).contains(QString::fromUtf8(StudioDispatchComposer::approvalPendingHint)));
            before = placed();
        }
        store->conversations().setComposerDraft("");
        QCoreApplication::processEvents();
        EXPECT_FALSE(hint());
        EXPECT_NE(line->text().left(7), QString::fromUtf8(StudioDispatchComposer::sendBlockedPrefix).left(7));
        EXPECT_EQ(placed(), before) << "the reason's going moves the composer";
    }
}

// The intake review shows the request only for the conversation it was asked in, and any change
// of the active conversation closes it.
TEST_F(StudioDispatchViewTest, IntakeSheetFollowsConversation) {
    EXPECT_EQ(StudioIntakePresentation::make(" \n\t", std::nullopt), std::nullopt);
    auto store = makeStore();
    auto view = page(*store);

    view->setIntakePresentation(StudioIntakePresentation::make("  검토할 요청", std::nullopt));
    QPointer<QDialog> sheet = view->intakeSheet();
    ASSERT_NE(sheet, nullptr);
    auto* content = sheet->findChild<StudioAgentRestoreView*>(QStringLiteral("agent-workflow.restore-sheet"));
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->intakeRequest(), "  검토할 요청");
    EXPECT_TRUE(content->intakeExpanded());
    EXPECT_TRUE(content->draftExpanded());

    store->conversations().setActiveChatSessionId(std::string("session-2"));
    EXPECT_EQ(view->intakePresentation(), std::nullopt);
    EXPECT_EQ(view->intakeSheet(), nullptr);

    view->setIntakePresentation(StudioIntakePresentation::make("요청", std::string("session-1")));
    ASSERT_NE(view->intakeSheet(), nullptr);
    EXPECT_EQ(view->intakeSheet()->findChild<StudioAgentRestoreView*>(), nullptr);

    // Dismissing the sheet clears the presentation.
    view->intakeSheet()->reject();
    EXPECT_EQ(view->intakePresentation(), std::nullopt);
}

// The restore and tool improvement sheets exist while presented; "닫기" and dismissal close them,
// and reopening builds a new one.
TEST_F(StudioDispatchViewTest, RestoreAndToolSheets) {
    auto store = makeStore();
    auto view = page(*store);
    view->setAgentRestorePresented(true);
    ASSERT_NE(view->agentRestoreSheet(), nullptr);
    auto* restore =
        view->agentRestoreSheet()->findChild<StudioAgentRestoreView*>(QStringLiteral("agent-workflow.restore-sheet"));
    ASSERT_NE(restore, nullptr);
    EXPECT_FALSE(restore->draftExpanded());
    EXPECT_FALSE(restore->intakeExpanded());
    view->agentRestoreSheet()->reject();
    EXPECT_FALSE(view->isAgentRestorePresented());
    EXPECT_EQ(view->agentRestoreSheet(), nullptr);

    // The sheet's own "닫기" closes it too.
    view->setAgentRestorePresented(true);
    find<QPushButton>(*view->agentRestoreSheet(), QStringLiteral("agent-workflow.close"))->click();
    EXPECT_FALSE(view->isAgentRestorePresented());
    EXPECT_EQ(view->agentRestoreSheet(), nullptr);

    view->setToolImprovementPresented(true);
    QPointer<QDialog> first = view->toolImprovementSheet();
    ASSERT_NE(first, nullptr);
    EXPECT_GE(first->minimumWidth(), 960);
    EXPECT_NE(find(*first, QStringLiteral("tool-lifecycle.panel")), nullptr);
    find<QPushButton>(*first, QStringLiteral("tool-lifecycle.close"))->click();
    EXPECT_FALSE(view->isToolImprovementPresented());
    view->setToolImprovementPresented(true);
    EXPECT_NE(view->toolImprovementSheet(), nullptr);
    EXPECT_NE(view->toolImprovementSheet(), first.data());
}

// Built without its own refresh, the page's "역할 실행 복원" opens the restore sheet at once and
// re-reads the store's saved runs off the GUI thread; the one answer reaches the open sheet.
TEST_F(StudioDispatchViewTest, RestoreButtonRefreshesTheStoresRuns) {
    auto store = makeStore();
    auto view = page(*store);
    store->navigation().setActiveSubScene(StudioSubScene::dispatchStream);
    QSignalSpy reread(&store->workflow(), &StudioWorkflowSession::savedAgentWorkflowRunIDsChanged);
    auto* button = find<QPushButton>(*view, QStringLiteral("agent-workflow.open-restore"));
    ASSERT_NE(button, nullptr);
    bool presentedAtRefresh = false;
    QObject::connect(&store->workflow(), &StudioWorkflowSession::savedAgentWorkflowRunIDsChanged, view.get(),
                     [&] { presentedAtRefresh = view->isAgentRestorePresented(); });
    button->click();
    EXPECT_EQ(reread.count(), 0);
    EXPECT_TRUE(view->isAgentRestorePresented());
    ASSERT_TRUE(test::settle(*store));
    EXPECT_EQ(reread.count(), 1);
    EXPECT_TRUE(presentedAtRefresh);
}

// The page frame with a draft and a status line, rendered for a look.
TEST_F(StudioDispatchViewTest, RendersPageFrame) {
    auto store = makeStore();
    store->conversations().setComposerDraft(
        "이 저장소의 빌드 경고를 정리하고 변경 요약을 알려 줘.\n테스트는 모두 통과해야 합니다.");
    auto view = page(*store);
    store->setExecutionNotice(std::string("실행할 AI를 선택하세요. 로컬 모델은 연결 설정을 먼저 저장하세요."));
    view->resize(1100, 760);
    QCoreApplication::processEvents();
    const QImage image = view->grab().toImage();
    ASSERT_FALSE(image.isNull());
    const QDir folder(QStringLiteral(TAVRIX_TEST_BINARY_DIR "/screens"));
    ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
    EXPECT_TRUE(image.save(folder.filePath(QStringLiteral("studio-dispatch-page.png"))));
}

} // namespace
} // namespace tavrix

namespace tavrix {
namespace {

// The simple send goes through the store's composer queue, and the prompt it accepted activates
// the dictionary terms it names; nothing is scanned before the store accepts.
TEST_F(StudioDispatchViewTest, AcceptedPromptIsScanned) {
    auto document = test::canonicalDocument({test::dictionaryEntry("core.status", "status")});
    test::writeJSON(sandbox.work() / "canonical.json", document);
    TavrixConnotationEngine scanning(
        std::make_unique<AgentDictionaryStore>(sandbox.work() / "canonical.json", sandbox.work() / "ledger.json"));
    auto store = makeStore();
    StudioDispatchView view(*store, scanning);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    view.composerInput()->setFocus();
    QSignalSpy activations(&scanning, &TavrixConnotationEngine::activeParticleChanged);

    store->conversations().setComposerDraft(" /local-status ");
    QTest::keyClick(view.composerInput(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(activations.count(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return activations.count() > 0; }, 5000));
    EXPECT_EQ(scanning.lastExtractedTerm(), "status");
    EXPECT_EQ(store->conversations().composerDraft(), "");
}

} // namespace
} // namespace tavrix

namespace tavrix {
namespace {

// A megabyte pasted twice into the composer, with a resize between, is refused with the notice
// and leaves what was typed; a paste that fits lands in the draft and a second one that would
// overflow is refused; the window keeps turning and the editor stays at most six lines tall.
TEST_F(StudioDispatchViewTest, LargePastesKeepTheComposer) {
    auto store = makeStore();
    auto view = page(*store);
    auto* editor = view->composerInput();
    ASSERT_NE(editor, nullptr);
    editor->setFocus();
    editor->insertPlainText(QStringLiteral("먼저 쓴 글 "));
    ASSERT_EQ(store->conversations().composerDraft(), "먼저 쓴 글 ");

    QString megabyte;
    for (int line = 0; megabyte.size() < (1 << 20); ++line)
        megabyte += QStringLiteral("줄 %1 가나다라마바사 abcdefghij\r\n").arg(line);
    QString fits;
    for (int line = 0; fits.size() < 10'000; ++line)
        fits += QStringLiteral("줄 %1 abc\n").arg(line);
    struct Step {
        const char* label;
        const QString& pasted;
        QSize size;
        bool inserted;
    };
    const Step steps[] = {
        {"megabyte", megabyte, {960, 720}, false},
        {"megabyte after a resize", megabyte, {640, 480}, false},
        {"fits", fits, {1100, 760}, true},
        {"overflows what is there", fits + fits, {700, 500}, false},
    };
    std::string expected = store->conversations().composerDraft();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        store->setExecutionNotice(std::nullopt);
        view->resize(step.size);
        QCoreApplication::processEvents();
        editor->moveCursor(QTextCursor::End);
        QMimeData data;
        data.setText(step.pasted);
        editor->insertFromMimeData(&data);
        QCoreApplication::processEvents();
        if (step.inserted) expected += step.pasted.toStdString();
        EXPECT_TRUE(store->conversations().composerDraft() == expected);
        EXPECT_TRUE(editor->toPlainText().toStdString() == expected);
        EXPECT_EQ(store->executionNotice().has_value(), !step.inserted);
        if (!step.inserted) {
            EXPECT_EQ(store->executionNotice().value_or(""), StudioComposerTextInput::refusedPasteNotice);
        }
        EXPECT_TRUE(test::eventLoopTurns());
        EXPECT_LE(editor->height(), static_cast<int>(std::ceil(4 + 6 * editor->lineHeight())));
    }
}

} // namespace
} // namespace tavrix
