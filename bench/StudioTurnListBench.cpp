// Showing a 1,000-turn conversation and scrolling to its end: the conversation page's turn list
// (bubbles made only near the visible part) beside a plain QListView with word wrap over the
// same texts, both built, shown, filled and scrolled to the last row in the same iteration.
// The "ratio" counter is turn list time / list view time. Runs offscreen; writes no files.
//
//   cmake --preset release && cmake --build --preset release
//   build/release/bench/tavrix_bench_StudioTurnList
#include "BenchSupport.hpp"
#include "app/studio/conversation/StudioConversationModel.hpp"
#include "app/studio/conversation/StudioTurnListView.hpp"

#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>
#include <benchmark/benchmark.h>
#include <chrono>
#include <string>
#include <vector>

namespace {

// Times two widgets in turn on one set of texts that is built once, before the timing loop. Each
// iteration builds, shows, fills and destroys the turn list, then does the same with the reference
// list. Only the first half is handed to the benchmark as the iteration's time; the second is
// summed separately and appears only in the ratio. The widgets need the application object, so
// main creates it before any benchmark runs.
constexpr int kTurns = 1'000;

// Reads nothing and does nothing: the bubbles only need something to call.
class QuietModel final : public tavrix::StudioConversationModel {
  public:
    // The answers here are constants and the actions change nothing, so one model can serve all
    // iterations without carrying state between them.
    std::optional<Approval> pendingExecutionApproval() const override { return std::nullopt; }
    std::optional<std::string> executionNotice() const override { return std::nullopt; }
    std::optional<tavrix::NativeSkillCatalog::Selection> selectedSkillBinding() const override { return std::nullopt; }
    bool isExecuting() const override { return false; }
    std::optional<CheckinSummary> checkinAlertSummary() const override { return std::nullopt; }
    bool approvePendingExecutionApproval(const std::string&) override { return false; }
    void cancelPendingExecutionApproval() override {}
    bool clearSelectedSkill() override { return false; }
    void setActiveToastMessage(std::optional<std::string>) override {}
    void refreshLiveCheckinSummary() override {}
    bool submitPrompt(const std::string&) override { return false; }
};

std::vector<tavrix::StudioTurn> conversation() {
    std::vector<tavrix::StudioTurn> turns;
    for (int index = 0; index < kTurns; ++index) {
        tavrix::StudioTurn turn;
        turn.id = "turn-" + std::to_string(index);
        // Even indexes are the user's, so turn 0 is a request and turn 999, the last row, is a
        // reply.
        turn.isUser = index % 2 == 0;
        turn.text = turn.isUser ? "src/runtime/studio 아래의 저장 경로를 검토하고 실패할 수 있는 곳을 알려 줘 #" +
                                      std::to_string(index)
                                : "세 곳을 찾았습니다. 첫째, 임시 파일 이름이 겹칠 수 있습니다. 둘째, 폴더 동기화가 "
                                  "빠진 경로가 있습니다. 셋째, 잠금을 기다리는 시간이 정해져 있지 않습니다. #" +
                                      std::to_string(index);
        // One second apart, so time order matches row order: turn 0 is at 800,000,000 and turn 999
        // at 800,000,999.
        turn.timestamp = tavrix::fromSecondsSinceReferenceDate(800'000'000.0 + index);
        if (!turn.isUser) turn.routeTarget = "local-qwen";
        turns.push_back(std::move(turn));
    }
    return turns;
}

void BM_ShowConversationAndScrollToEnd(benchmark::State& state) {
    const auto turns = conversation();
    // Converted before the loop, so neither side's time includes turning the texts into QStrings.
    QStringList texts;
    for (const auto& turn : turns)
        texts << QString::fromStdString(turn.text);
    QuietModel model;
    double listSeconds = 0;
    double referenceSeconds = 0;
    for (auto _ : state) {
        auto began = std::chrono::steady_clock::now();
        {
            tavrix::StudioTurnListView list(model);
            list.resize(1000, 700);
            list.show();
            list.setTurns(turns);
            // No event loop is running here, so the posted events must be handled by hand inside
            // the timed part.
            QCoreApplication::processEvents();
            benchmark::DoNotOptimize(list.verticalScrollBar()->value());
            // Nothing here asks the turn list to scroll: it has to be at its end after setTurns
            // and the event pass alone.
            if (list.verticalScrollBar()->value() != list.verticalScrollBar()->maximum())
                state.SkipWithError("the turn list did not reach its end");
        }
        // Read after the block closes, so destroying the widget counts too, as it does for the
        // reference.
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        listSeconds += elapsed;
        state.SetIterationTime(elapsed);

        began = std::chrono::steady_clock::now();
        {
            // Declared before the view, which does not own its model, so that the view is
            // destroyed first.
            QStringListModel strings(texts);
            QListView view;
            view.setWordWrap(true);
            view.setModel(&strings);
            view.resize(1000, 700);
            view.show();
            view.scrollToBottom();
            QCoreApplication::processEvents();
            benchmark::DoNotOptimize(view.verticalScrollBar()->value());
        }
        referenceSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    }
    // A ratio of totals, not a mean of ratios: 2 s against 4 s gives 0.5, and below 1 the turn
    // list is faster.
    state.counters["ratio"] = listSeconds / referenceSeconds;
    state.counters["turns"] = kTurns;
}

// Manual time keeps the reference half out of the reported figure.
BENCHMARK(BM_ShowConversationAndScrollToEnd)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Must precede QApplication, which picks its platform when constructed; a value already set is
    // kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    tavrix::bench::runSelected();
    return tavrix::bench::finish();
}
