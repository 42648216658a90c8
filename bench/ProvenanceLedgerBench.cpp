// The provenance ledger's append.
//   append/N: one append to a bundle of N records that the runtime has not seen (the bundle is put
//             back to N records before each iteration, outside the timing, so each append reads
//             the whole bundle, decodes it and checks every record: patterns, handles, chain,
//             digest recomputed; adds the record; writes the whole bundle to a temporary, fsync,
//             rename, folder fsync) beside Python doing the same checks and the same durable
//             rewrite of the same bundle, timed by timeit in a python3 child (its start is not
//             counted). "ratio" = our time / Python's; goal <= 1. This is the first append of a
//             process.
//   step/N:   one append at 100, 1,000 and 10,000 records through a runtime that has already
//             appended there (a long-lived process: the bundle file is the one it verified, so it
//             is neither read nor proved again; the new record is checked and the whole bundle
//             written), each iteration adding one more record. Beside it, in the same iteration,
//             the floor: a plain durable rewrite of the same bytes (temporary, fsync, rename,
//             folder fsync). "ratio" = our time / floor time; goal <= 3 at 10,000. The growth
//             from 1,000 to 10,000 records is judged on that ratio (goal <= 1.5), not on the
//             time: the bundle is one JSON document, published whole by a durable replacement as
//             its format asks, so every step writes every record and its floor does the same; the
//             time of any writer of it grows with the bytes (about tenfold from 1,000 to 10,000
//             records), and what must not is ours over the floor's. The time's growth and the
//             floor's are printed beside it.
// The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_ProvenanceLedger
//   build/release/bench/tavrix_bench_ProvenanceLedger
#include "BenchFloors.hpp"
#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "runtime/provenance/NativeUnifiedObservableProvenanceRuntime.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using Runtime = tavrix::NativeUnifiedObservableProvenanceRuntime;

constexpr const char* pythonScript = R"PY(import hashlib, json, os, re, sys, timeit, uuid
from datetime import datetime
IDENTIFIER = re.compile(r"[A-Za-z0-9][A-Za-z0-9._:-]{0,127}")
DIGEST = re.compile(r"[a-f0-9]{64}")
TIME = re.compile(r"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(?:Z|[+-][0-9]{2}:[0-9]{2})")
EVENTS = {"session.opened", "decision.recorded", "export.authorized", "delete.requested", "tombstone.created"}
CLAIMS = {"claim.bootstrap_started", "claim.safe_scene_restored", "claim.decision_recorded",
          "claim.export_authorized", "claim.delete_requested", "claim.tombstone_created"}
UNCERTAINTIES = {"uncertainty.none", "uncertainty.provider_effect_unproven", "uncertainty.previous_scene_unavailable"}
ACTIONS = {"action.restore_cached_scene", "action.open_safe_default", "action.record_decision",
           "action.authorize_export", "action.request_delete", "action.create_tombstone"}
CONSTRAINTS = {"constraint.no_raw_content", "constraint.no_hidden_reasoning", "constraint.no_credentials",
               "constraint.digest_only_evidence", "constraint.retention_policy_required"}
OUTCOMES = {"outcome.shell_usable", "outcome.decision_receipted", "outcome.export_ready",
            "outcome.delete_pending", "outcome.tombstoned"}
def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode("utf-8")
def timestamp(text):
    if not TIME.fullmatch(text):
        return False
    datetime.fromisoformat(text.replace("Z", "+00:00"))
    return True
def summary(s):
    return (s["claim_handle"] in CLAIMS and (s["uncertainty_handle"] is None or s["uncertainty_handle"] in UNCERTAINTIES)
            and len(s["alternative_handles"]) <= 8 and len(s["constraint_handles"]) <= 16
            and all(a in ACTIONS for a in s["alternative_handles"]) and s["selected_action_handle"] in ACTIONS
            and all(c in CONSTRAINTS for c in s["constraint_handles"]) and s["outcome_handle"] in OUTCOMES)
def check(bundle):
    previous = None
    for index, record in enumerate(bundle["records"]):
        if any(record["privacy"].values()):
            raise SystemExit("privacy")
        unsigned = dict(record)
        digest = unsigned.pop("record_digest")
        ok = (IDENTIFIER.fullmatch(record["record_id"]) and record["root_correlation_id"] == bundle["root_correlation_id"]
              and record["sequence"] == index + 1 and record["previous_record_digest"] == previous
              and record["event_type"] in EVENTS and timestamp(record["occurred_at"]) and summary(record["safe_summary"])
              and len(record["evidence_digest_refs"]) <= 32 and all(DIGEST.fullmatch(e) for e in record["evidence_digest_refs"])
              and DIGEST.fullmatch(digest) and hashlib.sha256(canonical(unsigned)).hexdigest() == digest)
        if not ok:
            raise SystemExit("record")
        previous = digest
def append(folder, source):
    with open(source, "rb") as f:
        bundle = json.loads(f.read().decode("utf-8"))
    check(bundle)
    records = bundle["records"]
    record = dict(records[-1])
    del record["record_digest"]
    record["sequence"] = len(records) + 1
    record["record_id"] = "record-%d" % record["sequence"]
    record["previous_record_digest"] = records[-1]["record_digest"]
    record["record_digest"] = hashlib.sha256(canonical(record)).hexdigest()
    records.append(record)
    check(bundle)
    temporary = os.path.join(folder, ".native-uop-%s.tmp" % str(uuid.uuid4()).upper())
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    os.write(fd, canonical(bundle))
    os.fsync(fd)
    os.close(fd)
    os.rename(temporary, os.path.join(folder, "written.json"))
    dfd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    os.fsync(dfd)
    os.close(dfd)
def best(fn):
    number, _ = timeit.Timer(fn).autorange()
    return min(timeit.Timer(fn).repeat(repeat=3, number=number)) / number * 1e9
for name in sys.argv[2:]:
    print(name, best(lambda: append(sys.argv[1], sys.argv[1] + "/" + name)))
)PY";

const tavrix::bench::ScratchFolder& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-provenance-bench");
    return folder;
}

tavrix::NativeUOPSafeSummary sampleSummary() {
    return tavrix::NativeUOPSafeSummary("claim.decision_recorded", "uncertainty.none", {"action.record_decision"},
                                        "action.record_decision", {"constraint.no_raw_content"},
                                        "outcome.decision_receipted");
}

// A bundle of N signed records, made directly (N real appends would rewrite N bundles).
const std::string& bundleBytes(int count) {
    static std::map<int, std::string> made;
    auto& out = made[count];
    if (!out.empty()) return out;
    tavrix::NativeUOPBundle bundle("bench-root", "retention.local_30d");
    for (int index = 1; index <= count; ++index) {
        tavrix::NativeUOPRecord record;
        record.record_id = "record-" + std::to_string(index);
        record.root_correlation_id = bundle.root_correlation_id;
        record.sequence = index;
        if (!bundle.records.empty()) record.previous_record_digest = bundle.records.back().record_digest;
        record.event_type = "decision.recorded";
        record.occurred_at = "2025-01-02T03:04:05Z";
        record.safe_summary = sampleSummary();
        record.evidence_digest_refs = {std::string(64, 'e')};
        record.record_digest = tavrix::NativeUOPCanonical::recordDigest(record);
        bundle.records.push_back(std::move(record));
    }
    out = tavrix::NativeUOPCanonical::encode(bundle);
    return out;
}

std::map<int, double> pythonSeconds;

void BM_Append(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path root = scratch().path() / ("append-" + std::to_string(count));
    fs::create_directories(root);
    fs::permissions(root, fs::perms::owner_all);
    const Runtime runtime(root);
    const fs::path bundle = root / std::string(Runtime::bundleFileName);
    double ours = 0;
    for (auto _ : state) {
        tavrix::bench::writeFlushed(bundle, bundleBytes(count));
        const auto began = std::chrono::steady_clock::now();
        const auto record = runtime.append("bench-root", "decision.recorded", "2025-01-02T03:04:05Z", sampleSummary(),
                                           {std::string(64, 'e')});
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        if (record.sequence != count + 1) std::abort();
        ours += elapsed;
        state.SetIterationTime(elapsed);
    }
    const auto python = pythonSeconds.find(count);
    if (python != pythonSeconds.end() && state.iterations() > 0) {
        state.counters["ratio"] = ours / static_cast<double>(state.iterations()) / python->second;
    }
    state.counters["bundle_MB"] = static_cast<double>(bundleBytes(count).size()) / 1e6;
}

tavrix::bench::StepFigures figures;

void BM_Step(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path root = scratch().path() / ("step-" + std::to_string(count));
    fs::create_directories(root);
    fs::permissions(root, fs::perms::owner_all);
    const fs::path floorFolder = root / "floor";
    fs::create_directories(floorFolder);
    const Runtime runtime(root);
    const fs::path bundle = root / std::string(Runtime::bundleFileName);
    tavrix::bench::writeFlushed(bundle, bundleBytes(count));
    (void)runtime.append("bench-root", "decision.recorded", "2025-01-02T03:04:05Z", sampleSummary(),
                         {std::string(64, 'e')});
    double ours = 0;
    double floor = 0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        (void)runtime.append("bench-root", "decision.recorded", "2025-01-02T03:04:05Z", sampleSummary(),
                             {std::string(64, 'e')});
        const double elapsed = tavrix::bench::secondsSince(began);
        ours += elapsed;
        state.PauseTiming();
        std::ifstream in(bundle, std::ios::binary);
        const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        state.ResumeTiming();
        floor += tavrix::bench::floorReplace(floorFolder, "bundle.json", written);
        state.SetIterationTime(elapsed);
    }
    if (state.iterations() > 0) {
        state.counters["ratio"] = ours / floor;
        state.counters["floor_ms"] = floor / static_cast<double>(state.iterations()) * 1e3;
        figures.add(count, ours, floor, static_cast<double>(state.iterations()));
    }
    fs::remove_all(root);
}

// Python's time per append to each bundle, before our runs, in the same program.
void runPython() {
    const fs::path folder = scratch().path() / "python";
    fs::create_directories(folder);
    std::vector<std::string> arguments = {folder.string()};
    for (const int count : {1'000, 10'000}) {
        tavrix::bench::writeFlushed(folder / std::to_string(count), bundleBytes(count));
        arguments.push_back(std::to_string(count));
    }
    const auto output = tavrix::bench::runPython(folder, pythonScript, arguments);
    if (!output) {
        std::printf("python3 could not be run: no append ratios\n");
        return;
    }
    std::istringstream times(*output);
    int count = 0;
    double nanoseconds = 0;
    while (times >> count >> nanoseconds)
        pythonSeconds[count] = nanoseconds * 1e-9;
    for (const auto& [records, seconds] : pythonSeconds) {
        std::printf("python append with the same checks, %d records: %.3f ms\n", records, seconds * 1e3);
    }
}

} // namespace

namespace {
// The goals the header states, judged on each run's counters.
[[maybe_unused]] const bool goalsJudged =
    tavrix::bench::goalOnCounter("append/", "ratio", 1) && tavrix::bench::goalOnCounter("step/10000", "ratio", 3);
} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    runPython();
    benchmark::RegisterBenchmark("append", BM_Append)
        ->Arg(1'000)
        ->Arg(10'000)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("step", BM_Step)
        ->Arg(100)
        ->Arg(1'000)
        ->Arg(10'000)
        ->Repetitions(tavrix::bench::floorRepetitions)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    tavrix::bench::runSelected();
    figures.print("step", "records", "a plain durable rewrite of the same bytes");
    return tavrix::bench::finish();
}
