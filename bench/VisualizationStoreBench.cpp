// One "visualization.widget.store" request at 100, 1,000 and 10,000 receipt lines, through a
// runtime that has already stored once there (as the visualization screen's long-lived runtime
// does; a process's first store verifies the whole ledger once), each iteration storing a new
// widget under a new key. The store takes the lock, checks the lines added since its last store,
// looks its key up, appends its receipt line (O_APPEND + fsync) and writes the widget file (a
// flushed temporary renamed into place, the folder flushed). Beside it, in the same iteration, the
// floor: the same two writes done plainly (a line of the same length appended to a copy of the
// ledger and fsynced, and the same widget bytes written durably by rename). "ratio" = our time /
// floor time; goal <= 3 at 10,000. "growth" (printed at the end) = ratio at 10,000 / ratio at
// 1,000; goal <= 1.5 (the floor costs the same at any size, so the ratio grows as our time does,
// without the disk's moves between runs; the time's growth is printed beside it). The ledgers are
// generated in the scratch folder, which is removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_VisualizationStore
//   build/release/bench/tavrix_bench_VisualizationStore
#include "BenchFloors.hpp"
#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/visualization/NativeVisualizationRuntime.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;
using tavrix::NativeVisualizationRuntime;
namespace Rules = tavrix::NativeVisualizationRules;
namespace JSONForm = tavrix::NativeVisualizationJSON;

const tavrix::bench::ScratchFolder& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-visualization-store-bench");
    return folder;
}

tavrix::NativeVisualizationRequest storeRequest(const std::string& name) {
    return tavrix::NativeVisualizationRequest("visualization.widget.store", "explicit_user_decision",
                                              "bench-store-key-" + name, "bench-correlation", std::nullopt,
                                              std::nullopt, std::nullopt, std::nullopt, "chart_" + name,
                                              "<svg><text>" + name + "</text></svg>", std::nullopt, std::nullopt, true);
}

// The receipt ledger after N stores, made directly (its widget files are not needed for a store).
const std::string& ledger(int count) {
    static std::map<int, std::string> made;
    std::string& out = made[count];
    if (!out.empty()) return out;
    std::optional<std::string> previous;
    for (int i = 0; i < count; ++i) {
        const auto request = storeRequest("seed" + std::to_string(i));
        tavrix::NativeVisualizationReceiptRecord record;
        record.receipt_id = "visualization-receipt-" + tavrix::sha256Hex(request.idempotency_key).substr(0, 24);
        record.idempotency_key = request.idempotency_key;
        record.operation = request.operation;
        record.correlation_id = request.correlation_id;
        record.request_digest = JSONForm::canonicalDigest(JSONForm::toJSON(request));
        record.widget_id = Rules::widgetID(*request.title, *request.widget_code);
        record.content_digest = tavrix::sha256Hex(*request.widget_code);
        record.relative_handle = "state/visualize-widgets/" + record.widget_id + ".json";
        record.previous_record_digest = previous;
        record.record_digest = JSONForm::canonicalDigest(JSONForm::toJSON(record.unsignedForm()));
        previous = record.record_digest;
        out += JSONForm::canonical(JSONForm::toJSON(record)) + "\n";
    }
    return out;
}

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) std::abort();
    return bytes;
}

tavrix::bench::StepFigures figures;

void BM_Store(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path root = scratch().path() / ("store-" + std::to_string(count));
    fs::create_directories(root);
    fs::permissions(root, fs::perms::owner_all);
    tavrix::bench::writeFlushed(root / std::string(NativeVisualizationRuntime::ledgerFileName), ledger(count));
    const NativeVisualizationRuntime runtime(root);
    if (runtime.request(storeRequest("warmup")).status != "widget_stored") std::abort();
    const fs::path floorFolder = root / "floor";
    fs::create_directories(floorFolder);
    const fs::path floorFile = floorFolder / "floor.jsonl";
    tavrix::bench::writeFlushed(floorFile, ledger(count));
    const std::string line(ledger(1).size() + 90, 'x'); // a later line also names its previous digest
    double ours = 0;
    double floor = 0;
    int stored = 0;
    for (auto _ : state) {
        const auto request = storeRequest("timed" + std::to_string(++stored));
        const auto began = std::chrono::steady_clock::now();
        const auto response = runtime.request(request);
        const double elapsed = tavrix::bench::secondsSince(began);
        if (response.status != "widget_stored") std::abort();
        ours += elapsed;
        const std::string widget = fileBytes(root / "state" / "visualize-widgets" /
                                             (Rules::widgetID(*request.title, *request.widget_code) + ".json"));
        floor += tavrix::bench::floorAppend(floorFile, line) +
                 tavrix::bench::floorReplace(floorFolder, "widget.json", widget);
        state.SetIterationTime(elapsed);
    }
    if (state.iterations() > 0) {
        state.counters["ratio"] = ours / floor;
        state.counters["floor_ms"] = floor / static_cast<double>(state.iterations()) * 1e3;
        figures.add(count, ours, floor, static_cast<double>(state.iterations()));
    }
    fs::remove_all(root);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("store", BM_Store)
        ->Arg(100)
        ->Arg(1'000)
        ->Arg(10'000)
        ->Repetitions(tavrix::bench::floorRepetitions)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    tavrix::bench::runSelected();
    figures.print("store", "receipts", "the plain append and widget write");
    return tavrix::bench::finish();
}
