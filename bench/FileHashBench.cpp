// SHA-256 throughput of NativeManualTransfer::hash over 1 MiB and 64 MiB, measured in the
// same run as `openssl dgst -sha256` over the same bytes in a temporary file, and printed
// side by side as a ratio. The command-line figure includes starting the process, which
// dominates at 1 MiB; at 64 MiB both are close to the raw digest speed.

#include "foundation/NativeManualTransfer.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr std::int64_t oneMiB = 1 << 20;

tavrix::Bytes patternBytes(std::int64_t size) {
    tavrix::Bytes bytes(static_cast<std::size_t>(size));
    std::uint32_t state = 0x9E3779B9u;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

// The same bytes in a temporary file, removed when the benchmark ends.
class TemporaryFile {
public:
    explicit TemporaryFile(const tavrix::Bytes& bytes) {
        const char* tmp = std::getenv("TMPDIR");
        path_ = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/tavrix-hash-bench-XXXXXX";
        const int fd = ::mkstemp(path_.data());
        if (fd < 0) {
            path_.clear();
            return;
        }
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (n <= 0) {
                break;
            }
            written += static_cast<std::size_t>(n);
        }
        ok_ = written == bytes.size();
        ::close(fd);
    }
    ~TemporaryFile() {
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    [[nodiscard]] bool ok() const { return ok_; }
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    std::string path_;
    bool ok_ = false;
};

// Runs `openssl dgst -sha256 <path>` with its output discarded; true on exit status 0.
bool runOpensslDigest(const std::string& path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> arguments = {"openssl", "dgst", "-sha256", path};
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return false;
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) {
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_Hash(benchmark::State& state) {
    const tavrix::Bytes bytes = patternBytes(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(tavrix::NativeManualTransfer::hash(bytes));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_OpensslDgst(benchmark::State& state) {
    const tavrix::Bytes bytes = patternBytes(state.range(0));
    const TemporaryFile file(bytes);
    if (!file.ok()) {
        state.SkipWithError("cannot write the temporary file");
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!runOpensslDigest(file.path())) {
            state.SkipWithError("openssl dgst -sha256 did not run");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_Hash)->Arg(oneMiB)->Arg(64 * oneMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslDgst)->Arg(oneMiB)->Arg(64 * oneMiB)->UseManualTime()->Unit(benchmark::kMillisecond);

// Prints as usual and keeps each run's bytes per second for the closing comparison.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            const auto found = run.counters.find("bytes_per_second");
            if (found == run.counters.end()) {
                continue;
            }
            const std::string name = run.benchmark_name();
            const auto slash = name.find('/');
            if (slash == std::string::npos) {
                continue;
            }
            const std::int64_t size = std::stoll(name.substr(slash + 1));
            auto& row = rates_[size];
            (name.starts_with("BM_Hash/") ? row.first : row.second) = found->second.value;
        }
    }

    void printComparison() const {
        std::printf("\n%-8s %16s %22s %8s\n", "size", "hash MiB/s", "openssl dgst MiB/s", "ratio");
        for (const auto& [size, rates] : rates_) {
            const double ours = rates.first / double(oneMiB);
            const double theirs = rates.second / double(oneMiB);
            if (ours > 0 && theirs > 0) {
                std::printf("%-8s %16.1f %22.1f %7.2fx\n", (std::to_string(size / oneMiB) + " MiB").c_str(), ours,
                            theirs, ours / theirs);
            } else {
                std::printf("%-8s %16.1f %22s %8s\n", (std::to_string(size / oneMiB) + " MiB").c_str(), ours,
                            "n/a", "n/a");
            }
        }
    }

private:
    std::map<std::int64_t, std::pair<double, double>> rates_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printComparison();
    benchmark::Shutdown();
    return 0;
}
