// The preview of a 64 KiB procedure card (32 steps of long actions): parsing it strictly, writing
// it again in canonical form and comparing, checking every rule, and hashing the canonical form
// without its digest member, beside Python doing json.loads, a canonical json.dumps (sorted keys,
// no blanks, UTF-8) compared with the input, a second json.dumps without "card_sha256" and its
// SHA-256. Python times itself with timeit in a python3 child (its start is not counted) and
// reports its best mean of five repeats; "ratio" = our mean time / Python's, goal <= 1.5. With
// --benchmark_repetitions=N our time is the median of the N repetitions' means (the aggregate
// rows are not taken for times). The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_ProcedureCardPreview
//   build/release/bench/tavrix_bench_ProcedureCardPreview [--benchmark_repetitions=5]
#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "runtime/pattern/NativePatternCatalogRuntime.hpp"
#include "support/ProcedureCardSample.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace tavrix;

constexpr const char* pythonScript = R"PY(import hashlib, json, sys, timeit
with open(sys.argv[1], "rb") as f:
    card = f.read()
def preview():
    document = json.loads(card.decode("utf-8"))
    if json.dumps(document, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode("utf-8") != card:
        raise SystemExit("not canonical")
    digest = document.pop("card_sha256")
    rest = json.dumps(document, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode("utf-8")
    if hashlib.sha256(rest).hexdigest() != digest:
        raise SystemExit("digest mismatch")
timer = timeit.Timer(preview)
number, _ = timer.autorange()
print(min(timer.repeat(5, number)) / number * 1e9)
)PY";

double pythonNanoseconds = 0;
std::vector<double> oursNanoseconds;

const std::string& card() {
    static const std::string text = test::procedureCardOfSize(65536);
    return text;
}

void BM_Preview(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(NativePatternCatalogRuntime::previewProcedureCard(card()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(card().size()));
}

class Recorder : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
                oursNanoseconds.push_back(run.GetAdjustedRealTime());
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const bench::ScratchFolder scratch("tavrix-procedure-card-bench");
    const auto file = scratch.path() / "card.json";
    bench::writeFlushed(file, card());
    pythonNanoseconds =
        bench::firstPositive(bench::runPython(scratch.path(), pythonScript, {file.string()})).value_or(0);
    if (pythonNanoseconds <= 0) std::printf("python3 could not be run: no ratio\n");
    benchmark::RegisterBenchmark("previewProcedureCard/64KiB", BM_Preview)->Unit(benchmark::kNanosecond);
    Recorder recorder;
    tavrix::bench::runSelected(&recorder);
    if (!oursNanoseconds.empty() && pythonNanoseconds > 0) {
        std::sort(oursNanoseconds.begin(), oursNanoseconds.end());
        const double ours = oursNanoseconds[oursNanoseconds.size() / 2];
        std::printf("preview of a %zu-byte card: ours %.1f us (median of %zu, %.1f-%.1f), python %.1f us, ratio %.2f "
                    "(goal <= 1.5)\n",
                    card().size(), ours / 1e3, oursNanoseconds.size(), oursNanoseconds.front() / 1e3,
                    oursNanoseconds.back() / 1e3, pythonNanoseconds / 1e3, ours / pythonNanoseconds);
        (void)tavrix::bench::judgeGoal(
            tavrix::bench::formatted("preview of a %zu-byte card ratio <= 1.5", card().size()),
            (ours / pythonNanoseconds) <= 1.5, tavrix::bench::figureOf(ours / pythonNanoseconds));
    }
    return tavrix::bench::finish();
}
