// Loading a 1 MiB model settings file (the base keys plus a large "governance" section the
// loader skips) against nlohmann parsing the same bytes read from the same file, in the same
// run; the closing line prints how many times slower the load is (goal: at most 3x). The
// load also validates the text strictly before parsing it. The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release
//   build/release/bench/tavrix_bench_ModelSettingsLoad

#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "runtime/settings/ModelSettings.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

namespace {

const std::filesystem::path& settingsFile() {
    static tavrix::bench::ScratchFolder folder("tavrix-model-settings-bench");
    static const std::filesystem::path file = [] {
        const auto path = folder.path() / "model-settings.json";
        nlohmann::json document = {{"observed_host_providers", {"claude", "codex"}},
                                   {"sync_daemon_enabled", false},
                                   {"github_sync", {{"branch", "main"}, {"sync_mode", "custom"}}},
                                   {"local_directories", {{"skills_dir", "/home/u/skills"}}}};
        nlohmann::json rules = nlohmann::json::array();
        std::string text;
        for (int k = 0; text.size() < (1u << 20); ++k) {
            rules.push_back({{"id", k},
                             {"pattern", "규칙-" + std::to_string(k) + "-/src/**/*.cpp"},
                             {"weight", k * 0.5},
                             {"enabled", k % 2 == 0}});
            if (k % 256 == 0) {
                document["governance"] = {{"rules", rules}};
                text = document.dump(2);
            }
        }
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }();
    return file;
}

double loadNanos = 0;
double parseNanos = 0;

void BM_LoadSettings(benchmark::State& state) {
    tavrix::ModelSettings settings(settingsFile(), settingsFile().parent_path(), "/home/u");
    for (auto _ : state) {
        if (!settings.load()) {
            state.SkipWithError(settings.feedback.c_str());
            return;
        }
    }
}

void BM_NlohmannParse(benchmark::State& state) {
    for (auto _ : state) {
        std::ifstream in(settingsFile(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        benchmark::DoNotOptimize(nlohmann::json::parse(text));
    }
}

BENCHMARK(BM_LoadSettings)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->UseRealTime()->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const double nanos = run.GetAdjustedRealTime() * 1e6; // reported in milliseconds
            (run.benchmark_name().starts_with("BM_LoadSettings") ? loadNanos : parseNanos) = nanos;
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("settings file: %ju bytes\n", static_cast<std::uintmax_t>(std::filesystem::file_size(settingsFile())));
    RatioReporter reporter;
    tavrix::bench::runSelected(&reporter);
    if (loadNanos > 0 && parseNanos > 0) {
        std::printf("\nloadSettings / nlohmann parse: %.2fx (goal <= 3x)\n", loadNanos / parseNanos);
        (void)tavrix::bench::judgeGoal("loadSettings / nlohmann parse ratio <= 3", (loadNanos / parseNanos) <= 3,
                                       tavrix::bench::figureOf(loadNanos / parseNanos));
    }
    return tavrix::bench::finish();
}
