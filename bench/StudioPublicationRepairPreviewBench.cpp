// Reviewing an interrupted publication with the largest plans the plan reader takes: a source
// run and its replacement, each a plan of valid roles just under the reader's bound, the
// replacement's run file left under two names as a crash between its link and its unlink leaves
// it; the repair controller previews until its review is in ("reviewed"), beside the least such a
// review must do with the same inputs in the same iteration: read both plans as JSON and hash
// them, and read and hash the run file. The "ratio" counter is preview time / that time.
//
// Typing into the repair panel while its two plan editors hold 8 MiB each: one keystroke (a key
// press and release on the source editor) beside one conversion of that editor's text to UTF-8,
// the work a keystroke used to do. The "ratio" counter is keystroke time / conversion time. Goal:
// "ratio" at most 0.1 (a keystroke does not convert the texts).
//
// Either stops with an error (and the program exits 1) when its step did not complete. Runs
// offscreen; the scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release
//   build/release/bench/tavrix_bench_StudioPublicationRepairPreview
#include "BenchFloors.hpp"
#include "BenchFolder.hpp"
#include "BenchOffscreenApp.hpp"
#include "BenchSupport.hpp"
#include "app/base/TavrixUserDefaults.hpp"
#include "app/store/TavrixStudioStore.hpp"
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
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tavrix::bench::secondsSince;

const fs::path& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-repair-preview-bench");
    return folder.path();
}

using nlohmann::json;

// A role the plan reader takes: a prompt of `promptBytes`, one skill, an acceptance criterion
// and a risk policy, after the role before it.
tavrix::NativeAgentWorkflowRole planRole(int index, std::size_t promptBytes) {
    json conditions = json::object();
    for (const auto signal : tavrix::NativeAgentRisk::allSignals)
        conditions[std::string(tavrix::NativeAgentRisk::text(signal))] = {{"action", "hold"},
                                                                          {"expected_state", "held"}};
    tavrix::NativeAgentWorkflowRole role;
    role.id = "role-" + std::to_string(index);
    role.prompt = std::string(promptBytes, static_cast<char>('a' + index % 26));
    if (index > 0) role.dependencies = {"role-" + std::to_string(index - 1)};
    const std::string instructions = "Be brief.";
    role.skills = {{"style", instructions, tavrix::sha256Hex(instructions), std::nullopt}};
    role.acceptance = std::vector{tavrix::NativeAgentAcceptanceCriterion::fromJSON({{"criterion_id", "c1"},
                                                                                    {"artifact_id", "report"},
                                                                                    {"expected", 3},
                                                                                    {"rule", "exact_json"},
                                                                                    {"evidence_source", "stdout"},
                                                                                    {"author", "alice"},
                                                                                    {"version", "1"}})};
    role.riskPolicy = tavrix::NativeAgentRiskPolicy::fromJSON({{"effects", {"read"}},
                                                               {"data_classification", "private"},
                                                               {"stop_conditions", conditions},
                                                               {"recovery_owner", "operator"},
                                                               {"retry_policy", "never"}});
    return role;
}

std::string planText(const std::string& runID, const std::vector<tavrix::NativeAgentWorkflowRole>& roles) {
    json list = json::array();
    for (const auto& role : roles)
        list.push_back(role.toJSON());
    return json{
        {"schema", "tavrix.agent_workflow_plan.v1"}, {"runID", runID}, {"goal", "Fix the login bug"}, {"roles", list}}
        .dump();
}

// As many roles with the longest prompts as keep both plans under the plan reader's bound.
std::vector<tavrix::NativeAgentWorkflowRole> largestRoles() {
    constexpr std::size_t promptBytes = tavrix::NativeAgentWorkflowPlanDraft::maximumPromptBytes;
    std::vector<tavrix::NativeAgentWorkflowRole> roles;
    while (roles.size() < tavrix::NativeAgentWorkflowPlan::maximumRoles) {
        roles.push_back(planRole(static_cast<int>(roles.size()), promptBytes));
        if (planText("run-2", roles).size() > tavrix::NativeAgentWorkflowPlan::maximumBytes) {
            roles.pop_back();
            break;
        }
    }
    return roles;
}

std::string fileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void BM_PreviewLargestTexts(benchmark::State& state) {
    // A journal of its own for each run of the benchmark (the library runs it more than once).
    static int runs = 0;
    const fs::path journalFolder = scratch() / ("agent-workflows-" + std::to_string(++runs));
    fs::create_directories(journalFolder);
    fs::permissions(journalFolder, fs::perms::owner_all);
    const tavrix::NativeAgentWorkflowJournal journal(journalFolder);
    const auto roles = largestRoles();
    const std::string source = planText("run-1", roles);
    const std::string candidate = planText("run-2", roles);
    const std::string leaf = ".workflow-0123abcd-4567-89ab-cdef-0123456789ab.tmp";
    std::int64_t revision = 0;
    try {
        // The source run's checkpoint, every role queued.
        tavrix::NativeAgentWorkflowCheckpoint checkpoint;
        checkpoint.runID = "run-1";
        checkpoint.goal = "Fix the login bug";
        checkpoint.roles = roles;
        for (const auto& role : roles)
            checkpoint.states[role.id] = "queued";
        revision = journal.save(checkpoint, 0);
    } catch (const std::exception& error) {
        state.SkipWithError((std::string("the source run could not be saved: ") + error.what()).c_str());
        return;
    }

    tavrix::TavrixUserDefaults defaults(scratch() / ("config-" + std::to_string(runs)));
    tavrix::TavrixStudioStore::Collaborators collaborators;
    collaborators.agentWorkflowJournal = journal;
    collaborators.hostInspection = [] { return std::vector<tavrix::NativeHostIntegrationRow>{}; };
    tavrix::TavrixStudioStore store(
        std::make_shared<tavrix::NativeStudioSessionStore>(scratch() / ("studio-" + std::to_string(runs))), defaults,
        false, std::move(collaborators));
    // The store lists the saved runs once it is made; that list is read before the publication
    // is interrupted (a run file under two names is refused by every listing until repaired).
    for (int turn = 0; turn < 4000 && store.workflow().savedAgentWorkflowRunIDs().empty(); ++turn)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    try {
        // Its replacement registered, and the replacement's file left under its temporary name too.
        const auto sourceBytes = tavrix::toBytes(source);
        const auto review =
            tavrix::NativeAgentWorkflowReplacementReview::reviewReplacement(
                sourceBytes, tavrix::sha256Hex(tavrix::ByteView(sourceBytes)), tavrix::toBytes(candidate))
                .boundToCheckpoint(revision);
        (void)journal.registerReplacement(sourceBytes, tavrix::toBytes(candidate), review);
    } catch (const std::exception& error) {
        state.SkipWithError((std::string("the interrupted publication could not be made: ") + error.what()).c_str());
        return;
    }
    const fs::path runFile = journalFolder / "run-run-2.json";
    if (::link(runFile.c_str(), (journalFolder / leaf).c_str()) != 0) {
        state.SkipWithError("the interrupted publication could not be made: no second name");
        return;
    }
    tavrix::StudioAgentPublicationRepairController controller(store.workflow());
    controller.setSourceRevision(std::to_string(revision));
    controller.setTemporaryLeaf(leaf);

    double previewSeconds = 0;
    double referenceSeconds = 0;
    for (auto _ : state) {
        auto began = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(json::parse(source));
        benchmark::DoNotOptimize(json::parse(candidate));
        benchmark::DoNotOptimize(tavrix::sha256Hex(tavrix::asBytes(source)));
        benchmark::DoNotOptimize(tavrix::sha256Hex(tavrix::asBytes(candidate)));
        benchmark::DoNotOptimize(tavrix::sha256Hex(tavrix::asBytes(fileBytes(runFile))));
        referenceSeconds += secondsSince(began);

        controller.setSourceJSON(source);
        controller.setCandidateJSON(candidate);
        began = std::chrono::steady_clock::now();
        controller.preview();
        while (controller.busy())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double elapsed = secondsSince(began);
        previewSeconds += elapsed;
        state.SetIterationTime(elapsed);
        if (controller.status() != "reviewed") {
            state.SkipWithError(("the review did not complete: " + controller.status()).c_str());
            return;
        }
    }
    state.counters["ratio"] = previewSeconds / referenceSeconds;
    state.counters["plan_bytes"] = static_cast<double>(source.size());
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
    tavrix::StudioAgentPublicationRepairPanel panel(store.workflow());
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

namespace {
// The goals the header states, judged on each run's counters.
[[maybe_unused]] const bool goalsJudged = tavrix::bench::goalOnCounter("BM_KeystrokeBesideLargestTexts", "ratio", 0.1);
} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    tavrix::bench::useOffscreenHome(home);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    tavrix::bench::runSelected();
    return tavrix::bench::finish();
}
