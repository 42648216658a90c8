// One run of the bridge contract (a blocked report recorded) with 100, 1,000 and 10,000 reports
// stored, by a runtime that has read the file once (as a long-lived service does): it takes the
// reports' lock, checks the file's identity against what it verified or wrote, and writes the
// whole document with the new report through a flushed temporary renamed over the file. Beside
// it, the floor: a plain durable rewrite (temporary, fsync, rename, folder fsync) of the same
// number of bytes, timed in the same run. "ratio" = our time / the floor's; goal <= 3 at 10,000
// reports. The growth from 1,000 to 10,000 is printed at the end (the bytes grow tenfold).
// The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_BridgeReports
//   build/release/bench/tavrix_bench_BridgeReports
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
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using Runtime = tavrix::NativeBridgeContractRuntime;
using Report = tavrix::NativeBridgeContractReport;

const tavrix::bench::ScratchFolder& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-bridge-reports-bench");
    return folder;
}

std::string actionID() { return tavrix::NativeBridgeManifest::fixed().cards.front().action_id; }

Report stored(int index) {
    Report report;
    report.schema = std::string(Report::currentSchema);
    report.report_id = "bridge-" + std::to_string(index);
    report.action_id = actionID();
    report.status = std::string(Report::blocked);
    report.policy_decision = std::string(Report::blocked);
    report.reason = std::string(Report::blockedReason);
    report.explicit_user_confirmed = true;
    report.created_at = "2026-03-01T09:30:00Z";
    report.request_id = "req-" + std::to_string(index);
    report.correlation_id = "corr-" + std::to_string(index);
    report.remember_approval_requested = false;
    report.execution_state = std::string(Report::blocked);
    report.postcondition_status = std::string(Report::notObserved);
    report.receipt_digest = Runtime::receiptDigest(report);
    return report;
}

std::string documentOf(int reports) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < reports; ++i)
        list.push_back(stored(i).encode());
    return tavrix::PlatformJSON::compactSorted(nlohmann::json{{"reports", std::move(list)}});
}

std::string contentsOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::map<int, double> meanSeconds;

void BM_Run(benchmark::State& state) {
    const int reports = static_cast<int>(state.range(0));
    const fs::path data = scratch().path() / ("ours-" + std::to_string(reports));
    fs::create_directories(data);
    const Runtime runtime(data);
    const fs::path file = data / std::string(Runtime::reportsFileName);
    tavrix::bench::writeFlushed(file, documentOf(reports));
    if (runtime.reports(1).reports->size() != 1) std::abort(); // read and verified once
    const fs::path floorFolder = scratch().path() / ("floor-" + std::to_string(reports));
    fs::create_directories(floorFolder);

    double ours = 0;
    double floor = 0;
    int made = 0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        const auto response =
            runtime.run(actionID(), true, std::nullopt, false, "req-new-" + std::to_string(++made), "corr-new");
        const double elapsed = tavrix::bench::secondsSince(began);
        if (!response.report) std::abort();
        ours += elapsed;
        floor += tavrix::bench::floorReplace(floorFolder, "floor.json", contentsOf(file));
        state.SetIterationTime(elapsed);
    }
    if (state.iterations() > 0 && floor > 0) {
        state.counters["ratio"] = ours / floor;
        meanSeconds[reports] = ours / static_cast<double>(state.iterations());
    }
}

} // namespace

namespace {
// The goals the header states, judged on each run's counters.
[[maybe_unused]] const bool goalsJudged = tavrix::bench::goalOnCounter("run/10000", "ratio", 3);
} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("run", BM_Run)
        ->Arg(100)
        ->Arg(1'000)
        ->Arg(10'000)
        ->Iterations(30)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    tavrix::bench::runSelected();
    if (meanSeconds.contains(1'000) && meanSeconds.contains(10'000) && meanSeconds[1'000] > 0) {
        std::printf("growth from 1,000 to 10,000 reports: %.2f\n", meanSeconds[10'000] / meanSeconds[1'000]);
    }
    return tavrix::bench::finish();
}
