// Compiled alone, not in a unity batch: a class with external linkage holds members of file-local types
// (-Wsubobject-linkage in a batch).
#include "app/workspace/StudioWorkspacePermissionModel.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/Uuid.hpp"

#include <utility>

namespace tavrix {

namespace {

using AuthorityError = NativeWorkspaceInspectionAuthorityError;
using PendingList = std::vector<NativeWorkspaceInspectionPendingRequest>;

// One listing of the pending requests: the list, or what it failed with.
struct Listing {
    // Holds a value whenever the call returned, so an empty list that was read stays apart from a
    // list that could not be read. Both members are empty when no listing ran, as in an Inspection
    // whose inspect call threw.
    std::optional<PendingList> list;
    std::exception_ptr error;
};

// Runs on the worker and turns a throw into data for the GUI thread. revoke calls it outside its
// try block and relies on this, because a listing failure after a successful revoke must not read
// as a failed revoke.
Listing listPending(const NativeWorkspaceInspectionAuthorityRuntime& runtime) {
    Listing listing;
    try {
        listing.list = runtime.pendingRequests();
    } catch (...) {
        listing.error = std::current_exception();
    }
    return listing;
}

} // namespace

// What an inspection (and the grant before it) gave, and the pending listing after it.
struct StudioWorkspacePermissionModel::Inspection {
    // Kept apart from `error` because the two are handled differently: a failed grant leaves
    // awaitingPermission_ set, a failed inspection clears it.
    std::exception_ptr grantError;
    std::optional<NativeWorkspaceInspectionReceipt> receipt;
    // Set when the inspect call threw; `receipt` and `listing` are then empty and applyInspection
    // reads neither.
    std::exception_ptr error;
    Listing listing;
};

// The runtime is shared because every job copies the pointer: a job still running when the model
// is destroyed keeps the runtime alive until it ends.
StudioWorkspacePermissionModel::StudioWorkspacePermissionModel(
    std::shared_ptr<NativeWorkspaceInspectionAuthorityRuntime> runtime, QObject* parent)
    : QObject(parent), runtime_(std::move(runtime)) {}

std::string StudioWorkspacePermissionModel::newInspectionRequestID() {
    return inspectionPrefix + Uuid::random().lowercaseString();
}

std::string StudioWorkspacePermissionModel::newRevokeRequestID() {
    return revokePrefix + Uuid::random().lowercaseString();
}

// The switch has no default, so a compiler can warn when an enumerator is added without a text.
// The return after it covers a value outside the enumerators.
QString StudioWorkspacePermissionModel::errorDescription(AuthorityError error) {
    switch (error) {
    case AuthorityError::invalidWorkspace:
        return StudioViewKit::text("점검할 수 없는 폴더입니다. 폴더를 다시 선택하세요.");
    case AuthorityError::invalidIdentifier:
        return StudioViewKit::text("작업 식별자가 올바르지 않습니다. 폴더를 다시 선택하세요.");
    case AuthorityError::confirmationRequired:
        return StudioViewKit::text("권한을 저장하려면 명시적인 허용이 필요합니다.");
    case AuthorityError::staleScope:
        return StudioViewKit::text("폴더나 점검 범위가 바뀌었습니다. 폴더를 다시 선택하고 범위를 확인하세요.");
    case AuthorityError::unsafeFilesystem:
        return StudioViewKit::text("안전하게 열 수 없는 폴더나 기록 위치입니다. 링크와 권한을 확인하세요.");
    case AuthorityError::durabilityFailure:
        return StudioViewKit::text("점검 기록을 안전하게 읽거나 저장하지 못했습니다.");
    case AuthorityError::storedRecordInvalid:
        return StudioViewKit::text("저장된 점검 기록이 손상되어 사용할 수 없습니다.");
    }
    return StudioViewKit::text("점검 권한 작업을 완료하지 못했습니다.");
}

// Rethrows to recover the type of the stored exception. An authority error gets the text of its
// code, e.g. staleScope the one about a changed folder; a std::bad_alloc is noted and gets the
// general text; a null pointer gets the general text without a note.
QString StudioWorkspacePermissionModel::errorDescription(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const Error<AuthorityError>& authority) {
        return errorDescription(authority.code());
    } catch (...) {
        // Any other failure reads as the general text below.
        noteDroppedError("workspace permission error text");
    }
    return StudioViewKit::text("점검 권한 작업을 완료하지 못했습니다.");
}

// Used only to raise the flag. The completion callbacks write busy_ directly and emit at their
// end, so a slot that sees busy drop also sees the finished state.
void StudioWorkspacePermissionModel::setBusy(bool busy) {
    if (busy_ == busy) return;
    busy_ = busy;
    Q_EMIT busyChanged();
    Q_EMIT changed();
}

// Sets the text and emits nothing; the caller emits. Inside this class the name hides the free
// function tavrix::fail, which restore therefore calls with its namespace.
void StudioWorkspacePermissionModel::fail(const std::exception_ptr& error) { errorMessage_ = errorDescription(error); }

// Emits nothing and leaves pendingRequests_ and busy_ alone. It also wipes errorMessage_, so a
// caller that reports an error must call fail after it.
void StudioWorkspacePermissionModel::clearSelection() {
    scope_.reset();
    pendingRequestID_.reset();
    pendingCorrelationID_.reset();
    receipt_.reset();
    awaitingPermission_ = false;
    errorMessage_.reset();
    message_ = StudioViewKit::text(clearedMessage);
}

void StudioWorkspacePermissionModel::select(const std::filesystem::path& workspace) {
    if (busy_) return;
    // The old folder's scope and identifiers go before the job starts, so they are not shown while
    // the new folder is being prepared.
    clearSelection();
    Q_EMIT changed();
    setBusy(true);
    struct Prepared {
        std::optional<NativeWorkspaceInspectionScope> scope;
        std::exception_ptr error;
    };
    // The first function runs on the worker and works on copies only; the second runs on the GUI
    // thread and is the one that touches members. Every operation below keeps this split.
    GuiWorker::run(
        this,
        [runtime = runtime_, workspace] {
            Prepared prepared;
            try {
                prepared.scope = runtime->prepare(workspace);
            } catch (...) {
                prepared.error = std::current_exception();
            }
            return prepared;
        },
        [this](Prepared prepared) {
            busy_ = false;
            // On failure scope_ stays empty, as clearSelection left it, so inspect and revoke do
            // nothing until a folder is selected or a request restored.
            if (prepared.error) {
                fail(prepared.error);
            } else {
                scope_ = std::move(prepared.scope);
                pendingRequestID_.reset();
                pendingCorrelationID_.reset();
                receipt_.reset();
                awaitingPermission_ = false;
                errorMessage_.reset();
                message_ = StudioViewKit::text(selectedMessage);
            }
            Q_EMIT busyChanged();
            Q_EMIT changed();
        });
}

// A failed listing keeps the last list and only sets the error text; receipt_ and message_ stay as
// they are. Callers emit.
void StudioWorkspacePermissionModel::applyPending(const std::optional<PendingList>& list,
                                                  const std::exception_ptr& error) {
    if (list) {
        pendingRequests_ = *list;
    } else {
        fail(error);
    }
}

// Success replaces the list and leaves errorMessage_ untouched, so an error shown by an earlier
// operation stays readable.
void StudioWorkspacePermissionModel::refreshPending() {
    if (busy_) return;
    setBusy(true);
    GuiWorker::run(
        this, [runtime = runtime_] { return listPending(*runtime); },
        [this](Listing listing) {
            busy_ = false;
            applyPending(listing.list, listing.error);
            Q_EMIT busyChanged();
            Q_EMIT changed();
        });
}

void StudioWorkspacePermissionModel::restore(const NativeWorkspaceInspectionPendingRequest& request) {
    if (busy_) return;
    clearSelection();
    Q_EMIT changed();
    setBusy(true);
    struct Restored {
        std::optional<NativeWorkspaceInspectionScope> scope;
        std::optional<NativeWorkspaceInspectionReceipt> receipt;
        // Three states: empty when the recorded outcome is unknown and the grant was not asked
        // for, true when a grant is active, false when approval is still needed.
        std::optional<bool> grantActive;
        std::exception_ptr error;
    };
    GuiWorker::run(
        this,
        [runtime = runtime_, request] {
            Restored restored;
            try {
                // The scope is prepared afresh from the stored path and compared with the digest
                // in the request. If the request holds digest A and the folder now yields B,
                // staleScope is thrown and caught below, so the restore fails as a whole.
                auto scope = runtime->prepare(std::filesystem::path(request.workspacePath));
                // The folder, its identity or the scope definition changed since the request.
                if (scope.scopeDigest != request.scopeDigest) tavrix::fail(AuthorityError::staleScope);
                // A request without a recorded receipt is a normal case: it goes on to the grant
                // check like a held one.
                restored.receipt = runtime->recordedReceipt(request.requestID);
                if (!restored.receipt || restored.receipt->status != NativeWorkspaceInspectionReceipt::outcomeUnknown)
                    restored.grantActive = runtime->status(scope).active;
                restored.scope = std::move(scope);
            } catch (...) {
                restored.error = std::current_exception();
            }
            return restored;
        },
        [this, request](Restored restored) {
            busy_ = false;
            if (restored.error) {
                // No half-restored scope or identifier stays.
                clearSelection();
                // Must follow clearSelection, which would otherwise erase this text.
                fail(restored.error);
            } else {
                scope_ = std::move(restored.scope);
                // With both identifiers set, a later inspect or approveAndResume continues this
                // request; inspect makes new ones only when they are empty.
                pendingRequestID_ = request.requestID;
                pendingCorrelationID_ = request.correlationID;
                receipt_ = std::move(restored.receipt);
                // Tests whether the grant was looked up, not whether it is active. A looked-up
                // false gives awaitingPermission_ = true, which offers the approval.
                if (restored.grantActive) {
                    awaitingPermission_ = !*restored.grantActive;
                    message_ = StudioViewKit::text(restoredMessage);
                } else {
                    awaitingPermission_ = false;
                    message_ = StudioViewKit::text(outcomeUnknownMessage);
                }
                errorMessage_.reset();
            }
            Q_EMIT busyChanged();
            Q_EMIT changed();
        });
}

// Maps an outcome to the published state without emitting. On an error the earlier receipt, the
// identifiers and the pending list all stay; only the approval offer is withdrawn and the error
// text set.
void StudioWorkspacePermissionModel::applyInspection(const Inspection& inspection) {
    if (inspection.error) {
        awaitingPermission_ = false;
        fail(inspection.error);
        return;
    }
    // Without an error the inspect call returned, so the receipt is present and can be
    // dereferenced below.
    receipt_ = inspection.receipt;
    errorMessage_.reset();
    const auto& status = receipt_->status;
    if (status == NativeWorkspaceInspectionReceipt::completedVerified) {
        awaitingPermission_ = false;
        message_ = QStringLiteral("점검 결과를 저장했습니다. 파일 %1개 · 폴더 %2개")
                       .arg(receipt_->fileCount)
                       .arg(receipt_->directoryCount);
    } else if (status == NativeWorkspaceInspectionReceipt::heldPermission ||
               status == "blocked_permission_not_granted") {
        // This flag is what lets approveAndResume run; the identifiers of the held request are
        // kept for it.
        awaitingPermission_ = true;
        message_ = StudioViewKit::text(heldMessage);
    } else if (status == NativeWorkspaceInspectionReceipt::outcomeUnknown) {
        awaitingPermission_ = false;
        message_ = StudioViewKit::text(outcomeUnknownMessage);
    } else {
        awaitingPermission_ = false;
        message_ = StudioViewKit::text(otherStatusPrefix) + QString::fromStdString(status);
    }
    // Comes after errorMessage_ was reset, so a listing failure shows next to the inspection's own
    // message instead of being wiped.
    applyPending(inspection.listing.list, inspection.listing.error);
}

void StudioWorkspacePermissionModel::inspect() {
    if (busy_ || !scope_) return;
    // An existing identifier is reused, so inspecting again after a hold addresses the same
    // request. A new request is its own correlation: both identifiers then hold the same string.
    if (!pendingRequestID_) pendingRequestID_ = newInspectionRequestID();
    if (!pendingCorrelationID_) pendingCorrelationID_ = pendingRequestID_;
    setBusy(true);
    // Scope and identifiers are copied into the job, since members belong to the GUI thread. The
    // digest passed along is that of the same copied scope.
    GuiWorker::run(
        this,
        [runtime = runtime_, scope = *scope_, requestID = *pendingRequestID_, correlationID = *pendingCorrelationID_] {
            Inspection inspection;
            try {
                inspection.receipt = runtime->inspect(scope, requestID, correlationID, scope.scopeDigest);
                inspection.listing = listPending(*runtime);
            } catch (...) {
                inspection.error = std::current_exception();
            }
            return inspection;
        },
        [this](Inspection inspection) {
            busy_ = false;
            applyInspection(inspection);
            Q_EMIT busyChanged();
            Q_EMIT changed();
        });
}

// Needs a held request: scope, request identifier and awaitingPermission_ must all be set. Grant
// and inspection run one after the other in a single job, with busy_ set throughout.
void StudioWorkspacePermissionModel::approveAndResume() {
    if (busy_ || !awaitingPermission_ || !scope_ || !pendingRequestID_) return;
    const auto requestID = *pendingRequestID_;
    const auto correlationID = pendingCorrelationID_.value_or(requestID);
    setBusy(true);
    GuiWorker::run(
        this,
        [runtime = runtime_, scope = *scope_, requestID, correlationID] {
            Inspection inspection;
            try {
                (void)runtime->grant(scope, scope.scopeDigest, true, requestID, correlationID);
            } catch (...) {
                // Returning here keeps the inspection from running when the grant failed.
                inspection.grantError = std::current_exception();
                return inspection;
            }
            // The held request itself is resumed, under its own identifiers.
            try {
                inspection.receipt = runtime->inspect(scope, requestID, correlationID, scope.scopeDigest);
                inspection.listing = listPending(*runtime);
            } catch (...) {
                inspection.error = std::current_exception();
            }
            return inspection;
        },
        [this, correlationID](Inspection inspection) {
            busy_ = false;
            if (inspection.grantError) {
                // awaitingPermission_, scope and identifiers are unchanged, so the person can
                // approve again.
                fail(inspection.grantError);
            } else {
                // Stores the fallback from above: if no correlation identifier was set, the
                // request identifier used for the grant becomes it.
                pendingCorrelationID_ = correlationID;
                applyInspection(inspection);
            }
            Q_EMIT busyChanged();
            Q_EMIT changed();
        });
}

void StudioWorkspacePermissionModel::revoke() {
    if (busy_ || !scope_) return;
    // The revoke gets its own identifier, separate from the inspection request it may interrupt.
    const auto requestID = newRevokeRequestID();
    setBusy(true);
    struct Revoked {
        std::exception_ptr error;
        Listing listing;
    };
    GuiWorker::run(
        this,
        [runtime = runtime_, scope = *scope_, requestID] {
            Revoked revoked;
            try {
                (void)runtime->revoke(scope, requestID, requestID);
            } catch (...) {
                revoked.error = std::current_exception();
                // Leaves before the listing. The GUI side then only sets the error text, so a held
                // request and its approval offer survive a failed revoke.
                return revoked;
            }
            revoked.listing = listPending(*runtime);
            return revoked;
        },
        [this](Revoked revoked) {
            busy_ = false;
            if (revoked.error) {
                fail(revoked.error);
            } else {
                awaitingPermission_ = false;
                // Dropping the identifiers makes the next inspect start a new request, while
                // scope_ stays so the same folder can be inspected again.
                pendingRequestID_.reset();
                pendingCorrelationID_.reset();
                receipt_.reset();
                errorMessage_.reset();
                message_ = StudioViewKit::text(revokedMessage);
                applyPending(revoked.listing.list, revoked.listing.error);
            }
            Q_EMIT busyChanged();
            Q_EMIT changed();
        });
}

} // namespace tavrix
