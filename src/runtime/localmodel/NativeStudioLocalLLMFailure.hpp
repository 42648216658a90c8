#pragma once
// The one rule by which any failure of a local model call becomes the receipt's state,
// the result's text and the cancellation fields:
//  - cancelled (a cancelled load, or the call's token cancelled by now): state
//    "client_cancelled_server_unconfirmed", server termination unknown;
//  - otherwise timed out: "client_timeout_server_unconfirmed", server termination unknown;
//  - otherwise failureState(error) and message(error), server termination false.

#include "runtime/foundation/Cancellation.hpp"

#include <exception>
#include <optional>
#include <string>

namespace tavrix {

struct NativeStudioLocalLLMFailureOutcome {
    std::string state;
    std::string text;
    std::optional<bool> serverTerminationConfirmed;
    // Both clientCancellationRequested and clientCancellationConfirmed take this value.
    bool cancelled = false;

    friend bool operator==(const NativeStudioLocalLLMFailureOutcome&,
                           const NativeStudioLocalLLMFailureOutcome&) = default;
};

namespace NativeStudioLocalLLMFailure {

// "blocked" for privacyRejected, "model_unavailable" for modelUnavailable, "unavailable" for a
// missing contract, "failed" for everything else.
[[nodiscard]] std::string failureState(const std::exception_ptr& error);
// The Korean sentence shown for the error; a connection the server closed before its answer
// says so ("모델 서버가 답하기 전에 연결을 닫았습니다.").
[[nodiscard]] std::string message(const std::exception_ptr& error);
[[nodiscard]] NativeStudioLocalLLMFailureOutcome outcome(const std::exception_ptr& error,
                                                         const CancellationToken& cancellation);

} // namespace NativeStudioLocalLLMFailure
} // namespace tavrix
