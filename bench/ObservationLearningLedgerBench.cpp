// The observation-learning service at 1,000 and 100,000 ledger records.
//   append/N: one automatic "situation.collect" request through a runtime whose ledger starts
//             with N records, each iteration adding one more record. The request reads and
//             verifies the whole ledger (the service keeps no index), looks for its idempotency
//             key, then adds its line at the end with one O_APPEND write and an fsync. Beside it
//             Python does the same: reads the file, re-digests and chains every line (json.loads,
//             json.dumps with sorted keys, sha256), looks for the key, appends one line and
//             fsyncs, timed by timeit in a python3 child (its start is not counted); both ledgers
//             grow by their iterations. "ratio" = our time / Python's; goal <= 1.5.
//             "write_ms" is the append alone (the same line appended to a copy of the ledger and
//             fsynced); its growth from 1,000 to 100,000 is printed at the end beside the
//             request's: the append stays flat, the read and verification grow with the ledger.
//   read/N:   one "situation.recent" request, which reads and verifies every line (decode,
//             chain link, digest recomputed), beside Python reading the same file and
//             re-digesting every line, timed the same way. "ratio" = our time / Python's;
//             goal <= 1.5.
// The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release
//   build/release/bench/tavrix_bench_ObservationLearningLedger
#include "BenchFloors.hpp"
#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "foundation/Sha256.hpp"
#include "observation/NativeObservationLearningRuntime.hpp"

#include "json/PlatformJSON.hpp"
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using Runtime = tavrix::NativeObservationLearningRuntime;
using Record = tavrix::NativeObservationLearningLedgerRecord;

const std::string pythonScript = std::string(R"PY(import hashlib, json, os, sys, timeit
def best(fn):
    number, _ = timeit.Timer(fn).autorange()
    return min(timeit.Timer(fn).repeat(repeat=3, number=number)) / number * 1e9
)PY") + tavrix::bench::pythonLedgerCheck + R"PY(    return text, previous
counter = [0]
def append(path):
    text, previous = check(path)
    counter[0] += 1
    key = "python-append-key-%d" % counter[0]
    if ('"idempotency_key":"%s"' % key) in text:
        raise SystemExit("key")
    record = {"schema": "tavrix.native_observation_learning_ledger.v1",
              "record_id": "observation-" + hashlib.sha256(key.encode("utf-8")).hexdigest()[:24],
              "operation": "situation.collect", "execution_class": "automatic_same_trust_bounded",
              "idempotency_key": key, "correlation_id": "tavrix-native-observation-learning",
              "payload_digest": "b" * 64, "previous_record_digest": previous, "source": "python"}
    encoded = json.dumps(record, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    record["record_digest"] = hashlib.sha256(encoded.encode("utf-8")).hexdigest()
    line = json.dumps(record, sort_keys=True, separators=(",", ":"), ensure_ascii=False) + "\n"
    with open(path, "ab") as f:
        f.write(line.encode("utf-8"))
        f.flush()
        os.fsync(f.fileno())
for name in sys.argv[2:]:
    print("read", name, best(lambda: check(sys.argv[1] + "/read-" + name)))
    print("append", name, best(lambda: append(sys.argv[1] + "/append-" + name)))
)PY";

const tavrix::bench::ScratchFolder& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-observation-learning-bench");
    return folder;
}

tavrix::NativeObservationLearningRequest collect(std::string key) {
    tavrix::NativeObservationLearningRequest request;
    request.operation = "situation.collect";
    request.execution_class = "automatic_same_trust_bounded";
    request.idempotency_key = std::move(key);
    request.correlation_id = "tavrix-native-observation-learning";
    request.payload_digest = std::string(64, 'b');
    return request;
}

// The ledger after N requests, made directly (N real requests would read the ledger N times).
const std::string& ledger(int count) {
    static std::map<int, std::string> made;
    std::string& out = made[count];
    if (!out.empty()) return out;
    std::optional<std::string> previous;
    for (int i = 0; i < count; ++i) {
        const auto request = collect("native-observation-situation-collect-" + std::to_string(1000000 + i));
        Record record;
        record.record_id = "observation-" + tavrix::sha256Hex(request.idempotency_key).substr(0, 24);
        record.operation = request.operation;
        record.execution_class = request.execution_class;
        record.idempotency_key = request.idempotency_key;
        record.correlation_id = request.correlation_id;
        record.payload_digest = *request.payload_digest;
        record.previous_record_digest = previous;
        record.record_digest = record.computedDigest();
        previous = record.record_digest;
        out += tavrix::PlatformJSON::compactSorted(record.encode()) + "\n";
    }
    return out;
}

std::map<int, double> appendSeconds;
std::map<int, double> floorSeconds;
std::map<int, double> pythonReadSeconds;
std::map<int, double> pythonAppendSeconds;

void BM_Append(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path root = scratch().path() / ("append-" + std::to_string(count));
    fs::create_directories(root);
    fs::permissions(root, fs::perms::owner_all);
    const Runtime runtime(root);
    const fs::path floorFile = root / "floor.jsonl";
    tavrix::bench::writeFlushed(root / std::string(Runtime::ledgerFileName), ledger(count));
    tavrix::bench::writeFlushed(floorFile, ledger(count));
    const std::string line(450, 'x');
    double ours = 0;
    double floor = 0;
    int appended = 0;
    for (auto _ : state) {
        const auto request = collect("append-key-bench-" + std::to_string(++appended));
        const auto began = std::chrono::steady_clock::now();
        const auto response = runtime.request(request);
        const double elapsed = tavrix::bench::secondsSince(began);
        if (!response.receipt) std::abort();
        ours += elapsed;
        floor += tavrix::bench::floorAppend(floorFile, line + "\n");
        state.SetIterationTime(elapsed);
    }
    if (state.iterations() > 0) {
        const double iterations = static_cast<double>(state.iterations());
        const auto python = pythonAppendSeconds.find(count);
        if (python != pythonAppendSeconds.end()) state.counters["ratio"] = ours / iterations / python->second;
        state.counters["write_ms"] = floor / iterations * 1e3;
        appendSeconds[count] = ours / iterations;
        floorSeconds[count] = floor / iterations;
    }
    state.counters["ledger_MB"] = static_cast<double>(ledger(count).size()) / 1e6;
}

void BM_Read(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path root = scratch().path() / ("read-" + std::to_string(count));
    fs::create_directories(root);
    fs::permissions(root, fs::perms::owner_all);
    tavrix::bench::writeFlushed(root / std::string(Runtime::ledgerFileName), ledger(count));
    const Runtime runtime(root);
    tavrix::NativeObservationLearningRequest request;
    request.operation = "situation.recent";
    request.execution_class = "automatic_read_only";
    request.idempotency_key = "situation-recent-bench";
    request.correlation_id = "bench-correlation";
    double ours = 0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        const auto response = runtime.request(request);
        const double elapsed = tavrix::bench::secondsSince(began);
        if (!response.situations || response.situations->size() != 20) std::abort();
        ours += elapsed;
        state.SetIterationTime(elapsed);
    }
    const auto python = pythonReadSeconds.find(count);
    if (python != pythonReadSeconds.end() && state.iterations() > 0) {
        state.counters["ratio"] = ours / static_cast<double>(state.iterations()) / python->second;
    }
}

void runPython() {
    const fs::path folder = scratch().path() / "python";
    fs::create_directories(folder);
    std::vector<std::string> arguments = {folder.string()};
    for (const int count : {1'000, 100'000}) {
        tavrix::bench::writeFlushed(folder / ("read-" + std::to_string(count)), ledger(count));
        tavrix::bench::writeFlushed(folder / ("append-" + std::to_string(count)), ledger(count));
        arguments.push_back(std::to_string(count));
    }
    const auto output = tavrix::bench::runPython(folder, pythonScript, arguments);
    if (!output) {
        std::printf("python3 could not be run: no ratios\n");
        return;
    }
    std::istringstream times(*output);
    std::string mode;
    int count = 0;
    double nanoseconds = 0;
    while (times >> mode >> count >> nanoseconds) {
        (mode == "read" ? pythonReadSeconds : pythonAppendSeconds)[count] = nanoseconds * 1e-9;
    }
    for (const auto& [lines, seconds] : pythonReadSeconds) {
        std::printf("python re-digesting every line, %d lines: %.3f ms\n", lines, seconds * 1e3);
    }
    for (const auto& [lines, seconds] : pythonAppendSeconds) {
        std::printf("python re-digesting and appending one line, %d lines: %.3f ms\n", lines, seconds * 1e3);
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    runPython();
    benchmark::RegisterBenchmark("append", BM_Append)
        ->Arg(1'000)
        ->Arg(100'000)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("read", BM_Read)
        ->Arg(1'000)
        ->Arg(100'000)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    if (appendSeconds.count(1'000) != 0 && appendSeconds.count(100'000) != 0) {
        std::printf("request growth, 100,000 records against 1,000: %.2fx\n",
                    appendSeconds[100'000] / appendSeconds[1'000]);
        std::printf("append alone (write + fsync) growth, 100,000 records against 1,000: %.2fx\n",
                    floorSeconds[100'000] / floorSeconds[1'000]);
    }
    benchmark::Shutdown();
    return 0;
}
