/*
 * Carries one model attempt from a caller's request to a verified result. Approval is prepared and
 * confirmed first; begin then authorizes the request, reserves it in the journal, checks again and
 * has the broker start the process. After that poll watches the process, and only an end observed
 * in full leads to verification or to a recorded closed state; cancel asks for an early end. The
 * object accepts a single request in its life, and request_ being set marks that moment. The
 * public operations take lock_, and the methods whose names end in Locked expect it to be held
 * already.
 */
#include "runtime/drumo/NativeDrumoModelAttemptRuntime.hpp"

#include "runtime/broker/NativePrivacyPolicyStore.hpp"
#include "runtime/broker/NativeTaskExecutionBrokerError.hpp"
#include "runtime/drumo/NativeDrumoModelBytes.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/OutsideJSON.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <utility>

namespace tavrix {
namespace {

using DrumoModelAttemptFailure = NativeDrumoModelAttemptError;
using DrumoModelAttemptState = NativeDrumoModelAttemptState;

[[noreturn]] void drumoModelAttemptRefuse(DrumoModelAttemptFailure failure) { fail(failure); }

// Running and held are the states left out. In poll a true answer without an observed termination
// is what moves the attempt to terminationUnconfirmed.
bool isClosedBrokerState(NativeTaskExecutionState state) {
    return state == NativeTaskExecutionState::succeeded || state == NativeTaskExecutionState::failed ||
           state == NativeTaskExecutionState::timedOut || state == NativeTaskExecutionState::cancelled;
}

// The closed state recorded once the end of a process the broker reports closed is observed;
// a success whose end was not observed in full never counts as one.
DrumoModelAttemptState awaitedState(NativeTaskExecutionState state) {
    // Both callers pass closed states only, so the default stands for failed and for succeeded. A
    // process reported succeeded while its stderr is still open is therefore awaited as failed.
    switch (state) {
    case NativeTaskExecutionState::timedOut:
        return DrumoModelAttemptState::timedOut;
    case NativeTaskExecutionState::cancelled:
        return DrumoModelAttemptState::cancelled;
    default:
        return DrumoModelAttemptState::failed;
    }
}

bool inRange(std::int64_t value, std::int64_t low, std::int64_t high) { return value >= low && value <= high; }

// Every refusal gives the same invalidRequest, so a caller cannot tell from the error which field
// was wrong. The limits include both ends: a timeout of 0 seconds is refused, 1 second and
// maximumTimeoutSeconds itself are accepted.
void validate(const NativeDrumoModelAttemptRequest& request) {
    const auto& binding = request.binding;
    // The prompt is hashed here and compared with the digest in the binding, so a binding cannot
    // be paired with a prompt it was not made for. The prior output digest may be absent, but when
    // present it must be well formed.
    const bool valid =
        NativeDrumoModelBytes::validID(binding.runID) && NativeDrumoModelBytes::validID(binding.taskID) &&
        NativeDrumoModelBytes::validID(binding.target) &&
        inRange(binding.attempt, 1, NativeDrumoModelAttemptRuntime::maximumAttempt) &&
        NativeDrumoModelBytes::sha256(std::string_view(request.prompt)) == binding.promptSHA256 &&
        NativeDrumoModelBytes::isStandardAbsolutePath(request.workingDirectory) &&
        NativeDrumoModelBytes::validSHA256(binding.promptSHA256) &&
        NativeDrumoModelBytes::validSHA256(request.corpusReceiptSHA256) &&
        NativeDrumoModelBytes::validSHA256(request.sourceExcerptSHA256) &&
        NativeDrumoModelBytes::validSHA256(request.codeSnapshotSHA256) &&
        NativeDrumoModelBytes::validSHA256(request.executionProfileSHA256) &&
        (!request.priorOutputSHA256 || NativeDrumoModelBytes::validSHA256(*request.priorOutputSHA256)) &&
        !unicode::isBlank(request.prompt) &&
        request.prompt.size() <= NativeDrumoModelAttemptRuntime::maximumPromptBytes &&
        inRange(request.limits.timeoutSeconds, 1, NativeDrumoModelAttemptRuntime::maximumTimeoutSeconds) &&
        inRange(request.limits.stdoutLimitBytes, 1, NativeDrumoModelAttemptRuntime::maximumOutputBytes) &&
        inRange(request.limits.stderrLimitBytes, 1, NativeDrumoModelAttemptRuntime::maximumOutputBytes);
    if (!valid) drumoModelAttemptRefuse(DrumoModelAttemptFailure::invalidRequest);
}

// Covers the whole request, unlike the reservation identifier. Two requests that differ only in
// their prompt share one attempt identifier but have different digests, which is how the journal
// can tell them apart.
std::string requestDigestOf(const NativeDrumoModelAttemptRequest& request) {
    return NativeDrumoModelBytes::digest(request.toJSON());
}

// A text made only of blanks does not count as an issue, so it cannot stand in for the reason a
// verdict needs.
bool isEvidenceIssue(const nlohmann::json& issue) {
    return issue.is_string() && !unicode::isBlank(issue.get_ref<const std::string&>());
}

// Equal size plus the presence of each key means there are no others, provided the keys given are
// distinct. An object with artifact, review and one extra member has size 3 against 2 and is
// refused.
bool hasExactlyKeys(const nlohmann::json& object, std::initializer_list<std::string_view> keys) {
    if (!object.is_object() || object.size() != keys.size()) return false;
    return std::all_of(keys.begin(), keys.end(), [&](std::string_view key) { return object.contains(key); });
}

} // namespace

// A null authority, journal or verifier is accepted here and refused later by begin with its own
// error. The profile source has no such check and must not be null. The broker and this object
// share the one clock.
NativeDrumoModelAttemptRuntime::NativeDrumoModelAttemptRuntime(
    std::shared_ptr<NativeTaskExecutionProcessDriver> driver,
    std::shared_ptr<const NativeDrumoExecutionProfileSource> profileSource,
    std::shared_ptr<NativeDrumoModelAttemptAuthority> authority,
    std::shared_ptr<NativeDrumoModelAttemptJournal> journal, std::shared_ptr<NativeDrumoModelOutputVerifier> verifier,
    std::shared_ptr<NativeTaskExecutionApprovalAuthorityRuntime> approvalAuthority, std::shared_ptr<const Clock> clock)
    : broker_(std::move(driver), clock, NativePrivacyPolicyStore(),
              NativeTaskExecutionApprovalPolicy::requireExplicitApproval, std::move(approvalAuthority)),
      executionProfileSource_(std::move(profileSource)), authority_(std::move(authority)), journal_(std::move(journal)),
      verifier_(std::move(verifier)), clock_(std::move(clock)) {}

// Expiry tests, event timestamps and verifiedAt all read time through here, so a supplied clock
// governs them together; a null clock means the system clock.
WallTime NativeDrumoModelAttemptRuntime::now() const { return clock_ ? clock_->now() : SystemClock::shared().now(); }

NativeDrumoModelAttemptSnapshot NativeDrumoModelAttemptRuntime::snapshot() const {
    std::lock_guard guard(lock_);
    return snapshotLocked();
}

// The binding appears only once begin has accepted a request. A begin refused earlier, for example
// for a missing approval, can leave the state blocked with no binding.
NativeDrumoModelAttemptSnapshot NativeDrumoModelAttemptRuntime::snapshotLocked() const {
    NativeDrumoModelAttemptSnapshot snapshot;
    snapshot.state = state_;
    if (request_) snapshot.binding = request_->binding;
    snapshot.processReceipt = processReceipt_;
    snapshot.verifiedReceipt = verifiedReceipt_;
    snapshot.canonicalOutputJSON = canonicalOutput_;
    return snapshot;
}

// Preparation, confirmation and begin all derive their task here, so the same request leads to the
// same approval scope each time. Each call validates the request and reads the driver's profile
// afresh, and a profile other than the one named in the request is refused.
NativeTaskExecutionRequest
NativeDrumoModelAttemptRuntime::executionTask(const NativeDrumoModelAttemptRequest& request) const {
    validate(request);
    if (executionProfileSource_->executionProfileSHA256() != request.executionProfileSHA256) {
        drumoModelAttemptRefuse(DrumoModelAttemptFailure::invalidRequest);
    }
    NativeTaskExecutionRequest task;
    // The broker knows the run by this identifier, which is why lookup, poll and cancel can later
    // be called with the attempt identifier.
    task.taskID = request.binding.reservationID();
    task.correlationID = request.binding.runID;
    // Two requests with the same binding but different limits would share the task identifier; the
    // full request digest gives them different keys.
    task.idempotencyKey = "drumo-request-" + requestDigestOf(request);
    task.provider = NativeTaskExecutionProvider::codex;
    task.prompt = request.prompt;
    task.workingDirectory = request.workingDirectory;
    task.limits = request.limits;
    task.model = NativeTaskExecutionModel::gpt6Astra;
    task.commandProfile = NativeTaskExecutionCommandProfile::drumoRestrictedJSON;
    return task;
}

NativeTaskExecutionApprovalScope
NativeDrumoModelAttemptRuntime::prepareApproval(const NativeDrumoModelAttemptRequest& request) {
    std::lock_guard guard(lock_);
    // Approval belongs to the time before acceptance. Once begin has accepted a request, neither a
    // preparation nor a confirmation is taken by this object.
    if (request_) drumoModelAttemptRefuse(DrumoModelAttemptFailure::invalidTransition);
    return broker_.approvalAuthority()->prepare(executionTask(request));
}

void NativeDrumoModelAttemptRuntime::confirmApproval(const NativeTaskExecutionApprovalScope& scope,
                                                     const NativeDrumoModelAttemptRequest& request) {
    std::lock_guard guard(lock_);
    if (request_) drumoModelAttemptRefuse(DrumoModelAttemptFailure::invalidTransition);
    // The scope is rebuilt from the request and compared before the broker is told anything, so a
    // confirmation prepared for one task cannot be applied to another.
    if (NativeTaskExecutionApprovalScope::bind(executionTask(request)) != scope) {
        fail(NativeTaskExecutionApprovalAuthorityError::scopeMismatch);
    }
    // A grant written but not confirmed on disk stands (the broker takes it as landed).
    broker_.confirmApproval(scope);
}

void NativeDrumoModelAttemptRuntime::cancelApprovalPreparation(const NativeTaskExecutionApprovalScope& scope) {
    std::lock_guard guard(lock_);
    broker_.approvalAuthority()->cancelPreparation(scope);
}

// Dereferences context_ and requestDigest_, so both must be set before the call. The two receipts
// are left empty for the caller to fill in.
NativeDrumoModelAttemptEvent NativeDrumoModelAttemptRuntime::eventLocked(DrumoModelAttemptState state,
                                                                         std::string phase) const {
    NativeDrumoModelAttemptEvent event;
    event.attemptID = context_->attemptID;
    event.requestDigest = *requestDigest_;
    event.state = state;
    event.phase = std::move(phase);
    event.timestamp = now();
    return event;
}

// Blocks without a journal event, for refusals up to and including the first append. Before
// acceptance request_ is still empty, so the caller can, for instance, confirm the approval and
// call begin again on the same object.
void NativeDrumoModelAttemptRuntime::blockLocked(DrumoModelAttemptFailure error) {
    state_ = DrumoModelAttemptState::blocked;
    drumoModelAttemptRefuse(error);
}

// Used once a reservation is on record, so that the journal shows why it led to no process. The
// given error reaches the caller only if the event was written; otherwise journalIntegrityFailure
// replaces it. The state is blocked in both cases.
void NativeDrumoModelAttemptRuntime::blockAfterReservationLocked(std::string_view phase, std::exception_ptr error) {
    state_ = DrumoModelAttemptState::blocked;
    if (!requestDigest_ || !context_ || !journal_)
        drumoModelAttemptRefuse(DrumoModelAttemptFailure::journalIntegrityFailure);
    try {
        journal_->append(eventLocked(DrumoModelAttemptState::blocked, std::string(phase)));
    } catch (...) {
        drumoModelAttemptRefuse(DrumoModelAttemptFailure::journalIntegrityFailure);
    }
    std::rethrow_exception(error);
}

void NativeDrumoModelAttemptRuntime::blockAfterReservationLocked(std::string_view phase,
                                                                 DrumoModelAttemptFailure error) {
    blockAfterReservationLocked(phase, std::make_exception_ptr(Error<DrumoModelAttemptFailure>(error)));
}

// Runs once after the reservation and once after the second authorization, since the driver's
// profile may have changed during the calls in between. An exception from the profile source is
// recorded as a block and then passed on unchanged.
void NativeDrumoModelAttemptRuntime::profileRecheckLocked(std::string_view phase) {
    std::string current;
    try {
        current = executionProfileSource_->executionProfileSHA256();
    } catch (...) {
        blockAfterReservationLocked(phase, std::current_exception());
    }
    if (current != request_->executionProfileSHA256)
        blockAfterReservationLocked(phase, DrumoModelAttemptFailure::invalidRequest);
}

// Closes the attempt as failed rather than blocked, because the launch itself was tried. The
// caller sees invalidTransition whatever the broker threw, or journalIntegrityFailure if the event
// could not be written.
void NativeDrumoModelAttemptRuntime::appendProcessStartFailureLocked() {
    state_ = DrumoModelAttemptState::failed;
    if (!requestDigest_ || !context_ || !journal_)
        drumoModelAttemptRefuse(DrumoModelAttemptFailure::journalIntegrityFailure);
    try {
        journal_->append(eventLocked(DrumoModelAttemptState::failed, "process_start_failed"));
    } catch (...) {
        drumoModelAttemptRefuse(DrumoModelAttemptFailure::journalIntegrityFailure);
    }
    drumoModelAttemptRefuse(DrumoModelAttemptFailure::invalidTransition);
}

// An exit code alone is not enough: a process with exit code 0 whose stderr has not reached its
// end still gives false, as output may be outstanding. An entry without a process also gives
// false, so an end is never assumed.
bool NativeDrumoModelAttemptRuntime::terminationObservedLocked(const std::string& attemptID) const {
    const auto& entry = broker_.lookup(attemptID);
    if (!entry.process) return false;
    const auto process = entry.process->snapshot();
    return !process.isRunning && process.exitCode.has_value() && process.stdoutEOF && process.stderrEOF &&
           !process.cleanupIncomplete;
}

NativeDrumoModelAttemptSnapshot NativeDrumoModelAttemptRuntime::begin(const NativeDrumoModelAttemptRequest& request) {
    std::lock_guard guard(lock_);
    // 1-2: a repeated begin with the accepted request is a read.
    std::string digest;
    // The digest is taken before anything else because the replay test below needs it; a request
    // that cannot be encoded is refused as invalid without changing the state.
    try {
        digest = requestDigestOf(request);
    } catch (...) {
        drumoModelAttemptRefuse(DrumoModelAttemptFailure::invalidRequest);
    }
    if (request_) {
        // A replay returns the present state without validating or launching again. After a block
        // that followed acceptance, the same request returns a blocked snapshot instead of
        // throwing, while a request with another prompt gets requestConflict.
        if (*request_ == request && requestDigest_ == digest) return snapshotLocked();
        drumoModelAttemptRefuse(DrumoModelAttemptFailure::requestConflict);
    }
    // 3-4: the task, then the collaborators.
    const auto task = executionTask(request);
    if (!authority_) blockLocked(DrumoModelAttemptFailure::authorityUnavailable);
    if (!journal_) blockLocked(DrumoModelAttemptFailure::journalUnavailable);
    if (!verifier_) blockLocked(DrumoModelAttemptFailure::verifierUnavailable);
    // 5-6: the attempt identifier and the person's approval.
    std::string attemptID;
    try {
        attemptID = request.binding.reservationID();
    } catch (...) {
        blockLocked(DrumoModelAttemptFailure::invalidRequest);
    }
    // This only asks whether the grant exists and does not spend it. Asking before the reservation
    // means a missing approval uses up neither the journal record nor this object.
    if (!broker_.approvalAuthority()->isConfirmed(task)) blockLocked(DrumoModelAttemptFailure::approvalRequired);
    // 7-9: the context and the first authorization.
    NativeDrumoModelAttemptContext context{std::string(actionID),
                                           std::string(permissionID),
                                           attemptID,
                                           digest,
                                           request,
                                           NativeTaskExecutionBrokerRuntime::argv(task)};
    // The context includes the request and the exact command arguments, so an authorization that
    // repeats this digest is tied to this command and not merely to the attempt's name.
    std::string contextDigest;
    try {
        contextDigest = NativeDrumoModelBytes::digest(context.toJSON());
    } catch (...) {
        blockLocked(DrumoModelAttemptFailure::invalidRequest);
    }
    std::optional<NativeDrumoPellixExistingAuthorization> granted;
    // An error the authority raises in this module's own error type keeps its code; anything else
    // it throws becomes authorizationRejected.
    try {
        granted = authority_->authorization(context);
    } catch (const Error<DrumoModelAttemptFailure>& error) {
        blockLocked(error.code());
    } catch (...) {
        blockLocked(DrumoModelAttemptFailure::authorizationRejected);
    }
    // The expiry must lie strictly after the present: an authorization that expires at second 100
    // is refused when the clock reads 100.
    if (!granted || !NativeDrumoModelBytes::validID(granted->reference) || granted->contextDigest != contextDigest ||
        !(granted->expiresAt > now())) {
        blockLocked(DrumoModelAttemptFailure::authorizationRejected);
    }
    // 10: accepted; from here on begin with this request replays.
    request_ = request;
    // Set before the reservation is tried, because the event written next needs the digest and
    // context. A failed reservation therefore still ties this object to the request.
    requestDigest_ = digest;
    context_ = context;
    authorization_ = granted;
    // 11-12: reservation.
    bool reserved = false;
    // The reservation comes before any launch, so a process can only start under an identifier the
    // journal already holds.
    try {
        reserved = journal_->reserve(attemptID, digest);
    } catch (const Error<DrumoModelAttemptFailure>& error) {
        blockLocked(error.code());
    } catch (...) {
        blockLocked(DrumoModelAttemptFailure::journalIntegrityFailure);
    }
    // False means that an earlier reservation holds this request. Going on would risk a second
    // process for the same attempt, so the call stops here.
    if (!reserved) blockLocked(DrumoModelAttemptFailure::alreadyReserved);
    state_ = DrumoModelAttemptState::reserved;
    try {
        journal_->append(eventLocked(DrumoModelAttemptState::reserved, "start_reserved"));
    } catch (...) {
        blockLocked(DrumoModelAttemptFailure::journalIntegrityFailure);
    }
    // 13-17: everything is checked again after the reservation.
    profileRecheckLocked("execution_scope_rejected_after_reservation");
    // The grant may have gone since the first look, while the authority and the journal were being
    // called.
    bool stillApproved = false;
    try {
        stillApproved = broker_.approvalAuthority()->isConfirmed(task);
    } catch (...) {
        blockAfterReservationLocked("execution_scope_rejected_after_reservation", std::current_exception());
    }
    if (!stillApproved)
        blockAfterReservationLocked("execution_scope_rejected_after_reservation",
                                    DrumoModelAttemptFailure::approvalRequired);
    std::optional<NativeDrumoPellixExistingAuthorization> second;
    // Unlike the first request for authorization, an exception here counts as no answer, whatever
    // its code, and ends in authorizationRejected with a journal event.
    try {
        second = authority_->authorization(context);
    } catch (...) {
        second.reset();
    }
    // The reference must be the one granted first, so an authorization issued anew in the meantime
    // is not accepted in its place. The expiry may differ, as long as it is still ahead.
    if (!second || second->reference != granted->reference || second->contextDigest != contextDigest ||
        !(second->expiresAt > now())) {
        blockAfterReservationLocked("authorization_rejected_after_reservation",
                                    DrumoModelAttemptFailure::authorizationRejected);
    }
    authorization_ = second;
    profileRecheckLocked("execution_profile_rejected_after_authorization");
    // Reading the profile took time, so the expiry is tested once more as the last check before
    // the launch.
    if (!authorization_ || !(authorization_->expiresAt > now())) {
        blockAfterReservationLocked("authorization_expired_before_launch",
                                    DrumoModelAttemptFailure::authorizationRejected);
    }
    // 18: only the broker spawns the process, spending the person's grant.
    NativeTaskExecutionReceipt started;
    try {
        started = broker_.start(task);
    } catch (const Error<NativeTaskExecutionBrokerError>& error) {
        // The broker's two approval errors mean it refused the grant, so the attempt is blocked.
        // Its other errors count as a failed start.
        if (error.code() == NativeTaskExecutionBrokerError::approvalRequired ||
            error.code() == NativeTaskExecutionBrokerError::approvalScopeMismatch) {
            blockAfterReservationLocked("broker_approval_rejected_before_launch",
                                        DrumoModelAttemptFailure::approvalRequired);
        }
        appendProcessStartFailureLocked();
    } catch (...) {
        appendProcessStartFailureLocked();
    }
    // 19-20: a run is never left running unrecorded.
    processReceipt_ = started;
    // Set before the running event is written: if that write fails and the end of the process is
    // not seen, poll still needs this flag to follow the process to its end.
    processStarted_ = true;
    state_ = DrumoModelAttemptState::running;
    auto event = eventLocked(DrumoModelAttemptState::running, "process_started");
    event.processReceipt = started;
    try {
        journal_->append(event);
    } catch (...) {
        // The process is live but the journal has no record of it running, so it is cancelled at
        // once. If the cancel throws, processReceipt_ keeps the receipt from the start.
        try {
            processReceipt_ = broker_.cancel(attemptID);
        } catch (...) {
            // The attempt fails either way; a process the broker cannot cancel is left to its own end.
            noteDroppedError("drumo attempt cancel");
        }
        // The result is failed and not cancelled, since nobody asked for a cancel. If the end is
        // not yet observed, a later poll closes the attempt with this state.
        awaitingTermination_ = DrumoModelAttemptState::failed;
        bool observed = false;
        try {
            observed = processReceipt_->exitCode.has_value() && terminationObservedLocked(attemptID);
        } catch (...) {
            // Unobserved termination: the attempt waits for it below.
            noteDroppedError("drumo attempt termination");
        }
        if (observed) {
            state_ = DrumoModelAttemptState::failed;
            drumoModelAttemptRefuse(DrumoModelAttemptFailure::journalIntegrityFailure);
        }
        state_ = DrumoModelAttemptState::terminationUnconfirmed;
        drumoModelAttemptRefuse(DrumoModelAttemptFailure::terminationUnconfirmed);
    }
    return snapshotLocked();
}

// Callers set state_ before calling, and a failed write may then replace it. An attempt just
// closed as cancelled whose event cannot be written ends as failed.
void NativeDrumoModelAttemptRuntime::appendTerminalLocked(const NativeTaskExecutionReceipt& receipt,
                                                          DrumoModelAttemptState state, std::string_view phase) {
    const auto journalFailed = [&] {
        // An unconfirmed termination keeps its state even when the write fails, because poll
        // accepts that state and can still observe the end; failed would shut that way.
        if (state != DrumoModelAttemptState::terminationUnconfirmed) state_ = DrumoModelAttemptState::failed;
        drumoModelAttemptRefuse(DrumoModelAttemptFailure::journalIntegrityFailure);
    };
    if (!requestDigest_ || !context_ || !journal_) journalFailed();
    auto event = eventLocked(state, std::string(phase));
    event.processReceipt = receipt;
    try {
        journal_->append(event);
    } catch (...) {
        journalFailed();
    }
}

NativeDrumoModelAttemptSnapshot NativeDrumoModelAttemptRuntime::poll() {
    std::lock_guard guard(lock_);
    // Only running and terminationUnconfirmed can be polled. Once the attempt is closed, its
    // result is read through snapshot or a repeated begin.
    if (!request_ || !requestDigest_ || !processStarted_ ||
        (state_ != DrumoModelAttemptState::running && state_ != DrumoModelAttemptState::terminationUnconfirmed)) {
        drumoModelAttemptRefuse(DrumoModelAttemptFailure::invalidTransition);
    }
    const auto unconfirmed = [&] {
        // A result already awaited is kept: if cancel set cancelled and the broker then fails to
        // answer a poll, the attempt still closes as cancelled. This path writes no event.
        if (!awaitingTermination_) awaitingTermination_ = DrumoModelAttemptState::failed;
        state_ = DrumoModelAttemptState::terminationUnconfirmed;
        drumoModelAttemptRefuse(DrumoModelAttemptFailure::terminationUnconfirmed);
    };
    std::string attemptID;
    NativeTaskExecutionReceipt receipt;
    try {
        attemptID = request_->binding.reservationID();
        receipt = broker_.poll(attemptID);
    } catch (...) {
        unconfirmed();
    }
    processReceipt_ = receipt;
    if (receipt.exitCode && terminationObservedLocked(attemptID)) {
        // An end that was once unconfirmed is never verified as a success. Suppose exit code 0 is
        // reported with stderr open: the first poll awaits failed, and a later one that sees both
        // streams ended closes the attempt as failed, even though the receipt says succeeded.
        if (state_ == DrumoModelAttemptState::terminationUnconfirmed) {
            const auto closed = awaitingTermination_.value_or(DrumoModelAttemptState::failed);
            awaitingTermination_.reset();
            state_ = closed;
            appendTerminalLocked(receipt, closed, "process_reconciled");
            return snapshotLocked();
        }
        switch (receipt.state) {
        case NativeTaskExecutionState::succeeded:
            // Truncation of either stream is enough to refuse, even when stdout is whole, and a
            // blank stdout leaves nothing to verify.
            if (!receipt.stdout_.truncated && !receipt.stderr_.truncated && !unicode::isBlank(receipt.stdout_.text)) {
                return verifyAndPublishLocked(*request_, *requestDigest_, receipt);
            }
            state_ = DrumoModelAttemptState::failed;
            appendTerminalLocked(receipt, DrumoModelAttemptState::failed, "incomplete_output");
            // Control never gets past this call, which is why no break separates it from the next
            // case.
            drumoModelAttemptRefuse(DrumoModelAttemptFailure::incompleteOutput);
        case NativeTaskExecutionState::failed:
        case NativeTaskExecutionState::timedOut:
        case NativeTaskExecutionState::cancelled:
            state_ = awaitedState(receipt.state);
            appendTerminalLocked(receipt, state_, "process_terminal");
            break;
        // The broker has not closed the task yet although the process has ended, so the attempt
        // stays running and a later poll decides.
        case NativeTaskExecutionState::running:
        case NativeTaskExecutionState::held:
            break;
        }
        return snapshotLocked();
    }
    // The test on state_ makes this happen once: further polls that still see no end leave the
    // journal alone and return the same state.
    if (isClosedBrokerState(receipt.state) && state_ != DrumoModelAttemptState::terminationUnconfirmed) {
        awaitingTermination_ = awaitedState(receipt.state);
        state_ = DrumoModelAttemptState::terminationUnconfirmed;
        appendTerminalLocked(receipt, DrumoModelAttemptState::terminationUnconfirmed, "termination_unconfirmed");
    }
    return snapshotLocked();
}

NativeDrumoModelAttemptSnapshot NativeDrumoModelAttemptRuntime::cancel() {
    std::lock_guard guard(lock_);
    // A second cancel is refused once the first has moved the state on; an unconfirmed end is
    // followed up with poll.
    if (!request_ || !requestDigest_ || !processStarted_ || state_ != DrumoModelAttemptState::running)
        drumoModelAttemptRefuse(DrumoModelAttemptFailure::invalidTransition);
    std::string attemptID;
    NativeTaskExecutionReceipt receipt;
    try {
        attemptID = request_->binding.reservationID();
        receipt = broker_.cancel(attemptID);
    } catch (...) {
        // With no answer from the broker, the process may still be running. Nothing is journaled
        // here; the event follows when poll observes the end.
        awaitingTermination_ = DrumoModelAttemptState::cancelled;
        state_ = DrumoModelAttemptState::terminationUnconfirmed;
        drumoModelAttemptRefuse(DrumoModelAttemptFailure::terminationUnconfirmed);
    }
    processReceipt_ = receipt;
    // The broker's reported state is not consulted, so a process that finishes with exit code 0
    // just as the cancel arrives is still recorded as cancelled.
    awaitingTermination_ = DrumoModelAttemptState::cancelled;
    const bool observed = terminationObservedLocked(attemptID);
    if (receipt.exitCode && observed) {
        state_ = DrumoModelAttemptState::cancelled;
        awaitingTermination_.reset();
    } else {
        state_ = DrumoModelAttemptState::terminationUnconfirmed;
    }
    // The same phase is written whether the end was observed or not; a reader of the journal must
    // look at the event's state to tell the two apart.
    appendTerminalLocked(receipt, state_, "cancel_requested");
    return snapshotLocked();
}

// The caller gets invalidVerifiedOutput only when the refusal was recorded; a failed write throws
// journalIntegrityFailure first.
void NativeDrumoModelAttemptRuntime::refuseVerificationLocked(const NativeTaskExecutionReceipt& receipt,
                                                              std::string_view phase) {
    state_ = DrumoModelAttemptState::failed;
    appendTerminalLocked(receipt, DrumoModelAttemptState::failed, phase);
    drumoModelAttemptRefuse(DrumoModelAttemptFailure::invalidVerifiedOutput);
}

NativeDrumoModelAttemptSnapshot
NativeDrumoModelAttemptRuntime::verifyAndPublishLocked(const NativeDrumoModelAttemptRequest& request,
                                                       const std::string& requestDigest,
                                                       const NativeTaskExecutionReceipt& processReceipt) {
    if (!verifier_ || !context_ || !authorization_) {
        state_ = DrumoModelAttemptState::failed;
        drumoModelAttemptRefuse(DrumoModelAttemptFailure::verifierUnavailable);
    }
    std::optional<NativeDrumoVerifiedModelOutput> output;
    try {
        output = verifier_->verify(*context_, processReceipt);
    } catch (...) {
        refuseVerificationLocked(processReceipt, "verifier_rejected");
    }
    // The verifier's answer is tested again here for its model, its evidence reference and the
    // form of its JSON, so returning without an exception does not by itself make a success.
    if (output->observedModel != verifiedModel || !NativeDrumoModelBytes::validID(output->evidenceReference) ||
        !validCanonicalOutput(output->canonicalOutputJSON, request.binding.role)) {
        refuseVerificationLocked(processReceipt, "invalid_verified_output");
    }
    std::string contextDigest;
    try {
        // context_ has not changed since begin, so this gives the digest the authorization was
        // granted for and links the receipt to it.
        contextDigest = NativeDrumoModelBytes::digest(context_->toJSON());
    } catch (...) {
        refuseVerificationLocked(processReceipt, "invalid_verification_context");
    }
    NativeDrumoModelAttemptReceipt verified;
    verified.binding = request.binding;
    verified.attemptID = context_->attemptID;
    verified.contextDigest = contextDigest;
    verified.authorizationReference = authorization_->reference;
    verified.observationReference = output->evidenceReference;
    verified.observedModel = output->observedModel;
    // Two digests are kept: one of the stdout text as the process receipt holds it, one of the
    // verifier's canonical bytes. Together they link the published result to the output it came
    // from.
    verified.rawOutputSHA256 = NativeDrumoModelBytes::sha256(std::string_view(processReceipt.stdout_.text));
    verified.outputSHA256 = NativeDrumoModelBytes::sha256(ByteView(output->canonicalOutputJSON));
    verified.processReceipt = processReceipt;
    verified.verifiedAt = now();
    if (!journal_) {
        state_ = DrumoModelAttemptState::failed;
        drumoModelAttemptRefuse(DrumoModelAttemptFailure::journalUnavailable);
    }
    NativeDrumoModelAttemptEvent event;
    event.attemptID = context_->attemptID;
    event.requestDigest = requestDigest;
    event.state = DrumoModelAttemptState::succeeded;
    event.phase = "verified_succeeded";
    event.timestamp = now();
    event.processReceipt = processReceipt;
    event.verifiedReceipt = verified;
    // The success is written before any of it becomes visible. If the write fails, the snapshot
    // shows failed, with neither the verified receipt nor the canonical output.
    try {
        journal_->append(event);
    } catch (...) {
        state_ = DrumoModelAttemptState::failed;
        drumoModelAttemptRefuse(DrumoModelAttemptFailure::journalIntegrityFailure);
    }
    canonicalOutput_ = output->canonicalOutputJSON;
    verifiedReceipt_ = verified;
    state_ = DrumoModelAttemptState::succeeded;
    return snapshotLocked();
}

// Checks the outer form only: the artifact must be an object, but its members are not examined.
// Empty input is refused, and a size equal to the maximum is accepted.
bool NativeDrumoModelAttemptRuntime::validCanonicalOutput(ByteView bytes, NativeDrumoPellixReviewRole role) {
    if (bytes.empty() || bytes.size() > maximumCanonicalOutputBytes) return false;
    const auto text = toString(bytes);
    if (!unicode::isValidUtf8(text)) return false;
    // The platform reader's nesting bound: the walks over the document below recurse.
    const auto document = OutsideJSON::parse(text, PlatformJSON::maximumDepth);
    if (document.is_discarded() || !hasExactlyKeys(document, {"artifact", "review"})) return false;
    if (!document.at("artifact").is_object()) return false;
    const auto& review = document.at("review");
    // An analyst's output must still contain the review key, with null as its value; leaving the
    // key out already failed the test of the keys above.
    if (role == NativeDrumoPellixReviewRole::analyst) return review.is_null();
    if (!hasExactlyKeys(review, {"verdict", "issues"})) return false;
    const auto& verdict = review.at("verdict");
    const auto& issues = review.at("issues");
    if (!verdict.is_string() || !issues.is_array()) return false;
    const auto& word = verdict.get_ref<const std::string&>();
    // The match is exact, so a capitalised verdict is refused.
    if (word != "accept" && word != "revise" && word != "reject") return false;
    if (!std::all_of(issues.begin(), issues.end(), isEvidenceIssue)) return false;
    // A verdict of revise or reject needs at least one issue: revise with an empty list is
    // refused, while accept passes with or without issues.
    return word == "accept" || !issues.empty();
}

} // namespace tavrix
