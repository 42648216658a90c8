// The rasterizer's rules on a fake page: height, single finish, busy, the bound, the policy.
#include "app/visualize/NativeVisualizationRasterizer.hpp"
#include "app/visualize/VisualizeFixtures.hpp"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace tavrix::VisualizeRasterizerTests {
namespace {

using namespace std::chrono_literals;
using tavrix::VisualizeFixtures::pngSize;
using tavrix::VisualizeFixtures::waitUntil;

// A page that does only what the test tells it to.
struct FakePage final : VisualizePageHost {
    // The page enters itself in the registry when built and leaves it when destroyed, so the
    // registry's size shows how many pages the rasterizer currently keeps alive.
    explicit FakePage(std::vector<FakePage*>& registry) : live(registry) { live.push_back(this); }
    ~FakePage() override { std::erase(live, this); }
    void setHandlers(Handlers given) override { handlers = std::move(given); }
    void loadHTML(const QString& text) override { html = text; }
    void evaluate(const QString& script, std::function<void(const QVariant&)> done) override {
        evaluated = script;
        // The callback is stored and not called. The test decides when the answer comes, and can
        // copy the callback to call it again after the export has ended.
        pendingEvaluation = std::move(done);
    }
    void resizeAndLayout(const QSize& given) override { size = given; }
    void snapshotAfterFrame(std::function<void(const QImage&)> done) override { pendingSnapshot = std::move(done); }

    // A reference to the fixture's vector, which must outlive the page because the destructor
    // still writes to it. The rasterizers are locals of the test bodies and so go before the
    // fixture does.
    std::vector<FakePage*>& live;
    Handlers handlers;
    QString html;
    QString evaluated;
    QSize size;
    std::function<void(const QVariant&)> pendingEvaluation;
    std::function<void(const QImage&)> pendingSnapshot;
};

class RasterizerTest : public ::testing::Test {
  protected:
    // The 30 s default keeps the bound out of tests that are not about it; BoundsEachExport passes
    // its own short one.
    NativeVisualizationRasterizer make(std::chrono::milliseconds bound = 30s) {
        return NativeVisualizationRasterizer(
            [this](const QSize& size) {
                auto page = std::make_unique<FakePage>(live);
                // Records the size the factory was asked for. A later resizeAndLayout overwrites
                // it, so a test must check the initial size before it sends a measure.
                page->size = size;
                return page;
            },
            bound);
    }
    // Checked access: with no live page, for example after an export has ended, at() throws and
    // the test fails instead of reading past the vector.
    FakePage& page() { return *live.at(0); }
    // Runs one page from load to snapshot with `measured` as the script's result.
    void runToSnapshot(const QVariant& measured) {
        // The order is the rasterizer's own: a successful load makes it ask for the script, the
        // script's value sets the height, and only then does it ask for a snapshot. Each step
        // fills the callback the next one needs.
        page().handlers.loadFinished(true);
        ASSERT_TRUE(page().pendingEvaluation);
        // Copied out now, because the page that holds the script is destroyed once the snapshot
        // ends the export.
        evaluated = page().evaluated;
        page().pendingEvaluation(measured);
        // The snapshot request may come only after the event loop has turned, so the test waits
        // for it here and does not expect it straight after the measure.
        ASSERT_TRUE(waitUntil([&] { return static_cast<bool>(page().pendingSnapshot); }));
        // The image takes the size the rasterizer last gave the page, so the PNG's dimensions
        // reveal the height it chose. This call ends the export, and page() must not be used after
        // it.
        page().pendingSnapshot(QImage(page().size, QImage::Format_ARGB32_Premultiplied));
    }

    std::vector<FakePage*> live;
    QString evaluated;
    NativeVisualizationRenderDocument document{"vw_0123456789ab", "publication", "dark", "<!doctype html>", "", true};
};

// Collects results in a vector and not in a single slot, so a second delivery for the same export
// shows up as a second entry.
struct Delivered {
    std::vector<NativeVisualizationRasterResult> results;
    NativeVisualizationRasterizer::Completion sink() {
        // Captures this object's address: it must stay where it is and live for as long as the
        // completion can be called.
        return [this](NativeVisualizationRasterResult result) { results.push_back(std::move(result)); };
    }
};

// The measured height is clamped to 480..16,000 points; anything but a number gives 800.
TEST_F(RasterizerTest, CapturesAtTheMeasuredHeightClamped) {
    struct Row {
        const char* label;
        QVariant measured;
        int height;
    };
    // 300 is raised to 480 and 20000 cut to 16000, while 1234 passes as it is, though it is an int
    // and the others are doubles. NaN is a double too, yet it must not reach the clamp and gives
    // 800 like the text and the invalid variant.
    for (const auto& row : {Row{"short page", QVariant(300.0), 480}, Row{"tall page", QVariant(20000.0), 16000},
                            Row{"within", QVariant(1234), 1234}, Row{"text", QVariant(QStringLiteral("x")), 800},
                            Row{"script error", QVariant(), 800}, Row{"not a number", QVariant(std::nan("")), 800}}) {
        SCOPED_TRACE(row.label);
        auto rasterizer = make();
        Delivered delivered;
        rasterizer.exportPNG(document, delivered.sink());
        // Exactly one page per row. The registry is shared by all rows, so this also relies on the
        // previous row having dropped its page.
        ASSERT_EQ(live.size(), 1u);
        EXPECT_EQ(page().size, QSize(1200, 480));
        EXPECT_EQ(page().html, QStringLiteral("<!doctype html>"));
        runToSnapshot(row.measured);
        // The script has its own floor of 480, but the fake answers 300 regardless, so the "short
        // page" row tests the clamp on the C++ side.
        EXPECT_EQ(evaluated, QStringLiteral("Math.max(\n  document.documentElement.scrollHeight || 0,\n"
                                            "  document.body ? document.body.scrollHeight : 0,\n  480\n)"));
        ASSERT_EQ(delivered.results.size(), 1u);
        const auto* png = std::get_if<QByteArray>(&delivered.results[0]);
        ASSERT_NE(png, nullptr);
        EXPECT_EQ(pngSize(*png), QSize(1200, row.height));
        EXPECT_TRUE(live.empty()) << "the page is dropped when the export ends";
        EXPECT_FALSE(rasterizer.exporting());
    }
}

// A second export while one runs is refused with busy; the first still delivers its own PNG.
TEST_F(RasterizerTest, RefusesASecondExportWhileOneRuns) {
    auto rasterizer = make();
    Delivered first, second;
    rasterizer.exportPNG(document, first.sink());
    rasterizer.exportPNG(document, second.sink());
    // The refusal does not call back from inside exportPNG; it arrives through the event loop, so
    // a caller never sees its completion run before the call has returned.
    EXPECT_TRUE(second.results.empty()) << "delivered after the call returns";
    ASSERT_TRUE(waitUntil([&] { return !second.results.empty(); }));
    ASSERT_EQ(second.results.size(), 1u);
    const auto error = std::get<NativeVisualizationRasterizerError>(second.results[0]);
    EXPECT_EQ(error, NativeVisualizationRasterizerError::busy);
    EXPECT_EQ(describe(error), QStringLiteral("다른 시각화 내보내기가 진행 중입니다."));
    EXPECT_EQ(live.size(), 1u) << "the running export keeps its page";
    // The first export is still waiting for its load here; running it to the end shows that the
    // refusal did not disturb its state.
    runToSnapshot(QVariant(600.0));
    ASSERT_EQ(first.results.size(), 1u);
    EXPECT_EQ(pngSize(std::get<QByteArray>(first.results[0])), QSize(1200, 600));
}

// finish delivers once: a navigation failure, a second load or a late snapshot after the end is ignored.
TEST_F(RasterizerTest, IgnoresCallbacksAfterTheFinish) {
    auto rasterizer = make();
    Delivered delivered;
    rasterizer.exportPNG(document, delivered.sink());
    FakePage& running = page();
    // Handlers and callbacks are copied while the page is alive. The snapshot below ends the
    // export and destroys the page, after which the reference dangles and only the copies may be
    // used.
    auto handlers = running.handlers;
    running.handlers.loadFinished(true);
    auto evaluation = running.pendingEvaluation;
    evaluation(QVariant(700.0));
    ASSERT_TRUE(waitUntil([&] { return static_cast<bool>(running.pendingSnapshot); }));
    auto snapshot = running.pendingSnapshot;
    snapshot(QImage(QSize(1200, 700), QImage::Format_RGB32));
    ASSERT_EQ(delivered.results.size(), 1u);
    // Replays every callback late: a failed load, a good load, a new measure and a small image.
    // Any of them would add a second result if the ended export still listened.
    handlers.loadFinished(false);
    handlers.loadFinished(true);
    evaluation(QVariant(900.0));
    snapshot(QImage(QSize(10, 10), QImage::Format_RGB32));
    // Runs whatever the late calls may have queued, so that a delayed second delivery would be
    // seen too.
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered.results.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<QByteArray>(delivered.results[0]));
}

// A page that never finishes loading ends navigationFailed at the bound, one that never yields after
// its load snapshotFailed; the next export then succeeds.
TEST_F(RasterizerTest, BoundsEachExport) {
    for (const bool loads : {false, true}) {
        SCOPED_TRACE(loads ? "hangs after the load" : "hangs while loading");
        // The fake answers nothing by itself, so only the 50 ms bound can end this export. How far
        // it had come decides the error: navigationFailed before the load, snapshotFailed after
        // it.
        auto rasterizer = make(50ms);
        Delivered delivered;
        rasterizer.exportPNG(document, delivered.sink());
        if (loads) page().handlers.loadFinished(true);
        ASSERT_TRUE(waitUntil([&] { return !delivered.results.empty(); }));
        EXPECT_EQ(std::get<NativeVisualizationRasterizerError>(delivered.results[0]),
                  loads ? NativeVisualizationRasterizerError::snapshotFailed
                        : NativeVisualizationRasterizerError::navigationFailed);
        EXPECT_FALSE(rasterizer.exporting());
        EXPECT_TRUE(live.empty());
        // The same rasterizer is used again, so the timeout must have left it idle with no page.
        // This result is the second entry of the same vector.
        rasterizer.exportPNG(document, delivered.sink());
        runToSnapshot(QVariant(500));
        ASSERT_EQ(delivered.results.size(), 2u);
        EXPECT_EQ(pngSize(std::get<QByteArray>(delivered.results[1])), QSize(1200, 500));
    }
}

// A failed load, before or while measuring, ends navigationFailed.
TEST_F(RasterizerTest, AFailedLoadEndsTheExport) {
    for (const bool measuring : {false, true}) {
        SCOPED_TRACE(measuring ? "while measuring" : "while loading");
        auto rasterizer = make();
        Delivered delivered;
        rasterizer.exportPNG(document, delivered.sink());
        // In the second round the script's answer is still pending when the failure arrives. The
        // export is still running, so the failure counts, unlike the late one in
        // IgnoresCallbacksAfterTheFinish.
        if (measuring) page().handlers.loadFinished(true);
        page().handlers.loadFinished(false);
        // Checked without turning the event loop: a failed load delivers its result within the
        // handler call.
        ASSERT_EQ(delivered.results.size(), 1u);
        EXPECT_EQ(std::get<NativeVisualizationRasterizerError>(delivered.results[0]),
                  NativeVisualizationRasterizerError::navigationFailed);
        EXPECT_TRUE(live.empty());
    }
}

// A snapshot without an image is snapshotFailed.
TEST_F(RasterizerTest, ANullSnapshotFails) {
    auto rasterizer = make();
    Delivered delivered;
    rasterizer.exportPNG(document, delivered.sink());
    page().handlers.loadFinished(true);
    page().pendingEvaluation(QVariant(500));
    ASSERT_TRUE(waitUntil([&] { return static_cast<bool>(page().pendingSnapshot); }));
    // A null image stands for a frame that could not be captured. It must be caught before
    // encoding, since the expected error is snapshotFailed and not pngEncodingFailed.
    page().pendingSnapshot(QImage());
    ASSERT_EQ(delivered.results.size(), 1u);
    EXPECT_EQ(std::get<NativeVisualizationRasterizerError>(delivered.results[0]),
              NativeVisualizationRasterizerError::snapshotFailed);
}

// The offscreen page follows the navigation policy: the document's own data: load passes once.
TEST_F(RasterizerTest, AppliesTheNavigationPolicy) {
    auto rasterizer = make();
    Delivered delivered;
    rasterizer.exportPNG(document, delivered.sink());
    // A reference into the live page. The export is never finished in this test, so the page and
    // its handler stay valid to the end.
    auto& accept = page().handlers.acceptNavigation;
    // Must come first: this load uses up the single pass for data: addresses, which is why the
    // data: address at the head of the next list is refused.
    EXPECT_TRUE(accept(QUrl(QStringLiteral("data:text/html;charset=UTF-8,%3C%21doctype"))));
    for (const auto* address : {"data:text/html,x", "https://example.com/", "http://example.com/", "file:///etc/passwd",
                                "javascript:alert(1)", "ftp://x/"}) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(accept(QUrl(QString::fromUtf8(address))));
    }
    // These stay allowed after the pass is used up: an empty address, about: in any letter case,
    // and a relative address without a scheme.
    for (const auto* address : {"", "about:blank", "ABOUT:srcdoc", "relative/page.html"}) {
        SCOPED_TRACE(address);
        EXPECT_TRUE(accept(QUrl(QString::fromUtf8(address))));
    }
}

// Each case has its fixed description.
TEST(RasterizerErrors, DescribeEachCase) {
    using E = NativeVisualizationRasterizerError;
    // Only the first element spells out std::pair; the list's element type is deduced from it, and
    // the other braced pairs convert to that type.
    for (const auto& [error, text] : {std::pair{E::busy, "다른 시각화 내보내기가 진행 중입니다."},
                                      {E::navigationFailed, "오프라인 렌더 문서를 열지 못했습니다."},
                                      {E::snapshotFailed, "오프라인 렌더 문서를 이미지로 만들지 못했습니다."},
                                      {E::pngEncodingFailed, "렌더 이미지를 PNG로 인코딩하지 못했습니다."}}) {
        SCOPED_TRACE(std::string(tavrixCaseName(error)));
        EXPECT_EQ(describe(error), QString::fromUtf8(text));
    }
}

} // namespace
} // namespace tavrix::VisualizeRasterizerTests
