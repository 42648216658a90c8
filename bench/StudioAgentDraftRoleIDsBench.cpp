// Reading the role ids of an agent workflow plan draft after an edit: the draft controller's
// roleIDs read ten times after one change of a 256 KiB draft of 128 roles (as the sheet reads it
// for every control that depends on the selected role), beside one draftRoleIDs call on the same
// bytes in the same iteration. The "ratio" counter is controller time / one-call time. Goal:
// "ratio" at most 1.2. The scratch folder is removed at exit.
// It runs three times, and its goal is judged on the median run (a stall of a shared core in
// one run moves the median no more than a quiet run would).
//
//   cmake --preset release && cmake --build --preset release
//   build/release/bench/tavrix_bench_StudioAgentDraftRoleIDs
#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "app/base/TavrixUserDefaults.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/studio/workflow/StudioAgentSkillDraftController.hpp"
#include "runtime/studio/NativeStudioSessionStore.hpp"
#include "runtime/workflow/NativeAgentWorkflowPlanDraft.hpp"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kRoles = 128;
constexpr int kReads = 10;

const fs::path& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-draft-roles-bench");
    return folder.path();
}

// 128 roles, each a prompt and one skill, filling the draft to just under 256 KiB.
std::string draft(const std::string& goal) {
    nlohmann::json roles = nlohmann::json::array();
    for (int index = 0; index < kRoles; ++index) {
        const std::string id = "role-" + std::to_string(index);
        roles.push_back(
            {{"id", id},
             {"prompt", "Review part " + std::to_string(index) + " of the change."},
             {"provider", "codex"},
             {"skills", nlohmann::json::array({{{"id", "style"}, {"instructions", std::string(1'900, 'x')}}})}});
    }
    return nlohmann::json{
        {"schema", "tavrix.agent_workflow_plan.v1"}, {"runID", "run-1"}, {"goal", goal}, {"roles", roles}}
        .dump();
}

double secondsSince(std::chrono::steady_clock::time_point began) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

void BM_RoleIDsAfterEdit(benchmark::State& state) {
    tavrix::TavrixUserDefaults defaults(scratch() / "config");
    tavrix::TavrixStudioStore::Collaborators collaborators;
    collaborators.agentWorkflowJournal = tavrix::NativeAgentWorkflowJournal(scratch() / "agent-workflows");
    collaborators.hostInspection = [] { return std::vector<tavrix::NativeHostIntegrationRow>{}; };
    tavrix::TavrixStudioStore store(std::make_shared<tavrix::NativeStudioSessionStore>(scratch() / "studio"), defaults,
                                    false, std::move(collaborators));
    const std::string first = draft("Fix the login bug");
    const std::string second = draft("Fix the login bug!");
    if (second.size() > 262'144) {
        state.SkipWithError("the draft is over the journal's limit");
        return;
    }
    tavrix::StudioAgentSkillDraftController controller(store, first, std::nullopt);

    double controllerSeconds = 0;
    double referenceSeconds = 0;
    bool flip = false;
    std::size_t seen = 0;
    for (auto _ : state) {
        const std::string& text = flip ? first : second;
        flip = !flip;
        auto began = std::chrono::steady_clock::now();
        const auto ids = tavrix::NativeAgentWorkflowPlanDraft::draftRoleIDs(tavrix::asBytes(text));
        referenceSeconds += secondsSince(began);
        benchmark::DoNotOptimize(ids);

        began = std::chrono::steady_clock::now();
        controller.setText(text);
        for (int read = 0; read < kReads; ++read)
            seen += controller.roleIDs().size();
        const double elapsed = secondsSince(began);
        controllerSeconds += elapsed;
        state.SetIterationTime(elapsed);
    }
    if (seen != static_cast<std::size_t>(kRoles * kReads) * state.iterations()) state.SkipWithError("roles missing");
    state.counters["ratio"] = controllerSeconds / referenceSeconds;
    state.counters["bytes"] = static_cast<double>(second.size());
}

BENCHMARK(BM_RoleIDsAfterEdit)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

namespace {
// The goals the header states, judged on each run's counters.
[[maybe_unused]] const bool goalsJudged = tavrix::bench::goalOnCounter("BM_RoleIDsAfterEdit", "ratio", 1.2);
} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    tavrix::bench::runSelected();
    return tavrix::bench::finish();
}
