#pragma once
// The advisory lock file of a store: a file in the store's folder that exists to be locked,
// created on first use and never removed. Every store that serialises its writers (and, where
// it has them, its readers) with a lock file makes and takes it here; a reader that must not
// create it opens the existing file itself.
//
// open makes or opens the name read-write relative to the store's folder, creating it with
// mode 0600 when missing, never through a link and without blocking on a planted pipe; an
// ENOENT (the folder's entry vanishing under the open) is retried 1 ms apart, four attempts in
// all. The opened file must be a regular file of the effective user with one link, checked
// before anything trusts it or changes its mode. open alone serves a caller that refuses a
// loose mode rather than setting it again, and locks the file itself.
//
// acquire opens it so, sets its mode to 0600 again and takes a flock of the given mode, with
// the store's wait: none (one try), within a time limit (polled), or unbounded. An unbounded
// wait also ends when `stop` is cancelled or the process quits (ProcessQuit), which throws the
// cancellation error; in a process that never quits so, a token that is never cancelled waits
// as long as it takes. A wait withinUntilQuit is a bounded wait that also ends, as busy, once the
// process quits (and does not start then). Nothing is left open when it throws.
//
// A refusal throws what the caller passes: one error value for every step (an error case,
// thrown as Error<E>, or an exception value thrown as it is), or a function that is told the
// step (Refusal) and the errno of a failed call and throws the store's own error (it must
// throw: one that returns ends the process).

#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Cancellation.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/UniqueFd.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <type_traits>

namespace tavrix::LockFile {

inline constexpr int openAttempts = 4;

// How long acquire waits while another holder has the lock.
struct Wait {
    enum class Kind { none, within, unbounded };
    Kind kind = Kind::unbounded;
    std::chrono::milliseconds timeout{0};
    std::chrono::milliseconds poll{1};
    FileLock::Pacing pacing;
    // Ends as busy once the process quits: one try when it quit before the wait began.
    bool untilQuit = false;

    [[nodiscard]] static Wait none() { return Wait{Kind::none, {}, {}, {}, false}; }
    [[nodiscard]] static Wait within(std::chrono::milliseconds timeout,
                                     std::chrono::milliseconds poll = std::chrono::milliseconds(1),
                                     FileLock::Pacing pacing = {}) {
        return Wait{Kind::within, timeout, poll, std::move(pacing), false};
    }
    [[nodiscard]] static Wait unbounded() { return Wait{}; }
    // Within `timeout`, and no longer once the process quits (ProcessQuit): the store's busy case.
    [[nodiscard]] static Wait withinUntilQuit(std::chrono::milliseconds timeout,
                                              std::chrono::milliseconds poll = std::chrono::milliseconds(10));
};

// The pacing of a wait that ends once the process quits: the deadline reads as passed from then
// on and a pause ends at once (for a store that waits with FileLock::lockWithin itself).
[[nodiscard]] FileLock::Pacing untilQuitPacing();

// The step at which a lock file was refused.
enum class Refusal {
    unopened, // the open failed (its errno is passed)
    unsafe,   // not a regular file of ours with one link (no errno), or its status could not be read or
              // its mode set (the errno of that call)
    busy,     // another holder kept the lock for the whole wait
    unlocked, // flock failed for another reason (its errno is passed)
};

// Throws the store's error for a refusal and the errno behind it (0 when there is none).
using Refuse = std::function<void(Refusal, int error)>;

[[nodiscard]] UniqueFd open(int directory, const std::string& name, const Refuse& refuse);
[[nodiscard]] FileLock acquire(int directory, const std::string& name, FileLock::Mode mode, const Wait& wait,
                               const Refuse& refuse, const CancellationToken& stop = {});

namespace detail {
template <class E>
Refuse everyStep(const E& error) {
    return [raise = SecureDirectory::detail::Raise(error)](Refusal, int) { raise(); };
}
template <class E>
concept OneError = !std::is_invocable_v<const E&, Refusal, int>;
} // namespace detail

// One error for every refusal.
template <detail::OneError E>
[[nodiscard]] UniqueFd open(int directory, const std::string& name, const E& error) {
    return open(directory, name, detail::everyStep(error));
}
template <detail::OneError E>
[[nodiscard]] FileLock acquire(int directory, const std::string& name, FileLock::Mode mode, const Wait& wait,
                               const E& error, const CancellationToken& stop = {}) {
    return acquire(directory, name, mode, wait, detail::everyStep(error), stop);
}

// Exclusive, waiting without a time limit (or until `stop`).
template <detail::OneError E>
[[nodiscard]] FileLock acquire(int directory, const std::string& name, const E& unsafeError,
                               const CancellationToken& stop = {}) {
    return acquire(directory, name, FileLock::Mode::exclusive, Wait::unbounded(), detail::everyStep(unsafeError), stop);
}

} // namespace tavrix::LockFile
