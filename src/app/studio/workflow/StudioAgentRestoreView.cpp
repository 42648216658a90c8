// Compiled alone, not in a unity batch: the sheet helpers it takes in share names with others of this library.
#include "app/studio/workflow/StudioAgentRestoreView.hpp"

#include "app/store/TavrixStudioStore.hpp"
#include "app/studio/workflow/StudioAgentPublicationRepairPanel.hpp"
#include "app/studio/workflow/StudioAgentRestoreView+Internal.hpp"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <algorithm>

namespace tavrix {

// --- the sheet -------------------------------------------------------------------------------------

StudioAgentRestoreView::StudioAgentRestoreView(TavrixStudioStore& store,
                                               StudioAgentSkillDraftController* draftController, bool draftExpanded,
                                               std::optional<std::string> initialIntakeRequest, QWidget* parent)
    : QWidget(parent), store_(&store), controller_(draftController), draftExpanded_(draftExpanded),
      intakeRequest_(initialIntakeRequest.value_or(std::string())), intakeExpanded_(initialIntakeRequest.has_value()) {
    using namespace restore_sheet;
    // Without a controller from the caller the sheet makes its own, parented to this widget so Qt
    // deletes it along with the sheet. From here to the end of the constructor controller_ is set,
    // which the section builders and connections below count on.
    if (!controller_) {
        controller_ = new StudioAgentSkillDraftController(store, StudioAgentSkillDraftController::emptyPlan,
                                                          std::nullopt, {}, {}, this);
        ownsController_ = true;
    }
    // Created before any section is built, because sideNotice() and sideBusy() dereference side_
    // without a check.
    side_ = new StudioSideConversationController(store, this);
    connect(side_, &StudioSideConversationController::changed, this, &StudioAgentRestoreView::sideChanged);
    StudioViewKit::identify(this, text(identifier));
    setMinimumSize(560, 440);

    auto* layout = StudioViewKit::beginSheet(this);
    buildHeader(layout);

    auto* scroll = new QScrollArea(this);
    scroll_ = scroll;
    // The content follows the viewport's width, so with the horizontal bar off long labels have to
    // wrap instead of running out sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget(scroll);
    auto* rows = column(content, 12);

    // a: the plan draft and its registration.
    rows->addWidget(makeDraftSection(content));
    // b: the publication repair panel.
    rows->addWidget(makeRepairPanel(content));
    // c-e: the side-conversation result issue, the run catalog and the saved runs.
    rows->addWidget(makeSavedRuns(content));
    // f: the sheet's one issue line.
    issueLabel_ = selectable({}, font(), content);
    issueLabel_->setObjectName(QStringLiteral("agent-workflow.restore-error"));
    rows->addWidget(issueLabel_);
    // While the run's records are read or written on the workflow worker.
    busyLabel_ = selectable(text(busyText), font(), content);
    busyLabel_->setObjectName(QStringLiteral("agent-workflow.busy"));
    // Starts hidden; refresh() shows it for as long as the store reports a workflow operation as
    // busy.
    busyLabel_->setVisible(false);
    rows->addWidget(busyLabel_);
    // g: the store's persistence problem of the installed run.
    persistenceLabel_ = selectable({}, font(), content);
    persistenceLabel_->setObjectName(QStringLiteral("agent-workflow.persistence-error"));
    rows->addWidget(persistenceLabel_);
    // h: the installed run.
    auto* runHost = new QWidget(content);
    // Holds the layout, not the widget, so the run's block can be replaced inside it while the row
    // keeps its place in the page.
    runHost_ = column(runHost, 12);
    rows->addWidget(runHost);
    // The stretch takes up spare height, so a short page keeps its rows at the top.
    rows->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // With this context Escape acts while focus is in the sheet or one of its child widgets; focus
    // in a separate dialog window does not trigger it.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &StudioAgentRestoreView::dismissRequested);

    auto* held = controller_.data();
    // Connected after all rows exist, so none of these reactions can run on a half-built page.
    connect(held, &StudioAgentSkillDraftController::textChanged, this, &StudioAgentRestoreView::draftTextChanged);
    // An open picker was made for one revision and one role. When either changes, its request no
    // longer matches the draft and is dropped, which closes the dialog.
    connect(held, &StudioAgentSkillDraftController::revisionChanged, this,
            [this] { setSkillPickerRequest(std::nullopt); });
    connect(held, &StudioAgentSkillDraftController::selectedRoleIDChanged, this,
            [this] { setSkillPickerRequest(std::nullopt); });
    connect(held, &StudioAgentSkillDraftController::noticeChanged, this, &StudioAgentRestoreView::refresh);
    connect(&store.conversations(), &StudioConversations::activeChatSessionIdChanged, this,
            &StudioAgentRestoreView::sessionChanged);
    // The store signals from here on announce the values that skillDraftInteractionBlocked() and
    // refresh() read. If either starts to read another store value, its change signal must be
    // connected here too, or the buttons go stale.
    for (auto changed : {&StudioExecution::isExecutingChanged, &StudioExecution::pendingExecutionApprovalChanged})
        connect(&store.execution(), changed, this, &StudioAgentRestoreView::refresh);
    connect(&store.history(), &StudioSessionHistory::isRestoringSessionChanged, this, &StudioAgentRestoreView::refresh);
    for (auto changed :
         {&StudioWorkflowSession::agentWorkflowStatesChanged, &StudioWorkflowSession::agentWorkflowOperationBusyChanged,
          &StudioWorkflowSession::agentWorkflowPersistenceIssueChanged,
          &StudioWorkflowSession::agentWorkflowArtifactReceiptsChanged})
        connect(&store.workflow(), changed, this, &StudioAgentRestoreView::refresh);
    // Seeded before the first refresh(), which treats a step from unblocked to blocked as an
    // event. If the store is already executing when the sheet opens, a flag left at false would
    // make that first call cancel the controller and return before filling any label.
    interactionBlocked_ = skillDraftInteractionBlocked();
    refresh();
}

// Passes no controller, so the page gets its own. Since the request is always given, the intake
// section opens even for an empty string: the constructor tests has_value(), not the text.
QWidget* StudioAgentRestoreView::makeReviewPage(TavrixStudioStore& store, const std::string& request,
                                                std::function<void()> dismissed, QWidget* parent) {
    auto* page = new StudioAgentRestoreView(store, nullptr, true, request, parent);
    // The page is the connection's context object, so the callback is released when the page is
    // destroyed.
    connect(page, &StudioAgentRestoreView::dismissRequested, page, std::move(dismissed));
    return page;
}

void StudioAgentRestoreView::withdrawReviewPage(QWidget* page) {
    // The cast gives null for a null pointer or a widget of another class, and the call then does
    // nothing.
    if (auto* sheet = qobject_cast<StudioAgentRestoreView*>(page)) sheet->disappear();
}

StudioAgentRestoreView::~StudioAgentRestoreView() {
    // Covers a sheet destroyed without having been closed first. If the steps already ran, the
    // disappeared_ flag turns this call into a no-op.
    disappear();
    // The role panels go after this body, and a file check withdraws its receipt on the way out:
    // the store's announcement of that must not reach this view while it is being taken apart.
    if (store_) store_->dropListener(*this);
}

// Reads intakeExpanded_ for the title, which is why that member has to be set in the initializer
// list, before the constructor body calls this.
void StudioAgentRestoreView::buildHeader(QVBoxLayout* layout) {
    using namespace restore_sheet;
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* title = new QLabel(text(intakeExpanded_ ? reviewTitleText : titleText), this);
    title->setObjectName(QStringLiteral("agent-workflow.title"));
    title->setFont(TavrixTypography::font(16, QFont::DemiBold));
    header->addWidget(title, 0, Qt::AlignVCenter);
    header->addStretch(1);
    auto* reload = button(QStringLiteral("다시 읽기"), QStringLiteral("agent-workflow.reload"), this);
    connect(reload, &QPushButton::clicked, this, [this] {
        if (store_) store_->workflow().reloadSavedAgentWorkflows();
    });
    header->addWidget(reload, 0, Qt::AlignVCenter);
    auto* close = button(QStringLiteral("닫기"), QStringLiteral("agent-workflow.close"), this);
    connect(close, &QPushButton::clicked, this, &StudioAgentRestoreView::dismissRequested);
    header->addWidget(close, 0, Qt::AlignVCenter);
    layout->addLayout(header);
    layout->addWidget(secondaryNote(hintText, this));
    layout->addWidget(divider(this));
}

QWidget* StudioAgentRestoreView::makeNotReady(const QString& line, QWidget* parent) {
    using namespace restore_sheet;
    auto* label = wrappedLabel(line, small(), parent);
    // Works on a copy of the label's own palette, so the text colour changes and the other roles
    // stay as they were.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Palette::textSecondary());
    label->setPalette(palette);
    return label;
}

// --- sections ------------------------------------------------------------------------------------

QWidget* StudioAgentRestoreView::makeRepairPanel(QWidget* parent) {
    return new StudioAgentPublicationRepairPanel(store_->workflow(), parent);
}

// --- state -----------------------------------------------------------------------------------------

QString StudioAgentRestoreView::stateLabel(const std::optional<std::string>& state) {
    using namespace restore_sheet;
    // Built once, on the first call. Keys are matched exactly: "running" is found, while "Running"
    // or a state missing from this table falls through to the last return, the same as no state at
    // all.
    static const std::map<std::string, const char*> labels{
        {"queued", "대기"},      {"awaiting_approval", "승인 검토 대기"},
        {"running", "실행 중"},  {"succeeded", "프로세스 완료"},
        {"failed", "실행 실패"}, {"cancelled", "취소 확인"},
        {"blocked", "보류"},     {"unconfirmed", "결과 미확정"},
    };
    if (state) {
        if (const auto found = labels.find(*state); found != labels.end()) return text(found->second);
    }
    return QStringLiteral("상태 미확인");
}

// Needs both an installed run and at least one role in "running", so states without a run do not
// count.
bool StudioAgentRestoreView::installedRunIsRunning() const {
    // The store's copy of the states: a step on the workflow worker may hold the run itself.
    if (!store_ || !store_->workflow().agentWorkflow()) return false;
    const auto& states = store_->workflow().agentWorkflowStates();
    return std::any_of(states.begin(), states.end(), [](const auto& entry) { return entry.second == "running"; });
}

// A selection can outlast its role. With "writer" selected and the draft edited until roleIDs()
// holds just "planner", this returns false although an ID is still set.
bool StudioAgentRestoreView::hasSelectedDraftRole() const {
    const auto& selected = controller_->selectedRoleID();
    if (!selected) return false;
    const auto& ids = controller_->roleIDs();
    return std::find(ids.begin(), ids.end(), *selected) != ids.end();
}

// True while a review is shown, something executes, a session is being restored, an approval is
// pending, or a role is running or awaiting approval. The review is tested before the store, so it
// blocks even when the store is gone; with neither, nothing blocks.
bool StudioAgentRestoreView::skillDraftInteractionBlocked() const {
    if (review_) return true;
    if (!store_) return false;
    if (store_->execution().isExecuting() || store_->history().isRestoringSession() ||
        store_->execution().pendingExecutionApproval())
        return true;
    if (installedRunIsRunning()) return true;
    // Unlike the running check above, this one does not ask for an installed run.
    const auto& states = store_->workflow().agentWorkflowStates();
    return std::any_of(states.begin(), states.end(),
                       [](const auto& entry) { return entry.second == "awaiting_approval"; });
}

void StudioAgentRestoreView::setRestoreIssue(std::optional<std::string> issue) {
    restoreIssue_ = std::move(issue);
    refresh();
}

void StudioAgentRestoreView::setReview(std::optional<Review> review) {
    review_ = std::move(review);
    // The old view goes first, so two reviews never share the host. Passing nullopt stops after
    // this step and leaves the host empty.
    StudioViewKit::retire(reviewView_);
    if (review_ && reviewHost_) {
        reviewView_ = makeReview(*review_, reviewHost_->parentWidget());
        reviewHost_->addWidget(reviewView_);
    }
    // review_ is one of the blocking conditions, so showing a review on an unblocked sheet makes
    // this call close the skill picker and cancel the controller's skill choice.
    refresh();
}

// One picker per request: a new request gets a new dialog and with it a new vault model.
void StudioAgentRestoreView::setSkillPickerRequest(std::optional<SkillPickerRequest> request) {
    // The same ID means the request was updated in place: the stored copy is replaced and the open
    // dialog stays. Two empty requests do not count as the same, but then there is normally no
    // dialog and the function ends at the check further down.
    const bool same = skillPickerRequest_ && request && skillPickerRequest_->id == request->id;
    skillPickerRequest_ = std::move(request);
    if (same) return;
    if (skillPicker_) {
        auto* closing = skillPicker_.data();
        // Cleared before hide(), so code reacting to the hiding already sees no picker.
        // deleteLater() then waits for the event loop, because this may be called while the dialog
        // is still on the call stack.
        skillPicker_ = nullptr;
        closing->hide();
        closing->deleteLater();
    }
    // After the disappearance steps no new dialog opens, even if a request is set.
    if (!skillPickerRequest_ || !store_ || disappeared_) return;
    // Copied into both callbacks, so a late answer carries the ID of the request it was made for
    // and can be told apart from a newer one. The guarded pointer drops answers that arrive after
    // the sheet is gone.
    const QUuid id = skillPickerRequest_->id;
    QPointer<StudioAgentRestoreView> guard(this);
    skillPicker_ = new StudioAgentSkillVaultPicker(
        *store_, skillPickerRequest_->roleID,
        [guard, id](const NativeSkillCatalog::Selection& selection) {
            if (guard) guard->skillPicked(id, selection);
        },
        [guard, id] {
            if (guard) guard->skillPickerCancelled(id);
        },
        this);
    // open() returns at once, unlike exec(); the result comes back through the callbacks.
    skillPicker_->open();
}

// --- reactions -------------------------------------------------------------------------------------

void StudioAgentRestoreView::draftTextChanged() {
    using namespace restore_sheet;
    if (!controller_) return;
    const auto shown = text(controller_->text());
    // When the change came from typing, the editor already shows this text. Setting it again would
    // move the cursor to the start and clear the undo history, so it is written just when it
    // differs, with signals blocked so the write is not taken for an edit.
    if (planEditor_ && planEditor_->toPlainText() != shown) {
        const QSignalBlocker quiet(planEditor_);
        planEditor_->setPlainText(shown);
    }
    setSkillPickerRequest(std::nullopt);
    const auto& selected = controller_->selectedRoleID();
    if (selected) {
        const auto& ids = controller_->roleIDs();
        // The edited plan no longer has the selected role, so the selection is cleared before
        // refresh() draws the skill section.
        if (std::find(ids.begin(), ids.end(), *selected) == ids.end()) controller_->setSelectedRoleID(std::nullopt);
    }
    refresh();
}

// A picker request records the conversation it was opened in, so switching conversations ends both
// the request and the controller's skill choice.
void StudioAgentRestoreView::sessionChanged() {
    setSkillPickerRequest(std::nullopt);
    if (controller_) controller_->cancel();
    refresh();
}

void StudioAgentRestoreView::refresh() {
    using namespace restore_sheet;
    if (!store_ || !controller_) return;
    auto& store = *store_;
    const bool blocked = skillDraftInteractionBlocked();
    // Acts on the change to blocked, not on the blocked state itself. The flag is set before
    // cancel(), because the notice change calls refresh() again from inside it; that nested call
    // must find the flag true and go on to update the widgets instead of entering this branch
    // again.
    if (blocked && !interactionBlocked_) {
        interactionBlocked_ = true;
        setSkillPickerRequest(std::nullopt);
        controller_->cancel();
        return; // the controller's notice change refreshes again
    }
    interactionBlocked_ = blocked;

    const bool running = installedRunIsRunning();
    if (draftNotice_) {
        const auto& notice = controller_->notice();
        draftNotice_->setText(notice ? text(*notice) : QString());
        draftNotice_->setVisible(notice.has_value());
    }
    // A narrower test than the blocked one above: a role awaiting approval blocks the skill draft
    // but does not switch off registering.
    if (register_)
        register_->setEnabled(!review_ && !store.execution().isExecuting() && !store.history().isRestoringSession() &&
                              !running && !store.workflow().agentWorkflowOperationBusy());
    if (sideSection_) sideSection_->setEnabled(sideActionAllowed());
    if (issueLabel_) {
        issueLabel_->setText(restoreIssue_ ? text(*restoreIssue_) : QString());
        issueLabel_->setVisible(restoreIssue_.has_value());
    }
    const bool busy = store.workflow().agentWorkflowOperationBusy();
    if (busyLabel_) busyLabel_->setVisible(busy);
    if (persistenceLabel_) {
        const auto& issue = store.workflow().agentWorkflowPersistenceIssue();
        persistenceLabel_->setText(issue ? text("역할 실행 기록 저장을 확인하지 못했습니다: ") + text(*issue) +
                                               text(". 새 실행은 중단되었습니다.")
                                         : QString());
        persistenceLabel_->setVisible(issue.has_value());
    }

    refreshSkillDraft();
    if (intakeIssueLabel_) {
        intakeIssueLabel_->setText(intakeIssue_ ? text(*intakeIssue_) : QString());
        intakeIssueLabel_->setVisible(intakeIssue_.has_value());
    }

    const auto runtime = store.workflow().agentWorkflow();
    // Runs are compared by object identity, so the same run with new states keeps its blocks. The
    // second test rebuilds when the block widget was destroyed under an unchanged run. Losing the
    // run also gets here, before the return below.
    if (runtime != shownRuntime_ || (runtime && !runBlock_)) buildRun();
    if (!runtime) return;
    if (reviewView_) reviewView_->setEnabled(!busy);
    // While a step holds the run every role action is off; the rows show what they showed.
    if (busy) {
        for (auto& [roleID, block] : roleBlocks_)
            for (QPushButton* action : {block.review.data(), block.reconcile.data(), block.cancelExecution.data()})
                if (action) action->setEnabled(false);
        return;
    }
    // Ready roles and completions are read from the run object itself, so these lines must stay
    // after the busy return, when no worker step holds it. The states come from the store's copy.
    const auto ready = runtime->readyRoleIDs();
    const auto& states = store.workflow().agentWorkflowStates();
    const auto& completions = runtime->completions();
    for (const auto& role : runtime->roles()) {
        const auto found = roleBlocks_.find(role.id);
        // A role without a block is skipped; the blocks are made in buildRun(), not here.
        if (found == roleBlocks_.end()) continue;
        auto& block = found->second;
        std::optional<std::string> state;
        // Without an entry the state stays empty: the header shows the unknown label, and both
        // comparisons below are false, which hides the two buttons.
        if (const auto entry = states.find(role.id); entry != states.end()) state = entry->second;
        if (block.header)
            block.header->setText(text(role.id) + text(" · ") + text(std::string(rawValue(role.provider))) +
                                  text(" · ") + stateLabel(state));
        if (block.reconcile) {
            block.reconcile->setVisible(state == "unconfirmed");
            // Checking again whether an unconfirmed role ended is offered for that role, but stays
            // off while any role of the run is running.
            block.reconcile->setEnabled(!running);
        }
        if (block.cancelExecution) {
            block.cancelExecution->setVisible(state == "running");
            // Switched on again explicitly, because the busy pass above turned it off.
            block.cancelExecution->setEnabled(true);
        }
        const auto completion = completions.find(role.id);
        if (block.output) {
            block.output->setVisible(completion != completions.end());
            if (completion != completions.end()) {
                const auto& done = completion->second;
                block.outputMeta->setText(text("작업: ") + text(done.taskID) + text(" · AI: ") + text(done.provider) +
                                          text(" · 기록 상태: ") + text(done.state));
                block.outputText->setText(text(done.text));
            }
        }
        // Needs a ready role and nothing else in progress. If roles a and b are both ready and a
        // starts running, b's button goes off until a has left that state.
        if (block.review)
            block.review->setEnabled(!review_ && std::find(ready.begin(), ready.end(), role.id) != ready.end() &&
                                     !store.execution().isExecuting() && !store.history().isRestoringSession() &&
                                     !running);
    }
}

void StudioAgentRestoreView::disappear() {
    if (disappeared_) return;
    // Set before the steps, so a call that comes back here while they run returns at once, and no
    // picker can open again.
    disappeared_ = true;
    setSkillPickerRequest(std::nullopt);
    if (controller_) controller_->cancel();
    // A preparation still waiting for its answer has no review to cancel yet. This remembers that
    // the answer must be withdrawn when it arrives; a review already shown is handled by the next
    // call.
    withdrawPreparation_ = preparing_;
    cancelReview();
}

} // namespace tavrix
