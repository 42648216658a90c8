// The widget listing: listWidgets(50) over 1,000 stored widgets of 100 KiB each (open each file
// without following links, bounded read, decode, the whole packet check with its widget-id digest,
// sort, cut to 50) against the least every listing must do in the same process: read the same
// 1,000 files whole (open, read, close) and take the SHA-256 of each file's bytes, the digest
// every packet check must compute for its widget id (a plain read leaves that out, and the digest
// alone costs more than the read). The listing reads and checks its files on the caller's thread
// and up to NativeVisualizationRuntime::listingHelperThreads helper threads; the reference runs on
// the caller's thread alone, timed before and after ours (the faster kept). The goal: the
// listing's best time at most 2 times the reference's. For scale it also prints the listing kept
// to the caller's thread, and both beside the plain read without the digest. The scratch folder is
// removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_VisualizationList
//   build/release/bench/tavrix_bench_VisualizationList
#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/visualization/NativeVisualizationRuntime.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tavrix::NativeVisualizationRuntime;
namespace Rules = tavrix::NativeVisualizationRules;
namespace JSONForm = tavrix::NativeVisualizationJSON;

constexpr int widgetCount = 1000;
constexpr std::size_t codeBytes = 100 * 1024;

const tavrix::bench::ScratchFolder& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-visualization-list-bench");
    return folder;
}
fs::path dataRoot() { return fs::canonical(scratch().path()) / "Tavrix"; }
fs::path widgetFolder() { return dataRoot() / "state" / "visualize-widgets"; }

std::vector<fs::path> makeWidgets() {
    fs::create_directories(widgetFolder());
    fs::permissions(dataRoot(), fs::perms::owner_all);
    std::vector<fs::path> files;
    for (int i = 0; i < widgetCount; ++i) {
        tavrix::NativeVisualizationWidget widget;
        widget.title = "chart_" + std::to_string(i);
        std::string code = "<div class=\"w" + std::to_string(i) + "\">";
        while (code.size() < codeBytes - 6)
            code += "<span>value 0123456789</span>\n";
        code.resize(codeBytes - 6, ' ');
        code += "</div>";
        widget.widget_code = std::move(code);
        widget.widget_id = Rules::widgetID(widget.title, widget.widget_code);
        widget.mode = Rules::contentKind(widget.widget_code);
        widget.theme = "publication";
        widget.loading_messages = std::vector<std::string>{"잠시만요"};
        widget.source = "native_app";
        widget.created_at = "2026-12-19T09:" + std::string(i % 60 < 10 ? "0" : "") + std::to_string(i % 60) + ":00Z";
        widget.claim_boundary = std::string(tavrix::NativeVisualizationValues::widgetClaimBoundary);
        files.push_back(widgetFolder() / (widget.widget_id + ".json"));
        tavrix::bench::writeFlushed(files.back(), JSONForm::canonical(JSONForm::toJSON(widget)));
    }
    return files;
}

std::size_t plainRead(const std::vector<fs::path>& files, bool digest) {
    std::vector<char> buffer(256 * 1024);
    std::size_t total = 0;
    for (const auto& file : files) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        std::size_t filled = 0;
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
            if (n <= 0) break;
            filled += static_cast<std::size_t>(n);
        }
        ::close(fd);
        total += filled;
        if (digest) total += tavrix::sha256Hex(std::string_view(buffer.data(), filled)).size();
    }
    return total;
}

template <class F>
double bestNanoseconds(F&& work) {
    return tavrix::bench::bestNanoseconds(15, work);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const auto files = makeWidgets();
    const NativeVisualizationRuntime runtime(dataRoot());
    const auto list = [&] { return runtime.listWidgets(50).size(); };
    const auto listAlone = [&] { return runtime.listWidgets(50, 0).size(); };
    const auto plain = [&] { return plainRead(files, false); };
    const auto plainDigest = [&] { return plainRead(files, true); };
    if (list() != 50 || listAlone() != 50) {
        std::printf("the listing did not return 50 widgets: no ratio\n");
        return 1;
    }
    benchmark::RegisterBenchmark("listWidgets50/1000x100KiB",
                                 [&](benchmark::State& state) {
                                     for (auto _ : state)
                                         benchmark::DoNotOptimize(list());
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("listWidgets50-caller-thread-only/1000x100KiB",
                                 [&](benchmark::State& state) {
                                     for (auto _ : state)
                                         benchmark::DoNotOptimize(listAlone());
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("plain-open-read/1000x100KiB",
                                 [&](benchmark::State& state) {
                                     for (auto _ : state)
                                         benchmark::DoNotOptimize(plain());
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    tavrix::bench::runSelected();
    const double digestBefore = bestNanoseconds(plainDigest);
    const double ours = bestNanoseconds(list);
    const double alone = bestNanoseconds(listAlone);
    const double digestReference = std::min(digestBefore, bestNanoseconds(plainDigest));
    const double reference = bestNanoseconds(plain);
    const double ratio = ours / digestReference;
    std::printf("listWidgets(50) over 1,000 widgets of 100 KiB, on the caller's thread and up to %zu helper "
                "threads: ours %.1f ms, a plain read with SHA-256 of each file on the caller's thread %.1f ms (best "
                "runs) -> ratio %.2f (goal <= 2)\n",
                NativeVisualizationRuntime::listingHelperThreads, ours / 1e6, digestReference / 1e6, ratio);
    (void)tavrix::bench::judgeGoal("listWidgets(50) ratio to a plain read with SHA-256 <= 2", ratio <= 2,
                                   tavrix::bench::figureOf(ratio));
    std::printf("  the listing on the caller's thread alone: %.1f ms -> ratio %.2f\n", alone / 1e6,
                alone / digestReference);
    std::printf("  beside the plain read without the digest: %.1f ms -> ratio %.2f, alone %.2f (for comparison)\n",
                reference / 1e6, ours / reference, alone / reference);
    return tavrix::bench::finish();
}
