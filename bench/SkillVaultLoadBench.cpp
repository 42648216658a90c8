// Loading the skill vault over a root of 4,096 small skills: the vault store's whole load (the
// catalog scan on a worker, the plug-in walk, one item per entry with its title and category,
// published in one queued call) followed by a search over the loaded list, beside the catalog
// scan alone over the same tree, in the same iteration. The "ratio" counter is load + search
// time / scan time (goal: at most 1.2). Runs offscreen; the scratch tree is removed at exit.
// It runs three times, and its goal is judged on the median run (a stall of a shared core in
// one run moves the median no more than a quiet run would).
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_SkillVaultLoad
//   build/release/bench/tavrix_bench_SkillVaultLoad
#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "app/archive/SkillVaultStore.hpp"

#include <QApplication>
#include <QEventLoop>
#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace Catalog = tavrix::NativeSkillCatalog;

constexpr int skillCount = 4096;

const tavrix::bench::ScratchFolder& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-vault-bench");
    return folder;
}

std::filesystem::path skillsRoot() { return scratch().path() / "skills"; }

void makeTree() {
    std::filesystem::create_directories(skillsRoot());
    const char* words[] = {"decision", "diagram", "storage", "writer", "guard", "plain"};
    for (int i = 0; i < skillCount; ++i) {
        const std::string name = std::string(words[i % 6]) + "-skill-" + std::to_string(i);
        std::filesystem::create_directory(skillsRoot() / name);
        std::ofstream(skillsRoot() / name / "SKILL.md")
            << "---\nname: " << name << "\ndescription: A small skill used to time the vault load, number " << i
            << ".\n---\n# " << name << "\n\nRead the references before acting.\n";
    }
}

void BM_LoadVaultAndSearch(benchmark::State& state) {
    const tavrix::SkillVaultStore::Sources sources{Catalog::Source::folder(Catalog::Kind::owned, skillsRoot())};
    double loadSeconds = 0;
    double scanSeconds = 0;
    for (auto _ : state) {
        auto began = std::chrono::steady_clock::now();
        {
            tavrix::SkillVaultStore store([&sources] { return sources; }, nullptr, nullptr, false);
            // Sleeps in the event loop until the load publishes, leaving the processor to the scan.
            QEventLoop loop;
            QObject::connect(&store, &tavrix::SkillVaultStore::isLoadingChanged, &loop, [&] {
                if (!store.isLoading()) loop.quit();
            });
            store.reloadSkills();
            loop.exec();
            store.setSearchQuery(QStringLiteral("  Diagram "));
            const auto found = store.filteredSkills();
            benchmark::DoNotOptimize(found.size());
            if (store.skills().size() != skillCount || found.size() != skillCount / 6 + 1)
                state.SkipWithError("the vault did not load every skill");
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        loadSeconds += elapsed;
        state.SetIterationTime(elapsed);

        began = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(Catalog::scan(sources).entries.size());
        scanSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    }
    state.counters["ratio"] = loadSeconds / scanSeconds;
    state.counters["skills"] = skillCount;
}

BENCHMARK(BM_LoadVaultAndSearch)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

namespace {
// The goals the header states, judged on each run's counters.
[[maybe_unused]] const bool goalsJudged = tavrix::bench::goalOnCounter("BM_LoadVaultAndSearch", "ratio", 1.2);
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    makeTree();
    tavrix::bench::runSelected();
    return tavrix::bench::finish();
}
