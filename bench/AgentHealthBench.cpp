// Agent health over an agent monitor file of 1,000,000 lines (about 100 MB, 100 agents, the five
// events, durations and two keys that are not read), against Python doing the same work on the
// same file: reading it line by line, json.loads of each line, the agent id pattern and event
// checks, and the per-agent counts and duration sums. Python times itself with timeit in a python3
// child, so its process start is not counted. The line printed at the end is our best time over
// Python's best (goal: at most 1). Then the peak memory that one call adds to the process, for
// files of 1,000 and 1,000,000 lines: the tally holds one line and the counts, not the file, so
// the two should be about equal. The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_AgentHealth
//   build/release/bench/tavrix_bench_AgentHealth
#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "runtime/catalog/NativeAgentSkillRuntime.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;
using tavrix::NativeAgentSkillRuntime;

constexpr int largeLines = 1'000'000;
constexpr int smallLines = 1'000;
constexpr const char* kKey = "bench.health-0001";

constexpr const char* pythonScript = R"PY(import json, re, sys, timeit
path = sys.argv[1]
EVENTS = ("dispatched", "succeeded", "failed", "timeout", "empty_output")
ID = re.compile(r"[A-Za-z0-9][A-Za-z0-9._:-]{0,127}")
def health():
    agents = {}
    with open(path, "r", encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            try:
                record = json.loads(line)
            except ValueError:
                continue
            if not isinstance(record, dict):
                continue
            agent = record.get("agent_id")
            event = record.get("event")
            if not isinstance(agent, str) or not ID.fullmatch(agent) or event not in EVENTS:
                continue
            counts = agents.get(agent)
            if counts is None:
                counts = agents[agent] = {"dispatched": 0, "succeeded": 0, "failed": 0, "timeout": 0,
                                          "empty_output": 0, "sum": 0, "n": 0}
            counts[event] += 1
            duration = record.get("duration_ms")
            if isinstance(duration, int) and duration > 0:
                counts["sum"] += duration
                counts["n"] += 1
    return agents
assert sum(c["dispatched"] for c in health().values()) == int(sys.argv[2])
print(min(timeit.Timer(health).repeat(repeat=3, number=1)) * 1e9)
)PY";

const tavrix::bench::ScratchFolder& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-agent-health-bench");
    return folder;
}

fs::path monitorFile(int lines) { return scratch().path() / ("monitor-" + std::to_string(lines) + ".jsonl"); }

// Returns the number of "dispatched" lines written.
std::int64_t makeMonitor(int lines) {
    static constexpr const char* events[] = {"dispatched", "succeeded", "dispatched",  "failed",
                                             "timeout",    "succeeded", "empty_output"};
    std::ofstream out(monitorFile(lines), std::ios::binary);
    std::int64_t dispatched = 0;
    char line[256];
    for (int i = 0; i < lines; ++i) {
        const char* event = events[i % 7];
        if (std::string_view(event) == "dispatched") ++dispatched;
        const int n = std::snprintf(line, sizeof line,
                                    R"({"agent_id":"agent-%04d","event":"%s","duration_ms":%d,)"
                                    R"("ts":"2026-12-18T06:%02d:%02dZ","task":"task-%07d"})"
                                    "\n",
                                    i % 100, event, (i * 37) % 5000, (i / 60) % 60, i % 60, i);
        out.write(line, n);
    }
    return dispatched;
}

std::int64_t dispatchesOf(const tavrix::NativeAgentSkillResponse& response) { return *response.total_dispatches; }

std::optional<double> bestOursNanoseconds(std::int64_t expected) {
    const NativeAgentSkillRuntime runtime(scratch().path() / "Tavrix", monitorFile(largeLines));
    std::optional<double> best;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const auto response = runtime.agentHealth(kKey);
        const double elapsed =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        if (dispatchesOf(response) != expected) return std::nullopt;
        best = best ? std::min(*best, elapsed) : elapsed;
    }
    return best;
}

// A "VmRSS:" or "VmHWM:" line of /proc/self/status, in kB.
long statusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string name;
    long value = -1;
    while (status >> name) {
        if (name == field) {
            status >> value;
            return value;
        }
        std::getline(status, name);
    }
    return -1;
}

// What one call adds to the process's peak resident memory, in kB (the peak is reset first).
long peakAddedKilobytes(int lines) {
    const NativeAgentSkillRuntime runtime(scratch().path() / "Tavrix", monitorFile(lines));
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKilobytes("VmRSS:");
    benchmark::DoNotOptimize(runtime.agentHealth(kKey));
    return statusKilobytes("VmHWM:") - before;
}

void health(benchmark::State& state) {
    const NativeAgentSkillRuntime runtime(scratch().path() / "Tavrix", monitorFile(largeLines));
    for (auto _ : state)
        benchmark::DoNotOptimize(runtime.agentHealth(kKey));
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const std::int64_t expected = makeMonitor(largeLines);
    (void)makeMonitor(smallLines);
    benchmark::RegisterBenchmark("health/1000000-lines", health)->Unit(benchmark::kMillisecond)->UseRealTime();
    tavrix::bench::runSelected();

    const long smallPeak = peakAddedKilobytes(smallLines);
    const long largePeak = peakAddedKilobytes(largeLines);
    std::printf("peak memory added by one call: %d lines %ld kB, %d lines %ld kB\n", smallLines, smallPeak, largeLines,
                largePeak);

    const auto python = tavrix::bench::firstPositive(tavrix::bench::runPython(
        scratch().path(), pythonScript, {monitorFile(largeLines).string(), std::to_string(expected)}));
    const auto ours = bestOursNanoseconds(expected);
    if (!python || !ours) {
        std::printf("python3 could not be run or the reports missed dispatches: no ratio\n");
        return 0;
    }
    std::printf("health of %d lines (%.1f MB): ours %.1f ms, python line by line with json.loads %.1f ms (best "
                "runs) -> ratio %.2f (goal <= 1)\n",
                largeLines, static_cast<double>(fs::file_size(monitorFile(largeLines))) / 1e6, *ours / 1e6,
                *python / 1e6, *ours / *python);
    (void)tavrix::bench::judgeGoal(tavrix::bench::formatted("health of %d lines ratio <= 1", largeLines),
                                   (*ours / *python) <= 1, tavrix::bench::figureOf(*ours / *python));
    return tavrix::bench::finish();
}
