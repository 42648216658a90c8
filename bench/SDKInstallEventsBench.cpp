// The SDK runtime's install events (receipts/install-events.jsonl) at 100, 1,000 and 10,000
// receipts.
//   append/N: one rollback() (a whole transaction: the ledger locks, the pointer read, the check
//             for a receipt a killed transaction left, the sweep of temporaries and unrecorded
//             versions, the check of the version rolled back to, the receipt appended, the pointer
//             written) beside its floor in the same iteration. The floor is the least any writer
//             of the same transaction must do on the same disk, since a receipt must be durable
//             before the pointer changes and the pointer is replaced whole: the same receipt line
//             appended to a copy of the ledger (open O_APPEND, one write, fsync, close), then the
//             same pointer bytes written to a temporary, fsynced, renamed over a copy of the
//             pointer and the folder fsynced, three flushes as the rollback's. One installer
//             serves the whole run and rolls back and forth (300 times at each size, so the
//             ledger grows from N to N + 300), as one application process does; its first
//             rollback, not timed, reads the whole ledger once. The two packets are small, so
//             what grows with the ledger shows. "ratio" = rollback time / floor time (goal <= 3 at
//             every size); "growth" = ratio at 10,000 / ratio at 1,000 (goal <= 1.5; the floor
//             costs the same at any size, so the ratio grows as our time does, without the
//             disk's moves between runs; the time's growth is printed too). The ratio to
//             the receipt's append alone is printed too, for comparison.
//   status/N: one status() of the same store (it reads and checks the whole ledger once, to find
//             the pointer's receipt), beside the same floor: how much of a transaction's growth is
//             reading the ledger rather than appending to it.
// The ledgers hold the receipts a real store writes (an install, then rollbacks back and forth),
// each with its own transaction id. The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_SDKInstallEvents
//   build/release/bench/tavrix_bench_SDKInstallEvents
#include "BenchFloors.hpp"
#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/sdk/NativeSDKPacket.hpp"
#include "runtime/sdk/NativeSDKRuntimeInstaller.hpp"
#include "runtime/sdk/SDKManifestFixture.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tavrix::NativeSDKRuntimeInstaller;

fs::path benchRoot() {
    static const tavrix::bench::ScratchFolder scratch("tavrix-sdk-events-bench");
    return scratch.path();
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A packet of small registry files.
fs::path writePacket(const std::string& release) {
    const fs::path root = benchRoot() / ("packet-" + release);
    fs::create_directories(root / "sdk");
    std::vector<std::pair<std::string, std::string>> digests;
    for (const auto relative : tavrix::NativeSDKPacket::registryPaths) {
        const std::string path(relative);
        const std::string content = json{{"path", path}, {"release", release}, {"entries", json::array()}}.dump();
        tavrix::bench::writeFlushed(root / path, content);
        digests.emplace_back(path, tavrix::sha256Hex(std::string_view(content)));
    }
    tavrix::bench::writeFlushed(root / tavrix::NativeSDKPacket::manifestName,
                                tavrix::test::manifestFor(digests).dump(2));
    return root;
}

// The line of the ledger with its transaction id replaced by a fresh one.
std::string withFreshTransaction(const std::string& line) {
    const std::string key = "\"transaction_id\":\"";
    const auto at = line.find(key);
    if (at == std::string::npos) std::abort();
    std::string copy = line;
    const auto begin = at + key.size();
    const auto end = copy.find('"', begin);
    copy.replace(begin, end - begin, tavrix::Uuid::random().lowercaseString());
    return copy;
}

struct Store {
    fs::path data;
    fs::path ledger;
    fs::path pointer;
    std::string ledgerText;
    std::string pointerText;
};

// A store (its own folder for each `use`) with two versions whose ledger holds `count` receipts: the real install and
// rollback receipts last (the pointer names the last one), copies of them with their own transaction ids before.
Store storeWith(int count, const std::string& use) {
    Store store;
    store.data = benchRoot() / (use + "-" + std::to_string(count));
    const fs::path first = writePacket("1");
    const fs::path second = writePacket("2");
    NativeSDKRuntimeInstaller installFirst(first, store.data);
    (void)installFirst.install(*installFirst.preview().collectionSHA256, true);
    NativeSDKRuntimeInstaller installSecond(second, store.data);
    (void)installSecond.install(*installSecond.preview().collectionSHA256, true);
    store.ledger = store.data / "sdk-runtime" / "receipts" / "install-events.jsonl";
    store.pointer = store.data / "sdk-runtime" / "current.json";
    const std::string real = readAll(store.ledger);
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < real.size();) {
        const auto end = real.find('\n', start);
        lines.push_back(real.substr(start, end - start + 1));
        start = end + 1;
    }
    std::string padding;
    for (int i = 0; i + static_cast<int>(lines.size()) < count; ++i) {
        padding += withFreshTransaction(lines[static_cast<std::size_t>(i) % lines.size()]);
    }
    store.ledgerText = padding + real;
    store.pointerText = readAll(store.pointer);
    tavrix::bench::writeFlushed(store.ledger, store.ledgerText);
    return store;
}

tavrix::bench::StepFigures appendFigures;
std::map<int, double> appendOnlyRatios;

void BM_Append(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const Store store = storeWith(count, "append");
    // One installer for the run, as the application keeps using one process: its first
    // transaction (not timed) reads the whole ledger once, as a new process must.
    NativeSDKRuntimeInstaller installer(benchRoot() / "packet-2", store.data);
    if (installer.rollback(true).status != "rollback_activated") std::abort();
    const fs::path floorFile = store.data / "floor.jsonl";
    tavrix::bench::writeFlushed(floorFile, readAll(store.ledger));
    double ours = 0;
    double floor = 0;
    double appendFloor = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto sizeBefore = fs::file_size(store.ledger);
        state.ResumeTiming();
        const auto began = std::chrono::steady_clock::now();
        const auto result = installer.rollback(true);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        state.PauseTiming();
        if (result.status != "rollback_activated") {
            state.SkipWithError("the rollback did not complete");
            break;
        }
        // The bytes the rollback added, appended plainly to a copy of the same ledger.
        const std::string grown = readAll(store.ledger);
        if (grown.size() <= sizeBefore) {
            state.SkipWithError("the rollback appended no receipt");
            break;
        }
        const double append = tavrix::bench::floorAppend(floorFile, std::string_view(grown).substr(sizeBefore));
        appendFloor += append;
        floor += append + tavrix::bench::floorReplace(store.data, "floor-current.json", readAll(store.pointer));
        state.ResumeTiming();
        ours += elapsed;
        state.SetIterationTime(elapsed);
    }
    state.counters["ratio"] = floor > 0 ? ours / floor : 0;
    appendFigures.add(count, ours, floor, static_cast<double>(state.iterations()));
    if (appendFloor > 0) appendOnlyRatios[count] = ours / appendFloor;
}

void BM_Status(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const Store store = storeWith(count, "status");
    const NativeSDKRuntimeInstaller installer(benchRoot() / "packet-2", store.data);
    const fs::path floorFile = store.data / "floor.jsonl";
    const std::string line = store.ledgerText.substr(store.ledgerText.rfind('\n', store.ledgerText.size() - 2) + 1);
    double ours = 0;
    double floor = 0;
    for (auto _ : state) {
        state.PauseTiming();
        tavrix::bench::writeFlushed(floorFile, store.ledgerText);
        state.ResumeTiming();
        const auto began = std::chrono::steady_clock::now();
        const auto result = installer.status();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        if (result.status != "activated") std::abort();
        ours += elapsed;
        floor += tavrix::bench::floorAppend(floorFile, line);
        state.SetIterationTime(elapsed);
    }
    state.counters["ratio"] = ours / floor;
}

} // namespace

// At most 300 rollbacks per size, so the ledger stays near its starting size.
BENCHMARK(BM_Append)
    ->Arg(100)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Iterations(300)
    ->Repetitions(tavrix::bench::floorRepetitions)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Status)->Arg(100)->Arg(1'000)->Arg(10'000)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrix::bench::runSelected();
    appendFigures.print("rollback", "receipts", "its three flushed writes");
    for (const auto& [count, ratio] : appendFigures.ratio) {
        if (count >= 10'000) continue; // judged with the growth above
        std::printf("rollback against its three flushed writes at %d receipts: %.2fx\n", count, ratio);
        (void)tavrix::bench::judgeGoal("rollback ratio to its three flushed writes at " + std::to_string(count) +
                                           " receipts <= 3",
                                       ratio <= 3, tavrix::bench::figureOf(ratio));
    }
    for (const auto& [count, ratio] : appendOnlyRatios)
        std::printf("for comparison, rollback against the receipt's append alone at %d receipts: %.2fx\n", count,
                    ratio);
    return tavrix::bench::finish();
}
