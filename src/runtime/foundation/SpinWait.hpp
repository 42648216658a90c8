#pragma once
// Waiting for another thread's atomic value to reach a state, for short waits on a path where
// latency counts: the wait spins (with the processor's pause hint) for a while before it sleeps
// on the value. A sleeping thread can take a millisecond or more to be woken on a busy virtual
// machine, longer than the waits this is for usually last. Writers store, then notify_all().

#include <atomic>
#include <chrono>

namespace tavrix::SpinWait {

// How long a wait spins before it sleeps.
inline constexpr auto defaultSpin = std::chrono::milliseconds(10);

inline void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Returns the first value seen for which `done(value)` holds.
template <class T, class Done>
T until(const std::atomic<T>& value, Done&& done, std::chrono::nanoseconds spin = defaultSpin) {
    T seen = value.load(std::memory_order_acquire);
    if (done(seen)) return seen;
    const auto deadline = std::chrono::steady_clock::now() + spin;
    for (unsigned round = 1;; ++round) {
        relax();
        seen = value.load(std::memory_order_acquire);
        if (done(seen)) return seen;
        // The clock is read now and then only: it costs more than a pause.
        if (round % 64 == 0 && std::chrono::steady_clock::now() >= deadline) break;
    }
    while (!done(seen)) {
        value.wait(seen, std::memory_order_acquire);
        seen = value.load(std::memory_order_acquire);
    }
    return seen;
}

} // namespace tavrix::SpinWait
