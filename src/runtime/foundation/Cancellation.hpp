#pragma once
// Cancellation for blocking runtime calls: a token over std::stop_token, a sleep that
// wakes as soon as the token is cancelled, and the one error every runtime call throws
// when it stops because its token was cancelled.

#include "runtime/foundation/Error.hpp"

#include <chrono>
#include <stop_token>

namespace tavrix {

using CancellationToken = std::stop_token;
using CancellationSource = std::stop_source;

// Thrown as Error<CancellationError>{CancellationError::cancelled} by a call that stopped
// because its caller cancelled it; nothing the call would have produced is kept.
TAVRIX_ERROR_CASES(CancellationError, cancelled)

// Throws the cancellation error when the token was cancelled.
void throwIfCancelled(const CancellationToken& token);

// Sleeps for `duration` or until cancelled; true when the full time passed.
[[nodiscard]] bool cancellableSleep(std::chrono::nanoseconds duration, const CancellationToken& token);

} // namespace tavrix
