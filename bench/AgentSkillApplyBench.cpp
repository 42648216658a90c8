// One applied change of the overlay catalog on a state that already holds 100, 1,000 and 10,000
// stored changes (each a skill with its receipt, rollback snapshot and kept response, as applies
// leave them; the catalog never prunes). The apply writes the state whole twice (receipt first,
// subject and response after), each write flushed, renamed and its folder flushed. Its floor,
// timed in the same iteration, is two plain durable rewrites of the same bytes (temporary written
// and fsynced, renamed, folder fsynced).
//   apply/N:       applies one after another on the file the process last wrote (the state kept
//                  in memory, as the app's one process does after its first apply). "ratio" = our
//                  time / floor time; goal at most 3 at 10,000, and no growth faster than the
//                  bytes: the growth from 1,000 to 10,000 stored changes is judged on the ratio
//                  (goal <= 1.5), not on the time, since the state is one document written whole
//                  twice per apply as its format asks, and the floor's time grows with its bytes
//                  as ours must (the floor's growth is printed beside ours).
//   apply_first/N: the first apply on a state file the process has not seen (restored outside
//                  the timing before every iteration): it also reads, decodes and encodes the
//                  whole state once. Printed, no goal.
// The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_AgentSkillApply
//   build/release/bench/tavrix_bench_AgentSkillApply
#include "BenchFloors.hpp"
#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "runtime/catalog/NativeAgentSkillRuntime.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>

namespace {

namespace fs = std::filesystem;
using tavrix::NativeAgentSkillRuntime;
using State = NativeAgentSkillRuntime::State;

const tavrix::bench::ScratchFolder& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-catalog-apply-bench");
    return folder;
}

tavrix::NativeSkillSource source(int n) {
    return {"canonical_skill_store", "store:skills/skill-" + std::to_string(n),
            std::string(64, "0123456789abcdef"[n % 16]), "local.user"};
}

// The state N installs leave, made directly (N real applies would rewrite the file 2N times).
const std::string& startingState(int count) {
    static std::map<int, std::string> made;
    auto& bytes = made[count];
    if (!bytes.empty()) return bytes;
    State state;
    for (int i = 0; i < count; ++i) {
        const std::string id = "skill-" + std::to_string(i) + ".writer";
        const std::string key = "install.key-" + std::to_string(100000 + i);
        tavrix::NativeSkillSubject skill;
        skill.id = id;
        skill.lifecycle_state = "installed_disabled";
        skill.installed = true;
        skill.source = source(i);
        skill.last_action = "install";
        skill.revision = 1;
        skill.subject_digest = NativeAgentSkillRuntime::digestOfSubject(skill);
        const std::string requestDigest = NativeAgentSkillRuntime::canonicalDigest({{"key", key}});
        tavrix::NativeAgentSkillReceipt receipt{"receipt-" + requestDigest.substr(0, 24),
                                                "skill.install",
                                                "install",
                                                "automatic_same_trust_bounded",
                                                key,
                                                requestDigest,
                                                std::string(NativeAgentSkillRuntime::zeroDigest),
                                                skill.subject_digest,
                                                true};
        tavrix::NativeAgentSkillResponse response;
        response.operation = receipt.operation;
        response.action = receipt.action;
        response.execution_class = receipt.execution_class;
        response.status = "applied_local_overlay";
        response.idempotency_key = key;
        response.request_digest = requestDigest;
        response.subject_digest = skill.subject_digest;
        response.receipt = receipt;
        response.subject = skill;
        state.rollbackSnapshots[receipt.receipt_id] = {"skill", id, std::nullopt};
        state.receipts.push_back(receipt);
        state.responses[key] = response;
        state.skills.push_back(skill);
    }
    bytes = tavrix::PlatformJSON::compactSorted(state.toJSON());
    return bytes;
}

std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Timing {
    double ours = 0;
    double floor = 0;
};
std::map<int, Timing> steadyTimings;
std::map<int, Timing> firstTimings;
tavrix::bench::StepFigures figures;

struct Setup {
    fs::path root;
    fs::path floorFolder;
    fs::path stateFile;
};

Setup setUp(const std::string& label, int count) {
    Setup setup{scratch().path() / (label + "-" + std::to_string(count)),
                scratch().path() / (label + "-floor-" + std::to_string(count)),
                {}};
    fs::create_directories(setup.root);
    fs::create_directories(setup.floorFolder);
    fs::permissions(setup.root, fs::perms::owner_all);
    setup.stateFile = setup.root / NativeAgentSkillRuntime::stateFileName;
    return setup;
}

void record(std::map<int, Timing>& timings, benchmark::State& state, int count, double ours, double floor) {
    state.counters["ratio"] = ours / floor;
    state.counters["state_MB"] = static_cast<double>(startingState(count).size()) / 1e6;
    if (state.iterations() > 0) {
        const auto n = static_cast<double>(state.iterations());
        timings[count] = Timing{ours / n, floor / n};
    }
}

// One apply, timed, and beside it two plain durable rewrites of the bytes it left (added to
// `floor`). Returns the apply's time.
template <class Apply>
double applyBesideFloor(const Apply& apply, const Setup& setup, double& floor) {
    const auto began = std::chrono::steady_clock::now();
    apply();
    const double elapsed = tavrix::bench::secondsSince(began);
    const std::string written = readWhole(setup.stateFile);
    floor += tavrix::bench::floorReplace(setup.floorFolder, "state.json", written);
    floor += tavrix::bench::floorReplace(setup.floorFolder, "state.json", written);
    return elapsed;
}

void BM_Apply(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const Setup setup = setUp("apply", count);
    tavrix::bench::writeFlushed(setup.stateFile, startingState(count));
    const NativeAgentSkillRuntime runtime(setup.root);
    const auto changed = source(count);
    int next = 0;
    const auto apply = [&] {
        const std::string action = next % 2 == 0 ? "enable" : "disable";
        const std::string key = "toggle.key-" + std::to_string(1'000'000 + next++);
        const auto response =
            runtime.applySkill("skill-0.writer", action, changed, changed.source_digest, key, true, false);
        if (response.status != "applied_local_overlay") std::abort();
    };
    apply(); // the state read, decoded and encoded once, untimed
    double ours = 0;
    double floor = 0;
    for (auto _ : state) {
        const double elapsed = applyBesideFloor(apply, setup, floor);
        ours += elapsed;
        state.SetIterationTime(elapsed);
    }
    record(steadyTimings, state, count, ours, floor);
    figures.add(count, ours, floor, static_cast<double>(state.iterations()));
}

void BM_ApplyFirst(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const Setup setup = setUp("first", count);
    const NativeAgentSkillRuntime runtime(setup.root);
    const std::string& starting = startingState(count);
    const auto changed = source(count);
    double ours = 0;
    double floor = 0;
    const auto apply = [&] {
        const auto response = runtime.applySkill("skill-0.writer", "enable", changed, changed.source_digest,
                                                 "enable.key-0001", true, false);
        if (response.status != "applied_local_overlay") std::abort();
    };
    for (auto _ : state) {
        tavrix::bench::writeFlushed(setup.stateFile, starting);
        const double elapsed = applyBesideFloor(apply, setup, floor);
        ours += elapsed;
        state.SetIterationTime(elapsed);
    }
    record(firstTimings, state, count, ours, floor);
}

void printTimings(const char* name, const std::map<int, Timing>& timings) {
    for (const auto& [count, timing] : timings) {
        std::printf("%s on %d stored changes: ours %.3f ms, two plain durable rewrites %.3f ms -> ratio %.2f\n", name,
                    count, timing.ours * 1e3, timing.floor * 1e3, timing.ours / timing.floor);
    }
    if (timings.count(1'000) != 0 && timings.count(10'000) != 0) {
        const Timing& small = timings.at(1'000);
        const Timing& large = timings.at(10'000);
        std::printf("%s growth, 10,000 stored changes against 1,000: ours %.1fx, floor %.1fx\n", name,
                    large.ours / small.ours, large.floor / small.floor);
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    using Function = void (*)(benchmark::State&);
    const std::pair<const char*, Function> benches[] = {{"apply", BM_Apply}, {"apply_first", BM_ApplyFirst}};
    for (const auto& [name, function] : benches) {
        benchmark::RegisterBenchmark(name, function)
            ->MinTime(2.0) // several iterations even at 10,000: one write of 27 MB varies with the disk
            ->Arg(100)
            ->Arg(1'000)
            ->Arg(10'000)
            ->Repetitions(tavrix::bench::floorRepetitions)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    tavrix::bench::runSelected();
    printTimings("apply", steadyTimings);
    printTimings("apply_first", firstTimings);
    figures.print("apply", "stored changes", "two plain durable rewrites");
    return tavrix::bench::finish();
}
