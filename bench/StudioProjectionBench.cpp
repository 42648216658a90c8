// Projecting the Studio's saved tasks into turns and interaction flows: projectSavedTasks over
// 1,000 saved tasks with their evidence map, beside one many-task evidence(taskIDs) call for the
// same ids in the same iteration (the read the projection's evidence comes from at start). The
// "ratio" counter is projection time / evidence call time. The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release
//   build/release/bench/tavrix_bench_StudioProjection
#include "shell/TavrixUserDefaults.hpp"
#include "studio/NativeStudioSessionStore.hpp"
#include "studio/TavrixStudioStore.hpp"

#include "BenchFolder.hpp"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tavrix::NativeStudioSessionStore;
using tavrix::NativeStudioTaskRecord;

constexpr int kTasks = 1'000;

const fs::path& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-projection-bench");
    return folder.path();
}

NativeStudioTaskRecord record(int index) {
    NativeStudioTaskRecord record;
    record.id = "task-" + std::to_string(index);
    record.prompt = "Review src/runtime/studio/NativeStudioSessionStore.cpp and list what could fail #" +
                    std::to_string(index);
    record.provider = index % 2 == 0 ? "codex" : "claude";
    record.state = "succeeded";
    record.startedAt = tavrix::fromSecondsSinceReferenceDate(800'000'000.25 + index);
    record.updatedAt = record.startedAt + std::chrono::milliseconds(1500);
    record.response = std::string(600, 'r') + " 답변 " + std::to_string(index);
    return record;
}

void BM_ProjectSavedTasks(benchmark::State& state) {
    const auto folder = scratch() / "studio";
    fs::remove_all(folder);
    auto sessionStore = std::make_shared<NativeStudioSessionStore>(folder);
    std::vector<NativeStudioTaskRecord> tasks;
    std::vector<std::string> ids;
    for (int index = 0; index < kTasks; ++index) {
        tasks.push_back(record(index));
        ids.push_back(tasks.back().id);
    }
    (void)sessionStore->save(tasks, 0, std::nullopt);

    tavrix::TavrixUserDefaults defaults(scratch() / "config");
    tavrix::TavrixStudioStore store(sessionStore, defaults, true);
    while (store.isRestoringSession()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (store.savedTasks().size() != static_cast<std::size_t>(kTasks)) {
        state.SkipWithError("the saved tasks did not restore");
        return;
    }

    double projectionSeconds = 0;
    double evidenceSeconds = 0;
    for (auto _ : state) {
        auto began = std::chrono::steady_clock::now();
        auto evidence = sessionStore->evidence(ids);
        evidenceSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        tavrix::TavrixStudioStore::EvidenceMap map;
        for (auto& result : evidence.results)
            if (result.link) map.emplace(result.taskID, std::move(*result.link));

        began = std::chrono::steady_clock::now();
        store.projectSavedTasks(map);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        projectionSeconds += elapsed;
        benchmark::DoNotOptimize(store.sessionFlows().data());
        state.SetIterationTime(elapsed);
    }
    if (store.sessionFlows().size() != static_cast<std::size_t>(kTasks)) state.SkipWithError("flows missing");
    state.counters["ratio"] = projectionSeconds / evidenceSeconds;
    state.counters["tasks"] = kTasks;
}

BENCHMARK(BM_ProjectSavedTasks)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The store answers its background read through the application's event loop.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
