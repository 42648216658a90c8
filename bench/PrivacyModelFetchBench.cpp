// Reads a 2,000,000-byte reply from a fake server on 127.0.0.1 through the privacy model
// client's transport (PrivacyModelClient::http, 100 fetches per iteration) and through one `curl`
// process that fetches it 100 times (one URL per read on one command line), and prints the ratio
// of the time per read (goal: at most 1.5).
//
// Both sides do the same work per read: a fresh connection (the transport forbids reuse; curl
// sends "Connection: close", checked by counting the client ports the server saw), one GET and
// the whole body. The transport pays no process start, so neither does the reference: curl's
// time is the sum of its own per-transfer times (-w %{time_total}), not the life of the process.
#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "runtime/privacy/PrivacyModelClient.hpp"
#include "support/ChildProcess.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <httplib.h>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t replyBytes = 2'000'000;
constexpr int readsPerCurl = 100;

struct FakeServer {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::mutex mutex;
    std::set<int> clientPorts; // guarded by mutex
    FakeServer() {
        static const std::string body(replyBytes, 'x');
        server.Get("/reply", [this](const httplib::Request& request, httplib::Response& response) {
            {
                const std::lock_guard lock(mutex);
                clientPorts.insert(request.remote_port);
            }
            response.set_content(body, "application/json");
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeServer() {
        server.stop();
        thread.join();
    }
    [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/reply"; }
    // The number of client connections seen since the last call.
    std::size_t takeConnectionCount() {
        const std::lock_guard lock(mutex);
        const std::size_t count = clientPorts.size();
        clientPorts.clear();
        return count;
    }
};

FakeServer& fake() {
    static FakeServer server;
    return server;
}

std::filesystem::path scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-privacy-fetch-bench");
    return folder.path();
}

struct CurlRun {
    bool ok = false;
    double transferSeconds = 0; // the sum of curl's own per-transfer times
    double processSeconds = 0;  // the life of the process, its start included
};

// One curl process fetching `reads` URLs, each read whole into /dev/null over a fresh connection.
CurlRun curlReads(const std::string& url, int reads) {
    std::vector<std::string> arguments = {"curl",
                                          "-q",
                                          "-s",
                                          "--noproxy",
                                          "*",
                                          "-H",
                                          "Connection: close",
                                          "-w",
                                          "%{http_code} %{size_download} %{time_total}\\n"};
    for (int i = 0; i < reads; ++i) {
        arguments.insert(arguments.end(), {"-o", "/dev/null", url});
    }
    const auto report = scratch() / "curl-times.txt";
    CurlRun run;
    const auto began = std::chrono::steady_clock::now();
    const auto status = tavrix::test::runToCompletion(arguments, report);
    run.processSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (status != 0) return run;
    std::ifstream lines(report);
    int code = 0;
    std::size_t size = 0;
    double seconds = 0;
    int done = 0;
    while (lines >> code >> size >> seconds) {
        if (code != 200 || size != replyBytes) return run;
        run.transferSeconds += seconds;
        ++done;
    }
    run.ok = done == reads;
    return run;
}

// Each iteration is 100 fetches, each over a fresh handle and connection.
void BM_PrivacyFetch(benchmark::State& state) {
    tavrix::PrivacyHTTPRequest request;
    request.url = fake().url();
    request.timeout = std::chrono::seconds(30);
    if (tavrix::PrivacyModelClient::http(request, {}).body.size() != replyBytes) {
        state.SkipWithError("the transport did not read the whole reply");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < readsPerCurl; ++i) {
            const auto result = tavrix::PrivacyModelClient::http(request, {});
            benchmark::DoNotOptimize(result.body.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * readsPerCurl);
}

// Each iteration is one curl process doing state.range(0) reads; its time is curl's own.
void BM_CurlOneProcess(benchmark::State& state) {
    const std::string url = fake().url();
    const int reads = static_cast<int>(state.range(0));
    if (!tavrix::test::isOnPath("curl")) {
        state.SkipWithError("curl is not installed");
        return;
    }
    double processSeconds = 0;
    for (auto _ : state) {
        (void)fake().takeConnectionCount();
        const CurlRun run = curlReads(url, reads);
        if (!run.ok) {
            state.SkipWithError("curl did not read every reply whole");
            return;
        }
        if (fake().takeConnectionCount() != static_cast<std::size_t>(reads)) {
            state.SkipWithError("curl reused a connection");
            return;
        }
        processSeconds += run.processSeconds;
        state.SetIterationTime(run.transferSeconds);
    }
    state.SetItemsProcessed(state.iterations() * reads);
    // For reading only: what one process start adds, spread over the reads.
    state.counters["wall_ms_per_read"] = processSeconds * 1e3 / static_cast<double>(state.iterations() * reads);
}

BENCHMARK(BM_PrivacyFetch)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlOneProcess)->Arg(readsPerCurl)->UseManualTime()->Unit(benchmark::kMillisecond);

// Prints as usual and keeps each side's reads per second for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const auto found = run.counters.find("items_per_second");
            if (found == run.counters.end()) continue;
            const std::string name = run.benchmark_name();
            if (name.starts_with("BM_PrivacyFetch")) fetchReadsPerSecond_ = found->second.value;
            if (name.starts_with("BM_CurlOneProcess/")) curlReadsPerSecond_ = found->second.value;
        }
    }

    void printRatio() const {
        if (fetchReadsPerSecond_ <= 0 || curlReadsPerSecond_ <= 0) {
            std::printf("\nprivacy fetch / curl per read: n/a (a side did not run)\n");
            return;
        }
        std::printf("\nper read of %zu bytes: privacy fetch %.3f ms, curl %.3f ms (one process for %d reads)\n",
                    replyBytes, 1e3 / fetchReadsPerSecond_, 1e3 / curlReadsPerSecond_, readsPerCurl);
        std::printf("privacy fetch / curl per read: %.3f (goal <= 1.5)\n", curlReadsPerSecond_ / fetchReadsPerSecond_);
        (void)tavrix::bench::judgeGoal("privacy fetch / curl per read ratio <= 1.5",
                                       (curlReadsPerSecond_ / fetchReadsPerSecond_) <= 1.5,
                                       tavrix::bench::figureOf(curlReadsPerSecond_ / fetchReadsPerSecond_));
    }

  private:
    double fetchReadsPerSecond_ = 0;
    double curlReadsPerSecond_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    tavrix::bench::runSelected(&reporter);
    reporter.printRatio();
    return tavrix::bench::finish();
}
