// The restricted Codex driver's start with a 100 MB pinned executable (the file is hashed
// again before every start, then the child is spawned), beside the least the pin check must
// do: a plain read of the same file through Sha256Hasher (goal: ratio <= 1.2). The child is
// a shell script that exits at once; waiting for it is not timed. The "ratio" counter is our
// fastest time / the reference's fastest time. The scratch folder is removed at exit.
// It runs three times, and its goal is judged on the median run (a stall of a shared core in
// one run moves the median no more than a quiet run would).
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_DrumoRestrictedStart
//   build/release/bench/tavrix_bench_DrumoRestrictedStart
#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "runtime/broker/NativeDrumoCodexCommand.hpp"
#include "runtime/drumo/NativeDrumoCodexRestrictedDriver.hpp"
#include "runtime/foundation/Sha256.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t executableBytes = 100 * 1000 * 1000;

const tavrix::bench::ScratchFolder& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-drumo-start-bench");
    return folder;
}

// "#!/bin/sh", "exit 0", then comment lines up to the size: the shell stops before the padding.
const std::string& executableContent() {
    static const std::string content = [] {
        std::string text = "#!/bin/sh\nexit 0\n";
        const std::string line = "# " + std::string(97, 'x') + "\n";
        while (text.size() + line.size() <= executableBytes)
            text += line;
        text.append(executableBytes - text.size(), '\n');
        return text;
    }();
    return content;
}

std::filesystem::path executable() {
    static const std::filesystem::path path = [] {
        const auto file = scratch().path() / "bin" / "codex";
        std::filesystem::create_directories(file.parent_path());
        tavrix::bench::writeFlushed(file, executableContent());
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
        return file;
    }();
    return path;
}

// The reference: read the file in 1 MiB pieces into the streaming hasher.
std::string hashFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    tavrix::Sha256Hasher hasher;
    std::vector<std::uint8_t> buffer(1 << 20);
    for (;;) {
        const auto count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0) std::abort();
        if (count == 0) break;
        hasher.update(tavrix::ByteView(buffer.data(), static_cast<std::size_t>(count)));
    }
    ::close(fd);
    return tavrix::hexLower(hasher.finish());
}

void BM_RestrictedStart(benchmark::State& state) {
    const auto file = executable();
    const auto home = scratch().path();
    tavrix::NativeDrumoCodexRestrictedDriver driver(tavrix::NativeDrumoCodexExecutionPolicy(
        file, hashFile(file), scratch().path(),
        {{"HOME", home.string()}, {"CODEX_HOME", home.string()}, {"TMPDIR", home.string()}}));
    const auto arguments = tavrix::NativeDrumoCodexCommand::arguments("review");
    const tavrix::NativeTaskExecutionLimits limits{60, 65536, 65536};
    // The reference runs between the starts, so both sides meet the same load; the fastest run
    // of each is compared.
    double measured = 1e9;
    double reference = 1e9;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        auto process = driver.start(file, arguments, scratch().path(), limits);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        measured = std::min(measured, elapsed);
        state.SetIterationTime(elapsed);
        while (process->snapshot().isRunning)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto referenceBegan = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(hashFile(file));
        reference = std::min(reference,
                             std::chrono::duration<double>(std::chrono::steady_clock::now() - referenceBegan).count());
    }
    state.counters["ratio"] = measured / reference;
}

} // namespace

BENCHMARK(BM_RestrictedStart)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

namespace {
// The goals the header states, judged on each run's counters.
[[maybe_unused]] const bool goalsJudged = tavrix::bench::goalOnCounter("BM_RestrictedStart", "ratio", 1.2);
} // namespace

int main(int argc, char** argv) { return tavrix::bench::benchMain(argc, argv); }
