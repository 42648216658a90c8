// One full-size skill version governance request (256 history records, 1,024 dependents, a
// confirmed rollback that changes the state and issues a receipt) evaluated by the runtime,
// beside Python hashing the same request once: json.dumps with sorted keys and compact separators,
// then hashlib.sha256. Python times itself with timeit in a child, so its process start is not
// counted; the line after the runs says how many times faster the whole evaluation is than that
// one hash of the request. Python's scratch folder is removed when it is done.
//
//   cmake --preset release && cmake --build --preset release
//   build/release/bench/tavrix_bench_SkillVersionGovernance
#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"
#include "runtime/skill/NativeSkillVersionGovernanceRuntime.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace tavrix;
using Runtime = NativeSkillVersionGovernanceRuntime;

// Parsing the file happens outside the timed function, so only dumps plus sha256 is measured. It
// prints two tokens, nanoseconds per call and the hex digest, and runPython reads them back in
// that order.
constexpr const char* pythonScript = R"PY(import hashlib, json, sys, timeit
with open(sys.argv[1], "rb") as f:
    value = json.loads(f.read())
work = lambda: hashlib.sha256(json.dumps(value, sort_keys=True, separators=(",", ":")).encode("utf-8")).hexdigest()
number, _ = timeit.Timer(work).autorange()
print(min(timeit.Timer(work).repeat(repeat=5, number=number)) / number * 1e9, work())
)PY";

NativeSkillVersionGovernanceRequest fullRequest() {
    NativeSkillVersionState state;
    state.skillID = "tavrix.release-notes";
    state.overlayScope = "tavrix_local_overlay";
    state.lifecycleState = "enabled";
    state.pinnedVersion = "none";
    state.explicitFirstInstall = true;
    state.revision = 4096;
    for (int index = 0; index < 256; ++index) {
        // Counts in base 16, so all 256 strings differ: index 0 gives 2.0.0, index 17 gives 2.1.1
        // and index 255 gives 2.15.15.
        const std::string version = "2." + std::to_string(index / 16) + "." + std::to_string(index % 16);
        // Every seventh record from index 3 on is marked failed. 255 % 7 is also 3, so the last
        // record is exempted by hand: it becomes the active version. Index 0, the rollback target,
        // passes as well.
        state.versions.push_back({version,
                                  index + 1,
                                  sha256Hex(std::string_view(version)),
                                  {"tavrix.publisher", "tavrix.local", "skill.read", "stable"},
                                  true,
                                  index % 7 == 3 && index != 255 ? "failed" : "passed"});
    }
    state.activeVersion = state.versions.back().version;
    static const char* kinds[] = {"active", "paused", "disabled", "migrated", "retired"};
    for (int index = 0; index < 1024; ++index) {
        char name[32];
        std::snprintf(name, sizeof name, "agent.worker-%04d", index);
        // Cycles through the five kinds; 1,024 is 5 * 204 + 4, so the first four occur 205 times
        // and "retired" 204 times.
        state.dependentAgents.push_back({name, kinds[index % 5]});
    }
    NativeSkillVersionGovernanceRequest request;
    request.schema = std::string(Runtime::schema);
    request.operation = std::string(Runtime::operation);
    request.action = "rollback";
    request.executionClass = "explicit_user_decision";
    request.idempotencyKey = "rollback-2024";
    request.skillID = state.skillID;
    // The digest must be taken from the finished state and before the move below empties it; the
    // skill ID and selected version are read from it for the same reason.
    request.expectedStateDigest = Runtime::stateDigest(state);
    request.selectedVersion = state.versions.front().version;
    request.explicitUserConfirmed = true;
    request.state = std::move(state);
    return request;
}

// Built once, on the first call. runPython makes that call before the benchmarks start, so
// building the request stays out of the timed loop and both sides work on the same value.
const NativeSkillVersionGovernanceRequest& request() {
    static const NativeSkillVersionGovernanceRequest value = fullRequest();
    return value;
}

// Set by runPython and read by RatioReporter; 0 means there is no Python time, and then no ratio
// is printed or judged.
double pythonNanoseconds = 0;

void evaluate(benchmark::State& state) {
    const Runtime runtime;
    for (auto _ : state)
        benchmark::DoNotOptimize(runtime.evaluate(request()));
}

// Keeps the normal console table and adds a ratio line and a goal verdict after each measured run.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // Aggregate rows such as a mean or median, failed runs and runs without iterations
            // carry no time of their own to compare.
            if (pythonNanoseconds <= 0 || run.run_type != Run::RT_Iteration || run.error_occurred ||
                run.iterations == 0) {
                continue;
            }
            // The adjusted time is in the run's own unit, while Python's is in nanoseconds. The
            // multipliers are units per second, so 250 µs becomes 250 * 1e9 / 1e6 = 250,000 ns.
            const double ours = run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                                benchmark::GetTimeUnitMultiplier(run.time_unit);
            std::printf(
                "    evaluate ours %10.0f ns  python hash of the request %10.0f ns  -> ratio %.2f (goal <= 1)\n", ours,
                pythonNanoseconds, ours / pythonNanoseconds);
            (void)tavrix::bench::judgeGoal("evaluate ratio <= 1", (ours / pythonNanoseconds) <= 1,
                                           tavrix::bench::figureOf(ours / pythonNanoseconds));
        }
    }
};

void runPython() {
    const bench::ScratchFolder scratch("tavrix-skill-version-bench");
    const auto& folder = scratch.path();
    const std::string document = NativeHandoffJSON::render(request().json());
    bench::writeFlushed(folder / "request.json", document);
    const auto output = bench::runPython(folder, pythonScript, {(folder / "request.json").string()});
    std::istringstream out(output.value_or(""));
    std::string digest;
    // Both tokens are required. If only the number arrives it has already been stored, so it is
    // reset to 0 to keep the reporter from using it.
    if (!output || !(out >> pythonNanoseconds >> digest)) {
        pythonNanoseconds = 0;
        std::printf("python3 could not be run: no ratio\n");
        return;
    }
    // One untimed evaluation shows whether both sides hashed the same canonical bytes; the answer
    // is only printed and the benchmark runs either way.
    const std::string ours = Runtime().evaluate(request()).requestDigest;
    std::printf("request %zu bytes, digest identical to Python's: %s\n", document.size(),
                digest == ours ? "yes" : "NO");
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Has to come before runSelected, because the reporter needs Python's time as soon as the
    // first run is reported.
    runPython();
    benchmark::RegisterBenchmark("evaluate/full-size-rollback", evaluate)->Unit(benchmark::kMicrosecond);
    RatioReporter reporter;
    tavrix::bench::runSelected(&reporter);
    return tavrix::bench::finish();
}
