// One append to a verb ledger of 1,000 records. The runtime reads the whole ledger, checks every
// line (key sets, patterns, the three digests), rewrites the file through a flushed temporary
// renamed over it, flushes the folder, and reads the result back. Beside it, Python does the same
// reads, checks, rewrite and read-back (json.loads, sorted json.dumps, sha256, write, fsync, rename,
// folder fsync, the written file read and checked again), timed by timeit in a python3 child (its
// start is not counted). The ledger is put back to 1,000 records before every timed append.
// "ratio" = our time / Python's; goal <= 1.
// The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release
//   build/release/bench/tavrix_bench_BridgeVerbLedger
#include "BenchFloors.hpp"
#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "bridge/NativeBridgeContractRuntime.hpp"
#include "json/PlatformJSON.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using Runtime = tavrix::NativeBridgeContractRuntime;
using Event = tavrix::NativePermissionEvent;

constexpr int records = 1'000;

constexpr const char* pythonScript = R"PY(import hashlib, json, os, sys, timeit
KEYS = {"schema_id", "event_id", "flow_id", "verb_id", "owner_kind", "owner_id", "payload_type", "payload",
        "payload_digest", "predecessors", "created_at", "record_digest", "connection_digest"}
def digest(value):
    return hashlib.sha256(json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode("utf-8")).hexdigest()
def verified(path):
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")
    seen = set()
    kept = []
    for each in text.split("\n")[:-1]:
        record = json.loads(each)
        if set(record) != KEYS or record["event_id"] in seen:
            raise SystemExit("keys")
        seen.add(record["event_id"])
        basis = {k: v for k, v in record.items() if k not in ("record_digest", "connection_digest")}
        connection = {"schema_id": "tavrix.verb_connection.v1", "flow_id": record["flow_id"],
                      "record_digest": record["record_digest"],
                      "predecessor_connection_digests": sorted(p["connection_digest"] for p in record["predecessors"])}
        if digest(record["payload"]) != record["payload_digest"] or digest(basis) != record["record_digest"] \
                or digest(connection) != record["connection_digest"]:
            raise SystemExit("digest")
        kept.append(record)
    return kept
def append(folder, line):
    kept = verified(os.path.join(folder, "ledger.jsonl"))
    out = "".join(json.dumps(r, sort_keys=True, separators=(",", ":"), ensure_ascii=False) + "\n" for r in kept) + line
    temporary = os.path.join(folder, ".ledger.tmp")
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    os.write(fd, out.encode("utf-8"))
    os.fsync(fd)
    os.close(fd)
    os.rename(temporary, os.path.join(folder, "written.jsonl"))
    folder_fd = os.open(folder, os.O_RDONLY)
    os.fsync(folder_fd)
    os.close(folder_fd)
    if json.loads(line) not in verified(os.path.join(folder, "written.jsonl")):
        raise SystemExit("read back")
folder = sys.argv[1]
line = open(os.path.join(folder, "line.txt")).read()
number, _ = timeit.Timer(lambda: append(folder, line)).autorange()
print(min(timeit.Timer(lambda: append(folder, line)).repeat(repeat=3, number=number)) / number * 1e9)
)PY";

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

const std::string& ledger() {
    static const std::string text = [] {
        std::string out;
        for (int i = 0; i < records; ++i) out += tavrix::PlatformJSON::compactSorted(sealed(i).encode()) + "\n";
        return out;
    }();
    return text;
}

double pythonSeconds = 0;

void BM_Append(benchmark::State& state) {
    const fs::path data = scratch().path() / "ours";
    const Runtime runtime(data);
    (void)runtime.permissionEvents("bridge.permission"); // makes the folders and the lock file
    const fs::path file = runtime.verbRoot() / "bridge.permission.jsonl";
    double ours = 0;
    int appended = 0;
    for (auto _ : state) {
        tavrix::bench::writeFlushed(file, ledger());
        const auto began = std::chrono::steady_clock::now();
        const auto event = runtime.appendPermissionEvent("bridge.permission", "new-" + std::to_string(++appended),
                                                         "flow-1", "user", "Local User", "permission.grant",
                                                         sealed(records).payload, {}, std::nullopt);
        const double elapsed = tavrix::bench::secondsSince(began);
        if (event.event_id.empty()) std::abort();
        ours += elapsed;
        state.SetIterationTime(elapsed);
    }
    if (state.iterations() > 0 && pythonSeconds > 0) {
        state.counters["ratio"] = ours / static_cast<double>(state.iterations()) / pythonSeconds;
    }
}

void runPython() {
    const fs::path folder = scratch().path() / "python";
    fs::create_directories(folder);
    tavrix::bench::writeFlushed(folder / "ledger.jsonl", ledger());
    tavrix::bench::writeFlushed(folder / "line.txt", tavrix::PlatformJSON::compactSorted(sealed(records).encode()) + "\n");
    const auto nanoseconds = tavrix::bench::firstPositive(tavrix::bench::runPython(folder, pythonScript, {folder.string()}));
    if (!nanoseconds) {
        std::printf("python3 could not be run: no ratio\n");
        return;
    }
    pythonSeconds = *nanoseconds * 1e-9;
    std::printf("python append to %d records: %.3f ms\n", records, pythonSeconds * 1e3);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    runPython();
    benchmark::RegisterBenchmark("append/1000", BM_Append)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
