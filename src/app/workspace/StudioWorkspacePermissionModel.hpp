#pragma once
// The folder inspection section of the workspace permission sheet. The person picks a folder;
// the model asks the workspace inspection authority for that folder's inspection scope and shows
// it; on request it runs the inspection (held by the authority while no grant covers it), grants
// the permission and resumes the very same request, or revokes the grant. It lists the requests
// the authority keeps pending and can restore one of them. Every effect and every outcome is the
// authority's: the model only sequences the calls, carries the request and correlation
// identifiers of the current flow between them, and turns outcomes into one fixed Korean line.
// Nothing is retried.
//
// Identifiers: "workspace-inspection-" + a lower-case UUID (57 characters), kept across inspect,
// grant and resume until a select, restore or successful revoke; "workspace-revoke-" + a
// lower-case UUID (53), also the revoke's correlation identifier.
//
// GUI thread only. The authority waits on its store lock, so its calls run on the worker pool,
// one operation's calls in one job; the result lands in one queued call, dropped once the model
// is gone. What an operation does before its calls happens at once, the rest when the result
// lands. While a job is out `busy` is set and every operation is ignored, changing nothing.
// A failed call shows the fixed description of its error case in `errorMessage`.

#include "runtime/scopedfile/NativeWorkspaceInspectionAuthority.hpp"

#include <QObject>
#include <QString>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

class StudioWorkspacePermissionModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  public:
    static constexpr const char* initialMessage = "점검할 폴더를 선택하면 필요한 권한과 범위를 보여드립니다.";
    static constexpr const char* clearedMessage = "점검할 폴더를 다시 선택하고 범위를 확인하세요.";
    static constexpr const char* selectedMessage = "선택한 폴더의 바로 아래 항목 수와 종류를 점검합니다.";
    static constexpr const char* heldMessage = "이 폴더를 점검할 권한이 필요합니다. 허용하면 같은 작업을 이어갑니다.";
    static constexpr const char* outcomeUnknownMessage =
        "이 점검은 실행 도중 중단되어 결과를 확인할 수 없습니다. 같은 작업은 다시 실행하지 않습니다. 새로 점검하려면 "
        "폴더를 다시 선택하세요.";
    static constexpr const char* otherStatusPrefix = "작업을 이어가기 전에 상태 확인이 필요합니다: ";
    static constexpr const char* revokedMessage = "이 폴더의 점검 권한을 해제했습니다.";
    static constexpr const char* restoredMessage =
        "중단된 점검을 불러왔습니다. 표시된 폴더와 권한을 확인한 뒤 이어가세요.";
    static constexpr const char* inspectionPrefix = "workspace-inspection-";
    static constexpr const char* revokePrefix = "workspace-revoke-";

    // Keeps `runtime` for its whole life.
    explicit StudioWorkspacePermissionModel(std::shared_ptr<NativeWorkspaceInspectionAuthorityRuntime> runtime =
                                                std::make_shared<NativeWorkspaceInspectionAuthorityRuntime>(),
                                            QObject* parent = nullptr);

    [[nodiscard]] const std::optional<NativeWorkspaceInspectionScope>& scope() const { return scope_; }
    [[nodiscard]] const QString& message() const { return message_; }
    [[nodiscard]] bool awaitingPermission() const { return awaitingPermission_; }
    [[nodiscard]] const std::optional<NativeWorkspaceInspectionReceipt>& receipt() const { return receipt_; }
    [[nodiscard]] const std::optional<QString>& errorMessage() const { return errorMessage_; }
    [[nodiscard]] const std::vector<NativeWorkspaceInspectionPendingRequest>& pendingRequests() const {
        return pendingRequests_;
    }
    [[nodiscard]] const std::optional<std::string>& pendingRequestID() const { return pendingRequestID_; }
    [[nodiscard]] const std::optional<std::string>& pendingCorrelationID() const { return pendingCorrelationID_; }
    [[nodiscard]] bool busy() const { return busy_; }
    [[nodiscard]] const std::shared_ptr<NativeWorkspaceInspectionAuthorityRuntime>& runtime() const { return runtime_; }

    // Shows what an inspection of `workspace` would cover; inspects and grants nothing.
    void select(const std::filesystem::path& workspace);
    // Reads the authority's pending requests; a failure keeps the list.
    void refreshPending();
    // Brings a pending request back under its own identifiers when its folder is unchanged.
    void restore(const NativeWorkspaceInspectionPendingRequest& request);
    // Inspects the shown folder under the current request (a new one when there is none).
    void inspect();
    // Grants the held request's scope, then resumes the same request.
    void approveAndResume();
    // Withdraws the grant of the shown folder; the folder stays shown.
    void revoke();

    // The fixed description of an authority error, and of any other failure.
    [[nodiscard]] static QString errorDescription(NativeWorkspaceInspectionAuthorityError error);
    [[nodiscard]] static QString errorDescription(const std::exception_ptr& error);
    [[nodiscard]] static std::string newInspectionRequestID();
    [[nodiscard]] static std::string newRevokeRequestID();

  Q_SIGNALS:
    void busyChanged();
    // After every change of the published state.
    void changed();

  private:
    struct Inspection;
    void clearSelection();
    void applyInspection(const Inspection& inspection);
    void applyPending(const std::optional<std::vector<NativeWorkspaceInspectionPendingRequest>>& list,
                      const std::exception_ptr& error);
    void setBusy(bool busy);
    void fail(const std::exception_ptr& error);

    std::shared_ptr<NativeWorkspaceInspectionAuthorityRuntime> runtime_;
    std::optional<NativeWorkspaceInspectionScope> scope_;
    QString message_ = QString::fromUtf8(initialMessage);
    bool awaitingPermission_ = false;
    std::optional<NativeWorkspaceInspectionReceipt> receipt_;
    std::optional<QString> errorMessage_;
    std::vector<NativeWorkspaceInspectionPendingRequest> pendingRequests_;
    std::optional<std::string> pendingRequestID_;
    std::optional<std::string> pendingCorrelationID_;
    bool busy_ = false;
};

} // namespace tavrix
