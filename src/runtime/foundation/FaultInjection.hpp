#pragma once
// Test-only fault hook inside the sys:: wrappers. When armed on a thread, the Nth
// wrapped call made by that thread (1-based, counted from arming) fails with the
// given errno instead of running. A helper thread that an operation starts joins the
// count of the thread that started it (`Share`), so its calls fail in turn as well.
// Armed with armExit instead, the Nth call ends the whole process on the spot, as a kill
// there would (for a forked child in a kill test). In builds without TAVRIX_FAULT_INJECTION
// the hook compiles to nothing and `available()` is false.

namespace tavrix::fault {

struct Context;

[[nodiscard]] bool available() noexcept;
void arm(int nth, int error) noexcept;
// As arm, and `action` runs on the thread that makes the Nth call just before that call
// fails: a test ends the process there (_exit) to stand for a kill at that call, or waits
// there for something outside to happen.
void armWithAction(int nth, int error, void (*action)()) noexcept;
// Arms so that `action` runs on the thread that makes the Nth call, just before that call, which
// then runs as usual (it does not fail): a test stands in for another program at that point.
void armAction(int nth, void (*action)()) noexcept;
// The exit status of a process ended by armExit.
inline constexpr int exitedAtArmedCall = 77;
// Arms so that the Nth wrapped call does not run: the process ends with
// _exit(exitedAtArmedCall), no destructor or clean-up running (armWithAction with an exit).
void armExit(int nth) noexcept;
void disarm() noexcept;
// Wrapped calls made on this thread (and the helpers sharing its count) since the last arm().
[[nodiscard]] int calls() noexcept;
// True once the armed call has failed.
[[nodiscard]] bool fired() noexcept;
// Called by every wrapper: true when this call must fail (errno already set).
[[nodiscard]] bool shouldFail() noexcept;
// The count this thread's calls go to; nothing to share in builds without the hook.
[[nodiscard]] Context* current() noexcept;
// current() when that count lasts as long as the process (the main thread's own, which a test's
// workers share), else null: for a helper that may still run after the thread that started it ended.
[[nodiscard]] Context* lastingCurrent() noexcept;

// A function every fsync wrapper calls with its descriptor, on the thread that flushes, once the
// call is past the fault check and just before it flushes; none by default. Process-wide and
// armed or not: a test counts the flushes a step makes by kind (a folder or a file), or holds one
// on a gate to stand for a slow disk. Does nothing in builds without the hook.
using FlushWatch = void (*)(int descriptor);
void watchFlushes(FlushWatch watch) noexcept;
// Called by the fsync wrapper.
void noteFlush(int descriptor) noexcept;

// Arms for one scope; disarms on exit.
class Scope {
  public:
    Scope(int nth, int error) noexcept { arm(nth, error); }
    Scope(int nth, int error, void (*action)()) noexcept { armWithAction(nth, error, action); }
    // The Nth call runs `action` first and then goes on (armAction).
    Scope(int nth, void (*action)()) noexcept { armAction(nth, action); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope() { disarm(); }
};

// For the life of the object, the calls of this (helper) thread count toward `context`, taken
// with current() on the thread that started the helper and outliving it.
class Share {
  public:
    explicit Share(Context* context) noexcept;
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share();

  private:
    [[maybe_unused]] Context* previous_; // unused in builds without the fault hook
};

} // namespace tavrix::fault
