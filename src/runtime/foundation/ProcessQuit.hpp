#pragma once
// The process's one quit. An application asks for it once when it begins to quit; from then on
// the token below is cancelled, so every wait that takes it (a store's lock wait above all)
// ends at once with the cancellation error, and the time left until the process must be gone
// is known to every drain that waits for a worker. A process that never asks (the command-line
// tool, a test) keeps a token that is never cancelled: its waits last as long as they take.

#include "runtime/foundation/Cancellation.hpp"

#include <chrono>

namespace tavrix::ProcessQuit {

// From the request to quit to the end of the process.
inline constexpr std::chrono::milliseconds bound{2000};

// Cancelled once the quit was asked for.
[[nodiscard]] CancellationToken token() noexcept;

// Asks for the quit: cancels the token and starts the bound's clock. Only the first call counts.
void request() noexcept;

[[nodiscard]] bool requested() noexcept;

// What is left of the bound since the request (never negative); the whole bound before it.
[[nodiscard]] std::chrono::milliseconds remaining() noexcept;

} // namespace tavrix::ProcessQuit
