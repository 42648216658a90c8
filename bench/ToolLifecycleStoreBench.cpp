// The approved tool revision store at 1,000 entries: one persist of a new revision (reads the
// whole ledger, checks every entry, appends, sorts, writes it pretty through a flushed temporary
// renamed over it, folder flushed) beside Python doing the same work on the same ledger: json.loads,
// append, sort by tool and revision, json.dumps with indent and sorted keys, an exclusive temporary
// written, fsynced, renamed and the folder fsynced. Python times itself with timeit in a python3
// child (its start is not counted), once before our runs and once after them, and reports its
// best mean of five repeats; ours is timed the same way (bench::timeitBest), so both figures are
// best means, which a loaded machine moves alike. "ratio" = our best mean / the faster Python's,
// goal <= 1.5. The ledger is put back (untimed) before every persist. The scratch folder is
// removed at exit.
//
//
// "persist_steady" at 100, 1,000 and 10,000 entries: persists of new revisions one after another
// on the ledger the process itself last wrote (nothing put back in between), each beside a floor
// timed in the same iteration: a plain durable rewrite of the same bytes (temporary written and
// fsynced, renamed, folder fsynced). "ratio" = ours / floor, goal <= 3 at 10,000; the growth of
// the ratio from 1,000 to 10,000 entries is printed at the end.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_ToolLifecycleStore
//   build/release/bench/tavrix_bench_ToolLifecycleStore
#include "BenchFloors.hpp"
#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/tools/NativeToolLifecycleRuntime.hpp"
#include "runtime/tools/NativeToolLifecycleStore.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tavrix;
using Store = NativeToolLifecycleStore;

constexpr const char* pythonScript = R"PY(import json, os, sys, timeit, uuid
folder, source, entry_path = sys.argv[1], sys.argv[2], sys.argv[3]
with open(entry_path, "rb") as f:
    entry = json.loads(f.read())
def persist():
    with open(source, "rb") as f:
        entries = json.loads(f.read())
    entries.append(entry)
    entries.sort(key=lambda e: (e["revision"]["revisedTool"]["toolID"], e["revision"]["revisedTool"]["revision"]))
    data = json.dumps(entries, indent=2, sort_keys=True, ensure_ascii=False).encode("utf-8")
    temporary = os.path.join(folder, ".python-" + str(uuid.uuid4()).upper() + ".tmp")
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        os.fsync(fd)
    finally:
        os.close(fd)
    os.rename(temporary, os.path.join(folder, "python-ledger.json"))
    directory = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(directory)
    finally:
        os.close(directory)
number, _ = timeit.Timer(persist).autorange()
print(min(timeit.Timer(persist).repeat(repeat=5, number=number)) / number * 1e9)
)PY";

const bench::ScratchFolder& scratch() {
    static const bench::ScratchFolder folder("tavrix-tool-lifecycle-bench");
    return folder;
}

NativeToolLifecycleRevision revisionOf(const std::string& toolID) {
    const auto spec = NativeToolLifecycleSpec::make(toolID, 1, "bounded text normalization", "transform", {"text"},
                                                    {"normalized"}, 1);
    const std::string token = toolID + "-r2-input-contract";
    return NativeToolLifecycleRuntime::applyImprovement(
        spec,
        NativeToolLifecycleProposal::make(token, toolID, "clarify_input_contract", "observed_non_success_receipt"),
        token);
}

std::string toolName(int index) {
    char name[32];
    std::snprintf(name, sizeof name, "tool_%05d", index);
    return name;
}

// A ledger of `count` entries, as persist would have written it.
std::string ledgerOf(int count) {
    std::vector<NativeToolLifecycleStoredRevision> entries;
    for (int i = 0; i < count; ++i) {
        entries.push_back(NativeToolLifecycleStoredRevision::make(revisionOf(toolName(2 * i)),
                                                                  NativeToolLifecycleDigest::approvalToken("t")));
    }
    return Store::encodeLedger(entries);
}

double pythonNanoseconds = 0;
double oursNanoseconds = 0; // of the last run

void BM_Persist(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path dataRoot = scratch().path() / ("ours-" + std::to_string(count));
    const Store store(dataRoot);
    fs::create_directories(store.storeURL().parent_path());
    fs::permissions(store.storeURL().parent_path(), fs::perms::owner_all);
    const std::string start = ledgerOf(count);
    const auto added = revisionOf(toolName(count + 1)); // lands in the middle
    for (auto _ : state) {
        oursNanoseconds = bench::timeitBest([&] { bench::writeFlushed(store.storeURL(), start); },
                                            [&] { return store.persist(added, "t", true); });
        state.SetIterationTime(oursNanoseconds * 1e-9);
    }
    state.counters["ledger_KB"] = static_cast<double>(start.size()) / 1e3;
    if (pythonNanoseconds > 0) state.counters["ratio"] = oursNanoseconds / pythonNanoseconds;
}

std::map<int, double> steadyRatios;

void BM_PersistSteady(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path dataRoot = scratch().path() / ("steady-" + std::to_string(count));
    const Store store(dataRoot);
    const fs::path folder = store.storeURL().parent_path();
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    bench::writeFlushed(store.storeURL(), ledgerOf(count));
    int next = 2 * count + 1; // odd names: each new entry lands between two kept ones, or after them
    benchmark::DoNotOptimize(store.persist(revisionOf(toolName(next)), "t", true)); // reads the planted ledger
    next -= 2 * (count / 2 + 1);
    double ours = 0, floor = 0;
    for (auto _ : state) {
        const auto added = revisionOf(toolName(next));
        next += 2; // odd: never one already kept
        const auto began = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(store.persist(added, "t", true));
        const double elapsed = bench::secondsSince(began);
        ours += elapsed;
        std::ifstream in(store.storeURL(), std::ios::binary);
        const std::string written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        floor += bench::floorReplace(folder, "floor.json", written);
        state.SetIterationTime(elapsed);
    }
    state.counters["ratio"] = ours / floor;
    steadyRatios[count] = ours / floor;
}

void runPython(int count) {
    const fs::path folder = scratch().path() / "python";
    fs::create_directories(folder);
    bench::writeFlushed(folder / "start.json", ledgerOf(count));
    const auto entry = NativeToolLifecycleStoredRevision::make(revisionOf(toolName(count + 1)),
                                                               NativeToolLifecycleDigest::approvalToken("t"));
    bench::writeFlushed(folder / "entry.json", PlatformJSON::compactSorted(entry.toJSON()));
    const double nanoseconds = bench::firstPositive(bench::runPython(folder, pythonScript,
                                                                     {folder.string(), (folder / "start.json").string(),
                                                                      (folder / "entry.json").string()}))
                                   .value_or(0);
    if (nanoseconds <= 0) {
        std::printf("python3 could not be run: no ratio\n");
        return;
    }
    std::printf("python persist into %d entries: %.3f ms\n", count, nanoseconds / 1e6);
    pythonNanoseconds = pythonNanoseconds > 0 ? std::min(pythonNanoseconds, nanoseconds) : nanoseconds;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    runPython(1'000);
    benchmark::RegisterBenchmark("persist", BM_Persist)
        ->Arg(1'000)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("persist_steady", BM_PersistSteady)
        ->Arg(100)
        ->Arg(1'000)
        ->Arg(10'000)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    tavrix::bench::runSelected();
    if (oursNanoseconds > 0) runPython(1'000);
    if (steadyRatios.contains(1'000) && steadyRatios.contains(10'000)) {
        std::printf("persist_steady ratio to a plain rewrite: 100 entries %.2f  1,000 entries %.2f  10,000 entries "
                    "%.2f  growth x%.2f\n",
                    steadyRatios[100], steadyRatios[1'000], steadyRatios[10'000],
                    steadyRatios[10'000] / steadyRatios[1'000]);
    }
    if (pythonNanoseconds > 0 && oursNanoseconds > 0) {
        std::printf("persist into 1,000 entries: ours %.3f ms, python %.3f ms, ratio %.2f (goal <= 1.5)\n",
                    oursNanoseconds / 1e6, pythonNanoseconds / 1e6, oursNanoseconds / pythonNanoseconds);
        (void)tavrix::bench::judgeGoal("persist into 1,000 entries ratio <= 1.5",
                                       (oursNanoseconds / pythonNanoseconds) <= 1.5,
                                       tavrix::bench::figureOf(oursNanoseconds / pythonNanoseconds));
    }
    return tavrix::bench::finish();
}
