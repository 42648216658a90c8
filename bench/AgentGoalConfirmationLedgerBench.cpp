// confirmGoalContract of a new preview under a new key, on goal-confirmation ledgers of 1,000 and
// 10,000 receipts (the whole ledger read and decoded, the draft store read, the receipt made, the
// ledger written compact with sorted keys through a flushed temporary renamed over it, folder
// flushed), beside Python doing the same file work on the same ledger: json.loads, the receipt
// hashed (json.dumps with sorted keys and compact separators, then hashlib.sha256), json.dumps of
// the ledger, an exclusive temporary written, fsynced, renamed and the folder fsynced. Python times
// itself with timeit in a python3 child (its start is not counted), once before our runs and once
// after them, and reports its best mean of five repeats; ours is timed the same way in this
// process (bench::timeitBest: autorange, then the best mean of five repeats), so both figures are
// best means, which a loaded machine moves alike (a mean of ours against Python's best counted
// every stall of a shared disk against us alone). "ratio" = our best mean / the faster Python's,
// goal <= 1.5. The ledger is put back (untimed) before every confirmation. The last lines give the
// ratios and how each side's time grows from 1,000 to 10,000 receipts. The scratch folder is
// removed at exit.
//
//
// "confirm_steady" at 100, 1,000 and 10,000 receipts: confirmations of new drafts one after
// another on the ledger the process itself last wrote (nothing put back in between; each draft is
// made and previewed outside the timing), each beside a floor timed in the same iteration: a
// plain durable rewrite of the same bytes. "ratio" = ours / floor, goal <= 3 at 10,000; the
// growth of the ratio from 1,000 to 10,000 receipts is printed at the end.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_AgentGoalConfirmationLedger
//   build/release/bench/tavrix_bench_AgentGoalConfirmationLedger
#include "BenchFloors.hpp"
#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "runtime/authoring/NativeAgentGoalConfirmationRuntime.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace tavrix;
using Runtime = NativeAgentGoalConfirmationRuntime;

constexpr const char* pythonScript = R"PY(import hashlib, json, os, sys, timeit
folder, source = sys.argv[1], sys.argv[2]
def digest(value):
    return hashlib.sha256(json.dumps(value, sort_keys=True, separators=(",", ":"),
                                     ensure_ascii=False).encode("utf-8")).hexdigest()
def confirm():
    with open(source, "rb") as f:
        ledger = json.loads(f.read())
    if "bench.new" in ledger["receipts"]:
        raise SystemExit("replay")
    receipt = dict(next(iter(ledger["receipts"].values())), idempotency_key="bench.new")
    del receipt["confirmation_digest"]
    receipt["confirmation_digest"] = digest(receipt)
    ledger["receipts"]["bench.new"] = receipt
    ledger["requestDigests"]["bench.new"] = digest(receipt)
    ledger["goalContracts"]["goal-preview-bench.new-1"] = receipt["receipt_id"]
    data = json.dumps(ledger, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode("utf-8")
    temporary = os.path.join(folder, ".python-ledger.json.tmp")
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        os.fsync(fd)
    finally:
        os.close(fd)
    os.rename(temporary, os.path.join(folder, "python-ledger.json"))
    directory = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(directory)
    finally:
        os.close(directory)
number, _ = timeit.Timer(confirm).autorange()
print(min(timeit.Timer(confirm).repeat(repeat=5, number=number)) / number * 1e9)
)PY";

const bench::ScratchFolder& scratch() {
    static const bench::ScratchFolder folder("tavrix-agent-goal-confirmation-bench");
    return folder;
}

WallTime noon() { return *iso8601::parse("2025-01-31T12:00:00Z"); }

NativeAgentDefinitionDraftInput draftInput(const std::string& id) {
    NativeAgentDefinitionDraftInput input;
    input.draftID = id;
    input.displayName = "Release helper";
    input.ownerHandle = "owner.team";
    input.goal = "Prepare release notes from the merged changes";
    input.successCriteria = "Notes cover every merged change";
    input.stopRule = "Stop when the notes are written";
    input.collaboration = {{"agent.peer"}, "action.handoff", {"evidence.notes"}};
    input.permissionManifestDigest = std::string(64, 'e');
    return input;
}

NativeAgentGoalConfirmationRequest requestFor(const fs::path& root, const std::string& draftID,
                                              const std::string& key) {
    const auto preview = Runtime(root).previewGoalContract(draftID, noon() + std::chrono::seconds(1800), noon());
    return NativeAgentGoalConfirmationRequest(preview, preview.previewDigest, preview.goalContractDigest,
                                              preview.ownerHandle, "2025-01-31T12:05:00Z", true, key, "corr.bench");
}

// A ledger of `count` receipts shaped like the runtime's own.
std::string ledgerOf(int count) {
    const fs::path seedRoot = scratch().path() / "seed";
    fs::remove_all(seedRoot);
    (void)NativeAgentDefinitionDraftRuntime(seedRoot).createDraft(draftInput("agent.bench.seed"));
    const auto model = Runtime(seedRoot).confirmGoalContract(requestFor(seedRoot, "agent.bench.seed", "seed"));
    nlohmann::json receipts = nlohmann::json::object();
    nlohmann::json digests = nlohmann::json::object();
    nlohmann::json contracts = nlohmann::json::object();
    for (int i = 0; i < count; ++i) {
        auto receipt = model;
        receipt.idempotencyKey = "key.bench." + std::to_string(i);
        receipt.previewID = "goal-preview-agent.bench." + std::to_string(i) + "-1";
        receipt.confirmationDigest = Runtime::confirmationDigest(receipt);
        receipts[receipt.idempotencyKey] = receipt;
        digests[receipt.idempotencyKey] = receipt.requestDigest;
        contracts[receipt.previewID] = receipt.receiptID;
    }
    return PlatformJSON::compactSorted(
        nlohmann::json{{"receipts", receipts}, {"requestDigests", digests}, {"goalContracts", contracts}});
}

bench::SizedTimes times;
std::map<int, std::string> ledgers;

const std::string& ledgerBytes(int count) {
    auto& bytes = ledgers[count];
    if (bytes.empty()) bytes = ledgerOf(count);
    return bytes;
}

void BM_Confirm(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    // The library runs this function more than once per size; each run starts from an empty root.
    const fs::path root = scratch().path() / ("ours-" + std::to_string(count));
    fs::remove_all(root);
    fs::create_directories(root);
    fs::permissions(root, fs::perms::owner_all);
    (void)NativeAgentDefinitionDraftRuntime(root).createDraft(draftInput("agent.bench.new"));
    const Runtime runtime(root);
    const auto request = requestFor(root, "agent.bench.new", "bench.new");
    const std::string& start = ledgerBytes(count);
    for (auto _ : state) {
        const double best = bench::timeitBest([&] { bench::writeFlushed(root / Runtime::ledgerFileName, start); },
                                              [&] { return runtime.confirmGoalContract(request); });
        times.ours[count] = best;
        state.SetIterationTime(best * 1e-9);
    }
    state.counters["ledger_KB"] = static_cast<double>(start.size()) / 1e3;
    if (times.python[count] > 0) state.counters["ratio"] = times.ours[count] / times.python[count];
}

std::map<int, double> steadyRatios;

void BM_ConfirmSteady(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path root = scratch().path() / ("steady-" + std::to_string(count));
    fs::remove_all(root);
    fs::create_directories(root);
    fs::permissions(root, fs::perms::owner_all);
    bench::writeFlushed(root / Runtime::ledgerFileName, ledgerBytes(count));
    const Runtime runtime(root);
    int next = 0;
    const auto freshRequest = [&] {
        const std::string id = "agent.steady." + std::to_string(next);
        (void)NativeAgentDefinitionDraftRuntime(root).createDraft(draftInput(id));
        return requestFor(root, id, "steady." + std::to_string(next++));
    };
    benchmark::DoNotOptimize(runtime.confirmGoalContract(freshRequest())); // reads the planted ledger
    double ours = 0, floor = 0;
    for (auto _ : state) {
        const auto request = freshRequest();
        const auto began = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(runtime.confirmGoalContract(request));
        const double elapsed = bench::secondsSince(began);
        ours += elapsed;
        floor += bench::floorReplaceOf(root, Runtime::ledgerFileName);
        state.SetIterationTime(elapsed);
    }
    state.counters["ratio"] = ours / floor;
    steadyRatios[count] = ours / floor;
}

// Python's best mean at `count` receipts; the faster of this and any earlier run is kept.
void runPython(int count) {
    const fs::path folder = scratch().path() / ("python-" + std::to_string(count));
    fs::create_directories(folder);
    bench::writeFlushed(folder / "start.json", ledgerBytes(count));
    const double nanoseconds =
        bench::firstPositive(
            bench::runPython(folder, pythonScript, {folder.string(), (folder / "start.json").string()}))
            .value_or(0);
    if (nanoseconds <= 0) {
        std::printf("python3 could not be run (%d receipts): no ratio\n", count);
        return;
    }
    std::printf("python at %d receipts: %.3f ms\n", count, nanoseconds / 1e6);
    double& kept = times.python[count];
    kept = kept > 0 ? std::min(kept, nanoseconds) : nanoseconds;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const int counts[] = {1'000, 10'000};
    for (const int count : counts)
        runPython(count);
    benchmark::RegisterBenchmark("confirm_steady", BM_ConfirmSteady)
        ->Arg(100)
        ->Arg(1'000)
        ->Arg(10'000)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond); // runs with the sized ones below
    auto* confirm = benchmark::RegisterBenchmark("confirmGoalContract", BM_Confirm);
    for (const int count : counts)
        confirm->Arg(count);
    confirm->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    tavrix::bench::runSelected();
    if (!times.ours.empty())
        for (const int count : counts)
            runPython(count);
    times.each(counts, [](int count, double ours, double python) {
        std::printf("confirm at %6d receipts: ours %9.3f ms, python %9.3f ms, ratio %.2f (goal <= 1.5)\n", count,
                    ours / 1e6, python / 1e6, ours / python);
        (void)tavrix::bench::judgeGoal(tavrix::bench::formatted("confirm at %d receipts ratio <= 1.5", count),
                                       (ours / python) <= 1.5, tavrix::bench::figureOf(ours / python));
    });
    if (times.ours[1'000] > 0 && times.python[1'000] > 0) {
        std::printf("confirm growth from 1,000 to 10,000 receipts: ours x%.1f, python x%.1f\n",
                    times.ours[10'000] / times.ours[1'000], times.python[10'000] / times.python[1'000]);
    }
    if (steadyRatios.contains(1'000) && steadyRatios.contains(10'000)) {
        std::printf("confirm_steady ratio to a plain rewrite: 100 receipts %.2f  1,000 receipts %.2f  10,000 receipts "
                    "%.2f  growth x%.2f\n",
                    steadyRatios[100], steadyRatios[1'000], steadyRatios[10'000],
                    steadyRatios[10'000] / steadyRatios[1'000]);
    }
    return tavrix::bench::finish();
}
