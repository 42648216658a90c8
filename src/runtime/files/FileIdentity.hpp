#pragma once
// Which file a stored file is and how it stands, taken from the status of an open descriptor
// (or of a name, not followed): device, inode, size, and when its bytes and its status last
// changed, at nanoseconds. A store that remembers what it last verified (or wrote) keys that
// memory by the identity and trusts it only while the file's identity is equal. Another writer
// changes at least one field: a new file has a new inode, and a write in place moves the change
// time, which no caller can set back the way it can the modification time (futimens, `cp -p`,
// `rsync -t`); so an edit of the same size with its times put back is still a new identity.
// The birth time is taken only where it is asked for (statx), since not every file system keeps
// one.

#include <cstdint>
#include <ctime>
#include <optional>
#include <sys/stat.h>

namespace tavrix {

// A file time at nanoseconds.
struct FileTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;

    [[nodiscard]] static FileTime of(const struct timespec& time) noexcept {
        return {static_cast<std::int64_t>(time.tv_sec), static_cast<std::int64_t>(time.tv_nsec)};
    }
    friend bool operator==(const FileTime&, const FileTime&) = default;
};

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    FileTime modified;
    FileTime changed;

    [[nodiscard]] static FileIdentity of(const struct stat& status) noexcept {
        return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                static_cast<std::uint64_t>(status.st_size), FileTime::of(status.st_mtim), FileTime::of(status.st_ctim)};
    }
    // The identity of the open file; nothing when fstat fails.
    [[nodiscard]] static std::optional<FileIdentity> ofDescriptor(int descriptor);
    // The identity of `name` in the folder, not following a link; nothing when it cannot be read.
    [[nodiscard]] static std::optional<FileIdentity> ofName(int directory, const char* name);
    // The birth time of the open file (`name` empty) or of the leaf `name` of the folder, not
    // followed; nothing when the file system keeps none or the call fails.
    [[nodiscard]] static std::optional<FileTime> birthTime(int folder, const char* name);

    // The same file (device and inode), whatever became of its bytes.
    [[nodiscard]] bool sameFile(const FileIdentity& other) const noexcept {
        return device == other.device && inode == other.inode;
    }
    // Whether two open descriptors stand for the same file or folder; false when the status of
    // either cannot be read.
    [[nodiscard]] static bool sameFile(int first, int second);
    // Equal identities are taken as the same bytes.
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Empties a store's remembered file (its `forget()`) at the end of a step, unless the step set
// `kept` once it had reached its end: after any failure the next call reads the file again.
template <class Memory>
class ForgetUnlessKept {
  public:
    explicit ForgetUnlessKept(Memory& memory) : memory_(memory) {}
    ForgetUnlessKept(const ForgetUnlessKept&) = delete;
    ForgetUnlessKept& operator=(const ForgetUnlessKept&) = delete;
    ~ForgetUnlessKept() {
        if (!kept) memory_.forget();
    }

    bool kept = false;

  private:
    Memory& memory_;
};

} // namespace tavrix
