// The observation-learning service at 100, 1,000, 10,000, 100,000 and 450,000 ledger records (the
// last past 256 MiB, about 150 days of the monitor's records).
//   append/N: one automatic "situation.collect" request through a runtime whose ledger starts
//             with N records and that has already answered a request there (as the app's monitor,
//             a long-lived service, does; the first request of a process verifies the whole file
//             once: "first_ms"), each iteration adding one more record. The request checks the
//             lines added since its last one, looks its idempotency key up in its index and adds
//             its line with one O_APPEND write and an fsync. Beside it, in the same iteration, the
//             floor: a line of the same length appended to a copy of the same ledger and fsynced.
//             "ratio" = our time / floor time; goal <= 3 at 10,000 and at 100,000. "growth"
//             (printed at the end) = ratio at 10,000 / ratio at 1,000; goal <= 1.5 (the floor's
//             append costs the same at any size, so the ratio grows as our time does, without
//             the disk's moves between runs; the time's growth is printed beside it).
//   read/N:   one "situation.recent" request (the latest 20 of the topic) through the same kind
//             of runtime; it reads the 20 lines it answers with. Its time's growth is printed.
// The ledgers are generated in the scratch folder, which is removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_ObservationLearningLedger
//   build/release/bench/tavrix_bench_ObservationLearningLedger
#include "BenchFloors.hpp"
#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/observation/NativeObservationLearningRuntime.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;
using Runtime = tavrix::NativeObservationLearningRuntime;
using Record = tavrix::NativeObservationLearningLedgerRecord;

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

// The ledger after N requests, made directly (N real requests would take a while).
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

tavrix::bench::StepFigures figures;
std::map<int, double> readSeconds;

// A runtime over a fresh copy of the N-record ledger, its first request made (and timed).
Runtime warmRuntime(const fs::path& root, int count, double* firstSeconds) {
    fs::create_directories(root);
    fs::permissions(root, fs::perms::owner_all);
    tavrix::bench::writeFlushed(root / std::string(Runtime::ledgerFileName), ledger(count));
    Runtime runtime(root);
    const auto began = std::chrono::steady_clock::now();
    if (!runtime.request(collect("warm-up-key-" + std::to_string(count))).receipt) std::abort();
    if (firstSeconds != nullptr) *firstSeconds = tavrix::bench::secondsSince(began);
    return runtime;
}

void BM_Append(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path root = scratch().path() / ("append-" + std::to_string(count));
    double first = 0;
    const Runtime runtime = warmRuntime(root, count, &first);
    const fs::path floorFile = root / "floor.jsonl";
    tavrix::bench::writeFlushed(floorFile, ledger(count));
    const std::string line(ledger(1).size(), 'x');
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
        floor += tavrix::bench::floorAppend(floorFile, line);
        state.SetIterationTime(elapsed);
    }
    if (state.iterations() > 0) {
        const double iterations = static_cast<double>(state.iterations());
        state.counters["ratio"] = ours / floor;
        state.counters["floor_ms"] = floor / iterations * 1e3;
        figures.add(count, ours, floor, iterations);
    }
    state.counters["first_ms"] = first * 1e3;
    state.counters["ledger_MB"] = static_cast<double>(ledger(count).size()) / 1e6;
    fs::remove_all(root);
}

void BM_Read(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path root = scratch().path() / ("read-" + std::to_string(count));
    const Runtime runtime = warmRuntime(root, count, nullptr);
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
    if (state.iterations() > 0) readSeconds[count] = ours / static_cast<double>(state.iterations());
    fs::remove_all(root);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (const auto& [name, function] : {std::pair{"append", &BM_Append}, std::pair{"read", &BM_Read}}) {
        benchmark::RegisterBenchmark(name, function)
            ->Arg(100)
            ->Arg(1'000)
            ->Arg(10'000)
            ->Arg(100'000)
            ->Arg(450'000)
            ->Repetitions(tavrix::bench::floorRepetitions)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    tavrix::bench::runSelected();
    figures.print("request", "records", "a plain append");
    if (readSeconds.count(1'000) != 0 && readSeconds.count(10'000) != 0) {
        std::printf("read growth, 10,000 records against 1,000: %.2fx\n", readSeconds[10'000] / readSeconds[1'000]);
    }
    return tavrix::bench::finish();
}
