/*
 * Lays out the permission sheet and connects it to the folder inspection, file read and file
 * create models. Fixed widgets are built once; afterwards each model change leads to sync, which
 * copies model state into the widgets and shows, hides or enables them. The choosers ask the task
 * context whether the action is allowed, run a modal panel, ask again because the task may have
 * changed meanwhile, and only then call a model. The approve buttons send the digest that sync
 * last drew, so the approval refers to what was on screen.
 */
#include "app/workspace/StudioWorkspacePermissionView.hpp"

#include "app/design/TavrixButtonStyle.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/onboarding/DesktopSessionReadinessView.hpp"
#include "app/store/StudioWorkflowSession.hpp"
#include "app/workspace/StudioFileRecoveryView.hpp"
#include "app/workspace/StudioScopedFileCreateModel.hpp"
#include "app/workspace/StudioWorkspacePermissionModel.hpp"
#include "app/workspace/StudioWorkspaceTaskContext.hpp"
#include "runtime/foundation/Unicode.hpp"

#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

namespace tavrix {

namespace {

// Object names share one prefix: "file.approve" becomes "tavrix.permissions.file.approve".
QString sheetName(const char* name) { return QStringLiteral("tavrix.permissions.") + QLatin1String(name); }

// An empty list gives an empty string, which scopeListsText keeps distinct from an unset one.
QString workspacePermissionViewJoined(const std::vector<std::string>& items) {
    QStringList list;
    for (const auto& item : items)
        list << StudioViewKit::text(item);
    return list.join(QStringLiteral(", "));
}

// The three flags are caption font, selectable text and word wrap, in that order: false, true,
// true gives a body-size label that can be selected and wraps. Labels appear in the order they are
// added.
QLabel* addLabel(QWidget* parent, QVBoxLayout* layout, bool caption, bool selectable, bool wraps,
                 const char* name = nullptr) {
    auto* label = new QLabel(parent);
    label->setWordWrap(wraps);
    // The labels show paths, identifiers and file contents. Plain text keeps Qt from detecting
    // markup in them and rendering it.
    label->setTextFormat(Qt::PlainText);
    if (caption) label->setFont(TavrixTypography::caption());
    if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    if (name != nullptr) label->setObjectName(sheetName(name));
    layout->addWidget(label);
    return label;
}

QLabel* addRedLabel(QWidget* parent, QVBoxLayout* layout, const char* name) {
    auto* label = addLabel(parent, layout, false, false, true, name);
    label->setStyleSheet(QStringLiteral("color: #d70015;"));
    return label;
}

// Every button of the sheet: the sheet is shown inside a dialog, where Return in one of its fields
// must press none of them (they grant, revoke, approve, send or cancel).
QPushButton* addButton(QWidget* parent, QVBoxLayout* layout, const char* title, const char* name) {
    auto* button = tavrixActionButton(new QPushButton(StudioViewKit::text(title), parent));
    button->setObjectName(sheetName(name));
    button->setAccessibleName(StudioViewKit::text(title));
    // A null layout leaves placement to the caller, as for the close button and the inspect and
    // revoke pair, which sit in horizontal rows.
    if (layout != nullptr) layout->addWidget(button, 0, Qt::AlignLeft);
    return button;
}

// `layout` is an output: it receives the new group's layout, so the caller's following addLabel
// and addButton calls fill that group.
QGroupBox* group(QWidget* parent, const char* title, const char* name, int spacing, int padding, QVBoxLayout*& layout) {
    auto* box = new QGroupBox(StudioViewKit::text(title), parent);
    box->setObjectName(QStringLiteral("tavrix.permissions.group.") + QLatin1String(name));
    layout = new QVBoxLayout(box);
    layout->setSpacing(spacing);
    layout->setContentsMargins(padding, padding, padding, padding);
    // Full width: prose wraps at the group's width, buttons align leading on their own.
    layout->setAlignment(Qt::AlignTop);
    return box;
}

// Compares with isHidden, the widget's own flag. isVisible is also false while the sheet itself is
// not shown, so it would make every pass before the first show look like a change.
void setShown(QWidget* widget, bool shown) {
    if (!widget->isHidden() != shown) widget->setVisible(shown);
}

// sync runs after every model change; a label whose text is the same is left alone, along with any
// selection the person made in it.
void setText(QLabel* label, const QString& value) {
    if (label->text() != value) label->setText(value);
}

} // namespace

// --- panels and the local model ----------------------------------------------------------------

StudioWorkspacePermissionView::Presenter StudioWorkspacePermissionView::systemPresenter() {
    // exec runs a nested event loop, so timers, worker results and task changes are handled while
    // the panel is open. That is why the choosers check the task again afterwards.
    return [](QWidget* parent, const PanelRequest& request) -> std::optional<std::filesystem::path> {
        QFileDialog dialog(parent);
        // Qt's own dialog shows the LookIn label, which carries the request's message; a native
        // dialog need not.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setLabelText(QFileDialog::LookIn, request.message);
        dialog.setWindowTitle(request.message);
        switch (request.kind) {
        case PanelKind::folder:
            dialog.setFileMode(QFileDialog::Directory);
            dialog.setOption(QFileDialog::ShowDirsOnly, true);
            // A chosen link comes back as the link's own path, not as the path of its target.
            dialog.setOption(QFileDialog::DontResolveSymlinks, true);
            break;
        case PanelKind::file:
            dialog.setFileMode(QFileDialog::ExistingFile);
            break;
        case PanelKind::save:
            // AnyFile lets the person name a file that does not exist yet, which ExistingFile
            // would refuse.
            dialog.setFileMode(QFileDialog::AnyFile);
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            // The panel only yields a path and writes nothing, so it asks no overwrite question
            // and an existing name is returned like any other.
            dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
            // No new folder from this panel.
            dialog.setOption(QFileDialog::ReadOnly, true);
            break;
        }
        // An empty label keeps the dialog's default button text; of the choosers here, only the
        // inspection folder sets one.
        if (!request.acceptLabel.isEmpty()) dialog.setLabelText(QFileDialog::Accept, request.acceptLabel);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        const auto chosen = dialog.selectedFiles();
        // Anything other than exactly one non-empty path counts as a dismissed panel.
        if (chosen.size() != 1 || chosen.front().isEmpty()) return std::nullopt;
        return std::filesystem::path(chosen.front().toStdString());
    };
}

// --- construction ------------------------------------------------------------------------------

StudioWorkspacePermissionView::StudioWorkspacePermissionView(StudioWorkflowSession& workflow,
                                                             std::function<void()> dismiss, Collaborators collaborators,
                                                             QWidget* parent)
    : QWidget(parent), workflow_(&workflow), dismiss_(std::move(dismiss)),
      presenter_(collaborators.presenter ? std::move(collaborators.presenter) : systemPresenter()),
      exchange_(collaborators.exchange ? std::move(collaborators.exchange) : localModelExchange()),
      taskContext_(new StudioWorkspaceTaskContext(workflow.agentWorkflow(), this)),
      model_(new StudioWorkspacePermissionModel(collaborators.authority
                                                    ? std::move(collaborators.authority)
                                                    : std::make_shared<NativeWorkspaceInspectionAuthorityRuntime>(),
                                                this)),
      fileRead_(new StudioScopedFileReadModel(this)),
      fileCreate_(new StudioScopedFileCreateModel(collaborators.createRuntime
                                                      ? std::move(collaborators.createRuntime)
                                                      : std::make_shared<NativeScopedFileCreateRuntime>(),
                                                  this)),
      readiness_(new DesktopSessionReadiness(PrivacyPermissionAPI::live(),
                                             collaborators.readinessPlatform
                                                 ? std::move(*collaborators.readinessPlatform)
                                                 : DesktopSessionReadiness::livePlatform(),
                                             this)) {
    setObjectName(QString::fromLatin1(identifier));
    setAccessibleName(StudioViewKit::text(title));
    setFixedSize(sheetWidth, sheetHeight);
    // Must come before the connections and the first sync, which dereference the widgets made
    // here.
    build();

    // The models and the task context all lead to the same full redraw, so no handler has to know
    // which part of the sheet a change affects.
    connect(model_, &StudioWorkspacePermissionModel::changed, this, &StudioWorkspacePermissionView::sync);
    connect(fileRead_, &StudioScopedFileReadModel::changed, this, &StudioWorkspacePermissionView::sync);
    connect(fileRead_, &StudioScopedFileReadModel::requestingProposalChanged, this,
            &StudioWorkspacePermissionView::proposalReturned);
    connect(fileCreate_, &StudioScopedFileCreateModel::changed, this, &StudioWorkspacePermissionView::sync);
    connect(taskContext_, &StudioWorkspaceTaskContext::rootChanged, this, &StudioWorkspacePermissionView::sync);
    // The run itself publishes nothing; a switch shows at the workflow session's next published change.
    for (auto signal : {&StudioWorkflowSession::agentWorkflowStatesChanged,
                        &StudioWorkflowSession::agentWorkflowPersistenceIssueChanged,
                        &StudioWorkflowSession::savedAgentWorkflowRunIDsChanged,
                        &StudioWorkflowSession::agentWorkflowCatalogIssueChanged})
        connect(&workflow, signal, this, &StudioWorkspacePermissionView::sync);
    // Child widgets start out not hidden, so this first pass is what hides the stale notice, the
    // error lines and the approve buttons that do not apply yet.
    sync();
}

StudioWorkspacePermissionView::~StudioWorkspacePermissionView() {
    // The children are destroyed after this body; nothing they say may redraw a half-gone sheet.
    disconnect(model_, nullptr, this, nullptr);
    disconnect(fileRead_, nullptr, this, nullptr);
    disconnect(fileCreate_, nullptr, this, nullptr);
    disconnect(taskContext_, nullptr, this, nullptr);
}

// Also true when the workflow session is gone. Otherwise it compares the run the task context was
// made for with the session's current one.
bool StudioWorkspacePermissionView::isStale() const {
    return !workflow_ || !taskContext_->isCurrent(workflow_->agentWorkflow());
}

// Runs once. It sets the constant texts; those that depend on a model stay empty until sync fills
// them. The order in which groups are added to stack_ is their order on screen.
void StudioWorkspacePermissionView::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->setSpacing(16);

    auto* header = new QHBoxLayout();
    auto* titleLabel = new QLabel(StudioViewKit::text(title), this);
    titleLabel->setFont(TavrixTypography::font(22, QFont::Bold));
    header->addWidget(titleLabel, 0, Qt::AlignVCenter);
    header->addStretch(1);
    auto* close = addButton(this, nullptr, "닫기", "close");
    connect(close, &QPushButton::clicked, this, [this] {
        // An empty std::function throws when called, so a sheet made without a dismiss action
        // ignores the button.
        if (dismiss_) dismiss_();
    });
    header->addWidget(close, 0, Qt::AlignVCenter);
    outer->addLayout(header);

    scroll_ = new QScrollArea(this);
    // The body follows the viewport's width, so with the horizontal bar off long text wraps
    // instead of running out of sight.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // An always present bar keeps the viewport width constant; otherwise wrapped labels would
    // reflow when the content grew past the sheet's height.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* body = new QWidget(scroll_);
    stack_ = new QVBoxLayout(body);
    stack_->setSpacing(18);
    stack_->setContentsMargins(0, 0, 8, 0);
    stack_->setAlignment(Qt::AlignTop);
    scroll_->setWidget(body);
    outer->addWidget(scroll_, 1);

    auto* intro = addLabel(body, stack_, false, false, true);
    intro->setText(
        StudioViewKit::text("Tavrix가 필요한 권한을 요청하고, 실제 승인 상태를 확인한 뒤 작업을 이어갑니다."));
    // The text is fixed; sync only toggles its visibility.
    staleLabel_ = addLabel(body, stack_, false, false, true, "task.stale");
    staleLabel_->setText(StudioViewKit::text(staleText));

    // Task scope.
    QVBoxLayout* layout = nullptr;
    // `layout` is pointed at a new group by each group call, so every addLabel or addButton
    // belongs to the latest group above it.
    taskGroup_ = group(body, "현재 작업의 파일 범위", "task", 8, 0, layout);
    taskRunLabel_ = addLabel(taskGroup_, layout, false, false, true);
    taskListsLabel_ = addLabel(taskGroup_, layout, true, true, true);
    addLabel(taskGroup_, layout, true, false, true)
        ->setText(StudioViewKit::text(
            "이 범위에 대응하는 폴더를 선택하세요. 선택은 실행 승인이 아니며 CLI 전체의 접근을 제한하지 "
            "않습니다."));
    addLabel(taskGroup_, layout, true, false, true)
        ->setText(StudioViewKit::text(
            "폴더 점검과 파일 복구는 작업 범위 집행을 아직 지원하지 않아 이 화면에서 사용할 수 없습니다."));
    taskRootButton_ = addButton(taskGroup_, layout, "작업 범위 폴더 선택", "task.root");
    connect(taskRootButton_, &QPushButton::clicked, this, &StudioWorkspacePermissionView::chooseTaskRoot);
    taskRootLabel_ = addLabel(taskGroup_, layout, false, true, true, "task.root-path");
    stack_->addWidget(taskGroup_);

    // Folder inspection.
    workspaceGroup_ = group(body, "작업 폴더 점검", "workspace", 12, 8, layout);
    // No pointer to this button is kept, because it is not enabled or disabled on its own: the
    // whole group is shown or hidden with the auxiliary tools.
    connect(addButton(workspaceGroup_, layout, "점검할 폴더 선택", "workspace.choose"), &QPushButton::clicked, this,
            &StudioWorkspacePermissionView::chooseWorkspace);
    // A container holds the place between the chooser and the path, so syncPending can rebuild its
    // buttons without touching the rest of the group.
    pendingBox_ = new QWidget(workspaceGroup_);
    pendingLayout_ = new QVBoxLayout(pendingBox_);
    pendingLayout_->setContentsMargins(0, 0, 0, 0);
    pendingLayout_->setSpacing(6);
    layout->addWidget(pendingBox_);
    workspacePathLabel_ = addLabel(workspaceGroup_, layout, false, true, true, "workspace.path");
    workspaceScopeCaption_ = addLabel(workspaceGroup_, layout, true, false, true);
    workspaceScopeCaption_->setText(
        StudioViewKit::text("권한 범위: 선택한 폴더 바로 아래 항목의 수와 종류 읽기, 점검 기록 저장"));
    // One parent for both buttons lets a single setShown hide them when no scope is shown.
    workspaceButtons_ = new QWidget(workspaceGroup_);
    auto* row = new QHBoxLayout(workspaceButtons_);
    row->setContentsMargins(0, 0, 0, 0);
    auto* inspect = addButton(workspaceButtons_, nullptr, "폴더 점검", "workspace.inspect");
    auto* revoke = addButton(workspaceButtons_, nullptr, "권한 해제", "workspace.revoke");
    row->addWidget(inspect, 0, Qt::AlignVCenter);
    row->addWidget(revoke, 0, Qt::AlignVCenter);
    row->addStretch(1);
    layout->addWidget(workspaceButtons_);
    // These clicks go straight to the model, which ignores them while it is busy or has no scope.
    connect(inspect, &QPushButton::clicked, model_, &StudioWorkspacePermissionModel::inspect);
    connect(revoke, &QPushButton::clicked, model_, &StudioWorkspacePermissionModel::revoke);
    workspaceStatus_ = addLabel(workspaceGroup_, layout, false, false, true, "workspace.status");
    approveResumeButton_ = addButton(workspaceGroup_, layout, "허용하고 점검 계속", "workspace.approve-resume");
    tavrixButtonStyle(approveResumeButton_, true, true, false);
    connect(approveResumeButton_, &QPushButton::clicked, model_, &StudioWorkspacePermissionModel::approveAndResume);
    workspaceError_ = addRedLabel(workspaceGroup_, layout, "workspace.error");
    recordBox_ = new QWidget(workspaceGroup_);
    recordBox_->setObjectName(sheetName("workspace.record"));
    auto* record = new QVBoxLayout(recordBox_);
    record->setContentsMargins(0, 0, 0, 0);
    recordToggle_ = new QToolButton(recordBox_);
    recordToggle_->setObjectName(sheetName("workspace.record-toggle"));
    recordToggle_->setText(StudioViewKit::text("작업 기록"));
    recordToggle_->setCheckable(true);
    recordToggle_->setChecked(false);
    recordToggle_->setArrowType(Qt::RightArrow);
    recordToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    recordToggle_->setAutoRaise(true);
    record->addWidget(recordToggle_, 0, Qt::AlignLeft);
    recordLabel_ = addLabel(recordBox_, record, true, true, true, "workspace.record-text");
    // The toggle starts unchecked and so emits no toggled signal; the label has to be hidden here
    // to match it.
    recordLabel_->setVisible(false);
    // Only the person's click changes this state. sync shows or hides the surrounding box, so an
    // opened record stays open when a new receipt arrives.
    connect(recordToggle_, &QToolButton::toggled, this, [this](bool open) {
        recordToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        recordLabel_->setVisible(open);
    });
    layout->addWidget(recordBox_);
    stack_->addWidget(workspaceGroup_);

    // File read.
    auto* readGroup = group(body, "선택한 파일 읽기", "file", 12, 8, layout);
    readChooseButton_ = addButton(readGroup, layout, "읽을 파일 선택", "file.choose");
    connect(readChooseButton_, &QPushButton::clicked, this, &StudioWorkspacePermissionView::chooseReadFile);
    addLabel(readGroup, layout, true, false, true)
        ->setText(StudioViewKit::text(
            "선택만으로 본문을 읽지 않습니다. 승인하면 최대 64 KiB를 이 화면에 표시하며 외부로 보내지 "
            "않습니다. 민감한 파일은 선택하지 마세요."));
    readPathLabel_ = addLabel(readGroup, layout, false, true, true, "file.path");
    readScopeLabel_ = addLabel(readGroup, layout, true, true, true, "file.scope");
    proposeButton_ = addButton(readGroup, layout, "파일명을 로컬 모델에 보내 읽기 제안 요청", "file.request-proposal");
    connect(proposeButton_, &QPushButton::clicked, this, &StudioWorkspacePermissionView::requestReadProposal);
    proposalLabel_ = addLabel(readGroup, layout, true, false, true, "file.proposal");
    readDigestLabel_ = addLabel(readGroup, layout, true, true, true, "file.digest");
    readApproveButton_ = addButton(readGroup, layout, "이 파일 읽기 승인", "file.approve");
    // The digest is read at click time, so it is the one from the last sync and not the empty
    // string present while the sheet is built.
    connect(readApproveButton_, &QPushButton::clicked, this, [this] { approveRead(shownReadDigest_); });
    // Connected without a task check and not disabled by sync: a selection can be dropped even
    // when the task no longer allows file use.
    connect(addButton(readGroup, layout, "취소하고 표시 지우기", "file.cancel"), &QPushButton::clicked, fileRead_,
            &StudioScopedFileReadModel::cancel);
    readHashLabel_ = addLabel(readGroup, layout, true, true, true, "file.hash");
    readContentLabel_ = addLabel(readGroup, layout, false, true, true, "file.content");
    readContentLabel_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    readError_ = addRedLabel(readGroup, layout, "file.error");
    stack_->addWidget(readGroup);

    // New file.
    auto* createGroup = group(body, "새 텍스트 파일 만들기", "create", 12, 8, layout);
    addLabel(createGroup, layout, true, false, true)
        ->setText(StudioViewKit::text(
            "기존 파일은 덮어쓰지 않습니다. 최대 64 KiB이며 생성 시도와 결과를 로컬에 기록합니다."));
    createContent_ = new QPlainTextEdit(createGroup);
    createContent_->setObjectName(sheetName("create.content"));
    createContent_->setAccessibleName(StudioViewKit::text("새 파일 내용"));
    createContent_->setFixedHeight(110);
    layout->addWidget(createContent_);
    // Each edit hands the whole text to the model. sync does not write to the editor, so there is
    // no loop and the cursor stays where it is.
    connect(createContent_, &QPlainTextEdit::textChanged, this,
            [this] { fileCreate_->setContent(createContent_->toPlainText()); });
    createChooseButton_ = addButton(createGroup, layout, "새 파일 위치 선택", "create.choose");
    connect(createChooseButton_, &QPushButton::clicked, this, &StudioWorkspacePermissionView::chooseCreateFile);
    createTargetLabel_ = addLabel(createGroup, layout, false, true, true, "create.target");
    createPrepareButton_ = addButton(createGroup, layout, "생성 범위 확인", "create.prepare");
    connect(createPrepareButton_, &QPushButton::clicked, this, &StudioWorkspacePermissionView::prepareCreate);
    createProposalLabel_ = addLabel(createGroup, layout, true, true, true, "create.proposal");
    createDigestLabel_ = addLabel(createGroup, layout, true, true, true, "create.digest");
    createApproveButton_ = addButton(createGroup, layout, "이 내용으로 새 파일 생성 승인", "create.approve");
    // As with the read approval, the digest drawn last is looked up at click time.
    connect(createApproveButton_, &QPushButton::clicked, this, [this] { approveCreate(shownCreateDigest_); });
    connect(addButton(createGroup, layout, "생성 취소", "create.cancel"), &QPushButton::clicked, fileCreate_,
            &StudioScopedFileCreateModel::cancel);
    createReceiptLabel_ = addLabel(createGroup, layout, true, true, true, "create.receipt");
    createError_ = addRedLabel(createGroup, layout, "create.error");
    stack_->addWidget(createGroup);

    // The recovery form goes here while the auxiliary tools are allowed; readiness last.
    readinessView_ = new DesktopSessionReadinessView(
        *readiness_, [] {}, false, body);
    stack_->addWidget(readinessView_);
}

// --- drawing -----------------------------------------------------------------------------------

void StudioWorkspacePermissionView::sync() {
    // A signal raised while drawing would start a nested pass; the flag makes that call return at
    // once. Without a session there is nothing to ask about permissions, so the sheet keeps its
    // last drawing.
    if (syncing_ || !workflow_) return;
    syncing_ = true;
    // Both answers are taken once per pass, so all groups are drawn from the same decision.
    const bool files = taskContext_->canUseFiles(*workflow_);
    const bool auxiliary = taskContext_->canUseAuxiliaryTools(*workflow_);
    setShown(staleLabel_, isStale());
    syncTaskGroup();
    syncWorkspaceGroup(auxiliary);
    syncReadGroup(files);
    syncCreateGroup(files);
    syncRecoveryForm(auxiliary);
    syncing_ = false;
}

void StudioWorkspacePermissionView::syncTaskGroup() {
    const auto* scope = taskContext_->fileScope();
    setShown(taskGroup_, scope != nullptr);
    // The lines below dereference the scope. A hidden group keeps its old texts, which are renewed
    // before it is shown with a scope again.
    if (scope == nullptr) return;
    setText(taskRunLabel_, QStringLiteral("작업: ") + StudioViewKit::text(taskContext_->workflow()->runID()) +
                               QStringLiteral(" · 폴더 ID: ") + StudioViewKit::text(scope->projectRoot));
    setText(taskListsLabel_, scopeListsText(*scope));
    // A stale sheet still shows its task's scope, but a folder can no longer be chosen for it.
    taskRootButton_->setEnabled(!isStale());
    const auto& root = taskContext_->root();
    setShown(taskRootLabel_, root.has_value());
    if (root) setText(taskRootLabel_, StudioViewKit::text(root->string()));
}

// Tells an absent file access from an empty one. Without it, reads and writes both show the unset
// word. With reads {a, b}, writes {} and deny {c}, the three lines end in "a, b", nothing and "c".
QString StudioWorkspacePermissionView::scopeListsText(const NativeScopeDraft& scope) {
    const QString unset = QStringLiteral("미지정");
    const auto reads = scope.fileAccess ? workspacePermissionViewJoined(scope.fileAccess->readSet) : unset;
    const auto writes = scope.fileAccess ? workspacePermissionViewJoined(scope.fileAccess->writeSet) : unset;
    return QStringLiteral("읽기: ") + reads + QStringLiteral("\n새 파일: ") + writes + QStringLiteral("\n제외: ") +
           workspacePermissionViewJoined(scope.deny);
}

// The contents are updated even while the group is hidden, so it is current as soon as the
// auxiliary tools are allowed again.
void StudioWorkspacePermissionView::syncWorkspaceGroup(bool auxiliary) {
    setShown(workspaceGroup_, auxiliary);
    syncPending();
    const auto& scope = model_->scope();
    setShown(workspacePathLabel_, scope.has_value());
    setShown(workspaceScopeCaption_, scope.has_value());
    setShown(workspaceButtons_, scope.has_value());
    if (scope) setText(workspacePathLabel_, StudioViewKit::text(scope->workspacePath));
    setText(workspaceStatus_, model_->message());
    // The approval button follows awaitingPermission alone, the same flag that approveAndResume
    // checks before it grants anything.
    setShown(approveResumeButton_, model_->awaitingPermission());
    setShown(workspaceError_, model_->errorMessage().has_value());
    if (model_->errorMessage()) setText(workspaceError_, *model_->errorMessage());
    const auto& receipt = model_->receipt();
    setShown(recordBox_, receipt.has_value());
    // The identifier, status and digest come from the receipt and not from the current scope, so
    // the record describes the run that was actually recorded.
    if (receipt)
        setText(recordLabel_, QStringLiteral("작업: ") + StudioViewKit::text(receipt->requestID) +
                                  QStringLiteral("\n상태: ") + StudioViewKit::text(receipt->status) +
                                  QStringLiteral("\n범위 SHA-256: ") + StudioViewKit::text(receipt->scopeDigest));
}

void StudioWorkspacePermissionView::syncPending() {
    std::vector<std::string> ids;
    for (const auto& request : model_->pendingRequests())
        ids.push_back(request.requestID);
    // Rebuilds only when the identifiers or their order changed. This runs on every sync, and
    // recreating the buttons each time would take focus and a half-finished click away from the
    // person.
    if (ids == shownPending_) return;
    // takeAt hands over the layout item, which must be deleted here, and returns null once the
    // layout is empty. The button is a separate object and goes through deleteLater, since its own
    // click may still be on the call stack.
    while (auto* item = pendingLayout_->takeAt(0)) {
        if (auto* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    for (const auto& request : model_->pendingRequests()) {
        auto* button = tavrixActionButton(new QPushButton(
            QStringLiteral("중단된 점검 불러오기: ") + StudioViewKit::text(request.workspacePath), pendingBox_));
        button->setObjectName(QStringLiteral("tavrix.permissions.workspace.pending.") +
                              StudioViewKit::text(request.requestID));
        // The request is captured by value, so the button stays usable after the model has
        // replaced its list.
        connect(button, &QPushButton::clicked, model_, [model = model_, request] { model->restore(request); });
        pendingLayout_->addWidget(button, 0, Qt::AlignLeft);
    }
    // Remembered only after the rebuild; the next pass compares against what is really on screen.
    shownPending_ = std::move(ids);
    setShown(pendingBox_, !shownPending_.empty());
}

void StudioWorkspacePermissionView::syncReadGroup(bool files) {
    readChooseButton_->setEnabled(files);
    const auto& scope = fileRead_->scope();
    // A scope without files counts as no scope, because front() on an empty list is undefined.
    const bool hasScope = scope.has_value() && !scope->selectedFiles().empty();
    setShown(readPathLabel_, hasScope);
    setShown(readScopeLabel_, hasScope);
    setShown(proposeButton_, hasScope);
    if (hasScope) {
        const auto& file = scope->selectedFiles().front();
        // Joins root and relative path for display: "/work" and "src/a.txt" show as
        // "/work/src/a.txt".
        setText(readPathLabel_,
                StudioViewKit::text(scope->rootPath()) + QStringLiteral("/") + StudioViewKit::text(file.relativePath));
        setText(readScopeLabel_,
                QStringLiteral("관찰 크기: %1 bytes\n범위 SHA-256: ").arg(file.byteCount) +
                    StudioViewKit::text(scope->scopeDigest()) +
                    QStringLiteral("\n소요 시간: 미측정 · 위험: 화면에 본문 노출 · 효과: 선택 파일 로컬 확인"));
    }
    // Disabled while a request is out and once a proposal was accepted, so a chosen file carries
    // one accepted proposal at a time. Cancelling or choosing again makes the button usable.
    proposeButton_->setEnabled(files && !fileRead_->requestingProposal() && !fileRead_->proposedCall());
    const auto& call = fileRead_->proposedCall();
    setShown(proposalLabel_, hasScope && call.has_value());
    if (hasScope && call)
        setText(proposalLabel_, QStringLiteral("제안: ") + StudioViewKit::text(call->name) + QStringLiteral(" · ") +
                                    StudioViewKit::text(call->id));
    // This is the scope's own digest until a proposal is accepted, then one that also covers the
    // call. The approval therefore changes its meaning together with the digest shown.
    const auto digest = hasScope ? fileRead_->approvalDigest() : std::nullopt;
    setShown(readDigestLabel_, digest.has_value());
    setShown(readApproveButton_, digest.has_value());
    // The string the approve button sends, set in the same pass as the label. Without a digest it
    // is empty and the button is hidden.
    shownReadDigest_ = digest.value_or(std::string());
    if (digest) setText(readDigestLabel_, QStringLiteral("승인 SHA-256: ") + StudioViewKit::text(*digest));
    readApproveButton_->setEnabled(files);
    const auto& result = fileRead_->result();
    setShown(readHashLabel_, result.has_value());
    setShown(readContentLabel_, result.has_value());
    if (result) {
        setText(readHashLabel_, QStringLiteral("SHA-256: ") + StudioViewKit::text(result->contentSHA256));
        // A view into the model's result without a copy; it is used only within this block, while
        // the result is unchanged.
        const std::string_view bytes(reinterpret_cast<const char*>(result->content.data()), result->content.size());
        // Checked first because fromUtf8 does not fail on malformed bytes but puts replacement
        // characters in their place, which would misrepresent the file. Such content gets a fixed
        // notice, while its hash is still shown.
        setText(readContentLabel_, unicode::isValidUtf8(bytes)
                                       ? QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()))
                                       : StudioViewKit::text(notUTF8Text));
    }
    setShown(readError_, fileRead_->errorMessage().has_value());
    if (fileRead_->errorMessage()) setText(readError_, *fileRead_->errorMessage());
}

void StudioWorkspacePermissionView::syncCreateGroup(bool files) {
    createChooseButton_->setEnabled(files);
    const auto& target = fileCreate_->target();
    setShown(createTargetLabel_, target.has_value());
    // The steps open one after the other: a target reveals the prepare button, and a proposal
    // reveals the digest and the approve button.
    setShown(createPrepareButton_, target.has_value());
    if (target) setText(createTargetLabel_, StudioViewKit::text(target->string()));
    createPrepareButton_->setEnabled(files);
    const auto& proposal = fileCreate_->proposal();
    setShown(createProposalLabel_, proposal.has_value());
    setShown(createDigestLabel_, proposal.has_value());
    setShown(createApproveButton_, proposal.has_value());
    // Set together with the digest label, so the create approval sends exactly the digest drawn
    // here, or an empty string when there is no proposal.
    shownCreateDigest_ = proposal ? proposal->digest : std::string();
    if (proposal) {
        setText(createProposalLabel_,
                QStringLiteral("크기: %1 bytes · 내용 SHA-256: ").arg(proposal->byteCount) +
                    StudioViewKit::text(proposal->contentSHA256) +
                    QStringLiteral("\n소요 시간: 미측정 · 위험: 새 파일/시도 기록 생성, 실패 시 부분 파일 보존 · 효과: "
                                   "입력한 내용을 새 파일로 저장"));
        setText(createDigestLabel_, QStringLiteral("승인 SHA-256: ") + StudioViewKit::text(proposal->digest));
    }
    createApproveButton_->setEnabled(files);
    const auto& receipt = fileCreate_->receipt();
    setShown(createReceiptLabel_, receipt.has_value());
    if (receipt) {
        const bool unknown = receipt->status == NativeScopedFileCreateReceipt::Status::outcomeUnknown;
        setText(createReceiptLabel_,
                QStringLiteral("결과: ") +
                    (unknown ? QStringLiteral("outcome_unknown") : QStringLiteral("completed_verified")) +
                    QStringLiteral(" · SHA-256: ") + StudioViewKit::text(receipt->contentSHA256));
    }
    setShown(createError_, fileCreate_->errorMessage().has_value());
    if (fileCreate_->errorMessage()) setText(createError_, *fileCreate_->errorMessage());
}

void StudioWorkspacePermissionView::syncRecoveryForm(bool auxiliary) {
    // Called on every sync but acts only on a transition: it creates the form when the tools
    // become allowed and removes it when they stop being so. In between, the existing form and its
    // state are left alone.
    if (auxiliary && !recoveryForm_) {
        // Its own model and service, living as long as the form is shown.
        auto* form = new StudioFileRecoveryView(nullptr, {}, stack_->parentWidget());
        // Inserting at the readiness view's index puts the form directly above it and keeps
        // readiness last.
        stack_->insertWidget(stack_->indexOf(readinessView_), form);
        recoveryForm_ = form;
    } else if (!auxiliary && recoveryForm_) {
        auto* form = recoveryForm_.data();
        // Cleared before the form is taken apart, so a later pass that allows the tools builds a
        // new form instead of finding one that is waiting to be deleted.
        recoveryForm_ = nullptr;
        stack_->removeWidget(form);
        // deleteLater waits for the event loop; hiding removes the form from the screen at once.
        form->hide();
        form->deleteLater();
    }
}

void StudioWorkspacePermissionView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Draws the current state before the sheet appears; the refreshes below follow from the event
    // loop.
    sync();
    // The appearance task: the pending inspections, then the readiness rows.
    QTimer::singleShot(0, this, [this] {
        // The timer has the sheet as its context, so nothing runs if the sheet is destroyed first.
        // The model ignores this refresh when an operation is already out.
        model_->refreshPending();
        readiness_->refresh();
    });
}

// --- actions -----------------------------------------------------------------------------------

std::optional<std::filesystem::path> StudioWorkspacePermissionView::runPanel(const PanelRequest& request) {
    // The presenter may be supplied from outside. An empty path from it is turned into no choice,
    // so the callers need only one test.
    auto chosen = presenter_(this, request);
    if (chosen && chosen->empty()) chosen.reset();
    return chosen;
}

void StudioWorkspacePermissionView::chooseTaskRoot() {
    if (isStale()) return;
    const auto folder = runPanel(
        {PanelKind::folder,
         StudioViewKit::text("현재 작업의 폴더 ID에 대응하는 폴더를 선택하세요. 파일 읽기·쓰기는 별도 승인입니다."),
         {}});
    // A dismissed panel changes nothing: the previous folder and both file models stay as they
    // were.
    if (!folder) return;
    // Checked after the panel closed: a task change meanwhile only cancels the file models.
    const auto current = workflow_ ? workflow_->agentWorkflow() : nullptr;
    // Fetched again after the panel, since a pointer taken before it could belong to an earlier
    // state of the task.
    const auto* scope = taskContext_->fileScope();
    // The session must still be on the run this sheet was made for, and the folder must be
    // absolute; a relative path ends in the cancelling branch too.
    if (current && current == taskContext_->workflow() && scope != nullptr && folder->is_absolute()) {
        StudioFileTaskSelection selection{*scope, *folder};
        // Each model is cancelled before it gets the new selection. Otherwise a scope prepared
        // under the previous folder, or a late result for it, could be approved under the new one.
        fileRead_->cancel();
        fileRead_->setTaskSelection(selection);
        fileCreate_->cancel();
        fileCreate_->setTaskSelection(selection);
        // Set last: rootChanged triggers a redraw, and both models already carry the matching
        // selection by then.
        taskContext_->setRoot(*folder);
    } else {
        fileRead_->cancel();
        fileCreate_->cancel();
    }
    sync();
}

void StudioWorkspacePermissionView::chooseWorkspace() {
    // The group is hidden without this permission, but the state behind a click can be newer than
    // the last drawing.
    if (!workflow_ || !taskContext_->canUseAuxiliaryTools(*workflow_)) return;
    const auto folder = runPanel(
        {PanelKind::folder,
         StudioViewKit::text("Tavrix에서 점검할 폴더를 선택하세요. 선택만으로 점검하거나 권한을 저장하지 않습니다."),
         StudioViewKit::text("이 폴더 선택")});
    // Unlike the file choosers, this one clears nothing beforehand, so closing the panel keeps the
    // folder and any held request.
    if (!folder) return;
    // Asked a second time because the task can change while the panel is open; the chosen folder
    // is then dropped.
    if (workflow_ && taskContext_->canUseAuxiliaryTools(*workflow_)) model_->select(*folder);
    sync();
}

void StudioWorkspacePermissionView::chooseReadFile() {
    // Comes before the permission check and the panel: pressing the button already drops the
    // earlier selection and result, even if no new file is chosen.
    fileRead_->cancel();
    if (!workflow_ || !taskContext_->canUseFiles(*workflow_)) return;
    const auto file =
        runPanel({PanelKind::file,
                  StudioViewKit::text("선택한 파일의 읽기 범위를 확인합니다. 본문은 별도 승인 뒤 읽습니다."),
                  {}});
    if (!file) return;
    // The path goes to the model only if file use is still allowed after the panel; otherwise the
    // read section stays cleared.
    if (workflow_ && taskContext_->canUseFiles(*workflow_)) fileRead_->select(*file);
    sync();
}

void StudioWorkspacePermissionView::chooseCreateFile() {
    // Drops the earlier target and proposal first, so a proposal made for one path is not left
    // open for approval while another is chosen.
    fileCreate_->cancel();
    if (!workflow_ || !taskContext_->canUseFiles(*workflow_)) return;
    const auto target = runPanel(
        {PanelKind::save,
         StudioViewKit::text(
             "새 파일 경로만 선택합니다. 별도 생성 승인 전에는 쓰지 않습니다. 기존 파일은 선택해도 덮어쓰지 않습니다."),
         {}});
    if (!target) return;
    // Second check after the panel, as for reading. Selecting only sets the target; the scope is
    // computed in prepareCreate.
    if (workflow_ && taskContext_->canUseFiles(*workflow_)) fileCreate_->select(*target);
    sync();
}

void StudioWorkspacePermissionView::requestReadProposal() {
    if (!workflow_ || !taskContext_->canUseFiles(*workflow_)) return;
    if (fileRead_->requestingProposal()) return;
    fileRead_->requestProposal(exchange_);
    // Taken from the model because it may have refused to start. In that case the flag stays false
    // and no reply is waited for.
    proposalOut_ = fileRead_->requestingProposal();
}

void StudioWorkspacePermissionView::proposalReturned() {
    // The signal fires both when a request starts and when it ends. At the start proposalOut_ is
    // still false, so only the end of a request made from this sheet gets past this line.
    if (!proposalOut_ || fileRead_->requestingProposal()) return;
    // Cleared before the possible cancel, whose signals could otherwise lead back into this
    // branch.
    proposalOut_ = false;
    // The task changed while the local model was working.
    if (!workflow_ || !taskContext_->canUseFiles(*workflow_)) fileRead_->cancel();
}

// Checks the task at click time. If file use is no longer allowed, the selection is cancelled
// instead of being kept for a later click.
void StudioWorkspacePermissionView::approveRead(const std::string& digest) {
    if (workflow_ && taskContext_->canUseFiles(*workflow_)) {
        // approve takes its own copy of the string. This matters because spending the scope leads
        // to a sync, which overwrites shownReadDigest_, the very string this reference names.
        fileRead_->approve(digest);
    } else {
        fileRead_->cancel();
    }
}

// Computes the proposal for the current target and text. A task that no longer allows file use
// cancels the creation, which also takes the target and buttons off the sheet.
void StudioWorkspacePermissionView::prepareCreate() {
    if (workflow_ && taskContext_->canUseFiles(*workflow_)) {
        fileCreate_->prepare();
    } else {
        fileCreate_->cancel();
    }
}

// The last check before a file is created. The digest comes from the drawn proposal, and a task
// change since then ends in a cancel rather than a write.
void StudioWorkspacePermissionView::approveCreate(const std::string& digest) {
    if (workflow_ && taskContext_->canUseFiles(*workflow_)) {
        fileCreate_->approve(digest);
    } else {
        fileCreate_->cancel();
    }
}

} // namespace tavrix
