#pragma once
// Pieces several benchmark programs share: the Python check of a hash-chained ledger, the best
// of repeated runs of some work, and sizes run one after another with our times beside a Python
// reference's.

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <map>
#include <span>

namespace tavrix::bench {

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

// Registers `function` as `name` at every count (manual time, shown in milliseconds), runs what
// the command line selects and shuts the library down.
template <class Function>
void runSized(const char* name, Function function, std::span<const int> counts) {
    auto* registered = benchmark::RegisterBenchmark(name, function);
    for (const int count : counts)
        registered->Arg(count);
    registered->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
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
