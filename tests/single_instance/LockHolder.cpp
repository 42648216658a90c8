/*
 * Forks a child that claims the lock and then parks, giving the parent a real second process to
 * compete with. One pipe carries back a one-byte answer; the other never carries data, as closing
 * its write end is the signal to leave.
 */
#include "LockHolder.hpp"

#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrix::test {

LockHolder::LockHolder(const std::filesystem::path& directory) {
    int ready[2];
    int release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    UniqueFd readyRead(ready[0]), readyWrite(ready[1]), releaseRead(release[0]), releaseWrite(release[1]);
    child_ = ::fork();
    if (child_ < 0) throw std::runtime_error("fork");
    if (child_ == 0) {
        readyRead.reset();
        // End of file needs every write end closed, so the child's own copy would keep it parked
        // forever.
        releaseWrite.reset();
        auto acquisition = ProcessLifetimeLock::acquire(directory);
        const char answer = acquisition.kind == ProcessLifetimeLockAcquisition::Kind::primary ? 'p' : 'x';
        (void)::write(readyWrite.get(), &answer, 1);
        char byte;
        (void)::read(releaseRead.get(), &byte, 1); // returns when the parent closes its end
        ::_exit(0);
    }
    readyWrite.reset();
    releaseRead.reset();
    char answer = 0;
    if (::read(readyRead.get(), &answer, 1) != 1) throw std::runtime_error("child did not report");
    childIsPrimary_ = answer == 'p';
    release_ = std::move(releaseWrite);
}

void LockHolder::exit() {
    if (child_ < 0) return;
    // Must precede waitpid, or both processes wait on each other.
    release_.reset();
    int status = 0;
    (void)::waitpid(child_, &status, 0);
    child_ = -1;
}

LockHolder::~LockHolder() { exit(); }

} // namespace tavrix::test
