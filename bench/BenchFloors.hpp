#pragma once
// The floors the durable-write benchmarks are measured against: the least any writer of the same
// bytes must do on the same disk, timed in seconds.

#include "BenchSupport.hpp"

#include <algorithm>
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
#include <vector>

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

// How many times a step timed beside a floor on a shared disk is run at each size; its figures are
// the median run's (RepeatedRuns).
inline constexpr int floorRepetitions = 3;

// The runs of one step at one size, each with its mean time and its floor's. The library calls a
// benchmark once per repetition (->Repetitions(n)), and before the first a few times with fewer
// iterations, to find how many to time; the repetitions are the runs with the most iterations.
// The figure is the median repetition's (by its ratio): a stall of the shared disk in one
// repetition, which adds time to one side only, moves the median no more than a quiet one would.
class RepeatedRuns {
  public:
    struct Run {
        double ours = 0;  // mean seconds per iteration
        double floor = 0; // the floor's, in the same iterations
        double iterations = 0;
        [[nodiscard]] double ratio() const { return ours / floor; }
    };

    void add(double oursTotal, double floorTotal, double iterations) {
        if (iterations <= 0 || oursTotal <= 0 || floorTotal <= 0) return;
        runs_.push_back({oursTotal / iterations, floorTotal / iterations, iterations});
    }
    [[nodiscard]] bool empty() const noexcept { return runs_.empty(); }

    // The median repetition (of two, their means).
    [[nodiscard]] Run median() const {
        double most = 0;
        for (const Run& run : runs_)
            most = std::max(most, run.iterations);
        std::vector<Run> timed;
        for (const Run& run : runs_)
            if (run.iterations == most) timed.push_back(run);
        std::sort(timed.begin(), timed.end(), [](const Run& a, const Run& b) { return a.ratio() < b.ratio(); });
        const std::size_t middle = timed.size() / 2;
        if (timed.size() % 2 == 1) return timed[middle];
        const Run& low = timed[middle - 1];
        const Run& high = timed[middle];
        return {(low.ours + high.ours) / 2, (low.floor + high.floor) / 2, most};
    }

  private:
    std::vector<Run> runs_;
};

// The figures a bench of one step at several sizes prints at the end: the step's time and its
// ratio to the floor per size, the growth from 1,000 to 10,000 (goal <= 1.5) and the ratio at
// 10,000 and above (goal <= 3).
//
// The growth is judged on the ratio to the floor timed in the same iteration, not on the time
// alone: on a shared disk a flush takes 1 ms in one run and 30 in the next, so times taken at
// different sizes (different runs) compare the disk's moments, where the floor beside each step
// moves with it. For a line file the floor is an append of the same line, which costs the same
// at any size: the ratio grows exactly when the step's own cost does ("an append costs the same
// at 10,000 records as at 100"). For a store whose format is one document published whole by a
// durable replacement, the floor is that replacement of the same bytes, whose time any writer of
// the format pays and which grows with the document: what must not grow is the step's time over
// it. The time's growth and the floor's are printed beside it.
// Each size's figures are its median repetition's (RepeatedRuns).
struct StepFigures {
    std::map<int, double> seconds;
    std::map<int, double> floorSeconds;
    std::map<int, double> ratio;

    void add(int count, double oursTotal, double floorTotal, double iterations) {
        RepeatedRuns& runs = runs_[count];
        runs.add(oursTotal, floorTotal, iterations);
        if (runs.empty()) return;
        const RepeatedRuns::Run median = runs.median();
        seconds[count] = median.ours;
        floorSeconds[count] = median.floor;
        ratio[count] = median.ratio();
    }
    // Prints both and judges each against its goal for `./dev bench` (judgeGoal).
    void print(const char* step, const char* records, const char* floor) const {
        if (ratio.count(1'000) != 0 && ratio.count(10'000) != 0) {
            const double growth = ratio.at(10'000) / ratio.at(1'000);
            std::printf("%s growth, 10,000 %s against 1,000: time %.2fx, %s %.2fx, ratio %.2fx\n", step, records,
                        seconds.at(10'000) / seconds.at(1'000), floor, floorSeconds.at(10'000) / floorSeconds.at(1'000),
                        growth);
            (void)judgeGoal(std::string(step) + " ratio growth from 1,000 to 10,000 " + records + " <= 1.5",
                            growth <= 1.5, figureOf(growth));
        }
        for (const auto& [count, value] : ratio) {
            if (count < 10'000) continue;
            std::printf("%s against %s at %d %s: %.2fx\n", step, floor, count, records, value);
            (void)judgeGoal(std::string(step) + " ratio to " + floor + " at " + std::to_string(count) + " " + records +
                                " <= 3",
                            value <= 3, figureOf(value));
        }
        std::fflush(stdout);
    }

  private:
    std::map<int, RepeatedRuns> runs_;
};

// One store step at several sizes, each timed beside its floor in the same iteration. report()
// prints, per size, the step's and the floor's mean time and their ratio, and the ratio's growth
// from 1,000 to 10,000 records (the time's and the floor's growth beside it), each against its
// goal and marked `within_goal` or `NOT within_goal`, and judges each goal for `./dev bench`
// (judgeGoal). Once the step ran at
// any size, a size asked for that was not timed is a step that did not complete (stepFailed), so
// the program's exit status is 0 only when every size was.
class FloorFigures {
  public:
    FloorFigures(std::string step, std::string records, std::string floor, double ratioGoal = 3,
                 double growthGoal = 1.5)
        : step_(std::move(step)), records_(std::move(records)), floor_(std::move(floor)), ratioGoal_(ratioGoal),
          growthGoal_(growthGoal) {}

    // Totals over `iterations` runs at `count` records (nothing is kept for a run that timed none);
    // each size's figures are its median repetition's (RepeatedRuns).
    void add(int count, double oursTotal, double floorTotal, double iterations) {
        RepeatedRuns& runs = sizes_[count];
        runs.add(oursTotal, floorTotal, iterations);
        if (runs.empty()) sizes_.erase(count);
    }

    [[nodiscard]] std::optional<double> ratio(int count) const {
        const auto found = sizes_.find(count);
        if (found == sizes_.end()) return std::nullopt;
        return found->second.median().ratio();
    }

    void report(std::span<const int> counts) const {
        if (sizes_.empty()) return; // not selected in this run
        for (const int count : counts) {
            const auto found = sizes_.find(count);
            if (found == sizes_.end()) {
                stepFailed(step_ + " at " + std::to_string(count) + " " + records_ + " was not timed");
                continue;
            }
            const RepeatedRuns::Run median = found->second.median();
            const double value = median.ratio();
            const bool within = value <= ratioGoal_;
            std::printf("%s at %6d %s: ours %9.3f ms, %s %9.3f ms, ratio %.2f (goal <= %.1f) %s\n", step_.c_str(),
                        count, records_.c_str(), median.ours * 1e3, floor_.c_str(), median.floor * 1e3, value,
                        ratioGoal_, within ? "within_goal" : "NOT within_goal");
            (void)judgeGoal(step_ + " ratio to " + floor_ + " at " + std::to_string(count) + " " + records_ +
                                " <= " + figureOf(ratioGoal_, ""),
                            within, figureOf(value));
        }
        const auto small = sizes_.find(1'000);
        const auto large = sizes_.find(10'000);
        if (small != sizes_.end() && large != sizes_.end()) {
            const RepeatedRuns::Run smallRun = small->second.median();
            const RepeatedRuns::Run largeRun = large->second.median();
            const double growth = largeRun.ratio() / smallRun.ratio();
            const bool within = growth <= growthGoal_;
            std::printf("%s ratio growth, 10,000 %s against 1,000: %.2fx (goal <= %.1f) %s; time %.2fx, %s %.2fx\n",
                        step_.c_str(), records_.c_str(), growth, growthGoal_,
                        within ? "within_goal" : "NOT within_goal", largeRun.ours / smallRun.ours, floor_.c_str(),
                        largeRun.floor / smallRun.floor);
            (void)judgeGoal(step_ + " ratio growth from 1,000 to 10,000 " + records_ +
                                " <= " + figureOf(growthGoal_, ""),
                            within, figureOf(growth));
        }
        std::fflush(stdout);
    }

  private:
    std::string step_;
    std::string records_;
    std::string floor_;
    double ratioGoal_;
    double growthGoal_;
    std::map<int, RepeatedRuns> sizes_;
};

} // namespace tavrix::bench
