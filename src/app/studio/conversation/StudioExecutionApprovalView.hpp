#pragma once
// The execution approval panel: the last look before a command-line run of a Studio task
// starts. While the model holds a pending approval it shows the opening statement, the
// attached skill, the scope grid and, behind a disclosure, the exact input, checked against
// the scope's input digest; "취소" and "이 범위를 승인하고 실행" send the person's decision back.
// The statement, the skill and the input scroll in a box of their own; the scope grid stands
// below it, whole, so every scope value is read without scrolling.
// With no approval pending the panel widget ("tavrix.execution-approval.panel") does not exist.
//
// The panel's identity is the approval's id (with the task id and input digest that name its
// buttons): a different approval builds a new panel, disclosure closed and scrolled to the top;
// the same approval is updated in place. Both buttons defer their call by one queued turn of
// the event loop: confirm then approves the id it showed (the store refuses a stale one);
// cancel cancels only if the pending approval still has that id. Nothing is written or started
// here.

#include "app/studio/conversation/StudioConversationModel.hpp"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrix {

class StudioExecutionApprovalView : public QWidget {
    Q_OBJECT
  public:
    using Approval = StudioConversationModel::Approval;

    static constexpr const char* panelIdentifier = "tavrix.execution-approval.panel";
    static constexpr const char* noticeIdentifier = "tavrix.execution-approval.notice";
    static constexpr const char* scopeIdentifier = "tavrix.execution-approval.scope";
    static constexpr const char* disclosureIdentifier = "tavrix.execution-approval.input-disclosure";
    static constexpr const char* inputIdentifier = "tavrix.execution-approval.input";
    static constexpr const char* riskEffectIdentifier = "tavrix.execution-approval.risk-effect";
    static constexpr const char* titleText = "실행 승인 확인";
    static constexpr const char* priorStagesStatement =
        "앞 단계의 결과는 기록했습니다. 이번 입력만 승인하며 다음 단계는 다시 확인합니다.";
    static constexpr const char* firstStageStatement =
        "승인 전에는 요청을 저장하거나 AI 프로세스를 시작하지 않습니다. 이번 입력만 승인합니다.";
    static constexpr const char* disclosureTitle = "전송할 전체 입력 읽기";
    static constexpr const char* mismatchWarning = "표시할 입력이 승인 범위와 다릅니다. 취소하고 다시 준비하세요.";
    static constexpr const char* riskEffectText =
        "시간은 실행 상한이며 예상 소요 시간은 미측정입니다. 입력을 선택한 AI에 전달합니다. 정보 노출·오답·서비스 "
        "비용 위험을 0%로 보장하지 않습니다. 결과는 검토 후보이며 다음 단계 승인이나 쓰기 권한을 주지 않습니다.";
    static constexpr const char* cancelTitle = "취소";
    static constexpr const char* confirmTitle = "이 범위를 승인하고 실행";
    static constexpr int maximumScrollHeight = 300;

    explicit StudioExecutionApprovalView(StudioConversationModel& model, QWidget* parent = nullptr);

    // Follows the model: builds, updates, rebuilds or removes the panel.
    void refresh();
    [[nodiscard]] bool isPresent() const { return panel_ != nullptr; }

    // "tavrix.execution-approval." + action + "." + id + "." + task id + "." + input digest,
    // nothing escaped.
    [[nodiscard]] static QString actionIdentifier(const QString& action, const Approval& approval);
    // The scope grid: label and value, seven rows in order.
    [[nodiscard]] static std::vector<std::pair<QString, QString>> scopeRows(const Approval& approval);

  Q_SIGNALS:
    void presenceChanged(bool present);

  protected:
    bool event(QEvent* change) override;

  private:
    class Panel;

    void confirm(const std::string& approvalID);
    void cancel(const std::string& approvalID);

    StudioConversationModel& model_;
    std::optional<Approval> shown_;
    QPointer<QWidget> panel_;
};

} // namespace tavrix
