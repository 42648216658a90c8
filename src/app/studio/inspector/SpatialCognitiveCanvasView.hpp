#pragma once
// A dark space that zooms and pans: a dot grid, three glowing concept nodes joined by curved
// links, a code card and an architecture card, and a heads-up bar with a status pill and zoom
// controls. Its content is fixed; only the selected node, the zoom and the pan change, and none
// of them is saved. No Studio page places it.
//
// The zoom is kept in whole tenths from 6 to 18 (zoomScale is tenths / 10), so ten steps out and
// back land where they began and the percentage shown is always a multiple of ten. The node
// layer (links, nodes, cards) is scaled by zoomScale about its centre and then moved by
// canvasOffset; a drag of at least 10 points adds 5 % of its running translation to the offset
// at every move. The layer is one accessibility element, "공간 보기", whose value reads
// "확대 Z퍼센트, 가로 X, 세로 Y"; its four pan actions ("캔버스를 왼쪽으로 이동" and so on)
// move it by 24 points. Zoom, reset and pan changes glide for 150 ms, and happen at once with
// Reduce Motion on. GUI thread only.

#include <QAction>
#include <QFont>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <string>

class QLabel;
class QVariantAnimation;

namespace tavrix {

class TavrixMotion;

class SpatialCognitiveCanvasView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.studio.spatial-canvas";
    static constexpr const char* layerIdentifier = "tavrix.studio.spatial-canvas.layer";
    static constexpr const char* layerLabel = "공간 보기";
    static constexpr const char* focusIdentifier = "tavrix.studio.spatial-canvas.focus";
    static constexpr const char* percentIdentifier = "tavrix.studio.spatial-canvas.percent";
    static constexpr const char* zoomOutIdentifier = "tavrix.studio.spatial-canvas.zoom-out";
    static constexpr const char* zoomInIdentifier = "tavrix.studio.spatial-canvas.zoom-in";
    static constexpr const char* resetIdentifier = "tavrix.studio.spatial-canvas.reset";
    static constexpr const char* nodeIdentifierPrefix = "tavrix.studio.spatial-canvas.node.";
    static constexpr const char* panLeft = "캔버스를 왼쪽으로 이동";
    static constexpr const char* panRight = "캔버스를 오른쪽으로 이동";
    static constexpr const char* panUp = "캔버스를 위로 이동";
    static constexpr const char* panDown = "캔버스를 아래로 이동";
    static constexpr int minimumZoomTenths = 6;
    static constexpr int maximumZoomTenths = 18;
    static constexpr double panStep = 24;
    static constexpr int glideMilliseconds = 150;
    static constexpr int dragThreshold = 10;
    static constexpr double dragFactor = 0.05;

    explicit SpatialCognitiveCanvasView(QWidget* parent = nullptr);
    // Reads Reduce Motion from `motion` (the shared one otherwise).
    explicit SpatialCognitiveCanvasView(TavrixMotion& motion, QWidget* parent = nullptr);

    [[nodiscard]] int zoomTenths() const { return zoomTenths_; }
    [[nodiscard]] double zoomScale() const { return zoomTenths_ / 10.0; }
    // zoomScale × 100, a whole number.
    [[nodiscard]] int zoomPercent() const { return zoomTenths_ * 10; }
    [[nodiscard]] QPointF canvasOffset() const { return offset_; }
    [[nodiscard]] const std::optional<std::string>& selectedNodeId() const { return selectedNodeId_; }
    // The node layer's accessibility value.
    [[nodiscard]] QString layerValue() const;
    [[nodiscard]] QWidget* nodeLayer() const { return layer_; }
    // The pan action named `name` on the node layer (null for another name).
    [[nodiscard]] QAction* panAction(const QString& name) const;

    // The code card: 220 wide at the layer's scale of 1, its sample in a column of codeCardTextWidth
    // (the card's padding of 12 on each side taken off), each line of the sample wrapped there, so
    // none is cut at the card's edge; the lines as the card draws them, in its code font.
    static constexpr int codeCardWidth = 220;
    static constexpr int codeCardTextWidth = codeCardWidth - 24;
    [[nodiscard]] static QStringList codeCardLines();
    [[nodiscard]] static QFont codeCardFont();

    void zoomOut();
    void zoomIn();
    void resetView();
    void selectNode(const std::string& id);

  Q_SIGNALS:
    void viewChanged();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    friend class SpatialNodeLayer;
    void panCanvas(double dx, double dy);
    // Applies a change of zoom or offset: at once, or gliding from what is drawn now.
    void change(int tenths, QPointF offset, bool glide);
    void refreshTexts();
    [[nodiscard]] bool reduceMotion() const;

    TavrixMotion& motion_;
    int zoomTenths_ = 10;
    QPointF offset_;
    std::optional<std::string> selectedNodeId_ = std::string("node-core");
    // What is drawn now (gliding towards zoomScale and offset_).
    double drawnScale_ = 1.0;
    QPointF drawnOffset_;
    QPointer<QVariantAnimation> glide_;
    QWidget* layer_ = nullptr;
    QLabel* focus_ = nullptr;
    QLabel* percent_ = nullptr;
    QWidget* zoomOutButton_ = nullptr;
    QWidget* zoomInButton_ = nullptr;
    QWidget* resetButton_ = nullptr;
};

} // namespace tavrix
