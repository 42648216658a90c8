// Parsing and summarising 100,000 porcelain records (git status --porcelain=v1 -z) beside Python
// applying the same rules to the same bytes (split at NUL, the record checks, UTF-8 decoding, the
// classifier and the grouped counts), which times itself in a python3 child. The line printed at
// the end is our best over Python's best (goal: at most 0.5). The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_WorktreeStatusAudit
//   build/release/bench/tavrix_bench_WorktreeStatusAudit
#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "runtime/scopedfile/NativeWorktreeStatusAuditRuntime.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace Audit = tavrix::NativeWorktreeStatusAuditRuntime;

// Sets the size of the generated input and the count in the printed lines. The benchmark name
// registered in main spells out 100000 itself, so it has to be changed by hand along with this.
constexpr int recordCount = 100'000;

// The folder is made on the first call and the same one is returned afterwards, so the input file
// and the Python run share it.
const tavrix::bench::ScratchFolder& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-worktree-audit-bench");
    return folder;
}

// Only run() is timed; reading the file and compiling the pattern come before it. The best of
// seven runs is the sole output, in nanoseconds, to match the seven-run loop in main. In classify
// the first matching test wins, so the order is part of the rules:
// runs/markdown-html-report-latest must be tested before runs/, or it would count as a run
// archive. The empty piece after the last NUL is skipped.
constexpr const char* pythonScript = R"PY(import re, sys, time
data = open(sys.argv[1], "rb").read()
dist = re.compile(r"^projects/[^/]+/dist(?:/|$)")
def classify(p):
    if p == "vault/sessions" or p.startswith("vault/sessions/"): return "deferred_session_archive_policy"
    if p == "runs/markdown-html-report-latest": return "ignored_local_generated"
    if p.startswith("runs/"): return "deferred_run_archive_policy"
    if p in (".ignore", ".gitignore", "AGENTS.md", "OPERATIONS.md", "README.md"): return "source_governance"
    if p.startswith(("config/", "docs/", "scripts/", "references/", "mcp/", "semantic/", "native/")): return "source_governance"
    if p.startswith("state/"): return "state_surface"
    if p.startswith(("surface/", "app/")): return "product_surface"
    if p.startswith(("scratch/", ".cache/", ".tmp/", ".claude/")): return "ignored_local_generated"
    if any(s in p for s in ("/node_modules/", "/.venv/", "/.next/", "/.vite/", "/target/")): return "ignored_local_generated"
    if p.startswith("dist/"): return "generated_build_surface"
    if dist.match(p): return "generated_build_surface"
    return "source_or_product_change"
def run():
    pieces = data.split(b"\0")
    entries = []
    i = 0
    while i < len(pieces):
        piece = pieces[i]
        if not piece:
            i += 1
            continue
        if len(piece) < 4 or piece[2] != 32: raise ValueError("malformed")
        xy = piece[:2].decode("ascii")
        path = piece[3:].decode("utf-8")
        source = None
        if "R" in xy or "C" in xy:
            source = pieces[i + 1].decode("utf-8")
            i += 2
        else:
            i += 1
        entries.append((xy, path, source))
    groups = {}
    counts = {}
    for xy, path, source in entries:
        category = classify(path)
        if source is not None and classify(source) == "deferred_session_archive_policy":
            category = "deferred_session_archive_policy"
        groups.setdefault(category, []).append((xy, path))
        counts[xy] = counts.get(xy, 0) + 1
    out = {}
    for category, group in groups.items():
        status = {}
        for xy, _ in group: status[xy] = status.get(xy, 0) + 1
        out[category] = {"count": len(group), "status_counts": status, "sample_paths": [p for _, p in group[:10]]}
    return out, counts
best = None
for _ in range(7):
    start = time.perf_counter_ns()
    run()
    elapsed = time.perf_counter_ns() - start
    best = elapsed if best is None else min(best, elapsed)
print(best)
)PY";

std::string porcelain() {
    // One folder for each of the script's eight categories, so every outcome of classify is
    // reached, 12,500 records apiece.
    static const char* folders[] = {
        "docs/", "src/", "runs/r", "state/", "web/node_modules/", "projects/site/dist/", "vault/sessions/", "surface/"};
    std::string text;
    for (int i = 0; i < recordCount; ++i) {
        const std::string path = std::string(folders[i % 8]) + "file-" + std::to_string(i) + ".txt";
        // Every 50th record is a rename, 2,000 in all. Record 50 takes folder 50 % 8 = 2 and
        // becomes "R  runs/rfile-50.txt", NUL, "old/runs/rfile-50.txt", NUL.
        if (i % 50 == 0) {
            // The NUL is added as a char because a "\0" literal would append nothing. The new path
            // comes first and the old one second, the order in which the parser takes them.
            text += "R  " + path + '\0' + "old/" + path + '\0';
        } else {
            text += (i % 3 == 0 ? "?? " : " M ") + path + '\0';
        }
    }
    return text;
}

std::optional<double> pythonNanoseconds(const fs::path& input) {
    return tavrix::bench::firstPositive(tavrix::bench::runPython(scratch().path(), pythonScript, {input.string()}));
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const std::string text = porcelain();
    // Built once, outside the timed code, and captured by reference below, so it must stay alive
    // until runSelected returns.
    const tavrix::Bytes bytes(text.begin(), text.end());
    benchmark::RegisterBenchmark("parse-and-summarize/100000", [&](benchmark::State& state) {
        for (auto _ : state)
            benchmark::DoNotOptimize(Audit::summarize(Audit::parsePorcelain(bytes)));
    })->Unit(benchmark::kMillisecond);
    tavrix::bench::runSelected();

    // A second, hand-timed measurement that takes the minimum of seven as the script does, so the
    // ratio compares like with like.
    double ours = 0;
    for (int run = 0; run < 7; ++run) {
        const auto start = std::chrono::steady_clock::now();
        // The temporary results are destroyed at the end of this statement, so freeing them is
        // part of the measured time.
        benchmark::DoNotOptimize(Audit::summarize(Audit::parsePorcelain(bytes)));
        const double elapsed =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        // The first run replaces the initial 0, which would otherwise win every minimum.
        ours = run == 0 ? elapsed : std::min(ours, elapsed);
    }
    const auto input = scratch().path() / "status.bin";
    // The temporary stream is flushed and closed at the end of this statement, before Python opens
    // the file. Binary mode keeps the bytes as they are.
    std::ofstream(input, std::ios::binary) << text;
    const auto python = pythonNanoseconds(input);
    // Without a Python figure the goal is not judged and the exit code is still 0.
    if (!python) {
        std::printf("python3 could not be run: no ratio\n");
        return 0;
    }
    // Both figures are nanoseconds, so 1e6 gives milliseconds. With 20 ms against 50 ms the ratio
    // is 0.40, which meets the goal.
    std::printf(
        "parse and summarize %d records: ours %.2f ms, python %.2f ms (best runs) -> ratio %.2f (goal <= 0.5)\n",
        recordCount, ours / 1e6, *python / 1e6, ours / *python);
    (void)tavrix::bench::judgeGoal(tavrix::bench::formatted("parse and summarize %d records ratio <= 0.5", recordCount),
                                   (ours / *python) <= 0.5, tavrix::bench::figureOf(ours / *python));
    return tavrix::bench::finish();
}
