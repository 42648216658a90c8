/*
 * Works out both permissions from a run fixed at construction and a root that may change later;
 * the session overloads fetch the session's run and leave the decision to the pointer overloads.
 */
#include "app/workspace/StudioWorkspaceTaskContext.hpp"

#include "app/store/StudioWorkflowSession.hpp"
#include "runtime/workflow/NativeAgentWorkflowRuntime.hpp"

namespace tavrix {

// Sharing ownership keeps the run's address from being reused, so the pointer comparison cannot
// mistake a later run for this one.
StudioWorkspaceTaskContext::StudioWorkspaceTaskContext(std::shared_ptr<NativeAgentWorkflowRuntime> workflow,
                                                       QObject* parent)
    : QObject(parent), workflow_(std::move(workflow)) {}

const NativeScopeDraft* StudioWorkspaceTaskContext::fileScope() const {
    if (!workflow_) return nullptr;
    const auto& intake = workflow_->reviewedIntake();
    if (!intake || !intake->fileScope) return nullptr;
    return &*intake->fileScope;
}

void StudioWorkspaceTaskContext::setRoot(std::optional<std::filesystem::path> root) {
    if (root == root_) return;
    // Stored before the signal goes out, so a directly connected slot already reads the new root.
    root_ = std::move(root);
    Q_EMIT rootChanged();
}

bool StudioWorkspaceTaskContext::canUseFiles(const std::shared_ptr<NativeAgentWorkflowRuntime>& current) const {
    if (!isCurrent(current)) return false;
    // Two null runs count as current and carry no scope, so they pass here without a root.
    if (fileScope() == nullptr) return true;
    return root_.has_value();
}

bool StudioWorkspaceTaskContext::canUseAuxiliaryTools(
    const std::shared_ptr<NativeAgentWorkflowRuntime>& current) const {
    return isCurrent(current) && fileScope() == nullptr;
}

bool StudioWorkspaceTaskContext::canUseFiles(const StudioWorkflowSession& workflow) const {
    return canUseFiles(workflow.agentWorkflow());
}

bool StudioWorkspaceTaskContext::canUseAuxiliaryTools(const StudioWorkflowSession& workflow) const {
    return canUseAuxiliaryTools(workflow.agentWorkflow());
}

} // namespace tavrix
