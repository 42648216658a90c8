#pragma once
// Another process holding an exclusive flock on a lock file (opened, or made 0600 when absent) or
// on a folder (locked on its own descriptor), from construction until release() or destruction.
// The child is forked: it only opens, locks and waits, and ends when released or killed, so a
// test that forks or starts other programs meanwhile cannot keep it alive.

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrix::test {

class LockHeldElsewhere {
  public:
    explicit LockHeldElsewhere(const std::filesystem::path& lock) {
        const bool folder = std::filesystem::is_directory(lock);
        int locked[2];
        if (::pipe2(locked, O_CLOEXEC) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            const int fd = folder ? ::open(lock.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                  : ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(locked[1], "x", 1) != 1) ::_exit(1);
            for (;;)
                ::pause();
        }
        ::close(locked[1]);
        char byte = 0;
        held_ = child_ > 0 && ::read(locked[0], &byte, 1) == 1;
        ::close(locked[0]);
        if (!held_) release();
    }
    LockHeldElsewhere(const LockHeldElsewhere&) = delete;
    LockHeldElsewhere& operator=(const LockHeldElsewhere&) = delete;
    ~LockHeldElsewhere() { release(); }

    [[nodiscard]] bool held() const noexcept { return held_; }
    // Ends the child and waits for it: the lock is free when this returns.
    void release() {
        if (child_ <= 0) return;
        ::kill(child_, SIGKILL);
        (void)::waitpid(child_, nullptr, 0);
        child_ = -1;
        held_ = false;
    }

  private:
    pid_t child_ = -1;
    bool held_ = false;
};

} // namespace tavrix::test
