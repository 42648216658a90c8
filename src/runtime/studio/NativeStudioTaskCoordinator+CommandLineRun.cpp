// The command-line route of a Studio task: approval check, the one attempt reservation, start
// through the broker, polling until an end state, stop with a bounded watch for the exit, and
// the projection of the broker's receipt into a completion. Every outcome is a completion.
#include "runtime/foundation/GraphemePrefix.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/studio/NativeStudioTaskCoordinator.hpp"

#include <limits>

namespace tavrix {

namespace {

// Counted in graphemes, not bytes, so a cut cannot split a character made of several code points.
// It limits diagnostic text; the output of a successful run is passed on whole.
constexpr std::size_t studioTaskCoordinatorCommandLineRunBoundedCharacters = 16384;

// Cancellation of the caller's task inside the run phase.
struct StudioTaskCoordinatorCommandLineRunCancelled {};

// Lets go of the coordinator's lock for a scope (a sleep, the caller's check).
class Unlocked {
  public:
    // The lock must be held on entry, since unlocking a unique_lock that owns nothing throws. The
    // destructor locks again during unwinding too, so the catch blocks of completeCommandLine run
    // with the mutex held.
    explicit Unlocked(std::unique_lock<std::mutex>& lock) : lock_(lock) { lock_.unlock(); }
    ~Unlocked() { lock_.lock(); }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

  private:
    std::unique_lock<std::mutex>& lock_;
};

// The trimmed text, or the fallback when it is empty; at most 16,384 user-perceived characters.
std::string bounded(const std::string& text, const std::string& fallback) {
    // Trimming comes first, so text made only of spaces and newlines also gives the fallback,
    // which is returned uncut.
    const std::string trimmed = unicode::trimWhiteSpaceAndNewlines(text);
    if (trimmed.empty()) return fallback;
    return unicode::graphemePrefix(trimmed, studioTaskCoordinatorCommandLineRunBoundedCharacters);
}

// A held run counts as not ended: the poll loop keeps waiting for it exactly as for a running one.
bool studioTaskCoordinatorCommandLineRunHasEnded(NativeTaskExecutionState state) {
    return state != NativeTaskExecutionState::running && state != NativeTaskExecutionState::held;
}

} // namespace

// Preflight, request, approval, reservation, start and polling happen in this order, so each
// refusal comes before the next step that would leave a trace. The mutex is held throughout except
// inside an Unlocked scope, so anything it guards may have changed after one.
NativeStudioTaskCompletion NativeStudioTaskCoordinator::completeCommandLine(
    const std::string& taskID, const std::string& prompt, const std::string& provider,
    const std::optional<NativeTaskExecutionImageInput>& imageInput, const PreLaunchCheck& preLaunchCheck,
    const CancellationToken& cancellation) {
    const auto refuse = [&](std::string text, std::string state, std::exception_ptr error = nullptr) {
        return refused(provider, taskID, std::move(text), std::move(state), error);
    };

    std::unique_lock lock(mutex_);
    std::optional<NativeTaskExecutionRequest> prepared;
    try {
        // Repeated although the approval preparation ran it too: settings, contracts and
        // unresolved tasks may have changed between the approval and this run.
        const auto checked = preflight(provider);
        if (const auto* blocked = std::get_if<Blocked>(&checked)) return refuse(blocked->reason, blocked->state);
        // Built by the same method as the request that was shown for approval, from freshly loaded
        // settings, so the grant is looked up for what would really be sent now.
        prepared = executionRequest(taskID, prompt, std::get<Available>(checked), imageInput);
    } catch (...) {
        return refuse("AI 실행 요청을 안전하게 준비하지 못했습니다.", "failed", std::current_exception());
    }
    const NativeTaskExecutionRequest& request = *prepared;

    if (cancellation.stop_requested()) return refuse("작업이 시작되기 전에 취소되었습니다.", "cancelled_before_start");

    try {
        // Asked before the reservation, so a missing grant does not use up the task's one attempt
        // and the task can run once the person confirms.
        if (!broker_->hasConfirmedApproval(request)) {
            return refuse("실행 범위를 확인하고 승인해야 합니다. 아직 실행하지 않았습니다.", "approval_required");
        }
    } catch (...) {
        return refuse("실행 승인 범위를 안전하게 확인하지 못했습니다. 아직 실행하지 않았습니다.", "approval_required",
                      std::current_exception());
    }

    // These two flags decide what a later failure means. Neither set: nothing happened and the
    // answer is "failed". Only reserved: the outcome of the start is unknown, so "interrupted".
    // Started: a process may be alive and has to be stopped.
    bool reserved = false;
    bool started = false;
    // Lets go of the lock because the caller's check may call back into the coordinator, which
    // would deadlock on a mutex that is not recursive. Whatever the check throws becomes one
    // Blocked error, caught below. An empty function means no check.
    const auto checkBeforeLaunch = [&] {
        if (!preLaunchCheck) return;
        const Unlocked unlocked(lock);
        try {
            preLaunchCheck();
        } catch (...) {
            throw NativeStudioTaskCoordinatorBlocked(
                "실행 직전 위험 관측을 확인하지 못했거나 중단 신호가 있습니다. 실행하지 않았습니다.",
                "risk_held_before_start");
        }
    };
    const auto throwIfCancelled = [&] {
        if (cancellation.stop_requested()) throw StudioTaskCoordinatorCommandLineRunCancelled{};
    };
    const std::string notConfirmedAfterReservation =
        "실행 시도가 예약된 뒤 시작 결과를 확인하지 못했습니다. 같은 작업을 다시 실행하지 않습니다.";

    try {
        // Called before the reservation so that a risk already present costs no attempt, and again
        // right before the start because the reservation may have waited for a while.
        checkBeforeLaunch();
        {
            // The reservation may wait for the attempts lock; the coordinator's is let go meanwhile.
            const Unlocked unlocked(lock);
            (void)attemptStore_.reserve(request);
        }
        reserved = true;
        throwIfCancelled();
        checkBeforeLaunch();
        (void)broker_->start(request);
        // Set only once start has returned. If start throws, the flag stays false while reserved
        // is true, and the handlers answer that the result could not be confirmed instead of
        // claiming that nothing ran.
        started = true;
        throwIfCancelled();
        for (;;) {
            // An exception from poll does not abandon the process: started is true by now, so the
            // handlers below go to stop.
            const auto receipt = broker_->poll(taskID);
            if (!studioTaskCoordinatorCommandLineRunHasEnded(receipt.state)) {
                bool slept = false;
                {
                    const Unlocked unlocked(lock);
                    slept = sleeper_(std::chrono::nanoseconds(pollIntervalNanoseconds_), cancellation);
                }
                // False from the sleeper means the token was cancelled during the wait. The check
                // after it catches a cancellation that arrived just as the full time passed.
                if (!slept) throw StudioTaskCoordinatorCommandLineRunCancelled{};
                throwIfCancelled();
                continue;
            }
            // A timeout or cancellation without an exit code says only that the run was told to
            // end; the process may still be alive. It is watched before anything is reported,
            // while the other end states are projected as they are.
            if ((receipt.state == NativeTaskExecutionState::timedOut ||
                 receipt.state == NativeTaskExecutionState::cancelled) &&
                !receipt.exitCode) {
                return confirmTermination(taskID, provider, receipt, lock);
            }
            return project(receipt, provider);
        }
    } catch (const StudioTaskCoordinatorCommandLineRunCancelled&) {
        if (!started) return refuse("작업이 시작되기 전에 취소되었습니다.", "cancelled_before_start");
        return stop(taskID, provider, lock);
    } catch (const NativeStudioTaskCoordinatorBlocked& blocked) {
        return refuse(blocked.reason(), blocked.state(), std::current_exception());
    } catch (const Error<NativeStudioAttemptReservationError>& error) {
        using E = NativeStudioAttemptReservationError;
        const auto failure = std::current_exception();
        // The cases differ in whether the person may try again. An existing, conflicting or
        // unreadable record may belong to an attempt that did start, so the task is not repeated.
        // A busy record means nothing was reserved, so the same prompt can be sent again.
        switch (error.code()) {
        case E::invalidRequest:
            return refuse("실행 요청이 유효하지 않아 작업을 시작하지 않았습니다.", "failed", failure);
        case E::alreadyReserved:
        case E::requestConflict:
        case E::corruptJournal:
            return refuse("이 작업의 이전 실행 시도가 남아 있습니다. 시작 여부를 확인할 수 없어 같은 작업을 다시 "
                          "실행하지 않습니다.",
                          "interrupted", failure);
        case E::reservationBusy:
            return refuse(std::string(reservationBusyCommandLineText), "blocked", failure);
        case E::unsafeFilesystem:
        case E::durabilityFailure:
            return refuse("실행 시도를 안전하게 기록하지 못해 작업을 시작하지 않았습니다. 기록 상태를 확인하세요.",
                          "blocked", failure);
        }
        return refuse(notConfirmedAfterReservation, "interrupted", failure);
    } catch (const std::exception& error) {
        // The order of these tests matters: started implies reserved, so testing reserved first
        // would leave a running process without a stop request.
        if (started) return stop(taskID, provider, lock);
        if (reserved) return refuse(notConfirmedAfterReservation, "interrupted", std::current_exception());
        return refuse(std::string("네이티브 작업 오류: ") + error.what(), "failed", std::current_exception());
    } catch (...) {
        if (started) return stop(taskID, provider, lock);
        if (reserved) return refuse(notConfirmedAfterReservation, "interrupted", std::current_exception());
        return refuse("네이티브 작업 오류: unknown", "failed", std::current_exception());
    }
}

// Called with the lock held and only after a start. A cancel that throws is not final: the last
// known receipt, or none, goes into the same watch for the exit.
NativeStudioTaskCompletion NativeStudioTaskCoordinator::stop(const std::string& taskID, const std::string& provider,
                                                             std::unique_lock<std::mutex>& lock) {
    std::optional<NativeTaskExecutionReceipt> initial;
    try {
        initial = broker_->cancel(taskID);
    } catch (...) {
        initial = currentReceipt(taskID);
    }
    return confirmTermination(taskID, provider, std::move(initial), lock);
}

// Turns every broker failure into "no receipt", so the watch and the reconciliation can simply
// look again later.
std::optional<NativeTaskExecutionReceipt> NativeStudioTaskCoordinator::currentReceipt(const std::string& taskID) const {
    try {
        return broker_->receipt(broker_->lookup(taskID), false);
    } catch (...) {
        return std::nullopt;
    }
}

NativeStudioTaskCompletion
NativeStudioTaskCoordinator::confirmTermination(const std::string& taskID, const std::string& provider,
                                                std::optional<NativeTaskExecutionReceipt> initialReceipt,
                                                std::unique_lock<std::mutex>& lock) {
    // An exit code is the one proof of termination accepted here; the receipt's state alone does
    // not count. With it no wait is needed and the task no longer blocks new work.
    if (initialReceipt && initialReceipt->exitCode) {
        unresolvedTaskIDs_.erase(taskID);
        return project(*initialReceipt, provider);
    }
    const std::uint64_t interval = pollIntervalNanoseconds_;
    const std::uint64_t timeout = terminationConfirmationTimeoutNanoseconds_;
    std::uint64_t checks = 1;
    // Rounds the timeout up to whole intervals. A timeout of 250 and an interval of 100 give 349 /
    // 100 = 3 checks; a timeout of 0 keeps the single check. The division is defined because the
    // constructor stores an interval of at least 1.
    if (timeout >= 1) {
        // The sum is clamped where it would leave the 64-bit range.
        const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
        const std::uint64_t sum = timeout > limit - (interval - 1) ? limit : timeout + interval - 1;
        checks = sum / interval;
    }
    std::optional<NativeTaskExecutionReceipt> latest = std::move(initialReceipt);
    // Sleeps before each look, so even a zero timeout gives the process one interval to exit. The
    // lock is free during the sleep, and other callers can use the coordinator.
    for (std::uint64_t check = 0; check < checks; ++check) {
        {
            const Unlocked unlocked(lock);
            nonCancellingSleep(interval);
        }
        if (!broker_->entries().contains(taskID)) continue;
        if (auto receipt = currentReceipt(taskID)) {
            // Kept even without an exit code, so that the unconfirmed completion below carries the
            // newest receipt seen.
            latest = std::move(receipt);
            if (latest->exitCode) {
                unresolvedTaskIDs_.erase(taskID);
                return project(*latest, provider);
            }
        }
    }
    // From here preflight and completeLocal refuse new tasks until reconcileUnconfirmedTask sees
    // the exit. The set is not written to disk.
    unresolvedTaskIDs_.insert(taskID);
    auto completion =
        refusal(provider, taskID,
                "프로세스에 중단을 요청했지만 실제 종료를 확인하지 못했습니다. 종료 영수증이 확인될 때까지 "
                "새 작업을 막습니다.",
                "termination_unconfirmed");
    completion.receipt = std::move(latest);
    return completion;
}

// The count is clamped before the cast: a value above the signed 64-bit maximum would otherwise
// turn into a negative duration.
void NativeStudioTaskCoordinator::nonCancellingSleep(std::uint64_t nanoseconds) const {
    // A token that is never cancelled: the caller's cancellation does not shorten the watch.
    (void)sleeper_(std::chrono::nanoseconds(static_cast<std::int64_t>(
                       std::min<std::uint64_t>(nanoseconds, std::numeric_limits<std::int64_t>::max()))),
                   CancellationToken{});
}

std::optional<NativeStudioTaskCompletion>
NativeStudioTaskCoordinator::reconcileUnconfirmedTask(const std::optional<std::string>& taskID) {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> candidates;
    if (taskID) {
        if (unresolvedTaskIDs_.contains(*taskID)) candidates.push_back(*taskID);
    } else {
        candidates.assign(unresolvedTaskIDs_.begin(), unresolvedTaskIDs_.end()); // ascending
    }
    // Returns at the first confirmed exit, so one call settles at most one task; a caller with
    // several unresolved ids has to call again.
    for (const auto& candidate : candidates) {
        if (!broker_->entries().contains(candidate)) continue;
        const auto receipt = currentReceipt(candidate);
        if (receipt && receipt->taskID == candidate && receipt->exitCode) {
            unresolvedTaskIDs_.erase(candidate);
            // The set holds ids only, so the route string is taken from the receipt.
            return project(*receipt, std::string(rawValue(receipt->provider)));
        }
    }
    return std::nullopt;
}

// Maps a receipt to the text and state shown to the person, without touching the unresolved set;
// callers that saw an exit remove the id themselves.
NativeStudioTaskCompletion NativeStudioTaskCoordinator::project(const NativeTaskExecutionReceipt& receipt,
                                                                const std::string& provider) const {
    using State = NativeTaskExecutionState;
    // Prefers stderr and falls back to stdout when stderr is blank, since some failures are
    // explained only there. The reference points into the receipt, so nothing is copied.
    const std::string& errorText =
        unicode::trimWhiteSpaceAndNewlines(receipt.stderr_.text).empty() ? receipt.stdout_.text : receipt.stderr_.text;
    std::string text;
    std::string state;
    switch (receipt.state) {
    case State::running:
    case State::held:
        text = "작업이 아직 종료되지 않았습니다.";
        state = std::string(rawValue(receipt.state));
        break;
    case State::succeeded:
        // Success needs visible output: a run that succeeded but wrote only blanks to stdout is
        // reported as "failed", with stderr as the explanation if there is any.
        if (!unicode::trimWhiteSpaceAndNewlines(receipt.stdout_.text).empty()) {
            text = receipt.stdout_.text;
            if (receipt.stdout_.truncated) text += "\n[출력 일부가 잘렸습니다.]";
            state = "succeeded";
        } else {
            text = bounded(receipt.stderr_.text, "AI가 빈 출력을 반환했습니다.");
            state = "failed";
        }
        break;
    case State::failed:
        text = bounded(errorText, "AI 작업이 실패했습니다.");
        state = "failed";
        break;
    case State::timedOut:
        text = bounded(errorText, "AI 작업이 시간 제한을 초과했습니다.");
        state = "timed_out";
        break;
    case State::cancelled:
        text = bounded(errorText, "작업이 취소되었습니다.");
        state = "cancelled";
        break;
    }
    // Reuses the refusal builder for its common fields, including the unavailable token usage,
    // then attaches the receipt. Nothing is logged on this path.
    auto completion = refusal(provider, receipt.taskID, std::move(text), std::move(state));
    completion.receipt = receipt;
    return completion;
}

} // namespace tavrix
