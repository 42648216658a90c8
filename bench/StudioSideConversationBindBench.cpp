// Binding an agent workflow plan of 32 roles to their side conversations through the local
// mailbox: the side-conversation adapter's roles (32 script runs one after the other, each on a
// worker with its answer checked back on the GUI thread), beside 32 direct validatorPacket runs of
// the same fake mailbox script in the same iteration. The "ratio" counter is adapter time / direct
// time. Goal: "ratio" at most 1.2. The scratch folder is removed at exit.
// It runs three times, and its goal is judged on the median run (a stall of a shared core in
// one run moves the median no more than a quiet run would).
//
//   cmake --preset release && cmake --build --preset release
//   build/release/bench/tavrix_bench_StudioSideConversationBind
#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "app/store/StudioLocalSideConversationAdapter.hpp"
#include "runtime/python/NativeOwnedPythonRuntime.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kRoles = 32;

// Answers a dispatch packet for the side it is asked for, as the mailbox does.
constexpr const char* mailboxScript = R"PY(
import hashlib, json, sys
args = sys.argv[1:]
side = args[8]
text = "Side input for " + side
sys.stdout.write(json.dumps({"schema": "tavrix.side_dispatch.v1", "main_id": args[6], "side_id": side,
    "input": text, "input_sha256": hashlib.sha256(text.encode()).hexdigest(), "owner": "owner",
    "authority_granted": False}))
)PY";

const fs::path& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-side-bind-bench");
    return folder.path();
}

fs::path systemPython() {
    std::error_code error;
    if (fs::is_regular_file("/usr/bin/python3", error)) return fs::canonical("/usr/bin/python3");
    return {};
}

double secondsSince(std::chrono::steady_clock::time_point began) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

void BM_BindRoles(benchmark::State& state) {
    const fs::path root = fs::canonical(scratch()) / "project";
    const fs::path python = systemPython();
    if (python.empty()) {
        state.SkipWithError("no /usr/bin/python3");
        return;
    }
    fs::create_directories(root / "python" / "bin");
    fs::create_directories(root / "scripts");
    fs::create_directories(root / "ledger");
    if (!fs::exists(root / "python" / "bin" / "python3"))
        fs::create_symlink(python, root / "python" / "bin" / "python3");
    tavrix::bench::writeFlushed(root / "scripts" / "local_endpoint_mailbox.py", mailboxScript);
    const fs::path ledger = root / "ledger" / "mailbox.json";
    const auto transport = tavrix::StudioLocalSideConversationAdapter::localTransport(root, ledger, "project-1");

    tavrix::NativeAgentWorkflowPlan plan;
    plan.runID = "run-1";
    std::map<std::string, std::string> sides;
    for (int index = 0; index < kRoles; ++index) {
        tavrix::NativeAgentWorkflowRole role;
        role.id = "role-" + std::to_string(index);
        role.prompt = "Review part " + std::to_string(index) + " of the change.";
        sides[role.id] = "side-" + std::to_string(index);
        plan.roles.push_back(std::move(role));
    }
    const std::vector<std::string> leading{(root / "scripts" / "local_endpoint_mailbox.py").native(), "--ledger",
                                           ledger.native(), "--project-id", "project-1"};

    double adapterSeconds = 0;
    double directSeconds = 0;
    for (auto _ : state) {
        auto began = std::chrono::steady_clock::now();
        for (int index = 0; index < kRoles; ++index) {
            auto arguments = leading;
            for (const char* part : {"dispatch-packet", "--main-id", "main", "--side-id"})
                arguments.emplace_back(part);
            arguments.push_back("side-" + std::to_string(index));
            benchmark::DoNotOptimize(tavrix::NativeOwnedPythonRuntime::validatorPacket(
                root, ledger.parent_path(), ledger.parent_path(), arguments, 10));
        }
        directSeconds += secondsSince(began);

        began = std::chrono::steady_clock::now();
        const auto adapter = tavrix::StudioLocalSideConversationAdapter::make("run-1", "main", sides, transport);
        bool ended = false;
        std::size_t bound = 0;
        QEventLoop loop;
        adapter->roles(plan, [&](std::vector<tavrix::NativeAgentWorkflowRole> roles, std::exception_ptr error) {
            ended = true;
            bound = error ? 0 : roles.size();
            loop.quit();
        });
        if (!ended) loop.exec();
        const double elapsed = secondsSince(began);
        adapterSeconds += elapsed;
        state.SetIterationTime(elapsed);
        if (bound != static_cast<std::size_t>(kRoles)) {
            state.SkipWithError("binding failed");
            return;
        }
    }
    state.counters["ratio"] = adapterSeconds / directSeconds;
}

BENCHMARK(BM_BindRoles)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

namespace {
// The goals the header states, judged on each run's counters.
[[maybe_unused]] const bool goalsJudged = tavrix::bench::goalOnCounter("BM_BindRoles", "ratio", 1.2);
} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    tavrix::bench::runSelected();
    return tavrix::bench::finish();
}
