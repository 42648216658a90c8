// Compiled alone, not in a unity batch: the sheet helpers it takes in share names with others of this library.
// The agent workflow sheet's saved runs: the side-conversation result issue with its recoveries,
// the run catalog's issue and one restore row per saved run.
#include "app/store/TavrixStudioStore.hpp"
#include "app/studio/workflow/StudioAgentRestoreView+Internal.hpp"
#include "app/studio/workflow/StudioAgentRestoreView.hpp"

#include <QHBoxLayout>

namespace tavrix {

// --- saved runs ------------------------------------------------------------------------------------

QWidget* StudioAgentRestoreView::makeSavedRuns(QWidget* parent) {
    using namespace restore_sheet;
    // The host column has to exist before the refresh at the end of this method, which would
    // otherwise return early and build no rows.
    auto* host = new QWidget(parent);
    savedRunsHost_ = column(host, 12);
    if (store_) {
        // A braced list in a loop needs a single type, so it holds signals of one class with one
        // signature; the two from other objects are connected separately. All of them lead to
        // refreshSavedRuns, which decides between rebuilding and toggling.
        for (auto changed : {&StudioWorkflowSession::savedAgentWorkflowRunIDsChanged,
                             &StudioWorkflowSession::agentWorkflowCatalogIssueChanged,
                             &StudioWorkflowSession::sideConversationIssueChanged,
                             &StudioWorkflowSession::agentWorkflowOperationBusyChanged,
                             &StudioWorkflowSession::agentWorkflowStatesChanged})
            connect(&store_->workflow(), changed, this, &StudioAgentRestoreView::refreshSavedRuns);
        connect(&store_->execution(), &StudioExecution::isExecutingChanged, this,
                &StudioAgentRestoreView::refreshSavedRuns);
        connect(&store_->history(), &StudioSessionHistory::isRestoringSessionChanged, this,
                &StudioAgentRestoreView::refreshSavedRuns);
    }
    refreshSavedRuns();
    return host;
}

// Rows c to e: built again from the store when what they show changed; otherwise (a role's
// state, a task starting) their buttons are only enabled or disabled.
void StudioAgentRestoreView::refreshSavedRuns() {
    using namespace restore_sheet;
    if (!store_ || !savedRunsHost_) return StudioViewKit::retire(savedRuns_);
    const auto& store = *store_;
    const bool running = installedRunIsRunning();
    // Restoring requires all four activities to be idle, while recovery depends on running alone.
    // If a task is executing but the installed run is not, restore buttons are disabled and
    // recovery buttons stay usable.
    const bool restorable = !store.history().isRestoringSession() && !store.execution().isExecuting() && !running &&
                            !store.workflow().agentWorkflowOperationBusy();
    // The shape holds what decides which rows appear and what they say. Anything new drawn from
    // the store below must be added to it, or a change would pass the comparison and leave old
    // rows on screen.
    SavedRunsShape shape;
    shape.sideIssue = store.workflow().sideConversationIssue();
    // Role ids are collected only alongside an issue, because recovery buttons appear only then. A
    // change of roles without an issue causes no rebuild.
    if (shape.sideIssue && store.workflow().sideConversations())
        for (const auto& entry : store.workflow().sideConversations()->roleSides())
            shape.sideRoles.push_back(entry.first);
    shape.catalogIssue = store.workflow().agentWorkflowCatalogIssue();
    shape.runIDs = store.workflow().savedAgentWorkflowRunIDs();
    if (savedRuns_ && shape == savedRunsShape_) {
        // Keeping the widgets preserves text selection and keyboard focus in the rows while only
        // the buttons change state.
        for (const auto& button : recoverButtons_)
            if (button) button->setEnabled(!running);
        for (const auto& button : restoreButtons_)
            if (button) button->setEnabled(restorable);
        return;
    }
    StudioViewKit::retire(savedRuns_);
    savedRunsShape_ = shape;
    // Both lists point at buttons of the retired rows, so they are emptied before the new buttons
    // are collected.
    recoverButtons_.clear();
    restoreButtons_.clear();
    savedRuns_ = new QWidget(savedRunsHost_->parentWidget());
    auto* rows = column(savedRuns_, 8);

    // c: the side-conversation issue and a recovery button per bound role, by role id.
    if (const auto& issue = store.workflow().sideConversationIssue()) {
        auto* line = selectable(text(*issue), font(), savedRuns_);
        line->setObjectName(QStringLiteral("agent-workflow.side-error"));
        rows->addWidget(line);
        if (const auto& side = store.workflow().sideConversations()) {
            auto* buttons = new QHBoxLayout;
            buttons->setSpacing(8);
            for (const auto& entry : side->roleSides()) {
                // The click handler captures this copy, since entry is valid only during the loop.
                const std::string roleID = entry.first;
                auto* recover = new QPushButton(text(roleID) + text(" 결과 기록만 다시 반영"), savedRuns_);
                recover->setEnabled(!running);
                recoverButtons_.emplace_back(recover);
                connect(recover, &QPushButton::clicked, this, [this, roleID] { recoverSideConversation(roleID); });
                buttons->addWidget(recover);
            }
            buttons->addStretch(1);
            rows->addLayout(buttons);
        }
    }

    // d: the catalog's problem, else the empty list's notice.
    if (const auto& issue = store.workflow().agentWorkflowCatalogIssue()) {
        auto* line = selectable(text(*issue), font(), savedRuns_);
        line->setObjectName(QStringLiteral("agent-workflow.catalog-error"));
        rows->addWidget(line);
    } else if (store.workflow().savedAgentWorkflowRunIDs().empty()) {
        // The notice appears only when the catalog reports no issue, so a catalog problem is not
        // presented as an empty list.
        auto* line = wrappedLabel(text(emptyRunsText), font(), savedRuns_);
        line->setObjectName(QStringLiteral("agent-workflow.empty"));
        rows->addWidget(line);
    }

    // e: one row per saved run.
    for (const auto& runID : store.workflow().savedAgentWorkflowRunIDs()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* name = StudioViewKit::selectableLabel(
            text(runID), TavrixTypography::font(12, QFont::Normal, Design::monospaced), false);
        // The label is created without a parent, so it is put under savedRuns_ here and goes away
        // with the other rows.
        name->setParent(savedRuns_);
        row->addWidget(name, 0, Qt::AlignVCenter);
        row->addStretch(1);
        auto* restore = new QPushButton(text("복원"), savedRuns_);
        applyStudioAccessibility(restore,
                                 {text("agent-workflow.restore." + runID), text(runID) + text(" 역할 실행 복원")});
        restore->setEnabled(restorable);
        restoreButtons_.emplace_back(restore);
        connect(restore, &QPushButton::clicked, this, [this, runID] { restoreRun(runID); });
        row->addWidget(restore, 0, Qt::AlignVCenter);
        rows->addLayout(row);
    }
    savedRunsHost_->addWidget(savedRuns_);
}

void StudioAgentRestoreView::restoreRun(const std::string& runID) {
    // The conditions are tested again on the click, because the button's state dates from the last
    // refresh.
    if (!store_ || store_->history().isRestoringSession() || store_->execution().isExecuting() ||
        installedRunIsRunning())
        return;
    QPointer<StudioAgentRestoreView> guard(this);
    // The answer may come after the sheet has closed, in which case it is dropped. Success clears
    // any earlier issue.
    store_->workflow().restoreAgentWorkflow(runID, [guard](std::exception_ptr error) {
        if (guard) guard->setRestoreIssue(error ? std::optional<std::string>(restoreFailedIssue) : std::nullopt);
    });
}

void StudioAgentRestoreView::recoverSideConversation(const std::string& roleID) {
    if (!store_ || installedRunIsRunning()) return;
    QPointer<StudioAgentRestoreView> guard(this);
    // The queued call runs from the event loop after the click handler has returned, so a rebuild
    // of the rows that it sets off does not retire the button in the middle of its own click. Qt
    // drops the call if the sheet is destroyed first, and store_ is tested again because it may
    // have gone in between.
    QMetaObject::invokeMethod(
        this,
        [this, guard, roleID] {
            if (!store_) return;
            store_->workflow().reconcileSideConversation(roleID, [guard](std::exception_ptr error) {
                if (error && guard) guard->setRestoreIssue(sideRecoveryFailedIssue);
            });
        },
        Qt::QueuedConnection);
}

} // namespace tavrix
