#pragma once
// The advisory lock file of an update store (policy state, a channel's replay state): an
// empty file in the store's folder that exists only to be locked, created on first use and
// never written or removed.
//
// acquire opens it read-write, creating it with mode 0600 when missing, never through a link
// and without blocking on a planted pipe; an ENOENT (the folder's entry vanishing under the
// open) is retried 1 ms apart, four attempts in all. The opened file must be a regular file of
// ours with one link; its mode is set to 0600 again and an exclusive flock is taken with no
// time limit, or until `stop` is cancelled, which throws the cancellation error. Any other
// failure throws the caller's `unsafeError` (an error case, or an exception value thrown as it
// is). Nothing is left open either way.

#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/UniqueFd.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <thread>

namespace tavrix::LockFile {

inline constexpr int openAttempts = 4;

template <class E>
[[nodiscard]] FileLock acquire(int directory, const std::string& name, const E& unsafeError,
                               const CancellationToken& stop = {}) {
    const SecureDirectory::detail::Raise refuse(unsafeError);
    UniqueFd file;
    for (int attempt = 1;; ++attempt) {
        file.reset(sys::openat(directory, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        if (file) break;
        if (errno != ENOENT || attempt == openAttempts) refuse();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    SecureDirectory::requireSoleOwnedRegularFile(file.get(), unsafeError);
    if (sys::fchmod(file.get(), 0600) != 0) refuse();
    auto lock = FileLock::lockUnlessCancelled(std::move(file), stop, FileLock::Mode::exclusive);
    if (!lock && stop.stop_requested()) fail(CancellationError::cancelled);
    if (!lock) refuse();
    return std::move(*lock);
}

} // namespace tavrix::LockFile
