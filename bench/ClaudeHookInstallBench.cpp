// Installing the Claude Code hooks into a 1 MiB Claude settings file (read, strict check,
// parse, change, sorted indented rewrite through the atomic writer, read back, verify, reload)
// against Python doing the plain version of the same work on the same file in the same run:
// json.load, the same check-and-append, json.dumps(sort_keys=True, indent=2), then write, fsync
// and rename. Python times itself with timeit (its best mean of five repeats), once before our
// runs and once after them; ours is timed the same way (bench::timeitBest), so both figures are
// best means, which a loaded machine moves alike. The closing line prints how many times slower
// the install is than the faster Python (goal: at most 2x). The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release
//   build/release/bench/tavrix_bench_ClaudeHookInstall

#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "runtime/hostconfig/NativeOutsideToolHomes.hpp"
#include "runtime/settings/NativeOutsideToolSettings.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* pythonScript = R"PY(import json, os, sys, timeit
path, start, stop = sys.argv[1], sys.argv[2], sys.argv[3]
def holds(groups, script):
    return any(isinstance(h, dict) and h.get("command") == script
               for g in groups if isinstance(g, dict) for h in g.get("hooks", []))
def install():
    with open(path, "rb") as f:
        settings = json.load(f)
    hooks = settings["hooks"]
    for event, script in (("UserPromptSubmit", start), ("Stop", stop)):
        if not holds(hooks[event], script):
            hooks[event].append({"matcher": "", "hooks": [{"type": "command", "command": script}]})
    text = json.dumps(settings, sort_keys=True, indent=2, ensure_ascii=False).encode("utf-8")
    temporary = path + ".tmp"
    with open(temporary, "wb") as f:
        f.write(text)
        f.flush()
        os.fsync(f.fileno())
    os.rename(temporary, path)
    folder = os.open(os.path.dirname(path), os.O_RDONLY)
    os.fsync(folder)
    os.close(folder)
install()
number, _ = timeit.Timer(install).autorange()
print(min(timeit.Timer(install).repeat(repeat=5, number=number)) / number * 1e9)
)PY";

const tavrix::bench::ScratchFolder& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-claude-hook-bench");
    return folder;
}

// A settings file of about 1 MiB: many permission rules and other tools' hook groups.
std::string largeSettings() {
    json settings = {{"model", "opusplan"}, {"hooks", {{"UserPromptSubmit", json::array()}, {"Stop", json::array()}}}};
    json allow = json::array();
    std::size_t size = 0;
    for (int k = 0; size < (900u << 10); ++k) {
        std::string rule = "Bash(tool-" + std::to_string(k) + " --path /src/모듈/" + std::to_string(k) + ":*)";
        size += rule.size() + 8; // quotes, comma, indentation
        allow.push_back(std::move(rule));
        if (k % 8 == 0) {
            settings["hooks"]["Stop"].push_back(
                {{"matcher", "m" + std::to_string(k)},
                 {"hooks", {{{"type", "command"}, {"command", "/opt/x/" + std::to_string(k)}}}}});
        }
    }
    settings["permissions"] = {{"allow", allow}};
    return settings.dump(2);
}

fs::path projectRoot() {
    const fs::path root = scratch().path() / "project";
    fs::create_directories(root / "scripts");
    fs::create_directories(root / "mcp");
    std::FILE* a = std::fopen((root / "scripts/claude_code_session_init_hook.sh").c_str(), "w");
    std::FILE* b = std::fopen((root / "scripts/claude_code_stop_hook.sh").c_str(), "w");
    if (a) std::fclose(a);
    if (b) std::fclose(b);
    return root;
}

double oursNanoseconds = 0;

void BM_InstallHooks(benchmark::State& state, tavrix::NativeOutsideToolHomes tools, fs::path root) {
    for (auto _ : state) {
        bool reloaded = true;
        std::string message;
        oursNanoseconds =
            tavrix::bench::timeitBest([] {},
                                      [&] {
                                          auto result =
                                              tavrix::NativeOutsideToolSettings::installClaudeCodeHooks(tools, root);
                                          if (!result.reloaded) {
                                              reloaded = false;
                                              message = result.message;
                                          }
                                          return result;
                                      });
        if (!reloaded) {
            state.SkipWithError(message.c_str());
            return;
        }
        state.SetIterationTime(oursNanoseconds * 1e-9);
    }
}

// Python's best mean of the same install on its own copy; the faster of this and any earlier.
void runPython(const fs::path& theirs, const fs::path& root, double& best) {
    const double nanoseconds =
        tavrix::bench::firstPositive(
            tavrix::bench::runPython(theirs.parent_path(), pythonScript,
                                     {theirs.string(), (root / "scripts/claude_code_session_init_hook.sh").string(),
                                      (root / "scripts/claude_code_stop_hook.sh").string()}))
            .value_or(0);
    if (nanoseconds <= 0) {
        std::printf("python3 could not be run: no ratio\n");
        return;
    }
    std::printf("python: %.3f ms\n", nanoseconds / 1e6);
    best = best > 0 ? std::min(best, nanoseconds) : nanoseconds;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const fs::path root = projectRoot();
    // Claude Code's settings where the program keeps them below a home of the bench's own.
    const auto tools = tavrix::NativeOutsideToolHomes::inHome(scratch().path() / "ours");
    const fs::path ours = tools.claudeSettings();
    const fs::path theirs = scratch().path() / "python" / "settings.json";
    const std::string text = largeSettings();
    fs::create_directories(ours.parent_path());
    fs::create_directories(theirs.parent_path());
    tavrix::bench::writeFlushed(ours, text);
    tavrix::bench::writeFlushed(theirs, text);
    std::printf("settings file: %zu bytes\n", text.size());
    double pythonNanoseconds = 0;
    runPython(theirs, root, pythonNanoseconds);
    benchmark::RegisterBenchmark("installClaudeCodeHooks", BM_InstallHooks, tools, root)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    tavrix::bench::runSelected();
    if (oursNanoseconds > 0) runPython(theirs, root, pythonNanoseconds);
    if (pythonNanoseconds > 0 && oursNanoseconds > 0) {
        std::printf("hook install on 1 MiB: ours %.3f ms, python %.3f ms, ratio %.2f (goal <= 2)\n",
                    oursNanoseconds / 1e6, pythonNanoseconds / 1e6, oursNanoseconds / pythonNanoseconds);
        (void)tavrix::bench::judgeGoal("hook install on 1 MiB ratio <= 2", (oursNanoseconds / pythonNanoseconds) <= 2,
                                       tavrix::bench::figureOf(oursNanoseconds / pythonNanoseconds));
    }
    return tavrix::bench::finish();
}
