#pragma once
// The floors the durable-write benchmarks are measured against: the least any writer of the same
// bytes must do on the same disk, timed in seconds.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <unistd.h>

namespace tavrix::bench {

// Seconds from `began` until now.
inline double secondsSince(std::chrono::steady_clock::time_point began) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

// An append: open for appending, one write, fsync, close.
inline double floorAppend(const std::filesystem::path& file, std::string_view bytes) {
    const auto began = std::chrono::steady_clock::now();
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0) {
        std::abort();
    }
    ::close(fd);
    return secondsSince(began);
}

// A whole-file replacement of `folder`/`name`: a temporary written and fsynced, renamed over the
// name, the folder fsynced.
inline double floorReplace(const std::filesystem::path& folder, const std::string& name, std::string_view bytes) {
    const auto began = std::chrono::steady_clock::now();
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int fd =
        directory < 0 ? -1 : ::openat(directory, ".floor.tmp", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0) {
        std::abort();
    }
    ::close(fd);
    if (::renameat(directory, ".floor.tmp", directory, name.c_str()) != 0 || ::fsync(directory) != 0) std::abort();
    ::close(directory);
    return secondsSince(began);
}

// The floor of a step that rewrote `folder`/`name`: the same bytes, read back now, written again
// as a whole-file replacement (of "floor.json" in that folder).
inline double floorReplaceOf(const std::filesystem::path& folder, std::string_view name) {
    std::ifstream in(folder / name, std::ios::binary);
    const std::string written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return floorReplace(folder, "floor.json", written);
}

// The figures a bench of one step at several sizes prints at the end: the step's time and its
// ratio to the floor per size, the growth from 1,000 to 10,000 (goal <= 1.5 for a line file) and
// the ratio at 10,000 and above (goal <= 3).
struct StepFigures {
    std::map<int, double> seconds;
    std::map<int, double> ratio;

    void add(int count, double oursTotal, double floorTotal, double iterations) {
        if (iterations <= 0 || floorTotal <= 0) return;
        seconds[count] = oursTotal / iterations;
        ratio[count] = oursTotal / floorTotal;
    }
    void print(const char* step, const char* records, const char* floor) const {
        if (seconds.count(1'000) != 0 && seconds.count(10'000) != 0) {
            std::printf("%s growth, 10,000 %s against 1,000: %.2fx\n", step, records,
                        seconds.at(10'000) / seconds.at(1'000));
        }
        for (const auto& [count, value] : ratio) {
            if (count >= 10'000) std::printf("%s against %s at %d %s: %.2fx\n", step, floor, count, records, value);
        }
    }
};

} // namespace tavrix::bench
