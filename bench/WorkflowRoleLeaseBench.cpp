// A role lease taken among 128 run checkpoints, beside a floor timed in the same iteration on
// the same files: a plain read of every run file (open, read, close). Taking a lease lists the
// runs and reads each one to find a replacement that supersedes the run, then creates or opens
// and locks the lease file. "ratio" = lease / floor; the goal is at most 3, judged on the median
// of three runs. The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release
//   build/release/bench/tavrix_bench_WorkflowRoleLease
#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/workflow/NativeAgentWorkflowJournal.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int runs = 128;

const tavrix::bench::ScratchFolder& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-lease-bench");
    return folder;
}

double since(Clock::time_point began) { return std::chrono::duration<double>(Clock::now() - began).count(); }

// Reads every run file whole.
double floorRead(const fs::path& folder) {
    const auto began = Clock::now();
    char buffer[65536];
    for (int i = 0; i < runs; ++i) {
        const auto path = folder / ("run-run-" + std::to_string(i) + ".json");
        const tavrix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.valid()) std::abort();
        while (::read(fd.get(), buffer, sizeof buffer) > 0) {
        }
    }
    return since(began);
}

tavrix::NativeAgentWorkflowCheckpoint checkpoint(const std::string& runID) {
    tavrix::NativeAgentWorkflowCheckpoint c;
    c.runID = runID;
    c.goal = "Keep role leases fast";
    tavrix::NativeAgentWorkflowRole role;
    role.id = "writer";
    role.prompt = "Write the change";
    role.skills = {{"style", "Be brief.", tavrix::sha256Hex(std::string_view("Be brief.")), std::nullopt}};
    c.roles.push_back(role);
    c.states[role.id] = "queued";
    return c;
}

void BM_Lease(benchmark::State& state) {
    const fs::path folder = scratch().path() / "journal";
    const tavrix::NativeAgentWorkflowJournal journal(folder);
    if (!fs::exists(folder)) {
        for (int i = 0; i < runs; ++i)
            (void)journal.save(checkpoint("run-" + std::to_string(i)), 0);
    }
    double ours = 0, floor = 0;
    for (auto _ : state) {
        const auto began = Clock::now();
        auto lease = journal.acquireRoleLease("run-64", "writer");
        lease->release();
        const double elapsed = since(began);
        ours += elapsed;
        floor += floorRead(folder);
        state.SetIterationTime(elapsed);
    }
    state.counters["ratio"] = ours / floor;
}

// The goal the header states, judged on the median of the three runs' counters (a step that did
// not run judges nothing).
[[maybe_unused]] const bool goalsJudged = tavrix::bench::goalOnCounter("acquireRoleLease/", "ratio", 3);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("acquireRoleLease/128 runs", BM_Lease)
        ->Repetitions(3)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    tavrix::bench::runSelected();
    return tavrix::bench::finish();
}
