/*
 * Turns a name in a folder into a held lock, reporting each refused step through the caller's
 * function. acquire opens and checks the file first, resets its mode, then moves the descriptor
 * into the one locking call its wait selects. Each branch leaves either a lock or what the shared
 * ending needs to tell busy from unlocked; a cancelled unbounded wait throws from its own branch
 * instead.
 */
#include "runtime/files/LockFile.hpp"

#include "runtime/foundation/ProcessQuit.hpp"
#include "runtime/foundation/Sys.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tavrix::LockFile {

namespace {

// Callers go on after a failed check as if it had passed, so control must not come back from here.
[[noreturn]] void refuseWith(const Refuse& refuse, Refusal refusal, int error) {
    refuse(refusal, error);
    std::abort(); // a refusal always throws
}

} // namespace

UniqueFd open(int directory, const std::string& name, const Refuse& refuse) {
    UniqueFd file;
    for (int attempt = 1;; ++attempt) {
        file.reset(sys::openat(directory, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        if (file) break;
        const int error = errno;
        // Attempts 1 to 3 pause after ENOENT; the fourth, or another error at any attempt, is
        // refused with its errno.
        if (error != ENOENT || attempt == openAttempts) refuseWith(refuse, Refusal::unopened, error);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    struct stat status {};
    // Asks the descriptor, not the name, so the answer describes the file that will be locked even
    // if the name is replaced meanwhile.
    if (sys::fstat(file.get(), &status) != 0) refuseWith(refuse, Refusal::unsafe, errno);
    if (!S_ISREG(status.st_mode) || status.st_nlink != 1 || status.st_uid != ::geteuid()) {
        refuseWith(refuse, Refusal::unsafe, 0);
    }
    return file;
}

FileLock::Pacing untilQuitPacing() {
    FileLock::Pacing pacing;
    // Once the process quits, the deadline has passed: the wait ends at its next try.
    pacing.now = [] {
        if (ProcessQuit::requested()) return std::chrono::steady_clock::time_point::max();
        return std::chrono::steady_clock::now();
    };
    pacing.pause = [](std::chrono::milliseconds pause) { (void)cancellableSleep(pause, ProcessQuit::token()); };
    return pacing;
}

Wait Wait::withinUntilQuit(std::chrono::milliseconds timeout, std::chrono::milliseconds poll) {
    Wait wait = within(timeout, poll, untilQuitPacing());
    wait.untilQuit = true;
    return wait;
}

FileLock acquire(int directory, const std::string& name, FileLock::Mode mode, const Wait& wait, const Refuse& refuse,
                 const CancellationToken& stop) {
    UniqueFd file = open(directory, name, refuse);
    // The mode given to openat applies only to a file it creates, so an existing one is reset
    // here.
    if (sys::fchmod(file.get(), 0600) != 0) refuseWith(refuse, Refusal::unsafe, errno);
    std::optional<FileLock> lock;
    bool busy = false;
    switch (wait.kind) {
    case Wait::Kind::none:
        lock = FileLock::tryLock(std::move(file), mode);
        busy = !lock && errno == EWOULDBLOCK;
        break;
    case Wait::Kind::within: {
        // After a quit the pacing's clock reads time_point::max from its first call, so lockWithin
        // is not entered.
        if (wait.untilQuit && ProcessQuit::requested()) {
            lock = FileLock::tryLock(std::move(file), mode);
            busy = !lock && errno == EWOULDBLOCK;
            break;
        }
        auto outcome = FileLock::WaitOutcome::failed;
        lock = FileLock::lockWithin(std::move(file), wait.timeout, mode, wait.poll, &outcome, wait.pacing);
        busy = outcome == FileLock::WaitOutcome::timedOut;
        break;
    }
    case Wait::Kind::unbounded: {
        // Ended by the caller's token or by the process quitting, whichever comes first.
        CancellationSource either;
        const auto end = [&either] { (void)either.request_stop(); };
        // A stop requested before this point runs the callback during construction, so it is not
        // missed. Both callbacks are destroyed before the source they refer to.
        const std::stop_callback byCaller(stop, end);
        const std::stop_callback byQuit(ProcessQuit::token(), end);
        lock = FileLock::lockUnlessCancelled(std::move(file), either.get_token(), mode);
        // A lock that was obtained is kept even if a stop arrived as well.
        if (!lock && either.stop_requested()) fail(CancellationError::cancelled);
        break;
    }
    }
    if (lock) return std::move(*lock);
    const int error = errno;
    refuseWith(refuse, busy ? Refusal::busy : Refusal::unlocked, busy ? 0 : error);
}

} // namespace tavrix::LockFile
