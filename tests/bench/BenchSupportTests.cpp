// A benchmark program's exit status says whether the steps it timed completed: a run that stopped
// with an error, or a step the program said did not complete, makes it exit 1; and every
// benchmark program of bench/ runs and ends through that helper.
#include "BenchFloors.hpp"
#include "BenchSupport.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace tavrix::BenchSupportTests {
namespace {

namespace fs = std::filesystem;

void completes(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(state.iterations());
}

void stopsWithAnError(benchmark::State& state) {
    for (auto _ : state) {
        state.SkipWithError("the planted step did not finish");
        return;
    }
}

// Runs the one benchmark named `name` as a program's main does; its exit status.
int runOnly(const std::string& name, bool failOutside = false) {
    bench::failedSteps().clear();
    std::string filter = "--benchmark_filter=^" + name + "/";
    std::string program = "bench";
    std::vector<char*> arguments{program.data(), filter.data()};
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    bench::runSelected();
    if (failOutside) bench::stepFailed("a step timed outside the library");
    return bench::finish();
}

struct Row {
    const char* label;
    const char* benchmark;
    bool failOutside;
    int status;
    std::size_t failed;
};

// The exit status follows the steps: 0 when every one completed, 1 when one did not.
TEST(BenchSupport, TheExitStatusSaysWhetherEveryStepCompleted) {
    benchmark::RegisterBenchmark("completes", completes)->Iterations(3);
    benchmark::RegisterBenchmark("stopsWithAnError", stopsWithAnError)->Iterations(3);
    const Row rows[] = {
        {"every step completed", "completes", false, 0, 0},
        {"a run stopped with an error", "stopsWithAnError", false, 1, 1},
        {"a step outside the library failed", "completes", true, 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(runOnly(row.benchmark, row.failOutside), row.status);
        EXPECT_EQ(bench::failedSteps().size(), row.failed);
    }
    runOnly("stopsWithAnError");
    ASSERT_EQ(bench::failedSteps().size(), 1u);
    EXPECT_EQ(bench::failedSteps().front(), "stopsWithAnError/iterations:3: the planted step did not finish");
}

// A judged goal is one line `./dev bench` gathers: the program, the goal, its verdict and the
// figure; a goal on a counter is judged for every run whose name it names.
TEST(BenchSupport, GoalsAreJudgedOnLinesTheBenchLoopGathers) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(bench::judgeGoal("step ratio <= 3", true, bench::figureOf(2.5)));
    EXPECT_FALSE(bench::judgeGoal("step ratio <= 3", false, bench::figureOf(3.25)));
    const std::string lines = testing::internal::GetCapturedStdout();
    const std::string program = program_invocation_short_name;
    EXPECT_NE(lines.find("bench-goal: " + program + ": step ratio <= 3: met (2.50x)\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("bench-goal: " + program + ": step ratio <= 3: NOT MET (3.25x)\n"), std::string::npos)
        << lines;

    benchmark::RegisterBenchmark("countsRatio", [](benchmark::State& state) {
        for (auto _ : state)
            benchmark::DoNotOptimize(state.iterations());
        state.counters["ratio"] = 4;
    })->Iterations(2);
    bench::counterGoals().clear();
    (void)bench::goalOnCounter("countsRatio", "ratio", 3);
    (void)bench::goalOnCounter("another", "ratio", 3);
    testing::internal::CaptureStdout();
    EXPECT_EQ(runOnly("countsRatio"), 0); // a goal not met is no step that did not complete
    const std::string judged = testing::internal::GetCapturedStdout();
    bench::counterGoals().clear();
    EXPECT_NE(judged.find("bench-goal: " + program + ": countsRatio/iterations:2 ratio <= 3: NOT MET (4.00x)"),
              std::string::npos)
        << judged;
    EXPECT_EQ(judged.find("another"), std::string::npos);
}

// The sized figures of a store step judge each size's ratio and the growth, and a size asked
// for but not timed makes the program fail once the step ran at all.
TEST(BenchSupport, SizedFiguresJudgeEverySizeAndMissNone) {
    const int counts[] = {100, 1'000, 10'000};
    bench::failedSteps().clear();
    bench::FloorFigures figures("write", "records", "a rewrite");
    figures.add(100, 2.0, 1.0, 1);
    figures.add(1'000, 2.0, 1.0, 1);
    figures.add(10'000, 4.0, 1.0, 1);
    testing::internal::CaptureStdout();
    figures.report(counts);
    const std::string lines = testing::internal::GetCapturedStdout();
    EXPECT_NE(lines.find("write ratio to a rewrite at 100 records <= 3.00: met (2.00x)"), std::string::npos) << lines;
    EXPECT_NE(lines.find("write ratio to a rewrite at 10000 records <= 3.00: NOT MET (4.00x)"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("write ratio growth from 1,000 to 10,000 records <= 1.50: NOT MET (2.00x)"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("NOT within_goal"), std::string::npos);
    EXPECT_TRUE(bench::failedSteps().empty());

    bench::FloorFigures partial("write", "records", "a rewrite");
    partial.add(100, 2.0, 1.0, 1);
    testing::internal::CaptureStdout();
    partial.report(counts);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(bench::failedSteps().size(), 2u);

    bench::failedSteps().clear();
    testing::internal::CaptureStdout();
    bench::FloorFigures("write", "records", "a rewrite").report(counts); // not selected in the run
    (void)testing::internal::GetCapturedStdout();
    EXPECT_TRUE(bench::failedSteps().empty());
}

// A step run several times at each size is judged on its median run: a run that met a stalled
// disk (its own time or its floor's far longer) moves neither the ratio nor the growth, and the
// library's shorter runs before the first repetition (fewer iterations) are not counted.
TEST(BenchSupport, RepeatedRunsAreJudgedOnTheirMedian) {
    const int counts[] = {1'000, 10'000};
    bench::failedSteps().clear();
    bench::FloorFigures figures("write", "records", "a rewrite");
    figures.add(1'000, 1.0, 1.0, 1);     // finding the iteration count: not a repetition
    figures.add(1'000, 20.0, 10.0, 10);  // 2.0
    figures.add(1'000, 90.0, 10.0, 10);  // 9.0: our side stalled
    figures.add(1'000, 21.0, 10.0, 10);  // 2.1
    figures.add(10'000, 22.0, 10.0, 10); // 2.2
    figures.add(10'000, 20.0, 90.0, 10); // 0.22: the floor stalled
    figures.add(10'000, 23.0, 10.0, 10); // 2.3
    testing::internal::CaptureStdout();
    figures.report(counts);
    const std::string lines = testing::internal::GetCapturedStdout();
    EXPECT_NE(lines.find("write ratio to a rewrite at 1000 records <= 3.00: met (2.10x)"), std::string::npos) << lines;
    EXPECT_NE(lines.find("write ratio to a rewrite at 10000 records <= 3.00: met (2.20x)"), std::string::npos) << lines;
    EXPECT_NE(lines.find("write ratio growth from 1,000 to 10,000 records <= 1.50: met (1.05x)"), std::string::npos)
        << lines;
    EXPECT_TRUE(bench::failedSteps().empty());

    bench::RepeatedRuns two;
    two.add(2.0, 1.0, 4);
    two.add(4.0, 1.0, 4);
    EXPECT_DOUBLE_EQ(two.median().ratio(), 3.0);
}

// A step's growth from 1,000 to 10,000 records is judged on its ratio to the floor timed beside
// it: a whole-document step whose time grows as its floor's does keeps its goal, a step whose
// time grows beside a floor that does not (an append) misses it.
TEST(BenchSupport, StepGrowthIsJudgedOnTheRatioToTheFloor) {
    const struct {
        const char* label;
        double floorAtTenThousand;
        const char* verdict;
    } rows[] = {
        {"the floor grows with the document", 10.0,
         "step ratio growth from 1,000 to 10,000 records <= 1.5: met (1.00x)"},
        {"the floor stays as it was", 1.0, "step ratio growth from 1,000 to 10,000 records <= 1.5: NOT MET (10.00x)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        bench::StepFigures figures;
        figures.add(1'000, 2.0, 1.0, 1);
        figures.add(10'000, 20.0, row.floorAtTenThousand, 1);
        testing::internal::CaptureStdout();
        figures.print("step", "records", "a floor");
        const std::string lines = testing::internal::GetCapturedStdout();
        EXPECT_NE(lines.find(row.verdict), std::string::npos) << lines;
    }
}

// A counter goal on a benchmark run several times is judged once, on the median repetition.
TEST(BenchSupport, ACounterGoalOfRepeatedRunsIsJudgedOnTheirMedian) {
    static int call = 0;
    call = 0;
    benchmark::RegisterBenchmark("repeatedRatio",
                                 [](benchmark::State& state) {
                                     for (auto _ : state)
                                         benchmark::DoNotOptimize(state.iterations());
                                     const double ratios[] = {2.0, 9.0, 2.5};
                                     state.counters["ratio"] = ratios[call++ % 3];
                                 })
        ->Iterations(2)
        ->Repetitions(3);
    bench::counterGoals().clear();
    (void)bench::goalOnCounter("repeatedRatio", "ratio", 3);
    testing::internal::CaptureStdout();
    EXPECT_EQ(runOnly("repeatedRatio"), 0);
    const std::string judged = testing::internal::GetCapturedStdout();
    bench::counterGoals().clear();
    const std::string program = program_invocation_short_name;
    EXPECT_NE(judged.find("bench-goal: " + program +
                          ": repeatedRatio/iterations:2/repeats:3_median ratio <= 3: met "
                          "(2.50x)"),
              std::string::npos)
        << judged;
    EXPECT_EQ(judged.find("NOT MET"), std::string::npos) << judged;
}

// Every benchmark program ends through the helper: none runs or shuts the library down itself.
TEST(BenchSupport, EveryBenchmarkProgramEndsThroughTheHelper) {
    std::vector<fs::path> programs;
    for (const auto& entry : fs::directory_iterator(fs::path(TAVRIX_BENCH_SOURCE_DIR)))
        if (entry.path().filename().string().ends_with("Bench.cpp")) programs.push_back(entry.path());
    std::sort(programs.begin(), programs.end());
    ASSERT_FALSE(programs.empty());
    for (const fs::path& program : programs) {
        SCOPED_TRACE(program.filename().string());
        std::ifstream in(program);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_TRUE(text.find("tavrix::bench::finish()") != std::string::npos ||
                    text.find("tavrix::bench::benchMain(") != std::string::npos);
        for (const char* own : {"benchmark::RunSpecifiedBenchmarks", "benchmark::Shutdown", "BENCHMARK_MAIN"})
            EXPECT_EQ(text.find(own), std::string::npos) << own;
    }
}

} // namespace
} // namespace tavrix::BenchSupportTests
