/*
 * Decides whether a Studio task may run and carries out the local model route, while command-line
 * tasks are handed on to the broker-driven path. One preflight serves availability, approval
 * preparation and the run itself, so all three apply the same rules. A local task loads its
 * contract, wraps the prompt, reserves its attempt and only then calls the model runtime, giving
 * up the mutex before the reservation. The set of unresolved task ids, guarded by that mutex,
 * blocks both routes while it is not empty.
 */
#include "runtime/studio/NativeStudioTaskCoordinator.hpp"

#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/foundation/ErrorLog.hpp"

namespace tavrix {

namespace {
// Stamped with the time of the call. It stands in wherever no usage was measured, so a completion
// still has its usage field filled.
NativeStudioTokenUsage unavailableUsage() { return NativeStudioTokenUsage::unavailable(SystemClock::shared().now()); }

// Reduces the receipt's states to the completion's words. A cancellation or timeout on the
// client's side says nothing about the server, hence "termination_unconfirmed". A state not listed
// here becomes "failed", so a new one is never mistaken for success.
std::string completionState(const std::string& receiptState) {
    namespace S = NativeStudioLocalLLMReceiptState;
    if (receiptState == S::succeeded) return "succeeded";
    if (receiptState == S::clientCancelledServerUnconfirmed || receiptState == S::clientTimeoutServerUnconfirmed) {
        return "termination_unconfirmed";
    }
    if (receiptState == S::blocked) return "blocked";
    if (receiptState == S::modelUnavailable || receiptState == S::unavailable) return "unavailable";
    return "failed";
}
} // namespace

// The parameters are moved into the members first, so the body builds the missing runtime and
// broker from the members; the moved-from parameters must not be used there.
NativeStudioTaskCoordinator::NativeStudioTaskCoordinator(
    std::shared_ptr<NativeTaskExecutionBrokerRuntime> broker, std::shared_ptr<NativeTaskExecutionProcessDriver> driver,
    NativePrivacyPolicyStore privacyPolicyStore, NativeStudioLocalLLMContractStore localLLMContractStore,
    std::shared_ptr<const NativeStudioLocalLLMRuntime> localLLMRuntime,
    NativeStudioAttemptReservationStore attemptStore, CLIContractStores cliContractStores,
    NativeTaskExecutionLimits limits, std::uint64_t pollIntervalNanoseconds,
    std::uint64_t terminationConfirmationTimeoutNanoseconds, InformationPolicy informationPolicy)
    : broker_(std::move(broker)), driver_(std::move(driver)), privacyPolicyStore_(std::move(privacyPolicyStore)),
      localLLMContractStore_(std::move(localLLMContractStore)), localLLMRuntime_(std::move(localLLMRuntime)),
      attemptStore_(std::move(attemptStore)), cliContractStores_(std::move(cliContractStores)), limits_(limits),
      informationPolicy_(informationPolicy ? std::move(informationPolicy) : InformationPolicy([] {
          // Wrapped in a function so that the policy is fetched for each prompt, not once at
          // construction.
          return NativeCanonicalBundle::informationPolicy();
      })),
      pollIntervalNanoseconds_(pollIntervalNanoseconds == 0 ? 1 : pollIntervalNanoseconds),
      terminationConfirmationTimeoutNanoseconds_(terminationConfirmationTimeoutNanoseconds),
      privateWorkingFolder_(NativeRuntimeDataRoot::tavrixRoot() / "studio" / std::string(privateWorkingFolderName)) {
    if (!localLLMRuntime_) {
        localLLMRuntime_ = std::make_shared<NativeStudioLocalLLMRuntime>(privacyPolicyStore_, localLLMContractStore_,
                                                                         NativeStudioLocalLLMTransport::loopbackOnly());
    }
    if (!broker_) {
        // The broker builds its authority on <data root>/task-execution-approvals, 300 s grants.
        broker_ = std::make_shared<NativeTaskExecutionBrokerRuntime>(
            driver_, nullptr, privacyPolicyStore_, NativeTaskExecutionApprovalPolicy::requireExplicitApproval);
    }
    // Every command-line run must be approved before it starts: a broker that would start
    // runs without checking a grant is never driven by the coordinator.
    if (!broker_->approvalAuthority()) fail(NativeStudioTaskCoordinatorError::approvalAuthorityRequired);
}

// Takes no lock, because completeLocal calls it while holding the mutex. It wraps the prompt with
// the same call as executionRequest, so both routes apply the same policy.
std::string NativeStudioTaskCoordinator::executionPrompt(const std::string& prompt) const {
    return NativeCanonicalBundle::executionPrompt(prompt, informationPolicy_());
}

std::optional<std::string> NativeStudioTaskCoordinator::availability(const std::string& provider) const {
    const std::lock_guard lock(mutex_);
    // The local route is answered here because preflight refuses it: that check covers
    // command-line providers only.
    if (provider == localRoute) {
        if (!unresolvedTaskIDs_.empty()) return "이전 작업의 종료 결과를 다시 확인해야 합니다.";
        // The loaded values are dropped; only whether both stores can be read matters. An
        // unreadable privacy store ends in the general handler and gives the same sentence as an
        // unreadable contract.
        try {
            (void)localLLMContractStore_.load();
            (void)privacyPolicyStore_.load();
        } catch (const Error<NativeStudioLocalLLMContractError>& error) {
            if (error.code() == NativeStudioLocalLLMContractError::missing) return "로컬 모델 연결 설정이 필요합니다.";
            return "로컬 모델 연결 설정을 안전하게 읽지 못했습니다.";
        } catch (...) {
            return "로컬 모델 연결 설정을 안전하게 읽지 못했습니다.";
        }
        return std::nullopt;
    }
    const auto result = preflight(provider);
    if (const auto* blocked = std::get_if<Blocked>(&result)) return blocked->reason;
    return std::nullopt;
}

// The caller must hold the mutex: this reads the unresolved set and cannot lock again itself. The
// checks stop at the first obstacle, and the result holds either the provider with its contract or
// the sentence and state to show.
NativeStudioTaskCoordinator::Preflight NativeStudioTaskCoordinator::preflight(const std::string& provider) const {
    // Empty for a string that names no command-line provider. The branches below only choose the
    // most helpful sentence; none of them lets the run continue.
    const auto kind = fromRawValue<NativeTaskExecutionProvider>(provider);
    if (!kind) {
        if (provider == "auto")
            return Blocked{"실행할 AI를 선택하세요. 로컬 모델은 연결 설정을 먼저 저장하세요.", "blocked"};
        if (provider == localRoute) {
            return Blocked{
                "local-qwen은 이 Studio 실행 경로에서 지원하지 않습니다. codex, claude, gemini 중 하나를 고르세요.",
                "blocked"};
        }
        return Blocked{"지원하지 않는 AI입니다. codex, claude, gemini 중 하나를 고르세요.", "blocked"};
    }
    // One unconfirmed task blocks every command-line provider, not just the one it ran on. Only
    // the lowest id is named, even when several are waiting.
    if (!unresolvedTaskIDs_.empty()) {
        // std::set keeps the ids in ascending order.
        return Blocked{
            "이전 작업 " + *unresolvedTaskIDs_.begin() +
                "의 종료 결과를 다시 확인해야 합니다. 상태를 다시 확인하기 전까지 새 작업을 보낼 수 없습니다.",
            "blocked"};
    }
    NativePrivacySettings settings;
    // Settings that cannot be read count as a reason to refuse, never as protection being off.
    try {
        settings = privacyPolicyStore_.load();
    } catch (...) {
        return Blocked{"개인정보 보호 설정을 안전하게 읽지 못해 CLI 실행을 막았습니다.", "blocked"};
    }
    // Only the mode off lets a command-line run through, so a mode added later blocks such runs
    // until this test is changed.
    if (settings.mode != NativePrivacyMode::off) {
        return Blocked{"개인정보 보호가 켜져 있어 CLI 실행을 막았습니다. 보호 설정을 확인하세요.", "blocked"};
    }
    // Optional because it is filled inside the try block and read after it; each path that leaves
    // it empty has returned by then.
    std::optional<NativeStudioCLIServiceContract> contract;
    try {
        contract = cliContract(*kind);
    } catch (...) {
        return Blocked{provider + " 실행 설정을 안전하게 읽지 못했습니다.", "blocked"};
    }
    // A missing driver is reported like a missing executable. This test must stay ahead of the
    // home check below, which dereferences the driver.
    if (!driver_ || !driver_->resolve(provider)) {
        return Blocked{provider + " 실행 파일을 찾지 못했습니다. 설치 상태와 PATH를 확인하세요.", "unavailable"};
    }
    // Told before the approval is asked for, as the broker would refuse the start.
    if (const auto unusable = NativeTaskExecutionBrokerRuntime::unusableHome(*driver_, *kind)) {
        return Blocked{unusable->sentence(), "blocked"};
    }
    return Available{*kind, *contract};
}

// Uses the store injected for this provider, or a default one when the map has no entry. A map
// with a single provider therefore replaces that provider's store alone.
NativeStudioCLIServiceContract NativeStudioTaskCoordinator::cliContract(NativeTaskExecutionProvider provider) const {
    const auto found = cliContractStores_.find(provider);
    const auto store =
        found != cliContractStores_.end() ? found->second : NativeStudioCLIServiceContractStore(provider);
    try {
        return store.load();
    } catch (const Error<NativeStudioCLIServiceContractError>& error) {
        // Only a contract that was never saved is replaced by the default. Other errors pass on,
        // and preflight turns them into a refusal, so damaged settings do not quietly run with
        // default values.
        if (error.code() != NativeStudioCLIServiceContractError::missing) throw;
        return NativeStudioCLIServiceContract::defaultFor(provider);
    }
}

// For refusals that should leave a log entry. It logs before the state is moved into the
// completion; the other way round the entry would show a moved-from string.
NativeStudioTaskCompletion NativeStudioTaskCoordinator::refused(const std::string& provider, const std::string& taskID,
                                                                std::string text, std::string state,
                                                                const std::exception_ptr& error) const {
    // The person's own cancellation is no fault; every other refusal is logged with its case.
    if (state != "cancelled_before_start") {
        logOutcome("studio task " + taskID + " on " + provider + " not run (" + state + ")", error);
    }
    return refusal(provider, taskID, std::move(text), std::move(state));
}

// Builds the completion without logging and with both receipts empty. Callers that do have a
// receipt add it afterwards, as project does.
NativeStudioTaskCompletion NativeStudioTaskCoordinator::refusal(const std::string& provider, const std::string& taskID,
                                                                std::string text, std::string state) const {
    return NativeStudioTaskCompletion{std::move(text), provider,     std::move(state),  taskID,
                                      std::nullopt,    std::nullopt, unavailableUsage()};
}

NativeStudioTaskCompletion
NativeStudioTaskCoordinator::complete(const std::string& taskID, const std::string& prompt, const std::string& provider,
                                      const std::optional<NativeTaskExecutionImageInput>& imageInput,
                                      const PreLaunchCheck& preLaunchCheck, const CancellationToken& cancellation) {
    // The same rule as in prepareExecutionApproval, but answered with a completion instead of an
    // exception. It stands before the dispatch, so an image on the local route is refused here as
    // well.
    if (imageInput && provider != "codex") {
        return refusal(provider, taskID, "이 AI의 이미지 입력 경로는 아직 확인되지 않았습니다.",
                       "capability_unavailable");
    }
    // The pre-launch check is not passed on: only the command-line route calls it.
    if (provider == localRoute) return completeLocal(taskID, prompt, cancellation);
    return completeCommandLine(taskID, prompt, provider, imageInput, preLaunchCheck, cancellation);
}

NativeStudioTaskCompletion NativeStudioTaskCoordinator::completeLocal(const std::string& taskID,
                                                                      const std::string& prompt,
                                                                      const CancellationToken& cancellation) {
    const std::string route(localRoute);
    const auto refuse = [&](std::string text, std::string state, std::exception_ptr error = nullptr) {
        return refused(route, taskID, std::move(text), std::move(state), error);
    };
    // A unique_lock because the mutex is released partway through, before the reservation. Every
    // return above that point releases it through the destructor.
    std::unique_lock lock(mutex_);
    if (!unresolvedTaskIDs_.empty()) return refuse("이전 작업의 종료 결과를 먼저 확인하세요.", "blocked");

    std::optional<NativeStudioLocalLLMServiceContract> contract;
    try {
        contract = localLLMContractStore_.load();
    } catch (const Error<NativeStudioLocalLLMContractError>& error) {
        // Missing settings are something the person can fill in, so they give "unavailable";
        // settings that exist but cannot be read give "blocked".
        if (error.code() == NativeStudioLocalLLMContractError::missing) {
            return refuse("로컬 모델 연결 설정이 필요합니다.", "unavailable", std::current_exception());
        }
        return refuse("로컬 모델 연결 설정을 안전하게 읽지 못했습니다.", "blocked", std::current_exception());
    } catch (...) {
        return refuse("로컬 모델 연결 설정을 안전하게 읽지 못했습니다.", "blocked", std::current_exception());
    }
    if (cancellation.stop_requested()) return refuse("작업이 시작되기 전에 취소되었습니다.", "cancelled_before_start");

    std::string wrapped;
    try {
        // The wrapped text, not the raw prompt, is both reserved and sent, so the digest in the
        // reservation covers exactly what the model receives, policy included.
        wrapped = executionPrompt(prompt);
    } catch (...) {
        return refuse("제품 소유 정책과 로컬 전송 입력을 안전하게 결속하지 못했습니다. 작업을 보내지 않았습니다.",
                      "blocked", std::current_exception());
    }

    // Nothing below touches what the coordinator's lock guards, and the reservation may wait for
    // the attempts lock: an owner thread asking for availability never waits behind it.
    lock.unlock();
    std::optional<NativeStudioAttemptReservation> reservation;
    try {
        reservation = attemptStore_.reserveLocal(taskID, wrapped, *contract);
    } catch (const Error<NativeStudioAttemptReservationError>& error) {
        using E = NativeStudioAttemptReservationError;
        const auto failure = std::current_exception();
        // An existing, conflicting or damaged record may stand for a prompt that was already sent,
        // so it answers "interrupted" and the task is not sent twice. The return after the switch
        // handles a code outside the listed cases.
        switch (error.code()) {
        case E::invalidRequest:
            return refuse("로컬 실행 요청이 유효하지 않아 작업을 보내지 않았습니다.", "failed", failure);
        case E::alreadyReserved:
        case E::requestConflict:
        case E::corruptJournal:
            return refuse("이 작업의 이전 로컬 실행 시도가 남아 있습니다. 시작 여부를 확인할 수 없어 같은 작업을 다시 "
                          "보내지 않습니다.",
                          "interrupted", failure);
        case E::reservationBusy:
            return refuse(std::string(reservationBusyLocalText), "blocked", failure);
        case E::unsafeFilesystem:
        case E::durabilityFailure:
            return refuse("로컬 실행 시도를 안전하게 기록하지 못해 작업을 보내지 않았습니다.", "blocked", failure);
        }
        return refuse("로컬 실행 시도를 확인하지 못해 작업을 보내지 않았습니다.", "blocked", failure);
    } catch (...) {
        return refuse("로컬 실행 시도를 확인하지 못해 작업을 보내지 않았습니다.", "blocked", std::current_exception());
    }
    // Reported as "interrupted" and not as "cancelled_before_start": the attempt is already
    // recorded, so sending the same task id again would be refused.
    if (cancellation.stop_requested()) {
        return refuse("실행 시도가 예약된 뒤 취소되었습니다. 같은 작업을 다시 보내지 않습니다.", "interrupted");
    }

    // Receives the contract that was reserved, not a reloaded one, so settings saved in the
    // meantime cannot change where this attempt goes. The lock is free here, and a slow model does
    // not hold up approvals or availability.
    auto result = localLLMRuntime_->complete(taskID, wrapped, *contract, reservation->promptSHA256, cancellation);
    // A local run whose end is unconfirmed does not lock out new work: the server is ours.
    return NativeStudioTaskCompletion{std::move(result.text),
                                      route,
                                      completionState(result.receipt.state),
                                      taskID,
                                      std::nullopt,
                                      result.receipt,
                                      result.tokenUsage ? *result.tokenUsage : unavailableUsage()};
}

} // namespace tavrix
