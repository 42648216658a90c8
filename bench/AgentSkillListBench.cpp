// One skill list of the overlay catalog over a state file of 10,000 skills (about 6 MB), against
// Python doing the plain part of the same work on the same file: json.load of the file and
// sorted() of its "skills" by "id". Python times itself with timeit in a python3 child, so its
// process start is not counted. The list does more (root and lock checks, flock, typed decoding
// of every record, a stable sort by canonical id); the line printed at the end is the list's best
// time over Python's best (goal: at most 1). The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_AgentSkillList
//   build/release/bench/tavrix_bench_AgentSkillList
#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "runtime/catalog/NativeAgentSkillRuntime.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

using tavrix::NativeAgentSkillRuntime;

constexpr int skillCount = 10000;
constexpr const char* kKey = "bench.key-0001";

constexpr const char* pythonScript = R"PY(import json, sys, timeit
path = sys.argv[1]
def list_skills():
    with open(path, "rb") as f:
        state = json.load(f)
    return sorted(state.get("skills", []), key=lambda s: s["id"])
assert len(list_skills()) == int(sys.argv[2])
number, _ = timeit.Timer(list_skills).autorange()
print(min(timeit.Timer(list_skills).repeat(repeat=5, number=number)) / number * 1e9)
)PY";

const tavrix::bench::ScratchFolder& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-catalog-bench");
    return folder;
}

std::filesystem::path dataRoot() { return scratch().path() / "Tavrix"; }
std::filesystem::path stateFile() { return dataRoot() / NativeAgentSkillRuntime::stateFileName; }

// Skills stored in a scrambled order, so both sides really sort.
void makeState() {
    std::filesystem::create_directories(dataRoot());
    std::filesystem::permissions(dataRoot(), std::filesystem::perms::owner_all);
    NativeAgentSkillRuntime::State state;
    for (int i = 0; i < skillCount; ++i) {
        const int n = (i * 7919) % skillCount;
        tavrix::NativeSkillSubject skill;
        skill.id = "skill-" + std::to_string(n) + ".writer";
        skill.lifecycle_state = n % 3 == 0 ? "installed_disabled" : "installed_enabled";
        skill.installed = true;
        skill.enabled = n % 3 != 0;
        skill.source = {"canonical_skill_store", "store:skills/skill-" + std::to_string(n),
                        std::string(64, "0123456789abcdef"[n % 16]), "local_user"};
        skill.last_action = skill.enabled ? "enable" : "disable";
        skill.revision = n % 7 + 1;
        skill.subject_digest = std::string(64, "fedcba9876543210"[n % 16]);
        state.skills.push_back(std::move(skill));
    }
    std::ofstream(stateFile(), std::ios::binary) << tavrix::PlatformJSON::compactSorted(state.toJSON());
    std::filesystem::permissions(stateFile(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

std::optional<double> pythonNanoseconds() {
    return tavrix::bench::firstPositive(
        tavrix::bench::runPython(scratch().path(), pythonScript, {stateFile().string(), std::to_string(skillCount)}));
}

// The list's best time over a few runs, measured the way timeit measures Python (best of repeats).
std::optional<double> bestListNanoseconds() {
    const NativeAgentSkillRuntime runtime(dataRoot());
    std::optional<double> best;
    for (int run = 0; run < 10; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const auto response = runtime.listSkills(kKey);
        const double elapsed =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        if (!response.skills || response.skills->size() != skillCount) return std::nullopt;
        best = best ? std::min(*best, elapsed) : elapsed;
    }
    return best;
}

void listSkills(benchmark::State& state) {
    const NativeAgentSkillRuntime runtime(dataRoot());
    for (auto _ : state)
        benchmark::DoNotOptimize(runtime.listSkills(kKey));
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    makeState();
    benchmark::RegisterBenchmark("list/10000-skills", listSkills)->Unit(benchmark::kMillisecond)->UseRealTime();
    tavrix::bench::runSelected();

    // Best of both sides, Python timed before and after ours so neither side alone gets a quiet machine.
    const auto pythonBefore = pythonNanoseconds();
    const auto ours = bestListNanoseconds();
    const auto pythonAfter = pythonNanoseconds();
    std::optional<double> python = pythonBefore;
    if (pythonAfter && (!python || *pythonAfter < *python)) python = pythonAfter;
    if (!python || !ours) {
        std::printf("python3 could not be run or the list missed skills: no ratio\n");
        return 0;
    }
    std::printf("list of %d skills (%.1f MB state): ours %.2f ms, python json.load+sorted %.2f ms (best runs) -> "
                "ratio %.2f (goal <= 1)\n",
                skillCount, static_cast<double>(std::filesystem::file_size(stateFile())) / 1e6, *ours / 1e6,
                *python / 1e6, *ours / *python);
    (void)tavrix::bench::judgeGoal(tavrix::bench::formatted("list of %d skills ratio <= 1", skillCount),
                                   (*ours / *python) <= 1, tavrix::bench::figureOf(*ours / *python));
    return tavrix::bench::finish();
}
