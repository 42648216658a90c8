// The self-healing ledger page over 10,000 events: publishing the list until the count reads
// "10000/10000", and one search keystroke until the count answers, beside a plain QListView over
// a QStringListModel given the same titles (all of them, then those the search keeps) in the same
// iteration. The "ratio" counters are page time / list view time. Goal: a keystroke within
// 300 ms. Runs offscreen; the Studio store lives in a scratch folder that is removed.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_StudioLedgerView
//   build/release/bench/tavrix_bench_StudioLedgerView
#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "app/archive/SelfHealingLedgerStore.hpp"
#include "app/archive/StudioSelfHealingLedgerView.hpp"
#include "app/base/TavrixUserDefaults.hpp"
#include "app/store/TavrixStudioStore.hpp"

#include <QApplication>
#include <QListView>
#include <QStringListModel>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kEvents = 10'000;

std::vector<tavrix::SelfHealingEvent> ledger() {
    std::vector<tavrix::SelfHealingEvent> events;
    for (int index = 0; index < kEvents; ++index) {
        tavrix::SelfHealingEvent event;
        event.eventId = "heal-" + std::to_string(index);
        event.timestamp = "2026-12-01T00:00:00Z";
        event.faultCategory = index % 3 == 0 ? "AUTH" : index % 3 == 1 ? "DISK" : "GENERIC";
        event.rpdPatternId = "RPD-" + std::to_string(index % 40);
        event.errorSignature = "빌드 캐시 잠금 시간 초과 · worker " + std::to_string(index) + " retried twice";
        event.actionsTaken = {"lock released", "cache rebuilt"};
        events.push_back(std::move(event));
    }
    return events;
}

double seconds(std::chrono::steady_clock::time_point began) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

struct Page {
    tavrix::bench::ScratchFolder scratch{"tavrix-ledger-bench"};
    tavrix::TavrixUserDefaults defaults{scratch.path() / "config"};
    tavrix::TavrixStudioStore studio{std::make_shared<tavrix::NativeStudioSessionStore>(scratch.path() / "studio"),
                                     defaults, false};
};

void settle(tavrix::SelfHealingLedgerStore& store) {
    while (store.isLoading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    QCoreApplication::processEvents();
}

// The page over its own store of `events`, shown and loaded.
struct LoadedPage {
    tavrix::SelfHealingLedgerStore store;
    tavrix::StudioSelfHealingLedgerView view;
    LoadedPage(Page& page, const std::vector<tavrix::SelfHealingEvent>& events)
        : store([&events] { return events; }, false),
          view(page.studio.conversations(), page.studio.navigation(), &store) {
        view.resize(1200, 800);
        view.show();
        store.reloadLedger();
        settle(store);
    }
};

// The reference: a plain list view over `titles`, shown.
struct PlainList {
    QStringListModel strings;
    QListView view;
    explicit PlainList(const QStringList& titles) : strings(titles) {
        view.setModel(&strings);
        view.resize(320, 800);
        view.show();
        QCoreApplication::processEvents();
    }
};

QStringList titlesOf(const std::vector<tavrix::SelfHealingEvent>& events) {
    QStringList titles;
    for (const auto& event : events)
        titles << QString::fromStdString(event.eventId);
    return titles;
}

void BM_LedgerPublish(benchmark::State& state) {
    const auto events = ledger();
    const QStringList titles = titlesOf(events);
    Page page;
    double pageSeconds = 0;
    double referenceSeconds = 0;
    for (auto _ : state) {
        auto began = std::chrono::steady_clock::now();
        {
            const LoadedPage loaded(page, events);
            if (loaded.view.countText() != QStringLiteral("10000/10000"))
                state.SkipWithError("the count did not reach 10000/10000");
        }
        const double elapsed = seconds(began);
        pageSeconds += elapsed;
        state.SetIterationTime(elapsed);

        began = std::chrono::steady_clock::now();
        { const PlainList plain(titles); }
        referenceSeconds += seconds(began);
    }
    state.counters["ratio"] = pageSeconds / referenceSeconds;
    state.counters["events"] = kEvents;
}

void BM_LedgerSearchKeystroke(benchmark::State& state) {
    const auto events = ledger();
    const QStringList titles = titlesOf(events);
    Page page;
    LoadedPage loaded(page, events);
    auto& store = loaded.store;
    auto& view = loaded.view;
    PlainList reference(titles);
    double pageSeconds = 0;
    double referenceSeconds = 0;
    bool narrow = true;
    for (auto _ : state) {
        // One keystroke: "worker 1" narrows the list, deleting it widens it again.
        const QString query = narrow ? QStringLiteral("worker 1") : QString();
        auto began = std::chrono::steady_clock::now();
        store.setSearchQuery(query);
        QCoreApplication::processEvents();
        const double elapsed = seconds(began);
        pageSeconds += elapsed;
        state.SetIterationTime(elapsed);
        if (!narrow && view.countText() != QStringLiteral("10000/10000")) state.SkipWithError("the count is wrong");

        began = std::chrono::steady_clock::now();
        QStringList kept;
        for (int index = 0; index < kEvents; ++index)
            if (query.isEmpty() ||
                QString::fromStdString(events[static_cast<std::size_t>(index)].errorSignature).contains(query))
                kept << titles[index];
        reference.strings.setStringList(kept);
        QCoreApplication::processEvents();
        referenceSeconds += seconds(began);
        narrow = !narrow;
    }
    state.counters["ratio"] = pageSeconds / referenceSeconds;
    state.counters["events"] = kEvents;
}

BENCHMARK(BM_LedgerPublish)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LedgerSearchKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

namespace {
// The goals the header states, judged on each run's counters.
[[maybe_unused]] const bool goalsJudged = tavrix::bench::goalOnCounter("BM_LedgerSearchKeystroke", "real_ms", 300);
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    tavrix::bench::runSelected();
    return tavrix::bench::finish();
}
