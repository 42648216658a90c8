// One applied change of the overlay catalog on a state that already holds 100 and 10,000 stored
// changes (each a skill with its receipt, rollback snapshot and kept response, as applies leave
// them; the catalog never prunes). The apply reads and decodes the whole state under the lock,
// then writes it whole twice (receipt first, subject and response after), each write flushed,
// renamed and its folder flushed. Its floor, timed in the same iteration, is two plain durable
// rewrites of the same bytes (temporary written and fsynced, renamed, folder fsynced).
//   "ratio"  = our time / floor time, per size;
//   "growth" (printed at the end) = time at 10,000 / time at 100, for ours and for the floor.
// Every iteration starts from the same state file (restored outside the timing). The scratch
// folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_AgentSkillApply
//   build/release/bench/tavrix_bench_AgentSkillApply
#include "catalog/NativeAgentSkillRuntime.hpp"
#include "json/PlatformJSON.hpp"

#include "BenchFloors.hpp"
#include "BenchFolder.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;
using tavrix::NativeAgentSkillRuntime;
using State = NativeAgentSkillRuntime::State;

const tavrix::bench::ScratchFolder& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-catalog-apply-bench");
    return folder;
}

tavrix::NativeSkillSource source(int n) {
    return {"canonical_skill_store", "store:skills/skill-" + std::to_string(n), std::string(64, "0123456789abcdef"[n % 16]),
            "local.user"};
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
std::map<int, Timing> timings;

void BM_Apply(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path root = scratch().path() / ("apply-" + std::to_string(count));
    const fs::path floorFolder = scratch().path() / ("floor-" + std::to_string(count));
    fs::create_directories(root);
    fs::create_directories(floorFolder);
    fs::permissions(root, fs::perms::owner_all);
    const NativeAgentSkillRuntime runtime(root);
    const fs::path stateFile = root / NativeAgentSkillRuntime::stateFileName;
    const std::string& starting = startingState(count);
    const auto changed = source(count);
    double ours = 0;
    double floor = 0;
    for (auto _ : state) {
        tavrix::bench::writeFlushed(stateFile, starting);
        const auto began = std::chrono::steady_clock::now();
        const auto response = runtime.applySkill("skill-0.writer", "enable", changed, changed.source_digest,
                                                 "enable.key-0001", true, false);
        const double elapsed = tavrix::bench::secondsSince(began);
        if (response.status != "applied_local_overlay") std::abort();
        ours += elapsed;
        const std::string written = readWhole(stateFile);
        floor += tavrix::bench::floorReplace(floorFolder, "state.json", written);
        floor += tavrix::bench::floorReplace(floorFolder, "state.json", written);
        state.SetIterationTime(elapsed);
    }
    state.counters["ratio"] = ours / floor;
    state.counters["state_MB"] = static_cast<double>(starting.size()) / 1e6;
    if (state.iterations() > 0) {
        const auto n = static_cast<double>(state.iterations());
        timings[count] = Timing{ours / n, floor / n};
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RegisterBenchmark("apply", BM_Apply)->Arg(100)->Arg(10'000)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [count, timing] : timings) {
        std::printf("apply on %d stored changes: ours %.3f ms, two plain durable rewrites %.3f ms -> ratio %.2f\n",
                    count, timing.ours * 1e3, timing.floor * 1e3, timing.ours / timing.floor);
    }
    if (timings.count(100) != 0 && timings.count(10'000) != 0) {
        const Timing& small = timings[100];
        const Timing& large = timings[10'000];
        std::printf("growth, 10,000 stored changes against 100: ours %.1fx, floor %.1fx, ratio %.2f -> %.2f\n",
                    large.ours / small.ours, large.floor / small.floor, small.ours / small.floor,
                    large.ours / large.floor);
    }
    return 0;
}
