#pragma once
// Another process holding an exclusive flock on a lock file (opened, or made 0600 when absent) or
// on a folder (locked on its own descriptor), from construction until release() or destruction.
// The holder is a small program of its own (tests/support/holder), started with posix_spawn: it
// starts with nothing of the test process but its standard input and output (every other
// descriptor is closed at the exec), so a pipe's write end or a lock file that a thread of the test
// held while the holder was made is not kept open by it. It opens, locks, says so and waits for its
// standard input to end: release() (or the test process's end) closes it, and the holder lets go
// `releaseDelay` after that (none by default) by ending.

#include <chrono>
#include <filesystem>
#include <sys/types.h>

namespace tavrix::test {

class LockHeldElsewhere {
  public:
    explicit LockHeldElsewhere(const std::filesystem::path& lock, std::chrono::milliseconds releaseDelay = {});
    LockHeldElsewhere(const LockHeldElsewhere&) = delete;
    LockHeldElsewhere& operator=(const LockHeldElsewhere&) = delete;
    ~LockHeldElsewhere();

    [[nodiscard]] bool held() const noexcept { return held_; }
    // Asks the holder to let go and waits for its end: the lock is free when this returns.
    void release() { (void)exitedCleanly(); }
    // Asks the holder to let go (it does, its delay after) without waiting for it.
    void releaseLater() noexcept;
    // Waits for the holder's end once it is asked to let go: whether it locked, let go and ended
    // with success.
    [[nodiscard]] bool exitedCleanly();

  private:
    pid_t child_ = -1;
    int release_ = -1; // the write end of the holder's standard input
    bool held_ = false;
    bool exitedCleanly_ = false;
};

} // namespace tavrix::test
