// Exporting a 1200 × 16,000 render document to PNG: the visualization rasterizer's whole export
// (an offscreen page, the measuring script, resize, the frame wait, grab, PNG encoding) beside a
// bare QWebEngineView that loads the same html at its final size, waits 50 ms after the load and
// grabs and encodes it, in the same iteration; 20 iterations. The "ratio" counter is export time
// / bare time (goal: at most 1.5); "peak_rss_mib" is the browser process's peak resident size
// after the run (Chromium's renderer is a process of its own and not counted).
// Runs offscreen without Chromium's sandbox and GPU.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_VisualizeExport
//   build/release/bench/tavrix_bench_VisualizeExport
#include "BenchSupport.hpp"
#include "app/visualize/NativeVisualizationRasterizer.hpp"
#include "runtime/visualization/NativeVisualizationRenderBuilder.hpp"

#include <QApplication>
#include <QBuffer>
#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <benchmark/benchmark.h>
#include <chrono>
#include <optional>
#include <sys/resource.h>

namespace {

tavrix::NativeVisualizationRenderDocument tallDocument() {
    tavrix::NativeVisualizationWidget widget;
    widget.title = "긴_차트";
    widget.widget_code = "<div style=\"height:20000px;background:linear-gradient(#0b5c5a,#f3f0e8)\">긴 차트</div>";
    widget.widget_id = tavrix::NativeVisualizationRules::widgetID(widget.title, widget.widget_code);
    widget.mode = "html";
    widget.theme = "publication";
    return tavrix::NativeVisualizationRenderBuilder::build(widget, std::nullopt, std::string("light"));
}

QByteArray bareLoadAndGrab(const QString& html) {
    QWebEngineView view;
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(1200, 16000);
    view.show();
    QEventLoop loop;
    QByteArray png;
    QObject::connect(view.page(), &QWebEnginePage::loadFinished, &loop, [&](bool) {
        QTimer::singleShot(50, &loop, [&] {
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            view.grab().toImage().save(&buffer, "PNG");
            loop.quit();
        });
    });
    view.setHtml(html);
    loop.exec();
    return png;
}

void BM_ExportTallDocument(benchmark::State& state) {
    const auto document = tallDocument();
    const QString html = QString::fromStdString(document.html);
    tavrix::NativeVisualizationRasterizer rasterizer;
    double exportSeconds = 0;
    double bareSeconds = 0;
    for (auto _ : state) {
        auto began = std::chrono::steady_clock::now();
        std::optional<tavrix::NativeVisualizationRasterResult> result;
        {
            QEventLoop loop;
            rasterizer.exportPNG(document, [&](tavrix::NativeVisualizationRasterResult given) {
                result = std::move(given);
                loop.quit();
            });
            loop.exec();
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        if (!std::holds_alternative<QByteArray>(*result)) state.SkipWithError("the export failed");
        exportSeconds += elapsed;
        state.SetIterationTime(elapsed);

        began = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(bareLoadAndGrab(html).size());
        bareSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["ratio"] = exportSeconds / bareSeconds;
    state.counters["export_ms"] = 1000.0 * exportSeconds / double(state.iterations());
    state.counters["bare_ms"] = 1000.0 * bareSeconds / double(state.iterations());
    state.counters["peak_rss_mib"] = double(usage.ru_maxrss) / 1024.0;
}

BENCHMARK(BM_ExportTallDocument)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

namespace {
// The goals the header states, judged on each run's counters.
[[maybe_unused]] const bool goalsJudged = tavrix::bench::goalOnCounter("BM_ExportTallDocument", "ratio", 1.5);
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    tavrix::bench::runSelected();
    return tavrix::bench::finish();
}
