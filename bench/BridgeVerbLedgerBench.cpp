// One append to a verb ledger of 100, 1,000 and 10,000 records, by a runtime that has read the
// ledger once (as a long-lived service does): it takes the lock, checks the ledger's identity
// against what it verified, appends one line with O_APPEND, flushes it and reads that line back.
// Beside it, the floor: a plain O_APPEND write and fsync of the same line to a file of the same
// size, timed in the same run. "ratio" = our time / the floor's; goals: <= 3 at 10,000 records,
// and a growth (time at 10,000 / time at 1,000) <= 1.5, printed at the end.
// The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_BridgeVerbLedger
//   build/release/bench/tavrix_bench_BridgeVerbLedger
#include "BenchFloors.hpp"
#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "runtime/bridge/NativeBridgeContractRuntime.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;
using Runtime = tavrix::NativeBridgeContractRuntime;
using Event = tavrix::NativePermissionEvent;

const tavrix::bench::ScratchFolder& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-bridge-verb-ledger-bench");
    return folder;
}

Event sealed(int index) {
    Event record;
    record.schema_id = "tavrix.verb_event.v1";
    record.event_id = "evt-" + std::to_string(index);
    record.flow_id = "flow-1";
    record.verb_id = "bridge.permission";
    record.owner_kind = "user";
    record.owner_id = "Local User";
    record.payload_type = "permission.grant";
    record.payload = {{"scope", tavrix::NativeCanonicalJSON::string("workspace/read")},
                      {"index", tavrix::NativeCanonicalJSON::number(index)}};
    record.payload_digest = Runtime::payloadDigest(record.payload);
    record.created_at = "2026-03-01T09:30:00Z";
    record.record_digest = Runtime::recordDigest(record);
    record.connection_digest = Runtime::connectionDigest(record);
    return record;
}

std::string ledgerOf(int records) {
    std::string out;
    for (int i = 0; i < records; ++i)
        out += tavrix::PlatformJSON::compactSorted(sealed(i).encode()) + "\n";
    return out;
}

// Mean seconds of one append at each level.
std::map<int, double> meanSeconds;

void BM_Append(benchmark::State& state) {
    const int records = static_cast<int>(state.range(0));
    const fs::path data = scratch().path() / ("ours-" + std::to_string(records));
    const Runtime runtime(data);
    (void)runtime.permissionEvents("bridge.permission"); // makes the folders and the lock file
    const std::string text = ledgerOf(records);
    tavrix::bench::writeFlushed(runtime.verbRoot() / "bridge.permission.jsonl", text);
    const fs::path floorFile = scratch().path() / ("floor-" + std::to_string(records) + ".jsonl");
    tavrix::bench::writeFlushed(floorFile, text);
    if (runtime.permissionEvents("bridge.permission").size() != static_cast<std::size_t>(records)) std::abort();

    double ours = 0;
    double floor = 0;
    int appended = 0;
    for (auto _ : state) {
        const std::string id = "new-" + std::to_string(++appended);
        const auto began = std::chrono::steady_clock::now();
        const auto event = runtime.appendPermissionEvent("bridge.permission", id, "flow-1", "user", "Local User",
                                                         "permission.grant", sealed(records).payload, {}, std::nullopt);
        const double elapsed = tavrix::bench::secondsSince(began);
        if (event.event_id != id) std::abort();
        ours += elapsed;
        floor += tavrix::bench::floorAppend(floorFile, tavrix::PlatformJSON::compactSorted(event.encode()) + "\n");
        state.SetIterationTime(elapsed);
    }
    if (state.iterations() > 0 && floor > 0) {
        state.counters["ratio"] = ours / floor;
        meanSeconds[records] = ours / static_cast<double>(state.iterations());
    }
}

} // namespace

namespace {
// The goals the header states, judged on each run's counters.
[[maybe_unused]] const bool goalsJudged = tavrix::bench::goalOnCounter("append/10000", "ratio", 3);
} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("append", BM_Append)
        ->Arg(100)
        ->Arg(1'000)
        ->Arg(10'000)
        ->Iterations(300)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    tavrix::bench::runSelected();
    if (meanSeconds.contains(1'000) && meanSeconds.contains(10'000) && meanSeconds[1'000] > 0) {
        const double growth = meanSeconds[10'000] / meanSeconds[1'000];
        std::printf("growth from 1,000 to 10,000 records: %.2f (goal <= 1.5)\n", growth);
        (void)tavrix::bench::judgeGoal("append time growth from 1,000 to 10,000 records <= 1.5", growth <= 1.5,
                                       tavrix::bench::figureOf(growth));
    }
    return tavrix::bench::finish();
}
