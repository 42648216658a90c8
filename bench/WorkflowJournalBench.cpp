// The workflow journal's checkpoint save at about 10 KiB and 1 MiB, each beside a floor timed in
// the same iteration on the same disk: a plain durable replacement of a file of the same size
// (write, fsync, rename, folder fsync). A save also takes the journal lock, reads the current
// file, encodes and digests the checkpoint and reads the new file back. "ratio" = save / floor;
// the goal is at most 2. Each save records a change, as a run's saves do: most of a run's saves
// change a role's state or the stop flag, which lie at the end of the checkpoint's text, and that
// is the case the goal is for. A save over text that changes at its very front (the first stored
// completion) hashes the whole text twice; it is timed too, for comparison, without a goal. The
// scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release
//   build/release/bench/tavrix_bench_WorkflowJournal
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
    tavrix::bench::runSelected();
    for (const auto& [label, ratio] : ratios) {
        std::printf("save %14s bytes  ratio %.2f %s\n", label.c_str(), ratio,
                    label.ends_with("front") ? "(for comparison, no goal)" : "(goal <= 2)");
    }
    return tavrix::bench::finish();
}
