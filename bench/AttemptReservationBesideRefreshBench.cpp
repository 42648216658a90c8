// 100 local sends while the evidence refresh runs: each iteration reserves 100 attempts (the
// store's real 2 s wait for the lock) while another thread reads every reservation of the folder
// in a loop with the store's batch read, beside the floor in the same iteration: 100 reservations
// of other tasks with no reader. Counters: "refused" (sends the store refused, which must stay 0),
// "longest_ms" (the slowest reservation beside the reader), "refresh_passes" and "ratio" (time
// beside the reader / floor time). The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release
//   build/release/bench/tavrix_bench_AttemptReservationBesideRefresh
#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMServiceContract.hpp"
#include "runtime/studio/NativeStudioAttemptReservationStore.hpp"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Store = tavrix::NativeStudioAttemptReservationStore;

constexpr int kSends = 100;

fs::path benchRoot() {
    static const tavrix::bench::ScratchFolder scratch("tavrix-attempt-refresh-bench");
    static const fs::path root = scratch.path() / "attempts";
    return root;
}

tavrix::NativeStudioLocalLLMServiceContract contract() {
    return tavrix::NativeStudioLocalLLMServiceContract::make(
        "http://127.0.0.1:8080", tavrix::NativeStudioLocalLLMServiceKind::ollama, std::nullopt, "qwen2.5:7b", 30, 256,
        0.2, tavrix::NativeStudioLocalLLMContractStatus::configured, std::nullopt, std::nullopt);
}

struct Sends {
    double seconds = 0;
    double longest = 0;
    int refused = 0;
};

Sends send(const Store& store, const std::vector<std::string>& ids) {
    Sends result;
    const auto began = std::chrono::steady_clock::now();
    for (const auto& id : ids) {
        const auto one = std::chrono::steady_clock::now();
        try {
            (void)store.reserveLocal(id, "Fix the failing build of " + id, contract());
        } catch (const tavrix::Error<tavrix::NativeStudioAttemptReservationError>&) {
            ++result.refused;
        }
        result.longest =
            std::max(result.longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - one).count());
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    return result;
}

void BM_SendsBesideTheRefresh(benchmark::State& state) {
    fs::remove_all(benchRoot());
    const Store store(benchRoot());
    (void)store.reserveLocal("warm-up", "warm up", contract()); // the folder and its lock file exist
    int iteration = 0;
    double beside = 0;
    double floor = 0;
    double longest = 0;
    int refused = 0;
    long passes = 0;
    std::vector<std::string> everything{"warm-up"};
    for (auto _ : state) {
        std::vector<std::string> withReader;
        std::vector<std::string> alone;
        for (int index = 0; index < kSends; ++index) {
            withReader.push_back("send-" + std::to_string(iteration) + "-" + std::to_string(index));
            alone.push_back("floor-" + std::to_string(iteration) + "-" + std::to_string(index));
        }
        ++iteration;
        const auto read = everything;
        std::atomic<bool> done{false};
        std::atomic<long> refreshPasses{0};
        std::thread refresh([&] {
            while (!done) {
                benchmark::DoNotOptimize(Store(benchRoot()).read(read));
                ++refreshPasses;
            }
        });
        const auto besideRun = send(store, withReader);
        done = true;
        refresh.join();
        const auto floorRun = send(store, alone);
        beside += besideRun.seconds;
        floor += floorRun.seconds;
        longest = std::max(longest, besideRun.longest);
        refused += besideRun.refused + floorRun.refused;
        passes += refreshPasses.load();
        everything.insert(everything.end(), withReader.begin(), withReader.end());
    }
    state.counters["refused"] = refused;
    state.counters["longest_ms"] = longest * 1000;
    state.counters["refresh_passes"] = static_cast<double>(passes);
    state.counters["ratio"] = floor > 0 ? beside / floor : 0;
}

BENCHMARK(BM_SendsBesideTheRefresh)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return tavrix::bench::benchMain(argc, argv); }
