/*
 * Runs the analyst and then the reviewer as two broker tasks, feeding the analyst's output into
 * the reviewer's prompt. begin reserves the workflow in the journal and launches the analyst; the
 * caller then polls, and the poll that sees a usable analyst result also launches the reviewer.
 * Both launches go through start, which asks for an authorization tied to the exact command and
 * journals the step before and after the process starts. state_ decides which calls are allowed:
 * poll and cancel need a running role, and receipts_ gathers the receipts of ended or cancelled
 * processes.
 */
#include "runtime/drumo/NativeDrumoPellixReviewRuntime.hpp"

#include "runtime/drumo/NativeDrumoModelBytes.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <utility>

namespace tavrix {
namespace {

using DrumoPellixReviewFailure = NativeDrumoPellixReviewError;
using DrumoPellixReviewState = NativeDrumoPellixReviewState;
using Role = NativeDrumoPellixReviewRole;

// Swallows failures because it describes a process that has already been started. An exception
// here would keep the event from being journalled, and in start it would also skip the
// cancellation that follows a failed append; the event just lacks the digest instead.
std::optional<std::string> argumentsDigest(const std::vector<std::string>& arguments) {
    try {
        return NativeDrumoModelBytes::digest(nlohmann::json(arguments));
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

std::string NativeDrumoPellixReviewRuntime::digest(const nlohmann::json& value) {
    return NativeDrumoModelBytes::digest(value);
}

std::string NativeDrumoPellixReviewRuntime::sha256(ByteView bytes) { return NativeDrumoModelBytes::sha256(bytes); }

std::string NativeDrumoPellixReviewRuntime::sha256(std::string_view text) {
    return NativeDrumoModelBytes::sha256(text);
}

NativeDrumoPellixReviewRuntime::NativeDrumoPellixReviewRuntime(
    std::shared_ptr<NativeTaskExecutionBrokerRuntime> broker,
    std::shared_ptr<NativeDrumoPellixAuthorizationProvider> authority,
    std::shared_ptr<NativeDrumoPellixReviewJournal> journal, std::shared_ptr<const Clock> clock)
    : broker_(std::move(broker)), authority_(std::move(authority)), journal_(std::move(journal)),
      clock_(std::move(clock)) {}

WallTime NativeDrumoPellixReviewRuntime::now() const { return clock_ ? clock_->now() : SystemClock::shared().now(); }

NativeDrumoPellixReviewSnapshot NativeDrumoPellixReviewRuntime::snapshot() const { return {state_, receipts_}; }

// The task id depends on the workflow and role alone, never on the prompt. poll and cancel rely on
// this: they pass an empty prompt and still get the id that start used, such as
// "wf-1.evidence_reviewer". The id doubles as idempotency key, so each role has one key per
// workflow.
NativeTaskExecutionRequest NativeDrumoPellixReviewRuntime::roleTask(const NativeDrumoPellixReviewRequest& request,
                                                                    Role role, const std::string& prompt) {
    NativeTaskExecutionRequest task;
    task.taskID = request.workflowID + "." + std::string(rawValue(role));
    task.correlationID = request.workflowID;
    task.idempotencyKey = task.taskID;
    task.provider = NativeTaskExecutionProvider::codex;
    task.prompt = prompt;
    task.workingDirectory = request.workingDirectory;
    task.limits = request.limits;
    task.model = NativeTaskExecutionModel::gpt6Astra;
    return task;
}

// Packs the analyst's output into one line of JSON after the notice, so line breaks in it become
// escapes and cannot look like further lines of instruction. Escaping makes the text longer: ten
// line breaks take twenty bytes, which is why poll measures the finished prompt and not the raw
// output.
std::string NativeDrumoPellixReviewRuntime::reviewerPrompt(std::string_view instruction,
                                                           const std::string& priorOutput) {
    const nlohmann::json handover{{"prior_output", priorOutput},
                                  {"prior_output_sha256", sha256(std::string_view(priorOutput))}};
    std::string prompt(instruction);
    prompt += "\n";
    prompt += untrustedDataNotice;
    prompt += "\n";
    prompt += PlatformJSON::compactSorted(handover, PlatformJSON::Slash::escaped);
    return prompt;
}

// Reads request_ without a check, so it may be called only once begin has accepted a request.
NativeDrumoPellixReviewEvent NativeDrumoPellixReviewRuntime::event(DrumoPellixReviewState state, std::string phase,
                                                                   std::optional<Role> role) const {
    NativeDrumoPellixReviewEvent event;
    event.workflowID = request_->workflowID;
    event.state = state;
    event.phase = std::move(phase);
    event.role = role;
    return event;
}

void NativeDrumoPellixReviewRuntime::appendReceiptEvent(DrumoPellixReviewState state, std::string phase, Role role,
                                                        const NativeTaskExecutionReceipt& receipt) {
    auto entry = event(state, std::move(phase), role);
    entry.processReceipt = receipt;
    entry.argumentsSHA256 = argumentsDigest(receipt.command.arguments);
    journal_->append(entry);
}

// Gives a role in the two running states only. After any end, including blocked and
// terminationUnconfirmed, poll and cancel therefore refuse with invalidTransition.
std::optional<Role> NativeDrumoPellixReviewRuntime::runningRole() const {
    if (!request_) return std::nullopt;
    if (state_ == DrumoPellixReviewState::analystRunning) return Role::analyst;
    if (state_ == DrumoPellixReviewState::reviewerRunning) return Role::reviewer;
    return std::nullopt;
}

NativeDrumoPellixReviewSnapshot NativeDrumoPellixReviewRuntime::begin(const NativeDrumoPellixReviewRequest& request) {
    // Once a request is held, repeating it launches nothing and returns the current snapshot, even
    // if the first begin failed after the reservation. A request that differs in any field is a
    // conflict.
    if (request_) {
        if (*request_ == request) return snapshot();
        fail(DrumoPellixReviewFailure::requestConflict);
    }
    request.validate();
    if (!authority_) {
        state_ = DrumoPellixReviewState::blocked;
        fail(DrumoPellixReviewFailure::authorityUnavailable);
    }
    if (!journal_) {
        state_ = DrumoPellixReviewState::blocked;
        fail(DrumoPellixReviewFailure::journalUnavailable);
    }
    const auto requestDigest = digest(request.toJSON());
    if (!journal_->reserve(request.workflowID, requestDigest)) {
        state_ = DrumoPellixReviewState::blocked;
        fail(DrumoPellixReviewFailure::alreadyReserved);
    }
    // Set only after the reservation succeeded. A refusal above leaves it empty, so begin can be
    // tried again, while from here on this instance belongs to the request.
    request_ = request;
    try {
        start(Role::analyst, request.analystPrompt, std::nullopt);
    } catch (...) {
        // start may already have found that a process could not be confirmed as ended. That state
        // must survive, since blocked would hide a process that may still be running.
        if (state_ != DrumoPellixReviewState::terminationUnconfirmed) state_ = DrumoPellixReviewState::blocked;
        throw;
    }
    return snapshot();
}

// Launches one role in a fixed order: build the task and its context, obtain the grant, journal
// the reservation, start the process, journal the start. A failure before the broker call leaves
// no process behind; a failed append after it leads to cancellation.
void NativeDrumoPellixReviewRuntime::start(Role role, const std::string& prompt,
                                           const std::optional<std::string>& priorOutputSHA256) {
    if (!request_ || !authority_ || !journal_ || prompt.empty() || prompt.size() > maximumPromptBytes) {
        fail(DrumoPellixReviewFailure::invalidRequest);
    }
    const auto& request = *request_;
    const auto task = roleTask(request, role, prompt);
    NativeDrumoPellixAuthorizationContext context;
    context.actionID = actionID;
    context.permissionID = permissionID;
    context.workflowID = request.workflowID;
    context.role = role;
    context.requestDigest = digest(request.toJSON());
    context.promptSHA256 = sha256(std::string_view(prompt));
    context.priorOutputSHA256 = priorOutputSHA256;
    context.workingDirectory = request.workingDirectory;
    // Taken from the same task that is handed to the broker below, so the grant covers the command
    // line itself and not just the prompt.
    context.arguments = NativeTaskExecutionBrokerRuntime::argv(task);
    context.corpusReceiptSHA256 = request.corpusReceiptSHA256;
    context.sourceExcerptSHA256 = request.sourceExcerptSHA256;
    context.codeSnapshotSHA256 = request.codeSnapshotSHA256;
    const auto contextDigest = digest(context.toJSON());

    const auto granted = authority_->authorization(context);
    // The grant must repeat the digest of this very context, so one given for the analyst cannot
    // serve the reviewer. An expiry equal to the current time counts as expired.
    if (!granted || !isValidPellixReference(granted->reference) || granted->contextDigest != contextDigest ||
        !(granted->expiresAt > now())) {
        fail(DrumoPellixReviewFailure::authorizationRejected);
    }
    // Carries the state before the launch; for the reviewer that is analystFinished. The digest
    // below may throw, unlike argumentsDigest, because no process exists yet.
    auto reserved = event(state_, "start_reserved", role);
    reserved.contextDigest = contextDigest;
    reserved.authorizationReference = granted->reference;
    reserved.argumentsSHA256 = digest(nlohmann::json(context.arguments));
    journal_->append(reserved);
    // Checked again because the append may have taken long enough for the grant to run out. A
    // refusal here leaves the "start_reserved" event in the journal with no process following it.
    if (!(granted->expiresAt > now())) fail(DrumoPellixReviewFailure::authorizationRejected);

    const auto receipt = broker_->start(task);
    state_ = role == Role::analyst ? DrumoPellixReviewState::analystRunning : DrumoPellixReviewState::reviewerRunning;
    auto started = event(state_, "process_started", role);
    started.contextDigest = contextDigest;
    started.authorizationReference = granted->reference;
    started.processReceipt = receipt;
    started.argumentsSHA256 = argumentsDigest(receipt.command.arguments);
    try {
        journal_->append(started);
    } catch (...) {
        // The task must not run unrecorded.
        const auto journalError = std::current_exception();
        // The journal's error is kept so that the caller receives it once the end of the process
        // is confirmed. If the cancellation throws or brings no exit code, terminationUnconfirmed
        // replaces it as the more urgent news.
        std::optional<NativeTaskExecutionReceipt> cancelled;
        try {
            cancelled = broker_->cancel(task.taskID);
        } catch (...) {
            state_ = DrumoPellixReviewState::terminationUnconfirmed;
            fail(DrumoPellixReviewFailure::terminationUnconfirmed);
        }
        receipts_.push_back(*cancelled);
        if (cancelled->exitCode) {
            state_ = DrumoPellixReviewState::blocked;
            std::rethrow_exception(journalError);
        }
        state_ = DrumoPellixReviewState::terminationUnconfirmed;
        fail(DrumoPellixReviewFailure::terminationUnconfirmed);
    }
}

// Moves the review on by at most one role. While the task is running or held nothing changes and
// nothing is journalled; otherwise the receipt is kept, the outcome journalled, and a finished
// analyst leads straight to the reviewer's launch, so this call can return reviewerRunning.
NativeDrumoPellixReviewSnapshot NativeDrumoPellixReviewRuntime::poll() {
    const auto role = runningRole();
    if (!role) fail(DrumoPellixReviewFailure::invalidTransition);
    const auto receipt = broker_->poll(roleTask(*request_, *role, {}).taskID);
    if (receipt.state == NativeTaskExecutionState::running || receipt.state == NativeTaskExecutionState::held) {
        return snapshot();
    }
    receipts_.push_back(receipt);
    // Holds until the outcome is journalled. If the append throws, the review stays blocked and
    // does not show a result that was never recorded.
    state_ = DrumoPellixReviewState::blocked;
    bool unusable = false;
    DrumoPellixReviewState outcome = DrumoPellixReviewState::failed;
    switch (receipt.state) {
    case NativeTaskExecutionState::cancelled:
        outcome = DrumoPellixReviewState::cancelled;
        break;
    case NativeTaskExecutionState::timedOut:
        outcome = DrumoPellixReviewState::timedOut;
        break;
    case NativeTaskExecutionState::succeeded:
        // A process can succeed and still be of no use. Cut-off output on either stream, stderr
        // included, or a blank stdout is journalled as failed, and the caller gets
        // incompleteOutput after that.
        unusable = receipt.stdout_.truncated || receipt.stderr_.truncated || unicode::isBlank(receipt.stdout_.text);
        outcome = unusable ? DrumoPellixReviewState::failed
                           : (*role == Role::analyst ? DrumoPellixReviewState::analystFinished
                                                     : DrumoPellixReviewState::succeeded);
        break;
    default:
        outcome = DrumoPellixReviewState::failed;
        break;
    }
    if (journal_) {
        appendReceiptEvent(
            outcome, outcome == DrumoPellixReviewState::succeeded ? "workflow_processes_succeeded" : "process_terminal",
            *role, receipt);
    }
    state_ = outcome;
    if (unusable) fail(DrumoPellixReviewFailure::incompleteOutput);
    if (outcome == DrumoPellixReviewState::analystFinished) {
        const auto& priorOutput = receipt.stdout_.text;
        const auto prompt = reviewerPrompt(request_->reviewerInstruction, priorOutput);
        // Depends on the analyst's output, so begin could not have checked it. The analyst's
        // success is already journalled here; a second event records why the reviewer was not
        // started.
        if (prompt.size() > maximumPromptBytes) {
            state_ = DrumoPellixReviewState::blocked;
            if (journal_)
                journal_->append(event(DrumoPellixReviewState::blocked, "reviewer_input_too_large", Role::reviewer));
            fail(DrumoPellixReviewFailure::reviewerInputTooLarge);
        }
        try {
            // The digest is of the raw output, the same text and value that reviewerPrompt put
            // into the handover, so the context and the prompt name the same analyst result.
            start(Role::reviewer, prompt, sha256(std::string_view(priorOutput)));
        } catch (...) {
            if (state_ != DrumoPellixReviewState::terminationUnconfirmed) state_ = DrumoPellixReviewState::blocked;
            throw;
        }
    }
    return snapshot();
}

// An exit code is the proof that the process ended; without one the state becomes
// terminationUnconfirmed. If the broker throws, the state is still running and cancel can be
// called again. The new state is set before the append, so it stays in force even when the journal
// fails.
NativeDrumoPellixReviewSnapshot NativeDrumoPellixReviewRuntime::cancel() {
    const auto role = runningRole();
    if (!role) fail(DrumoPellixReviewFailure::invalidTransition);
    const auto receipt = broker_->cancel(roleTask(*request_, *role, {}).taskID);
    receipts_.push_back(receipt);
    state_ = receipt.exitCode ? DrumoPellixReviewState::cancelled : DrumoPellixReviewState::terminationUnconfirmed;
    if (journal_) appendReceiptEvent(state_, "cancelled", *role, receipt);
    return snapshot();
}

} // namespace tavrix
