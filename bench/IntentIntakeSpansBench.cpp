// Exact span search of intent intake on its worst case, against Python doing the same search:
// a request of 4,000 times one letter and a candidate of 67 texts (goal, target, success signal,
// 32 deliverables, 32 prohibited actions) of 2,000 letters each that miss by one letter near
// their end. Python runs a loop of overlapping str.find per text over the same request in a
// python3 child, timed with timeit (its process start is not counted). Ours is the whole
// exactMatchProvenance call, request and candidate checks included. The line ends with our time
// over Python's; the goal is at most 2. The scratch folder is removed when Python is done.
//
//   cmake --preset release && cmake --build --preset release
//   build/release/bench/tavrix_bench_IntentIntakeSpans
#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "runtime/intake/NativeIntentIntakeRuntime.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using tavrix::NativeIntentIntakeCandidate;

constexpr const char* pythonScript = R"PY(import sys, timeit
with open(sys.argv[1] + "/request.txt", encoding="utf-8") as f:
    request = f.read()
with open(sys.argv[1] + "/needles.txt", encoding="utf-8") as f:
    needles = f.read().split("\n")
def spans():
    found = []
    for needle in needles:
        i = request.find(needle)
        while i >= 0:
            found.append((i, i + len(needle)))
            i = request.find(needle, i + 1)
    return found
number, _ = timeit.Timer(spans).autorange()
print(min(timeit.Timer(spans).repeat(repeat=5, number=number)) / number * 1e9)
)PY";

const std::string& request() {
    static const std::string text(4000, 'a');
    return text;
}

// 2,000 letters with a "b" at the k-th place from the end.
std::string nearMiss(int k) {
    std::string needle(2000, 'a');
    needle[needle.size() - 1 - static_cast<std::size_t>(k)] = 'b';
    return needle;
}

const NativeIntentIntakeCandidate& candidate() {
    static const NativeIntentIntakeCandidate made = [] {
        NativeIntentIntakeCandidate c;
        int k = 0;
        c.goal = nearMiss(k++);
        c.target = nearMiss(k++);
        c.successSignal = nearMiss(k++);
        for (int i = 0; i < 32; ++i)
            c.deliverables.push_back(nearMiss(k++));
        for (int i = 0; i < 32; ++i)
            c.prohibitedActions.push_back(nearMiss(k++));
        return c;
    }();
    return made;
}

std::vector<std::string> needles() {
    const auto& c = candidate();
    std::vector<std::string> all{c.goal};
    all.insert(all.end(), c.deliverables.begin(), c.deliverables.end());
    all.push_back(c.target);
    all.insert(all.end(), c.prohibitedActions.begin(), c.prohibitedActions.end());
    all.push_back(c.successSignal);
    return all;
}

double pythonNanoseconds = 0;

void spans(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(tavrix::NativeIntentIntakeRuntime::exactMatchProvenance(request(), candidate()));
    }
}

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (pythonNanoseconds <= 0 || run.run_type != Run::RT_Iteration || run.error_occurred ||
                run.iterations == 0) {
                continue;
            }
            const double ours = run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                                benchmark::GetTimeUnitMultiplier(run.time_unit);
            std::printf("    %-24s ours %12.0f ns  python %12.0f ns  -> ours / python = %.2f (goal <= 2)\n",
                        run.benchmark_name().c_str(), ours, pythonNanoseconds, ours / pythonNanoseconds);
            (void)tavrix::bench::judgeGoal(tavrix::bench::formatted("%s ratio <= 2", run.benchmark_name().c_str()),
                                           (ours / pythonNanoseconds) <= 2,
                                           tavrix::bench::figureOf(ours / pythonNanoseconds));
        }
    }
};

void runPython() {
    const tavrix::bench::ScratchFolder scratch("tavrix-intake-bench");
    const auto& folder = scratch.path();
    std::ofstream(folder / "request.txt", std::ios::binary) << request();
    {
        std::ofstream out(folder / "needles.txt", std::ios::binary);
        const auto all = needles();
        for (std::size_t i = 0; i < all.size(); ++i)
            out << (i ? "\n" : "") << all[i];
    }
    const auto nanoseconds =
        tavrix::bench::firstPositive(tavrix::bench::runPython(folder, pythonScript, {folder.string()}));
    if (!nanoseconds) {
        std::printf("python3 could not be run: no ratio\n");
        return;
    }
    pythonNanoseconds = *nanoseconds;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    runPython();
    benchmark::RegisterBenchmark("exactMatchProvenance/worst", spans)->Unit(benchmark::kMicrosecond);
    RatioReporter reporter;
    tavrix::bench::runSelected(&reporter);
    return tavrix::bench::finish();
}
