// Preparation of a project responder call (confined reads, digests, binding and budgeted
// prompt) with 20 context files of 1 MiB, measured in the same run as the least the same work
// needs: reading each file once and hashing it once with OpenSSL's EVP SHA-256. The broker is
// given no provider executable, so every call ends right after preparation, at the start of
// the run; the ratio (preparation time / reference time) is printed at the end, goal <= 1.5. Each
// side runs five times and gives its best run (the same statistic on both sides, which a loaded
// machine's slow moment in one run of either does not decide).

#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "runtime/broker/NativeSystemTaskExecutionProcessDriver.hpp"
#include "runtime/broker/NativeTaskExecutionBrokerError.hpp"
#include "runtime/broker/NativeTaskExecutionBrokerRuntime.hpp"
#include "runtime/responder/NativeProjectResponderApplicationService.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <openssl/evp.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr int contextCount = 20;
constexpr std::size_t oneMiB = 1 << 20;

struct Project {
    tavrix::bench::ScratchFolder folder{"tavrix-responder-bench"};
    fs::path root;
    std::vector<fs::path> contexts;

    Project() {
        root = fs::canonical(folder.path()) / "proj";
        fs::create_directories(root / "agents");
        fs::create_directories(root / "docs");
        const fs::path sot = root / "SOT.md";
        write(root / "AGENTS.md", "- `project_root`: `" + root.string() +
                                      "`\n- `representative_agent_or_skill`: `rep`\n" + "- `canonical_sot_path`: `" +
                                      sot.string() + "`\n");
        write(root / "agents" / "rep.toml",
              "id = \"rep\"\nproject_id = \"proj\"\nruntime = \"codex\"\ncanonical_sot_path = \"" + sot.string() +
                  "\"\nskills = [\"answer\"]\nclient_facing = true\n[outputs]\nrequired = [\"reply\"]\n"
                  "[boundaries]\nproject_surface_read_only = true\n");
        write(sot, "The source of truth.\n");
        std::string text(oneMiB, 'x');
        for (std::size_t i = 0; i < text.size(); i += 64)
            text[i] = '\n';
        for (int i = 0; i < contextCount; ++i) {
            text[1] = static_cast<char>('a' + i);
            contexts.push_back(root / "docs" / ("context-" + std::to_string(i) + ".md"));
            write(contexts.back(), text);
        }
    }

    static void write(const fs::path& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary);
        out << text;
        if (!out) std::abort();
    }
};

Project& project() {
    static Project value;
    return value;
}

double preparationSeconds = 0;
double referenceSeconds = 0;

void BM_Preparation(benchmark::State& state) {
    auto& files = project();
    const fs::path noProviders = files.folder.path() / "bin";
    fs::create_directories(noProviders);
    auto broker = std::make_shared<tavrix::NativeTaskExecutionBrokerRuntime>(
        std::make_shared<tavrix::NativeSystemTaskExecutionProcessDriver>(std::vector<fs::path>{noProviders}), nullptr,
        tavrix::NativePrivacyPolicyStore(files.folder.path() / "privacy" / "privacy-settings.json"),
        tavrix::NativeTaskExecutionApprovalPolicy::automaticForTests);
    const tavrix::NativeProjectResponderApplicationService service(broker, {30, 65536, 65536}, 1000000, std::nullopt);
    for (auto _ : state) {
        try {
            (void)service.call(files.root, files.root / "agents" / "rep.toml", std::nullopt, files.root / "SOT.md",
                               files.contexts, "What changed?", "codex");
            state.SkipWithError("the call was expected to stop at the broker");
            return;
        } catch (const tavrix::Error<tavrix::NativeTaskExecutionBrokerError>&) {
        }
    }
}

void BM_ReadAndHashOnce(benchmark::State& state) {
    auto& files = project();
    std::vector<char> buffer(oneMiB + 1);
    for (auto _ : state) {
        for (const auto& path : files.contexts) {
            std::FILE* file = std::fopen(path.c_str(), "rb");
            if (file == nullptr) std::abort();
            const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), file);
            std::fclose(file);
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            if (EVP_Digest(buffer.data(), count, digest, &length, EVP_sha256(), nullptr) != 1) std::abort();
            benchmark::DoNotOptimize(digest);
        }
    }
}

BENCHMARK(BM_Preparation)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndHashOnce)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// Prints as usual and keeps each benchmark's best real time per iteration over its runs, for the
// ratio.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const double seconds = run.GetAdjustedRealTime();
            double& best = run.benchmark_name().starts_with("BM_Preparation") ? preparationSeconds : referenceSeconds;
            best = best > 0 ? std::min(best, seconds) : seconds;
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    tavrix::bench::runSelected(&reporter);
    if (preparationSeconds > 0 && referenceSeconds > 0) {
        std::printf("\npreparation / read-and-hash-once: %.2fx (goal <= 1.5)\n", preparationSeconds / referenceSeconds);
        (void)tavrix::bench::judgeGoal("preparation / read-and-hash-once ratio <= 1.5",
                                       (preparationSeconds / referenceSeconds) <= 1.5,
                                       tavrix::bench::figureOf(preparationSeconds / referenceSeconds));
    }
    return tavrix::bench::finish();
}
