// One granted folder inspection over a store of 10,000 receipts (about 7 MB): the locks, the load
// with every record checked and every receipt digest recomputed, the reservation written and
// fsynced, the count of the folder's direct children and the final fsynced rewrite. The reference
// is Python doing the same on the same file: json.load, the 10,000 receipt digests recomputed
// and compared, the reservation and the completed receipt each written to a temporary file,
// fsynced, renamed and the folder fsynced, and the children counted with lstat. Python times
// itself in a python3 child (best of runs, the store copied back before each, untimed). The line
// printed at the end is ours over Python's (goal: at most 1). The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_WorkspaceInspection
//   build/release/bench/tavrix_bench_WorkspaceInspection
#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/scopedfile/NativeWorkspaceInspectionAuthority.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using Authority = tavrix::NativeWorkspaceInspectionAuthorityRuntime;

// The benchmark's registered name spells this number out separately, so the two have to be changed
// together.
constexpr int receiptCount = 10000;

// The arguments are the live store, the untouched base copy, the workspace and the scope digest.
// Each of the seven runs uses a new request ID, so none ends early on a receipt it finds already
// stored. The digest covers nine named fields, not the schema or the flags, and sorted keys make
// it independent of field order. The "outcome_unknown" receipt is written first and then replaced
// in place by the completed one, which gives two durable writes per run.
constexpr const char* pythonScript = R"PY(import hashlib, json, os, shutil, stat, sys, time, uuid
store_path, base_path, workspace, digest = sys.argv[1:5]
folder = os.path.dirname(store_path)
def write(store):
    data = json.dumps(store, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()
    tmp = os.path.join(folder, ".inspection-%s.tmp" % str(uuid.uuid4()).upper())
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
    os.write(fd, data); os.fsync(fd); os.close(fd)
    os.rename(tmp, store_path)
    d = os.open(folder, os.O_RDONLY | os.O_DIRECTORY); os.fsync(d); os.close(d)
def receipt_digest(r):
    keys = ("correlationID", "directoryCount", "fileCount", "observedAt", "otherCount", "receiptID", "requestID", "scopeDigest", "status")
    return hashlib.sha256(json.dumps({k: r[k] for k in keys}, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()).hexdigest()
def receipt(request, status, counts):
    r = {"schema": "tavrix.native_workspace_inspection_authority.v1", "receiptID": "inspection-" + str(uuid.uuid4()),
         "requestID": request, "correlationID": "correlation-1", "status": status, "scopeDigest": digest,
         "directoryCount": counts[0], "fileCount": counts[1], "otherCount": counts[2], "observedAt": "2027-01-15T08:00:00Z",
         "idempotentReplay": False, "sidecarUsed": False, "processStarted": False, "networkCalled": False,
         "providerCalled": False, "credentialAccessed": False}
    r["receiptDigest"] = receipt_digest(r)
    return r
def inspect(request):
    with open(store_path, "rb") as f:
        store = json.load(f)
    for r in store["receipts"]:
        if r["receiptDigest"] != receipt_digest(r): raise SystemExit("bad digest")
        if r["requestID"] == request: return r
    if not any(g["active"] and g["scopeDigest"] == digest for g in store["grants"]): raise SystemExit("no grant")
    store["pending"].append({"requestID": request, "correlationID": "correlation-1", "scopeDigest": digest,
                             "workspacePath": workspace, "createdAt": "2027-01-15T08:00:00Z"})
    store["receipts"].append(receipt(request, "outcome_unknown", (0, 0, 0)))
    write(store)
    counts = [0, 0, 0]
    with os.scandir(workspace) as it:
        for e in it:
            m = os.lstat(os.path.join(workspace, e.name)).st_mode
            counts[0 if stat.S_ISDIR(m) else 1 if stat.S_ISREG(m) else 2] += 1
    store["receipts"][-1] = receipt(request, "completed_verified", counts)
    store["pending"] = [p for p in store["pending"] if p["requestID"] != request]
    write(store)
    return store["receipts"][-1]
best = None
for run in range(7):
    shutil.copyfile(base_path, store_path)
    start = time.perf_counter_ns()
    r = inspect("python-%d" % run)
    elapsed = time.perf_counter_ns() - start
    assert r["status"] == "completed_verified"
    best = elapsed if best is None else min(best, elapsed)
print(best)
)PY";

const tavrix::bench::ScratchFolder& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-inspection-bench");
    return folder;
}

// Resolves any links in the temporary folder's path, so every path below is built on the real
// location. canonical fails on a missing path, but scratch() is called first and supplies the
// folder.
fs::path base() { return fs::canonical(scratch().path()); }
fs::path storeRoot() { return base() / "authority"; }
fs::path storeFile() { return storeRoot() / std::string(Authority::storeFileName); }
// Kept outside the authority folder: inspections change only the live store, and this copy remains
// the common starting point for both sides.
fs::path baseStore() { return base() / "base.json"; }
fs::path workspace() { return base() / "workspace"; }

// Puts the live store back to one grant and 10,000 receipts, dropping whatever earlier inspections
// added. Without the overwrite option the copy would fail, as the live file already exists.
void restore() { fs::copy_file(baseStore(), storeFile(), fs::copy_options::overwrite_existing); }

// Builds the workspace and both store files, and returns the scope digest that Python needs to
// find the grant. The grant is made through the runtime itself and only the receipts are added by
// hand, so the grant record has the form the runtime writes.
std::string makeStore() {
    // The workspace has 21 direct children: the folder src and the files f0.txt to f19.txt.
    // Python's count of it is therefore 1 directory, 20 files and 0 others.
    fs::create_directories(workspace() / "src");
    for (int i = 0; i < 20; ++i)
        std::ofstream(workspace() / ("f" + std::to_string(i) + ".txt")) << i;
    Authority authority(storeRoot());
    const auto scope = authority.prepare(workspace());
    (void)authority.grant(scope, scope.scopeDigest, true, "grant-1", "correlation-1");
    // Reads the file that the grant above has just written, so the grant has to come first.
    nlohmann::json store = nlohmann::json::parse(std::ifstream(storeFile()));
    for (int i = 0; i < receiptCount; ++i) {
        tavrix::NativeWorkspaceInspectionReceipt receipt;
        receipt.schema = Authority::schema;
        receipt.receiptID = "inspection-" + std::to_string(100000 + i);
        receipt.requestID = "request-" + std::to_string(i);
        receipt.correlationID = "correlation-" + std::to_string(i);
        receipt.status = "completed_verified";
        receipt.scopeDigest = scope.scopeDigest;
        // The counts vary from receipt to receipt: number 23 gets 23 % 5 = 3 directories and 23 %
        // 17 = 6 files.
        receipt.directoryCount = i % 5;
        receipt.fileCount = i % 17;
        receipt.observedAt = "2027-01-15T08:00:00Z";
        // Computed after the fields above are set, since a later change to a digested field would
        // make the stored digest differ from the recomputed one. Python stops with "bad digest" on
        // such a receipt.
        receipt.receiptDigest = receipt.computedDigest();
        store["receipts"].push_back(receipt.toJSON());
    }
    std::ofstream(baseStore(), std::ios::binary) << tavrix::PlatformJSON::compactSorted(store);
    fs::permissions(baseStore(), fs::perms::owner_read | fs::perms::owner_write);
    restore();
    return scope.scopeDigest;
}

// The order of the arguments must match the script's unpacking of sys.argv[1:5]. The result is
// empty when no positive number comes back.
std::optional<double> pythonNanoseconds(const std::string& digest) {
    return tavrix::bench::firstPositive(tavrix::bench::runPython(
        base(), pythonScript, {storeFile().string(), baseStore().string(), workspace().string(), digest}));
}

// Times our side as the script times Python's: seven runs, a fresh store before each, the fastest
// kept. Opening the authority and preparing the scope happen once, outside the clock.
std::optional<double> bestInspectNanoseconds() {
    Authority authority(storeRoot());
    const auto scope = authority.prepare(workspace());
    std::optional<double> best;
    for (int run = 0; run < 7; ++run) {
        // Done before the clock starts, so the copy is not counted and every run begins with the
        // same number of receipts.
        restore();
        const auto start = std::chrono::steady_clock::now();
        const auto receipt =
            authority.inspect(scope, "ours-" + std::to_string(run), "correlation-1", scope.scopeDigest);
        const double elapsed =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        // One inspection that does not complete voids the whole measurement, and main then prints
        // no ratio.
        if (receipt.status != "completed_verified") return std::nullopt;
        best = best ? std::min(*best, elapsed) : elapsed;
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // An unknown option ends the program here, before the large store is built.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const std::string digest = makeStore();
    // This gives the table's own figure; the ratio comes from the separate best-of-seven runs
    // further down. Real time is used because waiting for fsync takes hardly any CPU time.
    benchmark::RegisterBenchmark(
        "inspect/10000-receipts",
        [](benchmark::State& state) {
            Authority authority(storeRoot());
            const auto scope = authority.prepare(workspace());
            // The library may call this function several times while it looks for an iteration
            // count, and numbering then restarts at bench-0. The restore before each inspection
            // removes the earlier receipts with those IDs from the store.
            int n = 0;
            for (auto _ : state) {
                // Keeps the copy of the multi-megabyte store out of the measured time.
                state.PauseTiming();
                restore();
                state.ResumeTiming();
                benchmark::DoNotOptimize(
                    authority.inspect(scope, "bench-" + std::to_string(n++), "correlation-1", scope.scopeDigest));
            }
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    tavrix::bench::runSelected();

    // Python is timed both before and after our runs, so a change in the machine's load is less
    // likely to favour one side.
    const auto pythonBefore = pythonNanoseconds(digest);
    const auto ours = bestInspectNanoseconds();
    const auto pythonAfter = pythonNanoseconds(digest);
    std::optional<double> python = pythonBefore;
    // The faster Python figure becomes the reference: 90 ms before and 80 ms after gives 80 ms. If
    // only one of the two succeeded, that one is used.
    if (pythonAfter && (!python || *pythonAfter < *python)) python = pythonAfter;
    // With a time missing on either side, the program ends with status 0 and judges no goal.
    if (!python || !ours) {
        std::printf("python3 could not be run or an inspection did not complete: no ratio\n");
        return 0;
    }
    // Both times are in nanoseconds, so dividing by 1e6 gives milliseconds: 60e6 against 80e6
    // prints 60.00 ms, 80.00 ms and a ratio of 0.75, which meets the goal.
    std::printf("inspect over %d receipts (%.1f MB store): ours %.2f ms, python load+digests+2 fsynced rewrites "
                "%.2f ms (best runs) -> ratio %.2f (goal <= 1)\n",
                receiptCount, static_cast<double>(fs::file_size(baseStore())) / 1e6, *ours / 1e6, *python / 1e6,
                *ours / *python);
    (void)tavrix::bench::judgeGoal(tavrix::bench::formatted("inspect over %d receipts ratio <= 1", receiptCount),
                                   (*ours / *python) <= 1, tavrix::bench::figureOf(*ours / *python));
    return tavrix::bench::finish();
}
