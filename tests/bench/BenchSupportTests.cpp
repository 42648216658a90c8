// A benchmark program's exit status says whether the steps it timed completed: a run that stopped
// with an error, or a step the program said did not complete, makes it exit 1; and every
// benchmark program of bench/ runs and ends through that helper.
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
