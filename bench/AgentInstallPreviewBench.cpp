// The install preview with a registry snapshot of 10, 1,000 and 10,000 entries: previewInstall of
// one complete draft (the draft store read under its locks, the draft validated against the
// snapshot, the manifest checked and digested, the snapshot's entries sorted and digested, the
// validation and preview digests made) beside Python sorting the same entries by capability id and
// digesting them (json.dumps with sorted keys and compact separators, then hashlib.sha256). Python
// times itself with timeit in a python3 child (its start and the file load are not counted) and
// reports its mean over five repeats, the same statistic as ours; "ratio" = our mean / Python's,
// goal <= 1.5 at 10,000 entries. At 10 and 1,000 entries the ratio is printed for comparison only:
// the reference leaves out the draft store's read under its locks and the draft's validation,
// which every preview does whatever the snapshot's size (about 0.1 ms, several times Python's
// 0.03 ms for 10 entries), so only where the entries' work is most of both sides does the ratio
// say how the preview's own work compares. The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_AgentInstallPreview
//   build/release/bench/tavrix_bench_AgentInstallPreview
#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "runtime/authoring/AuthoringFixtures.hpp"
#include "runtime/authoring/NativeAgentDefinitionDraftRuntime.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace tavrix;
using namespace std::chrono_literals;
using Runtime = NativeAgentDefinitionDraftRuntime;

constexpr const char* pythonScript = R"PY(import hashlib, json, sys, timeit
with open(sys.argv[1], "rb") as f:
    entries = json.loads(f.read())
def work():
    ordered = sorted(entries, key=lambda entry: entry["capabilityID"])
    return hashlib.sha256(json.dumps(ordered, sort_keys=True, separators=(",", ":"),
                                     ensure_ascii=False).encode("utf-8")).hexdigest()
number, _ = timeit.Timer(work).autorange()
print(sum(timeit.Timer(work).repeat(repeat=5, number=number)) / (5 * number) * 1e9)
)PY";

const bench::ScratchFolder& scratch() {
    static const bench::ScratchFolder folder("tavrix-agent-install-preview-bench");
    return folder;
}

// The complete draft of the authoring tests, its targets given windows first.
NativeAgentDefinitionDraftInput draftInput() {
    auto input = test::authoring::completeDraft();
    input.platformTargets = {"windows", "macos"};
    return input;
}

NativeAgentPackageManifest manifest() {
    NativeAgentPackageManifest m("agent", "agent.alpha", "1.0.0", std::string(64, 'c'), std::string(64, 'e'), false,
                                 false, false, false, false, false, "", std::nullopt, std::nullopt, {},
                                 {"install", "activate"}, true, true, true, true);
    m.canonicalManifestDigest = Runtime::canonicalManifestDigest(m);
    return m;
}

// The two entries the draft needs among `count` in a shuffled order.
NativeAgentDefinitionRegistrySnapshot snapshotOf(int count) {
    NativeAgentDefinitionRegistrySnapshot snapshot;
    for (int i = 0; i < count - 2; ++i) {
        const int k = (i * 7919) % (count - 2);
        snapshot.entries.push_back({"skill.bench." + std::to_string(k),
                                    "skill",
                                    1 + k % 5,
                                    std::string(64, 'b'),
                                    {"skill.bench." + std::to_string((k + 1) % (count - 2))},
                                    {"authority.local.read"},
                                    {"macos", "windows"}});
    }
    snapshot.entries.push_back({"skill.alpha", "skill", 1, std::string(64, 'a'), {}, {}, {}});
    snapshot.entries.push_back({"agent.peer", "agent", 3, std::string(64, 'b'), {"skill.alpha"}, {}, {"macos"}});
    snapshot.registryDigest = Runtime::canonicalRegistryDigest(snapshot.entries);
    return snapshot;
}

bench::SizedTimes times;

void BM_PreviewInstall(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path root = scratch().path() / ("ours-" + std::to_string(count));
    const Runtime runtime(root);
    // The body runs more than once per count; the draft is made by the first run.
    if (!fs::exists(root / Runtime::draftsFileName)) (void)runtime.createDraft(draftInput());
    const auto registry = snapshotOf(count);
    const auto m = manifest();
    const auto matrix = test::authoring::completeMatrix();
    const std::vector<std::string> ceiling{"authority.local.read"};
    double total = 0;
    for (auto _ : state) {
        const WallTime now = std::chrono::system_clock::now();
        const auto began = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(runtime.previewInstall("agent.draft", m, registry, ceiling, matrix, now + 1800s, now));
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        total += elapsed;
        state.SetIterationTime(elapsed);
    }
    times.record(state, count, total);
}

void runPython(int count) {
    const fs::path folder = scratch().path() / ("python-" + std::to_string(count));
    fs::create_directories(folder);
    std::ofstream(folder / "entries.json", std::ios::binary) << nlohmann::json(snapshotOf(count).entries).dump();
    times.python[count] =
        bench::firstPositive(bench::runPython(folder, pythonScript, {(folder / "entries.json").string()})).value_or(0);
    if (times.python[count] <= 0) std::printf("python3 could not be run (%d entries): no ratio\n", count);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const int counts[] = {10, 1'000, 10'000};
    for (const int count : counts)
        runPython(count);
    tavrix::bench::runSized("previewInstall", BM_PreviewInstall, counts);
    times.each(counts, [](int count, double ours, double python) {
        const bool judged = count == 10'000;
        std::printf("previewInstall at %6d entries: ours %8.3f ms, python %8.3f ms, ratio %.2f %s\n", count, ours / 1e6,
                    python / 1e6, ours / python,
                    judged ? "(goal <= 1.5)" : "(for comparison: the reference does no store read)");
        if (judged) {
            (void)tavrix::bench::judgeGoal("previewInstall ratio to python at 10,000 entries <= 1.5",
                                           ours / python <= 1.5, tavrix::bench::figureOf(ours / python));
        }
    });
    return tavrix::bench::finish();
}
