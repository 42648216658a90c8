#include "app/studio/conversation/StudioExecutionStatusView.hpp"
#include "app/support/StudioViewFixture.hpp"

#include <QLabel>
#include <QPushButton>

namespace tavrix::StudioExecutionStatusViewTests {
namespace {

class StudioExecutionStatusViewTest : public test::StudioViewTest {
  protected:
    QLabel* status(const QWidget& view) { return find<QLabel>(view, QStringLiteral("tavrix.studio.execution.status")); }
    QPushButton* button(const QWidget& view, const char* identifier) {
        return find<QPushButton>(view, QString::fromLatin1(identifier));
    }
    static bool shown(const QWidget* widget, const QWidget& view) {
        return widget != nullptr && widget->isVisibleTo(&view);
    }
};

// A save problem wins over a notice: shown in orange with the retry button.
TEST_F(StudioExecutionStatusViewTest, IssueBeatsNotice) {
    auto store = storeWithSessionIssue();
    store->setExecutionNotice(std::string("N"));
    StudioExecutionStatusView view(*store);
    const QString issue = QString::fromStdString(*store->history().sessionIssue());
    ASSERT_TRUE(shown(status(view), view));
    EXPECT_EQ(status(view)->text(), issue);
    EXPECT_EQ(status(view)->accessibleName(), QStringLiteral("실행 상태: ") + issue);
    EXPECT_EQ(status(view)->property("statusColor").value<QColor>(), StudioExecutionStatusView::issueColor());
    EXPECT_TRUE(shown(button(view, StudioExecutionStatusView::retrySaveIdentifier), view));
    EXPECT_TRUE(shown(button(view, StudioExecutionStatusView::refreshIdentifier), view));

    // The retry runs the store's retry, which clears the problem; the notice shows then.
    button(view, StudioExecutionStatusView::retrySaveIdentifier)->click();
    ASSERT_TRUE(test::settle(*store));
    EXPECT_EQ(store->history().sessionIssue(), std::nullopt);
    EXPECT_EQ(status(view)->text(), "N");
    EXPECT_EQ(status(view)->accessibleName(), "실행 상태: N");
    EXPECT_NE(status(view)->property("statusColor").value<QColor>(), StudioExecutionStatusView::issueColor());
    EXPECT_FALSE(shown(button(view, StudioExecutionStatusView::retrySaveIdentifier), view));
}

// Nothing to say: no status line, but the refresh button stays.
TEST_F(StudioExecutionStatusViewTest, QuietStore) {
    auto store = makeStore();
    StudioExecutionStatusView view(*store);
    EXPECT_EQ(view.message(), std::nullopt);
    EXPECT_FALSE(shown(status(view), view));
    EXPECT_TRUE(shown(button(view, StudioExecutionStatusView::refreshIdentifier), view));
    EXPECT_EQ(button(view, StudioExecutionStatusView::refreshIdentifier)->toolTip(),
              "실행 중이던 작업의 종료 상태와 저장 결과를 다시 확인합니다.");
    EXPECT_FALSE(shown(button(view, StudioExecutionStatusView::retrySaveIdentifier), view));
    EXPECT_FALSE(shown(button(view, StudioExecutionStatusView::acknowledgeIdentifier), view));
}

// While saved tasks are read back the line reads the restoring text.
TEST_F(StudioExecutionStatusViewTest, RestoringLine) {
    auto store = makeStore(true);
    StudioExecutionStatusView view(*store);
    EXPECT_EQ(status(view)->text(), "저장된 작업을 읽는 중입니다. 복원 후 새 실행을 시작할 수 있습니다.");
    finishRestoring(*store);
    EXPECT_FALSE(shown(status(view), view));
}

// Recovery pending: the waiting line and the acknowledgement; acknowledging lowers the gate and
// the line reads the store's confirmation.
TEST_F(StudioExecutionStatusViewTest, RecoveryAcknowledgement) {
    auto store = storeAwaitingRecovery();
    store->setExecutionNotice(std::nullopt);
    StudioExecutionStatusView view(*store);
    EXPECT_EQ(status(view)->text(), "이전 작업의 상태를 먼저 확인하세요.");
    auto* acknowledge = button(view, StudioExecutionStatusView::acknowledgeIdentifier);
    ASSERT_TRUE(shown(acknowledge, view));
    EXPECT_EQ(acknowledge->text(), "이전 작업을 확인하고 새 작업 허용");
    EXPECT_EQ(acknowledge->toolTip(), "확인 사실만 저장합니다. 이전 작업을 재실행하거나 종료하지 않습니다.");
    acknowledge->click();
    ASSERT_TRUE(test::settle(*store));
    EXPECT_FALSE(store->history().requiresRecoveryAcknowledgement());
    EXPECT_EQ(status(view)->text(), "새 작업을 보낼 수 있습니다. 이전 작업은 종료 미확인 기록으로 남겼습니다.");
    EXPECT_FALSE(shown(acknowledge, view));
}

// While a task runs the acknowledgement and both re-check buttons are disabled.
TEST_F(StudioExecutionStatusViewTest, ExecutingDisablesActions) {
    auto store = storeWithSessionIssue();
    StudioExecutionStatusView view(*store);
    store->execution().setExecuting(true);
    for (const auto* identifier :
         {StudioExecutionStatusView::refreshIdentifier, StudioExecutionStatusView::retrySaveIdentifier,
          StudioExecutionStatusView::acknowledgeIdentifier}) {
        SCOPED_TRACE(identifier);
        ASSERT_NE(button(view, identifier), nullptr);
        EXPECT_FALSE(button(view, identifier)->isEnabled());
    }
    store->execution().setExecuting(false);
    EXPECT_TRUE(button(view, StudioExecutionStatusView::refreshIdentifier)->isEnabled());
}

// The running row shows the notice while one is set and the fixed running text otherwise.
TEST_F(StudioExecutionStatusViewTest, ExecutingIndicatorText) {
    auto store = makeStore();
    StudioExecutingIndicatorView indicator(*store);
    EXPECT_EQ(indicator.objectName(), "executing-indicator");
    EXPECT_EQ(indicator.text(), "AI가 분석 및 실행 중입니다...");
    store->setExecutionNotice(std::string("중단을 요청했습니다. 실제 종료를 확인 중입니다."));
    EXPECT_EQ(indicator.text(), "중단을 요청했습니다. 실제 종료를 확인 중입니다.");
    store->setExecutionNotice(std::nullopt);
    EXPECT_EQ(indicator.text(), "AI가 분석 및 실행 중입니다...");
}

} // namespace
} // namespace tavrix::StudioExecutionStatusViewTests
