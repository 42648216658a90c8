/*
 * Blocks a thread for a time that a stop request can cut short, and turns a requested stop into an
 * exception.
 */
#include "runtime/foundation/Cancellation.hpp"

#include <condition_variable>
#include <mutex>

namespace tavrix {

bool cancellableSleep(std::chrono::nanoseconds duration, const CancellationToken& token) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    const auto deadline = std::chrono::steady_clock::now() + duration;
    std::stop_token copy = token;
    // wait_until with a stop token returns early when stop is requested.
    wake.wait_until(lock, copy, deadline, [] { return false; });
    // A stop that arrives just as the deadline passes still counts as cancelled.
    return !token.stop_requested();
}

void throwIfCancelled(const CancellationToken& token) {
    if (token.stop_requested()) {
        throw Error<CancellationError>(CancellationError::cancelled);
    }
}

} // namespace tavrix
