// The observation-learning adapter's conversion of a response into the application's JSONValue
// (written by the platform writer, read back strictly), on an activity response of 500 items,
// beside Python doing the same round trip of the same value: json.loads(json.dumps(x)), timed by
// timeit in a python3 child whose start is not counted (goal: ratio <= 1).
// The "ratio" counter is our time / Python's time. The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_MonitorResponseJSON
//   build/release/bench/tavrix_bench_MonitorResponseJSON
#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "app/monitor/NativeObservationLearningClientAdapter.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace {

constexpr int itemCount = 500;

constexpr const char* pythonScript = R"PY(import json, sys, timeit
with open(sys.argv[1], "rb") as f:
    value = json.loads(f.read())
fn = lambda: json.loads(json.dumps(value))
number, _ = timeit.Timer(fn).autorange()
print(min(timeit.Timer(fn).repeat(repeat=5, number=number)) / number * 1e9)
)PY";

const tavrix::bench::ScratchFolder& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-monitor-json-bench");
    return folder;
}

// An activity response as the evidence and observation services answer it.
nlohmann::json activityResponse() {
    auto items = nlohmann::json::array();
    for (int i = 0; i < itemCount; ++i) {
        items.push_back({{"event_id", "event-" + std::to_string(i)},
                         {"kind", i % 3 == 0 ? "task.completed" : "decision.recorded"},
                         {"sequence", i},
                         {"recorded_at", "2026-01-01T00:00:00Z"},
                         {"summary", "작업 " + std::to_string(i) + " finished with a local receipt"},
                         {"score", 0.25 * i},
                         {"digest", std::string(64, 'a' + static_cast<char>(i % 6))},
                         {"terminal", i % 2 == 0},
                         {"retry_of", nullptr},
                         {"tags", {"local", "monitor"}}});
    }
    return {{"schema", "tavrix.native_observation_learning_api.v1"},
            {"status", "activity_listed"},
            {"claim_boundary", "local activity only"},
            {"items", std::move(items)},
            {"count", itemCount}};
}

std::optional<double> pythonNanoseconds(const nlohmann::json& response) {
    const auto file = scratch().path() / "activity.json";
    std::ofstream(file, std::ios::binary) << response.dump();
    return tavrix::bench::firstPositive(tavrix::bench::runPython(scratch().path(), pythonScript, {file.string()}));
}

void BM_ResponseJSON(benchmark::State& state) {
    const auto response = activityResponse();
    if (tavrix::NativeObservationLearningClientAdapter::json(response).toJSON() != response) std::abort();
    const auto python = pythonNanoseconds(response);
    double measured = 0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(tavrix::NativeObservationLearningClientAdapter::json(response));
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        measured += elapsed;
        state.SetIterationTime(elapsed);
    }
    if (python) {
        state.counters["ratio"] = measured / static_cast<double>(state.iterations()) * 1e9 / *python;
    } else {
        std::printf("python3 could not be run: no ratio\n");
    }
}

} // namespace

BENCHMARK(BM_ResponseJSON)->UseManualTime()->Unit(benchmark::kMicrosecond);

namespace {
// The goals the header states, judged on each run's counters.
[[maybe_unused]] const bool goalsJudged = tavrix::bench::goalOnCounter("BM_ResponseJSON", "ratio", 1);
} // namespace

int main(int argc, char** argv) { return tavrix::bench::benchMain(argc, argv); }
