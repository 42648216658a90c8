// The pattern catalog's lifecycle writes at 1,000 and 10,000 recorded events: installCandidate (reads
// the template store and the lifecycle state, looks the candidate up, appends it, writes the state
// pretty with sorted keys through a flushed temporary renamed over it, folder flushed) and decide
// (reads the state, finds the candidate, appends a decision, writes it the same way), each beside
// Python doing the same load, change, json.dumps(indent=2, sort_keys=True) and write, fsync, rename
// and folder fsync. Python times itself with timeit in a python3 child (its start is not counted) and
// reports its best mean of five repeats; "ratio" = our mean time / Python's, goal <= 1.5. The state
// file is put back (untimed) before every operation. The file is rewritten whole, so both sides grow
// with it: the growth from 1,000 to 10,000 events is printed. The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_PatternCatalog
//   build/release/bench/tavrix_bench_PatternCatalog
#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/pattern/NativePatternCatalogRuntime.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

namespace {

namespace fs = std::filesystem;
using namespace tavrix;
using Catalog = NativePatternCatalogRuntime;

// Takes the folder and the operation as arguments and prints one number, nanoseconds per
// operation. The starting state is read once into `original`, and `step` writes it back before it
// starts the clock. The repeat count begins at 5 and doubles until a batch is estimated at 0.2 s:
// a 3 ms step goes 5, 10, 20, 40, 80 and stops there, as 80 * 3 ms = 240 ms. For very fast steps
// the doubling ends at 1280, the first value not below 1000.
constexpr const char* pythonScript = R"PY(import hashlib, json, os, sys, timeit, uuid
folder, operation = sys.argv[1], sys.argv[2]
templates_path = os.path.join(folder, "pattern-catalog-templates.json")
state_path = os.path.join(folder, "pattern-catalog-lifecycle.json")
with open(state_path, "rb") as f:
    original = f.read()
def short_id(prefix, *parts):
    return prefix + hashlib.sha256("|".join(parts).encode("utf-8")).hexdigest()[:12]
def write(state):
    data = json.dumps(state, indent=2, sort_keys=True).encode("utf-8")
    temporary = os.path.join(folder, ".python-" + str(uuid.uuid4()).upper() + ".tmp")
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        os.fsync(fd)
    finally:
        os.close(fd)
    os.rename(temporary, state_path)
    directory = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(directory)
    finally:
        os.close(directory)
def install():
    with open(templates_path, "rb") as f:
        store = json.loads(f.read())
    entry = next(e for e in store["entries"] if e["template_id"] == "continue_signal_safe_unit")
    with open(state_path, "rb") as f:
        state = json.loads(f.read())
    cid = short_id("pcand_", entry["template_id"], "bench new context", "ev")
    if not any(c["candidate_id"] == cid for c in state["candidates"]):
        state["candidates"].append({"candidate_id": cid, "template_id": entry["template_id"],
            "status": "candidate_installed", "local_context_summary": "bench new context", "evidence_surface": "ev",
            "recognized_cue": entry["cue_schema"][0], "expected_evidence_path": entry["verifier_template"],
            "feedback_count": 0, "decision_count": 0, "claim_boundary": "local candidate ledger only"})
        write(state)
def decide():
    with open(state_path, "rb") as f:
        state = json.loads(f.read())
    candidate = next(c for c in state["candidates"] if c["candidate_id"] == state["candidates"][0]["candidate_id"])
    did = short_id("pdec_", candidate["candidate_id"], "hold", "bench evidence")
    if not any(d["decision_id"] == did for d in state["decisions"]):
        state["decisions"].append({"decision_id": did, "candidate_id": candidate["candidate_id"],
            "template_id": candidate["template_id"], "decision": "hold", "candidate_status": "held_local",
            "evidence_surface": "bench evidence", "claim_boundary": "local Decision ledger only"})
        candidate["decision_count"] += 1
        candidate["status"] = "held_local"
        write(state)
def restore():
    with open(state_path, "wb") as f:
        f.write(original)
work = install if operation == "install" else decide
def step():
    restore()
    began = timeit.default_timer()
    work()
    return timeit.default_timer() - began
def mean(count):
    return sum(step() for _ in range(count)) / count
count = 5
while count * mean(1) < 0.2 and count < 1000:
    count *= 2
print(min(mean(count) for _ in range(5)) * 1e9)
)PY";

const bench::ScratchFolder& scratch() {
    // Built on the first call and shared by both sides, so the Python and catalog folders lie
    // under the same root.
    static const bench::ScratchFolder folder("tavrix-pattern-catalog-bench");
    return folder;
}

// A lifecycle state of `events` recorded events: half candidates, half their feedback.
std::string stateOf(int events) {
    NativePatternLifecycleState state;
    // Each pass adds one candidate and one feedback entry, so 1,000 events make 500 of each. An
    // odd count is rounded down to the next even one. No decisions are added.
    for (int i = 0; i < events / 2; ++i) {
        const std::string context = "bench context " + std::to_string(i);
        NativePatternCandidate candidate;
        // The id is derived from template, context and evidence surface, so any caller with the
        // same three strings can compute it again; BM_Operation does so for context 0.
        candidate.candidate_id = Catalog::candidateID("continue_signal_safe_unit", context, "ev");
        candidate.template_id = "continue_signal_safe_unit";
        candidate.status = "feedback_observed";
        candidate.local_context_summary = context;
        candidate.evidence_surface = "ev";
        candidate.recognized_cue = Catalog::seedTemplates()[0].cue_schema[0];
        candidate.expected_evidence_path = Catalog::seedTemplates()[0].verifier_template;
        // Matches the single feedback entry pushed for this candidate just below.
        candidate.feedback_count = 1;
        // Must come before the candidate is moved into the state, because the entry copies its id
        // and template id.
        state.feedback.push_back({Catalog::feedbackID(candidate.candidate_id, "worked", "observed", "ev"),
                                  candidate.candidate_id, candidate.template_id, "worked", "observed", "ev",
                                  "local feedback signal only"});
        state.candidates.push_back(std::move(candidate));
    }
    return PlatformJSON::prettySorted(state.encode());
}

// A catalog folder holding the seeded store and a state of `events` events; returns the state's bytes.
std::string prepare(const fs::path& folder, int events) {
    fs::create_directories(folder);
    // Sets the mode explicitly, since the one given by create_directories depends on the process
    // umask.
    fs::permissions(folder, fs::perms::owner_all);
    NativePatternTemplateStore store;
    store.entries = Catalog::seedTemplates();
    // The Python install step opens this store too, so both sides' folders need it; its decide
    // step reads the state file alone.
    bench::writeFlushed(folder / Catalog::templateStoreFileName, PlatformJSON::prettySorted(store.encode()));
    std::string state = stateOf(events);
    bench::writeFlushed(folder / Catalog::lifecycleFileName, state);
    return state;
}

// Results are keyed by operation and event count and kept at file scope, so that main can compare
// them after the benchmarks have returned. An absent entry reads as 0 through operator[], which
// the code below treats as "no figure".
std::map<std::pair<std::string, int>, double> pythonNanoseconds;
std::map<std::pair<std::string, int>, double> oursNanoseconds;
// Keyed by size alone, because the starting state is the same for both operations.
std::map<int, double> stateBytes;

// Times one catalog operation with a manual clock, then stores its mean for the closing report.
// The library may call this several times while it settles the iteration count; each call prepares
// the folder afresh and overwrites the stored mean, so the last call's figure stays.
void BM_Operation(benchmark::State& state, const std::string& operation) {
    const int events = static_cast<int>(state.range(0));
    const fs::path folder = scratch().path() / ("ours-" + operation + "-" + std::to_string(events));
    const std::string start = prepare(folder, events);
    const Catalog catalog(folder);
    // The first candidate in the state, the same one the Python decide step picks with
    // candidates[0].
    const std::string firstCandidate = Catalog::candidateID("continue_signal_safe_unit", "bench context 0", "ev");
    double ours = 0;
    for (auto _ : state) {
        // Every iteration uses the same arguments and hence the same ids. Without this reset, the
        // second iteration would start from a state that already holds the entry, and the file
        // would no longer have its stated size.
        bench::writeFlushed(folder / Catalog::lifecycleFileName, start);
        const auto began = std::chrono::steady_clock::now();
        if (operation == "install") {
            // This context differs from every "bench context N" in the prepared state, so the
            // candidate is new to it.
            benchmark::DoNotOptimize(catalog.installCandidate("continue_signal_safe_unit", "bench new context", "ev"));
        } else {
            benchmark::DoNotOptimize(catalog.decide(firstCandidate, "hold", "bench evidence"));
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        ours += elapsed;
        // Hands the library the measured span alone, which keeps the reset above out of the
        // reported time; this relies on UseManualTime at registration.
        state.SetIterationTime(elapsed);
    }
    stateBytes[events] = static_cast<double>(start.size());
    state.counters["state_KB"] = static_cast<double>(start.size()) / 1e3;
    const auto key = std::make_pair(operation, events);
    // Seconds to mean nanoseconds: 0.5 s over 100 iterations gives 5e6, or 5 ms.
    if (state.iterations() > 0) oursNanoseconds[key] = ours / static_cast<double>(state.iterations()) * 1e9;
    // A stored 0 means Python gave no figure; the test also prevents a division by zero.
    if (pythonNanoseconds[key] > 0) state.counters["ratio"] = oursNanoseconds[key] / pythonNanoseconds[key];
}

// Measures the Python side in a folder of its own. The returned state text is dropped because the
// script reads the starting bytes from the file itself.
void runPython(const std::string& operation, int events) {
    const fs::path folder = scratch().path() / ("python-" + operation + "-" + std::to_string(events));
    (void)prepare(folder, events);
    // A missing or non-positive result becomes 0, which later suppresses the ratio without
    // stopping the benchmark.
    const double nanoseconds =
        bench::firstPositive(bench::runPython(folder, pythonScript, {folder.string(), operation})).value_or(0);
    if (nanoseconds <= 0) std::printf("python3 could not be run for %s: no ratio\n", operation.c_str());
    pythonNanoseconds[{operation, events}] = nanoseconds;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const int sizes[] = {1'000, 10'000};
    for (const std::string operation : {"install", "decide"}) {
        // Python is measured during registration, before any benchmark runs, so its figures are
        // ready when BM_Operation looks them up. This happens even for operations that a
        // command-line filter leaves out.
        for (const int events : sizes)
            runPython(operation, events);
        // The library keeps its own copy of the operation string, so the benchmark can still use
        // it after this loop variable is gone.
        benchmark::RegisterBenchmark(operation.c_str(), BM_Operation, operation)
            ->Arg(sizes[0])
            ->Arg(sizes[1])
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    tavrix::bench::runSelected();
    for (const std::string operation : {"install", "decide"}) {
        for (const int events : sizes) {
            const double ours = oursNanoseconds[{operation, events}];
            const double python = pythonNanoseconds[{operation, events}];
            // Leaves out a pair when the benchmark was not run or Python gave no figure.
            if (ours > 0 && python > 0) {
                // Both times are nanoseconds, so dividing by 1e6 prints milliseconds. With ours at
                // 6e6 and Python at 4e6 the line shows 6.000 ms, 4.000 ms and ratio 1.50, which
                // still meets the goal because the bound is inclusive.
                std::printf("%s at %d events (%.0f KB): ours %.3f ms, python %.3f ms, ratio %.2f (goal <= 1.5)\n",
                            operation.c_str(), events, stateBytes[events] / 1e3, ours / 1e6, python / 1e6,
                            ours / python);
                (void)tavrix::bench::judgeGoal(
                    tavrix::bench::formatted("%s at %d events ratio <= 1.5", operation.c_str(), events),
                    (ours / python) <= 1.5, tavrix::bench::figureOf(ours / python));
            }
        }
        const double small = oursNanoseconds[{operation, sizes[0]}];
        const double large = oursNanoseconds[{operation, sizes[1]}];
        // Needs our own time at both sizes but no Python figure. For example, 2 ms at 1,000 events
        // and 18 ms at 10,000 print x9.0.
        if (small > 0 && large > 0) {
            std::printf("%s growth from %d to %d events: x%.1f (the state file is rewritten whole)\n",
                        operation.c_str(), sizes[0], sizes[1], large / small);
        }
    }
    return tavrix::bench::finish();
}
