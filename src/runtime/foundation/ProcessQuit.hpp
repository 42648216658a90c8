#pragma once
// The process's one quit, in two steps. An application begins it once when it starts to quit:
// from then on `requested()` holds and the time left until the process must be gone is known to
// every drain that waits for a worker, while the quit's last records are still written. Then it
// cancels the waits: the token below is cancelled, so every wait that takes it (a store's lock
// wait for another process above all) ends at once with the cancellation error. A process that
// never asks (the command-line tool, a test) keeps a token that is never cancelled: its waits
// last as long as they take.

#include "runtime/foundation/Cancellation.hpp"

#include <chrono>

namespace tavrix::ProcessQuit {

// From the request to quit to the end of the process.
inline constexpr std::chrono::milliseconds bound{2000};

// Cancelled once the quit was asked for.
[[nodiscard]] CancellationToken token() noexcept;

// Begins the quit: starts the bound's clock (now, or at `since`, the moment the quit was asked
// for, when that was earlier); the token stays as it is. Only the first call counts.
void begin() noexcept;
void begin(std::chrono::steady_clock::time_point since) noexcept;

// Begins the quit (when not yet begun) and cancels the token. Only the first call counts.
void request() noexcept;

[[nodiscard]] bool requested() noexcept;

// What is left of the bound since the request (never negative); the whole bound before it.
[[nodiscard]] std::chrono::milliseconds remaining() noexcept;

} // namespace tavrix::ProcessQuit
