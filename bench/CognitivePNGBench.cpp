// The cognitive adapter's PNG container check of an 8 MiB picture (the largest it admits:
// signature, IHDR, one IDAT filling the rest, IEND), measured in the same run as zlib's crc32
// over the same bytes, the work the check cannot avoid. Prints the time ratio (check / crc32);
// the goal is at most 1.5. Nothing is written to disk.

#include "BenchSupport.hpp"
#include "runtime/cognitive/NativeCognitiveWorkflowAdapter.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>
#include <zlib.h>

namespace {

using tavrix::NativeCognitiveGeneratedImage;
using tavrix::NativeCognitivePNGValidation;
using tavrix::NativeCognitiveWorkflowAdapter;

// Shifts by 24, 16, 8 and 0 and keeps the low byte each time, which gives the big-endian order PNG
// uses: 4096 (0x1000) goes out as 00 00 10 00.
void appendBE32(tavrix::Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void appendChunk(tavrix::Bytes& out, const char* kind, const tavrix::Bytes& data) {
    appendBE32(out, static_cast<std::uint32_t>(data.size()));
    // A PNG chunk's CRC covers its type and data but not its length, so the start is marked only
    // once the length is written.
    const std::size_t start = out.size();
    out.insert(out.end(), kind, kind + 4);
    out.insert(out.end(), data.begin(), data.end());
    appendBE32(out, static_cast<std::uint32_t>(::crc32_z(0L, out.data() + start, out.size() - start)));
}

NativeCognitiveGeneratedImage largestPicture() {
    constexpr std::size_t total = NativeCognitiveWorkflowAdapter::maximumImageBytes;
    tavrix::Bytes bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    tavrix::Bytes header;
    appendBE32(header, 4096);
    appendBE32(header, 4096);
    // Bit depth 8, colour type 6 (RGBA) and zero for compression, filter and interlace; with the
    // two sizes that makes the 13 bytes of an IHDR.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    appendChunk(bytes, "IHDR", header);
    // By now 33 bytes are written (signature 8, IHDR chunk 25), and IDAT and IEND each add 12
    // bytes of length, type and CRC. For a total of 8,388,608 that leaves 8,388,551, so the
    // picture ends exactly on the limit.
    tavrix::Bytes pixels(total - bytes.size() - 12 - 12);
    std::uint32_t state = 0x9E3779B9u;
    for (auto& byte : pixels) {
        // The fixed start value and wrapping 32-bit arithmetic give the same bytes on each run.
        // They are not deflated pixels, so the picture suits a container check but not a decoder.
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    appendChunk(bytes, "IDAT", pixels);
    appendChunk(bytes, "IEND", {});
    return {std::move(bytes), "image/png", 4096, 4096};
}

const NativeCognitiveGeneratedImage& picture() {
    // Built once, on the first call; both benchmarks fetch it before their timed loops and so
    // measure the same bytes.
    static const NativeCognitiveGeneratedImage value = largestPicture();
    return value;
}

// Seconds per iteration, filled in by RatioReporter; zero means that benchmark gave no usable run.
double checkSeconds = 0;
double crcSeconds = 0;

void BM_ValidatePNG(benchmark::State& state) {
    const auto& image = picture();
    // A refused picture could return early and look fast, so size and verdict are checked before
    // timing.
    if (image.bytes.size() != NativeCognitiveWorkflowAdapter::maximumImageBytes ||
        NativeCognitiveWorkflowAdapter::validatePNG(image) != NativeCognitivePNGValidation::validImage) {
        state.SkipWithError("the benchmark picture is not an accepted 8 MiB PNG");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(NativeCognitiveWorkflowAdapter::validatePNG(image));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(image.bytes.size()));
}

void BM_ZlibCRC32(benchmark::State& state) {
    const auto& image = picture();
    for (auto _ : state)
        benchmark::DoNotOptimize(::crc32_z(0L, image.bytes.data(), image.bytes.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(image.bytes.size()));
}

BENCHMARK(BM_ValidatePNG)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCRC32)->UseRealTime()->Unit(benchmark::kMillisecond);

// Prints as usual and keeps each run's time per iteration for the closing comparison.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
            // The accumulated time is in seconds whatever display unit the benchmark chose.
            const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            const std::string name = run.benchmark_name();
            // Matched by prefix because UseRealTime adds a suffix to the name; with repetitions
            // the last run's figure stays.
            if (name.starts_with("BM_ValidatePNG")) checkSeconds = seconds;
            if (name.starts_with("BM_ZlibCRC32")) crcSeconds = seconds;
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    tavrix::bench::runSelected(&reporter);
    // A filter that leaves out either benchmark, or a skipped run, leaves a zero here and no ratio
    // can be formed.
    if (checkSeconds > 0 && crcSeconds > 0) {
        std::printf("\n8 MiB PNG: check %.3f ms, zlib crc32 %.3f ms, ratio %.2fx (goal <= 1.5)\n", checkSeconds * 1e3,
                    crcSeconds * 1e3, checkSeconds / crcSeconds);
        (void)tavrix::bench::judgeGoal("8 MiB PNG ratio <= 1.5", (checkSeconds / crcSeconds) <= 1.5,
                                       tavrix::bench::figureOf(checkSeconds / crcSeconds));
    } else {
        std::printf("\n8 MiB PNG: ratio n/a\n");
    }
    return tavrix::bench::finish();
}
