#pragma once
// Advisory whole-file locks with flock(2): they belong to the open file description,
// so closing another descriptor of the same file never drops them (unlike F_SETLK).
// A FileLock owns its descriptor; destroying it unlocks and closes. Move-only.

#include "runtime/foundation/Cancellation.hpp"
#include "runtime/foundation/UniqueFd.hpp"

#include <chrono>
#include <functional>
#include <optional>

namespace tavrix {

class FileLock {
  public:
    enum class Mode { exclusive, shared };

    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;
    ~FileLock();

    // No wait: nothing when another holder has it (errno EWOULDBLOCK), or on any failure.
    [[nodiscard]] static std::optional<FileLock> tryLock(UniqueFd fd, Mode mode = Mode::exclusive);
    // How a bounded wait ended.
    enum class WaitOutcome { acquired, timedOut, failed };
    // How a bounded wait passes time: the clock its deadline is read from and the pause between
    // tries. Either left empty is the real one (steady clock, thread sleep); a test gives a clock
    // that its pause moves forward, so a long wait takes no real time.
    struct Pacing {
        std::function<std::chrono::steady_clock::time_point()> now;
        std::function<void(std::chrono::milliseconds)> pause;
    };
    // Polls every `poll` until `timeout`; nothing when the wait ran out or failed. Another
    // holder (EWOULDBLOCK, EACCES) and an interrupted call are waited out; any other error ends
    // the wait at once. `outcome`, when given, tells a wait that ran out from a failure (after
    // a failure errno is the flock error; an invalid descriptor counts as a failure with EBADF).
    [[nodiscard]] static std::optional<FileLock>
    lockWithin(UniqueFd fd, std::chrono::milliseconds timeout, Mode mode = Mode::exclusive,
               std::chrono::milliseconds poll = std::chrono::milliseconds(1), WaitOutcome* outcome = nullptr,
               const Pacing& pacing = {});
    // Waits without a time limit (retrying EINTR); nothing on failure.
    [[nodiscard]] static std::optional<FileLock> lock(UniqueFd fd, Mode mode = Mode::exclusive);
    // Waits without a time limit but not past `stop`: polls without blocking, 1 ms apart at
    // first and at most 50 ms apart, each pause ending as soon as the token is cancelled.
    // Nothing when cancelled (errno ECANCELED) or on a failure other than another holder. A
    // token that can never be cancelled waits as lock() does.
    [[nodiscard]] static std::optional<FileLock> lockUnlessCancelled(UniqueFd fd, const CancellationToken& stop,
                                                                     Mode mode = Mode::exclusive);

    [[nodiscard]] int fd() const noexcept { return fd_.get(); }

  private:
    explicit FileLock(UniqueFd fd) noexcept : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

} // namespace tavrix
