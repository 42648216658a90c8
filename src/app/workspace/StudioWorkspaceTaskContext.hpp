#pragma once
// The workspace permission sheet's tie to the Studio task that was current when the sheet was
// built: that task's agent workflow run, remembered by object and compared by object only, and
// the folder the person chose as the local root of the task's file scope. It answers the two
// questions the sheet asks before every file or folder action:
//   canUseFiles           reading or creating files: only while the workflow session still holds the very
//                         run remembered (or neither has one), and, when the task carries a file
//                         scope, only once a root is chosen (any folder; it is not compared with
//                         the scope's project root);
//   canUseAuxiliaryTools  folder inspection and file recovery: only while current and the task
//                         carries no file scope.
// The task's file scope is the reviewed intake's fileScope of the remembered run; no run, no
// reviewed intake and no file scope are one case alike. Both queries are pure.
//
// GUI thread only. The sheet is the only writer of `root`; the context never clears it.

#include <QObject>
#include <filesystem>
#include <memory>
#include <optional>

namespace tavrix {

class NativeAgentWorkflowRuntime;
struct NativeScopeDraft;
class StudioWorkflowSession;

class StudioWorkspaceTaskContext : public QObject {
    Q_OBJECT
  public:
    explicit StudioWorkspaceTaskContext(std::shared_ptr<NativeAgentWorkflowRuntime> workflow,
                                        QObject* parent = nullptr);

    [[nodiscard]] const std::shared_ptr<NativeAgentWorkflowRuntime>& workflow() const { return workflow_; }
    // The remembered run's file scope, or none.
    [[nodiscard]] const NativeScopeDraft* fileScope() const;

    [[nodiscard]] const std::optional<std::filesystem::path>& root() const { return root_; }
    void setRoot(std::optional<std::filesystem::path> root);

    // Current: `current` and the remembered run are both none or the very same object.
    [[nodiscard]] bool isCurrent(const std::shared_ptr<NativeAgentWorkflowRuntime>& current) const {
        return current == workflow_;
    }
    [[nodiscard]] bool canUseFiles(const std::shared_ptr<NativeAgentWorkflowRuntime>& current) const;
    [[nodiscard]] bool canUseAuxiliaryTools(const std::shared_ptr<NativeAgentWorkflowRuntime>& current) const;
    // The same against the workflow session's agentWorkflow.
    [[nodiscard]] bool canUseFiles(const StudioWorkflowSession& workflow) const;
    [[nodiscard]] bool canUseAuxiliaryTools(const StudioWorkflowSession& workflow) const;

  Q_SIGNALS:
    void rootChanged();

  private:
    const std::shared_ptr<NativeAgentWorkflowRuntime> workflow_;
    std::optional<std::filesystem::path> root_;
};

} // namespace tavrix
