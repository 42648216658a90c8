// The decision ledger, each step run beside a reference timed on the same disk:
//   decide/N: first-time decides one after another (keys the ledger does not hold yet) on a
//           ledger of N entries (100, 1,000 and 10,000; N / 2 recorded decisions, about 8 MB at
//           10,000) by the runtime that wrote it last, as the one runtime a process keeps does
//           for every call after its first: it finds the file it remembers, looks the key up,
//           appends the receipt entry and then the result entry, each published by a durable
//           replacement. Beside two plain replacements (write, fsync, rename, folder fsync) of
//           the same final bytes. "ratio" = ours / reference; the goal is at most 3 at 10,000,
//           and the ratio's growth from 1,000 to 10,000 entries at most 1.5. The growth is judged
//           on the ratio, not on the time: the ledger is one JSON array, published whole by a
//           durable replacement at each entry as its format asks, so the reference's time grows
//           with the bytes as ours must (the time's and the reference's growth are printed).
//   decide_cold: a decide at 10,000 entries by a new runtime each time: the first call of a
//           process, which must also read and check every entry of the ledger once. The reference writes and never
//           reads, so it leaves this reading out; "ratio" is printed against it all the same,
//           without a goal, and the reading alone is the next line.
//   decode: that reading by itself (the entries from the ledger's bytes, no file or lock) beside
//           Python's json.load of the same ledger file, timed by the script itself ("ratio";
//           printed, no goal).
//   replay: a repeated decide answered from the ledger (lock, the file's mark, the look-up) by a
//           runtime that has read it before, beside the same json.load. The goal is at most 1.
// The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_RPDLedger
//   build/release/bench/tavrix_bench_RPDLedger --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "BenchFloors.hpp"
#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/rpd/NativeRPDLLMRuntime.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using tavrix::NativeRPDLLMRuntime;
using Clock = std::chrono::steady_clock;

constexpr int decisions = 5'000;

const tavrix::bench::ScratchFolder& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-rpd-ledger-bench");
    return folder;
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

tavrix::NativeRPDDecideRequest request(int i) {
    return tavrix::NativeRPDDecideRequest{
        "bench-decide-" + std::to_string(100000 + i),
        {"a", "b"},
        {},
        {"seen"},
        "normal",
        {{"pattern-" + std::to_string(100000 + i), "fixed", {"a"}, {"seen"}, 0.9, {}, {}}},
        0.5};
}

// The ledger a real run of `count` decides writes, built without running them.
std::string ledger(int count) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        const auto decide = request(i);
        const std::string digest = NativeRPDLLMRuntime::digest(decide);
        const std::string decisionID = "decision-" + digest.substr(0, 24);
        const std::string pattern = decide.candidates[0].pattern_id;
        tavrix::NativeRPDLLMResponse response;
        response.operation = "rpd.decide";
        response.status = "decision_recorded";
        response.idempotency_key = decide.idempotency_key;
        response.request_digest = digest;
        response.receipt = tavrix::NativeRPDLLMReceipt{"receipt-" + digest.substr(0, 24), "rpd.decide",
                                                       decide.idempotency_key, digest};
        response.rpd_decision_id = decisionID;
        response.decision = tavrix::NativeRPDDecision{"ready_to_execute",
                                                      "execute_safest_unit",
                                                      pattern,
                                                      pattern,
                                                      "fixed",
                                                      0.92,
                                                      0.5,
                                                      "pass",
                                                      "promote_to_routinery",
                                                      0.95,
                                                      {}};
        response.provider_or_network_called = false;
        for (const auto& entry : {NativeRPDLLMRuntime::Entry{"rpd.decide.receipt", decide.idempotency_key, digest,
                                                             decisionID, pattern, std::nullopt},
                                  NativeRPDLLMRuntime::Entry{"rpd.decide", decide.idempotency_key, digest, decisionID,
                                                             pattern, response}}) {
            if (text.size() > 1) text += ",";
            text += tavrix::PlatformJSON::compactSorted(NativeRPDLLMRuntime::encodeEntry(entry));
        }
    }
    return text + "]";
}

const std::string& startingLedger() {
    static const std::string text = ledger(decisions);
    return text;
}

std::optional<double> pythonSeconds;

NativeRPDLLMRuntime newRuntime(const fs::path& root) {
    return NativeRPDLLMRuntime(root, tavrix::NativeLLMExecutors(), tavrix::NativeConnectionDetector{});
}

tavrix::bench::StepFigures decideFigures;

// One decide, timed, and beside it two plain replacements of the bytes it left (added to
// `reference`). Returns the decide's time.
double decideBesideReference(const NativeRPDLLMRuntime& runtime, const tavrix::NativeRPDDecideRequest& decide,
                             const fs::path& root, double& reference) {
    const auto began = Clock::now();
    benchmark::DoNotOptimize(runtime.decide(decide));
    const double elapsed = tavrix::bench::secondsSince(began);
    const std::string written = readAll(root / NativeRPDLLMRuntime::ledgerFileName);
    reference += tavrix::bench::floorReplace(root, "reference.json", written);
    reference += tavrix::bench::floorReplace(root, "reference.json", written);
    return elapsed;
}

// First-time decides one after another by the runtime that wrote the ledger last, on a ledger of
// N entries (N / 2 recorded decisions).
void BM_Decide(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    const fs::path root = scratch().path() / ("decide-" + std::to_string(entries));
    fs::create_directories(root);
    tavrix::bench::writeFlushed(root / NativeRPDLLMRuntime::ledgerFileName, ledger(entries / 2));
    const NativeRPDLLMRuntime runtime = newRuntime(root);
    benchmark::DoNotOptimize(runtime.decide(request(0))); // the ledger read once, untimed: a replay
    int next = entries / 2;
    double ours = 0, reference = 0;
    for (auto _ : state) {
        const double elapsed = decideBesideReference(runtime, request(next++), root, reference);
        ours += elapsed;
        state.SetIterationTime(elapsed);
    }
    state.counters["ratio"] = ours / reference;
    decideFigures.add(entries, ours, reference, static_cast<double>(state.iterations()));
}

void BM_DecideCold(benchmark::State& state) {
    const fs::path root = scratch().path() / "decide-cold";
    fs::create_directories(root);
    std::optional<NativeRPDLLMRuntime> runtime;
    const auto decide = request(decisions);
    double ours = 0, reference = 0;
    for (auto _ : state) {
        tavrix::bench::writeFlushed(root / NativeRPDLLMRuntime::ledgerFileName, startingLedger());
        runtime.emplace(newRuntime(root));
        const double elapsed = decideBesideReference(*runtime, decide, root, reference);
        ours += elapsed;
        state.SetIterationTime(elapsed);
    }
    state.counters["ratio"] = ours / reference;
}

void BM_Replay(benchmark::State& state) {
    const fs::path root = scratch().path() / "replay";
    fs::create_directories(root);
    tavrix::bench::writeFlushed(root / NativeRPDLLMRuntime::ledgerFileName, startingLedger());
    const NativeRPDLLMRuntime runtime = newRuntime(root);
    const auto decide = request(decisions - 1);
    benchmark::DoNotOptimize(runtime.decide(decide)); // the ledger read once, untimed
    double ours = 0;
    for (auto _ : state) {
        const auto began = Clock::now();
        benchmark::DoNotOptimize(runtime.decide(decide));
        const double elapsed = tavrix::bench::secondsSince(began);
        ours += elapsed;
        state.SetIterationTime(elapsed);
    }
    if (pythonSeconds) state.counters["ratio"] = ours / static_cast<double>(state.iterations()) / *pythonSeconds;
}

// What a new runtime spends on reading the ledger's entries from its bytes (no file, no lock).
void BM_Decode(benchmark::State& state) {
    const std::string& text = startingLedger();
    double ours = 0;
    for (auto _ : state) {
        const auto began = Clock::now();
        const auto entries = NativeRPDLLMRuntime::decodeLedger(tavrix::asBytes(text));
        const double elapsed = tavrix::bench::secondsSince(began);
        benchmark::DoNotOptimize(entries.data());
        ours += elapsed;
        state.SetIterationTime(elapsed);
    }
    if (pythonSeconds) state.counters["ratio"] = ours / static_cast<double>(state.iterations()) / *pythonSeconds;
}

constexpr std::string_view pythonScript = R"(import json, sys, timeit
path = sys.argv[1]
def load():
    with open(path, "rb") as f:
        json.load(f)
n = 5
print(timeit.timeit(load, number=n) / n * 1e9)
)";

void runPython() {
    const fs::path folder = scratch().path() / "python";
    fs::create_directories(folder);
    tavrix::bench::writeFlushed(folder / "ledger.json", startingLedger());
    const auto output = tavrix::bench::runPython(folder, pythonScript, {(folder / "ledger.json").string()});
    if (const auto nanoseconds = tavrix::bench::firstPositive(output)) {
        pythonSeconds = *nanoseconds * 1e-9;
        std::printf("python json.load of %d entries (%.2f MB): %.3f ms\n", 2 * decisions,
                    static_cast<double>(startingLedger().size()) / 1e6, *pythonSeconds * 1e3);
    } else {
        std::printf("python3 could not be run: no replay ratio\n");
    }
}

} // namespace

namespace {
// The goals the header states, judged on each run's counters.
[[maybe_unused]] const bool goalsJudged = tavrix::bench::goalOnCounter("replay/", "ratio", 1);
} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    runPython();
    benchmark::RegisterBenchmark("decide", BM_Decide)
        ->Arg(100)
        ->Arg(1'000)
        ->Arg(10'000)
        ->Repetitions(tavrix::bench::floorRepetitions)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("decide_cold/10000", BM_DecideCold)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("decode/10000", BM_Decode)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("replay/10000", BM_Replay)->UseManualTime()->Unit(benchmark::kMillisecond);
    tavrix::bench::runSelected();
    decideFigures.print("decide", "entries", "two plain durable rewrites");
    return tavrix::bench::finish();
}
