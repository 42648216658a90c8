/*
 * Drives one prompt through the broker on the calling thread and folds whatever happens, be it a
 * refusal, an exception, a cancellation or a finished receipt, into one result value. The provider
 * name is checked first, then the prompt is wrapped, then the request is built, and only after
 * that does the start and poll loop run. A receipt becomes text and state through result(), a
 * broker error through message() and stateWord(). A flag set once the start has returned decides
 * whether an error path cancels the broker's task and reports its ID.
 */
#include "runtime/studio/NativeStudioCompletion.hpp"

#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/GraphemePrefix.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/Uuid.hpp"

namespace tavrix {

namespace {

// Counted in characters, unlike the byte limits given to the broker, and applied to error text
// only; a successful answer is not cut by it.
constexpr std::size_t boundedCharacters = 16384;
const std::string cancelledText = "작업이 취소되었습니다.";

// Cancellation of the caller's task once the run has started.
struct RunCancelled {};

// The trimmed text, or the fallback when it is empty; at most 16,384 user-perceived characters.
std::string boundedError(const std::string& text, const std::string& fallback) {
    const std::string trimmed = unicode::trimWhiteSpaceAndNewlines(text);
    // Trimming comes before this test so that stderr holding only spaces or newlines yields the
    // fallback sentence, not a blank one.
    if (trimmed.empty()) return fallback;
    return unicode::graphemePrefix(trimmed, boundedCharacters);
}

std::string message(const Error<NativeTaskExecutionBrokerError>& failure) {
    using E = NativeTaskExecutionBrokerError;
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a newly added code; the return after the switch covers a value no case names.
    switch (failure.code()) {
    case E::invalidRequest:
        return "provider 요청이 올바르지 않습니다.";
    case E::unsupportedProvider:
        return "지원하지 않는 provider입니다.";
    case E::executableUnavailable:
        return "provider 실행 파일을 사용할 수 없습니다. 설치와 PATH를 확인하세요.";
    case E::idempotencyConflict:
        return "동일 작업 식별자 충돌이 발생했습니다.";
    case E::unknownTask:
        return "작업을 찾을 수 없습니다.";
    case E::invalidTransition:
        return "작업 상태 전환이 올바르지 않습니다.";
    case E::processStartFailed:
        return "provider 프로세스를 시작하지 못했습니다.";
    case E::privacyPolicyRejected:
        return "개인정보 보호가 켜져 있어 CLI 실행을 막았습니다. CLI는 도구·파일·대화 기록의 외부 전송까지 치환한다고 "
               "보장할 수 없습니다.";
    case E::approvalRequired:
        return "실행 범위를 확인한 뒤 명시적으로 승인해야 합니다. 아직 프로세스를 시작하지 않았습니다.";
    case E::approvalScopeMismatch:
        return "승인 뒤 실행 범위가 바뀌었습니다. 새 범위를 다시 확인해야 합니다.";
    case E::fileScopeEnforcementUnsupported:
        return "선택한 실행기는 파일별 접근 범위를 집행할 수 없어 실행하지 않았습니다. 범위를 프롬프트로 대체하지 "
               "않습니다.";
    case E::unusableProgramHome:
        // The sentence naming the variable.
        return failure.message();
    }
    return "provider 작업이 실패했습니다.";
}

std::string stateWord(NativeTaskExecutionBrokerError error) {
    using E = NativeTaskExecutionBrokerError;
    // Codes without a case here, such as unknownTask, become "failed". A new broker error does
    // too, without any compiler warning, so give it a case if callers must tell it apart.
    switch (error) {
    case E::executableUnavailable:
        return "unavailable";
    case E::privacyPolicyRejected:
        return "blocked";
    case E::approvalRequired:
        return "approval_required";
    case E::approvalScopeMismatch:
        return "approval_scope_mismatch";
    case E::unusableProgramHome:
        return "blocked";
    default:
        return "failed";
    }
}

NativeStudioCompletionResult result(const NativeTaskExecutionReceipt& receipt, const std::string& provider) {
    using S = NativeTaskExecutionState;
    const auto answer = [&](std::string text, std::string state) {
        return NativeStudioCompletionResult{std::move(text), provider, std::move(state), receipt.taskID};
    };
    switch (receipt.state) {
    // The poll loop passes on ended receipts only, so running and held can arrive here only in the
    // receipt that cancel() returned.
    case S::running:
        return answer("작업이 아직 종료되지 않았습니다.", "running");
    case S::held:
        return answer("작업이 아직 종료되지 않았습니다.", "held");
    case S::succeeded:
        // A run that succeeded but printed only whitespace is reported as failed. With stdout "\n"
        // and stderr "quota", the result is the text "quota" with state "failed".
        if (unicode::trimWhiteSpaceAndNewlines(receipt.stdout_.text).empty()) {
            return answer(boundedError(receipt.stderr_.text, "provider가 빈 출력을 반환했습니다."), "failed");
        }
        // The answer keeps its own leading and trailing whitespace, since trimming was only for
        // the test above; the truncation notice goes on a line of its own.
        return answer(receipt.stdout_.truncated ? receipt.stdout_.text + "\n[출력 일부가 잘렸습니다.]"
                                                : receipt.stdout_.text,
                      "succeeded");
    case S::failed:
        return answer(boundedError(receipt.stderr_.text, "provider 작업이 실패했습니다."), "failed");
    case S::timedOut:
        // The 120 in this sentence is plain text, so it has to change together with the time limit
        // in limits.
        return answer(boundedError(receipt.stderr_.text, "provider 작업이 120초 제한을 초과했습니다."), "timed_out");
    case S::cancelled:
        return answer(boundedError(receipt.stderr_.text, cancelledText), "cancelled");
    }
    return answer(boundedError(receipt.stderr_.text, "provider 작업이 실패했습니다."), "failed");
}

// A held task counts as unfinished, so polling goes on until its state changes or the caller
// cancels. The loop sets no deadline itself.
bool hasEnded(NativeTaskExecutionState state) {
    return state != NativeTaskExecutionState::running && state != NativeTaskExecutionState::held;
}

} // namespace

// The broker must not be null, because complete() and broker() dereference it unchecked. The
// policy is stored as a function and called once per prompt that gets past the first checks, so it
// is not fixed at construction.
NativeStudioCompletion::NativeStudioCompletion(std::shared_ptr<NativeTaskExecutionBrokerRuntime> broker,
                                               InformationPolicy informationPolicy, Sleeper sleeper)
    : broker_(std::move(broker)),
      informationPolicy_(informationPolicy ? std::move(informationPolicy) : InformationPolicy([] {
          return NativeCanonicalBundle::informationPolicy();
      })),
      sleeper_(sleeper ? std::move(sleeper)
                       : Sleeper([](std::chrono::nanoseconds duration, const CancellationToken& token) {
                             return cancellableSleep(duration, token);
                         })) {}

NativeStudioCompletionResult NativeStudioCompletion::complete(const std::string& prompt, const std::string& provider,
                                                              const CancellationToken& cancellation) {
    const auto answer = [&](std::string text, std::string state, std::optional<std::string> taskID = std::nullopt) {
        return NativeStudioCompletionResult{std::move(text), provider, std::move(state), std::move(taskID)};
    };

    const auto kind = fromRawValue<NativeTaskExecutionProvider>(provider);
    if (!kind) {
        // These two names get their own sentence only while the broker's provider enum does not
        // know them, as both are tested inside the unknown branch.
        if (provider == "auto") {
            return answer(
                "auto 라우팅은 Studio 완료에서 허용하지 않습니다. codex, claude, gemini 중 하나를 명시하세요.",
                "blocked");
        }
        if (provider == "local-qwen") {
            return answer("local-qwen은 Studio 완료 provider로 허용하지 않습니다. codex, claude, gemini 중 하나를 "
                          "명시하세요.",
                          "blocked");
        }
        return answer("지원하지 않는 provider입니다. codex, claude, gemini 중 하나를 명시하세요.", "blocked");
    }
    if (cancellation.stop_requested()) return answer(cancelledText, "cancelled");

    std::string wrapped;
    // If the policy cannot be read or the wrapping fails, the call ends here, so the bare prompt
    // is never sent in its place.
    try {
        wrapped = NativeCanonicalBundle::executionPrompt(prompt, informationPolicy_());
    } catch (...) {
        return answer("현재 정보 처리 정책과 입력을 확인하지 못해 실행을 준비하지 않았습니다.", "blocked");
    }

    std::string taskID;
    NativeTaskExecutionRequest request;
    try {
        // One UUID serves all three IDs, which lets them be matched to each other, while a fresh
        // one per call keeps repeated prompts from sharing an idempotency key.
        const std::string uuid = Uuid::random().lowercaseString();
        taskID = "studio-completion-" + uuid;
        request = NativeTaskExecutionRequest::make(taskID, "studio-completion-correlation-" + uuid,
                                                   "studio-completion-idempotency-" + uuid, *kind, std::move(wrapped),
                                                   std::nullopt, std::nullopt, std::nullopt, limits, std::nullopt,
                                                   std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    } catch (const std::exception& error) {
        return answer(std::string("네이티브 작업 오류: ") + error.what(), "failed");
    }
    if (cancellation.stop_requested()) return answer(cancelledText, "cancelled");

    // Both lambdas capture this by reference and see its later value. When start() throws it is
    // still false, so nothing is cancelled and no task ID is reported.
    bool started = false;
    const auto cancelQuietly = [&] {
        if (!started) return;
        try {
            (void)broker_->cancel(taskID);
        } catch (...) {
            // The task may have ended meanwhile; the call ends the same either way.
            noteDroppedError("studio completion cancel");
        }
    };
    const auto startedID = [&]() -> std::optional<std::string> {
        if (started) return taskID;
        return std::nullopt;
    };
    try {
        (void)broker_->start(request);
        started = true;
        // From here on a plain return would leave the task running, so cancellation is thrown to
        // reach the handler that cancels it in the broker.
        if (cancellation.stop_requested()) throw RunCancelled{};
        for (;;) {
            const auto receipt = broker_->poll(taskID);
            // An ended receipt wins over a cancellation that arrived during the poll. Polling
            // before the first sleep also returns a run that is already over without delay.
            if (hasEnded(receipt.state)) return result(receipt, provider);
            if (!sleeper_(pollInterval, cancellation)) throw RunCancelled{};
            // Catches a cancellation that lands just as a full sleep finishes, or one that an
            // injected sleeper ignored.
            if (cancellation.stop_requested()) throw RunCancelled{};
        }
    } catch (const RunCancelled&) {
        try {
            // The receipt's state is reported as it stands, so a run that succeeded just before
            // the cancel still gives "succeeded" and its output.
            return result(broker_->cancel(taskID), provider);
        } catch (...) {
            return answer(cancelledText, "cancelled", taskID);
        }
    } catch (const Error<NativeTaskExecutionBrokerError>& error) {
        // An error while polling would otherwise leave the started run going with nobody waiting
        // for it.
        cancelQuietly();
        return answer(message(error), stateWord(error.code()), startedID());
    } catch (const std::exception& error) {
        cancelQuietly();
        return answer(std::string("네이티브 작업 오류: ") + error.what(), "failed", startedID());
    } catch (...) {
        cancelQuietly();
        return answer("네이티브 작업 오류: unknown", "failed", startedID());
    }
}

} // namespace tavrix
