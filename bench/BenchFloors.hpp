#pragma once
// The floors the durable-write benchmarks are measured against: the least any writer of the same
// bytes must do on the same disk, timed in seconds.

#include "BenchSupport.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>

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
    // Prints both and judges each against its goal for `./dev bench` (judgeGoal).
    void print(const char* step, const char* records, const char* floor) const {
        if (seconds.count(1'000) != 0 && seconds.count(10'000) != 0) {
            const double growth = seconds.at(10'000) / seconds.at(1'000);
            std::printf("%s growth, 10,000 %s against 1,000: %.2fx\n", step, records, growth);
            (void)judgeGoal(std::string(step) + " time growth from 1,000 to 10,000 " + records + " <= 1.5",
                            growth <= 1.5, figureOf(growth));
        }
        for (const auto& [count, value] : ratio) {
            if (count < 10'000) continue;
            std::printf("%s against %s at %d %s: %.2fx\n", step, floor, count, records, value);
            (void)judgeGoal(std::string(step) + " ratio to " + floor + " at " + std::to_string(count) + " " + records +
                                " <= 3",
                            value <= 3, figureOf(value));
        }
    }
};

// One store step at several sizes, each timed beside its floor in the same iteration. report()
// prints, per size, the step's and the floor's mean time and their ratio, and the ratio's growth
// from 1,000 to 10,000 records, each against its goal and marked `within_goal` or
// `NOT within_goal`, and judges each goal for `./dev bench` (judgeGoal). Once the step ran at
// any size, a size asked for that was not timed is a step that did not complete (stepFailed), so
// the program's exit status is 0 only when every size was.
class FloorFigures {
  public:
    FloorFigures(std::string step, std::string records, std::string floor, double ratioGoal = 3,
                 double growthGoal = 1.5)
        : step_(std::move(step)), records_(std::move(records)), floor_(std::move(floor)), ratioGoal_(ratioGoal),
          growthGoal_(growthGoal) {}

    // Totals over `iterations` runs at `count` records (nothing is kept for a run that timed none).
    void add(int count, double oursTotal, double floorTotal, double iterations) {
        if (iterations <= 0 || oursTotal <= 0 || floorTotal <= 0) return;
        sizes_[count] = {oursTotal / iterations, floorTotal / iterations};
    }

    [[nodiscard]] std::optional<double> ratio(int count) const {
        const auto found = sizes_.find(count);
        if (found == sizes_.end()) return std::nullopt;
        return found->second.ours / found->second.floor;
    }

    void report(std::span<const int> counts) const {
        if (sizes_.empty()) return; // not selected in this run
        for (const int count : counts) {
            const auto found = sizes_.find(count);
            if (found == sizes_.end()) {
                stepFailed(step_ + " at " + std::to_string(count) + " " + records_ + " was not timed");
                continue;
            }
            const double value = found->second.ours / found->second.floor;
            const bool within = value <= ratioGoal_;
            std::printf("%s at %6d %s: ours %9.3f ms, %s %9.3f ms, ratio %.2f (goal <= %.1f) %s\n", step_.c_str(),
                        count, records_.c_str(), found->second.ours * 1e3, floor_.c_str(), found->second.floor * 1e3,
                        value, ratioGoal_, within ? "within_goal" : "NOT within_goal");
            (void)judgeGoal(step_ + " ratio to " + floor_ + " at " + std::to_string(count) + " " + records_ +
                                " <= " + figureOf(ratioGoal_, ""),
                            within, figureOf(value));
        }
        const auto small = ratio(1'000);
        const auto large = ratio(10'000);
        if (small && large) {
            const double growth = *large / *small;
            const bool within = growth <= growthGoal_;
            std::printf("%s ratio growth, 10,000 %s against 1,000: %.2fx (goal <= %.1f) %s\n", step_.c_str(),
                        records_.c_str(), growth, growthGoal_, within ? "within_goal" : "NOT within_goal");
            (void)judgeGoal(step_ + " ratio growth from 1,000 to 10,000 " + records_ +
                                " <= " + figureOf(growthGoal_, ""),
                            within, figureOf(growth));
        }
        std::fflush(stdout);
    }

  private:
    struct Means {
        double ours = 0;
        double floor = 0;
    };
    std::string step_;
    std::string records_;
    std::string floor_;
    double ratioGoal_;
    double growthGoal_;
    std::map<int, Means> sizes_;
};

} // namespace tavrix::bench
