// The orient page's decision log at 10,000 lines (and its append at 100, 1,000 and 10,000):
//   load:   ProjectDecisionLog::read (the folder walked and locked, leftovers looked for, the file
//           read within its bound, split at every line break, every line decoded and checked)
//           beside Python doing the least of the same work on the same file: read, decode UTF-8,
//           splitlines, json.loads of every line and a check of its seven string members. Python
//           times itself with timeit in a python3 child (its start is not counted) and reports its
//           mean; "ratio" = our mean / Python's, goal <= 2.
//   append: ProjectDecisionLog::append of one record (lock, last-byte check, one write on an
//           O_APPEND descriptor, fsync) beside a plain open(O_APPEND) + write + fsync of the same
//           line to a file of the same size, timed in the same iteration; "ratio" = ours / floor,
//           goal <= 1.5; "growth" = ratio at 10,000 / ratio at 1,000, goal <= 1.5 (the floor's
//           append costs the same at any size, so the ratio grows as our time does, without the
//           disk's moves between runs). Each size runs three times and is judged on its median
//           run (bench::FloorFigures).
// The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_ProjectDecisionLog
//   build/release/bench/tavrix_bench_ProjectDecisionLog
#include "BenchFloors.hpp"
#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "runtime/orient/ProjectDecisionLog.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;
using tavrix::ProjectDecisionLog;
using tavrix::ProjectDecisionRecord;

constexpr int lineCount = 10000;

const char* const pythonLoad = R"PY(
import json, sys, timeit
path = sys.argv[1]
keys = ("decisionId", "timestamp", "title", "contextSummary", "rationale", "decisionType", "alignedMust")
def load():
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")
    records = []
    for line in text.splitlines():
        if not line.strip(" \t"):
            continue
        try:
            value = json.loads(line)
        except ValueError:
            continue
        if isinstance(value, dict) and all(isinstance(value.get(k), str) for k in keys):
            records.append(value)
    if len(records) != 10000:
        raise SystemExit("count")
number, _ = timeit.Timer(load).autorange()
print(sum(timeit.Timer(load).repeat(repeat=5, number=number)) / (5 * number) * 1e9)
)PY";

const tavrix::bench::ScratchFolder& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-decision-log-bench");
    return folder;
}

ProjectDecisionRecord record(int i) {
    return {"DEC-" + std::to_string(1800000000 + i),
            "2027-01-15 09:30",
            "결정 제목 " + std::to_string(i) + " (Rust 코어 엔진 도입)",
            "화면마다 분기된 마스터-디테일 및 상황 카드를 단일 모듈로 통일 — \"인용\" 포함",
            "프로젝트 방향성 일치 및 맥락 보존",
            ProjectDecisionRecord::DecisionType::architecture,
            "Rule 10-A (맥락 완결성)"};
}

std::string logText(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += ProjectDecisionLog::encodeLine(record(i));
    return text;
}

fs::path rootWithLog(const std::string& name, int count = lineCount) {
    const auto root = scratch().path() / name;
    fs::create_directories(root / "state");
    const std::string text = logText(count);
    tavrix::bench::writeFlushed(root / "state" / ProjectDecisionLog::fileName, text);
    return root;
}

std::map<std::string, double> ratios;

void BM_Load(benchmark::State& state) {
    const auto root = rootWithLog("load");
    const ProjectDecisionLog log(root);
    const auto python = tavrix::bench::firstPositive(tavrix::bench::runPython(
        scratch().path(), pythonLoad, {(root / "state" / ProjectDecisionLog::fileName).string()}));
    if (!python) {
        state.SkipWithError("python3 could not be run");
        return;
    }
    double total = 0;
    std::int64_t runs = 0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        auto contents = log.read();
        total += tavrix::bench::secondsSince(began);
        ++runs;
        if (contents.records.size() != static_cast<std::size_t>(lineCount)) std::abort();
        benchmark::DoNotOptimize(contents);
    }
    const double ours = total / static_cast<double>(runs) * 1e9;
    state.counters["python_ns"] = *python;
    state.counters["ratio"] = ours / *python;
    ratios["load/10000 (goal <= 2)"] = ours / *python;
}

tavrix::bench::FloorFigures appendFigures("append", "lines", "a plain append", 1.5, 1.5);

void BM_Append(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const auto root = rootWithLog("append-" + std::to_string(count), count);
    const auto floorFile = scratch().path() / ("floor-" + std::to_string(count) + ".jsonl");
    tavrix::bench::writeFlushed(floorFile, logText(count));
    const ProjectDecisionLog log(root);
    const auto added = record(count);
    const auto line = ProjectDecisionLog::encodeLine(added);
    double ours = 0;
    double floor = 0;
    std::int64_t runs = 0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        log.append(added);
        ours += tavrix::bench::secondsSince(began);
        floor += tavrix::bench::floorAppend(floorFile, line);
        ++runs;
    }
    state.counters["ratio"] = ours / floor;
    appendFigures.add(count, ours, floor, static_cast<double>(runs));
}

BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Append)
    ->Arg(100)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Repetitions(tavrix::bench::floorRepetitions)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    tavrix::bench::runSelected();
    for (const auto& [name, ratio] : ratios) {
        std::printf("%s ratio %.2f\n", name.c_str(), ratio);
        // Each name carries its goal: "<step> (goal <= <bound>)".
        const auto at = name.find(" (goal <= ");
        if (at == std::string::npos) continue;
        const double bound = std::stod(name.substr(at + 10));
        (void)tavrix::bench::judgeGoal(name.substr(0, at) + " ratio <= " + name.substr(at + 10, name.size() - at - 11),
                                       ratio <= bound, tavrix::bench::figureOf(ratio));
    }
    const int counts[] = {100, 1'000, 10'000};
    appendFigures.report(counts);
    return tavrix::bench::finish();
}
