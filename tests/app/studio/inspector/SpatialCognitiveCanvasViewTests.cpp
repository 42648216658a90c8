// The spatial canvas: whole-tenth zoom steps between 60 and 180 percent, reset, the pan actions
// of the node layer, dragging, node selection, the texts that report them and the code card's
// sample.
#include "app/design/TavrixMotion.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/studio/inspector/SpatialCognitiveCanvasView.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace tavrix::SpatialCognitiveCanvasViewTests {
namespace {

class SpatialCognitiveCanvasViewTest : public ::testing::Test {
  protected:
    void SetUp() override { motion.setReduceMotion(true); }

    QString percent() const { return canvas.findChild<QLabel*>(SpatialCognitiveCanvasView::percentIdentifier)->text(); }
    QAbstractButton* button(const char* name) const { return canvas.findChild<QAbstractButton*>(name); }
    void press(const char* name, int times = 1) {
        for (int i = 0; i < times; ++i)
            QTest::mouseClick(button(name), Qt::LeftButton);
    }

    TavrixMotion motion;
    SpatialCognitiveCanvasView canvas{motion};
};

// Zooming moves in tenths and settles at its bounds; the shown percentage never drifts.
TEST_F(SpatialCognitiveCanvasViewTest, ZoomStepsSettleAtTheBounds) {
    canvas.resize(900, 600);
    canvas.show();
    EXPECT_EQ(percent(), "100%");
    QStringList shown;
    for (int i = 0; i < 5; ++i) {
        press(SpatialCognitiveCanvasView::zoomOutIdentifier);
        shown << percent();
    }
    EXPECT_EQ(shown, (QStringList{"90%", "80%", "70%", "60%", "60%"}));
    EXPECT_EQ(canvas.zoomScale(), 0.6);
    press(SpatialCognitiveCanvasView::zoomInIdentifier, 3);
    EXPECT_EQ(percent(), "90%");

    press(SpatialCognitiveCanvasView::resetIdentifier);
    shown.clear();
    for (int i = 0; i < 9; ++i) {
        press(SpatialCognitiveCanvasView::zoomInIdentifier);
        shown << percent();
    }
    EXPECT_EQ(shown, (QStringList{"110%", "120%", "130%", "140%", "150%", "160%", "170%", "180%", "180%"}));
    EXPECT_EQ(canvas.zoomScale(), 1.8);
    shown.clear();
    for (int i = 0; i < 3; ++i) {
        press(SpatialCognitiveCanvasView::zoomOutIdentifier);
        shown << percent();
    }
    EXPECT_EQ(shown, (QStringList{"170%", "160%", "150%"}));
    EXPECT_EQ(studioAccessibilityValue(button(SpatialCognitiveCanvasView::zoomOutIdentifier)), "150퍼센트");
    EXPECT_EQ(studioAccessibilityValue(button(SpatialCognitiveCanvasView::resetIdentifier)), "현재 확대 150퍼센트");
    EXPECT_EQ(button(SpatialCognitiveCanvasView::zoomInIdentifier)->accessibleName(), "확대");
    EXPECT_EQ(button(SpatialCognitiveCanvasView::zoomInIdentifier)->accessibleDescription(),
              "캔버스 배율을 10퍼센트포인트 늘립니다");
}

// The named pan actions move the layer by 24 points; reset restores zoom and offset together.
TEST_F(SpatialCognitiveCanvasViewTest, PanActionsAndReset) {
    canvas.resize(900, 600);
    canvas.show();
    auto* layer = canvas.nodeLayer();
    EXPECT_EQ(layer->accessibleName(), "공간 보기");
    EXPECT_EQ(studioAccessibilityValue(layer), "확대 100퍼센트, 가로 0, 세로 0");
    QStringList names;
    for (auto* action : layer->actions())
        names << action->text();
    EXPECT_EQ(names, (QStringList{"캔버스를 왼쪽으로 이동", "캔버스를 오른쪽으로 이동", "캔버스를 위로 이동",
                                  "캔버스를 아래로 이동"}));
    canvas.panAction("캔버스를 왼쪽으로 이동")->trigger();
    EXPECT_EQ(studioAccessibilityValue(layer), "확대 100퍼센트, 가로 -24, 세로 0");
    canvas.panAction("캔버스를 아래로 이동")->trigger();
    canvas.panAction("캔버스를 아래로 이동")->trigger();
    canvas.panAction("캔버스를 위로 이동")->trigger();
    canvas.panAction("캔버스를 오른쪽으로 이동")->trigger();
    canvas.panAction("캔버스를 오른쪽으로 이동")->trigger();
    press(SpatialCognitiveCanvasView::zoomOutIdentifier);
    EXPECT_EQ(studioAccessibilityValue(layer), "확대 90퍼센트, 가로 24, 세로 24");
    press(SpatialCognitiveCanvasView::resetIdentifier);
    EXPECT_EQ(studioAccessibilityValue(layer), "확대 100퍼센트, 가로 0, 세로 0");
    EXPECT_EQ(canvas.canvasOffset(), QPointF());
}

// A drag under 10 points does nothing; past it every move adds 5 % of the running translation.
TEST_F(SpatialCognitiveCanvasViewTest, DragAddsATwentiethOfTheRunningTranslation) {
    canvas.resize(900, 600);
    canvas.show();
    auto* layer = canvas.nodeLayer();
    const QPoint start(450, 40); // clear of nodes and cards
    QTest::mousePress(layer, Qt::LeftButton, {}, start);
    QTest::mouseMove(layer, start + QPoint(6, 0));
    EXPECT_EQ(canvas.canvasOffset(), QPointF());
    QTest::mouseMove(layer, start + QPoint(20, 0));
    EXPECT_EQ(canvas.canvasOffset(), QPointF(1, 0));
    QTest::mouseMove(layer, start + QPoint(40, -20));
    EXPECT_EQ(canvas.canvasOffset(), QPointF(3, -1));
    QTest::mouseRelease(layer, Qt::LeftButton, {}, start + QPoint(40, -20));
    EXPECT_EQ(studioAccessibilityValue(layer), "확대 100퍼센트, 가로 3, 세로 -1");
}

// "node-core" is selected at first; pressing another node selects it.
TEST_F(SpatialCognitiveCanvasViewTest, NodeSelection) {
    canvas.resize(900, 600);
    canvas.show();
    const auto focus = [this] {
        return canvas.findChild<QLabel*>(SpatialCognitiveCanvasView::focusIdentifier)->text();
    };
    EXPECT_EQ(focus(), "Focus: node-core");
    auto* core = button("tavrix.studio.spatial-canvas.node.node-core");
    auto* insight = button("tavrix.studio.spatial-canvas.node.node-insight");
    EXPECT_TRUE(core->isChecked());
    EXPECT_EQ(studioAccessibilityValue(core), "선택됨, AS-IS ➔ TO-BE GAP: 0");
    EXPECT_EQ(studioAccessibilityValue(insight), "선택되지 않음, 9-Intent Slot Auto-Transform");
    EXPECT_EQ(insight->accessibleName(), "RPD 인지 통찰 (Insight: Bias)");
    QTest::mouseClick(insight, Qt::LeftButton);
    EXPECT_EQ(focus(), "Focus: node-insight");
    EXPECT_TRUE(insight->isChecked());
    EXPECT_FALSE(core->isChecked());
    QTest::mouseClick(insight, Qt::LeftButton);
    EXPECT_TRUE(insight->isChecked());
    EXPECT_EQ(canvas.selectedNodeId(), "node-insight");
}

// With motion allowed a change glides to its place; the values change at once either way.
TEST_F(SpatialCognitiveCanvasViewTest, ChangesGlideUnlessReduceMotion) {
    motion.setReduceMotion(false);
    canvas.resize(900, 600);
    canvas.show();
    auto* core = button("tavrix.studio.spatial-canvas.node.node-core");
    const QRect before = core->geometry();
    press(SpatialCognitiveCanvasView::zoomInIdentifier);
    EXPECT_EQ(percent(), "110%");
    EXPECT_EQ(core->geometry(), before);
    // The glide ends 150 ms on; a loaded machine may take longer to get there.
    for (int i = 0; i < 200 && core->geometry().width() <= before.width(); ++i)
        QTest::qWait(10);
    EXPECT_GT(core->geometry().width(), before.width());

    motion.setReduceMotion(true);
    const QRect zoomed = core->geometry();
    press(SpatialCognitiveCanvasView::zoomOutIdentifier);
    EXPECT_EQ(core->geometry(), before);
    EXPECT_NE(core->geometry(), zoomed);
}

// The code card's sample is read whole: each line it draws fits the card's text column in its
// font, a longer line of the sample going on to the next ("v3.1", ".hpp>" and the last ";" are no
// longer cut at the card's edge), and together they are the sample, nothing left out.
TEST_F(SpatialCognitiveCanvasViewTest, CodeCardDrawsItsWholeSampleInsideTheCard) {
    const QStringList lines = SpatialCognitiveCanvasView::codeCardLines();
    const QFontMetricsF metrics(SpatialCognitiveCanvasView::codeCardFont());
    for (const QString& line : lines) {
        SCOPED_TRACE(line.toStdString());
        EXPECT_LE(metrics.horizontalAdvance(line), SpatialCognitiveCanvasView::codeCardTextWidth);
    }
    QString drawn = lines.join(QString());
    drawn.remove(QLatin1Char(' '));
    EXPECT_EQ(drawn.toStdString(), "//NeuralCognitiveSubstratev3.1#include<tavrix/cognition.hpp>structCognitiveLayer:"
                                   "View{Bodybody()const{returnSpatialCanvas();}};");
}

} // namespace
} // namespace tavrix::SpatialCognitiveCanvasViewTests
