// The GUI thread's work that could grow with the saved tasks, in the whole Studio window (top bar,
// stage, rail and inspector on) over 1,000 saved tasks in two conversations of 500:
//
//   BM_SwitchConversation  a click between the two conversations, until its save has landed and
//                          the new conversation is shown;
//   BM_SendPreparation     a click on 보내기 with a short request typed, until the request waits
//                          for its approval (the run itself starts only once it is approved; the
//                          approval is then cancelled outside the timed part).
//
// Each times the GUI thread's own CPU (the save and the batch evidence read run on workers) and
// prints it against the 50 ms goal ("goal_ms", "within_goal"), beside the same step over 2 saved
// tasks ("ratio" = at 1,000 / at 2: what the saved tasks add). Runs offscreen over temporary data
// and config folders, with a stand-in "codex" on PATH that is never started.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_StudioSavedTasks
//   build/release/bench/tavrix_bench_StudioSavedTasks
#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "StudioBenchSeed.hpp"
#include "app/base/TavrixUserDefaults.hpp"
#include "app/design/TavrixMotion.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/intents/TavrixAppIntentRouter.hpp"
#include "app/shell/NativeAppRuntimeController.hpp"
#include "app/store/TavrixConnotationEngine.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/studio/conversation/StudioDispatchComposer.hpp"
#include "app/studio/conversation/StudioDispatchView.hpp"
#include "app/studio/frame/TavrixStudioMainView.hpp"
#include "runtime/studio/NativeStudioSessionStore.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog> // the conversation page holds its sheets by QPointer
#include <QThreadPool>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tavrix::NativeStudioSessionStore;
using tavrix::NativeStudioTaskRecord;
using tavrix::TavrixStudioStore;

constexpr double kGoalMilliseconds = 50;

const fs::path& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-saved-tasks-bench");
    return folder.path();
}

// The session file of `tasks` saved tasks, alternately in conversations "session-a" and
// "session-b", with "session-a" selected.
void seed(const fs::path& folder, int tasks) {
    fs::remove_all(folder);
    std::vector<NativeStudioTaskRecord> records;
    for (int index = 0; index < tasks; ++index)
        records.push_back(tavrix::bench::savedTask(index));
    (void)NativeStudioSessionStore(folder).save(records, 0, tavrix::bench::twoConversations(records));
}

// Lets the workers' answers land, mostly asleep, until nothing is out and `done` holds.
template <class Done>
void settle(const TavrixStudioStore& store, Done done) {
    while (store.history().isSavingSession() || QThreadPool::globalInstance()->activeThreadCount() > 0 || !done()) {
        QCoreApplication::processEvents();
        // Outside a running event loop, widgets retired with deleteLater go only when asked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The shown window over a store restored from `tasks` saved tasks.
struct Window {
    explicit Window(int tasks)
        : folder(scratch() / ("tasks-" + std::to_string(tasks))), defaults(folder / "config"),
          runtime(tavrix::NativeAppRuntimeController::Steps{}, tavrix::ShellBootstrapState::ready) {
        seed(folder / "studio", tasks);
        TavrixStudioStore::Collaborators collaborators;
        collaborators.taskCoordinator = TavrixStudioStore::defaultTaskCoordinator();
        store = std::make_unique<TavrixStudioStore>(std::make_shared<NativeStudioSessionStore>(folder / "studio"),
                                                    defaults, true, std::move(collaborators));
        settle(*store, [this] { return !store->history().isRestoringSession(); });
        motion.setReduceMotion(true);
        theme = std::make_unique<tavrix::TavrixThemeManager>(defaults);
        view = std::make_unique<tavrix::TavrixStudioMainView>(
            *store, runtime, *theme, tavrix::TavrixStudioMainView::Services{&engine, &router, &motion});
        store->navigation().setRailVisible(true);
        store->navigation().setInspectorVisible(true);
        store->conversations().setActiveModel(tavrix::StudioModelRoute::codex);
        view->resize(1440, 900);
        view->show();
        QObject::connect(store.get(), &TavrixStudioStore::executionNoticeChanged, [this] {
            if (store->executionNotice()) ++notices;
        });
        settle(*store, [] { return true; });
    }
    // The notice shown, if any, for a step that did not finish.
    [[nodiscard]] std::string lastNotice() const {
        return store->executionNotice() ? " (" + *store->executionNotice() + ")" : "";
    }
    [[nodiscard]] bool restored(int tasks) const {
        return store->history().savedTasks().size() == static_cast<std::size_t>(tasks);
    }
    // One click between the conversations, until the other one is shown; GUI thread seconds.
    double switchOnce() {
        const std::string target =
            store->conversations().activeChatSessionId() == "session-a" ? "session-b" : "session-a";
        const double began = tavrix::bench::threadSeconds();
        store->selectChatSession(target);
        settle(*store, [&] { return store->conversations().activeChatSessionId() == target; });
        return tavrix::bench::threadSeconds() - began;
    }
    // One send of a typed request, until it waits for approval; GUI thread seconds, or a
    // negative number when it did not get there. It ends at the approval or at a notice set after
    // the click (the last step's cancellation notice is still shown when it starts).
    double prepareOnce() {
        store->conversations().setComposerDraft("Summarise what changed in the session store this week.");
        QCoreApplication::processEvents();
        auto* send =
            view->findChild<QAbstractButton*>(QString::fromLatin1(tavrix::StudioDispatchComposer::sendIdentifier));
        if (send == nullptr || !send->isEnabled()) return -1;
        const int noticesBefore = notices;
        const double began = tavrix::bench::threadSeconds();
        send->click();
        settle(*store,
               [&] { return store->execution().pendingExecutionApproval().has_value() || notices != noticesBefore; });
        const double elapsed = tavrix::bench::threadSeconds() - began;
        const bool waiting = store->execution().pendingExecutionApproval().has_value();
        store->execution().cancelPendingExecutionApproval();
        settle(*store, [] { return true; });
        return waiting ? elapsed : -1;
    }

    fs::path folder;
    tavrix::TavrixUserDefaults defaults;
    tavrix::TavrixConnotationEngine engine;
    tavrix::TavrixAppIntentRouter router{[] {}};
    tavrix::TavrixMotion motion;
    tavrix::NativeAppRuntimeController runtime;
    std::unique_ptr<TavrixStudioStore> store;
    std::unique_ptr<tavrix::TavrixThemeManager> theme;
    std::unique_ptr<tavrix::TavrixStudioMainView> view;
    // Notices set on the store so far.
    int notices = 0;
};

// Times `step` (GUI thread seconds, negative when it did not get there) at 1,000 saved tasks,
// with the same step at 2 beside it.
template <class Step>
void measure(benchmark::State& state, Step step) {
    Window many(1'000);
    Window few(2);
    if (!many.restored(1'000) || !few.restored(2)) {
        state.SkipWithError("the saved tasks did not restore");
        return;
    }
    double seconds = 0;
    double fewSeconds = 0;
    int steps = 0;
    for (auto _ : state) {
        const double elapsed = step(many);
        const double fewElapsed = step(few);
        if (elapsed < 0 || fewElapsed < 0) {
            state.SkipWithError(("the step did not finish" + many.lastNotice() + few.lastNotice()).c_str());
            return;
        }
        seconds += elapsed;
        fewSeconds += fewElapsed;
        ++steps;
        state.SetIterationTime(elapsed);
    }
    const double milliseconds = seconds * 1000 / steps;
    state.counters["ms_per_step"] = milliseconds;
    state.counters["goal_ms"] = kGoalMilliseconds;
    state.counters["within_goal"] = milliseconds <= kGoalMilliseconds ? 1 : 0;
    state.counters["ratio"] = seconds / fewSeconds;
    state.counters["tasks"] = 1'000;
}

void BM_SwitchConversation(benchmark::State& state) {
    measure(state, [](Window& window) { return window.switchOnce(); });
}

BENCHMARK(BM_SwitchConversation)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SendPreparation(benchmark::State& state) {
    measure(state, [](Window& window) { return window.prepareOnce(); });
}

BENCHMARK(BM_SendPreparation)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

namespace {
// The goals the header states, judged on each run's counters.
[[maybe_unused]] const bool goalsJudged = tavrix::bench::goalOnCounter("BM_", "ms_per_step", 50);
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Everything stays inside the scratch folder; the shared folders are never made. The
    // stand-in codex only has to be found: nothing is approved, so it never runs.
    const auto home = scratch() / "home";
    fs::create_directories(home / "bin");
    {
        std::ofstream codex(home / "bin" / "codex");
        codex << "#!/bin/sh\nexit 0\n";
    }
    fs::permissions(home / "bin" / "codex", fs::perms::owner_all);
    qputenv("HOME", QByteArray::fromStdString(home.string()));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((home / "config").string()));
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((home / "data").string()));
    qputenv("PATH", QByteArray::fromStdString((home / "bin").string() + ":/usr/bin:/bin"));
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    tavrix::bench::runSelected();
    return tavrix::bench::finish();
}
