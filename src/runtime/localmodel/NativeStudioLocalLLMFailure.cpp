/*
 * Sorts a captured exception into the receipt's state, the sentence shown and the cancellation
 * fields. outcome() looks first at load errors and the token, then leaves the rest to
 * failureState() and message(). They recognise errors through caseOf(), which rethrows the same
 * pointer once per error type asked about. Nothing is kept between calls.
 */
#include "runtime/localmodel/NativeStudioLocalLLMFailure.hpp"

#include "runtime/localmodel/NativeStudioLocalLLMContractStore.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMReceipt.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMTransport.hpp"

namespace tavrix::NativeStudioLocalLLMFailure {

namespace {

// Yields the code when the exception is an Error of this enumeration and nothing for other types,
// so callers can probe one pointer repeatedly. The null test must come first, since rethrowing a
// null exception_ptr is undefined.
template <class E>
std::optional<E> caseOf(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const Error<E>& typed) {
        return typed.code();
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

std::string failureState(const std::exception_ptr& error) {
    if (const auto local = caseOf<NativeStudioLocalLLMError>(error)) {
        if (*local == NativeStudioLocalLLMError::privacyRejected) {
            return std::string(NativeStudioLocalLLMReceiptState::blocked);
        }
        if (*local == NativeStudioLocalLLMError::modelUnavailable) {
            return std::string(NativeStudioLocalLLMReceiptState::modelUnavailable);
        }
    }
    // An empty optional never equals an enumerator, so other error types end as failed, as do the
    // other contract codes.
    if (caseOf<NativeStudioLocalLLMContractError>(error) == NativeStudioLocalLLMContractError::missing) {
        return std::string(NativeStudioLocalLLMReceiptState::unavailable);
    }
    return std::string(NativeStudioLocalLLMReceiptState::failed);
}

std::string message(const std::exception_ptr& error) {
    // A server that closed the connection without (or in the middle of) an answer.
    if (caseOf<NativeStudioLocalLLMURLError>(error) == NativeStudioLocalLLMURLError::networkConnectionLost) {
        return "모델 서버가 답하기 전에 연결을 닫았습니다.";
    }
    // Errors of other types take the invalidResponse default and so get the general last sentence.
    switch (caseOf<NativeStudioLocalLLMError>(error).value_or(NativeStudioLocalLLMError::invalidResponse)) {
    case NativeStudioLocalLLMError::privacyRejected:
        return "개인정보 보호 설정을 안전하게 적용하지 못해 로컬 요청을 막았습니다.";
    case NativeStudioLocalLLMError::responseTooLarge:
        return "로컬 모델 응답이 허용 크기를 초과했습니다.";
    case NativeStudioLocalLLMError::modelUnavailable:
        return "설정한 로컬 모델을 서비스에서 찾지 못했습니다.";
    default:
        return "로컬 모델 서비스의 응답을 확인하지 못했습니다.";
    }
}

NativeStudioLocalLLMFailureOutcome outcome(const std::exception_ptr& error, const CancellationToken& cancellation) {
    const auto loading = caseOf<NativeStudioLocalLLMURLError>(error);
    // The token is read now: a timed out or refused call whose token has since been stopped counts
    // as cancelled.
    const bool cancelled = loading == NativeStudioLocalLLMURLError::cancelled || cancellation.stop_requested();
    const bool timedOut = loading == NativeStudioLocalLLMURLError::timedOut;

    NativeStudioLocalLLMFailureOutcome result;
    result.cancelled = cancelled;
    if (cancelled) {
        result.state = NativeStudioLocalLLMReceiptState::clientCancelledServerUnconfirmed;
        result.text = "로컬 요청을 취소했지만 모델 서버의 작업 종료는 확인하지 못했습니다.";
    } else if (timedOut) {
        result.state = NativeStudioLocalLLMReceiptState::clientTimeoutServerUnconfirmed;
        result.text = "로컬 요청 시간이 초과되었고 모델 서버의 작업 종료는 확인하지 못했습니다.";
    } else {
        result.state = failureState(error);
        result.text = message(error);
        // The other two branches leave this empty, which means unknown and is not the same as
        // false.
        result.serverTerminationConfirmed = false;
    }
    return result;
}

} // namespace tavrix::NativeStudioLocalLLMFailure
