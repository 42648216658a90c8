// Typing into the conversation composer with the whole Studio window around it: 2,000
// characters typed key by key into "tavrix.studio.chat.draft" of a shown TavrixStudioMainView
// (top bar, stage, rail and inspector on), beside the same typing into a lone StudioDispatchView
// of the size the page has inside that window, over the same kind of store. Every key press is one event through the
// editor, the store's composerDraft and whatever listens to it. The "ratio" counter is window time / lone page time
// (goal: at most 1.2). Runs offscreen over temporary data and config folders.
// It runs three times, and its goal is judged on the median run (a stall of a shared core in
// one run moves the median no more than a quiet run would).
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_StudioWindowTyping
//   build/release/bench/tavrix_bench_StudioWindowTyping
#include "BenchOffscreenApp.hpp"
#include "BenchSupport.hpp"
#include "app/base/TavrixUserDefaults.hpp"
#include "app/design/TavrixMotion.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/intents/TavrixAppIntentRouter.hpp"
#include "app/shell/NativeAppRuntimeController.hpp"
#include "app/store/TavrixConnotationEngine.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/studio/conversation/StudioDispatchView.hpp"
#include "app/studio/frame/CognitiveDecisionLayoutView.hpp"
#include "app/studio/frame/TavrixStudioMainView.hpp"
#include "runtime/studio/NativeStudioSessionStore.hpp"

#include <QApplication>
#include <QDialog> // the conversation page holds its sheets by QPointer
#include <QKeyEvent>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <memory>

namespace {

constexpr int kCharacters = 2'000;
constexpr const char* kDraftIdentifier = "tavrix.studio.chat.draft";

// Types kCharacters letters into the editor found under `root`; seconds taken.
double typeInto(QWidget& root, benchmark::State& state) {
    auto* editor = root.findChild<QWidget*>(QString::fromLatin1(kDraftIdentifier));
    if (editor == nullptr) {
        state.SkipWithError("the composer editor is missing");
        return 0;
    }
    editor->setFocus();
    const auto began = std::chrono::steady_clock::now();
    for (int index = 0; index < kCharacters; ++index) {
        const QString text(QChar(u'a' + index % 26));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + index % 26, Qt::NoModifier, text);
        QApplication::sendEvent(editor, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + index % 26, Qt::NoModifier, text);
        QApplication::sendEvent(editor, &release);
        if (index % 50 == 0) QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

struct Studio {
    explicit Studio(const QString& root)
        : defaults(std::filesystem::path(root.toStdString()) / "config"),
          store(
              std::make_shared<tavrix::NativeStudioSessionStore>(std::filesystem::path(root.toStdString()) / "studio"),
              defaults, false) {}
    tavrix::TavrixUserDefaults defaults;
    tavrix::TavrixStudioStore store;
};

void BM_TypeTwoThousandCharacters(benchmark::State& state) {
    tavrix::TavrixConnotationEngine engine;
    tavrix::TavrixAppIntentRouter router([] {});
    tavrix::TavrixMotion motion;
    motion.setReduceMotion(true);
    tavrix::NativeAppRuntimeController runtime(tavrix::NativeAppRuntimeController::Steps{},
                                               tavrix::ShellBootstrapState::ready);
    double windowSeconds = 0;
    double pageSeconds = 0;
    QSize stageSize(1440, 852);
    for (auto _ : state) {
        {
            QTemporaryDir folder;
            Studio studio(folder.path());
            tavrix::TavrixThemeManager theme(studio.defaults);
            tavrix::TavrixStudioMainView window(studio.store, runtime, theme,
                                                tavrix::TavrixStudioMainView::Services{&engine, &router, &motion});
            studio.store.navigation().setRailVisible(true);
            studio.store.navigation().setInspectorVisible(true);
            window.resize(1440, 900);
            window.show();
            QCoreApplication::processEvents();
            // The lone page gets the size the page has inside the window, so both wrap alike.
            stageSize = window.layoutView()->size();
            const double seconds = typeInto(window, state);
            if (studio.store.conversations().composerDraft().size() != static_cast<std::size_t>(kCharacters))
                state.SkipWithError("the window's draft did not take every key");
            windowSeconds += seconds;
            state.SetIterationTime(seconds);
        }
        {
            QTemporaryDir folder;
            Studio studio(folder.path());
            tavrix::StudioDispatchView page(studio.store, engine);
            page.resize(stageSize);
            page.show();
            QCoreApplication::processEvents();
            pageSeconds += typeInto(page, state);
            if (studio.store.conversations().composerDraft().size() != static_cast<std::size_t>(kCharacters))
                state.SkipWithError("the lone page's draft did not take every key");
        }
    }
    state.counters["ratio"] = windowSeconds / pageSeconds;
    state.counters["characters"] = kCharacters;
}

BENCHMARK(BM_TypeTwoThousandCharacters)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

namespace {
// The goals the header states, judged on each run's counters.
[[maybe_unused]] const bool goalsJudged = tavrix::bench::goalOnCounter("BM_TypeTwoThousandCharacters", "ratio", 1.2);
} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    tavrix::bench::useOffscreenHome(home);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    tavrix::bench::runSelected();
    return tavrix::bench::finish();
}
