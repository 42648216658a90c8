#pragma once
// Test-only fault hook inside the sys:: wrappers. When armed on a thread, the Nth
// wrapped call made by that thread (1-based, counted from arming) fails with the
// given errno instead of running. In builds without TAVRIX_FAULT_INJECTION the hook
// compiles to nothing and `available()` is false.

namespace tavrix::fault {

[[nodiscard]] bool available() noexcept;
void arm(int nth, int error) noexcept;
void disarm() noexcept;
// Wrapped calls made on this thread since the last arm() (or since start).
[[nodiscard]] int calls() noexcept;
// True once the armed call has failed.
[[nodiscard]] bool fired() noexcept;
// Called by every wrapper: true when this call must fail (errno already set).
[[nodiscard]] bool shouldFail() noexcept;

// Arms for one scope; disarms on exit.
class Scope {
public:
    Scope(int nth, int error) noexcept { arm(nth, error); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope() { disarm(); }
};

} // namespace tavrix::fault
