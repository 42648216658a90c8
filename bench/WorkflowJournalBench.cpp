// The workflow journal's checkpoint save at about 10 KiB and 1 MiB, each beside a floor timed in
// the same iteration on the same disk: a plain durable replacement of a file of the same size
// (write, fsync, rename, folder fsync). A save also takes the journal lock, reads the current
// file, encodes and digests the checkpoint and reads the new file back. "ratio" = save / floor;
// the goal is at most 2. Each save records a change, as a run's saves do: most of a run's saves
// change a role's state or the stop flag, which lie at the end of the checkpoint's text, and that
// is the case the goal is for. A save over text that changes at its very front (the first stored
// completion) hashes the whole text twice; it is timed too, for comparison, without a goal.
// "save_steady" at 100, 1,000 and 10,000 records (roles, each with its state and its stored
// completion, of a few hundred bytes): saves of one run that flip its stop flag, each beside its
// floor timed in the same iteration, a flushed rewrite of the same bytes; "ratio" = save / floor,
// goal <= 3 at every size, and the ratio's growth from 1,000 to 10,000 records, goal <= 1.5.
// The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release
//   build/release/bench/tavrix_bench_WorkflowJournal
#include "BenchFloors.hpp"
#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/workflow/NativeAgentWorkflowJournal.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const tavrix::bench::ScratchFolder& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-journal-bench");
    return folder;
}

double since(Clock::time_point began) { return std::chrono::duration<double>(Clock::now() - began).count(); }

double floorRewrite(const fs::path& folder, const std::string& bytes) {
    const auto began = Clock::now();
    const tavrix::UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int fd = ::openat(directory.get(), ".floor.tmp", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0) {
        std::abort();
    }
    tavrix::UniqueFd(fd).reset();
    if (::renameat(directory.get(), ".floor.tmp", directory.get(), "floor") != 0 || ::fsync(directory.get()) != 0) {
        std::abort();
    }
    return since(began);
}

// A checkpoint of about `bytes` bytes: eight roles with long prompts and their completions.
tavrix::NativeAgentWorkflowCheckpoint checkpoint(std::size_t bytes) {
    tavrix::NativeAgentWorkflowCheckpoint c;
    c.runID = "bench-run";
    c.goal = "Keep the journal fast";
    const std::size_t share = bytes / 16;
    for (int i = 0; i < 8; ++i) {
        tavrix::NativeAgentWorkflowRole role;
        role.id = "role-" + std::to_string(i);
        role.prompt = std::string(share, 'p') + " src/role/" + std::to_string(i);
        if (i > 0) role.dependencies = {"role-" + std::to_string(i - 1)};
        c.roles.push_back(role);
        c.states[role.id] = "succeeded";
        tavrix::NativeStudioTaskCompletion completion;
        completion.text = std::string(share, 't');
        completion.provider = "codex";
        completion.state = "succeeded";
        completion.taskID = "agent-bench-run-" + role.id;
        c.completions.emplace(role.id, tavrix::NativeAgentWorkflowStoredCompletion(completion));
    }
    return c;
}

std::map<std::string, double> ratios;

// Where each save changes the checkpoint.
enum class Change { atEnd, atFront };

void save(benchmark::State& state, Change where) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::string label = std::to_string(size) + (where == Change::atFront ? " front" : "");
    const fs::path folder = scratch().path() / ("save-" + std::to_string(size) + "-" + std::to_string(int(where)));
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    const tavrix::NativeAgentWorkflowJournal journal(folder);
    auto cp = checkpoint(size);
    // The function runs more than once per size: go on from what an earlier run saved.
    const auto saved = journal.load(cp.runID);
    std::int64_t revision = saved ? saved->revision : journal.save(cp, 0);
    double ours = 0, floor = 0;
    std::string stored;
    for (auto _ : state) {
        if (where == Change::atEnd) {
            cp.stopped = !cp.stopped;
        } else {
            auto& text = cp.completions.begin()->second.text;
            text[0] = text[0] == 't' ? 'u' : 't';
        }
        const auto began = Clock::now();
        revision = journal.save(cp, revision);
        const double elapsed = since(began);
        ours += elapsed;
        if (stored.empty()) stored = std::string(fs::file_size(folder / "run-bench-run.json"), 'x');
        floor += floorRewrite(folder, stored);
        state.SetIterationTime(elapsed);
    }
    state.counters["bytes"] = static_cast<double>(stored.size());
    state.counters["ratio"] = ours / floor;
    ratios[label] = ours / floor;
}

// A checkpoint of `records` roles, each with a short prompt, its state and its completion.
tavrix::NativeAgentWorkflowCheckpoint checkpointOf(int records) {
    tavrix::NativeAgentWorkflowCheckpoint c;
    c.runID = "bench-run";
    c.goal = "Keep the journal fast";
    for (int i = 0; i < records; ++i) {
        tavrix::NativeAgentWorkflowRole role;
        role.id = "role-" + std::to_string(i);
        role.prompt = "Check the change set " + std::to_string(i) + " under src/role/" + std::to_string(i % 97);
        if (i > 0) role.dependencies = {"role-" + std::to_string(i - 1)};
        c.roles.push_back(role);
        c.states[role.id] = "succeeded";
        tavrix::NativeStudioTaskCompletion completion;
        completion.text = "Checked; nothing to change in part " + std::to_string(i) + ".";
        completion.provider = "codex";
        completion.state = "succeeded";
        completion.taskID = "agent-bench-run-" + role.id;
        c.completions.emplace(role.id, tavrix::NativeAgentWorkflowStoredCompletion(completion));
    }
    return c;
}

tavrix::bench::FloorFigures steadyFigures("save_steady", "records", "a flushed rewrite");

void BM_SaveSteady(benchmark::State& state) {
    const int records = static_cast<int>(state.range(0));
    const fs::path folder = scratch().path() / ("steady-" + std::to_string(records));
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    const tavrix::NativeAgentWorkflowJournal journal(folder);
    auto cp = checkpointOf(records);
    const auto saved = journal.load(cp.runID);
    std::int64_t revision = saved ? saved->revision : journal.save(cp, 0);
    double ours = 0, floor = 0;
    for (auto _ : state) {
        cp.stopped = !cp.stopped;
        const auto began = Clock::now();
        revision = journal.save(cp, revision);
        const double elapsed = since(began);
        ours += elapsed;
        floor += tavrix::bench::floorReplaceOf(folder, "run-bench-run.json");
        state.SetIterationTime(elapsed);
    }
    state.counters["ratio"] = floor > 0 ? ours / floor : 0;
    state.counters["file_MB"] = static_cast<double>(fs::file_size(folder / "run-bench-run.json")) / 1e6;
    steadyFigures.add(records, ours, floor, static_cast<double>(state.iterations()));
}

void BM_Save(benchmark::State& state) { save(state, Change::atEnd); }
void BM_SaveChangedAtFront(benchmark::State& state) { save(state, Change::atFront); }

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("save", BM_Save)
        ->Arg(10 * 1024)
        ->Arg(1024 * 1024)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("save_changed_at_front", BM_SaveChangedAtFront)
        ->Arg(1024 * 1024)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("save_steady", BM_SaveSteady)
        ->Arg(100)
        ->Arg(1'000)
        ->Arg(10'000)
        ->Repetitions(tavrix::bench::floorRepetitions)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    tavrix::bench::runSelected();
    for (const auto& [label, ratio] : ratios) {
        const bool judged = !label.ends_with("front");
        std::printf("save %14s bytes  ratio %.2f %s\n", label.c_str(), ratio,
                    judged ? "(goal <= 2)" : "(for comparison, no goal)");
        if (judged) {
            (void)tavrix::bench::judgeGoal("save ratio to a flushed rewrite at " + label + " bytes <= 2", ratio <= 2,
                                           tavrix::bench::figureOf(ratio));
        }
    }
    const int steadyCounts[] = {100, 1'000, 10'000};
    steadyFigures.report(steadyCounts);
    return tavrix::bench::finish();
}
