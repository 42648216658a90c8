#pragma once
// The sheet "작업 환경 권한": the page of the AI connection sheet through which a person gives
// the Studio's current task access to local files. From top to bottom: the task's file scope
// and the folder bound to it, the folder inspection, one chosen file read (optionally proposed
// by the local model on 127.0.0.1), one new text file, the file recovery form and the
// permission readiness rows. The sheet never touches a file itself: each action goes through
// its own model (StudioWorkspacePermissionModel, StudioScopedFileReadModel,
// StudioScopedFileCreateModel) and their propose-approve-commit runtimes.
//
// The sheet's task context remembers the workflow session's run of the moment the sheet was built. What is
// shown and enabled follows its two gates (StudioWorkspaceTaskContext) at every redraw, and the
// gates are asked again at each press and after each panel closes: once the workflow session holds another
// run the sheet is stale, says so and enables no file action until the workflow session holds the
// remembered run object again.
//
// Panels (folder, file, save location) go through a small presenter: by default a non-native
// QFileDialog with the panel's message as its label; tests answer with a path or a cancel. The
// local model exchange is the file read model's (StudioScopedFileReadModel::localModelExchange)
// and runs on a worker. Each time the sheet is shown it queues one refresh of the pending
// inspection requests, then of the readiness rows.
//
// Object names: "tavrix.permissions." + root, close, task.stale, task.root, workspace.choose,
// workspace.pending.<request id>, workspace.inspect, workspace.revoke, workspace.status,
// workspace.approve-resume, workspace.error, workspace.record, file.choose, file.request-proposal,
// file.approve, file.cancel, file.error, create.content, create.choose, create.prepare,
// create.approve, create.cancel, create.error; groups "tavrix.permissions.group." + task,
// workspace, file, create.

#include "app/onboarding/DesktopSessionReadiness.hpp"
#include "app/workspace/StudioScopedFileReadModel.hpp"
#include "runtime/scopedfile/NativeWorkspaceInspectionAuthority.hpp"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace tavrix {

class NativeScopedFileCreateRuntime;
struct NativeScopeDraft;
struct NativeStudioLocalLLMResult;
class StudioFileRecoveryView;
class StudioScopedFileCreateModel;
class StudioWorkspacePermissionModel;
class StudioWorkspaceTaskContext;
class StudioWorkflowSession;

class StudioWorkspacePermissionView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.permissions.root";
    static constexpr int sheetWidth = 660;
    static constexpr int sheetHeight = 640;
    static constexpr const char* title = "작업 환경 권한";
    static constexpr const char* staleText = "작업이 바뀌었습니다. 이 창을 닫고 현재 작업에서 다시 여세요.";
    static constexpr const char* notUTF8Text = "UTF-8 텍스트가 아닙니다. 내용 대신 해시만 표시합니다.";
    static constexpr const char* proposalTaskPrefix = StudioScopedFileReadModel::proposalTaskPrefix;

    enum class PanelKind {
        folder, // one existing folder, links not resolved
        file,   // one existing file
        save,   // one new file's location; no new folder, no overwrite question
    };
    struct PanelRequest {
        PanelKind kind = PanelKind::folder;
        QString message;
        QString acceptLabel; // empty: the dialog's own
    };
    // Runs one modal panel; the one path chosen, or none when dismissed.
    using Presenter = std::function<std::optional<std::filesystem::path>(QWidget* parent, const PanelRequest&)>;

    struct Collaborators {
        Presenter presenter;                                                  // default: systemPresenter
        std::shared_ptr<NativeWorkspaceInspectionAuthorityRuntime> authority; // default: the data root's
        std::shared_ptr<NativeScopedFileCreateRuntime> createRuntime;         // default: a new runtime
        StudioScopedFileReadModel::Exchange exchange;                         // default: localModelExchange
        std::optional<DesktopSessionReadiness::Platform> readinessPlatform;   // default: the live platform
    };

    // `dismiss` closes the sheet (the host clears the store's sheet).
    StudioWorkspacePermissionView(StudioWorkflowSession& workflow, std::function<void()> dismiss,
                                  Collaborators collaborators = {}, QWidget* parent = nullptr);
    ~StudioWorkspacePermissionView() override;

    [[nodiscard]] StudioWorkspaceTaskContext& taskContext() const { return *taskContext_; }
    [[nodiscard]] StudioWorkspacePermissionModel& permissionModel() const { return *model_; }
    [[nodiscard]] StudioScopedFileReadModel& fileRead() const { return *fileRead_; }
    [[nodiscard]] StudioScopedFileCreateModel& fileCreate() const { return *fileCreate_; }
    [[nodiscard]] DesktopSessionReadiness& readiness() const { return *readiness_; }
    // The sheet is stale: the workflow session holds another run than the one remembered.
    [[nodiscard]] bool isStale() const;

    // Non-native QFileDialog panels.
    [[nodiscard]] static Presenter systemPresenter();
    // The file read model's exchange with the saved local model service, and its parts.
    [[nodiscard]] static StudioScopedFileReadModel::Exchange localModelExchange() {
        return StudioScopedFileReadModel::localModelExchange();
    }
    [[nodiscard]] static std::vector<NativeStudioToolCall> proposalCalls(const NativeStudioLocalLLMResult& result) {
        return StudioScopedFileReadModel::proposalCalls(result);
    }
    // The task scope's three lines: "읽기: ", "새 파일: " (the file access sets, or "미지정" without
    // file access) and "제외: " with the denied paths.
    [[nodiscard]] static QString scopeListsText(const NativeScopeDraft& scope);
    [[nodiscard]] static std::string newProposalTaskID() { return StudioScopedFileReadModel::newProposalTaskID(); }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void build();
    void sync();
    void syncTaskGroup();
    void syncWorkspaceGroup(bool auxiliary);
    void syncPending();
    void syncReadGroup(bool files);
    void syncCreateGroup(bool files);
    void syncRecoveryForm(bool auxiliary);
    std::optional<std::filesystem::path> runPanel(const PanelRequest& request);

    void chooseTaskRoot();
    void chooseWorkspace();
    void chooseReadFile();
    void chooseCreateFile();
    void requestReadProposal();
    void approveRead(const std::string& digest);
    void prepareCreate();
    void approveCreate(const std::string& digest);
    void proposalReturned();

    QPointer<StudioWorkflowSession> workflow_;
    std::function<void()> dismiss_;
    Presenter presenter_;
    StudioScopedFileReadModel::Exchange exchange_;

    StudioWorkspaceTaskContext* taskContext_;
    StudioWorkspacePermissionModel* model_;
    StudioScopedFileReadModel* fileRead_;
    StudioScopedFileCreateModel* fileCreate_;
    DesktopSessionReadiness* readiness_;
    bool proposalOut_ = false;
    bool syncing_ = false;

    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* stack_ = nullptr;
    QLabel* staleLabel_ = nullptr;
    // Task scope group.
    QGroupBox* taskGroup_ = nullptr;
    QLabel* taskRunLabel_ = nullptr;
    QLabel* taskListsLabel_ = nullptr;
    QPushButton* taskRootButton_ = nullptr;
    QLabel* taskRootLabel_ = nullptr;
    // Folder inspection group.
    QGroupBox* workspaceGroup_ = nullptr;
    QWidget* pendingBox_ = nullptr;
    QVBoxLayout* pendingLayout_ = nullptr;
    std::vector<std::string> shownPending_;
    QLabel* workspacePathLabel_ = nullptr;
    QLabel* workspaceScopeCaption_ = nullptr;
    QWidget* workspaceButtons_ = nullptr;
    QLabel* workspaceStatus_ = nullptr;
    QPushButton* approveResumeButton_ = nullptr;
    QLabel* workspaceError_ = nullptr;
    QWidget* recordBox_ = nullptr;
    QToolButton* recordToggle_ = nullptr;
    QLabel* recordLabel_ = nullptr;
    // Read group.
    QPushButton* readChooseButton_ = nullptr;
    QLabel* readPathLabel_ = nullptr;
    QLabel* readScopeLabel_ = nullptr;
    QPushButton* proposeButton_ = nullptr;
    QLabel* proposalLabel_ = nullptr;
    QLabel* readDigestLabel_ = nullptr;
    QPushButton* readApproveButton_ = nullptr;
    std::string shownReadDigest_;
    QLabel* readHashLabel_ = nullptr;
    QLabel* readContentLabel_ = nullptr;
    QLabel* readError_ = nullptr;
    // Create group.
    QPlainTextEdit* createContent_ = nullptr;
    QPushButton* createChooseButton_ = nullptr;
    QLabel* createTargetLabel_ = nullptr;
    QPushButton* createPrepareButton_ = nullptr;
    QLabel* createProposalLabel_ = nullptr;
    QLabel* createDigestLabel_ = nullptr;
    QPushButton* createApproveButton_ = nullptr;
    std::string shownCreateDigest_;
    QLabel* createReceiptLabel_ = nullptr;
    QLabel* createError_ = nullptr;
    // Recovery form, made while shown.
    QPointer<StudioFileRecoveryView> recoveryForm_;
    QWidget* readinessView_ = nullptr;
};

} // namespace tavrix
