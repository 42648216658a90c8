// Reading and validating a full action agreement record: 2,048 history entries, 512 feedback
// rows, about 1 MiB. Ours reads the file as the store does (bounded read, parse, integers-only
// check) and runs the whole acceptance check: every event hash, the proposal digest, the record
// hash and the normal form of every checked text. Beside it, Python does the least of the same
// work on the same file: read, json.loads, then for every history entry json.dumps of the entry
// without its event_hash (sorted keys, compact, non-ASCII raw) and its SHA-256, the same for the
// record without its record_hash and for the five members of the proposal digest. Python times
// itself with timeit in a python3 child (its start is not counted) and reports its best mean of
// five repeats; "ratio" = our mean time / Python's, goal <= 1.5. The scratch folder is removed
// at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_ActionAgreementValidate
//   build/release/bench/tavrix_bench_ActionAgreementValidate
#include "ActionAgreementBenchRecord.hpp"
#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "runtime/agreement/AgreementStoreProbe.hpp"
#include "runtime/agreement/NativeActionAgreementCanonical.hpp"
#include "runtime/agreement/NativeActionAgreementStore.hpp"
#include "runtime/foundation/Clock.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace tavrix;
using Probe = NativeActionAgreementStoreProbe;
using Json = nlohmann::json;

constexpr const char* pythonScript = R"PY(import hashlib, json, sys, timeit
path = sys.argv[1]
def digest(value):
    text = json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    return "sha256:" + hashlib.sha256(text.encode("utf-8")).hexdigest()
def check():
    with open(path, "rb") as f:
        record = json.loads(f.read())
    for entry in record["history"]:
        if digest({k: v for k, v in entry.items() if k != "event_hash"}) != entry["event_hash"]:
            raise SystemExit("event hash")
    digest({k: record[k] for k in ("binding", "proposal_id", "revision", "schema", "spec")})
    if digest({k: v for k, v in record.items() if k != "record_hash"}) != record["record_hash"]:
        raise SystemExit("record hash")
number, _ = timeit.Timer(check).autorange()
print(min(timeit.Timer(check).repeat(repeat=5, number=number)) / number * 1e9)
)PY";

const bench::ScratchFolder& scratch() {
    static const bench::ScratchFolder folder("tavrix-action-agreement-bench");
    return folder;
}

// A record as a long negotiation leaves it, as large as a record may be: 512 comments, decisions
// alternating between the two sides while the size allows, and short entries with empty details
// until the history holds 2,048 entries (a real mix of 2,048 operations would not fit in 1 MiB).
std::string fullRecord() {
    const NativeActionAgreementStore store(scratch().path(), std::make_shared<bench::FixedClock>());
    Json record = bench::createdAgreementRecord(store);
    const std::string digest = Probe::proposalDigest(record);
    Json& history = record["history"];
    for (int i = 1; i <= 512; ++i) {
        Json row{{"actor", "user.local"},
                 {"at", "2026-01-01T00:00:00.000Z"},
                 {"kind", "comment"},
                 {"note", "검토 " + std::to_string(i)},
                 {"proposal_digest", digest},
                 {"revision", 1},
                 {"sequence", i},
                 {"source_ref", "chat:" + std::to_string(i)}};
        record["feedback"].push_back(row);
        Probe::appendHistory(store, record, "user.local", "feedback",
                             Json{{"feedback_row", row}, {"cleared_decisions", Json::object()}});
    }
    NativeActionAgreementSnapshot base;
    base.revision = 1;
    base.proposalDigest = digest;
    std::size_t size = NativeActionAgreementCanonical::encoded(record).size();
    auto lastEntrySize = [&] { return NativeActionAgreementCanonical::encoded(history.back()).size() + 1; };
    constexpr std::size_t decisionEntryBound = 800;
    constexpr std::size_t shortEntryBound = 300;
    for (int i = 0; size + decisionEntryBound + (2'047 - history.size()) * shortEntryBound < 1'040'000; ++i) {
        Probe::recordDecision(store, record, base, i % 2 == 0 ? "user.local" : "owner.host",
                              i % 3 == 0 ? "hold" : "agree", "결정 " + std::to_string(i),
                              "review:" + std::to_string(i));
        size += lastEntrySize();
    }
    while (history.size() < 2'048)
        Probe::appendHistory(store, record, "owner.host", "note", Json::object());
    Probe::seal(record);
    (void)Probe::validate(record, "periodic-review");
    return NativeActionAgreementCanonical::encoded(record) + "\n";
}

double pythonNanoseconds = 0;
double oursNanoseconds = 0;

void BM_Validate(benchmark::State& state) {
    const int root = ::open(scratch().path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) std::abort();
    double ours = 0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        const Json record = Probe::readFile("periodic-review.json", root);
        benchmark::DoNotOptimize(&Probe::validate(record, "periodic-review"));
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        ours += elapsed;
        state.SetIterationTime(elapsed);
    }
    ::close(root);
    state.counters["record_KB"] = static_cast<double>(fs::file_size(scratch().path() / "periodic-review.json")) / 1e3;
    if (state.iterations() > 0) oursNanoseconds = ours / static_cast<double>(state.iterations()) * 1e9;
    if (pythonNanoseconds > 0) state.counters["ratio"] = oursNanoseconds / pythonNanoseconds;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const fs::path file = scratch().path() / "periodic-review.json";
    const std::string bytes = fullRecord();
    bench::writeFlushed(file, bytes);
    std::printf("record: %zu bytes\n", bytes.size());
    const fs::path pythonFolder = scratch().path() / "python";
    fs::create_directories(pythonFolder);
    pythonNanoseconds = bench::firstPositive(bench::runPython(pythonFolder, pythonScript, {file.string()})).value_or(0);
    if (pythonNanoseconds <= 0) std::printf("python3 could not be run: no ratio\n");
    benchmark::RegisterBenchmark("validate", BM_Validate)->UseManualTime()->Unit(benchmark::kMillisecond);
    tavrix::bench::runSelected();
    if (pythonNanoseconds > 0 && oursNanoseconds > 0) {
        std::printf("validate a full record: ours %.3f ms, python %.3f ms, ratio %.2f (goal <= 1.5)\n",
                    oursNanoseconds / 1e6, pythonNanoseconds / 1e6, oursNanoseconds / pythonNanoseconds);
        (void)tavrix::bench::judgeGoal("validate a full record ratio <= 1.5",
                                       (oursNanoseconds / pythonNanoseconds) <= 1.5,
                                       tavrix::bench::figureOf(oursNanoseconds / pythonNanoseconds));
    }
    return tavrix::bench::finish();
}
