#pragma once
// The files an attacker plants at a store's file name, for the attack tables of the stores: a
// second hard link shared with an outside file, a file of another owner (uid 65534; the tests
// run as root), a sparse 3 GiB file and a FIFO; and what an outside file looked like, to show it
// was left alone.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace tavrix::test {

struct PlantedFile {
    const char* label;
    // Turns the existing `file` into the planted kind; `outside` is where a hard link points to.
    std::function<void(const std::filesystem::path& file, const std::filesystem::path& outside)> plant;
};

// In this order: "hard link", "another owner", "sparse 3 GiB", "fifo".
inline std::vector<PlantedFile> plantedFiles() {
    namespace fs = std::filesystem;
    return {
        {"hard link", [](const fs::path& file, const fs::path& outside) { fs::create_hard_link(file, outside); }},
        {"another owner",
         [](const fs::path& file, const fs::path&) { ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0); }},
        {"sparse 3 GiB",
         [](const fs::path& file, const fs::path&) { ASSERT_EQ(::truncate(file.c_str(), off_t{3} << 30), 0); }},
        {"fifo",
         [](const fs::path& file, const fs::path&) {
             fs::remove(file);
             ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
         }},
    };
}

// An outside file's bytes, mode and modification time; `exists` false when there is none.
struct OutsideFile {
    bool exists = false;
    std::string bytes;
    mode_t mode = 0;
    long long seconds = 0;
    long long nanoseconds = 0;

    static OutsideFile of(const std::filesystem::path& path) {
        OutsideFile seen;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return seen;
        std::ifstream in(path, std::ios::binary);
        seen = {true, {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}, st.st_mode,
                st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
        return seen;
    }
    bool operator==(const OutsideFile&) const = default;
};

} // namespace tavrix::test
