// Compiled alone, not in a unity batch: its file-local names clash with other runtime sources.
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

using Failure = NativeDrumoModelAttemptError;
using State = NativeDrumoModelAttemptState;

[[noreturn]] void refuse(Failure failure) { fail(failure); }

bool isClosedBrokerState(NativeTaskExecutionState state) {
    return state == NativeTaskExecutionState::succeeded || state == NativeTaskExecutionState::failed ||
           state == NativeTaskExecutionState::timedOut || state == NativeTaskExecutionState::cancelled;
}

// The closed state recorded once the end of a process the broker reports closed is observed;
// a success whose end was not observed in full never counts as one.
State awaitedState(NativeTaskExecutionState state) {
    switch (state) {
    case NativeTaskExecutionState::timedOut:
        return State::timedOut;
    case NativeTaskExecutionState::cancelled:
        return State::cancelled;
    default:
        return State::failed;
    }
}

bool inRange(std::int64_t value, std::int64_t low, std::int64_t high) { return value >= low && value <= high; }

void validate(const NativeDrumoModelAttemptRequest& request) {
    const auto& binding = request.binding;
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
    if (!valid) refuse(Failure::invalidRequest);
}

std::string requestDigestOf(const NativeDrumoModelAttemptRequest& request) {
    return NativeDrumoModelBytes::digest(request.toJSON());
}

bool isEvidenceIssue(const nlohmann::json& issue) {
    return issue.is_string() && !unicode::isBlank(issue.get_ref<const std::string&>());
}

bool hasExactlyKeys(const nlohmann::json& object, std::initializer_list<std::string_view> keys) {
    if (!object.is_object() || object.size() != keys.size()) return false;
    return std::all_of(keys.begin(), keys.end(), [&](std::string_view key) { return object.contains(key); });
}

} // namespace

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

WallTime NativeDrumoModelAttemptRuntime::now() const { return clock_ ? clock_->now() : SystemClock::shared().now(); }

NativeDrumoModelAttemptSnapshot NativeDrumoModelAttemptRuntime::snapshot() const {
    std::lock_guard guard(lock_);
    return snapshotLocked();
}

NativeDrumoModelAttemptSnapshot NativeDrumoModelAttemptRuntime::snapshotLocked() const {
    NativeDrumoModelAttemptSnapshot snapshot;
    snapshot.state = state_;
    if (request_) snapshot.binding = request_->binding;
    snapshot.processReceipt = processReceipt_;
    snapshot.verifiedReceipt = verifiedReceipt_;
    snapshot.canonicalOutputJSON = canonicalOutput_;
    return snapshot;
}

NativeTaskExecutionRequest
NativeDrumoModelAttemptRuntime::executionTask(const NativeDrumoModelAttemptRequest& request) const {
    validate(request);
    if (executionProfileSource_->executionProfileSHA256() != request.executionProfileSHA256) {
        refuse(Failure::invalidRequest);
    }
    NativeTaskExecutionRequest task;
    task.taskID = request.binding.reservationID();
    task.correlationID = request.binding.runID;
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
    if (request_) refuse(Failure::invalidTransition);
    return broker_.approvalAuthority()->prepare(executionTask(request));
}

void NativeDrumoModelAttemptRuntime::confirmApproval(const NativeTaskExecutionApprovalScope& scope,
                                                     const NativeDrumoModelAttemptRequest& request) {
    std::lock_guard guard(lock_);
    if (request_) refuse(Failure::invalidTransition);
    if (NativeTaskExecutionApprovalScope::bind(executionTask(request)) != scope) {
        fail(NativeTaskExecutionApprovalAuthorityError::scopeMismatch);
    }
    broker_.approvalAuthority()->confirm(scope);
}

void NativeDrumoModelAttemptRuntime::cancelApprovalPreparation(const NativeTaskExecutionApprovalScope& scope) {
    std::lock_guard guard(lock_);
    broker_.approvalAuthority()->cancelPreparation(scope);
}

NativeDrumoModelAttemptEvent NativeDrumoModelAttemptRuntime::eventLocked(State state, std::string phase) const {
    NativeDrumoModelAttemptEvent event;
    event.attemptID = context_->attemptID;
    event.requestDigest = *requestDigest_;
    event.state = state;
    event.phase = std::move(phase);
    event.timestamp = now();
    return event;
}

void NativeDrumoModelAttemptRuntime::blockLocked(Failure error) {
    state_ = State::blocked;
    refuse(error);
}

void NativeDrumoModelAttemptRuntime::blockAfterReservationLocked(std::string_view phase, std::exception_ptr error) {
    state_ = State::blocked;
    if (!requestDigest_ || !context_ || !journal_) refuse(Failure::journalIntegrityFailure);
    try {
        journal_->append(eventLocked(State::blocked, std::string(phase)));
    } catch (...) {
        refuse(Failure::journalIntegrityFailure);
    }
    std::rethrow_exception(error);
}

void NativeDrumoModelAttemptRuntime::blockAfterReservationLocked(std::string_view phase, Failure error) {
    blockAfterReservationLocked(phase, std::make_exception_ptr(Error<Failure>(error)));
}

void NativeDrumoModelAttemptRuntime::profileRecheckLocked(std::string_view phase) {
    std::string current;
    try {
        current = executionProfileSource_->executionProfileSHA256();
    } catch (...) {
        blockAfterReservationLocked(phase, std::current_exception());
    }
    if (current != request_->executionProfileSHA256) blockAfterReservationLocked(phase, Failure::invalidRequest);
}

void NativeDrumoModelAttemptRuntime::appendProcessStartFailureLocked() {
    state_ = State::failed;
    if (!requestDigest_ || !context_ || !journal_) refuse(Failure::journalIntegrityFailure);
    try {
        journal_->append(eventLocked(State::failed, "process_start_failed"));
    } catch (...) {
        refuse(Failure::journalIntegrityFailure);
    }
    refuse(Failure::invalidTransition);
}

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
    try {
        digest = requestDigestOf(request);
    } catch (...) {
        refuse(Failure::invalidRequest);
    }
    if (request_) {
        if (*request_ == request && requestDigest_ == digest) return snapshotLocked();
        refuse(Failure::requestConflict);
    }
    // 3-4: the task, then the collaborators.
    const auto task = executionTask(request);
    if (!authority_) blockLocked(Failure::authorityUnavailable);
    if (!journal_) blockLocked(Failure::journalUnavailable);
    if (!verifier_) blockLocked(Failure::verifierUnavailable);
    // 5-6: the attempt identifier and the person's approval.
    std::string attemptID;
    try {
        attemptID = request.binding.reservationID();
    } catch (...) {
        blockLocked(Failure::invalidRequest);
    }
    if (!broker_.approvalAuthority()->isConfirmed(task)) blockLocked(Failure::approvalRequired);
    // 7-9: the context and the first authorization.
    NativeDrumoModelAttemptContext context{std::string(actionID),
                                           std::string(permissionID),
                                           attemptID,
                                           digest,
                                           request,
                                           NativeTaskExecutionBrokerRuntime::argv(task)};
    std::string contextDigest;
    try {
        contextDigest = NativeDrumoModelBytes::digest(context.toJSON());
    } catch (...) {
        blockLocked(Failure::invalidRequest);
    }
    std::optional<NativeDrumoPellixExistingAuthorization> granted;
    try {
        granted = authority_->authorization(context);
    } catch (const Error<Failure>& error) {
        blockLocked(error.code());
    } catch (...) {
        blockLocked(Failure::authorizationRejected);
    }
    if (!granted || !NativeDrumoModelBytes::validID(granted->reference) || granted->contextDigest != contextDigest ||
        !(granted->expiresAt > now())) {
        blockLocked(Failure::authorizationRejected);
    }
    // 10: accepted; from here on begin with this request replays.
    request_ = request;
    requestDigest_ = digest;
    context_ = context;
    authorization_ = granted;
    // 11-12: reservation.
    bool reserved = false;
    try {
        reserved = journal_->reserve(attemptID, digest);
    } catch (const Error<Failure>& error) {
        blockLocked(error.code());
    } catch (...) {
        blockLocked(Failure::journalIntegrityFailure);
    }
    if (!reserved) blockLocked(Failure::alreadyReserved);
    state_ = State::reserved;
    try {
        journal_->append(eventLocked(State::reserved, "start_reserved"));
    } catch (...) {
        blockLocked(Failure::journalIntegrityFailure);
    }
    // 13-17: everything is checked again after the reservation.
    profileRecheckLocked("execution_scope_rejected_after_reservation");
    bool stillApproved = false;
    try {
        stillApproved = broker_.approvalAuthority()->isConfirmed(task);
    } catch (...) {
        blockAfterReservationLocked("execution_scope_rejected_after_reservation", std::current_exception());
    }
    if (!stillApproved)
        blockAfterReservationLocked("execution_scope_rejected_after_reservation", Failure::approvalRequired);
    std::optional<NativeDrumoPellixExistingAuthorization> second;
    try {
        second = authority_->authorization(context);
    } catch (...) {
        second.reset();
    }
    if (!second || second->reference != granted->reference || second->contextDigest != contextDigest ||
        !(second->expiresAt > now())) {
        blockAfterReservationLocked("authorization_rejected_after_reservation", Failure::authorizationRejected);
    }
    authorization_ = second;
    profileRecheckLocked("execution_profile_rejected_after_authorization");
    if (!authorization_ || !(authorization_->expiresAt > now())) {
        blockAfterReservationLocked("authorization_expired_before_launch", Failure::authorizationRejected);
    }
    // 18: only the broker spawns the process, spending the person's grant.
    NativeTaskExecutionReceipt started;
    try {
        started = broker_.start(task);
    } catch (const Error<NativeTaskExecutionBrokerError>& error) {
        if (error.code() == NativeTaskExecutionBrokerError::approvalRequired ||
            error.code() == NativeTaskExecutionBrokerError::approvalScopeMismatch) {
            blockAfterReservationLocked("broker_approval_rejected_before_launch", Failure::approvalRequired);
        }
        appendProcessStartFailureLocked();
    } catch (...) {
        appendProcessStartFailureLocked();
    }
    // 19-20: a run is never left running unrecorded.
    processReceipt_ = started;
    processStarted_ = true;
    state_ = State::running;
    auto event = eventLocked(State::running, "process_started");
    event.processReceipt = started;
    try {
        journal_->append(event);
    } catch (...) {
        try {
            processReceipt_ = broker_.cancel(attemptID);
        } catch (...) {
            // The attempt fails either way; a process the broker cannot cancel is left to its own end.
            noteDroppedError("drumo attempt cancel");
        }
        awaitingTermination_ = State::failed;
        bool observed = false;
        try {
            observed = processReceipt_->exitCode.has_value() && terminationObservedLocked(attemptID);
        } catch (...) {
            // Unobserved termination: the attempt waits for it below.
            noteDroppedError("drumo attempt termination");
        }
        if (observed) {
            state_ = State::failed;
            refuse(Failure::journalIntegrityFailure);
        }
        state_ = State::terminationUnconfirmed;
        refuse(Failure::terminationUnconfirmed);
    }
    return snapshotLocked();
}

void NativeDrumoModelAttemptRuntime::appendTerminalLocked(const NativeTaskExecutionReceipt& receipt, State state,
                                                          std::string_view phase) {
    const auto journalFailed = [&] {
        if (state != State::terminationUnconfirmed) state_ = State::failed;
        refuse(Failure::journalIntegrityFailure);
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
    if (!request_ || !requestDigest_ || !processStarted_ ||
        (state_ != State::running && state_ != State::terminationUnconfirmed)) {
        refuse(Failure::invalidTransition);
    }
    const auto unconfirmed = [&] {
        if (!awaitingTermination_) awaitingTermination_ = State::failed;
        state_ = State::terminationUnconfirmed;
        refuse(Failure::terminationUnconfirmed);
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
        if (state_ == State::terminationUnconfirmed) {
            const auto closed = awaitingTermination_.value_or(State::failed);
            awaitingTermination_.reset();
            state_ = closed;
            appendTerminalLocked(receipt, closed, "process_reconciled");
            return snapshotLocked();
        }
        switch (receipt.state) {
        case NativeTaskExecutionState::succeeded:
            if (!receipt.stdout_.truncated && !receipt.stderr_.truncated && !unicode::isBlank(receipt.stdout_.text)) {
                return verifyAndPublishLocked(*request_, *requestDigest_, receipt);
            }
            state_ = State::failed;
            appendTerminalLocked(receipt, State::failed, "incomplete_output");
            refuse(Failure::incompleteOutput);
        case NativeTaskExecutionState::failed:
        case NativeTaskExecutionState::timedOut:
        case NativeTaskExecutionState::cancelled:
            state_ = awaitedState(receipt.state);
            appendTerminalLocked(receipt, state_, "process_terminal");
            break;
        case NativeTaskExecutionState::running:
        case NativeTaskExecutionState::held:
            break;
        }
        return snapshotLocked();
    }
    if (isClosedBrokerState(receipt.state) && state_ != State::terminationUnconfirmed) {
        awaitingTermination_ = awaitedState(receipt.state);
        state_ = State::terminationUnconfirmed;
        appendTerminalLocked(receipt, State::terminationUnconfirmed, "termination_unconfirmed");
    }
    return snapshotLocked();
}

NativeDrumoModelAttemptSnapshot NativeDrumoModelAttemptRuntime::cancel() {
    std::lock_guard guard(lock_);
    if (!request_ || !requestDigest_ || !processStarted_ || state_ != State::running)
        refuse(Failure::invalidTransition);
    std::string attemptID;
    NativeTaskExecutionReceipt receipt;
    try {
        attemptID = request_->binding.reservationID();
        receipt = broker_.cancel(attemptID);
    } catch (...) {
        awaitingTermination_ = State::cancelled;
        state_ = State::terminationUnconfirmed;
        refuse(Failure::terminationUnconfirmed);
    }
    processReceipt_ = receipt;
    awaitingTermination_ = State::cancelled;
    const bool observed = terminationObservedLocked(attemptID);
    if (receipt.exitCode && observed) {
        state_ = State::cancelled;
        awaitingTermination_.reset();
    } else {
        state_ = State::terminationUnconfirmed;
    }
    appendTerminalLocked(receipt, state_, "cancel_requested");
    return snapshotLocked();
}

void NativeDrumoModelAttemptRuntime::refuseVerificationLocked(const NativeTaskExecutionReceipt& receipt,
                                                              std::string_view phase) {
    state_ = State::failed;
    appendTerminalLocked(receipt, State::failed, phase);
    refuse(Failure::invalidVerifiedOutput);
}

NativeDrumoModelAttemptSnapshot
NativeDrumoModelAttemptRuntime::verifyAndPublishLocked(const NativeDrumoModelAttemptRequest& request,
                                                       const std::string& requestDigest,
                                                       const NativeTaskExecutionReceipt& processReceipt) {
    if (!verifier_ || !context_ || !authorization_) {
        state_ = State::failed;
        refuse(Failure::verifierUnavailable);
    }
    std::optional<NativeDrumoVerifiedModelOutput> output;
    try {
        output = verifier_->verify(*context_, processReceipt);
    } catch (...) {
        refuseVerificationLocked(processReceipt, "verifier_rejected");
    }
    if (output->observedModel != verifiedModel || !NativeDrumoModelBytes::validID(output->evidenceReference) ||
        !validCanonicalOutput(output->canonicalOutputJSON, request.binding.role)) {
        refuseVerificationLocked(processReceipt, "invalid_verified_output");
    }
    std::string contextDigest;
    try {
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
    verified.rawOutputSHA256 = NativeDrumoModelBytes::sha256(std::string_view(processReceipt.stdout_.text));
    verified.outputSHA256 = NativeDrumoModelBytes::sha256(ByteView(output->canonicalOutputJSON));
    verified.processReceipt = processReceipt;
    verified.verifiedAt = now();
    if (!journal_) {
        state_ = State::failed;
        refuse(Failure::journalUnavailable);
    }
    NativeDrumoModelAttemptEvent event;
    event.attemptID = context_->attemptID;
    event.requestDigest = requestDigest;
    event.state = State::succeeded;
    event.phase = "verified_succeeded";
    event.timestamp = now();
    event.processReceipt = processReceipt;
    event.verifiedReceipt = verified;
    try {
        journal_->append(event);
    } catch (...) {
        state_ = State::failed;
        refuse(Failure::journalIntegrityFailure);
    }
    canonicalOutput_ = output->canonicalOutputJSON;
    verifiedReceipt_ = verified;
    state_ = State::succeeded;
    return snapshotLocked();
}

bool NativeDrumoModelAttemptRuntime::validCanonicalOutput(ByteView bytes, NativeDrumoPellixReviewRole role) {
    if (bytes.empty() || bytes.size() > maximumCanonicalOutputBytes) return false;
    const auto text = toString(bytes);
    if (!unicode::isValidUtf8(text)) return false;
    // The platform reader's nesting bound: the walks over the document below recurse.
    const auto document = OutsideJSON::parse(text, PlatformJSON::maximumDepth);
    if (document.is_discarded() || !hasExactlyKeys(document, {"artifact", "review"})) return false;
    if (!document.at("artifact").is_object()) return false;
    const auto& review = document.at("review");
    if (role == NativeDrumoPellixReviewRole::analyst) return review.is_null();
    if (!hasExactlyKeys(review, {"verdict", "issues"})) return false;
    const auto& verdict = review.at("verdict");
    const auto& issues = review.at("issues");
    if (!verdict.is_string() || !issues.is_array()) return false;
    const auto& word = verdict.get_ref<const std::string&>();
    if (word != "accept" && word != "revise" && word != "reject") return false;
    if (!std::all_of(issues.begin(), issues.end(), isEvidenceIssue)) return false;
    return word == "accept" || !issues.empty();
}

} // namespace tavrix
