// SHA-256 throughput of ChosenFolder::hash over 1 MiB and 64 MiB, measured in the
// same run as OpenSSL's EVP SHA-256 called in this process on the same buffer, producing the
// same lower-case hex digest, and printed side by side as a ratio (hash / OpenSSL speed).

#include "BenchSupport.hpp"
#include "runtime/files/ChosenFolder.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <openssl/evp.h>
#include <string>
#include <vector>

namespace {

// Serves both as the smaller input size and as the divisor that turns bytes per second into MiB/s.
constexpr std::int64_t oneMiB = 1 << 20;

// The seed is fixed, so a given size yields the same bytes on every call and both benchmarks hash
// equal content.
tavrix::Bytes patternBytes(std::int64_t size) {
    tavrix::Bytes bytes(static_cast<std::size_t>(size));
    std::uint32_t state = 0x9E3779B9u;
    for (auto& byte : bytes) {
        // Unsigned 32-bit arithmetic wraps modulo 2^32, which is well defined and is what the
        // generator relies on.
        state = state * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat quickly; the lowest
        // one merely alternates.
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

// The reference: one EVP digest of the buffer, written out as hex like the measured side.
std::string opensslSha256Hex(const tavrix::Bytes& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex(2 * length, '0');
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte goes first: 0xA7 becomes "a" at 2 * i and "7" at 2 * i + 1, so
        // a 32-byte digest fills 64 characters.
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 0x0F];
    }
    return hex;
}

void BM_Hash(benchmark::State& state) {
    const tavrix::Bytes bytes = patternBytes(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(tavrix::ChosenFolder::hash(bytes));
    }
    // This produces the bytes_per_second counter that RatioReporter looks up; without it the run
    // would be left out of the comparison.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_OpensslEvp(benchmark::State& state) {
    const tavrix::Bytes bytes = patternBytes(state.range(0));
    // Checked once before timing, so the two speeds are compared only when both sides give the
    // same digest. A failed EVP call returns an empty string and also ends up here.
    if (opensslSha256Hex(bytes) != tavrix::ChosenFolder::hash(bytes)) {
        state.SkipWithError("OpenSSL and hash disagree on the digest");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(opensslSha256Hex(bytes));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Rates are based on wall-clock time. The argument becomes part of the run's name, from which the
// reporter reads the size back.
BENCHMARK(BM_Hash)->Arg(oneMiB)->Arg(64 * oneMiB)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslEvp)->Arg(oneMiB)->Arg(64 * oneMiB)->UseRealTime()->Unit(benchmark::kMillisecond);

// Prints as usual and keeps each run's bytes per second for the closing comparison.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Aggregates such as mean or median and failed runs are passed over, so only rates
            // from real iterations are stored.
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
            // For "BM_Hash/1048576/real_time" the text after the first slash starts with the size,
            // and stoll stops at the next slash, giving 1048576.
            const std::int64_t size = std::stoll(name.substr(slash + 1));
            // A new size starts with both rates at 0, which printComparison treats as not
            // measured. If a benchmark is repeated, the last run's rate stays.
            auto& row = rates_[size];
            (name.starts_with("BM_Hash/") ? row.first : row.second) = found->second.value;
        }
    }

    void printComparison() const {
        std::printf("\n%-8s %16s %22s %8s\n", "size", "hash MiB/s", "OpenSSL EVP MiB/s", "ratio");
        for (const auto& [size, rates] : rates_) {
            const double ours = rates.first / double(oneMiB);
            const double theirs = rates.second / double(oneMiB);
            // Both rates must be present before dividing; otherwise the row shows n/a as its
            // ratio.
            if (ours > 0 && theirs > 0) {
                std::printf("%-8s %16.1f %22.1f %7.2fx\n", (std::to_string(size / oneMiB) + " MiB").c_str(), ours,
                            theirs, ours / theirs);
            } else {
                std::printf("%-8s %16.1f %22s %8s\n", (std::to_string(size / oneMiB) + " MiB").c_str(), ours, "n/a",
                            "n/a");
            }
        }
    }

  private:
    // Bytes per second by input size, with hash first and OpenSSL second. The map's order prints
    // smaller sizes first.
    std::map<std::int64_t, std::pair<double, double>> rates_;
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
