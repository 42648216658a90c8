#pragma once
// The per-user instance lock: <data home>/Tavrix/SingleInstance/tavrix.instance.lock.
// The folder is 0700 and ours (tightened when it grants read or search to others); the file
// is empty, 0600, ours, a single-link regular file, and must be the same inode whether seen
// through the descriptor or through its name, before and after locking. It is never
// followed when it is a symbolic link, and a file that fails these checks is left as it is.
// The lock is an exclusive flock held for the life of the process; only its existence matters.

#include "runtime/foundation/FileLock.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace tavrix {

class ProcessLifetimeLock;

struct ProcessLifetimeLockAcquisition {
    enum class Kind { primary, secondary, failure };
    Kind kind = Kind::failure;
    std::unique_ptr<ProcessLifetimeLock> lock; // only for primary
};

class ProcessLifetimeLock {
  public:
    static constexpr std::string_view lockFileName = "tavrix.instance.lock";

    ProcessLifetimeLock(const ProcessLifetimeLock&) = delete;
    ProcessLifetimeLock& operator=(const ProcessLifetimeLock&) = delete;
    ~ProcessLifetimeLock();

    // Checks (and tightens) `directory`, then takes the lock without waiting.
    [[nodiscard]] static ProcessLifetimeLockAcquisition acquire(const std::filesystem::path& directory);
    // Opens, validates, locks and validates again inside an already checked folder.
    [[nodiscard]] static ProcessLifetimeLockAcquisition acquireIn(int directoryFd);

    // Unlocks and closes; later calls do nothing.
    void release();
    [[nodiscard]] bool held() const;

  private:
    explicit ProcessLifetimeLock(FileLock lock) : descriptor_(std::move(lock)) {}

    mutable std::mutex descriptorGuard_;
    std::optional<FileLock> descriptor_;
};

} // namespace tavrix
