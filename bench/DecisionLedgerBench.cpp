// The decision runtimes' receipts files at 1,000 and 10,000 lines, each beside a floor timed in
// the same iteration on the same disk:
//   append/N:  the resolution receipts append alone (one write on an O_APPEND descriptor, fsync)
//              beside the floor: a plain open(O_APPEND) + write + fsync of the same line to a file
//              of the same size. "ratio" = ours / floor; the goal is at most 1.5.
//   resolve/N: one resolve (checks every receipts line, reads the state, appends, rewrites the
//              state) beside the same append floor ("ratio") and beside a plain durable rewrite of
//              the state file it writes ("ratio_rewrite").
//   export/N:  exports of new keys one after another by the object that last wrote the file (100
//              lines too): it checks the lines added since, writes the export file and appends
//              its line. Beside one plain append of the same line plus one plain durable write
//              (write, fsync, rename, folder fsync) of the same export file ("ratio"; goal at
//              most 3 at 10,000 lines, its growth from 1,000 at most 1.5).
//   export_first/N: the first export of a new object on that file, which checks the whole hash
//              chain once, beside the append floor ("ratio") and a plain durable rewrite of the
//              receipts file ("ratio_rewrite"); no goal.
//   resolve_steady/N: resolves of new tasks one after another on the files the process last wrote
//              (100 lines too), beside one plain append of the line plus one plain durable rewrite
//              of the state file ("ratio").
// Growth from 1,000 to 10,000 lines is printed at the end. The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release
//   build/release/bench/tavrix_bench_DecisionLedger
#include "BenchFloors.hpp"
#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "runtime/decision/NativeDecisionPacketRuntime.hpp"
#include "runtime/decision/NativeDecisionResolutionRuntime.hpp"
#include "runtime/files/LineFileAppend.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using tavrix::NativeDecisionPacketRuntime;
using tavrix::NativeDecisionResolutionRuntime;
using Clock = std::chrono::steady_clock;

const std::string zero(64, '0');

const tavrix::bench::ScratchFolder& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-decision-bench");
    return folder;
}

double since(Clock::time_point began) { return std::chrono::duration<double>(Clock::now() - began).count(); }

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A resolution receipts line for decision `i`.
std::string resolutionLine(int i) {
    NativeDecisionResolutionRuntime::Ledger entry;
    entry.request_digest = tavrix::sha256Hex("request-" + std::to_string(i));
    auto& receipt = entry.receipt;
    receipt.receipt_id = "receipt-" + entry.request_digest.substr(0, 24);
    receipt.operation = "decision.resolve";
    receipt.task_id = "task-" + std::to_string(i);
    receipt.decision_id = "decision-" + receipt.task_id;
    receipt.decision = "approve";
    receipt.idempotency_key = "decide-key-" + std::to_string(100000 + i);
    receipt.correlation_id = "corr-" + std::to_string(i);
    receipt.request_digest = entry.request_digest;
    receipt.subject_digest_before = zero;
    receipt.subject_digest_after = tavrix::sha256Hex(receipt.task_id + "|running|" + zero);
    return tavrix::PlatformJSON::compactSorted(entry.json()) + "\n";
}

std::string resolutionReceipts(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += resolutionLine(i);
    return text;
}

// A chained packet receipts file of `count` lines.
std::string packetReceipts(int count) {
    std::string text;
    std::optional<std::string> previous;
    for (int i = 0; i < count; ++i) {
        NativeDecisionPacketRuntime::StoredReceipt record;
        record.schema = NativeDecisionPacketRuntime::receiptSchema;
        record.packet_digest = tavrix::sha256Hex("packet-" + std::to_string(i % 50));
        record.request_digest = tavrix::sha256Hex("request-" + std::to_string(i));
        record.idempotency_key = "export-key-" + std::to_string(100000 + i);
        record.correlation_id = "corr-" + std::to_string(i);
        record.receipt = {"decision-packet-receipt-" + record.packet_digest.substr(0, 24),
                          "vector_language.packet_export", record.request_digest,
                          "decision-packets/packet-" + record.packet_digest.substr(0, 24) + ".json", true};
        record.previous_record_digest = previous;
        record.record_digest = record.computedDigest();
        previous = record.record_digest;
        text += record.encoded() + "\n";
    }
    return text;
}

std::map<std::string, double> ratios;

void report(benchmark::State& state, const std::string& name, double ours, double floor, double rewrite) {
    state.counters["ratio"] = ours / floor;
    ratios[name + "/" + std::to_string(state.range(0))] = ours / floor;
    if (rewrite > 0) {
        state.counters["ratio_rewrite"] = ours / rewrite;
        ratios[name + "_rewrite/" + std::to_string(state.range(0))] = ours / rewrite;
    }
}

void BM_Append(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path folder = scratch().path() / ("append-" + std::to_string(count));
    fs::create_directories(folder);
    const std::string start = resolutionReceipts(count);
    const std::string line = resolutionLine(count);
    double ours = 0, floor = 0;
    const tavrix::UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    bool floorFirst = false;
    for (auto _ : state) {
        tavrix::bench::writeFlushed(folder / "receipts.jsonl", start);
        tavrix::bench::writeFlushed(folder / "floor.jsonl", start);
        // The two appends take turns going first after the files are put back, so that neither
        // always meets what the disk still has to do for those writes.
        if (floorFirst) floor += tavrix::bench::floorAppend(folder / "floor.jsonl", line);
        const auto began = Clock::now();
        tavrix::LineFileAppend::appendLine(directory.get(), "receipts.jsonl", line);
        const double elapsed = since(began);
        ours += elapsed;
        if (!floorFirst) floor += tavrix::bench::floorAppend(folder / "floor.jsonl", line);
        floorFirst = !floorFirst;
        state.SetIterationTime(elapsed);
    }
    report(state, "append", ours, floor, 0);
}

void BM_Resolve(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path dataRoot = scratch().path() / ("resolve-" + std::to_string(count));
    NativeDecisionResolutionRuntime runtime(dataRoot);
    runtime.seedTask({"task-bench", "reserved", zero});
    const fs::path folder = runtime.root;
    const std::string receipts = resolutionReceipts(count);
    const std::string stateText = readAll(folder / "state.json");
    const tavrix::NativeDecisionResolutionRequest request("decision.resolve", "decision-task-bench", "task-bench", zero,
                                                          "approve", true, "bench-key-0001", "corr-bench");
    const std::string line = resolutionLine(count);
    double ours = 0, floor = 0, rewrite = 0;
    for (auto _ : state) {
        tavrix::bench::writeFlushed(folder / "receipts.jsonl", receipts);
        tavrix::bench::writeFlushed(folder / "state.json", stateText);
        tavrix::bench::writeFlushed(folder / "floor.jsonl", receipts);
        const auto began = Clock::now();
        benchmark::DoNotOptimize(runtime.resolve(request));
        const double elapsed = since(began);
        ours += elapsed;
        floor += tavrix::bench::floorAppend(folder / "floor.jsonl", line);
        rewrite += tavrix::bench::floorReplace(folder, "floor", readAll(folder / "state.json"));
        state.SetIterationTime(elapsed);
    }
    report(state, "resolve", ours, floor, rewrite);
}

// Resolves of new tasks one after another on the files the process itself last wrote (each task
// seeded outside the timing), beside the least its format asks in the same iteration: one plain
// append of the line and one plain durable rewrite of the state file it writes.
void BM_ResolveSteady(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path dataRoot = scratch().path() / ("steady-" + std::to_string(count));
    NativeDecisionResolutionRuntime runtime(dataRoot);
    runtime.seedTask({"task-seed", "reserved", zero});
    const fs::path folder = runtime.root;
    tavrix::bench::writeFlushed(folder / "receipts.jsonl", resolutionReceipts(count));
    tavrix::bench::writeFlushed(folder / "floor.jsonl", resolutionReceipts(count));
    const std::string line = resolutionLine(count);
    int next = 0;
    const auto decide = [&] {
        const std::string task = "task-steady-" + std::to_string(next);
        runtime.seedTask({task, "reserved", zero});
        return tavrix::NativeDecisionResolutionRequest("decision.resolve", "decision-" + task, task, zero, "approve",
                                                       true, "steady-key-" + std::to_string(next++), "corr-bench");
    };
    benchmark::DoNotOptimize(runtime.resolve(decide())); // checks the planted receipts
    double ours = 0, floor = 0;
    for (auto _ : state) {
        const auto request = decide();
        const auto began = Clock::now();
        benchmark::DoNotOptimize(runtime.resolve(request));
        const double elapsed = since(began);
        ours += elapsed;
        floor += tavrix::bench::floorAppend(folder / "floor.jsonl", line);
        floor += tavrix::bench::floorReplace(folder, "floor", readAll(folder / "state.json"));
        state.SetIterationTime(elapsed);
    }
    report(state, "resolve_steady", ours, floor, 0);
}

tavrix::NativeDecisionPacketRequest exportRequest(const std::string& key) {
    return tavrix::NativeDecisionPacketRequest(
        std::string(NativeDecisionPacketRuntime::schema), "vector_language.packet_export", "explicit_user_decision",
        key, "corr-bench", true, {{"packet_name", tavrix::NativeDecisionPacketValue::string("p1")}});
}

// The export file an export of packet "p1" writes, and its name.
struct ExportFile {
    std::string name;
    std::string bytes;
};
ExportFile exportFileOf(const fs::path& ledger) {
    for (const auto& entry : fs::directory_iterator(ledger / "decision-packets")) {
        return {entry.path().filename().string(), readAll(entry.path())};
    }
    std::abort();
}

// The first export of an object on a receipts file it has not seen: the whole chain is checked.
void BM_ExportFirst(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path root = scratch().path() / ("export-first-" + std::to_string(count));
    const fs::path ledger = root / "decision-packet-runtime";
    fs::create_directories(ledger);
    const std::string receipts = packetReceipts(count);
    double ours = 0, floor = 0, rewrite = 0;
    for (auto _ : state) {
        tavrix::bench::writeFlushed(ledger / "receipts.jsonl", receipts);
        tavrix::bench::writeFlushed(ledger / "floor.jsonl", receipts);
        NativeDecisionPacketRuntime runtime(root);
        const auto began = Clock::now();
        benchmark::DoNotOptimize(runtime.request(exportRequest("bench-export-key")));
        const double elapsed = since(began);
        const std::string grown = readAll(ledger / "receipts.jsonl");
        ours += elapsed;
        floor += tavrix::bench::floorAppend(ledger / "floor.jsonl", grown.substr(receipts.size()));
        rewrite += tavrix::bench::floorReplace(ledger, "floor", grown);
        state.SetIterationTime(elapsed);
    }
    report(state, "export_first", ours, floor, rewrite);
}

tavrix::bench::StepFigures exportFigures;

// Exports of new keys one after another by the object that wrote the file last, beside the least
// the format asks in the same iteration: one plain append of the same line and one plain durable
// write of the same export file.
void BM_Export(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path root = scratch().path() / ("export-" + std::to_string(count));
    const fs::path ledger = root / "decision-packet-runtime";
    fs::create_directories(ledger);
    const std::string receipts = packetReceipts(count);
    tavrix::bench::writeFlushed(ledger / "receipts.jsonl", receipts);
    tavrix::bench::writeFlushed(ledger / "floor.jsonl", receipts);
    NativeDecisionPacketRuntime runtime(root);
    int next = 0;
    benchmark::DoNotOptimize(runtime.request(exportRequest("steady-key-" + std::to_string(next++))));
    const ExportFile exported = exportFileOf(ledger);
    const fs::path floorFolder = root / "floor";
    fs::create_directories(floorFolder);
    double ours = 0, floor = 0;
    std::uintmax_t size = fs::file_size(ledger / "receipts.jsonl");
    for (auto _ : state) {
        const auto request = exportRequest("steady-key-" + std::to_string(next++));
        const auto began = Clock::now();
        benchmark::DoNotOptimize(runtime.request(request));
        const double elapsed = since(began);
        ours += elapsed;
        const std::string grown = readAll(ledger / "receipts.jsonl");
        floor += tavrix::bench::floorAppend(ledger / "floor.jsonl", grown.substr(size));
        floor += tavrix::bench::floorReplace(floorFolder, exported.name, exported.bytes);
        size = grown.size();
        state.SetIterationTime(elapsed);
    }
    report(state, "export", ours, floor, 0);
    exportFigures.add(count, ours, floor, static_cast<double>(state.iterations()));
}

} // namespace

namespace {
// The goals the header states, judged on each run's counters.
[[maybe_unused]] const bool goalsJudged =
    tavrix::bench::goalOnCounter("append/", "ratio", 1.5) && tavrix::bench::goalOnCounter("export/10000", "ratio", 3);
} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (const auto* name : {"append", "resolve", "export_first"}) {
        auto* bench = benchmark::RegisterBenchmark(name, std::string(name) == "append"    ? BM_Append
                                                         : std::string(name) == "resolve" ? BM_Resolve
                                                                                          : BM_ExportFirst);
        bench->Arg(1'000)
            ->Arg(10'000)
            ->Repetitions(tavrix::bench::floorRepetitions)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("export", BM_Export)
        ->Arg(100)
        ->Arg(1'000)
        ->Arg(10'000)
        ->Repetitions(tavrix::bench::floorRepetitions)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("resolve_steady", BM_ResolveSteady)
        ->Arg(100)
        ->Arg(1'000)
        ->Arg(10'000)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    tavrix::bench::runSelected();
    for (const auto* name :
         {"append", "resolve", "resolve_rewrite", "resolve_steady", "export", "export_first", "export_first_rewrite"}) {
        const auto small = ratios.find(std::string(name) + "/1000");
        const auto large = ratios.find(std::string(name) + "/10000");
        if (small == ratios.end() || large == ratios.end()) continue;
        std::printf("%-16s ratio 1,000 lines %.2f  10,000 lines %.2f  growth x%.2f\n", name, small->second,
                    large->second, large->second / small->second);
    }
    exportFigures.print("export", "lines", "one plain append and one plain durable write of the export file");
    return tavrix::bench::finish();
}
