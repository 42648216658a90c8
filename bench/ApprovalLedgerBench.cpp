// The approval authority's ledger at 100, 1,000, 5,000 and 10,000 receipts.
//   grant/N: one grant's life as the broker sees it: confirm (the grant is written) and consume
//            (the grant becomes a receipt), on a ledger that starts with N receipts and gains one
//            per iteration, beside its floor in the same iteration: the ledger's bytes replaced
//            whole twice (temporary written and fsynced, renamed, folder fsynced), which is what
//            the ledger's one-document format asks of every change. "ratio" = our time / floor;
//            "growth" (printed at the end) = time per grant at 5,000 and 10,000 / at 1,000, and
//            the ratio's growth from 1,000 to 10,000.
// The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release
//   build/release/bench/tavrix_bench_ApprovalLedger
#include "BenchFloors.hpp"
#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "runtime/broker/NativeTaskExecutionApprovalAuthorityRuntime.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using tavrix::NativeTaskExecutionApprovalAuthorityRuntime;
using tavrix::NativeTaskExecutionRequest;
using JSON = nlohmann::json;

const tavrix::bench::ScratchFolder& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-approval-bench");
    return folder;
}

NativeTaskExecutionRequest request(int number) {
    const std::string id = std::to_string(number);
    return NativeTaskExecutionRequest::make("task-" + id, "corr-" + id, "idem-" + id,
                                            tavrix::NativeTaskExecutionProvider::codex, "Summarise the change",
                                            std::nullopt, std::nullopt, std::nullopt, {600, 65536, 8192}, std::nullopt,
                                            std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

// A ledger of `count` receipts and no grants, as `count` spent grants leave it.
std::string ledger(int count) {
    JSON receipts = JSON::array();
    for (int i = 0; i < count; ++i) {
        receipts.push_back({{"consumedAt", 788918400.0 + i},
                            {"processStarted", false},
                            {"providerCalled", false},
                            {"schema", "tavrix.task_execution_approval_receipt.v1"},
                            {"scopeDigest", std::string(64, 'a')},
                            {"taskID", "task-old-" + std::to_string(i)}});
    }
    return tavrix::PlatformJSON::compactSorted(JSON{{"grants", JSON::array()}, {"receipts", receipts}});
}

std::map<int, double> grantSeconds;
std::map<int, double> grantRatios;

void BM_Grant(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path root = scratch().path() / ("grant-" + std::to_string(count));
    const fs::path floorRoot = scratch().path() / ("floor-" + std::to_string(count));
    fs::create_directories(root);
    fs::create_directories(floorRoot);
    fs::permissions(root, fs::perms::owner_all);
    const fs::path file = root / std::string(NativeTaskExecutionApprovalAuthorityRuntime::ledgerFileName);
    tavrix::bench::writeFlushed(file, ledger(count));
    NativeTaskExecutionApprovalAuthorityRuntime authority(root);
    double ours = 0;
    double floor = 0;
    int number = 0;
    for (auto _ : state) {
        const auto next = request(++number);
        const auto scope = authority.prepare(next);
        const auto began = std::chrono::steady_clock::now();
        authority.confirm(scope);
        (void)authority.consume(next);
        const double elapsed = tavrix::bench::secondsSince(began);
        ours += elapsed;
        state.SetIterationTime(elapsed);
        state.PauseTiming();
        std::ifstream in(file, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        floor += tavrix::bench::floorReplace(floorRoot, "ledger.json", bytes.str());
        floor += tavrix::bench::floorReplace(floorRoot, "ledger.json", bytes.str());
        state.ResumeTiming();
    }
    if (state.iterations() > 0) {
        state.counters["ratio"] = ours / floor;
        grantRatios[count] = ours / floor;
        state.counters["ledger_MB"] = static_cast<double>(fs::file_size(file)) / 1e6;
        grantSeconds[count] = ours / static_cast<double>(state.iterations());
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("grant", BM_Grant)
        ->Arg(100)
        ->Arg(1'000)
        ->Arg(5'000)
        ->Arg(10'000)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    tavrix::bench::runSelected();
    for (const auto& [count, seconds] : grantSeconds) {
        std::printf("grant at %d receipts: %.2f ms\n", count, seconds * 1e3);
    }
    for (const int count : {5'000, 10'000}) {
        if (grantSeconds.count(1'000) != 0 && grantSeconds.count(count) != 0) {
            std::printf("grant growth, %d receipts against 1,000: %.2fx\n", count,
                        grantSeconds[count] / grantSeconds[1'000]);
        }
    }
    if (grantRatios.count(1'000) != 0 && grantRatios.count(10'000) != 0) {
        std::printf("grant ratio to two plain rewrites: 100 receipts %.2f  1,000 %.2f  10,000 %.2f  growth x%.2f\n",
                    grantRatios[100], grantRatios[1'000], grantRatios[10'000],
                    grantRatios[10'000] / grantRatios[1'000]);
    }
    return tavrix::bench::finish();
}
