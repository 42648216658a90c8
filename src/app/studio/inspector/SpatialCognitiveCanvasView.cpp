// Compiled alone, not in a unity batch: its classes hold members of file-local types, which gcc warns about inside a
// batch.
#include "app/studio/inspector/SpatialCognitiveCanvasView.hpp"

#include "app/design/TavrixIcons.hpp"
#include "app/design/TavrixMotion.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioInspectorKit.hpp"
#include "app/kit/StudioViewKit.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextLayout>
#include <QTextOption>
#include <QVariantAnimation>
#include <algorithm>
#include <array>
#include <cmath>

namespace tavrix {

using Typography = TavrixTypography::Design;

namespace {

// The platform's named colours.
const QColor systemBlue(0, 122, 255);
const QColor systemCyan(50, 173, 230);
const QColor systemPurple(175, 82, 222);
const QColor systemGreen(52, 199, 89);
const QColor systemRed(255, 59, 48);
const QColor systemYellow(255, 204, 0);
const QColor systemGray(142, 142, 147);

// Opacities here and in `black` and `srgb` run from 0 to 1, while the three colour channels of
// `srgb` run from 0 to 255.
QColor white(qreal opacity) { return QColor::fromRgbF(1, 1, 1, static_cast<float>(opacity)); }
QColor black(qreal opacity) { return QColor::fromRgbF(0, 0, 0, static_cast<float>(opacity)); }
QColor srgb(int r, int g, int b, qreal opacity = 1.0) {
    QColor made(r, g, b);
    made.setAlphaF(static_cast<float>(opacity));
    return made;
}

// One node's fixed data. `id` is what the canvas stores as its selection and also ends the
// widget's object name; `title` and `sub` are read as UTF-8, `id` and `icon` as Latin-1.
struct NodeSpec {
    const char* id;
    const char* title;
    const char* sub;
    const char* icon;
    QColor accent;
    QPointF position; // fractions of the canvas
};

// The order matters: the layer builds its nodes in this order and markSelection pairs them with
// these entries by index. The link curves in the layer's paintEvent repeat these positions as
// literals, so a node moved here needs its curve ends moved there too.
const std::array<NodeSpec, 3> nodeSpecs = {{
    {"node-core", "문제 형성 (Problem Form)", "AS-IS ➔ TO-BE GAP: 0", "target", systemBlue, {0.25, 0.5}},
    {"node-algo",
     "Safest Unit 합성 (Algorithm X)",
     "4-Gate Bounded Execution",
     "bolt.horizontal.circle.fill",
     systemCyan,
     {0.5, 0.35}},
    {"node-insight",
     "RPD 인지 통찰 (Insight: Bias)",
     "9-Intent Slot Auto-Transform",
     "brain.head.profile",
     systemPurple,
     {0.5, 0.65}},
}};

// Both points are the centres of the cards, as fractions of the layer, since relayout centres each
// widget on its fraction.
const QPointF codeCardPosition(0.75, 0.4);
const QPointF archCardPosition(0.16, 0.72);

// Read as Latin-1 by codeCardLines, so the text has to stay within that range. The empty entry
// becomes a blank row of the card.
const std::array<const char*, 8> codeLines = {
    "// Neural Cognitive Substrate v3.1",
    "#include <tavrix/cognition.hpp>",
    "",
    "struct CognitiveLayer : View {",
    "    Body body() const {",
    "        return SpatialCanvas();",
    "    }",
    "};",
};

} // namespace

// Wrapping, measuring and painting of the code card share this one font. With a different font in
// one of them, the breaks would no longer fit the card or the rows its height.
QFont SpatialCognitiveCanvasView::codeCardFont() {
    return TavrixTypography::font(10.5, QFont::Normal, Typography::monospaced);
}

// Splits the sample into the rows the card draws. The result is computed on the first call and
// kept for the rest of the run, so designSize and paintEvent can ask for it freely and agree on
// the number of rows.
QStringList SpatialCognitiveCanvasView::codeCardLines() {
    static const QStringList lines = [] {
        QStringList wrapped;
        const QFont font = codeCardFont();
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        for (const char* source : codeLines) {
            const QString text = QString::fromLatin1(source);
            // An empty source line skips the text layout and stays one blank row, which still
            // takes its height in the card.
            if (text.isEmpty()) {
                wrapped << text;
                continue;
            }
            QTextLayout layout(text, font);
            layout.setTextOption(option);
            layout.beginLayout();
            // A line needs its width before the next one is created, because the next begins where
            // this one ended. An invalid line means the text is used up.
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(codeCardTextWidth);
                // textLength counts the spaces at the break as part of this row, so they are cut
                // off below. The size check there leaves one character in a piece made of spaces
                // alone.
                QString piece = text.mid(line.textStart(), line.textLength());
                // The space a line breaks at is not drawn.
                while (piece.endsWith(QLatin1Char(' ')) && piece.size() > 1)
                    piece.chop(1);
                wrapped << piece;
            }
            layout.endLayout();
        }
        return wrapped;
    }();
    return lines;
}

namespace {

// Something drawn on the node layer at a design size, scaled with the layer.
class ScaledItem {
  public:
    virtual ~ScaledItem() = default;
    // The size at scale 1, without the margin that relayout adds around the cards for their
    // shadow.
    [[nodiscard]] virtual QSizeF designSize() const = 0;
    // Where the item's centre lies, as fractions of the layer's width and height.
    [[nodiscard]] virtual QPointF fraction() const = 0;
};

// A node as a checkable button: a halo, a disc with a symbol, and two texts below. The checked
// state mirrors the canvas's selection; a click reaches selectNode, which comes back through
// markSelection to setSelected. A click on the selected node therefore leaves it selected.
class HaloNode : public QAbstractButton, public ScaledItem {
  public:
    HaloNode(const NodeSpec& spec, QWidget* parent) : QAbstractButton(parent), spec_(spec) {
        setObjectName(QString::fromLatin1(SpatialCognitiveCanvasView::nodeIdentifierPrefix) +
                      QString::fromLatin1(spec.id));
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
    }

    // setChecked does not emit clicked, so this cannot loop back into selectNode. The spoken value
    // carries the selection state and the subtitle, so it is written anew with each call.
    void setSelected(bool selected) {
        setChecked(selected);
        applyStudioAccessibility(this, {objectName(), QString::fromUtf8(spec_.title),
                                        QStringLiteral("이 캔버스 노드를 선택합니다"), std::nullopt,
                                        (selected ? QStringLiteral("선택됨, ") : QStringLiteral("선택되지 않음, ")) +
                                            QString::fromUtf8(spec_.sub)});
        update();
    }
    // Affects painting alone; the layer sets the matching geometry right after, in relayout.
    void setScale(double scale) {
        scale_ = scale;
        update();
    }
    // The width is the widest of the 52-unit halo box and the two texts, plus 8 on either side.
    // The height stacks halo box, title and subtitle with gaps of 4: with text heights of 14 and
    // 12 it is 52 + 4 + 14 + 4 + 12 + 16 = 102. The selection plays no part, so selecting a node
    // needs no new layout.
    [[nodiscard]] QSizeF designSize() const override {
        const QFontMetricsF title(TavrixTypography::font(11, QFont::Bold));
        const QFontMetricsF sub(TavrixTypography::font(9, QFont::Normal, Typography::monospaced));
        const qreal width = std::max({52.0, title.horizontalAdvance(QString::fromUtf8(spec_.title)),
                                      sub.horizontalAdvance(QString::fromUtf8(spec_.sub))});
        return {width + 16, 52 + 4 + title.height() + 4 + sub.height() + 16};
    }
    [[nodiscard]] QPointF fraction() const override { return spec_.position; }
    void nextCheckState() override {} // the canvas decides the selection

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // From here on everything is in design units. The widget's geometry is designSize times
        // the same scale, so the drawing fills it at any zoom.
        painter.scale(scale_, scale_);
        const QSizeF size = designSize();
        const bool selected = isChecked();
        if (selected) {
            QPainterPath back;
            back.addRoundedRect(QRectF(QPointF(0, 0), size), 10, 10);
            painter.fillPath(back, white(0.05));
        }
        // 8 is the top padding and 26 half of the 52-unit halo box, which puts the centre 34 below
        // the top edge.
        const QPointF centre(size.width() / 2, 8 + 26);
        // The halo: a soft disc, wider and brighter when selected.
        const qreal blur = selected ? 8 : 4;
        // The core colour holds out to radius 26 and fades to nothing over `blur`: the middle stop
        // is 26 / 34, about 0.76, when selected and 26 / 30, about 0.87, otherwise. The selected
        // radius of 34 just reaches the widget's top edge, so a wider blur would be clipped unless
        // designSize grows with it.
        QRadialGradient halo(centre, 26 + blur);
        QColor core = spec_.accent;
        core.setAlphaF(selected ? 0.35f : 0.15f);
        QColor edge = spec_.accent;
        edge.setAlphaF(0);
        halo.setColorAt(0, core);
        halo.setColorAt(26.0 / (26 + blur), core);
        halo.setColorAt(1, edge);
        painter.setPen(Qt::NoPen);
        painter.setBrush(halo);
        painter.drawEllipse(centre, 26 + blur, 26 + blur);
        painter.setBrush(srgb(20, 28, 45, 0.9));
        painter.setPen(QPen(spec_.accent, selected ? 2 : 1));
        painter.drawEllipse(centre, 22, 22);
        // The symbol is requested at twice the size it is drawn at, which leaves detail to spare
        // when the node is zoomed in.
        const QPixmap icon = TavrixIcons::tinted(QString::fromLatin1(spec_.icon), spec_.accent, 18 * 2);
        painter.drawPixmap(QRectF(centre.x() - 9, centre.y() - 9, 18, 18), icon, QRectF(icon.rect()));
        const QFontMetricsF titleMetrics(TavrixTypography::font(11, QFont::Bold));
        // The title starts below the padding, halo box and gap counted in designSize; the two have
        // to change together.
        qreal y = 8 + 52 + 4;
        painter.setFont(TavrixTypography::font(11, QFont::Bold));
        painter.setPen(Qt::white);
        painter.drawText(QRectF(0, y, size.width(), titleMetrics.height()), Qt::AlignCenter,
                         QString::fromUtf8(spec_.title));
        y += titleMetrics.height() + 4;
        painter.setFont(TavrixTypography::font(9, QFont::Normal, Typography::monospaced));
        painter.setPen(systemGray);
        // What is left after taking off the bottom padding of 8 is exactly the subtitle's height
        // from designSize.
        painter.drawText(QRectF(0, y, size.width(), size.height() - y - 8), Qt::AlignHCenter | Qt::AlignTop,
                         QString::fromUtf8(spec_.sub));
    }

  private:
    // A copy of the entry; its text pointers refer to string literals, which live as long as the
    // program.
    NodeSpec spec_;
    double scale_ = 1.0;
};

// Paints a card's background from the painter's origin: shadow, then fill, then border. The shadow
// reaches `shadowRadius` past `size` on each side, so the caller's widget needs that much room
// around the card. A fully transparent shadow colour skips the rings.
void cardShape(QPainter& painter, const QSizeF& size, qreal radius, const QColor& fill, const QColor& border,
               const QColor& shadow, qreal shadowRadius) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(QPointF(0, 0), size), radius, radius);
    if (shadow.alpha() > 0) {
        // A soft shadow without offset: a few widening rings fading out.
        for (int ring = 1; ring <= 4; ++ring) {
            // For a radius of 12 the rings reach 3, 6, 9 and 12 units out. They overlap, so the
            // shadow is darkest next to the card, where four lie on top of each other, and
            // faintest at the rim, where one does.
            const qreal grow = shadowRadius * ring / 4.0;
            QPainterPath spread;
            spread.addRoundedRect(QRectF(QPointF(-grow, -grow), size + QSizeF(2 * grow, 2 * grow)), radius + grow,
                                  radius + grow);
            QColor faded = shadow;
            faded.setAlphaF(shadow.alphaF() / 5);
            painter.fillPath(spread, faded);
        }
    }
    painter.fillPath(shape, fill);
    painter.setPen(QPen(border, 1));
    // drawPath also fills with the painter's brush. Both callers arrive with a fresh painter,
    // whose brush is empty; a brush set beforehand would cover the fill.
    painter.drawPath(shape);
}

// A picture of a code window: three dots, a file name and the wrapped sample. It holds no state
// but the scale.
class CodeCard : public QWidget, public ScaledItem {
  public:
    explicit CodeCard(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("tavrix.studio.spatial-canvas.code-card"));
        // Presses on the card go to the layer underneath, so a drag that starts on the card pans
        // the canvas.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setScale(double scale) {
        scale_ = scale;
        update();
    }
    // The width is fixed, which is why the sample is wrapped beforehand, and the height follows
    // the number of wrapped rows. With 9 rows of height 14, the code takes 9 * 14 + 8 * 3 = 150
    // units, as gaps lie between rows only.
    [[nodiscard]] QSizeF designSize() const override {
        const QFontMetricsF caption(TavrixTypography::font(9.5, QFont::Normal, Typography::monospaced));
        const QFontMetricsF code(SpatialCognitiveCanvasView::codeCardFont());
        const auto lines = static_cast<qreal>(SpatialCognitiveCanvasView::codeCardLines().size());
        const qreal codeHeight = lines * code.height() + (lines - 1) * 3;
        return {SpatialCognitiveCanvasView::codeCardWidth, 12 + std::max(6.0, caption.height()) + 6 + codeHeight + 12};
    }
    [[nodiscard]] QPointF fraction() const override { return codeCardPosition; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QSizeF size = designSize();
        // The shadow reaches past the card, so the widget is larger by its radius on each side.
        painter.scale(scale_, scale_);
        // Applied after the scale, so these are design units. The 12 has to equal both the margin
        // relayout gives this card and the shadow radius passed below, or the shadow is cut off or
        // the card sits off its centre.
        painter.translate(12, 12);
        cardShape(painter, size, 10, srgb(24, 32, 50, 0.85),
                  QColor(systemCyan.red(), systemCyan.green(), systemCyan.blue(), 77), black(0.5), 12);
        const QFontMetricsF caption(TavrixTypography::font(9.5, QFont::Normal, Typography::monospaced));
        const qreal headerHeight = std::max(6.0, caption.height());
        qreal x = 12;
        painter.setPen(Qt::NoPen);
        // Dots of 6 units with gaps of 4, starting at x = 12, 22 and 32 and centred on the height
        // of the header row.
        for (const auto& colour : {systemRed, systemYellow, systemGreen}) {
            painter.setBrush(colour);
            painter.drawEllipse(QRectF(x, 12 + (headerHeight - 6) / 2, 6, 6));
            x += 10;
        }
        painter.setFont(TavrixTypography::font(9.5, QFont::Normal, Typography::monospaced));
        painter.setPen(systemGray);
        painter.drawText(QRectF(12, 12, size.width() - 24, headerHeight), Qt::AlignRight | Qt::AlignVCenter,
                         QStringLiteral("Cognitive_Layer.hpp"));
        const QFontMetricsF code(SpatialCognitiveCanvasView::codeCardFont());
        painter.setFont(SpatialCognitiveCanvasView::codeCardFont());
        painter.setPen(srgb(120, 210, 255));
        // Each line of the sample is wrapped within the card's padding.
        qreal y = 12 + headerHeight + 6;
        for (const QString& line : SpatialCognitiveCanvasView::codeCardLines()) {
            // drawText with a point places the baseline there, while `y` is the top of the row,
            // hence the ascent. The step of height plus 3 is the one designSize counts.
            painter.drawText(QPointF(12, y + code.ascent()), line);
            y += code.height() + 3;
        }
    }

  private:
    double scale_ = 1.0;
};

// A small diagram card: a title over a dark band with two captions, their arrows and a network
// symbol between them. Like the code card it lets the mouse through to the layer.
class ArchCard : public QWidget, public ScaledItem {
  public:
    explicit ArchCard(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("tavrix.studio.spatial-canvas.architecture-card"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setScale(double scale) {
        scale_ = scale;
        update();
    }
    [[nodiscard]] QSizeF designSize() const override {
        const QFontMetricsF title(TavrixTypography::font(10, QFont::Bold));
        return {190, 10 + title.height() + 6 + rowHeight() + 10};
    }
    [[nodiscard]] QPointF fraction() const override { return archCardPosition; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(scale_, scale_);
        // This card draws no shadow, yet relayout gives it the same margin of 12, so the drawing
        // has to start past it.
        painter.translate(12, 12);
        const QSizeF size = designSize();
        // The transparent shadow colour makes cardShape skip its rings.
        cardShape(painter, size, 8, srgb(20, 26, 42, 0.85), white(0.12), QColor(Qt::transparent), 0);
        const QFontMetricsF title(TavrixTypography::font(10, QFont::Bold));
        painter.setFont(TavrixTypography::font(10, QFont::Bold));
        painter.setPen(Qt::white);
        painter.drawText(QPointF(10, 10 + title.ascent()), QStringLiteral("System Architecture: Tavrix"));
        // The row: input stream, the network, the store, on a dark band.
        const QRectF band(10, 10 + title.height() + 6, rowWidth(), rowHeight());
        QPainterPath bandShape;
        bandShape.addRoundedRect(band, 6, 6);
        painter.fillPath(bandShape, black(0.3));
        const QFontMetricsF small(TavrixTypography::font(8, QFont::Normal, Typography::monospaced));
        qreal x = band.left() + 6;
        // Draws a caption with its arrow centred below, then moves `x` past both and a gap of 8.
        // The order of the calls is thus the order from left to right. A caption 48 wide has its
        // 8-wide arrow start 20 units in.
        const auto stack = [&](const QString& caption, const char* symbol, const QColor& tint) {
            const qreal width = small.horizontalAdvance(caption);
            painter.setFont(TavrixTypography::font(8, QFont::Normal, Typography::monospaced));
            painter.setPen(systemGray);
            painter.drawText(QPointF(x, band.top() + 6 + small.ascent()), caption);
            const QPixmap arrow = TavrixIcons::tinted(QString::fromLatin1(symbol), tint, 16);
            painter.drawPixmap(QRectF(x + (width - 8) / 2, band.top() + 6 + small.height() + 3, 8, 8), arrow,
                               QRectF(arrow.rect()));
            x += width + 8;
        };
        stack(QStringLiteral("Input Stream"), "arrow.down", systemBlue);
        const QPixmap network = TavrixIcons::tinted(QStringLiteral("network"), systemCyan, 32);
        painter.drawPixmap(QRectF(x, band.center().y() - 8, 16, 16), network, QRectF(network.rect()));
        x += 16 + 8;
        stack(QStringLiteral("Vossel DuckDB"), "arrow.right", systemGreen);
    }

  private:
    // The taller of the two kinds of content, caption over arrow or the 16-unit symbol, with 6
    // above and below. A caption height of 10 gives max(10 + 3 + 8, 16) = 21, so a band of 33.
    [[nodiscard]] static qreal rowHeight() {
        const QFontMetricsF small(TavrixTypography::font(8, QFont::Normal, Typography::monospaced));
        return 6 + std::max(small.height() + 3 + 8, 16.0) + 6;
    }
    // Adds up the pieces paintEvent lays out: padding, caption, gap, symbol, gap, caption,
    // padding. The captions are written out in both places, so a changed caption or gap has to be
    // changed in both for the band to fit.
    [[nodiscard]] static qreal rowWidth() {
        const QFontMetricsF small(TavrixTypography::font(8, QFont::Normal, Typography::monospaced));
        return 6 + small.horizontalAdvance(QStringLiteral("Input Stream")) + 8 + 16 + 8 +
               small.horizontalAdvance(QStringLiteral("Vossel DuckDB")) + 6;
    }

    double scale_ = 1.0;
};

// A round button showing one symbol in white on a faint disc.
class RoundSymbolButton : public QAbstractButton {
  public:
    RoundSymbolButton(const QString& symbol, QWidget* parent) : QAbstractButton(parent), symbol_(symbol) {
        setProperty(TavrixIcons::symbolProperty, symbol);
        setCursor(Qt::PointingHandCursor);
        // An 11-unit symbol with 6 on each side; paintEvent places the symbol by the same numbers.
        setFixedSize(11 + 12, 11 + 12);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(isDown() ? white(0.16) : white(0.08));
        painter.drawEllipse(QRectF(rect()));
        const QPixmap icon = TavrixIcons::tinted(symbol_, Qt::white, 22);
        painter.drawPixmap(QRectF(6, 6, 11, 11), icon, QRectF(icon.rect()));
    }

  private:
    QString symbol_;
};

// The status pill: a faint rounded capsule with a thin light border.
class Pill : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The outer 10 pixels are room for the shadow. The contents margins set in the canvas's
        // constructor and the placement in its resizeEvent count on the same 10.
        const QRectF body = QRectF(rect()).adjusted(10, 10, -10, -10);
        for (int ring = 1; ring <= 4; ++ring) {
            QPainterPath spread;
            // Rings at 2.5, 5, 7.5 and 10 pixels, the last ending exactly at the widget's edge.
            const qreal grow = 2.5 * ring;
            spread.addRoundedRect(body.adjusted(-grow, -grow, grow, grow), 20 + grow, 20 + grow);
            painter.fillPath(spread, black(0.4 / 6));
        }
        QPainterPath shape;
        // A low pill gets fully round ends: a body 28 high uses 14, not 20.
        const qreal radius = std::min(20.0, body.height() / 2);
        shape.addRoundedRect(body, radius, radius);
        // This fill is opaque and hides the shadow rings and whatever lies under the body; the
        // light tint goes over it.
        painter.fillPath(shape, srgb(11, 15, 25));
        painter.fillPath(shape, white(0.08));
        painter.setPen(QPen(white(0.15), 1));
        painter.drawPath(shape);
    }
};

class GreenDot : public QWidget {
  public:
    explicit GreenDot(QWidget* parent) : QWidget(parent) { setFixedSize(8, 8); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(systemGreen);
        painter.drawEllipse(QRectF(rect()));
    }
};

// Makes a label in a colour of its own. Plain text keeps the label from reading markup out of its
// text, and changing just the WindowText role leaves the others to the surrounding palette.
QLabel* coloured(const QString& text, const QFont& labelFont, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(labelFont);
    auto palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

} // namespace

// The node layer: the links, the three nodes and the two cards, scaled about the layer's centre
// and moved by the offset; dragging on it pans the canvas.
class SpatialNodeLayer : public QWidget {
  public:
    // The layer is a child of the canvas it refers to, so the reference holds for the layer's
    // whole life. It reads the canvas's drawn scale and offset and keeps no copy of them. No
    // geometry is set here: the first resizeEvent places the items.
    explicit SpatialNodeLayer(SpatialCognitiveCanvasView& canvas) : QWidget(&canvas), canvas_(canvas) {
        setObjectName(QString::fromLatin1(SpatialCognitiveCanvasView::layerIdentifier));
        setAccessibleName(QString::fromUtf8(SpatialCognitiveCanvasView::layerLabel));
        for (const auto& spec : nodeSpecs) {
            // Appended in the order of nodeSpecs, which markSelection relies on.
            auto* node = new HaloNode(spec, this);
            const std::string id = spec.id;
            connect(node, &QAbstractButton::clicked, &canvas, [&canvas = canvas_, id] { canvas.selectNode(id); });
            nodes_.push_back(node);
        }
        // Created after the nodes, so the cards lie above them where they overlap.
        codeCard_ = new CodeCard(this);
        archCard_ = new ArchCard(this);
        // Panning without a drag: four actions that move the drawing by one fixed step. Their text
        // is the name that SpatialCognitiveCanvasView::panAction looks for.
        const std::array<std::pair<const char*, QPointF>, 4> pans = {{
            {SpatialCognitiveCanvasView::panLeft, {-SpatialCognitiveCanvasView::panStep, 0}},
            {SpatialCognitiveCanvasView::panRight, {SpatialCognitiveCanvasView::panStep, 0}},
            {SpatialCognitiveCanvasView::panUp, {0, -SpatialCognitiveCanvasView::panStep}},
            {SpatialCognitiveCanvasView::panDown, {0, SpatialCognitiveCanvasView::panStep}},
        }};
        for (const auto& [name, step] : pans) {
            auto* action = new QAction(QString::fromUtf8(name), this);
            action->setObjectName(QString::fromUtf8(name));
            // A copy for the lambda to keep, as `pans` is gone once the constructor returns.
            const QPointF by = step;
            connect(action, &QAction::triggered, &canvas,
                    [&canvas = canvas_, by] { canvas.panCanvas(by.x(), by.y()); });
            addAction(action);
        }
    }

    // Where a point given as fractions of the layer is drawn now.
    [[nodiscard]] QPointF place(QPointF fraction) const {
        // Scales the point's distance from the layer's centre, then shifts it. On a 400 by 300
        // layer at scale 1.2 and offset (10, 0), the fraction (0.25, 0.5) is (100, 150) by design,
        // 100 left of the centre, and lands at 200 - 120 + 10 = 90, so (90, 150).
        const QPointF centre(width() / 2.0, height() / 2.0);
        const QPointF design(fraction.x() * width(), fraction.y() * height());
        return centre + (design - centre) * canvas_.drawnScale_ + canvas_.drawnOffset_;
    }

    // Brings widgets and links in line with the canvas's drawn scale and offset. It has to run
    // after either changes and after a resize; a glide calls it for each step.
    void relayout() {
        const double scale = canvas_.drawnScale_;
        // The margin is in design units and scaled with the item. It has to match the translation
        // in that item's paintEvent: 0 for nodes, 12 for the cards.
        const auto put = [&](QWidget* widget, const ScaledItem& item, qreal margin) {
            const QSizeF size = (item.designSize() + QSizeF(2 * margin, 2 * margin)) * scale;
            const QPointF centre = place(item.fraction());
            // toAlignedRect rounds outwards, so a fractional size does not cut off the last pixel.
            widget->setGeometry(QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size).toAlignedRect());
        };
        for (auto* node : nodes_) {
            node->setScale(scale);
            put(node, *node, 0);
        }
        codeCard_->setScale(scale);
        put(codeCard_, *codeCard_, 12);
        archCard_->setScale(scale);
        put(archCard_, *archCard_, 12);
        // The links are painted by the layer itself and are not moved by the widgets' new
        // geometry.
        update();
    }
    void markSelection() {
        // Without a selection no node is marked; the same goes for an id that matches none of
        // them.
        const auto& selected = canvas_.selectedNodeId_;
        for (std::size_t index = 0; index < nodes_.size(); ++index)
            nodes_[index]->setSelected(selected && *selected == nodeSpecs[index].id);
    }

  protected:
    // Positions are fractions of the layer's size, so a new size moves every item.
    void resizeEvent(QResizeEvent*) override { relayout(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto at = [this](double x, double y) { return place({x, y}); };
        // From the first node to the second and on towards the code card. Points go through
        // place(), so the curve follows zoom and pan with the widgets, and child widgets are
        // painted above the layer, so they cover its ends.
        QPainterPath linkA(at(0.25, 0.5));
        linkA.cubicTo(at(0.35, 0.38), at(0.42, 0.32), at(0.5, 0.35));
        linkA.cubicTo(at(0.58, 0.38), at(0.65, 0.3), at(0.72, 0.32));
        // The gradient spans the whole layer, not the curve, and its ends go through place() too,
        // so a point of the curve keeps its colour while the canvas moves.
        QLinearGradient across(place({0, 0.5}), place({1, 0.5}));
        const auto faded = [](QColor colour, double opacity) {
            colour.setAlphaF(static_cast<float>(opacity));
            return colour;
        };
        across.setColorAt(0, faded(systemBlue, 0.6));
        across.setColorAt(0.5, faded(systemPurple, 0.6));
        across.setColorAt(1, faded(systemCyan, 0.6));
        const double scale = canvas_.drawnScale_;
        QPen dashed(QBrush(across), 2 * scale, Qt::CustomDashLine, Qt::RoundCap, Qt::MiterJoin);
        // The pattern counts in pen widths, so dashes grow with the zoom: at scale 1.5 the pen is
        // 3 wide and a dash 6 long. The round caps add half a width at either end, so at scale 1 a
        // dash looks 6 long with a gap of 2.
        dashed.setDashPattern({2, 2}); // 4 on, 4 off, in units of the line's width
        dashed.setMiterLimit(10);
        painter.setPen(dashed);
        // drawPath fills with the brush as well; an empty one keeps the curves plain lines.
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(linkA);

        // From the third node back to the first. Its gradient runs from right to left, so it turns
        // from purple towards blue in the direction of the curve.
        QPainterPath linkB(at(0.5, 0.65));
        linkB.cubicTo(at(0.38, 0.7), at(0.3, 0.62), at(0.25, 0.5));
        QLinearGradient back(place({1, 0.5}), place({0, 0.5}));
        back.setColorAt(0, faded(systemPurple, 0.5));
        back.setColorAt(1, faded(systemBlue, 0.3));
        QPen solid(QBrush(back), 1.5 * scale, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        solid.setMiterLimit(10);
        painter.setPen(solid);
        painter.drawPath(linkB);
    }
    // Nodes are buttons and take their own presses, so a pan starts on the free canvas or on a
    // card. Nothing moves yet, as the press may not become a drag.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
        pressedAt_ = event->position();
        dragging_ = false;
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!pressedAt_) return QWidget::mouseMoveEvent(event);
        // Measured from the press, not from the previous event, so the canvas moves faster the
        // farther the pointer is from where it was pressed. Past the threshold, translations of
        // 20, 40 and 60 pixels add 1, 2 and 3, an offset of 6.
        const QPointF translation = event->position() - *pressedAt_;
        // The threshold counts once per press: after it is passed, `dragging_` keeps the pan going
        // even when the pointer comes back near the start.
        if (!dragging_ && std::hypot(translation.x(), translation.y()) < SpatialCognitiveCanvasView::dragThreshold)
            return;
        dragging_ = true;
        // Every change adds a twentieth of the running translation.
        canvas_.change(canvas_.zoomTenths_, canvas_.offset_ + translation * SpatialCognitiveCanvasView::dragFactor,
                       false);
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        pressedAt_.reset();
        dragging_ = false;
        QWidget::mouseReleaseEvent(event);
    }

  private:
    SpatialCognitiveCanvasView& canvas_;
    // Owned by the layer as their Qt parent; these are plain pointers, in the order of nodeSpecs.
    std::vector<HaloNode*> nodes_;
    CodeCard* codeCard_ = nullptr;
    ArchCard* archCard_ = nullptr;
    // Holds a value from a left press until the next release; without one, moves are not part of a
    // pan.
    std::optional<QPointF> pressedAt_;
    bool dragging_ = false;
};

namespace {

class CanvasBackground {
  public:
    // Fills the area and puts dots 40 pixels apart, starting at the origin. An area of 320 by 240
    // gets 8 * 6 = 48 dots. Zoom and pan do not enter here, so the grid stands still while the
    // nodes move over it.
    static void paint(QPainter& painter, const QRect& area) {
        painter.fillRect(area, srgb(11, 15, 25));
        if (area.width() <= 0 || area.height() <= 0) return;
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(white(0.04));
        for (int x = 0; x < area.width(); x += 40)
            for (int y = 0; y < area.height(); y += 40)
                painter.drawEllipse(QPointF(x, y), 1, 1);
    }
};

} // namespace

SpatialCognitiveCanvasView::SpatialCognitiveCanvasView(QWidget* parent)
    : SpatialCognitiveCanvasView(TavrixMotion::shared(), parent) {}

SpatialCognitiveCanvasView::SpatialCognitiveCanvasView(TavrixMotion& motion, QWidget* parent)
    : QWidget(parent), motion_(motion) {
    setObjectName(QString::fromLatin1(identifier));
    setMinimumSize(320, 240);
    // Created first, so the pill and the controls made below lie above it.
    auto* layer = new SpatialNodeLayer(*this);
    layer_ = layer;

    // The status pill, top left.
    auto* pill = new Pill(this);
    pill->setObjectName(QStringLiteral("tavrix.studio.spatial-canvas.status"));
    auto* pillRow = new QHBoxLayout(pill);
    // The first 10 on each side is the pill's shadow room, the rest the padding inside its body.
    pillRow->setContentsMargins(10 + 12, 10 + 6, 10 + 12, 10 + 6);
    pillRow->setSpacing(10);
    pillRow->addWidget(new GreenDot(pill));
    pillRow->addWidget(
        coloured(QStringLiteral("Tavrix Spatial Engine"), TavrixTypography::font(11.5, QFont::Bold), Qt::white, pill));
    // Left empty here, as is the percentage below; refreshTexts at the end fills both.
    focus_ = coloured(QString(), TavrixTypography::font(10.5, QFont::Normal, Typography::monospaced), systemGray, pill);
    focus_->setObjectName(QString::fromLatin1(focusIdentifier));
    pillRow->addWidget(focus_);

    // The zoom controls, top right.
    auto* controls = new QWidget(this);
    controls->setObjectName(QStringLiteral("tavrix.studio.spatial-canvas.zoom"));
    auto* controlRow = new QHBoxLayout(controls);
    controlRow->setContentsMargins(0, 0, 0, 0);
    controlRow->setSpacing(4);
    auto* out = new RoundSymbolButton(QStringLiteral("minus.magnifyingglass"), controls);
    connect(out, &QAbstractButton::clicked, this, &SpatialCognitiveCanvasView::zoomOut);
    controlRow->addWidget(out);
    percent_ =
        coloured(QString(), TavrixTypography::font(10, QFont::Bold, Typography::monospaced), systemGray, controls);
    percent_->setObjectName(QString::fromLatin1(percentIdentifier));
    // Sized for three digits, so going from 90% to 110% does not push the buttons around.
    StudioViewKit::fixWidthForText(percent_, 38, QStringLiteral("888%"));
    percent_->setAlignment(Qt::AlignCenter);
    controlRow->addWidget(percent_);
    auto* in = new RoundSymbolButton(QStringLiteral("plus.magnifyingglass"), controls);
    connect(in, &QAbstractButton::clicked, this, &SpatialCognitiveCanvasView::zoomIn);
    controlRow->addWidget(in);
    auto* reset =
        new StudioInspectorKit::Button(QStringLiteral("리셋"),
                                       {TavrixTypography::font(9.5, QFont::DemiBold), [] { return white(0.08); },
                                        [] { return QColor(Qt::white); }, 8, 4, 6},
                                       controls);
    connect(reset, &QAbstractButton::clicked, this, &SpatialCognitiveCanvasView::resetView);
    controlRow->addWidget(reset);
    // refreshTexts writes to these three, so they have to be set before it is called below.
    zoomOutButton_ = out;
    zoomInButton_ = in;
    resetButton_ = reset;

    connect(&motion_, &TavrixMotion::reduceMotionChanged, this, [this] {
        if (reduceMotion() && glide_) glide_->stop();
    });
    layer->markSelection();
    refreshTexts();
}

bool SpatialCognitiveCanvasView::reduceMotion() const { return motion_.reduceMotion(); }

// Tells the target zoom and offset, not the ones drawn during a glide. Offsets lose their fraction
// towards zero: 12.7 reads 12 and -12.7 reads -12.
QString SpatialCognitiveCanvasView::layerValue() const {
    return QStringLiteral("확대 %1퍼센트, 가로 %2, 세로 %3")
        .arg(zoomPercent())
        .arg(static_cast<long long>(std::trunc(offset_.x())))
        .arg(static_cast<long long>(std::trunc(offset_.y())));
}

// Finds a pan action by its text, which the layer set from the names in the header; null when none
// matches.
QAction* SpatialCognitiveCanvasView::panAction(const QString& name) const {
    for (auto* action : layer_->actions()) {
        if (action->text() == name) return action;
    }
    return nullptr;
}

// Zoom is stepped in whole tenths, so repeated steps gather no rounding error. Steps count from
// the target, so two quick clicks from 10 lead to 8 or 12 even while the first glide is still
// running. At a limit the value stays, but change still runs and announces.
void SpatialCognitiveCanvasView::zoomOut() { change(std::max(zoomTenths_ - 1, minimumZoomTenths), offset_, true); }

void SpatialCognitiveCanvasView::zoomIn() { change(std::min(zoomTenths_ + 1, maximumZoomTenths), offset_, true); }

// Ten tenths is the natural size; the selection is kept.
void SpatialCognitiveCanvasView::resetView() { change(10, QPointF(), true); }

// Stores the id as given, without looking it up among the nodes. The marks and the focus text
// follow; nothing is laid out anew, as a node's size does not depend on being selected.
void SpatialCognitiveCanvasView::selectNode(const std::string& id) {
    selectedNodeId_ = id;
    static_cast<SpatialNodeLayer*>(layer_)->markSelection();
    refreshTexts();
    Q_EMIT viewChanged();
}

// The step is added to the offset as it is, not scaled, so it moves the drawing equally far at any
// zoom.
void SpatialCognitiveCanvasView::panCanvas(double dx, double dy) {
    change(zoomTenths_, offset_ + QPointF(dx, dy), true);
}

// The one path for zoom and pan. The targets `zoomTenths_` and `offset_` change at once, while
// `drawnScale_` and `drawnOffset_`, which the layer paints from, either jump or glide to them. A
// running glide has to stop first, or two would write the drawn values in turn.
void SpatialCognitiveCanvasView::change(int tenths, QPointF offset, bool glide) {
    zoomTenths_ = tenths;
    offset_ = offset;
    auto* layer = static_cast<SpatialNodeLayer*>(layer_);
    if (glide_) glide_->stop();
    // Drags come here with `glide` false, as the drawing has to stay with the pointer. A hidden
    // canvas has nothing to show a glide on.
    if (!glide || reduceMotion() || !isVisible()) {
        drawnScale_ = zoomScale();
        drawnOffset_ = offset_;
        layer->relayout();
    } else {
        // Starts from what is on screen, not from the previous target, so a change during a glide
        // goes on without a jump.
        const double fromScale = drawnScale_;
        const QPointF fromOffset = drawnOffset_;
        auto* animation = new QVariantAnimation(this);
        animation->setDuration(glideMilliseconds);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        const double toScale = zoomScale();
        const QPointF toOffset = offset_;
        connect(animation, &QVariantAnimation::valueChanged, this,
                [this, layer, fromScale, fromOffset, toScale, toOffset](const QVariant& value) {
                    // `t` already carries the easing, so scale and offset are mixed linearly and
                    // arrive together. From 1.0 to 1.1, a `t` of 0.5 draws at 1.05.
                    const double t = value.toDouble();
                    drawnScale_ = fromScale + (toScale - fromScale) * t;
                    drawnOffset_ = fromOffset + (toOffset - fromOffset) * t;
                    layer->relayout();
                });
        // A stopped glide (a newer change took over) leaves the drawing where the newer one starts.
        connect(animation, &QAbstractAnimation::finished, this, [this, layer, toScale, toOffset] {
            // Sets the exact targets, so no rounding from the last step remains in the drawn
            // values.
            drawnScale_ = toScale;
            drawnOffset_ = toOffset;
            layer->relayout();
        });
        glide_ = animation;
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
    // Texts and signal follow the target at once and come one time per change, not for each step
    // of a glide.
    refreshTexts();
    Q_EMIT viewChanged();
}

// Writes the state into what is read or spoken: the focus text, the percentage, and the values of
// the layer and the three buttons. The constructor, selectNode and change call it after updating
// the state.
void SpatialCognitiveCanvasView::refreshTexts() {
    const QString percent = QString::number(zoomPercent());
    focus_->setText(QStringLiteral("Focus: ") +
                    (selectedNodeId_ ? QString::fromStdString(*selectedNodeId_) : QStringLiteral("Overview")));
    percent_->setText(percent + QStringLiteral("%"));
    layer_->setProperty(StudioAccessibilityKeys::value, layerValue());
    applyStudioAccessibility(zoomOutButton_, {QString::fromLatin1(zoomOutIdentifier), QStringLiteral("축소"),
                                              QStringLiteral("캔버스 배율을 10퍼센트포인트 줄입니다"), std::nullopt,
                                              percent + QStringLiteral("퍼센트")});
    applyStudioAccessibility(zoomInButton_, {QString::fromLatin1(zoomInIdentifier), QStringLiteral("확대"),
                                             QStringLiteral("캔버스 배율을 10퍼센트포인트 늘립니다"), std::nullopt,
                                             percent + QStringLiteral("퍼센트")});
    applyStudioAccessibility(resetButton_, {QString::fromLatin1(resetIdentifier), QStringLiteral("캔버스 보기 초기화"),
                                            QStringLiteral("배율과 이동 위치를 기본값으로 되돌립니다"), std::nullopt,
                                            QStringLiteral("현재 확대 ") + percent + QStringLiteral("퍼센트")});
}

void SpatialCognitiveCanvasView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new size of the layer leads to its own resizeEvent, which places nodes and cards again.
    layer_->setGeometry(rect());
    // Both are found by the object names given in the constructor and used straight away, so a
    // name changed there has to be changed here.
    auto* pill = findChild<QWidget*>(QStringLiteral("tavrix.studio.spatial-canvas.status"));
    auto* controls = findChild<QWidget*>(QStringLiteral("tavrix.studio.spatial-canvas.zoom"));
    // The row is padded 14 on every side; the pill's shadow room (10) reaches past its body.
    pill->adjustSize();
    // The widget starts at 4 so that the pill's body, 10 further in, starts at 14.
    pill->move(14 - 10, 14 - 10);
    controls->adjustSize();
    // The height of the body without the shadow room above and below. A pill 48 high has a body of
    // 28, so controls 23 high sit at 14 + 5 / 2 = 16, level with the body's middle.
    const int rowHeight = pill->height() - 20;
    controls->move(width() - 14 - controls->width(), 14 + (rowHeight - controls->height()) / 2);
    // Keeps both above the layer, which covers the whole canvas and would otherwise take their
    // clicks.
    pill->raise();
    controls->raise();
}

void SpatialCognitiveCanvasView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    CanvasBackground::paint(painter, rect());
}

} // namespace tavrix
