// The inspector's concept tab over a dictionary of 5,000 entries: the tab built, shown with all
// 5,000 particles as chips (only those near the visible part are made) and scrolled to the last
// chip, beside a QListView in icon mode over the same terms, built, shown and scrolled to its end
// in the same iteration. The "ratio" counter is concept tab time / list view time (goal: <= 2).
// Runs offscreen; the dictionary and its ledger live in a scratch folder removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_StudioConceptChips
//   build/release/bench/tavrix_bench_StudioConceptChips
#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "app/store/TavrixConnotationEngine.hpp"
#include "app/studio/inspector/StudioInspectorView.hpp"
#include "runtime/dictionary/AgentDictionaryStore.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <QApplication>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringListModel>
#include <benchmark/benchmark.h>
#include <chrono>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kParticles = 5'000;

tavrix::bench::ScratchFolder& scratch() {
    static tavrix::bench::ScratchFolder folder("tavrix-bench-concept-chips");
    return folder;
}

nlohmann::json entry(int index) {
    const std::string n = std::to_string(index);
    const std::string term = index % 3 == 0 ? "용어 " + n : index % 3 == 1 ? "term-" + n : "RPD.gate." + n;
    return {{"id", "bench." + n},
            {"term", term},
            {"aliases", nlohmann::json::array()},
            {"scope", "bench"},
            {"status", "accepted"},
            {"meaning", "뜻 " + term},
            {"procedure", "절차"},
            {"condition", "조건"},
            {"purpose_rationale", "목적"},
            {"cognitive", ""},
            {"bound_verb", "관찰하다"},
            {"intent_route", "의미"},
            {"state_transition", "candidate -> accepted"},
            {"sources", {"bench"}},
            {"disallowed_meanings", nlohmann::json::array()}};
}

std::unique_ptr<tavrix::AgentDictionaryStore> dictionary() {
    nlohmann::json entries = nlohmann::json::array();
    for (int index = 0; index < kParticles; ++index)
        entries.push_back(entry(index));
    const nlohmann::json document = {
        {"schema", "tavrix.agent-dictionary.v1"},
        {"version", "bench"},
        {"core_verbs", {"통어하다", "기억하다", "조율하다", "관찰하다", "개입하다", "표상하다", "결속하다"}},
        {"intent_routes",
         {{"fact", {"의미", "맥락", "순서", "조건", "근거"}}, {"decision", {"목적", "선택", "중요도", "자신감"}}}},
        {"entries", entries}};
    const fs::path canonical = scratch().path() / "canonical.json";
    tavrix::bench::writeFlushed(canonical, tavrix::PlatformJSON::prettySorted(document));
    return std::make_unique<tavrix::AgentDictionaryStore>(canonical, scratch().path() / "ledger" / "ledger.json");
}

void BM_ShowConceptChipsAndScrollToEnd(benchmark::State& state) {
    tavrix::TavrixConnotationEngine engine(dictionary());
    if (engine.particles().size() != static_cast<std::size_t>(kParticles)) {
        state.SkipWithError("the dictionary did not load");
        return;
    }
    QStringList terms;
    for (const auto& particle : engine.particles())
        terms << QString::fromStdString(particle.term);
    double tabSeconds = 0;
    double referenceSeconds = 0;
    for (auto _ : state) {
        auto began = std::chrono::steady_clock::now();
        {
            tavrix::ConnotationInspectorTab tab(engine);
            tab.resize(330, 800);
            tab.show();
            QCoreApplication::processEvents();
            auto* bar = tab.scrollArea()->verticalScrollBar();
            bar->setValue(bar->maximum());
            QCoreApplication::processEvents();
            const auto& built = tab.chipGrid()->builtChips();
            if (built.empty() || built.rbegin()->first != kParticles - 1)
                state.SkipWithError("the concept tab did not reach its last chip");
            benchmark::DoNotOptimize(bar->value());
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        tabSeconds += elapsed;
        state.SetIterationTime(elapsed);

        began = std::chrono::steady_clock::now();
        {
            QStringListModel strings(terms);
            QListView view;
            view.setViewMode(QListView::IconMode);
            view.setUniformItemSizes(true);
            view.setModel(&strings);
            view.resize(330, 800);
            view.show();
            QCoreApplication::processEvents();
            view.scrollToBottom();
            QCoreApplication::processEvents();
            benchmark::DoNotOptimize(view.verticalScrollBar()->value());
        }
        referenceSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    }
    state.counters["ratio"] = tabSeconds / referenceSeconds;
    state.counters["particles"] = kParticles;
}

BENCHMARK(BM_ShowConceptChipsAndScrollToEnd)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

namespace {
// The goals the header states, judged on each run's counters.
[[maybe_unused]] const bool goalsJudged = tavrix::bench::goalOnCounter("BM_ShowConceptChipsAndScrollToEnd", "ratio", 2);
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    tavrix::bench::runSelected();
    return tavrix::bench::finish();
}
