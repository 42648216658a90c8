// The agent definition draft store at 10, 1,000 and 10,000 stored envelopes (one per draft, each a
// realistic complete draft with a definition):
//   create: createDraft of a new draft (the whole store read, every envelope's chain, digest and
//           persistable check proved, the new envelope made, the store proved again, written compact
//           with sorted keys through a flushed temporary renamed over it, folder flushed);
//   current: currentDraft of one draft (the whole store read and proved);
// beside Python doing the same file work on the same store: json.loads, every envelope re-hashed
// (json.dumps with sorted keys and compact separators, then hashlib.sha256) and compared, and for
// create the new envelope hashed, json.dumps of the store, an exclusive temporary written, fsynced,
// renamed and the folder fsynced. Python times itself with timeit in a python3 child (its start is
// not counted), once before our runs and once after them, and reports its best mean of five
// repeats; ours is timed the same way (bench::timeitBest), the same statistic on both sides (a
// mean of either counts every stall of the shared disk in it, a best-of-five beside a mean would
// flatter the side it is taken of). "ratio" = our best mean / the faster Python's, goal <= 1.5.
// The store is put back (untimed) before every create. The last lines give the ratios and how
// each side's time grows from 10 to 10,000 envelopes. The scratch folder is removed at exit.
//
//
// "create_steady" at 100, 1,000 and 10,000 envelopes: createDraft of new drafts one after another
// on the store the process itself last wrote (nothing put back in between), each beside a floor
// timed in the same iteration: a plain durable rewrite of the same bytes. "ratio" = ours / floor,
// goal <= 3 at every size; the growth of the ratio from 1,000 to 10,000, goal <= 1.5, printed
// at the end with each size's ratio.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_AgentDefinitionDraftStore
//   build/release/bench/tavrix_bench_AgentDefinitionDraftStore
#include "BenchFloors.hpp"
#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "runtime/authoring/NativeAgentDefinitionDraftRuntime.hpp"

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
using Runtime = NativeAgentDefinitionDraftRuntime;

constexpr const char* pythonScript = R"PY(import hashlib, json, os, sys, timeit
folder, source, mode = sys.argv[1], sys.argv[2], sys.argv[3]
def digest(value):
    return hashlib.sha256(json.dumps(value, sort_keys=True, separators=(",", ":"),
                                     ensure_ascii=False).encode("utf-8")).hexdigest()
def proved():
    with open(source, "rb") as f:
        store = json.loads(f.read())
    for draft_id, envelopes in store["drafts"].items():
        prior = None
        for envelope in envelopes:
            unsigned = dict(envelope)
            del unsigned["draft_digest"]
            if envelope["prior_revision_digest"] != prior or digest(unsigned) != envelope["draft_digest"]:
                raise SystemExit("chain")
            prior = envelope["draft_digest"]
    return store
def current():
    store = proved()
    return next(iter(store["drafts"].values()))[-1]
def create():
    store = proved()
    envelope = dict(next(iter(store["drafts"].values()))[-1], draft_id="agent.bench.new")
    del envelope["draft_digest"]
    envelope["draft_digest"] = digest(envelope)
    store["drafts"]["agent.bench.new"] = [envelope]
    data = json.dumps(store, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode("utf-8")
    temporary = os.path.join(folder, ".python-drafts.json.tmp")
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        os.fsync(fd)
    finally:
        os.close(fd)
    os.rename(temporary, os.path.join(folder, "python-drafts.json"))
    directory = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(directory)
    finally:
        os.close(directory)
work = create if mode == "create" else current
number, _ = timeit.Timer(work).autorange()
print(min(timeit.Timer(work).repeat(repeat=5, number=number)) / number * 1e9)
)PY";

const bench::ScratchFolder& scratch() {
    static const bench::ScratchFolder folder("tavrix-agent-definition-draft-bench");
    return folder;
}

// A complete draft of the kind an author keeps.
NativeAgentDefinitionDraftInput draftInput(const std::string& id) {
    NativeAgentDefinitionDraftInput input;
    input.draftID = id;
    input.displayName = "Release helper";
    input.ownerHandle = "owner.team";
    input.goal = "Prepare release notes from the merged changes";
    input.successCriteria = "Notes cover every merged change\nEach note links its change";
    input.constraints = "Read only";
    input.stopRule = "Stop when the notes are written";
    input.inputs = {{"input.changes", "type.change_list", true}};
    input.outputs = {{"output.notes", "type.markdown", true}};
    input.collaboration = {{"agent.peer"}, "action.handoff", {"evidence.notes"}};
    input.permissionManifestDigest = std::string(64, 'e');
    input.templateProvenance = "template.basic";
    input.platformTargets = {"macos", "windows"};
    NativeAgentPortableDefinition p;
    p.capabilityID = "agent.alpha";
    p.definitionID = "def.alpha";
    p.revision = 1;
    p.modelPolicyHandle = "model.default";
    p.timeoutSeconds = 600;
    p.maxParallelTasks = 2;
    p.portableSkillRefs = {{"skill.alpha", 1, std::string(64, 'a')}, {"skill.beta", 2, std::string(64, 'b')}};
    p.portableToolRefs = {{"tool.alpha", 1, std::string(64, 'c')}};
    p.authorityRequirements = {"authority.local.read"};
    p.entryActionHandle = "action.start";
    p.uopRootCorrelationID = "uop.alpha";
    p.definitionDigest = Runtime::canonicalDefinitionDigest(p);
    input.portableDefinition = p;
    return input;
}

// A store of `count` drafts of one envelope each, as the store would have written it.
std::string storeOf(int count) {
    const fs::path seedRoot = scratch().path() / "seed";
    fs::remove_all(seedRoot);
    const Runtime seed(seedRoot);
    (void)seed.createDraft(draftInput("agent.bench.seed"));
    const NativeAgentDefinitionDraftEnvelope model = seed.draftEnvelope("agent.bench.seed");
    NativeAgentDefinitionDraftStore store;
    for (int i = 0; i < count; ++i) {
        auto envelope = model;
        const std::string id = "agent.bench." + std::to_string(i);
        envelope.draftID = id;
        envelope.draftDigest = Runtime::envelopeDigest(envelope);
        store.drafts.emplace(id, std::vector{std::move(envelope)});
    }
    return store.encode();
}

std::map<std::string, std::map<int, double>> pythonNanoseconds;
std::map<std::string, std::map<int, double>> oursNanoseconds;
std::map<int, std::string> stores;

const std::string& storeBytes(int count) {
    auto& bytes = stores[count];
    if (bytes.empty()) bytes = storeOf(count);
    return bytes;
}

fs::path rootFor(const std::string& mode, int count) {
    const fs::path root = scratch().path() / (mode + "-" + std::to_string(count));
    fs::create_directories(root);
    fs::permissions(root, fs::perms::owner_all);
    return root;
}

void finish(benchmark::State& state, const std::string& mode, int count, double nanoseconds) {
    state.counters["store_KB"] = static_cast<double>(storeBytes(count).size()) / 1e3;
    oursNanoseconds[mode][count] = nanoseconds;
    if (pythonNanoseconds[mode][count] > 0) {
        state.counters["ratio"] = oursNanoseconds[mode][count] / pythonNanoseconds[mode][count];
    }
}

void BM_Create(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path root = rootFor("ours-create", count);
    const Runtime runtime(root);
    const std::string& start = storeBytes(count);
    double best = 0;
    for (auto _ : state) {
        best = bench::timeitBest([&] { bench::writeFlushed(root / Runtime::draftsFileName, start); },
                                 [&] { return runtime.createDraft(draftInput("agent.bench.new")); });
        state.SetIterationTime(best * 1e-9);
    }
    finish(state, "create", count, best);
}

void BM_Current(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path root = rootFor("ours-current", count);
    const Runtime runtime(root);
    bench::writeFlushed(root / Runtime::draftsFileName, storeBytes(count));
    double best = 0;
    for (auto _ : state) {
        best = bench::timeitBest([] {}, [&] { return runtime.currentDraft("agent.bench.0"); });
        state.SetIterationTime(best * 1e-9);
    }
    finish(state, "current", count, best);
}

tavrix::bench::FloorFigures steadyFigures("create_steady", "envelopes", "a plain rewrite");

void BM_CreateSteady(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path root = rootFor("steady-create", count);
    const Runtime runtime(root);
    bench::writeFlushed(root / Runtime::draftsFileName, storeBytes(count));
    int next = 0;
    benchmark::DoNotOptimize(runtime.createDraft(draftInput("agent.steady." + std::to_string(next++))));
    double ours = 0, floor = 0;
    for (auto _ : state) {
        const auto input = draftInput("agent.steady." + std::to_string(next++));
        const auto began = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(runtime.createDraft(input));
        const double elapsed = bench::secondsSince(began);
        ours += elapsed;
        floor += bench::floorReplaceOf(root, Runtime::draftsFileName);
        state.SetIterationTime(elapsed);
    }
    state.counters["ratio"] = floor > 0 ? ours / floor : 0;
    steadyFigures.add(count, ours, floor, static_cast<double>(state.iterations()));
}

void runPython(const std::string& mode, int count) {
    const fs::path folder = scratch().path() / ("python-" + mode + "-" + std::to_string(count));
    fs::create_directories(folder);
    bench::writeFlushed(folder / "start.json", storeBytes(count));
    const double nanoseconds =
        bench::firstPositive(
            bench::runPython(folder, pythonScript, {folder.string(), (folder / "start.json").string(), mode}))
            .value_or(0);
    if (nanoseconds <= 0) {
        std::printf("python3 could not be run (%s at %d envelopes): no ratio\n", mode.c_str(), count);
        return;
    }
    // The faster of this run and an earlier one.
    double& kept = pythonNanoseconds[mode][count];
    kept = kept > 0 ? std::min(kept, nanoseconds) : nanoseconds;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const int counts[] = {10, 1'000, 10'000};
    for (const char* mode : {"create", "current"}) {
        for (const int count : counts)
            runPython(mode, count);
    }
    using Body = void (*)(benchmark::State&);
    for (const auto& [name, function] : {std::pair<const char*, Body>{"createDraft", BM_Create},
                                         std::pair<const char*, Body>{"currentDraft", BM_Current}}) {
        benchmark::RegisterBenchmark(name, function)
            ->Arg(10)
            ->Arg(1'000)
            ->Arg(10'000)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("create_steady", BM_CreateSteady)
        ->Arg(100)
        ->Arg(1'000)
        ->Arg(10'000)
        ->Repetitions(tavrix::bench::floorRepetitions)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    tavrix::bench::runSelected();
    if (!oursNanoseconds.empty())
        for (const char* mode : {"create", "current"})
            for (const int count : counts)
                runPython(mode, count);
    const int steadyCounts[] = {100, 1'000, 10'000};
    steadyFigures.report(steadyCounts);
    for (const char* mode : {"create", "current"}) {
        for (const int count : counts) {
            const double ours = oursNanoseconds[mode][count];
            const double python = pythonNanoseconds[mode][count];
            if (ours > 0 && python > 0) {
                std::printf("%-7s at %6d envelopes: ours %9.3f ms, python %9.3f ms, ratio %.2f (goal <= 1.5)\n", mode,
                            count, ours / 1e6, python / 1e6, ours / python);
                (void)tavrix::bench::judgeGoal(std::string(mode) + " ratio to python at " + std::to_string(count) +
                                                   " envelopes <= 1.5",
                                               ours / python <= 1.5, tavrix::bench::figureOf(ours / python));
            }
        }
        const double ours = oursNanoseconds[mode][10];
        const double python = pythonNanoseconds[mode][10];
        if (ours > 0 && python > 0) {
            std::printf("%-7s growth from 10 to 10,000 envelopes: ours x%.1f, python x%.1f\n", mode,
                        oursNanoseconds[mode][10'000] / ours, pythonNanoseconds[mode][10'000] / python);
        }
    }
    return tavrix::bench::finish();
}
