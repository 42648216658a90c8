// Reads a 2,000,000-byte reply from a fake model server on 127.0.0.1 through the loopback
// transport and through `curl -s -o /dev/null`, and prints the ratio (goal: at most 1.2).
#include "localmodel/NativeStudioLocalLLMTransport.hpp"
#include "support/ChildProcess.hpp"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

// The listening thread holds a pointer to this object, so it must stay at one address for as long
// as the thread runs.
struct FakeServer {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    FakeServer() {
        // Being static, the body can be used by the handler without a capture and outlives every
        // request.
        static const std::string body(2'000'000, 'x');
        server.Get("/reply", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(body, "application/json");
        });
        // The system picks a free port. Binding happens before the thread starts, so the port is
        // known by the time url() is called.
        port = server.bind_to_any_port("127.0.0.1");
        // The constructor then waits until the server reports that it is running, so the first
        // read cannot arrive too early.
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Stopping comes first because it makes listen_after_bind return; joining before that would
    // wait forever. Destroying a thread that is still joinable would end the program.
    ~FakeServer() {
        server.stop();
        thread.join();
    }
    [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/reply"; }
};

// Started on first use and shared by both benchmarks and printRatio, so all reads go to the same
// server.
FakeServer& fake() {
    static FakeServer server;
    return server;
}

// Each call starts a new curl process, so its start-up is part of the measured time. The --noproxy
// "*" option keeps proxy settings in the environment from diverting the loopback request.
bool curlRead(const std::string& url) {
    const auto status =
        tavrix::test::runToCompletion({"curl", "-s", "--noproxy", "*", "-o", "/dev/null", url}, "/dev/null");
    return status == 0;
}

void BM_LoopbackTransport(benchmark::State& state) {
    const auto transport = tavrix::NativeStudioLocalLLMTransport::loopbackOnly();
    tavrix::LocalHTTPRequest request;
    request.url = fake().url();
    for (auto _ : state) {
        const auto result = transport.send(request, "bench", {});
        benchmark::DoNotOptimize(result.body.data());
    }
}

void BM_CurlCommand(benchmark::State& state) {
    const std::string url = fake().url();
    if (!tavrix::test::isOnPath("curl")) {
        state.SkipWithError("curl is not installed");
        return;
    }
    for (auto _ : state) {
        if (!curlRead(url)) state.SkipWithError("curl failed");
    }
}

// Times both readers over the same number of reads and prints transport / curl.
void printRatio() {
    constexpr int reads = 30;
    const auto transport = tavrix::NativeStudioLocalLLMTransport::loopbackOnly();
    tavrix::LocalHTTPRequest request;
    // Asking for the URL here also starts the server if no benchmark has done so, which keeps its
    // start-up out of the timing below.
    request.url = fake().url();
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < reads; ++i) (void)transport.send(request, "bench", {});
    // One time stamp ends the transport's part and begins curl's.
    const auto middle = std::chrono::steady_clock::now();
    const std::string url = fake().url();
    // Without curl there is nothing to divide by, so no ratio is printed.
    if (!tavrix::test::isOnPath("curl")) return;
    for (int i = 0; i < reads; ++i) (void)curlRead(url);
    const auto finished = std::chrono::steady_clock::now();
    // Both totals cover 30 reads, so they can be divided directly: 0.06 s against 0.30 s gives
    // 0.200.
    const double transportSeconds = std::chrono::duration<double>(middle - started).count();
    const double curlSeconds = std::chrono::duration<double>(finished - middle).count();
    std::printf("loopback transport / curl over %d reads of 2,000,000 bytes: %.3f (goal <= 1.2)\n", reads,
                transportSeconds / curlSeconds);
}

BENCHMARK(BM_LoopbackTransport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlCommand)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // This runs after the selected benchmarks whatever the filter was. The ratio is only printed
    // and does not affect the exit status.
    printRatio();
    benchmark::Shutdown();
    return 0;
}
