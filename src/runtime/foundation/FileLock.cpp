#include "runtime/foundation/FileLock.hpp"

#include "runtime/foundation/Sys.hpp"

#include <algorithm>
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
                                             std::chrono::milliseconds poll, WaitOutcome* outcome,
                                             const Pacing& pacing) {
    auto report = [outcome](WaitOutcome value) {
        if (outcome) *outcome = value;
    };
    if (!fd.valid()) {
        errno = EBADF;
        report(WaitOutcome::failed);
        return std::nullopt;
    }
    auto now = [&pacing] { return pacing.now ? pacing.now() : std::chrono::steady_clock::now(); };
    const auto deadline = now() + timeout;
    while (true) {
        if (sys::flock(fd.get(), operation(mode) | LOCK_NB) == 0) {
            report(WaitOutcome::acquired);
            return FileLock(std::move(fd));
        }
        const int error = errno;
        if (error != EWOULDBLOCK && error != EACCES && error != EINTR) {
            report(WaitOutcome::failed);
            errno = error;
            return std::nullopt;
        }
        if (now() >= deadline) {
            report(WaitOutcome::timedOut);
            return std::nullopt;
        }
        if (pacing.pause) {
            pacing.pause(poll);
        } else {
            std::this_thread::sleep_for(poll);
        }
    }
}

std::optional<FileLock> FileLock::lockUnlessCancelled(UniqueFd fd, const CancellationToken& stop, Mode mode) {
    if (!stop.stop_possible()) return lock(std::move(fd), mode);
    if (!fd.valid()) return std::nullopt;
    auto pause = std::chrono::milliseconds(1);
    while (true) {
        if (stop.stop_requested()) {
            errno = ECANCELED;
            return std::nullopt;
        }
        if (sys::flock(fd.get(), operation(mode) | LOCK_NB) == 0) {
            return FileLock(std::move(fd));
        }
        const int error = errno;
        if (error != EWOULDBLOCK && error != EACCES && error != EINTR) {
            errno = error;
            return std::nullopt;
        }
        if (!cancellableSleep(pause, stop)) continue;
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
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
