#pragma once
// The attack table of a store's main file: what someone else may have put at its name. Each
// row plants one thing and keeps what must stay untouched; the test runs its store's call and
// checks the store's own error and that the planted file is as it was.

#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace tavrix::test {

enum class Plant { hardLink, otherOwner, sparseThreeGiB, fifo };

struct PlantRow {
    const char* label;
    Plant plant;
};

inline constexpr PlantRow plantRows[] = {{"hard link to an outside file", Plant::hardLink},
                                         {"owned by another user", Plant::otherOwner},
                                         {"3 GiB sparse file", Plant::sparseThreeGiB},
                                         {"FIFO", Plant::fifo}};

// What a planted file shows: kind, size, mode, owner, modification time and (for a regular file
// of reasonable size) its bytes.
struct PlantedState {
    mode_t mode = 0;
    uid_t uid = 0;
    off_t size = 0;
    struct timespec modified {};
    std::string bytes;
    friend bool operator==(const PlantedState& a, const PlantedState& b) {
        return a.mode == b.mode && a.uid == b.uid && a.size == b.size && a.modified.tv_sec == b.modified.tv_sec &&
               a.modified.tv_nsec == b.modified.tv_nsec && a.bytes == b.bytes;
    }
};

inline PlantedState plantedState(const std::filesystem::path& file) {
    PlantedState state;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return state;
    state.mode = st.st_mode;
    state.uid = st.st_uid;
    state.size = st.st_size;
    state.modified = st.st_mtim;
    if (S_ISREG(st.st_mode) && st.st_size < (1 << 20)) state.bytes = readFile(file);
    return state;
}

// Plants the row's file at `file` (its folder must exist); `bytes` are content the store would
// otherwise accept. Returns the path whose state must not change: the outside file a hard link
// points at, or the planted file itself.
inline std::filesystem::path plantAt(Plant plant, const std::filesystem::path& file, const std::string& bytes,
                                     const std::filesystem::path& outsideFolder) {
    std::filesystem::remove(file);
    switch (plant) {
    case Plant::hardLink: {
        const std::filesystem::path outside = outsideFolder / ("outside-" + file.filename().string());
        std::filesystem::remove(outside);
        writeFile(outside, bytes, 0600);
        EXPECT_EQ(::link(outside.c_str(), file.c_str()), 0);
        return outside;
    }
    case Plant::otherOwner:
        writeFile(file, bytes, 0600);
        EXPECT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        return file;
    case Plant::sparseThreeGiB: {
        writeFile(file, bytes, 0600);
        EXPECT_EQ(::truncate(file.c_str(), off_t{3} << 30), 0);
        return file;
    }
    case Plant::fifo:
        EXPECT_EQ(::mkfifo(file.c_str(), 0600), 0);
        return file;
    }
    return file;
}

} // namespace tavrix::test
