// A first install of a 256 MiB capability artifact into an empty install root (digest check,
// snapshot copied and hashed again, intent, registry and override files), measured in the same
// run as a reference doing the least the install has to: OpenSSL's SHA-256 of the file read in
// 1 MiB chunks, then a plain chunked copy of it to a new file with fsync. Prints the ratio
// (install time / reference time, median of alternating pairs; goal at most 1.5) and the process's peak resident size.

#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "runtime/capability/NativeCapabilityInstallTransactionRuntime.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <openssl/evp.h>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tavrix;

constexpr std::size_t artifactBytes = std::size_t{256} << 20;
constexpr std::size_t chunk = std::size_t{1} << 20;

struct Fixture {
    bench::ScratchFolder folder{"tavrix-install-bench"};
    fs::path artifact = folder.path() / "artifact.pkg";
    std::string digest;

    // Written 1 MiB at a time, so the peak resident size printed at the end is the install's.
    Fixture() {
        const int fd = ::open(artifact.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) std::abort();
        std::vector<char> bytes(chunk);
        std::uint32_t state = 0x9E3779B9u;
        for (std::size_t written = 0; written < artifactBytes; written += chunk) {
            for (auto& byte : bytes) {
                state = state * 1664525u + 1013904223u;
                byte = static_cast<char>(state >> 24);
            }
            if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
        }
        if (::fsync(fd) != 0) std::abort();
        ::close(fd);
        digest = referenceDigest(artifact);
    }

    static std::string referenceDigest(const fs::path& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) std::abort();
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
        std::vector<unsigned char> buffer(chunk);
        for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;) {
            EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(got));
        }
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context, out, &length);
        EVP_MD_CTX_free(context);
        ::close(fd);
        static constexpr char digits[] = "0123456789abcdef";
        std::string hex;
        for (unsigned int i = 0; i < length; ++i) {
            hex += digits[out[i] >> 4];
            hex += digits[out[i] & 0x0F];
        }
        return hex;
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void copyWithFsync(const fs::path& from, const fs::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (in < 0 || out < 0) std::abort();
    std::vector<char> buffer(chunk);
    for (ssize_t got; (got = ::read(in, buffer.data(), buffer.size())) > 0;) {
        if (::write(out, buffer.data(), static_cast<std::size_t>(got)) != got) std::abort();
    }
    if (::fsync(out) != 0) std::abort();
    ::close(in);
    ::close(out);
}

NativeCapabilityInstallTransactionRequest installRequest(const Fixture& f) {
    return {.capabilityID = "cap.bench",
            .artifactURL = f.artifact,
            .expectedDigest = f.digest,
            .signatureVerified = true,
            .suppliedTrust = {"pub/bench", "local.dev"},
            .expectedTrust = {"pub/bench", "local.dev"},
            .explicitFirstInstallConfirmed = true};
}

double secondsOf(const std::function<void()>& work) {
    ::sync(); // each side starts without write-back left from the other
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration times one install and one reference, in alternating order, so that the load
// of the shared machine falls on both sides alike; the iteration time is the install's.
void BM_InstallBesideReference(benchmark::State& state) {
    auto& f = fixture();
    std::vector<double> ratios;
    double installTotal = 0;
    double referenceTotal = 0;
    int run = 0;
    for (auto _ : state) {
        const auto root = f.folder.path() / ("root" + std::to_string(run));
        const auto copy = f.folder.path() / "copy.pkg";
        const auto install = [&] {
            benchmark::DoNotOptimize(NativeCapabilityInstallTransactionRuntime(root).install(installRequest(f)));
        };
        const auto reference = [&] {
            if (Fixture::referenceDigest(f.artifact) != f.digest) std::abort();
            copyWithFsync(f.artifact, copy);
        };
        double ours = 0;
        double theirs = 0;
        if (run % 2 == 0) {
            ours = secondsOf(install);
            theirs = secondsOf(reference);
        } else {
            theirs = secondsOf(reference);
            ours = secondsOf(install);
        }
        state.SetIterationTime(ours);
        installTotal += ours;
        referenceTotal += theirs;
        ratios.push_back(ours / theirs);
        fs::remove_all(root);
        fs::remove(copy);
        ++run;
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["reference_ms"] = 1000 * referenceTotal / run;
    state.counters["median_ratio"] = ratios[ratios.size() / 2];
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * artifactBytes));
    std::printf("\ninstall %.1f ms, SHA-256 + copy with fsync %.1f ms (means of %d pairs), median ratio %.2f "
                "(goal <= 1.5)\n",
                1000 * installTotal / run, 1000 * referenceTotal / run, run, ratios[ratios.size() / 2]);
    (void)tavrix::bench::judgeGoal("install ratio <= 1.5", (ratios[ratios.size() / 2]) <= 1.5,
                                   tavrix::bench::figureOf(ratios[ratios.size() / 2]));
}

BENCHMARK(BM_InstallBesideReference)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrix::bench::runSelected();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("peak RSS %.1f MiB\n", double(usage.ru_maxrss) / 1024.0);
    return tavrix::bench::finish();
}
