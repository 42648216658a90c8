// Reviewing an interrupted publication with the largest plan texts the repair form takes: two
// 8 MiB texts, each one JSON object holding one long string (so the plan reader refuses both),
// given to the repair controller and previewed until its answer is in, beside SHA-256 of the same
// two texts in the same iteration. The "ratio" counter is preview time / hashing time. Goal:
// "ratio" at most 2.
//
// Typing into the repair panel while its two plan editors hold 8 MiB each: one keystroke (a key
// press and release on the source editor) beside one conversion of that editor's text to UTF-8,
// the work a keystroke used to do. The "ratio" counter is keystroke time / conversion time. Goal:
// "ratio" at most 0.1 (a keystroke does not convert the texts).
//
// Runs offscreen; the scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release
//   build/release/bench/tavrix_bench_StudioPublicationRepairPreview
#include "BenchFloors.hpp"
#include "BenchFolder.hpp"
#include "BenchOffscreenApp.hpp"
#include "app/base/TavrixUserDefaults.hpp"
#include "app/studio/store/TavrixStudioStore.hpp"
#include "app/studio/workflow/StudioAgentPublicationRepairController.hpp"
#include "app/studio/workflow/StudioAgentPublicationRepairPanel.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/studio/NativeStudioSessionStore.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTemporaryDir>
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
        while (controller.busy())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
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

// 8 MiB of plan text in lines of 64 bytes, as a pasted plan arrives.
QString largestLines(char fill) {
    using Controller = tavrix::StudioAgentPublicationRepairController;
    std::string text;
    text.reserve(Controller::maximumPlanBytes);
    const std::string line = std::string(63, fill) + "\n";
    while (text.size() + line.size() <= Controller::maximumPlanBytes)
        text += line;
    return QString::fromStdString(text);
}

void BM_KeystrokeBesideLargestTexts(benchmark::State& state) {
    tavrix::TavrixUserDefaults defaults(scratch() / "config-panel");
    tavrix::TavrixStudioStore::Collaborators collaborators;
    collaborators.agentWorkflowJournal = tavrix::NativeAgentWorkflowJournal(scratch() / "agent-workflows-panel");
    collaborators.hostInspection = [] { return std::vector<tavrix::NativeHostIntegrationRow>{}; };
    tavrix::TavrixStudioStore store(std::make_shared<tavrix::NativeStudioSessionStore>(scratch() / "studio-panel"),
                                    defaults, false, std::move(collaborators));
    tavrix::StudioAgentPublicationRepairPanel panel(store);
    panel.resize(800, 900);
    panel.show();
    auto* source = panel.findChild<QPlainTextEdit*>(QStringLiteral("agent-repair.source"));
    auto* candidate = panel.findChild<QPlainTextEdit*>(QStringLiteral("agent-repair.candidate"));
    if (source == nullptr || candidate == nullptr) {
        state.SkipWithError("the plan editors are missing");
        return;
    }
    source->setPlainText(largestLines('s'));
    candidate->setPlainText(largestLines('c'));
    source->setFocus();
    source->moveCursor(QTextCursor::End);
    QCoreApplication::processEvents();

    double keySeconds = 0;
    double convertSeconds = 0;
    int index = 0;
    for (auto _ : state) {
        auto began = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(source->toPlainText().toStdString());
        convertSeconds += secondsSince(began);

        const QString text(QChar(u'a' + index % 26));
        began = std::chrono::steady_clock::now();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + index % 26, Qt::NoModifier, text);
        QApplication::sendEvent(source, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + index % 26, Qt::NoModifier, text);
        QApplication::sendEvent(source, &release);
        const double elapsed = secondsSince(began);
        keySeconds += elapsed;
        state.SetIterationTime(elapsed);
        ++index;
    }
    if (panel.controller().status() != "inputs_changed") state.SkipWithError("a keystroke left the review standing");
    state.counters["ratio"] = keySeconds / convertSeconds;
}

BENCHMARK(BM_KeystrokeBesideLargestTexts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    tavrix::bench::useOffscreenHome(home);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
