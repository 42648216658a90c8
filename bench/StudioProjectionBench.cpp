// Projecting the Studio's saved tasks into turns and interaction flows: projectSavedTasks over
// 1,000 saved tasks with their evidence map, beside one many-task evidence(taskIDs) call for the
// same ids in the same iteration (the read the projection's evidence comes from at start). The
// "ratio" counter is projection time / evidence call time.
//
// BM_SwitchConversation clicks between two conversations of 500 tasks each: the GUI thread's own
// CPU time for one switch (the click, the landing of its save, the projection and the landing of
// the batch evidence read; the save and the read themselves run on workers) against the GUI
// thread's CPU time for the restoration's projection with its evidence map (every flow built), in
// the same iteration. Goal: "ratio" at most 1.5. The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release
//   build/release/bench/tavrix_bench_StudioProjection
#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "StudioBenchSeed.hpp"
#include "app/base/TavrixUserDefaults.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "runtime/studio/NativeStudioSessionStore.hpp"

#include <QCoreApplication>
#include <QThreadPool>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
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

void BM_ProjectSavedTasks(benchmark::State& state) {
    const auto folder = scratch() / "studio";
    fs::remove_all(folder);
    auto sessionStore = std::make_shared<NativeStudioSessionStore>(folder);
    std::vector<NativeStudioTaskRecord> tasks;
    std::vector<std::string> ids;
    for (int index = 0; index < kTasks; ++index) {
        tasks.push_back(tavrix::bench::savedTask(index));
        ids.push_back(tasks.back().id);
    }
    (void)sessionStore->save(tasks, 0, std::nullopt);

    tavrix::TavrixUserDefaults defaults(scratch() / "config");
    tavrix::TavrixStudioStore store(sessionStore, defaults, true);
    while (store.history().isRestoringSession())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (store.history().savedTasks().size() != static_cast<std::size_t>(kTasks)) {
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

        // Through an empty map first, so that every flow is built again.
        store.projectSavedTasks(tavrix::TavrixStudioStore::EvidenceMap{});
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

void BM_SwitchConversation(benchmark::State& state) {
    const auto folder = scratch() / "switch";
    fs::remove_all(folder);
    auto sessionStore = std::make_shared<NativeStudioSessionStore>(folder);
    std::vector<NativeStudioTaskRecord> tasks;
    std::vector<std::string> ids;
    for (int index = 0; index < kTasks; ++index) {
        tasks.push_back(tavrix::bench::savedTask(index));
        ids.push_back(tasks.back().id);
    }
    (void)sessionStore->save(tasks, 0, tavrix::bench::twoConversations(tasks));

    tavrix::TavrixUserDefaults defaults(scratch() / "switch-config");
    tavrix::TavrixStudioStore store(sessionStore, defaults, true);
    while (store.history().isRestoringSession())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (store.history().savedTasks().size() != static_cast<std::size_t>(kTasks)) {
        state.SkipWithError("the saved tasks did not restore");
        return;
    }
    // The restoration's path is timed on a second store over the same file, so that the switching
    // store keeps the evidence it read itself.
    tavrix::TavrixStudioStore reference(sessionStore, defaults, true);
    while (reference.history().isRestoringSession())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    tavrix::TavrixStudioStore::EvidenceMap map;
    for (auto& result : sessionStore->evidence(ids).results)
        if (result.link) map.emplace(result.taskID, std::move(*result.link));
    // Waits, mostly asleep, until the save and the evidence read have landed.
    const auto settle = [&store] {
        while (store.history().isSavingSession() || QThreadPool::globalInstance()->activeThreadCount() > 0) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        QCoreApplication::processEvents();
    };

    double switchSeconds = 0;
    double mapSeconds = 0;
    bool second = true;
    // Flows whose record and shown evidence did not change are kept; going through a map with no
    // evidence first makes the timed projection build every flow, as the restoration's does.
    const tavrix::TavrixStudioStore::EvidenceMap none;
    for (auto _ : state) {
        reference.projectSavedTasks(none);
        double began = tavrix::bench::threadSeconds();
        reference.projectSavedTasks(map);
        mapSeconds += tavrix::bench::threadSeconds() - began;

        began = tavrix::bench::threadSeconds();
        store.selectChatSession(second ? "session-b" : "session-a");
        settle();
        const double elapsed = tavrix::bench::threadSeconds() - began;
        switchSeconds += elapsed;
        state.SetIterationTime(elapsed);
        second = !second;
    }
    if (store.turns().size() != static_cast<std::size_t>(kTasks)) state.SkipWithError("turns missing");
    state.counters["ratio"] = switchSeconds / mapSeconds;
    state.counters["tasks"] = kTasks;
}

BENCHMARK(BM_SwitchConversation)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

namespace {
// The goals the header states, judged on each run's counters.
[[maybe_unused]] const bool goalsJudged = tavrix::bench::goalOnCounter("BM_SwitchConversation", "ratio", 1.5);
} // namespace

int main(int argc, char** argv) {
    // The store answers its background read through the application's event loop.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    tavrix::bench::runSelected();
    return tavrix::bench::finish();
}
