// One approved transcript range read (prepare, confirm, read: root walks, identity checks, the
// bounded reader and SHA-256) of the last 128 KiB of a 1 GiB sparse transcript, beside the plain
// work of the same range: open, pread of the range, SHA-256, in the same process. The same read
// from a 1 MiB transcript is timed too, to show the file's size costs nothing. The lines printed
// at the end are our best over the plain best (goal: at most 2). The scratch folder is removed at
// exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_TranscriptRangeRead
//   build/release/bench/tavrix_bench_TranscriptRangeRead
#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/scopedfile/NativeScopedFileReadRuntime.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using tavrix::NativeScopedFileReadRuntime;
using namespace std::chrono_literals;

constexpr std::int64_t rangeBytes = 128 * 1024;

const tavrix::bench::ScratchFolder& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-transcript-bench");
    return folder;
}

fs::path root() { return fs::canonical(scratch().path()); }

// A file of `size` bytes whose last range holds data; the rest is a hole.
void makeTranscript(const std::string& name, std::int64_t size) {
    const int fd = ::open((root() / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string tail(static_cast<std::size_t>(rangeBytes), 'x');
    if (fd < 0 || ::ftruncate(fd, size) != 0 ||
        ::pwrite(fd, tail.data(), tail.size(), size - rangeBytes) != static_cast<ssize_t>(tail.size()) ||
        ::fsync(fd) != 0) {
        std::abort();
    }
    ::close(fd);
}

double oursOnce(const NativeScopedFileReadRuntime& runtime, const std::string& name, std::int64_t size) {
    const auto now = std::chrono::system_clock::now();
    const auto start = std::chrono::steady_clock::now();
    const auto scope = runtime.prepareTranscript(root(), name, {size - rangeBytes, size}, "session", "project", "bench",
                                                 now + 60s, now);
    const auto consent = runtime.confirmTranscript(scope, scope.digest(), true, now);
    benchmark::DoNotOptimize(runtime.readTranscript(scope, consent, "session", "project", "bench", now));
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

double plainOnce(const std::string& name, std::int64_t size) {
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open((root() / name).c_str(), O_RDONLY | O_CLOEXEC);
    std::string buffer(static_cast<std::size_t>(rangeBytes), '\0');
    if (fd < 0 || ::pread(fd, buffer.data(), buffer.size(), size - rangeBytes) != rangeBytes) std::abort();
    ::close(fd);
    benchmark::DoNotOptimize(tavrix::sha256Hex(buffer));
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

double best(auto&& once) {
    double result = once();
    for (int run = 1; run < 21; ++run)
        result = std::min(result, once());
    return result;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const NativeScopedFileReadRuntime runtime;
    const std::pair<const char*, std::int64_t> files[] = {{"large.jsonl", std::int64_t{1} << 30},
                                                          {"small.jsonl", std::int64_t{1} << 20}};
    for (const auto& [name, size] : files)
        makeTranscript(name, size);
    for (const auto& [name, size] : files) {
        benchmark::RegisterBenchmark((std::string("read-range/") + name).c_str(), [&, name = name, size = size](
                                                                                      benchmark::State& state) {
            for (auto _ : state)
                benchmark::DoNotOptimize(oursOnce(runtime, name, size));
        })->Unit(benchmark::kMicrosecond);
    }
    tavrix::bench::runSelected();
    for (const auto& file : files) {
        const char* const name = file.first;
        const std::int64_t size = file.second;
        const double ours = best([&] { return oursOnce(runtime, name, size); });
        const double plain = best([&] { return plainOnce(name, size); });
        std::printf("last 128 KiB of %s (%lld bytes): ours %.1f us, open+pread+SHA-256 %.1f us -> ratio %.2f "
                    "(goal <= 2)\n",
                    name, static_cast<long long>(size), ours / 1e3, plain / 1e3, ours / plain);
        (void)tavrix::bench::judgeGoal(std::string("read of the last 128 KiB of ") + name +
                                           " ratio to open+pread+SHA-256 <= 2",
                                       ours / plain <= 2, tavrix::bench::figureOf(ours / plain));
    }
    return tavrix::bench::finish();
}
