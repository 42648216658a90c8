// Reading a self-healing ledger of 100,000 lines: the runtime opens it without following links,
// checks the text is UTF-8, splits it at every line ending, parses each line as JSON, reads the
// eleven fields with their type rules and returns the events newest first. Beside it, Python does
// the same read, decode, split, json.loads of each line, field checks and reversal, timed by
// timeit in a python3 child (its start is not counted). "ratio" = our time / Python's; goal <= 1.5.
// The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_SelfHealingLedger
//   build/release/bench/tavrix_bench_SelfHealingLedger
#include "BenchFloors.hpp"
#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "runtime/archive/SelfHealingEvent.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int lines = 100'000;

constexpr const char* pythonScript = R"PY(import json, sys, timeit
STRINGS = (("event_id", "heal-unknown"), ("timestamp", ""), ("fault_category", "GENERIC"),
           ("rpd_pattern_id", "RPD-UNKNOWN"), ("error_signature", ""), ("trigger_source", "autonomous_detector"),
           ("result", "SUCCESS"))
def strings(value):
    return value if isinstance(value, list) and all(isinstance(v, str) for v in value) else []
def integer(value):
    if isinstance(value, bool):
        return 0
    if isinstance(value, int):
        return value if -2**63 <= value < 2**63 else 0
    if isinstance(value, float) and value.is_integer() and -2**63 <= value < 2**63:
        return int(value)
    return 0
def read(path):
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")
    events = []
    for line in text.splitlines():
        line = line.strip(" \t")
        if not line:
            continue
        try:
            record = json.loads(line)
        except ValueError:
            continue
        if not isinstance(record, dict):
            continue
        event = {}
        for key, default in STRINGS:
            value = record.get(key)
            event[key] = value if isinstance(value, str) else default
        event["actions_taken"] = strings(record.get("actions_taken"))
        event["evidence_refs"] = strings(record.get("evidence_refs"))
        event["reclaimed_ms_delay"] = integer(record.get("reclaimed_ms_delay"))
        event["reclaimed_space_bytes"] = integer(record.get("reclaimed_space_bytes"))
        events.append(event)
    events.reverse()
    if len(events) != int(sys.argv[2]):
        raise SystemExit("count")
    return events
path = sys.argv[1]
number, _ = timeit.Timer(lambda: read(path)).autorange()
print(min(timeit.Timer(lambda: read(path)).repeat(repeat=3, number=number)) / number * 1e9)
)PY";

const tavrix::bench::ScratchFolder& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-self-healing-ledger-bench");
    return folder;
}

const std::string& ledger() {
    static const std::string text = [] {
        std::string out;
        for (int i = 0; i < lines; ++i) {
            const auto n = std::to_string(i);
            out += "{\"event_id\":\"heal-" + n + "\",\"timestamp\":\"2026-03-01T09:30:00Z\",\"fault_category\":\"" +
                   (i % 3 == 0 ? "AUTH" : "GENERIC") + "\",\"rpd_pattern_id\":\"RPD-" + std::to_string(i % 40) +
                   "\",\"error_signature\":\"EACCES while opening /var/lib/agent/session-" + n +
                   ".lock\",\"trigger_source\":\"autonomous_detector\",\"actions_taken\":[\"released stale lock\","
                   "\"restarted worker\"],\"result\":\"SUCCESS\",\"reclaimed_ms_delay\":" +
                   std::to_string(i % 5000) + ",\"reclaimed_space_bytes\":" + std::to_string(i * 17) +
                   ",\"evidence_refs\":[\"ledger:" + n + "\"]}\n";
        }
        return out;
    }();
    return text;
}

double pythonSeconds = 0;

void BM_Read(benchmark::State& state) {
    const fs::path root = scratch().path() / "ours";
    double ours = 0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        const auto events = tavrix::SelfHealingLedger::read(root);
        const double elapsed = tavrix::bench::secondsSince(began);
        if (events.size() != static_cast<std::size_t>(lines)) std::abort();
        ours += elapsed;
        state.SetIterationTime(elapsed);
    }
    if (state.iterations() > 0 && pythonSeconds > 0) {
        state.counters["ratio"] = ours / static_cast<double>(state.iterations()) / pythonSeconds;
    }
}

void prepare() {
    const fs::path ours = scratch().path() / "ours";
    fs::create_directories(ours);
    tavrix::bench::writeFlushed(ours / std::string(tavrix::SelfHealingLedger::fileName), ledger());
    const auto nanoseconds = tavrix::bench::firstPositive(tavrix::bench::runPython(
        scratch().path(), pythonScript,
        {(ours / std::string(tavrix::SelfHealingLedger::fileName)).string(), std::to_string(lines)}));
    if (!nanoseconds) {
        std::printf("python3 could not be run: no ratio\n");
        return;
    }
    pythonSeconds = *nanoseconds * 1e-9;
    std::printf("python read of %d ledger lines: %.3f ms\n", lines, pythonSeconds * 1e3);
}

} // namespace

namespace {
// The goals the header states, judged on each run's counters.
[[maybe_unused]] const bool goalsJudged = tavrix::bench::goalOnCounter("read/", "ratio", 1.5);
} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    prepare();
    benchmark::RegisterBenchmark("read/100000", BM_Read)->UseManualTime()->Unit(benchmark::kMillisecond);
    tavrix::bench::runSelected();
    return tavrix::bench::finish();
}
