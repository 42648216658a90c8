// Stages and verifies a 256 MiB update package fetched over HTTPS from a fake origin on
// 127.0.0.1 (UpdatePackageStager: streamed into an exclusive temporary with SHA-256 on the way,
// fsync, Ed25519 over the mapped file, publish by rename, folder flush) beside a reference doing
// the same work the plain way: one `curl` process saving the same URL to a file, then in process
// OpenSSL's SHA-256 and Ed25519 over that file read back, and an fsync of it. Prints the ratio of
// the times (goal: at most 1.5).
//
// The reference's time is curl's own transfer time (-w %{time_total}, no process start) plus
// the in-process work, timed here.
#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "app/update/UpdateHTTPTransport.hpp"
#include "app/update/UpdatePackageStager.hpp"
#include "fakes/FakeHTTPSOrigin.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "support/ChildProcess.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <openssl/evp.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Compares two ways of fetching and checking one package from one local HTTPS server. Origin makes
// the package, its key, signature and digest once and serves it to both benchmarks, so both sides
// handle the same bytes. RatioReporter picks one time per side from the finished runs, and main
// prints their ratio after both have run. The size is 268435456 bytes; it must stay a multiple of
// 8, because the package is filled in 8-byte steps.
constexpr std::size_t packageBytes = 256u << 20;

// Origin's constructor calls this, so the folder is finished before Origin is and, as statics are
// destroyed in reverse order, outlives it.
const tavrix::bench::ScratchFolder& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-update-staging-bench");
    return folder;
}

// The order of the members matters: origin is built from certificate, and it is destroyed first,
// ahead of the package bytes its handler sends. The handler keeps a pointer to this object, so an
// Origin must not be copied or moved once built.
struct Origin {
    std::string package;
    tavrix::Bytes publicKey;
    tavrix::Bytes signature;
    std::string sha256;
    tavrix::test::TestCertificate certificate{scratch().path()};
    tavrix::test::FakeHTTPSOrigin origin{certificate};
    Origin() {
        package.resize(packageBytes);
        // A xorshift generator fills the package. The fixed seed gives the same bytes on each run,
        // and it must not be zero, since shifts and xors of zero stay zero.
        std::uint64_t state = 0x9e3779b97f4a7c15ULL;
        for (std::size_t i = 0; i < package.size(); i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(package.data() + i, &state, 8);
        }
        // The key pair is new in each process, so the signature differs between runs although the
        // package does not.
        EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
        // The length is passed in as the room available and comes back as the bytes written. A raw
        // Ed25519 public key has 32 bytes and a signature 64, which is why it is set again before
        // signing.
        std::size_t length = 32;
        publicKey.resize(32);
        EVP_PKEY_get_raw_public_key(key, publicKey.data(), &length);
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        signature.resize(64);
        length = 64;
        // No digest is named because Ed25519 does its own hashing. OpenSSL offers it as a one-shot
        // call, so the whole package has to be in memory at once.
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key);
        EVP_DigestSign(context, signature.data(), &length, reinterpret_cast<const unsigned char*>(package.data()),
                       package.size());
        EVP_MD_CTX_free(context);
        EVP_PKEY_free(key);
        sha256 = tavrix::sha256Hex(tavrix::asBytes(package));
        origin.server.Get("/package.deb", [this](const httplib::Request&, httplib::Response& response) {
            // The server asks for the body piece by piece, giving the offset reached so far, and
            // the bytes go out straight from package.
            response.set_content_provider(package.size(), "application/vnd.debian.binary-package",
                                          [this](std::size_t offset, std::size_t wanted, httplib::DataSink& sink) {
                                              // At most 1 MiB is written per call, so the package
                                              // takes at least 256 calls.
                                              sink.write(package.data() + offset,
                                                         std::min<std::size_t>(wanted, 1 << 20));
                                              return true;
                                          });
        });
        // Started last, when the route, the package and the digests are in place, so no request
        // can meet a half-built Origin.
        origin.start();
    }
    [[nodiscard]] std::string url() const { return origin.origin() + "/package.deb"; }
};

// Built by whichever benchmark asks first, ahead of its timed loop, so making and signing the
// package is not measured.
Origin& origin() {
    static Origin instance;
    return instance;
}

// The transport, the stager and the expected values are set up once outside the loop; an iteration
// is one call to stage.
void BM_StageAndVerify(benchmark::State& state) {
    Origin& o = origin();
    tavrix::CurlUpdateHTTPTransport transport(tavrix::CurlUpdateHTTPTransport::Options{o.certificate.cert, 20, 600});
    tavrix::UpdatePackageStager stager(scratch().path() / "root");
    tavrix::UpdatePackageStager::Expectation expectation;
    expectation.version = "1.3.0";
    expectation.build = "3";
    expectation.architecture = "x86_64";
    // Length, digest, signature and key are taken from the Origin that serves the file, so they
    // describe exactly the bytes sent.
    expectation.length = packageBytes;
    expectation.sha256 = o.sha256;
    expectation.signature = o.signature;
    expectation.publicKey = o.publicKey;
    for (auto _ : state) {
        // An exception leaving a benchmark would end the program. Here it marks this side as
        // failed, and the ratio is then printed as n/a.
        try {
            benchmark::DoNotOptimize(stager.stage(o.url(), transport, expectation));
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(packageBytes));
}

// curl saves the file; SHA-256 and Ed25519 over it read back, then an fsync.
void BM_CurlThenVerify(benchmark::State& state) {
    Origin& o = origin();
    if (!tavrix::test::isOnPath("curl")) {
        state.SkipWithError("curl is not installed");
        return;
    }
    const auto file = scratch().path() / "curl-package.deb";
    const auto report = scratch().path() / "curl-times.txt";
    for (auto _ : state) {
        // Removes the last round's file so that curl creates a new one each time. A missing file,
        // as in the first round, is no error.
        std::filesystem::remove(file);
        // -q has to be the first option for curl to ignore the user's own config file, and
        // --noproxy keeps proxy settings from the environment out of the way. The body goes to the
        // file, so the -w line is what is left for the report.
        const auto status = tavrix::test::runToCompletion({"curl", "-q", "-s", "--noproxy", "*", "--cacert",
                                                           o.certificate.cert.string(), "-o", file.string(), "-w",
                                                           "%{http_code} %{size_download} %{time_total}", o.url()},
                                                          report);
        int code = 0;
        std::size_t size = 0;
        double seconds = 0;
        // Reads the fields in the order of the -w format: "200 268435456 0.412" gives the status,
        // the size and the seconds. A missing or unreadable report leaves zeros, which the next
        // check rejects.
        std::ifstream(report) >> code >> size >> seconds;
        if (status != 0 || code != 200 || size != packageBytes) {
            state.SkipWithError("curl did not save the package");
            return;
        }
        // Started after curl has exited, so the cost of launching it stays out of this part.
        const auto began = std::chrono::steady_clock::now();
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        ::fstat(fd, &st);
        // The one-shot signature check needs the file as one stretch of memory, and a mapping
        // gives that without a copy.
        void* mapped = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        const auto* bytes = static_cast<const unsigned char*>(mapped);
        unsigned char digest[32];
        unsigned int digestLength = 0;
        EVP_Digest(bytes, static_cast<std::size_t>(st.st_size), digest, &digestLength, EVP_sha256(), nullptr);
        EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, o.publicKey.data(), o.publicKey.size());
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key);
        // Returns 1 for a valid signature; zero and negative results both count as failure below.
        const int verified = EVP_DigestVerify(context, o.signature.data(), o.signature.size(), bytes,
                                              static_cast<std::size_t>(st.st_size));
        EVP_MD_CTX_free(context);
        EVP_PKEY_free(key);
        ::munmap(mapped, static_cast<std::size_t>(st.st_size));
        ::fsync(fd);
        ::close(fd);
        // Taken after the unmap, the fsync and the close, so flushing the file to disk is part of
        // the reference's time.
        const double own = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        if (verified != 1) {
            state.SkipWithError("the reference signature check failed");
            return;
        }
        benchmark::DoNotOptimize(digest);
        // Replaces the measured wall time, which would include starting curl. A transfer of 0.40 s
        // and 0.75 s of own work count as 1.15 s.
        state.SetIterationTime(seconds + own);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(packageBytes));
}

// Five rounds are fixed, so the library does not search for a count with 256 MiB per try. Real
// time is used because much of the work is waiting for the network and the disk, which CPU time
// would miss.
BENCHMARK(BM_StageAndVerify)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
// Manual time makes the library use the value given to SetIterationTime, so each completed round
// has to set it.
BENCHMARK(BM_CurlThenVerify)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Names are matched by their start because the library adds suffixes for the options, such as
    // "/iterations:5/real_time". With repetitions the last run of a side is the one kept.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            // Dividing by 1e3 holds as long as both benchmarks are registered with kMillisecond.
            const double seconds = run.GetAdjustedRealTime() / 1e3; // milliseconds → seconds
            if (run.benchmark_name().starts_with("BM_StageAndVerify")) staged_ = seconds;
            if (run.benchmark_name().starts_with("BM_CurlThenVerify")) reference_ = seconds;
        }
    }
    void printRatio() const {
        // Zero means that side was filtered out or failed, and a ratio needs both.
        if (staged_ <= 0 || reference_ <= 0) {
            std::printf("\nstaging / curl + verify: n/a (a side did not run)\n");
            return;
        }
        std::printf("\nper 256 MiB package: staging %.1f ms, curl + SHA-256 + Ed25519 + fsync %.1f ms\n", staged_ * 1e3,
                    reference_ * 1e3);
        // A staging time of 690 ms against 600 ms prints 1.150, which meets the goal.
        std::printf("staging / reference: %.3f (goal <= 1.5)\n", staged_ / reference_);
        (void)tavrix::bench::judgeGoal("staging / reference ratio <= 1.5", (staged_ / reference_) <= 1.5,
                                       tavrix::bench::figureOf(staged_ / reference_));
    }

  private:
    // Seconds per package, filled in by ReportRuns and read by printRatio.
    double staged_ = 0;
    double reference_ = 0;
};

} // namespace

// Unknown arguments end the program here, before any package is made. The ratio can be printed
// only after runSelected has returned, when the reporter has seen both sides.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    tavrix::bench::runSelected(&reporter);
    reporter.printRatio();
    return tavrix::bench::finish();
}
