#pragma once
// Holds the instance lock in a forked child until released, so tests see a second process.

#include "runtime/foundation/UniqueFd.hpp"
#include "single_instance/ProcessLifetimeLock.hpp"

#include <filesystem>
#include <sys/types.h>

namespace tavrix::test {

class LockHolder {
  public:
    // Forks a child that takes the lock in `directory` and reports whether it became primary.
    explicit LockHolder(const std::filesystem::path& directory);
    ~LockHolder();
    [[nodiscard]] bool childIsPrimary() const { return childIsPrimary_; }
    // Ends the child and waits for it; its lock dies with it.
    void exit();

  private:
    pid_t child_ = -1;
    UniqueFd release_;
    bool childIsPrimary_ = false;
};

} // namespace tavrix::test
