#pragma once
// The state behind the tool lifecycle panel: a person walks the one registered tool,
// "normalize_text", from an exact-span check of a typed request, through a source-hold
// judgement, its plan, a failure receipt and an improvement proposal, to an explicitly approved
// revision preview, its metadata kept in the approved tool revision ledger, a review route to an
// agent and skill, and the review request handed to the agent workflow sheet. Every record is
// view state here; the request text is never stored, and the only durable effect is the
// ledger entry written by confirmPersistence.
//
// GUI thread only. The pure runtime calls (intake, source routing, plan, use, proposal,
// approval, routing, review text) run inline in the action. The calls that touch files (the
// ledger's load and persist, the catalog read of the route-candidate observation) run on this
// model's one serial worker, in the order they were asked for, and each comes back in one
// queued call tied to this object (dropped once it is gone). While such a call is out, busy()
// is true and every step action and both confirmations are refused (their buttons disabled),
// so a late result never lands on state that moved on; the editors and the cancel buttons stay
// live. Destruction does not wait for the serial worker: it hands the worker over
// (QuitBound::handOver), so a persist already confirmed still reaches the ledger, or ends busy,
// while the window goes on.
//
// Every outcome is one status line, notice(): a fixed Korean sentence, or a fixed Korean
// prefix followed by the error's what() (the case name for NativeToolLifecycleError). changed()
// is emitted after every change of anything the panel draws.

#include "app/store/StudioIntakePresentation.hpp"
#include "runtime/catalog/NativeAgentSkillRouteObservation.hpp"
#include "runtime/catalog/NativeAgentSkillRuntime.hpp"
#include "runtime/intake/NativeIntentIntakeRuntime.hpp"
#include "runtime/tools/NativeToolLifecycleRecords.hpp"
#include "runtime/tools/NativeToolLifecycleStore.hpp"

#include <QObject>
#include <QThreadPool>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

class ToolLifecyclePanelModel : public QObject {
    Q_OBJECT

  public:
    // The nine step buttons, in their row order.
    enum class Step { intake, sourceHold, plan, useFailure, propose, approve, persist, reviewRoute, reviewPlanInput };
    struct StepButton {
        Step step;
        const char* title;
        const char* identifier;
        bool prominent;
    };
    static constexpr std::array<StepButton, 9> steps{{
        {Step::intake, "0. 요청 근거 점검", "tool-lifecycle.intake", false},
        {Step::sourceHold, "0.5 출처 보류 점검", "tool-lifecycle.source-hold", false},
        {Step::plan, "1. 도구 명세 준비", "tool-lifecycle.plan", false},
        {Step::useFailure, "2. 실패 영수증 만들기", "tool-lifecycle.use-failure", false},
        {Step::propose, "3. 개선안 읽기", "tool-lifecycle.propose", false},
        {Step::approve, "4. 다음 명세 승인", "tool-lifecycle.approve-preview", true},
        {Step::persist, "5. 로컬 원장 보관", "tool-lifecycle.persist", false},
        {Step::reviewRoute, "6. 검토 경로 준비", "tool-lifecycle.prepare-review-route", false},
        {Step::reviewPlanInput, "7. 계획 입력 검토", "tool-lifecycle.review-plan-input", false},
    }};

    static constexpr const char* initialNotice = "먼저 요청 근거를 점검해 주세요.";
    static constexpr const char* defaultSourceGrade = "search_context";
    // The labels of the eleven summary lines, top to bottom.
    static constexpr std::array<const char*, 11> summaryLabels{
        "요청 근거",       "출처 보류",        "명세",        "사용 영수증", "개선 판단", "다음 명세", "로컬 원장",
        "저장된 revision", "agent·skill 경로", "후보 준비도", "효과 경계"};

    // The active chat session of the Studio, read when step 7 runs.
    using ActiveSession = std::function<std::optional<std::string>()>;

    ToolLifecyclePanelModel(NativeToolLifecycleStore store, NativeAgentSkillRuntime agentSkillRuntime,
                            bool visualPreview, ActiveSession activeSession, QObject* parent = nullptr);
    ~ToolLifecyclePanelModel() override;

    // The pieces kept of a text meant as one item per line: split at every line break (CR LF is
    // one), keeping, in order and untrimmed, each piece that is not blank.
    [[nodiscard]] static std::vector<std::string> lineItems(std::string_view text);
    // The fixed tool spec every step builds afresh.
    [[nodiscard]] static NativeToolLifecycleSpec baseSpec();

    // --- the editors' texts (the panel reads back only the source grade, which starts filled in)
    [[nodiscard]] const std::string& externalSourceGrade() const { return externalSourceGrade_; }
    void setRequestText(std::string text);
    void setIntakeGoal(std::string text);
    void setIntakeDeliverables(std::string text);
    void setIntakeTarget(std::string text);
    void setIntakeProhibitedActions(std::string text);
    void setIntakeSuccessSignal(std::string text);
    void setCanonicalOwner(std::string text);
    void setExternalSourceGrade(std::string text);

    // --- state --------------------------------------------------------------------------------
    [[nodiscard]] bool visualPreview() const { return visualPreview_; }
    [[nodiscard]] const std::optional<NativeIntentIntakeDraft>& intakeDraft() const { return intakeDraft_; }
    [[nodiscard]] const std::optional<NativeToolLifecycleSourceHoldEvidence>& sourceHoldEvidence() const {
        return sourceHoldEvidence_;
    }
    [[nodiscard]] const std::optional<NativeToolLifecyclePlan>& plan() const { return plan_; }
    [[nodiscard]] const std::optional<NativeToolLifecycleImprovement>& improvement() const { return improvement_; }
    [[nodiscard]] const std::optional<NativeToolLifecycleStoredRevision>& persisted() const { return persisted_; }
    [[nodiscard]] const std::optional<NativeToolLifecycleRoutingPacket>& route() const { return route_; }
    [[nodiscard]] const std::optional<StudioIntakePresentation>& workflowReview() const { return workflowReview_; }
    [[nodiscard]] bool pendingApproval() const { return pendingApproval_; }
    [[nodiscard]] bool pendingPersistence() const { return pendingPersistence_; }
    [[nodiscard]] const std::string& notice() const { return notice_; }
    // A ledger or catalog call is out on the serial worker.
    [[nodiscard]] bool busy() const { return pendingJobs_ > 0; }

    // The step's own enabling rule, and not busy.
    [[nodiscard]] bool isEnabled(Step step) const;
    // The confirm buttons of the boxes: refused while busy.
    [[nodiscard]] bool canConfirm() const { return !busy(); }
    // The values of the eleven summary lines, top to bottom.
    [[nodiscard]] std::array<std::string, 11> summaryValues() const;

    // --- actions ------------------------------------------------------------------------------
    // Runs the action of a step button; nothing when the step is not enabled.
    void press(Step step);
    void prepareIntake();
    void assessSourceHold();
    void prepare();
    void useFailure();
    void propose();
    void prepareReviewRoute();
    void reviewPlanInput();
    void cancelApproval();
    void confirmApproval();
    void cancelPersistence();
    void confirmPersistence();
    // Counts the ledger's entries on the serial worker (the panel runs it whenever it is shown).
    void reloadStoredRevisions();
    // The review sheet went away.
    void dismissWorkflowReview();

  Q_SIGNALS:
    void changed();

  private:
    struct WorkerState;
    // Request, goal and deliverables each hold more than white space and line breaks.
    [[nodiscard]] bool canCheckIntake() const;
    template <class Work, class Done>
    void onSerial(Work work, Done done);
    void approvePreview();
    void persistRevision();
    void setNotice(std::string notice);

    std::shared_ptr<WorkerState> worker_;
    bool visualPreview_;
    ActiveSession activeSession_;
    // Released, still running, when a drain at quit gives up on it.
    std::unique_ptr<QThreadPool> serial_ = std::make_unique<QThreadPool>();
    int pendingJobs_ = 0;

    std::optional<NativeIntentIntakeDraft> intakeDraft_;
    std::string requestText_;
    std::string intakeGoal_;
    std::string intakeDeliverables_;
    std::string intakeTarget_;
    std::string intakeProhibitedActions_;
    std::string intakeSuccessSignal_;
    std::string canonicalOwner_;
    std::string externalSourceGrade_{defaultSourceGrade};
    std::optional<NativeToolLifecycleSourceHoldEvidence> sourceHoldEvidence_;
    std::optional<std::string> sourceRouteSummary_;
    std::optional<NativeToolLifecyclePlan> plan_;
    std::optional<NativeToolLifecycleReceipt> receipt_;
    std::optional<NativeToolLifecycleImprovement> improvement_;
    std::optional<NativeToolLifecycleRevision> revision_;
    std::optional<NativeToolLifecycleStoredRevision> persisted_;
    std::optional<NativeToolLifecycleRoutingPacket> route_;
    std::optional<NativeAgentSkillRouteObservation> routeReadiness_;
    std::optional<StudioIntakePresentation> workflowReview_;
    std::int64_t storedRevisionCount_ = 0;
    bool pendingApproval_ = false;
    bool pendingPersistence_ = false;
    std::string notice_{initialNotice};
};

} // namespace tavrix
