#pragma once
// Cancellation for blocking runtime calls: a token over std::stop_token, and a sleep
// that wakes as soon as the token is cancelled.

#include <chrono>
#include <stop_token>

namespace tavrix {

using CancellationToken = std::stop_token;
using CancellationSource = std::stop_source;

// Sleeps for `duration` or until cancelled; true when the full time passed.
[[nodiscard]] bool cancellableSleep(std::chrono::nanoseconds duration, const CancellationToken& token);

} // namespace tavrix
