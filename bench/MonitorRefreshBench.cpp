// One application monitor refresh (every source: activity, operating status, pending decisions,
// situations, cues, patterns, skills, detected models, adaptation candidates, skill sync, the
// automatic cycle and its receipts) over the in-process runtime client, with an evidence ledger
// of 10,000 records, beside Python reading the same ledger and re-digesting every line three
// times (json.loads, json.dumps with sorted keys, sha256, chain link), once for each of the
// refresh's three evidence reads; timed by timeit in a python3 child whose start is not counted.
//   cold: a new client each refresh, as at the application's start: nothing is kept, so the
//         ledger is read and checked whole.
//   warm: one client across refreshes, as the running application holds it.
// "ratio" = our time / Python's time; goal <= 1.5. Every root, HOME and XDG folder is in the
// scratch folder, which is removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_MonitorRefresh
//   build/release/bench/tavrix_bench_MonitorRefresh
#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "app/monitor/TavrixMonitorSnapshot.hpp"
#include "app/monitor/TavrixRuntimeClient.hpp"
#include "runtime/evidence/NativeEvidenceTaskOperatingRuntime.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace {

namespace fs = std::filesystem;
using Runtime = tavrix::NativeEvidenceTaskOperatingRuntime;

constexpr int recordCount = 10'000;

const std::string pythonScript = std::string(R"PY(import hashlib, json, sys, timeit
)PY") + tavrix::bench::pythonLedgerCheck +
                                 R"PY(def thrice():
    for _ in range(3):
        check(sys.argv[1])
number, _ = timeit.Timer(thrice).autorange()
print(min(timeit.Timer(thrice).repeat(repeat=5, number=number)) / number * 1e9)
)PY";

const tavrix::bench::ScratchFolder& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-monitor-refresh-bench");
    return folder;
}

fs::path privateFolder(const fs::path& path) {
    fs::create_directories(path);
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

// The home and XDG folders the client's services fall back to, inside the scratch folder.
void sandboxEnvironment() {
    const auto home = privateFolder(scratch().path() / "home");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", privateFolder(home / ".local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", privateFolder(home / ".config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", privateFolder(home / ".cache").c_str(), 1);
    ::setenv("XDG_STATE_HOME", privateFolder(home / ".local/state").c_str(), 1);
    ::setenv("TAVRIX_TEST_DATA_ROOT", privateFolder(scratch().path() / "data").c_str(), 1);
}

// A chained ledger of agent and task observations, written directly.
std::string ledgerText() {
    std::string text;
    std::optional<std::string> previous;
    for (int i = 0; i < recordCount; ++i) {
        const bool task = i % 4 == 0;
        const auto record = Runtime::makeRecord(
            tavrix::Uuid::random(), std::chrono::system_clock::now(), "bench-correlation-" + std::to_string(i % 50),
            tavrix::NativeEvidenceSubject{task ? "task" : "agent",
                                          (task ? "task." : "agent.") + std::to_string(i % 97)},
            task ? "task_observed" : "agent_observed", "observed", "native_peer", std::string(64, 'b'), previous);
        previous = record.record_digest;
        text += tavrix::encodeEvidenceLine(record) + "\n";
    }
    return text;
}

struct Roots {
    fs::path evidence;
    tavrix::TavrixRuntimeClient::Options options;
};

const Roots& roots() {
    static const Roots made = [] {
        Roots out;
        out.evidence = privateFolder(scratch().path() / "evidence");
        tavrix::bench::writeFlushed(out.evidence / std::string(Runtime::ledgerFileName), ledgerText());
        out.options.evidenceDataRoot = out.evidence;
        out.options.observationDataRoot = privateFolder(scratch().path() / "observation");
        out.options.skillCatalogDataRoot = privateFolder(scratch().path() / "skills");
        out.options.modelSettingsFile = privateFolder(scratch().path() / "settings") / "model-settings.json";
        out.options.homeDirectory = scratch().path() / "home";
        return out;
    }();
    return made;
}

std::optional<double> pythonNanoseconds() {
    static const std::optional<double> measured = tavrix::bench::firstPositive(
        tavrix::bench::runPython(privateFolder(scratch().path() / "python"), pythonScript,
                                 {(roots().evidence / std::string(Runtime::ledgerFileName)).string()}));
    return measured;
}

std::unique_ptr<tavrix::TavrixRuntimeClient> newClient() {
    return std::make_unique<tavrix::TavrixRuntimeClient>(std::make_shared<tavrix::NativeSDKRuntimeInstaller>(),
                                                         roots().options);
}

// One refresh; aborts unless every evidence source answered with the whole ledger.
void refreshOnce(tavrix::TavrixRuntimeClient& client) {
    tavrix::TavrixMonitorSnapshot working;
    tavrix::TavrixMonitor::RefreshContext context;
    context.current = [] { return true; };
    context.detachActiveTask = [](const std::string&) { return true; };
    if (!tavrix::TavrixMonitor::refresh(client, working, std::nullopt, context)) std::abort();
    for (const char* source : {"activity", "operating", "pending"}) {
        if (working.failures.count(source) != 0) {
            std::fprintf(stderr, "%s failed: %s\n", source, working.failures.at(source).c_str());
            std::abort();
        }
    }
    if (!working.operating) std::abort();
}

void report(benchmark::State& state, double measured) {
    const auto python = pythonNanoseconds();
    if (python && state.iterations() > 0) {
        state.counters["ratio"] = measured / static_cast<double>(state.iterations()) * 1e9 / *python;
    } else if (!python) {
        std::printf("python3 could not be run: no ratio\n");
    }
}

// Times one refresh per iteration over the client `take` gives (made before the clock starts),
// then reports the ratio.
template <class Take>
void timeRefreshes(benchmark::State& state, Take take) {
    double measured = 0;
    for (auto _ : state) {
        auto&& client = take();
        const auto began = std::chrono::steady_clock::now();
        if constexpr (std::is_reference_v<decltype(take())>) {
            refreshOnce(client);
        } else {
            refreshOnce(*client);
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        measured += elapsed;
        state.SetIterationTime(elapsed);
    }
    report(state, measured);
}

void BM_RefreshCold(benchmark::State& state) {
    (void)pythonNanoseconds();
    timeRefreshes(state, [] { return newClient(); });
}

void BM_RefreshWarm(benchmark::State& state) {
    (void)pythonNanoseconds();
    const auto client = newClient();
    refreshOnce(*client);
    timeRefreshes(state, [&client]() -> tavrix::TavrixRuntimeClient& { return *client; });
}

} // namespace

BENCHMARK(BM_RefreshCold)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshWarm)->UseManualTime()->Unit(benchmark::kMillisecond);

namespace {
// The goals the header states, judged on each run's counters.
[[maybe_unused]] const bool goalsJudged = tavrix::bench::goalOnCounter("BM_Refresh", "ratio", 1.5);
} // namespace

int main(int argc, char** argv) {
    sandboxEnvironment();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrix::bench::runSelected();
    return tavrix::bench::finish();
}
