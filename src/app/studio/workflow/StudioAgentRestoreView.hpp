#pragma once
// The agent workflow sheet: one scrolling page that drafts a workflow plan as JSON (saved and
// re-read through the draft controller, registered as the installed run), lists the saved runs,
// and shows the installed run with one block per role, the role's actions and the review in
// which one prepared scope is approved and run. The sheet itself never starts an AI process:
// registering installs the plan, and a role runs only after its own scope was approved here.
//
// GUI thread only. The sheet's reads and writes of the run's records (registering, restoring,
// "입력 검토", withdrawing a review, "종료 다시 확인") run on the store's workflow worker; meanwhile
// their buttons are off, a busy line shows and the answer lands in one queued call. Everything the sheet shows is read
// afresh from the Studio store and the draft controller whenever either announces a change. The role blocks are built
// again only when the store holds another run object. Closing the sheet ("닫기", Escape or the presenter) runs the
// disappearance steps once: the skill picker request goes, the controller drops a skill choice,
// and a review still shown is withdrawn.

#include "app/kit/StudioDisclosure.hpp"
#include "app/studio/workflow/StudioAgentSkillDraftController.hpp"
#include "app/studio/workflow/StudioAgentSkillVaultPicker.hpp"
#include "app/studio/workflow/StudioFileScopeDraftView.hpp"
#include "app/studio/workflow/StudioSideConversationController.hpp"
#include "runtime/broker/NativeTaskExecutionApprovalScope.hpp"

#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace tavrix {

class NativeAgentWorkflowRuntime;
class TavrixStudioStore;

class StudioAgentRestoreView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "agent-workflow.restore-sheet";
    static constexpr const char* titleText = "저장된 역할 실행 복원";
    // The title when the sheet opens for a request's review; the sheet then scrolls to the
    // review's section ("agent-workflow.intake"), where its results show.
    static constexpr const char* reviewTitleText = "요청 검토";
    static constexpr const char* hintText =
        "선택하면 기록만 복원합니다. AI를 자동 실행하거나 이전 승인을 되살리지 않습니다.";
    static constexpr const char* registerFailedIssue =
        "계획을 등록하지 못했습니다. JSON·역할 ID·의존성·스킬 내용과 현재 작업 상태를 확인하세요. 입력은 보존했고 AI를 "
        "실행하지 않았습니다.";
    static constexpr const char* prepareFailedIssue =
        "실행 범위를 준비하지 못했습니다. 위험 관측·CLI 계약·권한·선행 결과·저장 상태를 확인하세요.";
    static constexpr const char* approveFailedIssue =
        "실행 결과를 확정하지 못했습니다. 역할 상태와 기록을 확인하세요. 자동 재시도하지 않았습니다.";
    static constexpr const char* cancelReviewFailedIssue =
        "준비 승인 취소 후 기록 저장을 확인하지 못했습니다. 실행 상태를 확인하세요.";
    static constexpr const char* reconcileFailedIssue =
        "종료 기록을 갱신하지 못했습니다. 원본과 역할 상태를 확인하세요.";
    static constexpr const char* reconcileConfirmedIssue =
        "소유한 실행의 종료 영수증을 확인했습니다. 자동 재실행하지 않았습니다.";
    static constexpr const char* reconcileUnconfirmedIssue =
        "소유 핸들의 종료를 확인하지 못했습니다. 재시작으로 핸들이 없거나 아직 실행 중이면 미확정으로 남습니다.";
    static constexpr const char* cancelExecutionFailedIssue =
        "이 역할의 소유 실행 핸들을 찾지 못해 취소하지 않았습니다. 상태를 확인하세요.";
    static constexpr const char* cancelExecutionRequestedIssue =
        "취소를 요청했습니다. 실제 종료 여부는 역할 상태와 영수증으로 확인합니다.";
    // Shown while the run's records are read or written off the GUI thread.
    static constexpr const char* busyText = "역할 실행 기록을 처리하는 중입니다…";
    static constexpr const char* emptyRunsText =
        "저장된 역할 실행이 없습니다. 위에서 새 역할 계획을 등록할 수 있습니다.";
    static constexpr const char* restoreFailedIssue =
        "복원하지 못했습니다. 기록 손상·입력 변경 또는 현재 작업 상태를 확인하세요. 원본은 지우지 않았습니다.";
    static constexpr const char* sideRecoveryFailedIssue =
        "결과 기록을 확인하지 못했습니다. 실행은 재시도하지 않았습니다.";
    static constexpr const char* sideRegisteredNotice = StudioSideConversationController::registeredNotice;
    static constexpr const char* intakePrepareFailedIssue =
        "요청 검토를 준비하지 못했습니다. 프로젝트 ID와 각 항목이 원문에 있는지 확인하세요.";
    static constexpr const char* intakeApplyFailedIssue =
        "입력이나 초안이 바뀌었거나 형식이 맞지 않습니다. 요청 검토를 다시 준비하세요.";

    // What a skill is being chosen for: the draft, its revision, the role and the conversation
    // at the moment the picker opened.
    struct SkillPickerRequest {
        QUuid id;
        std::string text;
        std::optional<std::int64_t> revision;
        std::string roleID;
        std::optional<std::string> sessionID;
    };
    // The prepared role the review shows.
    struct Review {
        std::string roleID;
        NativeTaskExecutionApprovalScope scope;
        std::string input;
    };

    // Without a controller the sheet makes its own over the empty plan skeleton, kept for the
    // sheet's life. The intake section starts open exactly when a request is given.
    StudioAgentRestoreView(TavrixStudioStore& store, StudioAgentSkillDraftController* draftController,
                           bool draftExpanded, std::optional<std::string> initialIntakeRequest,
                           QWidget* parent = nullptr);
    ~StudioAgentRestoreView() override;

    // The sheet as the review page of a screen outside the Studio (the tool lifecycle panel's
    // review step): its own controller, the draft open, the intake on `request`; `dismissed` runs
    // when the sheet asks to close. withdrawReviewPage runs the disappearance steps of such a page.
    [[nodiscard]] static QWidget* makeReviewPage(TavrixStudioStore& store, const std::string& request,
                                                 std::function<void()> dismissed, QWidget* parent);
    static void withdrawReviewPage(QWidget* page);

    // The Korean label of a role state ("상태 미확인" for none or an unknown text).
    [[nodiscard]] static QString stateLabel(const std::optional<std::string>& state);

    [[nodiscard]] StudioAgentSkillDraftController& controller() const { return *controller_; }
    [[nodiscard]] const std::optional<std::string>& restoreIssue() const { return restoreIssue_; }
    [[nodiscard]] const std::optional<Review>& review() const { return review_; }
    [[nodiscard]] const std::optional<SkillPickerRequest>& skillPickerRequest() const { return skillPickerRequest_; }
    void setSkillPickerRequest(std::optional<SkillPickerRequest> request);
    [[nodiscard]] bool draftExpanded() const { return draftExpanded_; }
    [[nodiscard]] bool intakeExpanded() const { return intakeExpanded_; }
    [[nodiscard]] const std::string& intakeRequest() const { return intakeRequest_; }
    [[nodiscard]] bool hasSelectedDraftRole() const;
    [[nodiscard]] bool skillDraftInteractionBlocked() const;
    // The installed run is running (none counts as not running).
    [[nodiscard]] bool installedRunIsRunning() const;

    // The picker shown for the pending request; none without one.
    [[nodiscard]] StudioAgentSkillVaultPicker* skillPicker() const { return skillPicker_; }
    [[nodiscard]] StudioFileScopeDraftView* fileScopeEditor() const { return fileScopeEditor_; }
    [[nodiscard]] const std::optional<std::string>& intakeIssue() const { return intakeIssue_; }

    // The skill draft section's actions: "Vault에서 원문 선택", "선택한 역할 초안에만 추가" and
    // a role of the role picker (none: no role).
    void openSkillVault();
    void attachSkill();
    void chooseSkillRole(std::optional<std::string> roleID);
    // The request review section's "요청 검토 준비" and "검토 결과를 역할 초안에 반영".
    void prepareIntake();
    void applyIntake();

    // The skill picker's answers for the request `requestID` it was made for.
    void skillPicked(const QUuid& requestID, const NativeSkillCatalog::Selection& selection);
    void skillPickerCancelled(const QUuid& requestID);

    // The sheet's actions, as its buttons run them.
    void registerPlan();
    void reviewRole(const std::string& roleID);
    void approveReview();
    void cancelReview();
    void reconcileRole(const std::string& roleID);
    void cancelRoleExecution(const std::string& roleID);
    // "복원" of a saved run: records only.
    void restoreRun(const std::string& runID);
    // Records the role's side-conversation result again; nothing runs.
    void recoverSideConversation(const std::string& roleID);
    // The side-conversation section's three actions: register (true, false), the hand-written
    // request (false, false) and the sessions query (false, true).
    void performSideAction(bool registering, bool query);
    [[nodiscard]] const std::string& sideNotice() const { return side_->notice(); }
    [[nodiscard]] bool sideBusy() const { return side_->busy(); }
    // The disappearance steps; later calls do nothing.
    void disappear();

  Q_SIGNALS:
    // "닫기" or Escape: the presenter closes the sheet.
    void dismissRequested();

  private:
    struct RoleBlock {
        QPointer<QWidget> block;
        QPointer<QLabel> header;
        QPointer<QLabel> dependencies;
        QPointer<QPushButton> reconcile;
        QPointer<QPushButton> cancelExecution;
        QPointer<StudioDisclosure> output;
        QPointer<QLabel> outputMeta;
        QPointer<QLabel> outputText;
        QPointer<QPushButton> review;
    };

    void buildHeader(QVBoxLayout* layout);
    QWidget* makeDraftSection(QWidget* parent);
    QWidget* makeNotReady(const QString& line, QWidget* parent);
    // The places other sections fill: row b, rows c to e, the four sections inside the plan
    // draft section, and each role's contract panel.
    QWidget* makeRepairPanel(QWidget* parent);
    QWidget* makeSavedRuns(QWidget* parent);
    QWidget* makeSkillDraftControls(QWidget* parent);
    QWidget* makeIntakePreparationControls(QWidget* parent);
    QWidget* makeFileScopeEditor(QWidget* parent);
    QWidget* makeSideConversationControls(QWidget* parent);
    QWidget* makeContractPanel(const std::string& roleID, QWidget* parent);
    void refreshSavedRuns();
    void rebuildReadingList();
    void refreshSkillDraft();
    void rebuildIntakeCandidate();
    [[nodiscard]] bool sideActionAllowed() const;
    void sideChanged();
    void buildRun();
    QWidget* makeRoleBlock(const std::string& roleID, QWidget* parent);
    QWidget* makeReview(const Review& review, QWidget* parent);
    void setRestoreIssue(std::optional<std::string> issue);
    void setReview(std::optional<Review> review);
    void refresh();
    void draftTextChanged();
    void sessionChanged();

    QPointer<TavrixStudioStore> store_;
    QPointer<StudioAgentSkillDraftController> controller_;
    bool ownsController_ = false;

    std::optional<std::string> restoreIssue_;
    std::optional<Review> review_;
    std::optional<SkillPickerRequest> skillPickerRequest_;
    bool draftExpanded_ = false;
    std::string intakeProjectID_;
    std::string intakeRequest_;
    std::string intakeGoal_;
    std::string intakeDeliverables_;
    std::string intakeTarget_;
    std::string intakeProhibitedActions_;
    std::string intakeSuccessSignal_;
    std::optional<std::string> intakeIssue_;
    bool intakeExpanded_ = false;
    // The side-conversation section's fields and actions.
    QPointer<StudioSideConversationController> side_;
    bool interactionBlocked_ = false;
    bool disappeared_ = false;
    // "입력 검토" waits on the store; the sheet closed meanwhile, so its answer is withdrawn.
    bool preparing_ = false;
    bool withdrawPreparation_ = false;

    QPointer<StudioDisclosure> draftSection_;
    QPointer<QPlainTextEdit> planEditor_;
    QPointer<QLabel> draftNotice_;
    QPointer<QPushButton> register_;
    QPointer<StudioDisclosure> sideSection_;
    QPointer<QLabel> issueLabel_;
    QPointer<QLabel> busyLabel_;
    QPointer<QLabel> persistenceLabel_;
    QPointer<QVBoxLayout> runHost_;
    QPointer<QWidget> runBlock_;
    // The run the role blocks were built for.
    std::shared_ptr<NativeAgentWorkflowRuntime> shownRuntime_;
    QPointer<QVBoxLayout> reviewHost_;
    QPointer<QWidget> reviewView_;
    std::map<std::string, RoleBlock> roleBlocks_;
    QPointer<QVBoxLayout> savedRunsHost_;
    QPointer<QWidget> savedRuns_;
    // What the saved-run rows show; while it stays the same a change only enables or disables.
    struct SavedRunsShape {
        std::optional<std::string> sideIssue;
        std::vector<std::string> sideRoles;
        std::optional<std::string> catalogIssue;
        std::vector<std::string> runIDs;
        friend bool operator==(const SavedRunsShape&, const SavedRunsShape&) = default;
    };
    SavedRunsShape savedRunsShape_;
    std::vector<QPointer<QPushButton>> recoverButtons_;
    std::vector<QPointer<QPushButton>> restoreButtons_;
    QPointer<QLabel> sideNoticeLabel_;

    // The skill draft section.
    QPointer<QToolButton> skillRole_;
    std::vector<std::string> shownRoleIDs_;
    QPointer<QLabel> skillRoleHint_;
    QPointer<QPushButton> skillVault_;
    QPointer<QWidget> skillSource_;
    QPointer<QLabel> skillSourceName_;
    QPointer<QLabel> skillSourcePath_;
    QPointer<QLabel> skillSourceDigest_;
    QPointer<QWidget> skillLoading_;
    QPointer<QVBoxLayout> readingHost_;
    QPointer<QWidget> readingList_;
    std::map<std::string, QPointer<QCheckBox>> skillDocuments_;
    QPointer<QPushButton> skillAttach_;
    QPointer<QPushButton> skillCancel_;
    QPointer<StudioAgentSkillVaultPicker> skillPicker_;
    // The request review section.
    QPointer<QVBoxLayout> intakeCandidateHost_;
    QPointer<QWidget> intakeCandidate_;
    // The sheet's scrolled content, brought to what a person just prepared.
    QPointer<QScrollArea> scroll_;
    QPointer<QLabel> intakeIssueLabel_;
    // The file scope editor.
    QPointer<StudioFileScopeDraftView> fileScopeEditor_;
};

} // namespace tavrix
