// Compiled alone, not in a unity batch: the sheet helpers it takes in share names with others of this library.
// The agent workflow sheet's installed run: one block per role with its actions, the review of a
// prepared scope, and the actions on the run (register, review, approve, cancel, reconcile).
#include "app/base/GuiWorker.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/studio/workflow/StudioAgentRestoreView+Internal.hpp"
#include "app/studio/workflow/StudioAgentRestoreView.hpp"
#include "runtime/foundation/Bytes.hpp"

#include <QHBoxLayout>
#include <algorithm>

namespace tavrix {

// --- installed run ---------------------------------------------------------------------------------

void StudioAgentRestoreView::buildRun() {
    using namespace restore_sheet;
    // The members that point into the old block are reset together with it: reviewView_,
    // reviewHost_ and roleBlocks_ refer to widgets inside runBlock_, so keeping them would leave
    // the sheet working on a retired tree.
    StudioViewKit::retire(runBlock_);
    reviewView_ = nullptr;
    reviewHost_ = nullptr;
    roleBlocks_.clear();
    // shownRuntime_ records which runtime the block was drawn from. makeRoleBlock reads its roles,
    // and reviewRole later compares it with the store's current workflow to notice that another
    // run has taken its place.
    shownRuntime_ = store_ ? store_->workflow().agentWorkflow() : nullptr;
    if (!shownRuntime_ || !runHost_) return;
    const auto& runtime = *shownRuntime_;
    // runHost_ is a layout and cannot parent a widget, so the block goes under the widget that
    // layout belongs to.
    auto* host = runHost_->parentWidget();
    runBlock_ = new QWidget(host);
    runBlock_->setObjectName(QStringLiteral("agent-workflow.installed-run"));
    auto* rows = column(runBlock_, 12);
    rows->addWidget(divider(runBlock_));
    auto* title = new QLabel(text("복원된 실행: ") + text(runtime.runID()), runBlock_);
    title->setFont(TavrixTypography::font(14, QFont::DemiBold));
    title->setTextFormat(Qt::PlainText);
    rows->addWidget(title);
    rows->addWidget(selectable(text(runtime.goal()), font(), runBlock_));
    for (const auto& role : runtime.roles())
        rows->addWidget(makeRoleBlock(role.id, runBlock_));
    auto* reviewHost = new QWidget(runBlock_);
    reviewHost_ = column(reviewHost, 12);
    rows->addWidget(reviewHost);
    rows->addWidget(
        secondaryNote("실행 중이던 역할은 미확정으로 남습니다. 범위 승인 버튼을 누를 때만 해당 AI 프로세스를 "
                      "시작합니다. 화면을 닫아도 이미 시작한 실행은 자동 취소되지 않습니다.",
                      runBlock_));
    runHost_->addWidget(runBlock_);
    // An open review outlives a rebuild: review_ holds the data, and the view lost with the old
    // block is made again here.
    if (review_) {
        reviewView_ = makeReview(*review_, reviewHost);
        reviewHost_->addWidget(reviewView_);
    }
}

// roleID must belong to a role in shownRuntime_, since the search result is dereferenced directly;
// buildRun meets this by passing ids from that same list. The finished widgets are stored in
// roleBlocks_ under the role id.
QWidget* StudioAgentRestoreView::makeRoleBlock(const std::string& roleID, QWidget* parent) {
    using namespace restore_sheet;
    const auto& runtime = *shownRuntime_;
    const auto role = std::find_if(runtime.roles().begin(), runtime.roles().end(),
                                   [&roleID](const auto& candidate) { return candidate.id == roleID; });
    RoleBlock block;
    block.block = new QWidget(parent);
    auto* rows = column(block.block, 8);

    auto* header = new QWidget(block.block);
    header->setObjectName(text("agent-workflow.role." + roleID));
    auto* headerRows = column(header, 4);
    block.header = wrappedLabel({}, TavrixTypography::font(12, QFont::DemiBold), header);
    headerRows->addWidget(block.header);
    // A role without prerequisites reads "없음"; with dependencies a and b the line ends in "a, b".
    QString dependencies = text("없음");
    if (!role->dependencies.empty()) {
        QStringList names;
        for (const auto& dependency : role->dependencies)
            names << text(dependency);
        dependencies = names.join(QStringLiteral(", "));
    }
    block.dependencies = wrappedLabel(text("선행 역할: ") + dependencies, small(), header);
    QPalette palette = block.dependencies->palette();
    palette.setColor(QPalette::WindowText, Palette::textSecondary());
    block.dependencies->setPalette(palette);
    headerRows->addWidget(block.dependencies);
    rows->addWidget(header);

    rows->addWidget(makeContractPanel(roleID, block.block));

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    block.reconcile = button(QStringLiteral("종료 다시 확인"), text("agent-workflow.reconcile." + roleID), block.block);
    // The handler copies roleID, because the parameter is a reference that may be gone by the time
    // of a click. With the sheet as context, the connection ends when the sheet does.
    connect(block.reconcile, &QPushButton::clicked, this, [this, roleID] { reconcileRole(roleID); });
    block.cancelExecution =
        button(QStringLiteral("이 역할 취소 요청"), text("agent-workflow.cancel-execution." + roleID), block.block);
    connect(block.cancelExecution, &QPushButton::clicked, this, [this, roleID] { cancelRoleExecution(roleID); });
    actions->addWidget(block.reconcile);
    actions->addWidget(block.cancelExecution);
    actions->addStretch(1);
    rows->addLayout(actions);

    block.output = new StudioDisclosure(QStringLiteral("보고된 결과 · 사실성 미검증"), false, block.block);
    block.output->setObjectName(text("agent-workflow.reported-output." + roleID));
    block.output->body()->layout()->setSpacing(4);
    block.outputMeta =
        selectable({}, TavrixTypography::font(11, QFont::Normal, Design::monospaced), block.output->body());
    block.outputText =
        selectable({}, TavrixTypography::font(12, QFont::Normal, Design::monospaced), block.output->body());
    block.output->bodyLayout()->addWidget(block.outputMeta);
    block.output->bodyLayout()->addWidget(block.outputText);
    // The panel starts hidden and its labels empty, so a role with nothing reported shows no blank
    // disclosure.
    block.output->setVisible(false);
    rows->addWidget(block.output);

    block.review = button(QStringLiteral("입력 검토"), text("agent-workflow.review." + roleID), block.block);
    connect(block.review, &QPushButton::clicked, this, [this, roleID] { reviewRole(roleID); });
    rows->addWidget(block.review, 0, Qt::AlignLeft);
    // The pointer is read before the move, as block should not be relied on afterwards.
    auto* made = block.block.data();
    roleBlocks_[roleID] = std::move(block);
    return made;
}

// Draws from the Review alone and never asks the store, so the user reads the scope and input
// exactly as the preparation delivered them. Optional values that are absent are spelled out as
// undeclared or unspecified, not left blank.
QWidget* StudioAgentRestoreView::makeReview(const Review& review, QWidget* parent) {
    using namespace restore_sheet;
    auto* view = new QWidget(parent);
    view->setObjectName(QStringLiteral("agent-workflow.review"));
    view->setFont(small());
    auto* rows = column(view, 12);
    rows->addWidget(divider(view));
    auto* title = new QLabel(text("전송할 범위 검토"), view);
    title->setFont(TavrixTypography::font(14, QFont::DemiBold));
    rows->addWidget(title);
    const auto& scope = review.scope;
    const auto line = [&](const QString& content) { rows->addWidget(wrappedLabel(content, small(), view)); };
    line(text("역할: ") + text(review.roleID) + text(" · AI: ") + text(std::string(rawValue(scope.provider))));
    line(text("모델: ") + (scope.declaredModel ? text(*scope.declaredModel) : text("미선언")));
    line(text("작업 경로: ") + (scope.workingDirectory ? text(*scope.workingDirectory) : text("미지정")));
    // Only the presence of a mode is tested. With a mode set and timeoutSeconds at 90, the line
    // reads "권한 모드: 읽기·검토 전용 (read_only) · 제한 시간: 90초".
    line(text("권한 모드: ") + (scope.authorityMode ? text("읽기·검토 전용 (read_only)") : text("미선언")) +
         text(" · 제한 시간: ") + QString::number(scope.timeoutSeconds) + text("초"));
    line(text("출력 한계: stdout ") + QString::number(scope.stdoutLimitBytes) + text(" / stderr ") +
         QString::number(scope.stderrLimitBytes) + text(" bytes"));
    // Digests and the input break long words anywhere, so that nothing is cut off.
    auto* digests =
        new StudioViewKit::WrappingText(text("입력 SHA-256: ") + text(scope.inputSHA256) + QLatin1Char('\n') +
                                            text("범위 SHA-256: ") + text(scope.scopeDigest),
                                        TavrixTypography::font(11, QFont::Normal, Design::monospaced), view);
    digests->setObjectName(QStringLiteral("agent-workflow.review-digests"));
    rows->addWidget(digests);
    auto* input = new StudioViewKit::WrappingText(text(review.input),
                                                  TavrixTypography::font(12, QFont::Normal, Design::monospaced), view);
    applyStudioAccessibility(input, {QStringLiteral("agent-workflow.review-input")});
    rows->addWidget(input);
    line(text("입력에는 스킬과 선행 역할의 보고 내용이 포함됩니다. 외부 사실이나 새 실행 권한을 뜻하지 않습니다."));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* cancel = button(QStringLiteral("검토 취소"), QStringLiteral("agent-workflow.cancel-review"), view);
    connect(cancel, &QPushButton::clicked, this, &StudioAgentRestoreView::cancelReview);
    auto* approve =
        button(QStringLiteral("이 범위에 승인하고 실행"), QStringLiteral("agent-workflow.approve-execute"), view);
    connect(approve, &QPushButton::clicked, this, &StudioAgentRestoreView::approveReview);
    buttons->addWidget(cancel, 0, Qt::AlignVCenter);
    buttons->addWidget(approve, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    rows->addLayout(buttons);
    return view;
}

// --- actions ---------------------------------------------------------------------------------------

void StudioAgentRestoreView::registerPlan() {
    setSkillPickerRequest(std::nullopt);
    controller_->cancel();
    if (!store_) return;
    // The optional lets the plan outlive the try block. Text that fails to decode throws, is
    // logged and shown as a failed registration, and the store is not called.
    std::optional<NativeAgentWorkflowPlan> plan;
    try {
        plan = NativeAgentWorkflowPlan::decode(asBytes(controller_->text()));
    } catch (...) {
        GuiWorker::logFailure("installed run registration", std::current_exception());
        return setRestoreIssue(registerFailedIssue);
    }
    QPointer<StudioAgentRestoreView> guard(this);
    // The guard turns null when the sheet is destroyed, so a late answer is dropped. Success also
    // clears an issue left by an earlier attempt.
    store_->workflow().registerAgentWorkflow(std::move(*plan), [guard](std::exception_ptr error) {
        if (guard) guard->setRestoreIssue(error ? std::optional<std::string>(registerFailedIssue) : std::nullopt);
    });
}

// First half of running a role: the store prepares scope and input, and the result becomes the
// open review through setReview. Execution is requested only in approveReview.
void StudioAgentRestoreView::reviewRole(const std::string& roleID) {
    if (!store_) return;
    // The callback keeps its own copy, because buildRun may have replaced shownRuntime_ by the
    // time the preparation ends.
    const auto runtime = shownRuntime_;
    QPointer<StudioAgentRestoreView> guard(this);
    // The store is guarded apart from the sheet, since a preparation must still be withdrawn when
    // the sheet is gone but the store lives on.
    QPointer<TavrixStudioStore> store(store_);
    // Set before the call, so that a callback arriving at once can still clear it; set afterwards,
    // it would stay true.
    preparing_ = true;
    store_->workflow().prepareAgentRole(
        roleID, [guard, store, runtime, roleID](Outcome<TavrixStudioStore::PreparedAgentRole> outcome) {
            if (guard) guard->preparing_ = false;
            // A preparation whose sheet closed meanwhile is withdrawn at once.
            if (!guard || guard->withdrawPreparation_) {
                // The request to withdraw counts for one preparation; left set, it would also
                // discard the next one.
                if (guard) guard->withdrawPreparation_ = false;
                // Only a preparation that succeeded and belongs to the run still installed is
                // withdrawn. After a change from run A to run B, the same role id could name a
                // role of B.
                if (!outcome.error && store && store->workflow().agentWorkflow() == runtime)
                    store->workflow().cancelAgentRolePreparation(roleID, [guard](std::exception_ptr error) {
                        if (error && guard) guard->setRestoreIssue(cancelReviewFailedIssue);
                    });
                return;
            }
            auto& self = *guard;
            // A result for a replaced runtime counts as a failed preparation; otherwise the scope
            // of the old run would be offered for approval.
            if (outcome.error || !outcome.value || !self.store_ || self.store_->workflow().agentWorkflow() != runtime)
                return self.setRestoreIssue(prepareFailedIssue);
            self.restoreIssue_.reset();
            self.setReview(Review{roleID, std::move(outcome.value->scope), std::move(outcome.value->input)});
        });
}

void StudioAgentRestoreView::approveReview() {
    if (!review_ || !store_) return;
    // The copy comes first because clearing the review takes the role id and digest with it.
    // Clearing before the call also makes a second click return at the check above, so one review
    // is approved once.
    const auto review = *review_;
    setReview(std::nullopt);
    QPointer<StudioAgentRestoreView> guard(this);
    // The digest sent is the one shown in the review, so the approval names that exact scope. This
    // callback reports only failures and leaves a completed task without a message.
    store_->workflow().approveAndExecuteAgentRole(review.roleID, review.scope.scopeDigest,
                                                  [guard](Outcome<NativeStudioTaskCompletion> outcome) {
                                                      if (outcome.error && guard)
                                                          guard->setRestoreIssue(approveFailedIssue);
                                                  });
}

// The review closes at once, before the store has answered, and the sheet hears back only if the
// withdrawal fails.
void StudioAgentRestoreView::cancelReview() {
    if (!review_) return;
    const auto roleID = review_->roleID;
    setReview(std::nullopt);
    // Without a store the review still closes, but its preparation cannot be withdrawn, so the
    // failure is shown.
    if (!store_) return setRestoreIssue(cancelReviewFailedIssue);
    QPointer<StudioAgentRestoreView> guard(this);
    store_->workflow().cancelAgentRolePreparation(roleID, [guard](std::exception_ptr error) {
        if (error && guard) guard->setRestoreIssue(cancelReviewFailedIssue);
    });
}

// There are three endings: an error or a missing value is a failed check, true confirms, and false
// means unconfirmed. A false result is therefore an answer and not a failure.
void StudioAgentRestoreView::reconcileRole(const std::string& roleID) {
    if (!store_) return setRestoreIssue(reconcileFailedIssue);
    QPointer<StudioAgentRestoreView> guard(this);
    store_->workflow().reconcileAgentRole(roleID, [guard](Outcome<bool> outcome) {
        if (!guard) return;
        if (outcome.error || !outcome.value) return guard->setRestoreIssue(reconcileFailedIssue);
        guard->setRestoreIssue(*outcome.value ? reconcileConfirmedIssue : reconcileUnconfirmedIssue);
    });
}

// This store call reports failure by throwing, not through a callback. Success means only that
// cancellation was requested; whether the role has really ended is checked through reconcileRole.
void StudioAgentRestoreView::cancelRoleExecution(const std::string& roleID) {
    if (!store_) return setRestoreIssue(cancelExecutionFailedIssue);
    try {
        store_->workflow().cancelAgentRoleExecution(roleID);
        setRestoreIssue(cancelExecutionRequestedIssue);
    } catch (...) {
        GuiWorker::logFailure("installed run execution cancel", std::current_exception());
        setRestoreIssue(cancelExecutionFailedIssue);
    }
}

} // namespace tavrix
