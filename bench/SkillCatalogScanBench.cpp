// One catalog scan of a root holding 4,096 small skills (each a folder with a SKILL.md of about
// 300 bytes with front matter), against a Python loop doing the plain part of the same work on
// the same tree: os.scandir over the root, and for every folder its SKILL.md opened, read whole
// and hashed with hashlib.sha256. Python times itself with timeit in a python3 child, so its
// process start is not counted. The scan does more per skill (no links followed, identities
// compared before and after each read, front matter parsed); the line printed at the end is the
// scan's best time over Python's best (goal: at most 1.5). The scratch tree is removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_SkillCatalogScan
//   build/release/bench/tavrix_bench_SkillCatalogScan
#include "skill/NativeSkillCatalog.hpp"
#include "support/ChildProcess.hpp"

#include "BenchFolder.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace Catalog = tavrix::NativeSkillCatalog;

constexpr int skillCount = 4096;

constexpr const char* pythonScript = R"PY(import hashlib, os, sys, timeit
root = sys.argv[1]
def scan():
    digests = []
    with os.scandir(root) as entries:
        for entry in entries:
            if entry.is_dir(follow_symlinks=False):
                with open(os.path.join(entry.path, "SKILL.md"), "rb") as f:
                    digests.append(hashlib.sha256(f.read()).hexdigest())
    return digests
assert len(scan()) == int(sys.argv[2])
number, _ = timeit.Timer(scan).autorange()
print(min(timeit.Timer(scan).repeat(repeat=5, number=number)) / number * 1e9)
)PY";

const tavrix::bench::ScratchFolder& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-skill-bench");
    return folder;
}

std::filesystem::path skillsRoot() { return scratch().path() / "skills"; }

void makeTree() {
    std::filesystem::create_directories(skillsRoot());
    for (int i = 0; i < skillCount; ++i) {
        const std::string name = "skill-" + std::to_string(i);
        std::filesystem::create_directory(skillsRoot() / name);
        std::ofstream(skillsRoot() / name / "SKILL.md")
            << "---\nname: " << name << "\ndescription: >\n  A small skill used to time the catalog scan,\n"
            << "  folded over two lines.\n---\n# " << name << "\n\nRead the references before acting. "
            << "Keep the answer short and cite the files you used.\n";
    }
}

std::optional<double> pythonNanoseconds() {
    const auto& folder = scratch().path();
    std::ofstream(folder / "time.py") << pythonScript;
    const auto status = tavrix::test::runToCompletion(
        {"python3", "-I", "-B", (folder / "time.py").string(), skillsRoot().string(), std::to_string(skillCount)},
        folder / "time.txt");
    if (status != 0) return std::nullopt;
    double nanoseconds = 0;
    std::ifstream(folder / "time.txt") >> nanoseconds;
    return nanoseconds > 0 ? std::optional(nanoseconds) : std::nullopt;
}

// The scan's best time over a few runs, measured the way timeit measures Python (best of repeats).
std::optional<double> bestScanNanoseconds() {
    const std::vector<Catalog::Source> sources = {Catalog::Source::folder(Catalog::Kind::owned, skillsRoot())};
    std::optional<double> best;
    for (int run = 0; run < 10; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const auto snapshot = Catalog::scan(sources);
        const double elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        if (snapshot.entries.size() != skillCount) return std::nullopt;
        best = best ? std::min(*best, elapsed) : elapsed;
    }
    return best;
}

void scanSkills(benchmark::State& state) {
    const std::vector<Catalog::Source> sources = {Catalog::Source::folder(Catalog::Kind::owned, skillsRoot())};
    const auto first = Catalog::scan(sources);
    if (first.entries.size() != skillCount || !first.issues.empty()) {
        state.SkipWithError("the scan did not return every skill");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(Catalog::scan(sources));
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    makeTree();
    benchmark::RegisterBenchmark("scan/4096-skills", scanSkills)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Best of both sides, Python timed before and after ours so neither side alone gets a quiet machine.
    const auto pythonBefore = pythonNanoseconds();
    const auto ours = bestScanNanoseconds();
    const auto pythonAfter = pythonNanoseconds();
    std::optional<double> python = pythonBefore;
    if (pythonAfter && (!python || *pythonAfter < *python)) python = pythonAfter;
    if (!python || !ours) {
        std::printf("python3 could not be run or the scan missed skills: no ratio\n");
        return 0;
    }
    std::printf("scan of %d skills: ours %.2f ms, python os.scandir+hashlib %.2f ms (best runs) -> ratio %.2f "
                "(goal <= 1.5)\n",
                skillCount, *ours / 1e6, *python / 1e6, *ours / *python);
    return 0;
}
