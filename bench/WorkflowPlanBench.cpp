// The strict workflow plan reader on a 256 KiB plan of 128 roles (each with a skill, an
// acceptance criterion, a risk policy and an input binding on its predecessor), against
// Python's json.loads of the same bytes. Python times itself with timeit in a python3 child
// before our runs, so its process start is not counted. The line after the run gives how
// many times Python's time ours is (goal: at most 4). The scratch folder is removed when
// Python is done.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_WorkflowPlan
//   build/release/bench/tavrix_bench_WorkflowPlan
#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "runtime/workflow/NativeAgentWorkflowPlan.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

using tavrix::NativeAgentWorkflowPlan;
using J = nlohmann::json;

// The plan is read from disk before any timing, so the figure covers parsing alone. autorange
// picks a loop count long enough to time well; the best of five repeats is divided by that count
// and scaled from seconds to nanoseconds. That single number is all the script prints, and
// runPython reads it back.
constexpr const char* pythonScript = R"PY(import json, sys, timeit
with open(sys.argv[1], "rb") as f:
    text = f.read()
number, _ = timeit.Timer(lambda: json.loads(text)).autorange()
print(min(timeit.Timer(lambda: json.loads(text)).repeat(repeat=5, number=number)) / number * 1e9)
)PY";

std::string makePlan() {
    // One entry per signal in the runtime's own list, so the plan follows that list when it
    // changes. The same object is copied into every role.
    J stop = J::object();
    for (const auto signal : tavrix::NativeAgentRisk::allSignals) {
        stop[std::string(tavrix::NativeAgentRisk::text(signal))] = {{"action", "hold"}, {"expected_state", "held"}};
    }
    J roles = J::array();
    for (int i = 0; i < 128; ++i) {
        const std::string id = "role-" + std::to_string(i);
        // Brace depth decides the JSON shape here: a list of pairs that each start with a string
        // becomes an object, and one more pair of braces around it makes an array holding that
        // object. So "skills" and "acceptance" are arrays of one object, while "expected" and
        // "riskPolicy" are plain objects.
        J role = {{"id", id},
                  {"prompt", "Review the change set and report findings for step " + std::to_string(i) + "."},
                  {"provider", i % 2 == 0 ? "codex" : "claude"},
                  {"stopOnFailure", true},
                  {"skills", {{{"id", "style"}, {"instructions", std::string(400, 'i')}}}},
                  {"acceptance",
                   {{{"criterion_id", "c1"},
                     {"artifact_id", "report"},
                     {"expected", {{"status", "ok"}, {"count", i}, {"items", {1, 2, 3}}}},
                     {"rule", "exact_json"},
                     {"evidence_source", "stdout"},
                     {"author", "reviewer"},
                     {"version", "1"}}}},
                  {"riskPolicy",
                   {{"effects", {"write", "read"}},
                    {"data_classification", "private"},
                    {"stop_conditions", stop},
                    {"recovery_owner", "operator"},
                    {"retry_policy", "never"}}}};
        // The roles form one chain: role-0 has no predecessor, and role-5 depends on role-4 and
        // takes that role's "summary" as its "previous" field. Each reference points to a role
        // already in the array.
        if (i > 0) {
            role["dependencies"] = {"role-" + std::to_string(i - 1)};
            role["inputBindings"] = {{{"source_step", "role-" + std::to_string(i - 1)},
                                      {"source_field", "summary"},
                                      {"target_field", "previous"},
                                      {"required_state", "reported"}}};
        }
        roles.push_back(role);
    }
    // The goal starts empty so that its key and quotes are already counted in the size measured
    // below.
    J plan = {{"schema", NativeAgentWorkflowPlan::schema}, {"runID", "bench-run"}, {"goal", ""}, {"roles", roles}};
    // Filled up to 256 KiB through the goal.
    const auto base = plan.dump().size();
    const std::size_t target = 256 * 1024;
    // Each 'g' needs no escape and adds exactly one byte: a base of 100,000 bytes gets 162,144 of
    // them and ends at 262,144. The test also keeps the unsigned subtraction from wrapping when
    // the base is already larger.
    if (base < target) plan["goal"] = std::string(target - base, 'g');
    return plan.dump();
}

// Built on the first call and kept until exit, so Python and the decoder get identical bytes and
// the reference stays valid for the whole run.
const std::string& document() {
    static const std::string text = makePlan();
    return text;
}

// Nanoseconds per json.loads call. Zero means that no Python time was obtained, and the reporter
// then prints no ratio.
double pythonNanoseconds = 0;

void decodePlan(benchmark::State& state) {
    const auto bytes = tavrix::asBytes(document());
    for (auto _ : state)
        benchmark::DoNotOptimize(NativeAgentWorkflowPlan::decode(bytes));
    // Lets the library print a throughput beside the time per decode.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // The usual table is printed first, then a ratio line for each run that qualifies.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // Aggregate rows such as a mean or median are passed over, so with repetitions each
            // single run is judged by itself.
            if (pythonNanoseconds <= 0 || run.run_type != Run::RT_Iteration || run.error_occurred ||
                run.iterations == 0) {
                continue;
            }
            // The adjusted time is per iteration in the run's own unit. For microseconds the
            // factor is 1e9 / 1e6 = 1000, so 250 us becomes 250,000 ns, the unit of Python's
            // figure.
            const double ours = run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                                benchmark::GetTimeUnitMultiplier(run.time_unit);
            std::printf(
                "    plan %zu bytes: ours %.0f ns, python json.loads %.0f ns -> %.2fx Python's time (goal <= 4)\n",
                document().size(), ours, pythonNanoseconds, ours / pythonNanoseconds);
            (void)tavrix::bench::judgeGoal(tavrix::bench::formatted("plan %zu bytes ratio <= 4", document().size()),
                                           (ours / pythonNanoseconds) <= 4,
                                           tavrix::bench::figureOf(ours / pythonNanoseconds));
        }
    }
};

void runPython() {
    const tavrix::bench::ScratchFolder scratch("tavrix-plan-bench");
    const auto& folder = scratch.path();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the child opens the file.
    std::ofstream(folder / "plan.json", std::ios::binary) << document();
    const auto nanoseconds =
        tavrix::bench::firstPositive(tavrix::bench::runPython(folder, pythonScript, {(folder / "plan.json").string()}));
    if (!nanoseconds) {
        std::printf("python3 could not be run: no ratio\n");
        return;
    }
    pythonNanoseconds = *nanoseconds;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Must come before the benchmarks run, because the reporter reads Python's time as each result
    // arrives.
    runPython();
    benchmark::RegisterBenchmark("decode/plan-128-roles", decodePlan)->Unit(benchmark::kMicrosecond);
    RatioReporter reporter;
    tavrix::bench::runSelected(&reporter);
    return tavrix::bench::finish();
}
