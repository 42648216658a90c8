// Checking a role's output files from the Studio: one role whose acceptance contract has 32
// criteria, each expecting a JSON string that fills its 4 KiB file, checked through the artifact
// verification controller and the Studio store (worker read, queued answer, receipt published),
// beside one NativeArtifactVerificationRuntime::verify of the same files in the same iteration.
// The "ratio" counter is controller time / runtime time. Goal: "ratio" at most 1.3. The scratch
// folder is removed at exit.
// It runs three times, and its goal is judged on the median run (a stall of a shared core in
// one run moves the median no more than a quiet run would).
//
//   cmake --preset release && cmake --build --preset release
//   build/release/bench/tavrix_bench_StudioArtifactCheck
#include "BenchFloors.hpp"
#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "app/base/TavrixUserDefaults.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/studio/workflow/StudioArtifactVerificationController.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/studio/NativeStudioSessionStore.hpp"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace {

namespace fs = std::filesystem;
using tavrix::bench::secondsSince;

constexpr int kCriteria = 32;
constexpr std::size_t kFileBytes = 4096;

const fs::path& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-artifact-check-bench");
    return folder.path();
}

std::string name(const char* prefix, int index) {
    return prefix + std::string(index < 10 ? "0" : "") + std::to_string(index);
}

// A JSON string of exactly 4,096 bytes, different per criterion.
std::string fileText(int index) {
    std::string body(kFileBytes - 2, 'x');
    body.replace(0, 2, name("", index));
    return "\"" + body + "\"";
}

tavrix::NativeAgentWorkflowRole role() {
    tavrix::NativeAgentWorkflowRole made;
    made.id = "writer";
    made.prompt = "Write the reports.";
    const std::string instructions = "Write one JSON value per file.";
    made.skills = {{"style", instructions, tavrix::sha256Hex(instructions), std::nullopt}};
    std::vector<tavrix::NativeAgentAcceptanceCriterion> criteria;
    for (int index = 0; index < kCriteria; ++index) {
        criteria.push_back(
            tavrix::NativeAgentAcceptanceCriterion::fromJSON({{"criterion_id", name("c", index)},
                                                              {"artifact_id", name("a", index)},
                                                              {"expected", nlohmann::json::parse(fileText(index))},
                                                              {"rule", "exact_json"},
                                                              {"evidence_source", "file"},
                                                              {"author", "bench"},
                                                              {"version", "1"}}));
    }
    made.acceptance = std::move(criteria);
    return made;
}

void BM_CheckThroughController(benchmark::State& state) {
    const fs::path files = scratch() / "files";
    fs::create_directories(files);
    tavrix::NativeArtifactVerificationRuntime::SelectedPaths paths;
    for (int index = 0; index < kCriteria; ++index) {
        const auto file = name("r", index) + ".json";
        tavrix::bench::writeFlushed(files / file, fileText(index));
        paths[name("c", index)] = file;
    }

    tavrix::TavrixUserDefaults defaults(scratch() / "config");
    tavrix::TavrixStudioStore::Collaborators collaborators;
    collaborators.agentWorkflowJournal = tavrix::NativeAgentWorkflowJournal(scratch() / "agent-workflows");
    collaborators.hostInspection = [] { return std::vector<tavrix::NativeHostIntegrationRow>{}; };
    tavrix::TavrixStudioStore store(std::make_shared<tavrix::NativeStudioSessionStore>(scratch() / "studio"), defaults,
                                    false, std::move(collaborators));
    store.workflow().configureAgentWorkflow("run-1", "Check the reports", {role()}, std::nullopt);
    const auto contract = *store.workflow().agentWorkflow()->acceptanceContract("writer");

    tavrix::StudioArtifactVerificationController controller(store, "writer");
    controller.setRoot(files);
    for (const auto& [criterionID, path] : paths)
        controller.setPath(criterionID, path);

    double controllerSeconds = 0;
    double referenceSeconds = 0;
    for (auto _ : state) {
        auto began = std::chrono::steady_clock::now();
        const auto reference =
            tavrix::NativeArtifactVerificationRuntime::verify(contract, contract.sha256(), files, paths);
        referenceSeconds += secondsSince(began);
        benchmark::DoNotOptimize(reference);

        began = std::chrono::steady_clock::now();
        controller.verify(tavrix::StudioArtifactFileReader::live);
        while (controller.isReading())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double elapsed = secondsSince(began);
        controllerSeconds += elapsed;
        state.SetIterationTime(elapsed);
        if (!controller.receipt() || controller.receipt()->status != "pass" || reference.status != "pass") {
            state.SkipWithError("the check did not pass");
            return;
        }
    }
    state.counters["ratio"] = controllerSeconds / referenceSeconds;
}

BENCHMARK(BM_CheckThroughController)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

namespace {
// The goals the header states, judged on each run's counters.
[[maybe_unused]] const bool goalsJudged = tavrix::bench::goalOnCounter("BM_CheckThroughController", "ratio", 1.3);
} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    tavrix::bench::runSelected();
    return tavrix::bench::finish();
}
