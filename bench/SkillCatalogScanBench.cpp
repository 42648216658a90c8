// One catalog scan of a root holding 4,096 small skills (each a folder with a SKILL.md of about
// 300 bytes with front matter), against a Python loop doing the plain part of the same work on
// the same tree: os.scandir over the root, and for every folder its SKILL.md opened, read whole
// and hashed with hashlib.sha256. Python times itself with timeit in a python3 child, so its
// process start is not counted, and the scan is timed the same way (autorange, best of five
// repeats); the two take turns twice and each side keeps its best. The scan does more per skill
// (no links followed, identities compared before and after each read, front matter parsed); the
// line printed at the end is the scan's best time over Python's best (goal: at most 1.5). The
// scratch tree is removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_SkillCatalogScan
//   build/release/bench/tavrix_bench_SkillCatalogScan
#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "runtime/skill/NativeSkillCatalog.hpp"
#include "support/ChildProcess.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sched.h>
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

// The scan timed as timeit times Python: a loop count that takes at least 0.2 s (1, 2, 5, 10,
// 20, ... scans, as timeit's autorange picks it), then the best of five repeats of that loop,
// per scan. Nothing when a scan missed skills.
std::optional<double> timedScanNanoseconds() {
    const std::vector<Catalog::Source> sources = {Catalog::Source::folder(Catalog::Kind::owned, skillsRoot())};
    const auto loop = [&](int number) -> std::optional<double> {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < number; ++i) {
            if (Catalog::scan(sources).entries.size() != skillCount) return std::nullopt;
        }
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    };
    int number = 0;
    for (int base = 1; number == 0; base *= 10) {
        for (const int factor : {1, 2, 5}) {
            const auto taken = loop(base * factor);
            if (!taken) return std::nullopt;
            if (*taken >= 0.2e9) {
                number = base * factor;
                break;
            }
        }
    }
    std::optional<double> best;
    for (int repeat = 0; repeat < 5; ++repeat) {
        const auto taken = loop(number);
        if (!taken) return std::nullopt;
        best = best ? std::min(*best, *taken / number) : *taken / number;
    }
    return best;
}

// The smaller of two optional times; nothing only when both are missing.
std::optional<double> better(std::optional<double> a, std::optional<double> b) {
    if (a && b) return std::min(*a, *b);
    return a ? a : b;
}

void scanSkills(benchmark::State& state) {
    const std::vector<Catalog::Source> sources = {Catalog::Source::folder(Catalog::Kind::owned, skillsRoot())};
    const auto first = Catalog::scan(sources);
    if (first.entries.size() != skillCount || !first.issues.empty()) {
        state.SkipWithError("the scan did not return every skill");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(Catalog::scan(sources));
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    makeTree();
    benchmark::RegisterBenchmark("scan/4096-skills", scanSkills)->Unit(benchmark::kMillisecond)->UseRealTime();
    tavrix::bench::runSelected();

    // Best of both sides, each timed in two stretches that alternate (Python, ours, Python, ours),
    // so both get the same chances at a quiet machine, and both on the same processor: this one,
    // to which the Python child is bound as well by inheriting the binding.
    if (const int processor = sched_getcpu(); processor >= 0) {
        cpu_set_t only;
        CPU_ZERO(&only);
        CPU_SET(processor, &only);
        (void)sched_setaffinity(0, sizeof only, &only);
    }
    const auto pythonFirst = pythonNanoseconds();
    const auto oursFirst = timedScanNanoseconds();
    const auto pythonSecond = pythonNanoseconds();
    const auto oursSecond = timedScanNanoseconds();
    const std::optional<double> python = better(pythonFirst, pythonSecond);
    const std::optional<double> ours = oursFirst && oursSecond ? better(oursFirst, oursSecond) : std::nullopt;
    if (!python || !ours) {
        std::printf("python3 could not be run or the scan missed skills: no ratio\n");
        return 0;
    }
    std::printf("scan of %d skills: ours %.2f ms, python os.scandir+hashlib %.2f ms (best runs) -> ratio %.2f "
                "(goal <= 1.5)\n",
                skillCount, *ours / 1e6, *python / 1e6, *ours / *python);
    (void)tavrix::bench::judgeGoal(tavrix::bench::formatted("scan of %d skills ratio <= 1.5", skillCount),
                                   (*ours / *python) <= 1.5, tavrix::bench::figureOf(*ours / *python));
    return tavrix::bench::finish();
}
