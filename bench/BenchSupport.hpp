#pragma once
// Pieces several benchmark programs share: how a program runs its benchmarks and ends (its exit
// status says whether every step it timed completed), how it says whether a goal was met, the Python check of a
// hash-chained ledger, the best of repeated runs of some work, and sizes run one after another with our times beside a
// Python reference's.

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace tavrix::bench {

// Every benchmark program runs its benchmarks through runSelected and ends with
// `return finish();`: the program then exits 1 when a step it timed did not complete, so a
// figure that was never measured cannot pass for one. A step did not complete when its benchmark
// stopped with an error (`state.SkipWithError`) or the program said so with stepFailed (for what
// it times outside the library); a program that stops at once (std::abort) ends non-zero anyway.

// The steps that did not complete in this process, each with what it said.
inline std::vector<std::string>& failedSteps() {
    static std::vector<std::string> steps;
    return steps;
}

// A step the program timed (or meant to) did not complete: noted for the exit status and said on
// standard error at once.
inline void stepFailed(const std::string& what) {
    std::fprintf(stderr, "bench: did not complete: %s\n", what.c_str());
    std::fflush(stderr);
    failedSteps().push_back(what);
}

// A goal the program judged, said on one line of standard output that `./dev bench` gathers
// (it ends its run with the goals not met):
//   bench-goal: <program>: <goal>: met (<figure>)
//   bench-goal: <program>: <goal>: NOT MET (<figure>)
// `goal` names the figure and its bound ("rollback ratio at 10,000 receipts <= 3"), `figure` is
// what was measured. Returns `met`.
inline bool judgeGoal(const std::string& goal, bool met, const std::string& figure) {
    std::printf("bench-goal: %s: %s: %s (%s)\n", program_invocation_short_name, goal.c_str(), met ? "met" : "NOT MET",
                figure.c_str());
    std::fflush(stdout);
    return met;
}

// printf's text for `format` and what follows it, for a goal's name made as its line prints it.
__attribute__((format(printf, 1, 2))) inline std::string formatted(const char* format, ...) {
    char text[256];
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

// A figure for judgeGoal: `value` with two decimals and `unit` after it ("2.31x").
inline std::string figureOf(double value, const char* unit = "x") {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f%s", value, unit);
    return text;
}

// A goal on a counter of the runs whose names begin with `prefix`: every such run is judged once
// reported (judgeGoal), its counter at most `atMost`. The counter "real_ms" is the run's own time
// per iteration in milliseconds. A benchmark run several times (->Repetitions(n), n > 1) is
// judged once, on the median of its repetitions (the library's "_median" run): a stall of a shared
// disk or core in one repetition moves the median no more than the figures of a quiet one.
struct CounterGoal {
    std::string prefix;
    std::string counter;
    double atMost = 0;
};
inline std::vector<CounterGoal>& counterGoals() {
    static std::vector<CounterGoal> goals;
    return goals;
}
// Registers the goal; true, so that a program may register its goals beside its benchmarks.
inline bool goalOnCounter(std::string prefix, std::string counter, double atMost) {
    counterGoals().push_back({std::move(prefix), std::move(counter), atMost});
    return true;
}

// Shows every run as the display it is given does, notes each run that stopped with an error,
// and judges the counter goals of each run that completed.
class StepCheckingReporter : public benchmark::BenchmarkReporter {
  public:
    explicit StepCheckingReporter(benchmark::BenchmarkReporter& display) : display_(display) {}
    bool ReportContext(const Context& context) override { return display_.ReportContext(context); }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.error_occurred) failedSteps().push_back(run.benchmark_name() + ": " + run.error_message);
        display_.ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0) continue;
            // The repetitions are reported first, their aggregates after: of those, the median.
            if (run.repetitions > 1 ? run.run_type != Run::RT_Aggregate || run.aggregate_name != "median"
                                    : run.run_type != Run::RT_Iteration) {
                continue;
            }
            const std::string name = run.benchmark_name();
            for (const CounterGoal& goal : counterGoals()) {
                if (!name.starts_with(goal.prefix)) continue;
                double value = 0;
                if (goal.counter == "real_ms") {
                    value = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3;
                } else if (const auto found = run.counters.find(goal.counter); found != run.counters.end()) {
                    value = found->second.value;
                } else {
                    continue;
                }
                char bound[32];
                std::snprintf(bound, sizeof bound, "%g", goal.atMost);
                (void)judgeGoal(name + " " + goal.counter + " <= " + bound, value <= goal.atMost,
                                figureOf(value, goal.counter == "ratio" ? "x" : ""));
            }
        }
    }
    void Finalize() override { display_.Finalize(); }

  private:
    benchmark::BenchmarkReporter& display_;
};

// Runs the benchmarks the command line selects, shown through `display` (the library's own display
// when none is given), noting every run that stopped with an error. The number of runs.
inline std::size_t runSelected(benchmark::BenchmarkReporter* display = nullptr) {
    // The library keeps its own display for the life of the process.
    if (display == nullptr) display = benchmark::CreateDefaultDisplayReporter();
    StepCheckingReporter checking(*display);
    return benchmark::RunSpecifiedBenchmarks(&checking);
}

// Shuts the library down; the program's exit status: 1, after naming each step that did not
// complete, when there was one, else 0.
[[nodiscard]] inline int finish() {
    benchmark::Shutdown();
    if (failedSteps().empty()) return 0;
    std::fprintf(stderr, "bench: %zu step(s) did not complete:\n", failedSteps().size());
    for (const std::string& step : failedSteps())
        std::fprintf(stderr, "bench:   %s\n", step.c_str());
    std::fflush(stderr);
    return 1;
}

// The whole main of a program that only runs its registered benchmarks.
inline int benchMain(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    runSelected();
    return finish();
}

// The body of a Python reference's `check(path)`: reads the ledger, and for every line decodes
// it, takes out "record_digest", checks the "previous_record_digest" link and recomputes the
// digest over the sorted compact JSON (SystemExit "chain" or "digest" when one does not hold).
// Its last statement is the end of the loop, so a script may go on with the function's own
// `return` (indented four spaces) straight after it.
inline constexpr const char* pythonLedgerCheck = R"PY(def check(path):
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")
    previous = None
    for line in text.splitlines():
        if not line:
            continue
        record = json.loads(line)
        digest = record.pop("record_digest")
        if record.get("previous_record_digest") != previous:
            raise SystemExit("chain")
        encoded = json.dumps(record, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
        if hashlib.sha256(encoded.encode("utf-8")).hexdigest() != digest:
            raise SystemExit("digest")
        previous = digest
)PY";

// The best (least) wall time in nanoseconds of `runs` runs of `work`, whose result is kept.
template <class F>
double bestNanoseconds(int runs, F&& work) {
    double best = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(work());
        const double elapsed =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        best = run == 0 ? elapsed : std::min(best, elapsed);
    }
    return best;
}

// Our side timed as a Python reference's timeit times its own (`autorange`, then the best of
// `repeat(repeat=5)`): `number` runs, the least of 1, 2, 5, 10, 20, 50, ... whose runs take at
// least 0.2 s together, then the best mean of five repeats of `number` runs, in nanoseconds. Both
// sides then give the same figure, a best mean, so that a loaded machine moves them alike. `setup`
// runs before every run, outside the timing (a file put back); `work` is timed.
template <class Setup, class Work>
double timeitBest(Setup&& setup, Work&& work) {
    const auto meanOf = [&](int number) {
        double total = 0;
        for (int run = 0; run < number; ++run) {
            setup();
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(work());
            total += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        }
        return total / number;
    };
    int number = 1;
    for (int step = 0;; ++step) {
        number = (step % 3 == 0 ? 1 : step % 3 == 1 ? 2 : 5) * static_cast<int>(std::pow(10, step / 3));
        if (meanOf(number) * number >= 0.2e9) break;
    }
    double best = meanOf(number);
    for (int repeat = 1; repeat < 5; ++repeat)
        best = std::min(best, meanOf(number));
    return best;
}

// Registers `function` as `name` at every count (manual time, shown in milliseconds) and runs what
// the command line selects (the program still ends with finish()).
template <class Function>
void runSized(const char* name, Function function, std::span<const int> counts) {
    auto* registered = benchmark::RegisterBenchmark(name, function);
    for (const int count : counts)
        registered->Arg(count);
    registered->UseManualTime()->Unit(benchmark::kMillisecond);
    runSelected();
}

// Mean nanoseconds per size, of our side and of the Python reference (0: not measured).
struct SizedTimes {
    std::map<int, double> ours;
    std::map<int, double> python;

    // Our mean at `count` from `totalSeconds` over the state's iterations, and the state's
    // "ratio" counter (ours / Python's) when Python's time is known.
    void record(benchmark::State& state, int count, double totalSeconds) {
        if (state.iterations() > 0) ours[count] = totalSeconds / static_cast<double>(state.iterations()) * 1e9;
        if (python[count] > 0) state.counters["ratio"] = ours[count] / python[count];
    }

    // Calls `print(count, ours, python)` for every count both sides have a time for.
    template <class Print>
    void each(std::span<const int> counts, Print&& print) {
        for (const int count : counts) {
            const double mine = ours[count];
            const double reference = python[count];
            if (mine > 0 && reference > 0) print(count, mine, reference);
        }
    }
};

} // namespace tavrix::bench
