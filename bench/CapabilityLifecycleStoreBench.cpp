// The capability lifecycle store at 1,000 and 10,000 records: one install of a new capability
// (the whole store read, every record's digest and every receipt's identifier checked, the
// record and its receipt appended, the store written compact with sorted keys through a flushed
// temporary renamed over it, folder flushed) beside Python doing the same work on the same store:
// json.loads, every record re-hashed (json.dumps with sorted keys and compact separators, then
// hashlib.sha256) and every receipt identifier recomputed, the new record and receipt appended,
// json.dumps of the store, an exclusive temporary written, fsynced, renamed and the folder
// fsynced. Python times itself with timeit in a python3 child (its start is not counted) and
// reports its best mean of five repeats; "ratio" = our mean time / Python's, goal <= 1.5. The
// store is put back (untimed) before every install. The last lines give both ratios and how each
// side's time grows from 1,000 to 10,000 records. The scratch folder is removed at exit.
//
//
// "install_steady" at 100, 1,000 and 10,000 records: installs of new capabilities one after
// another on the store the process itself last wrote (nothing put back in between), each beside
// a floor timed in the same iteration: a plain durable rewrite of the same bytes. "ratio" = ours /
// floor, goal <= 3 at every size; the growth of the ratio from 1,000 to 10,000, goal <= 1.5, is
// printed at the end with each size's ratio.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_CapabilityLifecycleStore
//   build/release/bench/tavrix_bench_CapabilityLifecycleStore
#include "BenchFloors.hpp"
#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "runtime/capability/NativeCapabilityLifecycleRuntime.hpp"
#include "runtime/foundation/Sha256.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace tavrix;
using Runtime = NativeCapabilityLifecycleRuntime;

constexpr const char* pythonScript = R"PY(import hashlib, json, os, sys, timeit
folder, source = sys.argv[1], sys.argv[2]
def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
def digest(value):
    return hashlib.sha256(canonical(value).encode("utf-8")).hexdigest()
def receipt_id(action, key, before, after):
    return "receipt." + digest({"action": action, "key": key, "before": before or "", "after": after})[:24]
def install():
    with open(source, "rb") as f:
        store = json.loads(f.read())
    for record in store["records"] + list(store["rollbackSnapshots"].values()):
        unsigned = dict(record)
        del unsigned["recordDigest"]
        if digest(unsigned) != record["recordDigest"]:
            raise SystemExit("record digest")
    for receipt in store["receipts"]:
        if receipt_id(receipt["action"], receipt["idempotencyKey"], receipt.get("beforeDigest"),
                      receipt["afterDigest"]) != receipt["receiptID"]:
            raise SystemExit("receipt id")
    record = dict(store["records"][0], id="skill.bench.new", revision=1)
    del record["recordDigest"]
    record["recordDigest"] = digest({k: v for k, v in record.items()})
    key = "install.skill.bench.new"
    store["receipts"].append({"receiptID": receipt_id("install", key, None, record["recordDigest"]),
                              "action": "install", "idempotencyKey": key, "afterDigest": record["recordDigest"],
                              "recordedBeforeMutation": True})
    store["records"].append(record)
    data = canonical(store).encode("utf-8")
    temporary = os.path.join(folder, ".python-store.json.tmp")
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        os.fsync(fd)
    finally:
        os.close(fd)
    os.rename(temporary, os.path.join(folder, "python-store.json"))
    directory = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(directory)
    finally:
        os.close(directory)
number, _ = timeit.Timer(install).autorange()
print(min(timeit.Timer(install).repeat(repeat=5, number=number)) / number * 1e9)
)PY";

const bench::ScratchFolder& scratch() {
    static const bench::ScratchFolder folder("tavrix-capability-lifecycle-bench");
    return folder;
}

const NativeCapabilityTrustTuple trust{"pub.example", "local.dev", "skill.read", "stable"};

// A store of `count` installed capabilities, as the installs would have written it.
std::string storeOf(int count) {
    NativeCapabilityLifecycleStore store;
    for (int i = 0; i < count; ++i) {
        NativeCapabilityLifecycleRecord record;
        record.id = "skill.bench." + std::to_string(i);
        record.family = "skill";
        record.version = "1.0." + std::to_string(i % 50);
        record.contentDigest = sha256Hex(record.id);
        record.trustTuple = trust;
        record.definitionState = "validated";
        record.packageState = "installed";
        record.availabilityState = "inactive";
        record.taskState = "idle";
        record.healthState = "unobserved";
        record.improvementState = "none";
        record.uopRootCorrelationID = "uop.root." + std::to_string(i);
        record.uopRootDigest = std::string(64, 'd');
        record.recordDigest = Runtime::recordDigest(record);
        const std::string key = "install." + record.id;
        store.receipts.push_back(
            NativeCapabilityReceipt::make(Runtime::receiptID("install", key, std::nullopt, record.recordDigest),
                                          "install", key, std::nullopt, record.recordDigest));
        store.records.push_back(std::move(record));
    }
    return store.canonicalText();
}

std::map<int, double> pythonNanoseconds;
std::map<int, double> oursNanoseconds;

void BM_Install(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path dataRoot = scratch().path() / ("ours-" + std::to_string(count));
    fs::create_directories(dataRoot);
    fs::permissions(dataRoot, fs::perms::owner_all);
    const Runtime runtime(dataRoot);
    const std::string start = storeOf(count);
    double ours = 0;
    for (auto _ : state) {
        bench::writeFlushed(dataRoot / Runtime::storeFileName, start);
        const auto began = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(runtime.install("skill", "skill.bench.new", "1.0.0", std::string(64, 'c'), trust,
                                                 "uop.root.new", std::string(64, 'd'), "install.skill.bench.new",
                                                 true));
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        ours += elapsed;
        state.SetIterationTime(elapsed);
    }
    state.counters["store_KB"] = static_cast<double>(start.size()) / 1e3;
    if (state.iterations() > 0) oursNanoseconds[count] = ours / static_cast<double>(state.iterations()) * 1e9;
    if (pythonNanoseconds[count] > 0) state.counters["ratio"] = oursNanoseconds[count] / pythonNanoseconds[count];
}

bench::FloorFigures steadyFigures("install_steady", "records", "a plain rewrite");

void BM_InstallSteady(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path dataRoot = scratch().path() / ("steady-" + std::to_string(count));
    fs::create_directories(dataRoot);
    fs::permissions(dataRoot, fs::perms::owner_all);
    const Runtime runtime(dataRoot);
    bench::writeFlushed(dataRoot / Runtime::storeFileName, storeOf(count));
    int next = 0;
    const auto install = [&] {
        const std::string id = "skill.steady." + std::to_string(next++);
        return runtime.install("skill", id, "1.0.0", std::string(64, 'c'), trust, "uop.root." + id,
                               std::string(64, 'd'), "install." + id, true);
    };
    benchmark::DoNotOptimize(install()); // reads and validates the planted store
    double ours = 0, floor = 0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(install());
        const double elapsed = bench::secondsSince(began);
        ours += elapsed;
        std::ifstream in(dataRoot / Runtime::storeFileName, std::ios::binary);
        const std::string written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        floor += bench::floorReplace(dataRoot, "floor.json", written);
        state.SetIterationTime(elapsed);
    }
    state.counters["ratio"] = floor > 0 ? ours / floor : 0;
    steadyFigures.add(count, ours, floor, static_cast<double>(state.iterations()));
}

void runPython(int count) {
    const fs::path folder = scratch().path() / ("python-" + std::to_string(count));
    fs::create_directories(folder);
    bench::writeFlushed(folder / "start.json", storeOf(count));
    pythonNanoseconds[count] =
        bench::firstPositive(
            bench::runPython(folder, pythonScript, {folder.string(), (folder / "start.json").string()}))
            .value_or(0);
    if (pythonNanoseconds[count] <= 0) std::printf("python3 could not be run at %d records: no ratio\n", count);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const int counts[] = {1'000, 10'000};
    for (const int count : counts)
        runPython(count);
    benchmark::RegisterBenchmark("install", BM_Install)
        ->Arg(1'000)
        ->Arg(10'000)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("install_steady", BM_InstallSteady)
        ->Arg(100)
        ->Arg(1'000)
        ->Arg(10'000)
        ->Repetitions(tavrix::bench::floorRepetitions)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    tavrix::bench::runSelected();
    const int steadyCounts[] = {100, 1'000, 10'000};
    steadyFigures.report(steadyCounts);
    for (const int count : counts) {
        if (pythonNanoseconds[count] > 0 && oursNanoseconds[count] > 0) {
            std::printf("install into %6d records: ours %8.3f ms, python %8.3f ms, ratio %.2f (goal <= 1.5)\n", count,
                        oursNanoseconds[count] / 1e6, pythonNanoseconds[count] / 1e6,
                        oursNanoseconds[count] / pythonNanoseconds[count]);
            const double ratio = oursNanoseconds[count] / pythonNanoseconds[count];
            (void)bench::judgeGoal("install ratio to python at " + std::to_string(count) + " records <= 1.5",
                                   ratio <= 1.5, bench::figureOf(ratio));
        }
    }
    if (oursNanoseconds[1'000] > 0 && pythonNanoseconds[1'000] > 0) {
        std::printf("growth from 1,000 to 10,000 records: ours x%.1f, python x%.1f\n",
                    oursNanoseconds[10'000] / oursNanoseconds[1'000],
                    pythonNanoseconds[10'000] / pythonNanoseconds[1'000]);
    }
    return tavrix::bench::finish();
}
