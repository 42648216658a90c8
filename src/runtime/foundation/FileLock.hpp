#pragma once
// Advisory whole-file locks with flock(2): they belong to the open file description,
// so closing another descriptor of the same file never drops them (unlike F_SETLK).
// A FileLock owns its descriptor; destroying it unlocks and closes. Move-only.

#include "foundation/UniqueFd.hpp"

#include <chrono>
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
    // Polls every `poll` until `timeout`; nothing when the wait ran out or failed.
    [[nodiscard]] static std::optional<FileLock> lockWithin(UniqueFd fd, std::chrono::milliseconds timeout,
                                                            Mode mode = Mode::exclusive,
                                                            std::chrono::milliseconds poll = std::chrono::milliseconds(1));
    // Waits without a time limit (retrying EINTR); nothing on failure.
    [[nodiscard]] static std::optional<FileLock> lock(UniqueFd fd, Mode mode = Mode::exclusive);

    [[nodiscard]] int fd() const noexcept { return fd_.get(); }

private:
    explicit FileLock(UniqueFd fd) noexcept : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

} // namespace tavrix
