#include "foundation/FileLock.hpp"

#include "foundation/Sys.hpp"

#include <cerrno>
#include <sys/file.h>
#include <thread>

namespace tavrix {

namespace {
int operation(FileLock::Mode mode) { return mode == FileLock::Mode::exclusive ? LOCK_EX : LOCK_SH; }
} // namespace

FileLock::~FileLock() {
    if (fd_.valid()) {
        (void)sys::flock(fd_.get(), LOCK_UN);
    }
}

std::optional<FileLock> FileLock::tryLock(UniqueFd fd, Mode mode) {
    if (!fd.valid()) return std::nullopt;
    while (true) {
        if (sys::flock(fd.get(), operation(mode) | LOCK_NB) == 0) {
            return FileLock(std::move(fd));
        }
        if (errno != EINTR) return std::nullopt;
    }
}

std::optional<FileLock> FileLock::lockWithin(UniqueFd fd, std::chrono::milliseconds timeout, Mode mode,
                                             std::chrono::milliseconds poll) {
    if (!fd.valid()) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (sys::flock(fd.get(), operation(mode) | LOCK_NB) == 0) {
            return FileLock(std::move(fd));
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(poll);
    }
}

std::optional<FileLock> FileLock::lock(UniqueFd fd, Mode mode) {
    if (!fd.valid()) return std::nullopt;
    while (true) {
        if (sys::flock(fd.get(), operation(mode)) == 0) {
            return FileLock(std::move(fd));
        }
        if (errno != EINTR) return std::nullopt;
    }
}

} // namespace tavrix
