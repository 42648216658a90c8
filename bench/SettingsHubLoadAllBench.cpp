// The settings hub's loadAllSettings over the seven raw configuration files at 1 MiB each (the
// outside tools' files, the model settings file and the local routing file, all under one
// scratch home), timed from the call until the last section's result has landed on the GUI
// thread, against Python doing the same reading: the seven files read whole and decoded as
// UTF-8, the five JSON ones parsed with json.loads, the user's Codex file (which the OpenAI
// connection section parses as TOML and hashes) parsed with tomllib and hashed with hashlib's
// SHA-256; the workspace's Codex file is only read, as the hub only shows it. Python times itself
// with timeit in a python3 child (its start is not counted) and reports its best mean of five
// repeats; "ratio" = our mean time / Python's, goal <= 1: the hub's native readers and parsers take
// no longer than Python's standard library doing the same reading. (Before Python parsed the
// TOML file too, the goal was 3 against a reference that left that parse out.) The scratch folder
// is removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_SettingsHubLoadAll
//   build/release/bench/tavrix_bench_SettingsHubLoadAll

#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "app/settings/TavrixSettingsHubManager.hpp"
#include "app/settings/UpdateCheckController.hpp"
#include "runtime/dictionary/AgentDictionaryStore.hpp"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tavrix;

constexpr std::size_t fileBytes = std::size_t{1} << 20;

// Each argument is "<how>:<path>", <how> being json (parsed as JSON), toml (parsed as TOML and
// hashed) or text (read and decoded only).
constexpr const char* pythonScript = R"PY(import hashlib, json, sys, timeit, tomllib
files = [argument.split(":", 1) for argument in sys.argv[1:]]
def load():
    for how, path in files:
        with open(path, "rb") as f:
            data = f.read()
        text = data.decode("utf-8")
        if how == "json":
            json.loads(text)
        elif how == "toml":
            tomllib.loads(text)
            hashlib.sha256(data).hexdigest()
number, _ = timeit.Timer(load).autorange()
print(min(timeit.Timer(load).repeat(repeat=5, number=number)) / number * 1e9)
)PY";

const bench::ScratchFolder& scratch() {
    static const bench::ScratchFolder folder("tavrix-settings-hub-bench");
    return folder;
}

fs::path home() { return scratch().path() / "home"; }
fs::path modelSettings() { return scratch().path() / "data/state/model-settings.json"; }

// A JSON object of about 1 MiB: the keys its loader reads, then padding it skips.
std::string jsonFile(nlohmann::json base) {
    nlohmann::json padding = nlohmann::json::array();
    std::string text;
    for (int k = 0; text.size() < fileBytes; ++k) {
        padding.push_back({{"id", k}, {"note", "설정 " + std::to_string(k) + " /src/**/*.cpp"}, {"on", k % 2 == 0}});
        if (k % 512 == 0) {
            base["padding"] = padding;
            text = base.dump(2);
        }
    }
    return text;
}

std::string tomlFile() {
    std::string text = "model = \"gpt-5\"\nmodel_reasoning_effort = \"high\"\n\n[notes]\n";
    for (int k = 0; text.size() < fileBytes; ++k)
        text += "note_" + std::to_string(k) + " = \"설정 값 " + std::to_string(k) + "\"\n";
    return text;
}

// The seven files where a hub over this home finds them; the Python reference's arguments, each
// "<how>:<path>" (how the hub reads that file).
std::vector<std::string> writeFiles() {
    struct File {
        const char* how;
        fs::path path;
        std::string text;
    };
    const std::vector<File> files{
        {"toml", home() / ".codex/config.toml", tomlFile()},
        {"text", home() / "workspace/.codex/config.toml", tomlFile()},
        {"json", home() / ".claude/settings.json",
         jsonFile({{"model", "opusplan"}, {"permissions", {{"allow", {"Bash"}}}}})},
        {"json", home() / ".gemini/settings.json",
         jsonFile({{"selectedAuthType", "oauth-personal"}, {"mcpServers", nlohmann::json::object()}})},
        {"json", home() / ".gemini/config/mcp_config.json", jsonFile({{"mcpServers", nlohmann::json::object()}})},
        {"json", modelSettings(), jsonFile({{"governance", {{"mode", "strict"}}}})},
        {"json", scratch().path() / "data/state/local-llm-routing.json",
         jsonFile({{"routes", nlohmann::json::array()}})},
    };
    std::vector<std::string> arguments;
    for (const auto& file : files) {
        fs::create_directories(file.path.parent_path());
        bench::writeFlushed(file.path, file.text);
        arguments.push_back(std::string(file.how) + ":" + file.path.string());
    }
    return arguments;
}

class QuietController final : public UpdateCheckController {
  public:
    [[nodiscard]] QString statusText() const override { return {}; }
    [[nodiscard]] bool isBusy() const override { return false; }
    void checkForUpdatesWithPermissions() override {}
};

// Lets the benchmark queue a marker job behind the loads.
class BenchHub : public TavrixSettingsHubManager {
  public:
    using TavrixSettingsHubManager::runFileOperation;
    using TavrixSettingsHubManager::TavrixSettingsHubManager;
};

// Runs the event loop until every job queued so far has landed.
void settle(BenchHub& hub) {
    bool done = false;
    hub.runFileOperation(
        QStringLiteral("marker"), [](auto&) { return true; }, [&done](bool) { done = true; });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

double pythonNanoseconds = 0;
double oursNanoseconds = 0;

void BM_LoadAllSettings(benchmark::State& state) {
    QuietController controller;
    TavrixSettingsHubManager::Arguments arguments;
    arguments.hostHome = home();
    arguments.modelSettingsURL = modelSettings();
    arguments.dictionaryLedgerURL = scratch().path() / "data/agent-dictionary-ledger.json";
    TavrixSettingsHubManager::Services services;
    services.updateController = &controller;
    services.dictionaryBundleCandidates = AgentDictionaryStore::defaultBundleCandidates();
    BenchHub hub(arguments, services);
    settle(hub);
    if (hub.rawConfigFileContents().size() != 7) {
        state.SkipWithError("not every file was read");
        return;
    }
    double ours = 0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        hub.loadAllSettings();
        settle(hub);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        ours += elapsed;
        state.SetIterationTime(elapsed);
    }
    if (state.iterations() > 0) oursNanoseconds = ours / static_cast<double>(state.iterations()) * 1e9;
    if (pythonNanoseconds > 0) state.counters["ratio"] = oursNanoseconds / pythonNanoseconds;
}

BENCHMARK(BM_LoadAllSettings)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    const auto arguments = writeFiles();
    const fs::path pythonFolder = scratch().path() / "python";
    fs::create_directories(pythonFolder);
    pythonNanoseconds = bench::firstPositive(bench::runPython(pythonFolder, pythonScript, arguments)).value_or(0);
    std::printf("seven files of %zu bytes; python: %.2f ms\n", fileBytes, pythonNanoseconds / 1e6);
    tavrix::bench::runSelected();
    if (pythonNanoseconds > 0 && oursNanoseconds > 0) {
        const double ratio = oursNanoseconds / pythonNanoseconds;
        std::printf("\nloadAllSettings / python: %.2fx (goal <= 1x)\n", ratio);
        (void)tavrix::bench::judgeGoal("loadAllSettings ratio to python <= 1", ratio <= 1,
                                       tavrix::bench::figureOf(ratio));
    }
    return tavrix::bench::finish();
}
