// The session continuity ledger (the session continuity bootstrap's receipts, one line each, in
// "decision-provenance-ledger.jsonl") at 100, 1,000 and 10,000 lines.
//   append/N: one closeSession (its close receipt appended) beside its floor in the same
//             iteration, the floor being a plain append of the same line (open O_APPEND, one
//             write, fsync, close). "ratio" = append time / floor time, goal <= 3 at every size;
//             it should stay flat from 100 to 10,000 lines (an append neither reads nor rewrites
//             the ledger): growth from 1,000 to 10,000 lines, goal <= 1.5.
//   list/N:   listReceipts (read, UTF-8 check, split, decode and check every line) beside Python
//             reading the same file and calling json.loads on each line, timed by timeit in a
//             python3 child (its start is not counted). "ratio" = our time / Python's; goal <= 1.0.
// The ledgers hold the lines a real run writes: two bootstrap receipts and a close receipt per
// launch. The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release
//   build/release/bench/tavrix_bench_SessionContinuityLedger
#include "BenchFloors.hpp"
#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/session/NativeSessionContinuityBootstrapRuntime.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using tavrix::NativeSessionContinuityBootstrapRuntime;

constexpr const char* correlation = "bootstrap:0d6c2a4e-8f51-4b8e-9a77-1c3f5e2d9b10";

constexpr const char* pythonScript = R"PY(import json, sys, timeit
def best(fn):
    number, _ = timeit.Timer(fn).autorange()
    return min(timeit.Timer(fn).repeat(repeat=5, number=number)) / number * 1e9
def load(path):
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")
    return [json.loads(line) for line in text.splitlines() if line]
for name in sys.argv[2:]:
    print(name, best(lambda: load(sys.argv[1] + "/" + name)))
)PY";

const tavrix::bench::ScratchFolder& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-ledger-bench");
    return folder;
}

NativeSessionContinuityBootstrapRuntime runtimeAt(const fs::path& root) {
    auto counter = std::make_shared<long>(0);
    return NativeSessionContinuityBootstrapRuntime(
        root, [] { return tavrix::iso8601::format(std::chrono::system_clock::now()); },
        [counter] { return "b" + std::to_string(++*counter); });
}

// The text of a ledger of `count` lines, made from the receipts of one real launch.
std::string ledgerText(int count) {
    const fs::path sample = scratch().path() / "sample";
    const auto runtime = runtimeAt(sample);
    tavrix::NativeBootstrapReadiness readiness;
    readiness.authority_available = readiness.local_data_writable = readiness.ledger_integrity_verified = true;
    readiness.sdk_authority_verified = readiness.provider_detected = true;
    readiness.update_check_status = "deferred";
    readiness.platform = "linux";
    auto launch = runtime.bootstrap(correlation, readiness).receipts;
    launch.push_back(runtime.closeSession(launch[0].session_id, launch[0].parent_session_id, correlation, "closed"));
    fs::remove_all(sample);
    std::string text;
    for (int i = 0; i < count; ++i) {
        auto receipt = launch[static_cast<std::size_t>(i) % launch.size()];
        receipt.record_id = "provenance-" + tavrix::Uuid::random().lowercaseString();
        text += tavrix::PlatformJSON::compactSorted(nlohmann::json(receipt));
        text += '\n';
    }
    return text;
}

const std::string& ledger(int count) {
    static std::map<int, std::string> texts;
    auto& text = texts[count];
    if (text.empty()) text = ledgerText(count);
    return text;
}

tavrix::bench::FloorFigures appendFigures("append", "lines", "a plain append");
std::map<int, double> listRatios;

void BM_Append(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path root = scratch().path() / ("append-" + std::to_string(count));
    fs::create_directories(root);
    const auto runtime = runtimeAt(root);
    const fs::path file = root / std::string(NativeSessionContinuityBootstrapRuntime::ledgerFileName);
    const std::string& text = ledger(count);
    const fs::path floorFile = root / "floor.jsonl";
    std::string added;
    double ours = 0;
    double floor = 0;
    bool floorFirst = false;
    for (auto _ : state) {
        state.PauseTiming();
        tavrix::bench::writeFlushed(file, text); // the same starting size for every iteration
        tavrix::bench::writeFlushed(floorFile, text);
        state.ResumeTiming();
        // The two appends take turns going first after the files are put back, so that neither
        // always meets what the disk still has to do for those writes (the first iteration learns
        // the line, so ours goes first there).
        if (floorFirst && !added.empty()) floor += tavrix::bench::floorAppend(floorFile, added);
        const auto began = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(runtime.closeSession("session-9", std::nullopt, correlation, "closed"));
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        const bool learned = added.empty();
        if (learned) {
            std::ifstream in(file, std::ios::binary);
            const std::string grown{std::istreambuf_iterator<char>(in), {}};
            added = grown.substr(text.size());
        }
        ours += elapsed;
        if (!floorFirst || learned) floor += tavrix::bench::floorAppend(floorFile, added);
        floorFirst = !floorFirst;
        state.SetIterationTime(elapsed);
    }
    state.counters["ratio"] = ours / floor;
    state.counters["bytes"] = static_cast<double>(text.size() + added.size());
    appendFigures.add(count, ours, floor, static_cast<double>(state.iterations()));
}

std::map<int, double> pythonSeconds;

void BM_List(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path root = scratch().path() / ("list-" + std::to_string(count));
    fs::create_directories(root);
    tavrix::bench::writeFlushed(root / std::string(NativeSessionContinuityBootstrapRuntime::ledgerFileName),
                                ledger(count));
    const auto runtime = runtimeAt(root);
    double ours = 0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        const auto receipts = runtime.listReceipts();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        if (receipts.size() != static_cast<std::size_t>(count)) std::abort();
        ours += elapsed;
        state.SetIterationTime(elapsed);
    }
    const auto python = pythonSeconds.find(count);
    if (python != pythonSeconds.end() && state.iterations() > 0) {
        state.counters["ratio"] = ours / static_cast<double>(state.iterations()) / python->second;
        listRatios[count] = ours / static_cast<double>(state.iterations()) / python->second;
    }
}

// Python's time per listing of each ledger, before our runs, in the same program.
void runPython() {
    const fs::path folder = scratch().path() / "python";
    fs::create_directories(folder);
    std::vector<std::string> arguments = {folder.string()};
    for (const int count : {1'000, 10'000}) {
        tavrix::bench::writeFlushed(folder / std::to_string(count), ledger(count));
        arguments.push_back(std::to_string(count));
    }
    const auto output = tavrix::bench::runPython(folder, pythonScript, arguments);
    if (!output) {
        std::printf("python3 could not be run: no list ratios\n");
        return;
    }
    std::istringstream times(*output);
    int count = 0;
    double nanoseconds = 0;
    while (times >> count >> nanoseconds)
        pythonSeconds[count] = nanoseconds * 1e-9;
    for (const auto& [lines, seconds] : pythonSeconds) {
        std::printf("python json.loads per line, %d lines: %.3f ms\n", lines, seconds * 1e3);
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    runPython();
    benchmark::RegisterBenchmark("append", BM_Append)
        ->Arg(100)
        ->Arg(1'000)
        ->Arg(10'000)
        ->Repetitions(tavrix::bench::floorRepetitions)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("list", BM_List)
        ->Arg(1'000)
        ->Arg(10'000)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    tavrix::bench::runSelected();
    const int appendCounts[] = {100, 1'000, 10'000};
    appendFigures.report(appendCounts);
    for (const auto& [count, ratio] : listRatios) {
        std::printf("list at %6d lines: ratio to python %.2f (goal <= 1.0)\n", count, ratio);
        (void)tavrix::bench::judgeGoal("list ratio to python at " + std::to_string(count) + " lines <= 1.0",
                                       ratio <= 1.0, tavrix::bench::figureOf(ratio));
    }
    return tavrix::bench::finish();
}
