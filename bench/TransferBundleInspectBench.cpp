// Inspecting a transfer bundle of 128 payloads and 32 MiB in all, measured in the same run as
// OpenSSL's EVP SHA-256 of the same payload files read the way a checker such as
// `sha256sum -c SHA256SUMS` reads them (each file opened and read through one reused buffer),
// and printed as a ratio (inspection time / OpenSSL time; the goal is at most 1.5). The
// inspection reads every payload twice, hashes it once and hands back all the bytes in fresh
// memory. For comparison a second line gives the ratio to OpenSSL over the same bytes already
// held in memory, which reads no file. The bundle comes from the manual transfer exporter and
// lives in a scratch folder removed at exit.

#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "runtime/transfer/NativeManualTransferBundle.hpp"
#include "runtime/transfer/NativeTransferBundleInspection.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <memory>
#include <openssl/evp.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int payloadCount = 128;
constexpr std::size_t payloadBytes = (32u << 20) / payloadCount;

// Plain text lines, so the exporter's sensitivity scan lets every file through.
std::string payloadText(int index) {
    std::string line = "line of payload " + std::to_string(index) + " abcdefghijklmnopqrstuvwxyz\n";
    std::string text;
    text.reserve(payloadBytes);
    while (text.size() + line.size() <= payloadBytes) {
        text += line;
    }
    text.append(payloadBytes - text.size(), 'z');
    return text;
}

struct Fixture {
    tavrix::bench::ScratchFolder scratch{"tavrix-bundle-inspect"};
    fs::path bundle;
    std::vector<tavrix::Bytes> payloads;

    Fixture() {
        const fs::path source = scratch.path() / "project";
        const fs::path out = scratch.path() / "out";
        fs::create_directories(source);
        fs::create_directories(out);
        fs::permissions(out, fs::perms::owner_all, fs::perm_options::replace);
        std::vector<std::string> paths;
        for (int i = 0; i < payloadCount; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "file-%03d.txt", i);
            const std::string text = payloadText(i);
            tavrix::bench::writeFlushed(source / name, text);
            paths.emplace_back(name);
            payloads.emplace_back(text.begin(), text.end());
        }
        namespace Transfer = tavrix::NativeManualTransfer;
        const Transfer::Plan plan =
            Transfer::prepare(source, paths, out, Transfer::Options{.mode = "full_workspace", .enabledCategories = {}});
        bundle = Transfer::execute(plan, plan.digest).bundleURL;
    }
};

// The bundle, made once; null when it could not be made, the benchmark then stopped with what
// went wrong (a failed step, not the end of the program).
Fixture* fixture(benchmark::State& state) {
    static std::string failure;
    static std::unique_ptr<Fixture> instance = [] {
        try {
            return std::make_unique<Fixture>();
        } catch (const std::exception& error) {
            failure = std::string("the bundle could not be made: ") + error.what();
            return std::unique_ptr<Fixture>();
        }
    }();
    if (!instance) state.SkipWithError(failure.c_str());
    return instance.get();
}

void BM_Inspect(benchmark::State& state) {
    Fixture* const fixed = fixture(state);
    if (fixed == nullptr) return;
    Fixture& f = *fixed;
    for (auto _ : state) {
        const auto inspection = tavrix::NativeTransferBundle::inspect(f.bundle, std::nullopt, false);
        benchmark::DoNotOptimize(inspection.payloads.data());
    }
}

// What a checker does: every payload file opened, read through one 1 MiB buffer and hashed.
void BM_OpensslFiles(benchmark::State& state) {
    Fixture* const fixed = fixture(state);
    if (fixed == nullptr) return;
    Fixture& f = *fixed;
    EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX* const context = EVP_MD_CTX_new();
    std::vector<unsigned char> buffer(1 << 20);
    for (auto _ : state) {
        for (int i = 0; i < payloadCount; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "payload-%04d", i);
            const int file = ::open((f.bundle / name).c_str(), O_RDONLY | O_CLOEXEC);
            if (file < 0 || EVP_DigestInit_ex(context, sha256, nullptr) != 1) {
                std::abort();
            }
            ssize_t count = 0;
            while ((count = ::read(file, buffer.data(), buffer.size())) > 0) {
                EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(count));
            }
            ::close(file);
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            if (count < 0 || EVP_DigestFinal_ex(context, digest, &length) != 1) {
                std::abort();
            }
            benchmark::DoNotOptimize(digest);
        }
    }
    EVP_MD_CTX_free(context);
    EVP_MD_free(sha256);
}

void BM_OpensslEvp(benchmark::State& state) {
    Fixture* const fixed = fixture(state);
    if (fixed == nullptr) return;
    Fixture& f = *fixed;
    for (auto _ : state) {
        for (const tavrix::Bytes& payload : f.payloads) {
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            EVP_Digest(payload.data(), payload.size(), digest, &length, EVP_sha256(), nullptr);
            benchmark::DoNotOptimize(digest);
        }
    }
}

BENCHMARK(BM_Inspect)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslFiles)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslEvp)->UseRealTime()->Unit(benchmark::kMillisecond);

// Prints as usual and keeps each benchmark's time per iteration for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                const std::string name = run.benchmark_name();
                times_[name.substr(0, name.find('/'))] = run.GetAdjustedRealTime();
            }
        }
    }

    void printComparison() const {
        const auto ours = times_.find("BM_Inspect");
        const auto files = times_.find("BM_OpensslFiles");
        const auto memory = times_.find("BM_OpensslEvp");
        if (ours == times_.end() || files == times_.end() || memory == times_.end() || files->second <= 0 ||
            memory->second <= 0) {
            std::printf("\nratio n/a\n");
            return;
        }
        std::printf("\n%-34s %12s %12s %8s\n", "bundle (128 payloads, 32 MiB)", "inspect ms", "OpenSSL ms", "ratio");
        std::printf("%-34s %12.1f %12.1f %7.2fx (goal <= 1.5)\n", "OpenSSL reading the files", ours->second,
                    files->second, ours->second / files->second);
        (void)tavrix::bench::judgeGoal(tavrix::bench::formatted("%s ratio <= 1.5", "OpenSSL reading the files"),
                                       (ours->second / files->second) <= 1.5,
                                       tavrix::bench::figureOf(ours->second / files->second));
        std::printf("%-34s %12.1f %12.1f %7.2fx (no file read; for comparison)\n", "OpenSSL over bytes in memory",
                    ours->second, memory->second, ours->second / memory->second);
    }

  private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    tavrix::bench::runSelected(&reporter);
    reporter.printComparison();
    return tavrix::bench::finish();
}
