// The conversation page's actions as one table: each row finds its control by identifier or
// label, acts, lets one event-loop turn pass and compares the store calls, in order. Rows whose
// controls the page frame, composer, stream, session tabs, hub, router and status line carry
// are listed with their expected calls and wait for those controls (`onPage` false).
#include "studio/StudioCheckinRibbon.hpp"
#include "studio/StudioExecutionApprovalView.hpp"
#include "studio/StudioSkillSelectionStrip.hpp"
#include "studio/StudioTurnBubble.hpp"

#include "RecordingConversationModel.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tavrix {
namespace {

using test::RecordingConversationModel;
using Calls = std::vector<std::string>;

// The parts of the conversation page built so far, over one model.
struct ConversationPage {
    // Each addWidget hands the part to root through the layout, so the parts are deleted with root
    // and need no owner here. All four are built for every row, whatever the row tests, so a
    // search by label also sees the buttons of the other parts.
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
        // A given identifier is decisive: when it matches nothing the result is nullptr, with no
        // second try by label. A changed objectName therefore fails the row instead of being
        // hidden by a matching title.
        if (!identifier.isEmpty()) return root.findChild<QAbstractButton*>(identifier);
        for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
            // The text must match exactly and the first match wins, so a row without an identifier
            // needs a label that no other button on the page carries.
            if (button->text() == label) return button;
        }
        return nullptr;
    }

    QWidget root;
};

// One button press with the state it needs and the store calls it must cause. A row with onPage
// false is passed over before its prepare runs, so its expected calls are not compared with
// anything yet.
struct Row {
    // Used only in the trace that names a failing row.
    const char* table;
    const char* identifier; // empty: found by label
    const char* label;
    bool onPage;   // the control is part of the page built here
    bool deferred; // nothing is called during the press itself
    // Runs before the page is built, so the widgets find this state when they are constructed.
    std::function<void(RecordingConversationModel&)> prepare;
    // Compared as a whole list: order, number of calls and the argument text in brackets all
    // count.
    Calls expected;
};

// The id ap1 comes back twice: inside the button identifiers below and as the argument in the
// expected approvePendingExecutionApproval(ap1).
void withApproval(RecordingConversationModel& model) { model.approval = test::sampleApproval("ap1", "abc", "abc"); }
void withSkill(RecordingConversationModel& model) { model.skill = test::sampleSkill(); }
void withSummary(RecordingConversationModel& model) {
    model.summary = StudioConversationModel::CheckinSummary{42, "1시간 5분", "B", {}};
}
// prepare is called without a check, and an empty std::function would throw, so rows that need no
// state name this one.
void nothing(RecordingConversationModel&) {}

// Begins with the id given to sampleApproval. If the sample approval changes, this has to change
// with it, or neither approval button is found.
const std::string abcScope = "ap1.task-1.ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// Rows keep raw pointers into this string and the next, so both must be named constants that
// outlive the table. Calling c_str() on a concatenation written inside the row would leave a
// dangling pointer.
const std::string confirmID = "tavrix.execution-approval.confirm." + abcScope;
const std::string cancelID = "tavrix.execution-approval.cancel." + abcScope;

// The table is built on the first call and shared afterwards, so the returned reference stays
// valid for the whole run.
const std::vector<Row>& rows() {
    static const std::vector<Row> table{
        // Execution approval panel.
        {"approval", confirmID.c_str(), "이 범위를 승인하고 실행", true, true, withApproval,
         {"approvePendingExecutionApproval(ap1)"}},
        {"approval", cancelID.c_str(), "취소", true, true, withApproval, {"cancelPendingExecutionApproval"}},
        // Skill selection strip.
        {"skill strip", "tavrix.skill-selection.detach", "스킬 첨부 해제", true, false, withSkill, {"clearSelectedSkill"}},
        // Turn bubble and check-in ribbon.
        {"turn bubble", "", "복사", true, false, nothing, {"activeToastMessage(클립보드에 복사했습니다.)"}},
        {"check-in ribbon", "", "상세 점검", true, false, withSummary,
         {"refreshLiveCheckinSummary", "submitPrompt(/local-status)"}},
        // Composer.
        {"composer", "tavrix.studio.chat.ai-connection", "AI 연결", false, false, nothing, {"aiConnectionSheet(chooser)"}},
        {"composer", "", "조건 추가", false, false, nothing, {"_showAdvanced3Tier(true)"}},
        {"composer", "", "조건 닫기", false, false, nothing, {"_showAdvanced3Tier(false)"}},
        {"composer", "tavrix.studio.chat.review-intake", "요청 검토", false, false, nothing,
         {"_intakePresentation(composerDraft, activeChatSessionId)"}},
        {"composer", "tavrix.studio.chat.send", "", false, false, nothing, {"enqueueComposerSubmission"}},
        {"composer", "tavrix.studio.chat.cancel", "", false, false, nothing, {"cancelExecution"}},
        {"composer", "tavrix.studio.advanced.send", "조건을 포함해 작업 보내기", false, false, nothing,
         {"submitPrompt(What/How/Purpose)", "activeSubScene(dispatchStream)"}},
        // Conversation stream and its context bar.
        {"stream", "", "🧭 나침반으로 새 작업 조준", false, false, nothing, {"navigate(orient)"}},
        {"stream", "", "로컬 상태 보기", false, false, nothing, {"submitPrompt(/local-status)"}},
        {"stream", "", "구현 방향 숙의", false, false, nothing,
         {"submitPrompt(현재 작업의 아키텍처와 구현 방향을 함께 숙의하자.)"}},
        {"stream", "", "개념 찾아보기", false, false, nothing,
         {"submitPrompt(Tavrix 지식 사전에 등록된 핵심 개념들을 조회해줘.)"}},
        {"stream", "agent-workflow.open-restore", "역할 실행 복원", false, false, nothing,
         {"refreshSavedAgentWorkflows", "_isAgentRestorePresented(true)"}},
        {"stream", "tool-lifecycle.open", "도구 개선 검토", false, false, nothing, {"_isToolImprovementPresented(true)"}},
        {"stream", "tool-lifecycle.close", "닫기", false, false, nothing, {"_isToolImprovementPresented(false)"}},
        {"stream", "", "나침반 목표 설정", false, false, nothing, {"navigate(orient)"}},
        {"stream", "", "스킬 볼트 (100+)", false, false, nothing, {"navigate(knowledge)"}},
        {"stream", "", "정본 백서 (130+)", false, false, nothing, {"navigate(knowledge)"}},
        // Session tabs.
        {"session tabs", "", "새 세션", false, false, nothing, {"createNewChatSession(nil, nil)"}},
        {"session tabs", "", "<session tab>", false, false, nothing, {"selectChatSession(id)"}},
        {"session tabs", "", "<session tab close mark>", false, false, nothing, {"deleteChatSession(id)"}},
        // Session hub and model router.
        {"session hub", "", "All (통합)", false, false, nothing, {"activeACPFilter(all)"}},
        {"session hub", "", "Gemini", false, false, nothing, {"activeACPFilter(gemini)"}},
        {"session hub", "", "Codex", false, false, nothing, {"activeACPFilter(codex)"}},
        {"session hub", "", "Claude", false, false, nothing, {"activeACPFilter(claude)"}},
        {"session hub", "", "Local", false, false, nothing, {"activeACPFilter(local)"}},
        {"session hub", "", "<hub close mark>", false, false, nothing, {"activeSubScene(dispatchStream)"}},
        {"model router", "", "<router close mark>", false, false, nothing, {"activeSubScene(dispatchStream)"}},
        {"model router", "", "<Gemini card>", false, false, nothing,
         {"activeModel(gemini)", "executionNotice(nil)", "activeSubScene(dispatchStream)"}},
        {"model router", "", "<Claude Code card>", false, false, nothing,
         {"activeModel(claude)", "executionNotice(nil)", "activeSubScene(dispatchStream)"}},
        {"model router", "", "<Codex card>", false, false, nothing,
         {"activeModel(codex)", "executionNotice(nil)", "activeSubScene(dispatchStream)"}},
        {"model router", "", "<local model card>", false, false, nothing,
         {"activeModel(localQwen)", "executionNotice(nil)", "activeSubScene(dispatchStream)"}},
        // Execution status line.
        {"status line", "tavrix.studio.recovery.acknowledge", "이전 작업을 확인하고 새 작업 허용", false, false, nothing,
         {"acknowledgeRecoveredTasks"}},
        {"status line", "tavrix.studio.execution.refresh", "상태 다시 확인", false, false, nothing, {"refreshTaskState"}},
        {"status line", "tavrix.studio.session.retry-save", "저장 다시 확인", false, false, nothing, {"retrySessionSave"}},
    };
    return table;
}

// Every action of the page calls the store as its row says, in order, and nothing more.
TEST(StudioDispatchActionsTest, EveryActionCallsTheStoreInOrder) {
    std::size_t acted = 0;
    for (const Row& row : rows()) {
        SCOPED_TRACE(std::string(row.table) + " · " + (*row.identifier != '\0' ? row.identifier : row.label));
        if (!row.onPage) continue;
        // A new model and page for each row keep the calls of one press out of the next
        // comparison. The model is declared first and so destroyed last, after the widgets that
        // were given a reference to it.
        RecordingConversationModel model;
        row.prepare(model);
        ConversationPage page(model);
        QAbstractButton* control = page.control(QString::fromUtf8(row.identifier), QString::fromUtf8(row.label));
        // A failed ASSERT leaves the whole test, not just this row, so the remaining rows do not
        // run. A wrong title or call list is only recorded and the loop goes on.
        ASSERT_NE(control, nullptr);
        // Adds something only for rows found by identifier; a row found by label has already
        // matched this text.
        EXPECT_EQ(control->text(), QString::fromUtf8(row.label));
        // click() does nothing on a disabled button, which would otherwise show up below as a
        // puzzling empty call list.
        ASSERT_TRUE(control->isEnabled());
        control->click();
        // For the two approval rows the list must still be empty here and hold its one call after
        // the posted events have run. A handler that called the store directly from the click
        // would fail at this point.
        if (row.deferred) {
            EXPECT_TRUE(model.calls.empty());
        }
        // Delivers what is queued for every object in this thread, including queued slot calls. It
        // does not wait, so a call behind a timer with a delay would be missing from the
        // comparison.
        QCoreApplication::sendPostedEvents(nullptr, 0);
        // The list is not cleared after setup, so it also holds whatever building the page
        // recorded. Construction must therefore make no recorded store call, or the row fails even
        // when the press itself is right.
        EXPECT_EQ(model.calls, row.expected);
        ++acted;
    }
    // Two approval rows plus one each for the skill strip, the turn bubble and the check-in
    // ribbon. The count keeps the test from passing when rows are skipped by mistake, and it has
    // to grow whenever another row gets onPage true.
    EXPECT_EQ(acted, 5u);
}

} // namespace
} // namespace tavrix
