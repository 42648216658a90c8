// Loading 300 research papers of 50 KB each: the runtime lists the folder by descriptor, sorts
// the names by their NFC form, opens and reads each paper without following links, checks it is
// UTF-8, parses title, date and summary, lower-cases name and text and runs the keyword rules.
// Beside it, Python lists the folder, sorts, reads and decodes each file, lower-cases it and runs
// the same keyword tests, timed by timeit in a python3 child (its start is not counted).
// "ratio" = our time / Python's; goal <= 1.5. The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_WhitepaperLoad
//   build/release/bench/tavrix_bench_WhitepaperLoad
#include "BenchFloors.hpp"
#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "runtime/archive/WhitepaperItem.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int papers = 300;
constexpr std::size_t paperBytes = 50 * 1024;

constexpr const char* pythonScript = R"PY(import os, sys, timeit
KEYWORDS = ["concept-map", "dictionary", "사전", "개념망", "korean", "naturalness", "번역투", "커널",
            "visual", "authoring", "cliche", "다이어그램", "memory", "stream", "capacity", "token",
            "ia", "cognitive", "mental", "structure", "governance", "invariant", "rule", "ledger"]
def load(folder):
    out = []
    for name in sorted((n for n in os.listdir(folder) if n.endswith(".md")), reverse=True):
        with open(os.path.join(folder, name), "rb") as f:
            text = f.read().decode("utf-8")
        lowered = (name + " " + text).lower()
        category = next((k for k in KEYWORDS if k in lowered), None)
        out.append((name, text, category))
    if len(out) != int(sys.argv[2]):
        raise SystemExit("count")
    return out
folder = sys.argv[1]
number, _ = timeit.Timer(lambda: load(folder)).autorange()
print(min(timeit.Timer(lambda: load(folder)).repeat(repeat=3, number=number)) / number * 1e9)
)PY";

const tavrix::bench::ScratchFolder& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-whitepaper-load-bench");
    return folder;
}

// Korean and English prose with none of the keywords, so every keyword is searched in full.
std::string paperText(int index) {
    std::string text = "# 연구 백서 " + std::to_string(index) + "\n요약 문장입니다. Summary of the findings.\n\n";
    const std::string paragraph = "본문은 여러 문단으로 이루어져 있습니다. The body has plain words only, "
                                  "such as system, process, result and output; nothing more.\n";
    while (text.size() + paragraph.size() <= paperBytes)
        text += paragraph;
    return text;
}

double pythonSeconds = 0;

void BM_Load(benchmark::State& state) {
    const fs::path root = scratch().path() / "root";
    double ours = 0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        const auto loaded = tavrix::Whitepapers::load(root, std::nullopt);
        const double elapsed = tavrix::bench::secondsSince(began);
        if (loaded.size() != static_cast<std::size_t>(papers)) std::abort();
        ours += elapsed;
        state.SetIterationTime(elapsed);
    }
    if (state.iterations() > 0 && pythonSeconds > 0) {
        state.counters["ratio"] = ours / static_cast<double>(state.iterations()) / pythonSeconds;
    }
}

void prepare() {
    const fs::path research = scratch().path() / "root" / "knowledge" / "research";
    fs::create_directories(research);
    for (int i = 0; i < papers; ++i) {
        tavrix::bench::writeFlushed(
            research / ("20260" + std::to_string(100 + i) + "_paper_" + std::to_string(i) + ".md"), paperText(i));
    }
    const auto nanoseconds = tavrix::bench::firstPositive(
        tavrix::bench::runPython(scratch().path(), pythonScript, {research.string(), std::to_string(papers)}));
    if (!nanoseconds) {
        std::printf("python3 could not be run: no ratio\n");
        return;
    }
    pythonSeconds = *nanoseconds * 1e-9;
    std::printf("python load of %d papers of %zu bytes: %.3f ms\n", papers, paperBytes, pythonSeconds * 1e3);
}

} // namespace

namespace {
// The goals the header states, judged on each run's counters.
[[maybe_unused]] const bool goalsJudged = tavrix::bench::goalOnCounter("load/", "ratio", 1.5);
} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    prepare();
    benchmark::RegisterBenchmark("load/300x50KB", BM_Load)->UseManualTime()->Unit(benchmark::kMillisecond);
    tavrix::bench::runSelected();
    return tavrix::bench::finish();
}
