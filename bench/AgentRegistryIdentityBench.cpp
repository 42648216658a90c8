// The registry identity ledger at 100, 1,000 and 10,000 entries: one validate of a one-row
// request under a new key (a call on the ledger the process last wrote: checks its request,
// rewrites the whole ledger by rename) beside a floor timed in the same iteration on the same
// disk: a plain durable rewrite of the same bytes (temporary written and fsynced, renamed, folder
// fsynced). The first call of each level reads and checks the planted ledger whole and is not
// timed. "ratio" = ours / floor; the growth from 1,000 to 10,000 entries is printed at the end.
// The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release
//   build/release/bench/tavrix_bench_AgentRegistryIdentity
#include "BenchFloors.hpp"
#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "runtime/catalog/NativeAgentRegistryIdentityRuntime.hpp"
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
using Runtime = tavrix::NativeAgentRegistryIdentityRuntime;
using Clock = std::chrono::steady_clock;

const tavrix::bench::ScratchFolder& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-registry-identity-bench");
    return folder;
}

double since(Clock::time_point began) { return std::chrono::duration<double>(Clock::now() - began).count(); }

tavrix::NativeAgentRegistryIdentityRequest request(int i) {
    char key[32];
    std::snprintf(key, sizeof key, "key.%08d", i);
    std::vector<tavrix::NativeAgentRegistryIdentityDiscoveryRow> rows{
        {.stableID = "agent.bench",
         .ownerHandle = "owner.one",
         .family = "agent",
         .subjectDigest = std::string(64, 'a'),
         .source = {"registry", "handle.one", std::string(64, 'b')},
         .revision = 1,
         .supportedPlatforms = {"macos"}}};
    auto digest = Runtime::canonicalSnapshotDigest(rows);
    return {std::move(rows), std::move(digest), key, "corr.bench", "2026-12-15T23:41:10Z"};
}

tavrix::NativeAgentRegistryIdentityStoredReceipt entry(int i) {
    const auto q = request(i);
    const auto digest = Runtime::requestDigest(q);
    return {digest, q, Runtime::makeReceipt(q, digest)};
}

std::string ledgerOf(int count) {
    tavrix::NativeAgentRegistryIdentityLedger ledger{std::string(Runtime::canonicalProfile), {}};
    for (int i = 0; i < count; ++i)
        ledger.records.emplace(request(i).idempotencyKey, entry(i));
    return Runtime::encodeLedger(ledger);
}

std::map<int, double> ratios;

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void BM_Validate(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path root = scratch().path() / ("ledger-" + std::to_string(count));
    fs::create_directories(root);
    const Runtime runtime(root);
    tavrix::bench::writeFlushed(root / Runtime::ledgerFileName, ledgerOf(count));
    int next = count;
    benchmark::DoNotOptimize(runtime.validate(request(next++))); // reads and checks the planted ledger
    double ours = 0, floor = 0;
    for (auto _ : state) {
        const auto q = request(next++);
        const auto began = Clock::now();
        benchmark::DoNotOptimize(runtime.validate(q));
        const double elapsed = since(began);
        ours += elapsed;
        floor += tavrix::bench::floorReplace(root, "floor.json", readAll(root / Runtime::ledgerFileName));
        state.SetIterationTime(elapsed);
    }
    state.counters["ratio"] = ours / floor;
    ratios[count] = ours / floor;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("validate", BM_Validate)
        ->Arg(100)
        ->Arg(1'000)
        ->Arg(10'000)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    tavrix::bench::runSelected();
    if (ratios.contains(1'000) && ratios.contains(10'000)) {
        std::printf("validate ratio to a plain rewrite: 100 entries %.2f  1,000 entries %.2f  10,000 entries %.2f  "
                    "growth x%.2f\n",
                    ratios[100], ratios[1'000], ratios[10'000], ratios[10'000] / ratios[1'000]);
    }
    return tavrix::bench::finish();
}
