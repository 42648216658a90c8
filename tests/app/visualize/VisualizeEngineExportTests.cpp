// The rasterizer on the real engine, offscreen: PNG width and clamped heights, a page that never
// yields, and the policy of the offscreen page.
#include "app/visualize/NativeVisualizationRasterizer.hpp"
#include "app/visualize/VisualizeFixtures.hpp"
#include "app/visualize/VisualizeOffscreenPage.hpp"
#include "support/TestSandbox.hpp"

#include <QImage>
#include <gtest/gtest.h>
#include <optional>

namespace tavrix::VisualizeEngineExportTests {
namespace {

using namespace std::chrono_literals;
using tavrix::VisualizeFixtures::documentOf;
using tavrix::VisualizeFixtures::pngSize;
using tavrix::VisualizeFixtures::waitUntil;

class EngineExport : public tavrix::test::SandboxTest {
  protected:
    NativeVisualizationRasterResult exportOf(NativeVisualizationRasterizer& rasterizer,
                                             const NativeVisualizationRenderDocument& document) {
        std::optional<NativeVisualizationRasterResult> result;
        rasterizer.exportPNG(document, [&](NativeVisualizationRasterResult given) { result = std::move(given); });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, 40000));
        return result.value_or(NativeVisualizationRasterizerError::busy);
    }
    int documents = 0;
    NativeVisualizationRenderDocument document(const std::string& code) {
        return documentOf(sandbox.work() / ("root" + std::to_string(++documents)), code);
    }
};

// At device pixel ratio 1 the PNG is 1200 px wide and as high as the clamped measure.
TEST_F(EngineExport, ExportsAPNG1200PixelsWide) {
    NativeVisualizationRasterizer rasterizer;
    struct Row {
        const char* label;
        std::string code;
        int height;
    };
    for (const auto& row :
         {Row{"300 high", "<div style=\"height:300px\">짧은 차트</div>", 480},
          Row{"20,000 high", "<div style=\"height:20000px;background:#123456\">긴 차트</div>", 16000},
          Row{"not a number", "<script>Math.max = function () { return 'tall'; };</script><p>x</p>", 800}}) {
        SCOPED_TRACE(row.label);
        const auto result = exportOf(rasterizer, document(row.code));
        const auto* png = std::get_if<QByteArray>(&result);
        ASSERT_NE(png, nullptr) << tavrixCaseName(std::get<NativeVisualizationRasterizerError>(result));
        EXPECT_EQ(pngSize(*png), QSize(1200, row.height));
    }
}

// The tall page is painted to its bottom: the last rows carry the content's colour.
TEST_F(EngineExport, PaintsTheWholeHeight) {
    NativeVisualizationRasterizer rasterizer;
    const auto result = exportOf(
        rasterizer,
        document("<style>html,body{background:#123456 !important}</style><div style=\"height:20000px\"></div>"));
    const QImage image = QImage::fromData(std::get<QByteArray>(result), "PNG");
    ASSERT_EQ(image.size(), QSize(1200, 16000));
    EXPECT_EQ(image.pixelColor(600, 15990).name(), QStringLiteral("#123456"));
    EXPECT_EQ(image.pixelColor(10, 10).name(), QStringLiteral("#123456"));
}

// A widget whose script never yields ends at the bound, and the next export succeeds. The same
// bound holds the next export's load, which starts a fresh page after the stuck one: on 2 busy
// cores that took more than 2 s, so the bound is 8 s.
TEST_F(EngineExport, APageLoopingForeverEndsAtTheBound) {
    NativeVisualizationRasterizer rasterizer(VisualizeOffscreenPage::factory(), 8s);
    struct Row {
        const char* label;
        std::string code;
        NativeVisualizationRasterizerError error;
    };
    for (const auto& row :
         {Row{"while loading", "<script>for (;;) {}</script>", NativeVisualizationRasterizerError::navigationFailed},
          Row{"after the load",
              "<script>addEventListener('load', function () { setTimeout(function () { for (;;) {} }, 0); });</script>",
              NativeVisualizationRasterizerError::snapshotFailed}}) {
        SCOPED_TRACE(row.label);
        const auto failed = exportOf(rasterizer, document(row.code));
        ASSERT_TRUE(std::holds_alternative<NativeVisualizationRasterizerError>(failed));
        const auto error = std::get<NativeVisualizationRasterizerError>(failed);
        EXPECT_EQ(error, row.error) << tavrixCaseName(error);
        EXPECT_FALSE(rasterizer.exporting());
        const auto next = exportOf(rasterizer, document("<p>다음</p>"));
        const auto* png = std::get_if<QByteArray>(&next);
        ASSERT_NE(png, nullptr) << tavrixCaseName(std::get<NativeVisualizationRasterizerError>(next));
        EXPECT_EQ(pngSize(*png), QSize(1200, 480));
    }
}

// A second export while one runs fails busy; the first still delivers its own PNG.
TEST_F(EngineExport, RefusesASecondExportWhileOneRuns) {
    NativeVisualizationRasterizer rasterizer;
    std::optional<NativeVisualizationRasterResult> first, second;
    rasterizer.exportPNG(document("<div style=\"height:900px\">첫째</div>"),
                         [&](NativeVisualizationRasterResult result) { first = std::move(result); });
    rasterizer.exportPNG(document("<p>둘째</p>"),
                         [&](NativeVisualizationRasterResult result) { second = std::move(result); });
    ASSERT_TRUE(waitUntil([&] { return first.has_value() && second.has_value(); }, 40000));
    EXPECT_EQ(std::get<NativeVisualizationRasterizerError>(*second), NativeVisualizationRasterizerError::busy);
    EXPECT_EQ(pngSize(std::get<QByteArray>(*first)), QSize(1200, 900 + 2 * 16)) << "the widget's own padding";
}

} // namespace
} // namespace tavrix::VisualizeEngineExportTests
