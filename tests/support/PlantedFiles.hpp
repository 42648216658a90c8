#pragma once
// What an attacker (or another tool) can leave at a store's file name: a second hard link to a
// file outside the store, a file of another owner, a huge sparse file, a FIFO. Each row plants
// its object at `target`; `outside` is the file whose bytes, mode and modification time must
// stay as they were (for rows without one it is the planted file itself). plant() puts a new
// object there, plantInPlace() turns the store's existing file into it.
//
// Only root can give a file to another user (or set a flag such as the immutable one): a row that
// plants a file or lock of another owner runs as root and, for anyone else, is left out by
// leftOutUnlessRoot() (support/LeftOutRows.hpp), which says so in one line.
// Every other row (a hard link, a link, a FIFO, a huge sparse file, group or other bits) needs no
// privilege and runs for everyone.

#include "support/LeftOutRows.hpp"
#include "support/TestSandbox.hpp"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace tavrix::test {

// Bytes, permission bits and modification time of a file, to compare before and after.
struct FileSnapshot {
    std::string bytes;
    unsigned mode = 0;
    long long modifiedSeconds = 0;
    long modifiedNanoseconds = 0;
    friend bool operator==(const FileSnapshot&, const FileSnapshot&) = default;
};

// A regular file's snapshot; a FIFO's or a huge file's bytes are not read (their size is kept).
inline FileSnapshot snapshotOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {"<missing>", 0, 0, 0};
    FileSnapshot snapshot{"", static_cast<unsigned>(st.st_mode & 07777), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    if (S_ISREG(st.st_mode) && st.st_size <= (1 << 20)) {
        snapshot.bytes = readFile(path);
    } else {
        snapshot.bytes = "<size " + std::to_string(st.st_size) + ">";
    }
    return snapshot;
}

enum class Plant { hardLink, otherOwner, sparse3GiB, fifo };

struct PlantRow {
    const char* label;
    Plant plant;
};

inline const std::vector<PlantRow>& plantRows() {
    static const std::vector<PlantRow> rows{{"hard link to an outside file", Plant::hardLink},
                                            {"a file of uid 65534", Plant::otherOwner},
                                            {"a 3 GiB sparse file", Plant::sparse3GiB},
                                            {"a FIFO", Plant::fifo}};
    return rows;
}

// The same for a plant row: only Plant::otherOwner needs root.
[[nodiscard]] inline bool leftOutUnlessRoot(const PlantRow& row) {
    return row.plant == Plant::otherOwner && leftOutUnlessRoot(row.label);
}

// Plants the row's object at `target` (whose folder exists; anything there is removed first),
// `contents` being the bytes of the planted or outside file. Returns the path that must stay
// unchanged. The outside file of a hard link lives in `outsideFolder`.
inline std::filesystem::path plant(Plant kind, const std::filesystem::path& target,
                                   const std::filesystem::path& outsideFolder, const std::string& contents) {
    namespace fs = std::filesystem;
    fs::remove(target);
    switch (kind) {
    case Plant::hardLink: {
        fs::create_directories(outsideFolder);
        const auto outside = outsideFolder / ("outside-" + target.filename().string());
        fs::remove(outside);
        writeFile(outside, contents, 0640);
        fs::create_hard_link(outside, target);
        setFileTimes(outside, 1'000'000'000, 5);
        return outside;
    }
    case Plant::otherOwner:
        writeFile(target, contents, 0644);
        EXPECT_EQ(::chown(target.c_str(), 65534, 65534), 0);
        setFileTimes(target, 1'000'000'000, 5);
        return target;
    case Plant::sparse3GiB: {
        writeFile(target, contents, 0600);
        EXPECT_EQ(::truncate(target.c_str(), off_t{3} << 30), 0);
        setFileTimes(target, 1'000'000'000, 5);
        return target;
    }
    case Plant::fifo:
        EXPECT_EQ(::mkfifo(target.c_str(), 0600), 0);
        return target;
    }
    return target;
}

// Turns the existing file at `target` into the row's object in place, keeping its bytes (and,
// but for a FIFO, its inode): a store that remembers the file it last read must notice. Returns the
// path that must stay unchanged; a hard link's outside file is `outsideFolder`/outside-<name>.
inline std::filesystem::path plantInPlace(Plant kind, const std::filesystem::path& target,
                                          const std::filesystem::path& outsideFolder) {
    namespace fs = std::filesystem;
    switch (kind) {
    case Plant::hardLink: {
        fs::create_directories(outsideFolder);
        const auto outside = outsideFolder / ("outside-" + target.filename().string());
        fs::remove(outside);
        fs::create_hard_link(target, outside);
        return outside;
    }
    case Plant::otherOwner:
        EXPECT_EQ(::chown(target.c_str(), 65534, 65534), 0);
        return target;
    case Plant::sparse3GiB:
        EXPECT_EQ(::truncate(target.c_str(), off_t{3} << 30), 0);
        return target;
    case Plant::fifo:
        fs::remove(target);
        EXPECT_EQ(::mkfifo(target.c_str(), 0600), 0);
        return target;
    }
    return target;
}

// An edit in place that hides itself the way `cp -p` or `rsync --inplace -t` would: `from` (the
// first occurrence in the file) is overwritten with `to` of the same length by pwrite, and the
// access and modification times are put back with futimens. Size, inode and modification time
// stay; only the change time moves, which no caller can set. It first waits until the system's
// coarse clock has passed the file's change time, so the edit cannot share the last write's tick.
inline void editInPlaceKeepingTimes(const std::filesystem::path& path, const std::string& from, const std::string& to) {
    ASSERT_EQ(from.size(), to.size());
    const std::string bytes = readFile(path);
    const auto offset = bytes.find(from);
    ASSERT_NE(offset, std::string::npos) << from;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    ASSERT_GE(fd, 0) << path;
    struct stat before {};
    ASSERT_EQ(::fstat(fd, &before), 0);
    for (;;) {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > before.st_ctim.tv_sec ||
            (now.tv_sec == before.st_ctim.tv_sec && now.tv_nsec > before.st_ctim.tv_nsec)) {
            break;
        }
    }
    EXPECT_EQ(::pwrite(fd, to.data(), to.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(to.size()));
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    EXPECT_EQ(::futimens(fd, times), 0);
    struct stat after {};
    EXPECT_EQ(::fstat(fd, &after), 0);
    ::close(fd);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

} // namespace tavrix::test
