// One approved scoped read of a 1 MiB file (root walk twice, the bounded reader, identity checks
// and SHA-256) against the plain work of reading the same file: open, read it whole, close and
// SHA-256 the bytes, in the same process. The line printed at the end is the read's best time
// over the plain read's best (goal: at most 1.5). The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_ScopedFileRead
//   build/release/bench/tavrix_bench_ScopedFileRead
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
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

using tavrix::NativeScopedFileReadRuntime;

constexpr std::int64_t fileBytes = 1'048'576;

const tavrix::bench::ScratchFolder& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-scoped-read-bench");
    return folder;
}

std::filesystem::path project() { return std::filesystem::canonical(scratch().path()) / "project"; }

void makeFile() {
    std::filesystem::create_directories(project() / "src");
    std::string bytes(static_cast<std::size_t>(fileBytes), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>("abcdefghij\n"[i % 11]);
    std::ofstream(project() / "src" / "big.txt", std::ios::binary) << bytes;
}

std::string plainRead() {
    const int fd = ::open((project() / "src" / "big.txt").c_str(), O_RDONLY | O_CLOEXEC);
    tavrix::Bytes bytes(static_cast<std::size_t>(fileBytes));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return tavrix::sha256Hex(bytes);
}

template <class F>
double bestNanoseconds(F&& work) {
    return tavrix::bench::bestNanoseconds(200, work);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    makeFile();
    const NativeScopedFileReadRuntime runtime;
    const auto scope = runtime.prepare(project(), {"src/big.txt"}, {}, fileBytes);
    const auto approval = runtime.confirm(scope, scope.scopeDigest(), true);
    const auto scopedRead = [&] { return runtime.read(scope, approval, "src/big.txt", std::nullopt).contentSHA256; };
    if (scopedRead() != plainRead()) {
        std::printf("the scoped read returned other bytes: no ratio\n");
        return 1;
    }
    benchmark::RegisterBenchmark("read/1MiB", [&](benchmark::State& state) {
        for (auto _ : state)
            benchmark::DoNotOptimize(scopedRead());
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("plain-open-read-sha256/1MiB", [&](benchmark::State& state) {
        for (auto _ : state)
            benchmark::DoNotOptimize(plainRead());
    })->Unit(benchmark::kMicrosecond);
    tavrix::bench::runSelected();

    const double plainBefore = bestNanoseconds(plainRead);
    const double ours = bestNanoseconds(scopedRead);
    const double plain = std::min(plainBefore, bestNanoseconds(plainRead));
    std::printf(
        "scoped read of 1 MiB: ours %.1f us, open+read+sha256 %.1f us (best runs) -> ratio %.2f (goal <= 1.5)\n",
        ours / 1e3, plain / 1e3, ours / plain);
    (void)tavrix::bench::judgeGoal("scoped read of 1 MiB ratio <= 1.5", (ours / plain) <= 1.5,
                                   tavrix::bench::figureOf(ours / plain));
    return tavrix::bench::finish();
}
