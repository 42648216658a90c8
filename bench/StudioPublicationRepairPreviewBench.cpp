// Reviewing an interrupted publication with the largest plan texts the repair form takes: two
// 8 MiB texts, each one JSON object holding one long string (so the plan reader refuses both),
// given to the repair controller and previewed until its answer is in, beside SHA-256 of the same
// two texts in the same iteration. The "ratio" counter is preview time / hashing time. Goal:
// "ratio" at most 2. The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release
//   build/release/bench/tavrix_bench_StudioPublicationRepairPreview
#include "foundation/Sha256.hpp"
#include "shell/TavrixUserDefaults.hpp"
#include "studio/NativeStudioSessionStore.hpp"
#include "studio/StudioAgentPublicationRepairController.hpp"
#include "studio/TavrixStudioStore.hpp"

#include "BenchFloors.hpp"
#include "BenchFolder.hpp"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using tavrix::bench::secondsSince;

const fs::path& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-repair-preview-bench");
    return folder.path();
}

// Exactly the controller's limit of bytes: {"schema":"…","pad":"xxxx…"}.
std::string largestText(char fill) {
    using Controller = tavrix::StudioAgentPublicationRepairController;
    const std::string head = R"({"schema":"tavrix.agent_workflow_plan.v1","pad":")";
    const std::string tail = R"("})";
    return head + std::string(Controller::maximumPlanBytes - head.size() - tail.size(), fill) + tail;
}

void BM_PreviewLargestTexts(benchmark::State& state) {
    tavrix::TavrixUserDefaults defaults(scratch() / "config");
    tavrix::TavrixStudioStore::Collaborators collaborators;
    collaborators.agentWorkflowJournal = tavrix::NativeAgentWorkflowJournal(scratch() / "agent-workflows");
    collaborators.hostInspection = [] { return std::vector<tavrix::NativeHostIntegrationRow>{}; };
    tavrix::TavrixStudioStore store(std::make_shared<tavrix::NativeStudioSessionStore>(scratch() / "studio"), defaults,
                                    false, std::move(collaborators));
    tavrix::StudioAgentPublicationRepairController controller(store);
    const std::string source = largestText('s');
    const std::string candidate = largestText('c');
    controller.setSourceRevision("1");
    controller.setTemporaryLeaf(".workflow-0123abcd-4567-89ab-cdef-0123456789ab.tmp");

    double previewSeconds = 0;
    double hashSeconds = 0;
    for (auto _ : state) {
        auto began = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(tavrix::sha256Hex(tavrix::asBytes(source)));
        benchmark::DoNotOptimize(tavrix::sha256Hex(tavrix::asBytes(candidate)));
        hashSeconds += secondsSince(began);

        controller.setSourceJSON(source);
        controller.setCandidateJSON(candidate);
        began = std::chrono::steady_clock::now();
        controller.preview();
        while (controller.busy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double elapsed = secondsSince(began);
        previewSeconds += elapsed;
        state.SetIterationTime(elapsed);
        if (controller.status() != "input") {
            state.SkipWithError("the plan reader took a text it should refuse");
            return;
        }
    }
    state.counters["ratio"] = previewSeconds / hashSeconds;
}

BENCHMARK(BM_PreviewLargestTexts)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
