/*
 * Keeps one quit state for the whole process: a cancellation source and the moment the quit began.
 * begin() stores that moment, request() begins and then cancels the source, and requested() and
 * remaining() only read the moment. Two once-flags, one for each step, settle repeated and
 * concurrent calls.
 */
#include "runtime/foundation/ProcessQuit.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace tavrix::ProcessQuit {

namespace {

struct State {
    CancellationSource source;
    std::once_flag begun;
    std::once_flag cancelled;
    // Nanoseconds of the steady clock at the request; 0 before it.
    std::atomic<std::chrono::steady_clock::rep> requestedAt{0};
};

State& state() noexcept {
    static State shared;
    return shared;
}

} // namespace

CancellationToken token() noexcept { return state().source.get_token(); }

void begin() noexcept { begin(std::chrono::steady_clock::now()); }

void begin(std::chrono::steady_clock::time_point since) noexcept {
    State& shared = state();
    std::call_once(shared.begun, [&shared, since] {
        const auto at = std::min(since, std::chrono::steady_clock::now()).time_since_epoch().count();
        // 0 stands for "not begun", so a clock reading of exactly 0 is kept as 1.
        shared.requestedAt.store(at == 0 ? 1 : at);
    });
}

void request() noexcept {
    // Begun first, so a wait that the cancellation ends already finds requested() true.
    begin();
    State& shared = state();
    std::call_once(shared.cancelled, [&shared] { (void)shared.source.request_stop(); });
}

bool requested() noexcept { return state().requestedAt.load() != 0; }

std::chrono::milliseconds remaining() noexcept {
    const auto at = state().requestedAt.load();
    if (at == 0) return bound;
    const auto since = std::chrono::steady_clock::now() -
                       std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(at));
    // 500 ms after the start leaves 1500; 2300 ms after it gives -300, returned as 0.
    const auto left = bound - std::chrono::duration_cast<std::chrono::milliseconds>(since);
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

} // namespace tavrix::ProcessQuit
