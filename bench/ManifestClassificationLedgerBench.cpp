// The manifest classification ledger at 1,000 and 10,000 receipts: one classification of a new
// key (the request checked and digested, the whole ledger read, every receipt's patterns checked
// and its digest recomputed, the new receipt added, the ledger written compact with sorted keys
// through a flushed temporary renamed over it, folder flushed) beside Python doing the same work
// on the same ledger: json.loads, every receipt checked with re.fullmatch and re-hashed (json.dumps
// with sorted keys and compact separators, then hashlib.sha256), the new receipt built and hashed,
// json.dumps of the ledger, an exclusive temporary written, fsynced, renamed and the folder
// fsynced. Python times itself with timeit in a python3 child (its start is not counted) and
// reports its best mean of five repeats; "ratio" = our mean time / Python's, goal <= 1.5. The
// ledger is put back (untimed) before every classification. The scratch folder is removed at exit.
//
//
// "classify_steady" at 100, 1,000 and 10,000 receipts: classifications of new keys one after
// another on the ledger the process itself last wrote (nothing put back in between), each beside
// a floor timed in the same iteration: a plain durable rewrite of the same bytes (temporary
// written and fsynced, renamed, folder fsynced). "ratio" = ours / floor, goal <= 3 at 10,000; the
// growth of the ratio from 1,000 to 10,000 receipts is printed at the end.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_ManifestClassificationLedger
//   build/release/bench/tavrix_bench_ManifestClassificationLedger
#include "BenchFloors.hpp"
#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "runtime/capability/NativeCapabilityManifestClassificationRuntime.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/PlatformJSON.hpp"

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
using Runtime = NativeCapabilityManifestClassificationRuntime;
using JSON = nlohmann::json;

constexpr const char* pythonScript = R"PY(import hashlib, json, os, re, sys, timeit
folder, source = sys.argv[1], sys.argv[2]
IDENT = re.compile(r"[a-z][a-z0-9._:-]{2,127}")
DIGEST = re.compile(r"[a-f0-9]{64}")
STAMP = re.compile(r"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|[+-][0-9]{2}:[0-9]{2})")
FAMILIES = ("agent", "skill", "tool", "mcp")
def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
def digest(value):
    return hashlib.sha256(canonical(value).encode("utf-8")).hexdigest()
def receipt_digest(receipt):
    unsigned = dict(receipt)
    del unsigned["classification_receipt_digest"]
    return digest(unsigned)
def check(receipt):
    ok = (receipt["schema"] == "tavrix.capability_manifest_classification.v1"
          and receipt["operation"] == "classify_capability_manifest" and receipt["status"] == "classified"
          and receipt["event"] == "capability.classified" and receipt["state_before"] == "unclassified"
          and receipt["state_after"] == receipt["classified_family"] and receipt["receipt_replayed"] is False
          and STAMP.fullmatch(receipt["classified_at"])
          and all(IDENT.fullmatch(receipt[k]) for k in ("receipt_id", "idempotency_key", "correlation_id", "package_id"))
          and all(DIGEST.fullmatch(receipt[k]) for k in ("request_digest", "manifest_digest", "content_digest",
                                                         "source_digest", "trust_tuple_digest",
                                                         "classification_receipt_digest"))
          and receipt["classified_family"] in FAMILIES
          and not any(receipt["no_effect"].values()))
    if not ok or receipt_digest(receipt) != receipt["classification_receipt_digest"]:
        raise SystemExit("receipt")
def classify():
    with open(source, "rb") as f:
        ledger = json.loads(f.read())
    receipts, digests = ledger["receipts"], ledger["requestDigests"]
    if set(receipts) != set(digests):
        raise SystemExit("keys")
    for key, receipt in receipts.items():
        if receipt["idempotency_key"] != key or digests[key] != receipt["request_digest"]:
            raise SystemExit("entry")
        check(receipt)
    receipt = dict(next(iter(receipts.values())))
    key = "task.bench.new"
    receipt.update(idempotency_key=key, receipt_id="classification." + key)
    receipt["classification_receipt_digest"] = receipt_digest(receipt)
    receipts[key] = receipt
    digests[key] = receipt["request_digest"]
    data = canonical(ledger).encode("utf-8")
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
number, _ = timeit.Timer(classify).autorange()
print(min(timeit.Timer(classify).repeat(repeat=5, number=number)) / number * 1e9)
)PY";

const bench::ScratchFolder& scratch() {
    static const bench::ScratchFolder folder("tavrix-manifest-classification-bench");
    return folder;
}

NativeCapabilityPackageManifestDocument manifest() {
    NativeCapabilityPackageManifestDocument m;
    m.schema = "tavrix.capability_lifecycle.package_manifest.v1";
    m.schemaVersion = 1;
    m.canonicalProfile = "tavrix.canonical_json.sha256.v1";
    m.family = "skill";
    m.packageID = "skill.reader";
    m.version = "1.2.0";
    m.contentDigest = std::string(64, 'a');
    m.source = {"git.archive", "provenance.reader", std::string(64, 'b')};
    m.trustTuple = {"pub.example", "local.dev", "skill.read", "stable"};
    m.dependencies = {{"tool.grep", "2.0.0", std::string(64, 'c')}};
    m.actionHandles = {"read.file", "read.tree"};
    m.immutableSource = m.allowlistVerified = m.hashVerified = m.rollbackAvailable = true;
    m.manifestDigest = Runtime::canonicalManifestDigest(m);
    return m;
}

// A ledger of `count` receipts, as the classifications would have written it.
std::string ledgerOf(int count) {
    const auto m = manifest();
    JSON receipts = JSON::object();
    JSON digests = JSON::object();
    for (int i = 0; i < count; ++i) {
        NativeCapabilityManifestClassificationReceipt r;
        r.schema = std::string(Runtime::schema);
        r.operation = "classify_capability_manifest";
        r.status = "classified";
        r.idempotencyKey = "task.bench." + std::to_string(i);
        r.receiptID = "classification." + r.idempotencyKey;
        r.correlationID = "corr.bench." + std::to_string(i);
        r.requestDigest = sha256Hex(r.idempotencyKey);
        r.event = "capability.classified";
        r.packageID = m.packageID;
        r.classifiedFamily = r.stateAfter = m.family;
        r.manifestDigest = m.manifestDigest;
        r.contentDigest = m.contentDigest;
        r.sourceDigest = m.source.sourceDigest;
        r.trustTupleDigest = Runtime::trustTupleDigest(m.trustTuple);
        r.stateBefore = "unclassified";
        r.classifiedAt = "2026-03-01T09:30:00Z";
        r.classificationReceiptDigest = PlatformJSON::compactSortedSHA256(r.unsignedJSON());
        receipts[r.idempotencyKey] = r.toJSON();
        digests[r.idempotencyKey] = r.requestDigest;
    }
    return PlatformJSON::compactSorted(JSON{{"receipts", receipts}, {"requestDigests", digests}});
}

std::map<int, double> pythonNanoseconds;
std::map<int, double> oursNanoseconds;

void BM_Classify(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path root = scratch().path() / ("ours-" + std::to_string(count));
    fs::create_directories(root);
    fs::permissions(root, fs::perms::owner_all);
    const Runtime runtime(root);
    const std::string start = ledgerOf(count);
    const NativeCapabilityManifestClassificationRequest request(manifest(), manifest().manifestDigest, "task.bench.new",
                                                                "corr.bench.new", "2026-03-01T09:30:00Z");
    double ours = 0;
    for (auto _ : state) {
        bench::writeFlushed(root / Runtime::ledgerFileName, start);
        const auto began = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(runtime.classify(request));
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        ours += elapsed;
        state.SetIterationTime(elapsed);
    }
    state.counters["ledger_KB"] = static_cast<double>(start.size()) / 1e3;
    if (state.iterations() > 0) oursNanoseconds[count] = ours / static_cast<double>(state.iterations()) * 1e9;
    if (pythonNanoseconds[count] > 0) state.counters["ratio"] = oursNanoseconds[count] / pythonNanoseconds[count];
}

std::map<int, double> steadyRatios;

void BM_ClassifySteady(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path root = scratch().path() / ("steady-" + std::to_string(count));
    fs::create_directories(root);
    fs::permissions(root, fs::perms::owner_all);
    const Runtime runtime(root);
    bench::writeFlushed(root / Runtime::ledgerFileName, ledgerOf(count));
    int next = 0;
    const auto requestOf = [](int i) {
        return NativeCapabilityManifestClassificationRequest(
            manifest(), manifest().manifestDigest, "task.steady." + std::to_string(i),
            "corr.steady." + std::to_string(i), "2026-03-01T09:30:00Z");
    };
    benchmark::DoNotOptimize(runtime.classify(requestOf(next++))); // reads and checks the planted ledger
    double ours = 0, floor = 0;
    for (auto _ : state) {
        const auto request = requestOf(next++);
        const auto began = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(runtime.classify(request));
        const double elapsed = bench::secondsSince(began);
        ours += elapsed;
        floor += bench::floorReplaceOf(root, Runtime::ledgerFileName);
        state.SetIterationTime(elapsed);
    }
    state.counters["ratio"] = ours / floor;
    steadyRatios[count] = ours / floor;
}

void runPython(int count) {
    const fs::path folder = scratch().path() / ("python-" + std::to_string(count));
    fs::create_directories(folder);
    bench::writeFlushed(folder / "start.json", ledgerOf(count));
    pythonNanoseconds[count] =
        bench::firstPositive(
            bench::runPython(folder, pythonScript, {folder.string(), (folder / "start.json").string()}))
            .value_or(0);
    if (pythonNanoseconds[count] <= 0) std::printf("python3 could not be run at %d receipts: no ratio\n", count);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const int counts[] = {1'000, 10'000};
    for (const int count : counts)
        runPython(count);
    benchmark::RegisterBenchmark("classify", BM_Classify)
        ->Arg(1'000)
        ->Arg(10'000)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("classify_steady", BM_ClassifySteady)
        ->Arg(100)
        ->Arg(1'000)
        ->Arg(10'000)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    tavrix::bench::runSelected();
    if (steadyRatios.contains(1'000) && steadyRatios.contains(10'000)) {
        std::printf("classify_steady ratio to a plain rewrite: 100 receipts %.2f  1,000 receipts %.2f  10,000 receipts "
                    "%.2f  growth x%.2f\n",
                    steadyRatios[100], steadyRatios[1'000], steadyRatios[10'000],
                    steadyRatios[10'000] / steadyRatios[1'000]);
    }
    for (const int count : counts) {
        if (pythonNanoseconds[count] > 0 && oursNanoseconds[count] > 0) {
            std::printf("classify into %6d receipts: ours %8.3f ms, python %8.3f ms, ratio %.2f (goal <= 1.5)\n", count,
                        oursNanoseconds[count] / 1e6, pythonNanoseconds[count] / 1e6,
                        oursNanoseconds[count] / pythonNanoseconds[count]);
            (void)tavrix::bench::judgeGoal(tavrix::bench::formatted("classify into %d receipts ratio <= 1.5", count),
                                           (oursNanoseconds[count] / pythonNanoseconds[count]) <= 1.5,
                                           tavrix::bench::figureOf(oursNanoseconds[count] / pythonNanoseconds[count]));
        }
    }
    return tavrix::bench::finish();
}
