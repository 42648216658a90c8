// The conversation page's actions as one table: each row finds its control by identifier or
// label, acts and lets one event-loop turn pass. Rows of the approval panel, skill strip, turn
// bubble and check-in ribbon run over a recording model and compare the calls, in order; rows of
// the page itself (composer, stream and its context bar, session tabs, hub, router, status line)
// run on the whole page over a real store and check the store state and page state those calls
// leave, in the order listed.
#include "app/store/TavrixConnotationEngine.hpp"
#include "app/studio/conversation/StudioAIChooserStage.hpp"
#include "app/studio/conversation/StudioCheckinRibbon.hpp"
#include "app/studio/conversation/StudioDispatchView.hpp"
#include "app/studio/conversation/StudioExecutionApprovalView.hpp"
#include "app/studio/conversation/StudioSessionHubStage.hpp"
#include "app/studio/conversation/StudioSessionTabBar.hpp"
#include "app/studio/conversation/StudioSessionTabModel.hpp"
#include "app/studio/conversation/StudioSkillSelectionStrip.hpp"
#include "app/studio/conversation/StudioTurnBubble.hpp"
#include "app/support/RecordingConversationModel.hpp"
#include "app/support/StudioViewFixture.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMContractStore.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace tavrix::StudioDispatchActionsTests {
namespace {

using test::RecordingConversationModel;
using Calls = std::vector<std::string>;

// The parts of the conversation page built so far, over one model.
struct ConversationPage {
    // Adding a widget to the layout makes it a child of root, which then owns it. The turn is the
    // same for each row; what else a row needs comes from the model, which has to be prepared
    // before this runs and outlive the page.
    explicit ConversationPage(RecordingConversationModel& model) {
        auto* layout = new QVBoxLayout(&root);
        layout->addWidget(new StudioExecutionApprovalView(model));
        layout->addWidget(new StudioSkillSelectionStrip(model));
        layout->addWidget(new StudioCheckinRibbon(model));
        StudioTurn turn;
        turn.id = "turn-1";
        turn.text = "{\"answer\": 1}";
        turn.routeTarget = "codex";
        layout->addWidget(new StudioTurnBubble(turn, model));
    }

    // The button with this objectName, else the one with this title.
    [[nodiscard]] QAbstractButton* control(const QString& identifier, const QString& label) const {
        // An identifier that matches nothing gives null and does not fall back to the label, so a
        // renamed objectName fails the row. root is never shown, so visibility plays no part here.
        if (!identifier.isEmpty()) return root.findChild<QAbstractButton*>(identifier);
        for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
            if (button->text() == label) return button;
        }
        return nullptr;
    }

    // Held by value with no parent: it takes the layout and the widgets down with it.
    QWidget root;
};

// The whole page over a real store, for the page's own rows.
struct PageRig {
    // Store and page are borrowed from the test body, which keeps both alive past the row's check.
    TavrixStudioStore& store;
    StudioDispatchView& page;
    // Counted by the page's restore callback. For the status line's refresh row the test
    // overwrites it with the number of reconcile calls.
    int refreshes = 0;
    // Whether the restore panel was already open at the latest refresh. It lets a row prove the
    // order: refresh first, panel second.
    bool presentedAtRefresh = false;
    std::string sessionID{}; // a conversation the row acts on
};

// One action and what it should cause. A row with a pageCheck runs in the whole-page test, a row
// without one in the recording-model test. Identifier and label are plain pointers, so the text
// they point at has to outlive the table.
struct Row {
    const char* table;
    const char* identifier; // empty: found by label
    const char* label;
    bool onPage;   // the control is part of the page built here
    bool deferred; // nothing is called during the press itself
    // Called only in the recording-model test, before the widgets are built; page rows fill the
    // slot with the empty function.
    std::function<void(RecordingConversationModel&)> prepare;
    // Compared call by call only for rows without a pageCheck. For page rows the list is the
    // written account of the steps, while pageCheck tests the state they leave, so the two have to
    // be kept in agreement by hand.
    Calls expected;
    // Page rows: the sub-page and state to start from, and what the calls leave behind.
    std::function<void(PageRig&)> pagePrepare = {};
    std::function<void(PageRig&)> pageCheck = {};
};

// The id ap1 given here comes back in the button identifiers below and in the expected approve
// call.
void withApproval(RecordingConversationModel& model) { model.approval = test::sampleApproval("ap1", "abc", "abc"); }
void withSkill(RecordingConversationModel& model) { model.skill = test::sampleSkill(); }
void withSummary(RecordingConversationModel& model) {
    model.summary = StudioConversationModel::CheckinSummary{42, "1시간 5분", "B", {}};
}
void nothing(RecordingConversationModel&) {}

// The number of saved tasks sent with this prompt.
int sent(PageRig& rig, const std::string& prompt) {
    // The whole prompt has to match: a task saved as "What: /local-status" does not count for
    // "/local-status".
    int count = 0;
    for (const auto& record : rig.store.history().savedTasks())
        count += record.prompt == prompt ? 1 : 0;
    return count;
}
// The local route, available: a saved contract for a server that is not running.
void localRoute(PageRig& rig) {
    (void)NativeStudioLocalLLMContractStore().saveConfigured(NativeStudioLocalLLMServiceContract::make(
        "http://127.0.0.1:9", NativeStudioLocalLLMServiceKind::llamaCPP, std::nullopt, "model", 5, 64, 0.2,
        NativeStudioLocalLLMContractStatus::configured, std::nullopt, std::nullopt));
    // The contract is saved first, then the route is chosen and its availability asked for, so
    // that the read can find the contract. Settling waits for the answer before the row goes on to
    // its draft or click.
    rig.store.conversations().setActiveModel(StudioModelRoute::localQwen);
    rig.store.refreshExecutionAvailability();
    ASSERT_TRUE(test::settle(rig.store));
}
void twoSessions(PageRig& rig) {
    // Each is saved on a worker before the next is asked for.
    rig.store.createNewChatSession(std::nullopt, std::nullopt);
    ASSERT_TRUE(test::settle(rig.store));
    // Taken while the first session is the only one, so it names that session for certain. The tab
    // rows then act on it with a second session beside it.
    rig.sessionID = *rig.store.conversations().activeChatSessionId();
    rig.store.createNewChatSession(std::nullopt, std::nullopt);
    ASSERT_TRUE(test::settle(rig.store));
}
void hub(PageRig& rig, ACPClientType filter) {
    // Each filter row starts from another filter than the one its button picks: the All row from
    // local, the other four from all. Without that, a click that did nothing could pass.
    rig.store.setActiveACPFilter(filter);
    rig.store.navigation().setActiveSubScene(StudioSubScene::dispatchACP);
}
void router(PageRig& rig) {
    // A notice is planted so that the route rows can see it cleared; with none to begin with, an
    // empty notice at the end would prove nothing.
    rig.store.setExecutionNotice(std::string("이전 안내"));
    rig.store.navigation().setActiveSubScene(StudioSubScene::dispatchModelRouter);
}
void routed(PageRig& rig, StudioModelRoute route) {
    // Shared check of the four route cards: the picked route is active, the planted notice is gone
    // and the sub-scene is back on the stream.
    EXPECT_EQ(rig.store.conversations().activeModel(), route);
    EXPECT_EQ(rig.store.executionNotice(), std::nullopt);
    EXPECT_EQ(rig.store.navigation().activeSubScene(), StudioSubScene::dispatchStream);
}

// The approval buttons carry this scope in their objectName, so it has to agree with the sample
// approval. If the panel builds its identifiers from other parts, both approval rows stop at a
// null control.
const std::string abcScope = "ap1.task-1.ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// The approval rows keep c_str() pointers into these two strings. As constants at namespace scope
// they are ready before a test calls rows() and outlive the table; a temporary string written into
// the row would leave the pointer dangling.
const std::string confirmID = "tavrix.execution-approval.confirm." + abcScope;
const std::string cancelID = "tavrix.execution-approval.cancel." + abcScope;

// Built on the first call and shared by both tests. The first five rows use the recording model
// and the rest the whole page. Both tests check that split at their end, so adding or removing a
// recording-model row means changing the 5 in each.
const std::vector<Row>& rows() {
    static const std::vector<Row> table{
        // Execution approval panel.
        {"approval",
         confirmID.c_str(),
         "이 범위를 승인하고 실행",
         true,
         true,
         withApproval,
         {"approvePendingExecutionApproval(ap1)"}},
        {"approval", cancelID.c_str(), "취소", true, true, withApproval, {"cancelPendingExecutionApproval"}},
        // Skill selection strip.
        {"skill strip",
         "tavrix.skill-selection.detach",
         "스킬 첨부 해제",
         true,
         false,
         withSkill,
         {"clearSelectedSkill"}},
        // Turn bubble and check-in ribbon.
        {"turn bubble", "", "복사", true, false, nothing, {"activeToastMessage(클립보드에 복사했습니다.)"}},
        {"check-in ribbon",
         "",
         "상세 점검",
         true,
         false,
         withSummary,
         {"refreshLiveCheckinSummary", "submitPrompt(/local-status)"}},
        // Composer.
        {"composer",
         "tavrix.studio.chat.ai-connection",
         "AI 연결",
         true,
         false,
         nothing,
         {"aiConnectionSheet(chooser)"},
         [](PageRig& r) { (void)r; },
         [](PageRig& r) { EXPECT_EQ(r.store.navigation().aiConnectionSheet(), StudioAIConnectionSheet::chooser); }},
        {"composer",
         "",
         "조건 추가",
         true,
         false,
         nothing,
         {"_showAdvanced3Tier(true)"},
         [](PageRig& r) { (void)r; },
         [](PageRig& r) { EXPECT_TRUE(r.page.showAdvanced3Tier()); }},
        {"composer",
         "",
         "조건 닫기",
         true,
         false,
         nothing,
         {"_showAdvanced3Tier(false)"},
         [](PageRig& r) { r.page.setShowAdvanced3Tier(true); },
         [](PageRig& r) { EXPECT_FALSE(r.page.showAdvanced3Tier()); }},
        {"composer",
         "tavrix.studio.chat.review-intake",
         "요청 검토",
         true,
         false,
         nothing,
         {"_intakePresentation(composerDraft, activeChatSessionId)"},
         [](PageRig& r) { r.store.conversations().setComposerDraft(" 검토 "); },
         [](PageRig& r) {
             // Asserted first because the next lines dereference it. The text keeps its outer
             // spaces, so the draft has to be handed on untrimmed.
             ASSERT_TRUE(r.page.intakePresentation());
             EXPECT_EQ(r.page.intakePresentation()->text, " 검토 ");
             EXPECT_EQ(r.page.intakePresentation()->sessionID, r.store.conversations().activeChatSessionId());
         }},
        {"composer",
         "tavrix.studio.chat.send",
         "",
         true,
         false,
         nothing,
         {"enqueueComposerSubmission"},
         [](PageRig& r) {
             localRoute(r);
             r.store.conversations().setComposerDraft("/local-status");
         },
         [](PageRig& r) {
             // Sending has two effects to check: the draft is emptied, and exactly one task is
             // saved with the prompt.
             EXPECT_EQ(r.store.conversations().composerDraft(), "");
             EXPECT_EQ(sent(r, "/local-status"), 1);
         }},
        {"composer",
         "tavrix.studio.chat.cancel",
         "",
         true,
         false,
         nothing,
         {"cancelExecution"},
         [](PageRig& r) { r.store.execution().setExecuting(true); },
         [](PageRig& r) {
             EXPECT_TRUE(r.store.executionNotice().has_value());
             // The run was only flagged, with no task started behind it, so the row clears the
             // flag itself. Were it still set, the test's closing wait would use up all its turns.
             r.store.execution().setExecuting(false);
         }},
        {"composer",
         "tavrix.studio.advanced.send",
         "조건을 포함해 작업 보내기",
         true,
         false,
         nothing,
         {"submitPrompt(What/How/Purpose)", "activeSubScene(dispatchStream)"},
         [](PageRig& r) {
             localRoute(r);
             r.page.setShowAdvanced3Tier(true);
             // Only the What part is filled here. The prompt saved from it is "What:
             // /local-status", with the heading in front and nothing added for the parts this row
             // leaves alone.
             r.store.conversations().setComposerWhat("/local-status");
             // Starting on another sub-scene makes the return to the stream visible in the check.
             r.store.navigation().setActiveSubScene(StudioSubScene::dispatchComposer);
         },
         [](PageRig& r) {
             EXPECT_EQ(sent(r, "What: /local-status"), 1);
             EXPECT_EQ(r.store.conversations().composerWhat(), "");
             EXPECT_EQ(r.store.navigation().activeSubScene(), StudioSubScene::dispatchStream);
         }},
        // Conversation stream and its context bar.
        {"stream",
         "",
         "🧭 나침반으로 새 작업 조준",
         true,
         false,
         nothing,
         {"navigate(orient)"},
         [](PageRig& r) { (void)r; },
         [](PageRig& r) { EXPECT_EQ(r.store.navigation().activeViewMode(), StudioViewMode::orient); }},
        {"stream",
         "",
         "로컬 상태 보기",
         true,
         false,
         nothing,
         {"submitPrompt(/local-status)"},
         [](PageRig& r) { (void)r; },
         [](PageRig& r) { EXPECT_EQ(sent(r, "/local-status"), 1); }},
        {"stream",
         "",
         "구현 방향 숙의",
         true,
         false,
         nothing,
         {"submitPrompt(현재 작업의 아키텍처와 구현 방향을 함께 숙의하자.)"},
         [](PageRig& r) { localRoute(r); },
         [](PageRig& r) { EXPECT_EQ(sent(r, "현재 작업의 아키텍처와 구현 방향을 함께 숙의하자."), 1); }},
        {"stream",
         "",
         "개념 찾아보기",
         true,
         false,
         nothing,
         {"submitPrompt(Tavrix 지식 사전에 등록된 핵심 개념들을 조회해줘.)"},
         [](PageRig& r) { localRoute(r); },
         [](PageRig& r) { EXPECT_EQ(sent(r, "Tavrix 지식 사전에 등록된 핵심 개념들을 조회해줘."), 1); }},
        {"stream",
         "agent-workflow.open-restore",
         "역할 실행 복원",
         true,
         false,
         nothing,
         {"refreshSavedAgentWorkflows", "_isAgentRestorePresented(true)"},
         [](PageRig& r) { (void)r; },
         [](PageRig& r) {
             // The callback ran once and found the panel still closed, which proves that the
             // refresh comes before the panel opens.
             EXPECT_EQ(r.refreshes, 1);
             EXPECT_FALSE(r.presentedAtRefresh);
             EXPECT_TRUE(r.page.isAgentRestorePresented());
         }},
        {"stream",
         "tool-lifecycle.open",
         "도구 개선 검토",
         true,
         false,
         nothing,
         {"_isToolImprovementPresented(true)"},
         [](PageRig& r) { (void)r; },
         [](PageRig& r) { EXPECT_TRUE(r.page.isToolImprovementPresented()); }},
        {"stream",
         "tool-lifecycle.close",
         "닫기",
         true,
         false,
         nothing,
         {"_isToolImprovementPresented(false)"},
         [](PageRig& r) { r.page.setToolImprovementPresented(true); },
         [](PageRig& r) { EXPECT_FALSE(r.page.isToolImprovementPresented()); }},
        {"stream",
         "",
         "나침반 목표 설정",
         true,
         false,
         nothing,
         {"navigate(orient)"},
         [](PageRig& r) { (void)r; },
         [](PageRig& r) { EXPECT_EQ(r.store.navigation().activeViewMode(), StudioViewMode::orient); }},
        {"stream",
         "",
         "스킬 볼트",
         true,
         false,
         nothing,
         {"navigate(knowledge)"},
         [](PageRig& r) { (void)r; },
         [](PageRig& r) { EXPECT_EQ(r.store.navigation().activeViewMode(), StudioViewMode::knowledge); }},
        {"stream",
         "",
         "정본 백서",
         true,
         false,
         nothing,
         {"navigate(knowledge)"},
         [](PageRig& r) { (void)r; },
         [](PageRig& r) { EXPECT_EQ(r.store.navigation().activeViewMode(), StudioViewMode::knowledge); }},
        // Session tabs.
        {"session tabs",
         "",
         "새 세션",
         true,
         false,
         nothing,
         {"createNewChatSession(nil, nil)"},
         [](PageRig& r) { (void)r; },
         [](PageRig& r) {
             // The size is asserted before front() is read. A count of one also shows that the
             // store began without sessions, which fits the #1 in the title.
             ASSERT_EQ(r.store.conversations().chatSessions().size(), 1u);
             EXPECT_EQ(r.store.conversations().chatSessions().front().title, "새 대화 #1");
             EXPECT_EQ(r.store.conversations().activeChatSessionId(),
                       r.store.conversations().chatSessions().front().id);
         }},
        {"session tabs",
         "",
         "<session tab>",
         true,
         false,
         nothing,
         {"selectChatSession(id)"},
         [](PageRig& r) { twoSessions(r); },
         [](PageRig& r) { EXPECT_EQ(r.store.conversations().activeChatSessionId(), r.sessionID); }},
        {"session tabs",
         "",
         "<session tab close mark>",
         true,
         false,
         nothing,
         {"deleteChatSession(id)"},
         [](PageRig& r) { twoSessions(r); },
         [](PageRig& r) {
             // One of the two sessions is left, and the id check below catches a close that
             // removed the wrong one.
             EXPECT_EQ(r.store.conversations().chatSessions().size(), 1u);
             EXPECT_NE(r.store.conversations().chatSessions().front().id, r.sessionID);
         }},
        // Session hub and model router.
        {"session hub",
         "",
         "All (통합)",
         true,
         false,
         nothing,
         {"activeACPFilter(all)"},
         [](PageRig& r) { hub(r, ACPClientType::local); },
         [](PageRig& r) { EXPECT_EQ(r.store.activeACPFilter(), ACPClientType::all); }},
        {"session hub",
         "",
         "Gemini",
         true,
         false,
         nothing,
         {"activeACPFilter(gemini)"},
         [](PageRig& r) { hub(r, ACPClientType::all); },
         [](PageRig& r) { EXPECT_EQ(r.store.activeACPFilter(), ACPClientType::gemini); }},
        {"session hub",
         "",
         "Codex",
         true,
         false,
         nothing,
         {"activeACPFilter(codex)"},
         [](PageRig& r) { hub(r, ACPClientType::all); },
         [](PageRig& r) { EXPECT_EQ(r.store.activeACPFilter(), ACPClientType::codex); }},
        {"session hub",
         "",
         "Claude",
         true,
         false,
         nothing,
         {"activeACPFilter(claude)"},
         [](PageRig& r) { hub(r, ACPClientType::all); },
         [](PageRig& r) { EXPECT_EQ(r.store.activeACPFilter(), ACPClientType::claude); }},
        {"session hub",
         "",
         "Local",
         true,
         false,
         nothing,
         {"activeACPFilter(local)"},
         [](PageRig& r) { hub(r, ACPClientType::all); },
         [](PageRig& r) { EXPECT_EQ(r.store.activeACPFilter(), ACPClientType::local); }},
        {"session hub",
         "",
         "<hub close mark>",
         true,
         false,
         nothing,
         {"activeSubScene(dispatchStream)"},
         [](PageRig& r) { hub(r, ACPClientType::all); },
         [](PageRig& r) {
             // The store's sub-scene and the page's own stage are both checked, so a page that did
             // not follow the store is caught here.
             EXPECT_EQ(r.store.navigation().activeSubScene(), StudioSubScene::dispatchStream);
             EXPECT_EQ(r.page.stage(), StudioDispatchView::Stage::stream);
         }},
        {"model router",
         "",
         "<router close mark>",
         true,
         false,
         nothing,
         {"activeSubScene(dispatchStream)"},
         [](PageRig& r) { router(r); },
         [](PageRig& r) { EXPECT_EQ(r.store.navigation().activeSubScene(), StudioSubScene::dispatchStream); }},
        {"model router",
         "",
         "<Gemini card>",
         true,
         false,
         nothing,
         {"activeModel(gemini)", "executionNotice(nil)", "activeSubScene(dispatchStream)"},
         [](PageRig& r) { router(r); },
         [](PageRig& r) { routed(r, StudioModelRoute::gemini); }},
        {"model router",
         "",
         "<Claude Code card>",
         true,
         false,
         nothing,
         {"activeModel(claude)", "executionNotice(nil)", "activeSubScene(dispatchStream)"},
         [](PageRig& r) { router(r); },
         [](PageRig& r) { routed(r, StudioModelRoute::claude); }},
        {"model router",
         "",
         "<Codex card>",
         true,
         false,
         nothing,
         {"activeModel(codex)", "executionNotice(nil)", "activeSubScene(dispatchStream)"},
         [](PageRig& r) { router(r); },
         [](PageRig& r) { routed(r, StudioModelRoute::codex); }},
        {"model router",
         "",
         "<local model card>",
         true,
         false,
         nothing,
         {"activeModel(localQwen)", "executionNotice(nil)", "activeSubScene(dispatchStream)"},
         [](PageRig& r) { router(r); },
         [](PageRig& r) { routed(r, StudioModelRoute::localQwen); }},
        // Execution status line.
        {"status line",
         "tavrix.studio.recovery.acknowledge",
         "이전 작업을 확인하고 새 작업 허용",
         true,
         false,
         nothing,
         {"acknowledgeRecoveredTasks"},
         [](PageRig& r) { (void)r; },
         [](PageRig& r) { EXPECT_FALSE(r.store.history().requiresRecoveryAcknowledgement()); }},
        {"status line",
         "tavrix.studio.execution.refresh",
         "상태 다시 확인",
         true,
         false,
         nothing,
         {"refreshTaskState"},
         [](PageRig& r) { (void)r; },
         [](PageRig& r) { EXPECT_EQ(r.refreshes, 1); }},
        {"status line",
         "tavrix.studio.session.retry-save",
         "저장 다시 확인",
         true,
         false,
         nothing,
         {"retrySessionSave"},
         [](PageRig& r) { (void)r; },
         [](PageRig& r) { EXPECT_EQ(r.store.history().sessionIssue(), std::nullopt); }},
    };
    return table;
}

// The identifier of a control the table names by a placeholder label.
QString placeholderIdentifier(const std::string& label, const PageRig& rig) {
    // Read when the function is called, so pagePrepare has to have set sessionID before. Only the
    // two tab labels use it.
    const auto id = QString::fromStdString(rig.sessionID);
    if (label == "<session tab>") return QString::fromLatin1(StudioSessionTabBar::sessionTabPrefix) + id;
    if (label == "<session tab close mark>") return QString::fromLatin1(StudioSessionTabBar::sessionClosePrefix) + id;
    if (label == "<hub close mark>") return QString::fromLatin1(StudioSessionHubStage::closeIdentifier);
    if (label == "<router close mark>") return QString::fromLatin1(StudioAIChooserStage::closeIdentifier);
    // A card's identifier is the prefix plus the route's raw word, which need not resemble the
    // label: "<local model card>" ends in "local-qwen".
    const std::pair<const char*, const char*> cards[] = {{"<Gemini card>", "gemini"},
                                                         {"<Claude Code card>", "claude"},
                                                         {"<Codex card>", "codex"},
                                                         {"<local model card>", "local-qwen"}};
    for (const auto& [name, raw] : cards)
        if (label == name) return QString::fromLatin1(StudioAIChooserStage::cardPrefix) + QString::fromLatin1(raw);
    // An empty result means the label is no placeholder, and pageControl then searches by the
    // label itself.
    return {};
}

// The visible button with this objectName, else the visible one with this title or accessible name.
QAbstractButton* pageControl(const QWidget& root, const QString& identifier, const QString& label) {
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
        // isVisible also needs every parent to be shown, so buttons on a stage that is not on
        // display are passed over. It also means the page must be shown before this is called.
        if (!button->isVisible()) continue;
        // With an identifier only the objectName counts, and the label is not compared. The
        // accessible name serves buttons whose text is not the label.
        if (!identifier.isEmpty() ? button->objectName() == identifier
                                  : (button->text() == label || button->accessibleName() == label))
            return button;
    }
    return nullptr;
}

class StudioDispatchActionsTest : public test::StudioViewTest {};

// Every action of the page calls the store as its row says, in order, and nothing more.
TEST_F(StudioDispatchActionsTest, EveryActionCallsTheStoreInOrder) {
    std::size_t acted = 0;
    for (const Row& row : rows()) {
        SCOPED_TRACE(std::string(row.table) + " · " + (*row.identifier != '\0' ? row.identifier : row.label));
        ASSERT_TRUE(row.onPage);
        if (row.pageCheck) continue;
        // A new model for each row keeps its call list free of earlier rows. It is declared before
        // the page, so it is destroyed after the widgets built over it.
        RecordingConversationModel model;
        row.prepare(model);
        ConversationPage page(model);
        QAbstractButton* control = page.control(QString::fromUtf8(row.identifier), QString::fromUtf8(row.label));
        ASSERT_NE(control, nullptr);
        // Checked even when the button was found by its identifier, so a changed title fails the
        // row too.
        EXPECT_EQ(control->text(), QString::fromUtf8(row.label));
        // click() does nothing on a disabled button; stopping here tells that case apart from a
        // wrong list of calls.
        ASSERT_TRUE(control->isEnabled());
        control->click();
        if (row.deferred) {
            // The approval buttons only queue their call: nothing is recorded when click()
            // returns, and delivering the posted events below makes it happen. A direct call would
            // fail here even though the final list is the same.
            EXPECT_TRUE(model.calls.empty());
        }
        QCoreApplication::sendPostedEvents(nullptr, 0);
        // The vectors are equal only with the same calls in the same order, so an extra call fails
        // as well.
        EXPECT_EQ(model.calls, row.expected);
        ++acted;
    }
    // Without the count, a table whose rows were all skipped would pass with nothing tested.
    EXPECT_EQ(acted, 5u);
}

// Every action of the page itself leaves the store and the page as its row's calls do.
TEST_F(StudioDispatchActionsTest, EveryPageActionActsOnTheStore) {
    std::size_t acted = 0;
    for (const Row& row : rows()) {
        if (!row.pageCheck) continue;
        const std::string identifier = row.identifier;
        SCOPED_TRACE(std::string(row.table) + " · " + (!identifier.empty() ? identifier : row.label));
        // Storage is emptied before each row. Two rows send "/local-status" and each expects a
        // count of 1; a task kept from the earlier row would make it 2.
        test::removeTree(studio());
        // Drops the contract that localRoute saves, so a local route set up for one row does not
        // carry over to the next.
        test::removeTree(NativeStudioLocalLLMContractStore().contractURL().parent_path());
        int refreshes = 0;
        TavrixStudioStore::Collaborators collaborators;
        // The route cards are clickable only while their route is not reported unavailable: the
        // router rows run without a coordinator to ask.
        if (std::string(row.table) != "model router")
            collaborators.taskCoordinator = TavrixStudioStore::defaultTaskCoordinator();
        std::unique_ptr<TavrixStudioStore> store;
        // The recovery and retry-save rows need a store that starts in that state, which the
        // fixture builds; the collaborators set up above go unused for them.
        if (identifier == "tavrix.studio.recovery.acknowledge") {
            store = storeAwaitingRecovery();
        } else if (identifier == "tavrix.studio.session.retry-save") {
            store = storeWithSessionIssue();
        } else {
            // Counts the call and reports no completion. It captures the counter by reference,
            // which works because the counter is declared before the store and outlives it.
            collaborators.reconcileUnconfirmedTask = [&refreshes](const std::optional<std::string>&) {
                ++refreshes;
                return std::optional<NativeStudioTaskCompletion>();
            };
            store = makeStore(false, std::move(collaborators));
        }
        // Store, engine and page are destroyed in reverse order, so the page goes before the two
        // it was built over.
        TavrixConnotationEngine engine;
        // The callback is passed to the page's constructor, but the rig it writes to needs the
        // finished page. This pointer closes the circle. It is null until the rig exists, so the
        // callback must not run while the page is built or first shown.
        PageRig* rigPointer = nullptr;
        StudioDispatchView page(*store, engine, nullptr, [&rigPointer] {
            ++rigPointer->refreshes;
            rigPointer->presentedAtRefresh = rigPointer->page.isAgentRestorePresented();
        });
        page.resize(1100, 760);
        page.show();
        PageRig rig{*store, page};
        rigPointer = &rig;
        // Runs on a page already on display, so a stage or state it asks for has to arrive through
        // the page's own updates. The posted events and the wait below let them land before the
        // control is looked up.
        row.pagePrepare(rig);
        QCoreApplication::sendPostedEvents(nullptr, 0);
        // The availability reads the page's appearance asked for land before the click.
        ASSERT_TRUE(test::settle(*store));
        QString name = QString::fromUtf8(row.identifier);
        if (name.isEmpty()) name = placeholderIdentifier(row.label, rig);
        if (const std::string label = row.label; label == "<session tab>" || label == "<session tab close mark>") {
            // A tab is a row of the strip: a click on its title or on its close mark.
            auto* strip = page.tabScroll();
            ASSERT_NE(strip, nullptr);
            ASSERT_TRUE(strip->isVisible());
            const auto found = strip->tabModel()->rowOf(rig.sessionID);
            ASSERT_TRUE(found.has_value());
            const auto index = strip->model()->index(*found, 0);
            ASSERT_EQ(index.data(StudioSessionTabModel::identifierRole).toString(),
                      QString::fromLatin1(StudioSessionTabBar::sessionTabPrefix) +
                          QString::fromStdString(rig.sessionID));
            // visualRect is in viewport coordinates and moves with scrolling, so the tab is
            // brought into view before it is measured.
            strip->scrollTo(index);
            const QRect tab = strip->visualRect(index);
            const bool onClose = label == "<session tab close mark>";
            ASSERT_EQ(index.data(StudioSessionTabModel::closableRole).toBool(), true);
            // The click goes to the viewport, where an item view takes its mouse input. A title
            // click lands 20 pixels in from the tab's left edge, halfway down: a tab starting at x
            // = 100 is hit at x = 120. A close click uses the delegate's own rectangle, so it
            // follows a change in the tab's layout.
            QTest::mouseClick(strip->viewport(), Qt::LeftButton, Qt::NoModifier,
                              onClose ? StudioSessionTabDelegate::closeRect(tab).center()
                                      : QPoint(tab.left() + 20, tab.center().y()));
        } else {
            QAbstractButton* control = pageControl(page, name, QString::fromUtf8(row.label));
            ASSERT_NE(control, nullptr);
            ASSERT_TRUE(control->isEnabled()) << control->accessibleDescription().toStdString();
            control->click();
        }
        QCoreApplication::sendPostedEvents(nullptr, 0);
        // What the action left on workers (saves, reads, a short run) lands first.
        ASSERT_TRUE(test::settle(*store));
        // This row is judged by the reconcile count, not by the restore callback. The counter runs
        // from the store's creation, so a reconcile before the click would count towards the
        // expected 1 as well.
        if (identifier == "tavrix.studio.execution.refresh") rig.refreshes = refreshes;
        row.pageCheck(rig);
        // A run the action started ends before the store goes.
        for (int turn = 0; store->execution().isExecuting() && turn < 60'000; ++turn) {
            // Each turn handles events for up to about 5 ms, so 60,000 turns bound the wait at
            // roughly 300 seconds. It ends as soon as the run does.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        ++acted;
    }
    // The whole table less the five recording-model rows, so a new page row is counted without a
    // change here.
    EXPECT_EQ(acted, rows().size() - 5);
}

} // namespace
} // namespace tavrix::StudioDispatchActionsTests
