/*
 * Drives a plan, approve and observe cycle for replacing one file, and publishes each step through
 * signals. A setter stores a value only when it differs, then emits the field's own signal and
 * `changed`. prepare, approve and inspect raise the busy flag, hand copies of their input to the
 * service and finish in a callback that lowers the flag last. The plan callback is tied to the
 * generation token, while the approve and inspect callbacks report whatever the token is by then.
 */
#include "app/workspace/StudioFileRecoveryModel.hpp"

#include <utility>

namespace tavrix {

namespace {

std::filesystem::path pathOf(const QString& text) { return std::filesystem::path(text.toStdString()); }

} // namespace

StudioFileRecoveryModel::StudioFileRecoveryModel(std::shared_ptr<StudioFileRecoveryService> service, QObject* parent)
    : QObject(parent), service_(std::move(service)) {}

// Listeners hear of the new path while the old plan is still in place; invalidate then drops that
// plan with signals of its own. Without the early return, writing back the same text would cost
// the person the plan shown.
void StudioFileRecoveryModel::setPath(QString& field, const QString& value, void (StudioFileRecoveryModel::*signal)()) {
    if (value == field) return;
    field = value;
    Q_EMIT(this->*signal)();
    Q_EMIT changed();
    invalidate();
}

void StudioFileRecoveryModel::setWorkspace(const QString& value) {
    setPath(workspace_, value, &StudioFileRecoveryModel::workspaceChanged);
}

void StudioFileRecoveryModel::setTarget(const QString& value) {
    setPath(target_, value, &StudioFileRecoveryModel::targetChanged);
}

void StudioFileRecoveryModel::setReplacement(const QString& value) {
    setPath(replacement_, value, &StudioFileRecoveryModel::replacementChanged);
}

void StudioFileRecoveryModel::setWritersStopped(bool value) {
    if (value == writersStopped_) return;
    writersStopped_ = value;
    Q_EMIT writersStoppedChanged();
    Q_EMIT changed();
}

void StudioFileRecoveryModel::invalidate() {
    // Renewed before any signal goes out. If the workspace changes from `/a` to `/b` while a plan
    // for `/a` is being made, that plan returns with the old token and is dropped.
    generation_ = Uuid::random();
    setProposal(std::nullopt);
    setWritersStopped(false);
}

void StudioFileRecoveryModel::prepare() {
    if (busy_) return;
    // Runs before the path check, so a refused request leaves no older plan to approve. The token
    // is read only afterwards; read earlier, it would not match and the request's own plan would
    // be dropped.
    invalidate();
    if (!workspace_.startsWith(QLatin1Char('/')) || !replacement_.startsWith(QLatin1Char('/'))) {
        setMessage(absolutePathMessage);
        return;
    }
    const Uuid token = generation_;
    setBusy(true);
    service_->prepare(this, pathOf(workspace_), target_.toStdString(), pathOf(replacement_),
                      [this, token](StudioFileRecoveryResult<NativeScopedFileRecoveryProposal> result) {
                          if (generation_ == token) {
                              if (result.value) {
                                  setProposal(std::move(result.value));
                                  setMessage(plannedMessage);
                              } else {
                                  setMessage(planFailedMessage);
                              }
                          }
                          // Outside the token check: a dropped plan must still end the busy state,
                          // or prepare, approve, inspect and cancel would be ignored from then on.
                          setBusy(false);
                      });
}

void StudioFileRecoveryModel::approve() {
    if (busy_ || !writersStopped_ || !proposal_) return;
    // A copy, because the next line destroys the original. With the plan gone first, a listener
    // that calls approve again from one of these signals finds nothing to approve.
    NativeScopedFileRecoveryProposal proposal = *proposal_;
    setProposal(std::nullopt);
    setAttempted(proposal);
    setBusy(true);
    // Kept before the statement is cleared; otherwise the service would be given false.
    const bool statement = writersStopped_;
    setWritersStopped(false);
    // Copied out first: the evaluation order of arguments is not fixed, so reading planDigest
    // beside `std::move(proposal)` could find a string already moved from.
    std::string digest = proposal.planDigest;
    service_->apply(this, std::move(proposal), std::move(digest), statement,
                    [this](StudioFileRecoveryResult<NativeScopedFileRecoveryOutcome> result) {
                        // No token check here: the outcome is reported even when a path was edited
                        // meanwhile, since the file may already have changed.
                        if (!result.value) {
                            setMessage(applyFailedMessage);
                        } else {
                            switch (result.value->status) {
                            case NativeScopedFileRecoveryOutcome::Status::effectVerified:
                                setMessage(verifiedMessage);
                                break;
                            case NativeScopedFileRecoveryOutcome::Status::preconditionRejected:
                                setMessage(rejectedMessage);
                                break;
                            case NativeScopedFileRecoveryOutcome::Status::outcomeUnknown:
                                setMessage(unknownMessage);
                                break;
                            }
                        }
                        setBusy(false);
                    });
}

void StudioFileRecoveryModel::inspect() {
    if (busy_ || !attempted_) return;
    setBusy(true);
    // Root and digest come from the attempted plan, not from the form, so paths edited since then
    // do not redirect the observation.
    service_->inspect(this, attempted_->workspaceRoot, attempted_->planDigest,
                      [this](StudioFileRecoveryResult<NativeScopedFileRecoveryObservation> result) {
                          if (!result.value) {
                              setMessage(inspectFailedMessage);
                          } else {
                              setMessage(result.value->currentPostconditionVerified ? matchesMessage : differsMessage);
                          }
                          setBusy(false);
                      });
}

void StudioFileRecoveryModel::cancel() {
    if (busy_) return;
    invalidate();
    setMessage(cancelledMessage);
}

void StudioFileRecoveryModel::setProposal(std::optional<NativeScopedFileRecoveryProposal> proposal) {
    // Two empty optionals compare equal, so an invalidation with no plan shown emits nothing from
    // here.
    if (proposal == proposal_) return;
    proposal_ = std::move(proposal);
    Q_EMIT proposalChanged();
    Q_EMIT changed();
}

void StudioFileRecoveryModel::setAttempted(std::optional<NativeScopedFileRecoveryProposal> attempted) {
    if (attempted == attempted_) return;
    attempted_ = std::move(attempted);
    Q_EMIT attemptedChanged();
    Q_EMIT changed();
}

void StudioFileRecoveryModel::setBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    Q_EMIT busyChanged();
    Q_EMIT changed();
}

void StudioFileRecoveryModel::setMessage(const char* message) {
    const QString text = QString::fromUtf8(message);
    if (text == message_) return;
    message_ = text;
    Q_EMIT messageChanged();
    Q_EMIT changed();
}

} // namespace tavrix
