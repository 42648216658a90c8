// The background-process page at 1,000 processes, shown at 1280×800: the GUI thread's time for one
// refresh, from the manager publishing a scan to the process list painted again, with 50 CPU
// figures changed, one process ended and one started per scan (the scan itself runs on a worker
// and is not timed). Beside it the reference: a bare QListView over a QStringListModel of the same
// 1,000 names, its rows replaced and painted. The "ms" counter is the page's GUI time per refresh
// (wall clock), "cpu_ms" the GUI thread's own processor time over the same span (what a busy
// machine's other work cannot inflate), "goal_ms" the goal beside them (at most 16, one frame),
// "ratio" page time / reference time.
//
// Runs offscreen; the scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_BackgroundProcessPage
//   build/release/bench/tavrix_bench_BackgroundProcessPage
#include "BenchFloors.hpp"
#include "BenchFolder.hpp"
#include "BenchOffscreenApp.hpp"
#include "BenchSupport.hpp"
#include "app/background/StudioBackgroundProcessView.hpp"
#include "app/background/TavrixBackgroundProcessManager.hpp"

#include <QApplication>
#include <QListView>
#include <QStringListModel>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using tavrix::bench::secondsSince;

constexpr int processCount = 1000;
constexpr double kGoalMilliseconds = 16;

// The calling thread's processor time in seconds.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

const fs::path& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-background-page-bench");
    return folder.path();
}

// The listing of scan `round`: 1,000 processes, 50 of them with a new CPU figure, the oldest gone
// and a new one started.
std::string listing(int round) {
    std::string text = "  PID  PPID %CPU %MEM   RSS STAT COMMAND\n";
    for (int i = round; i < processCount + round; ++i) {
        const int pid = 10000 + i;
        const bool busy = (i + round) % 20 == 0;
        text += std::to_string(pid) + " 40 " + (busy ? std::to_string(round % 90) + ".5" : "0.0") + " 0.1 " +
                std::to_string(20480 + (processCount - i % processCount) * 16) +
                " S /usr/bin/node /opt/worker/server.js --port " + std::to_string(pid) + " --env {\"A\":\"" +
                std::string(120, 'a') + "\"}\n";
    }
    return text;
}

tavrix::TavrixBackgroundProcessManager::Options options() {
    const fs::path ps = scratch() / "ps";
    tavrix::bench::writeFlushed(ps, "#!/bin/sh\ncat '" + (scratch() / "listing").string() + "'\n");
    fs::permissions(ps, fs::perms::owner_all);
    tavrix::TavrixBackgroundProcessManager::Options o;
    o.setup.psExecutable = ps;
    o.setup.systemctlExecutable = "/bin/false";
    o.setup.unitFolder = scratch() / "units";
    o.setup.processFacts = [](std::int32_t) { return std::optional<tavrix::BackgroundProcessFacts>{}; };
    return o;
}

void BM_RefreshThousandProcesses(benchmark::State& state) {
    tavrix::bench::writeFlushed(scratch() / "listing", listing(0));
    tavrix::TavrixBackgroundProcessManager manager(options());
    // Connected before the page's own slots, so it marks the start of the GUI work of a publish.
    std::chrono::steady_clock::time_point began;
    double beganThread = 0;
    QObject::connect(&manager, &tavrix::TavrixBackgroundProcessManager::processesChanged, &manager, [&] {
        began = std::chrono::steady_clock::now();
        beganThread = threadSeconds();
    });
    bool published = false;
    tavrix::StudioBackgroundProcessView page(manager, nullptr);
    QObject::connect(&manager, &tavrix::TavrixBackgroundProcessManager::refreshed, &manager,
                     [&published] { published = true; });
    page.resize(1280, 800);
    page.show();
    manager.stopAutoRefresh();
    const auto waitForScan = [&] {
        while (!published)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        published = false;
    };
    waitForScan();
    QCoreApplication::processEvents();
    if (page.processModel().rowCount() != processCount) {
        state.SkipWithError("the page does not list the thousand processes");
        return;
    }

    QStringListModel referenceModel;
    QListView reference;
    reference.setUniformItemSizes(true);
    reference.setModel(&referenceModel);
    reference.resize(1280, 800);
    reference.show();

    int round = 0;
    double pageSeconds = 0;
    double pageThreadSeconds = 0;
    double referenceSeconds = 0;
    for (auto _ : state) {
        ++round;
        tavrix::bench::writeFlushed(scratch() / "listing", listing(round));
        manager.refresh();
        waitForScan();
        page.processList()->viewport()->repaint();
        const double elapsed = secondsSince(began);
        pageThreadSeconds += threadSeconds() - beganThread;
        pageSeconds += elapsed;
        state.SetIterationTime(elapsed);

        QStringList names;
        names.reserve(processCount);
        for (const auto& record : manager.processes())
            names.push_back(QString::fromStdString(record.name + " " + record.command));
        const auto referenceBegan = std::chrono::steady_clock::now();
        referenceModel.setStringList(names);
        reference.viewport()->repaint();
        referenceSeconds += secondsSince(referenceBegan);
    }
    if (page.processModel().rowCount() != processCount) state.SkipWithError("rows were lost on the way");
    state.counters["ms"] = 1000 * pageSeconds / static_cast<double>(state.iterations());
    state.counters["cpu_ms"] = 1000 * pageThreadSeconds / static_cast<double>(state.iterations());
    state.counters["goal_ms"] = kGoalMilliseconds;
    state.counters["ratio"] = pageSeconds / referenceSeconds;
}

BENCHMARK(BM_RefreshThousandProcesses)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

namespace {
// The goals the header states, judged on each run's counters.
[[maybe_unused]] const bool goalsJudged = tavrix::bench::goalOnCounter("BM_RefreshThousandProcesses", "cpu_ms", 16);
} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    tavrix::bench::useOffscreenHome(home);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    tavrix::bench::runSelected();
    return tavrix::bench::finish();
}
