// Installing the Claude Code hooks into a 1 MiB Claude settings file (read, strict check,
// parse, change, sorted indented rewrite through the atomic writer, read back, verify, reload)
// against Python doing the plain version of the same work on the same file in the same run:
// json.load, the same check-and-append, json.dumps(sort_keys=True, indent=2), then write, fsync
// and rename. The closing line prints how many times slower the install is (goal: at most 2x).
// The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release
//   build/release/bench/tavrix_bench_ClaudeHookInstall

#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "runtime/hostconfig/NativeOutsideToolHomes.hpp"
#include "runtime/settings/NativeOutsideToolSettings.hpp"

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
    double total = 0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        const auto result = tavrix::NativeOutsideToolSettings::installClaudeCodeHooks(tools, root);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        if (!result.reloaded) {
            state.SkipWithError(result.message.c_str());
            return;
        }
        total += elapsed;
        state.SetIterationTime(elapsed);
    }
    if (state.iterations() > 0) oursNanoseconds = total / static_cast<double>(state.iterations()) * 1e9;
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
    const double pythonNanoseconds =
        tavrix::bench::firstPositive(
            tavrix::bench::runPython(theirs.parent_path(), pythonScript,
                                     {theirs.string(), (root / "scripts/claude_code_session_init_hook.sh").string(),
                                      (root / "scripts/claude_code_stop_hook.sh").string()}))
            .value_or(0);
    if (pythonNanoseconds <= 0) std::printf("python3 could not be run: no ratio\n");
    benchmark::RegisterBenchmark("installClaudeCodeHooks", BM_InstallHooks, tools, root)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    tavrix::bench::runSelected();
    if (pythonNanoseconds > 0 && oursNanoseconds > 0) {
        std::printf("hook install on 1 MiB: ours %.3f ms, python %.3f ms, ratio %.2f (goal <= 2)\n",
                    oursNanoseconds / 1e6, pythonNanoseconds / 1e6, oursNanoseconds / pythonNanoseconds);
        (void)tavrix::bench::judgeGoal("hook install on 1 MiB ratio <= 2", (oursNanoseconds / pythonNanoseconds) <= 2,
                                       tavrix::bench::figureOf(oursNanoseconds / pythonNanoseconds));
    }
    return tavrix::bench::finish();
}
