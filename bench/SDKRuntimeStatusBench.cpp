// The SDK runtime's status beside a reference doing the same work in the same iteration:
//  - BM_Status: status() of a store with an active and a previous version, each packet holding
//    eight registry files of about 1 MiB, the shipped packet being the active one; against
//    reading, hashing (SHA-256) and parsing (JSON) every registry file and manifest of the three
//    packets plus reading the ledger and the pointer (goal: ratio at most 1.5).
// The "ratio" counter is measured time / reference time. The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_SDKRuntimeStatus
//   build/release/bench/tavrix_bench_SDKRuntimeStatus
#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/sdk/NativeSDKPacket.hpp"
#include "runtime/sdk/NativeSDKRuntimeInstaller.hpp"
#include "runtime/sdk/SDKManifestFixture.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path benchRoot() {
    static const tavrix::bench::ScratchFolder scratch("tavrix-sdk-status-bench");
    return scratch.path();
}

// A registry object of about 1 MiB.
std::string registryFile(const std::string& path, const std::string& release) {
    json entries = json::array();
    std::size_t bytes = 0;
    for (int i = 0; bytes < 1024 * 1024; ++i) {
        std::string text = "entry " + std::to_string(i) + " of " + path + " in release " + release + ", 한국어 text";
        bytes += text.size() + 40;
        entries.push_back(json{{"id", i}, {"name", std::move(text)}, {"enabled", i % 2 == 0}});
    }
    return json{{"path", path}, {"release", release}, {"entries", std::move(entries)}}.dump();
}

fs::path writePacket(const std::string& release) {
    const fs::path root = benchRoot() / ("packet-" + release);
    fs::create_directories(root / "sdk");
    std::vector<std::pair<std::string, std::string>> digests;
    for (const auto relative : tavrix::NativeSDKPacket::registryPaths) {
        const std::string path(relative);
        const std::string content = registryFile(path, release);
        tavrix::bench::writeFlushed(root / path, content);
        digests.emplace_back(path, tavrix::sha256Hex(std::string_view(content)));
    }
    const json manifest = tavrix::test::manifestFor(digests);
    tavrix::bench::writeFlushed(root / tavrix::NativeSDKPacket::manifestName, manifest.dump(2));
    return root;
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The reference: each packet's manifest and registry files read, hashed and parsed once.
void readHashParse(const std::vector<fs::path>& packets, const fs::path& runtime) {
    for (const fs::path& packet : packets) {
        const std::string manifest = readAll(packet / tavrix::NativeSDKPacket::manifestName);
        benchmark::DoNotOptimize(tavrix::sha256Hex(std::string_view(manifest)));
        benchmark::DoNotOptimize(json::parse(manifest).size());
        for (const auto relative : tavrix::NativeSDKPacket::registryPaths) {
            const std::string bytes = readAll(packet / std::string(relative));
            benchmark::DoNotOptimize(tavrix::sha256Hex(std::string_view(bytes)));
            if (!json::parse(bytes).is_object()) std::abort();
        }
    }
    benchmark::DoNotOptimize(json::parse(readAll(runtime / "current.json")).size());
    benchmark::DoNotOptimize(readAll(runtime / "receipts" / "install-events.jsonl").size());
}

void BM_Status(benchmark::State& state) {
    const fs::path first = writePacket("1");
    const fs::path second = writePacket("2");
    const fs::path data = benchRoot() / "data";
    tavrix::NativeSDKRuntimeInstaller installFirst(first, data);
    (void)installFirst.install(*installFirst.preview().collectionSHA256, true);
    tavrix::NativeSDKRuntimeInstaller installer(second, data);
    (void)installer.install(*installer.preview().collectionSHA256, true);
    const auto check = installer.status();
    if (check.status != "activated" || !check.rollbackAvailable) std::abort();

    const fs::path runtime = data / "sdk-runtime";
    const std::vector<fs::path> packets{second, runtime / "versions" / *check.collectionSHA256,
                                        runtime / "versions" / *installFirst.preview().collectionSHA256};
    double measured = 0;
    double reference = 0;
    for (auto _ : state) {
        auto began = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(installer.status());
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        measured += elapsed;
        state.SetIterationTime(elapsed);

        began = std::chrono::steady_clock::now();
        readHashParse(packets, runtime);
        reference += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    }
    state.counters["ratio"] = measured / reference;
}

} // namespace

BENCHMARK(BM_Status)->UseManualTime()->Unit(benchmark::kMillisecond);

namespace {
// The goals the header states, judged on each run's counters.
[[maybe_unused]] const bool goalsJudged = tavrix::bench::goalOnCounter("BM_Status", "ratio", 1.5);
} // namespace

int main(int argc, char** argv) { return tavrix::bench::benchMain(argc, argv); }
