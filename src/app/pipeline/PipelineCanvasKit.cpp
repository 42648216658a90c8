#include "app/pipeline/PipelineCanvasKit.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/kit/StudioInspectorKit.hpp"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

namespace tavrix::PipelineCanvasKit {

namespace {

namespace Palette = TavrixDesign::Palette;

StudioPlainButton::Look cardLook(const QColor& accent, bool selected, qreal radius, qreal selectedWidth) {
    if (selected) return {token(Palette::paper), StudioSystemColor::fixed(accent), selectedWidth, radius};
    return {token(Palette::layerBackground), token(Palette::borderSubtle), 1, radius};
}

void setShadow(QWidget* card, const QColor& accent, bool selected, const CardShadow& shadow) {
    auto* effect = qobject_cast<QGraphicsDropShadowEffect*>(card->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsDropShadowEffect(card);
        card->setGraphicsEffect(effect);
    }
    QColor color = selected ? accent : QColor(Qt::black);
    color.setAlphaF(static_cast<float>(selected ? shadow.selectedOpacity : shadow.plainOpacity));
    effect->setColor(color);
    effect->setBlurRadius(selected ? shadow.selectedRadius : shadow.plainRadius);
    effect->setOffset(0, shadow.offsetY);
}

} // namespace

StudioPlainButton::Color token(Token color, qreal opacity) { return StudioSystemColor::token(color, opacity); }

QLabel* text(const QString& content, qreal size, QFont::Weight weight, Token color, StudioViewKit::Tints& tints,
             Design design) {
    return StudioInspectorKit::label(content, TavrixTypography::font(size, weight, design), color, tints);
}

QLabel* text(const QString& content, qreal size, QFont::Weight weight, const QColor& color, Design design) {
    auto* label = new QLabel(content);
    label->setTextFormat(Qt::PlainText);
    label->setFont(TavrixTypography::font(size, weight, design));
    setStudioTextColor(label, color);
    return label;
}

// --- clamped text ---------------------------------------------------------------------------------

ClampedText::ClampedText(const QString& content, const QFont& font, int maxLines, StudioPlainButton::Color color,
                         QWidget* parent)
    : QWidget(parent), text_(content), maxLines_(maxLines), color_(std::move(color)) {
    setFont(font);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Not Fixed: a fixed height would be the hint's, taken at the natural width, not this width's.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ClampedText::setText(const QString& content) {
    if (content == text_) return;
    text_ = content;
    updateGeometry();
    update();
}

void ClampedText::setColor(StudioPlainButton::Color color) {
    color_ = std::move(color);
    update();
}

QStringList ClampedText::shownLines(int width) const {
    QStringList lines;
    if (text_.isEmpty() || width <= 0) return lines;
    const QFontMetrics metrics(font());
    // Lines break between words, never inside one: at spaces, and after the underscores that join
    // the words of a name ("interrupted_acknowledged"), marked by a zero-width space that is laid
    // out but not shown. A word wider than the line alone is cut with an ellipsis.
    const QChar joint(0x200B);
    QString laid = text_;
    laid.replace(QLatin1Char('_'), QStringLiteral("_") + joint);
    const auto shown = [joint](QString line) {
        line.remove(joint);
        line.remove(QLatin1Char('\n'));
        return line;
    };
    QTextLayout layout(laid, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (maxLines_ > 0 && lines.size() == maxLines_ - 1) {
            // The last line shown: everything left, on one line, cut with an ellipsis.
            QString rest = shown(laid.mid(line.textStart()).replace(QLatin1Char('\n'), QLatin1Char(' ')));
            const bool more = line.textStart() + line.textLength() < laid.size();
            if (more || metrics.horizontalAdvance(rest) > width)
                rest = metrics.elidedText(rest + QChar(0x2026), Qt::ElideRight, width);
            lines << rest;
            break;
        }
        QString words = shown(laid.mid(line.textStart(), line.textLength()));
        if (metrics.horizontalAdvance(words.trimmed()) > width)
            words = metrics.elidedText(words.trimmed(), Qt::ElideRight, width);
        lines << words;
    }
    layout.endLayout();
    return lines;
}

int ClampedText::heightForWidth(int width) const {
    const auto count = std::max<qsizetype>(1, shownLines(width).size());
    return static_cast<int>(count) * QFontMetrics(font()).lineSpacing();
}

int ClampedText::naturalWidth() const {
    // Rounded up, and a point more: a line laid out at the rounded-down width would wrap.
    const QFontMetricsF metrics(font());
    return static_cast<int>(
               std::ceil(metrics.horizontalAdvance(QString(text_).replace(QLatin1Char('\n'), QLatin1Char(' '))))) +
           1;
}

QSize ClampedText::sizeHint() const {
    const int natural = std::min(naturalWidth(), 420);
    return {std::max(natural, 1), heightForWidth(std::max(natural, 1))};
}

QSize ClampedText::minimumSizeHint() const {
    // A short text keeps its width; a long one may wrap down to a few words' width.
    const QFontMetrics metrics(font());
    return {std::clamp(naturalWidth(), 1, 6 * metrics.height()), metrics.lineSpacing()};
}

void ClampedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(color_ ? color_(palette()) : palette().color(QPalette::WindowText));
    const QFontMetrics metrics(font());
    int y = metrics.ascent();
    for (const auto& line : shownLines(width())) {
        painter.drawText(0, y, line);
        y += metrics.lineSpacing();
    }
}

// --- cards --------------------------------------------------------------------------------------

void styleCard(StudioPlainButton* card, const QColor& accent, bool selected, qreal radius, qreal selectedWidth,
               const CardShadow& shadow) {
    card->setLook(cardLook(accent, selected, radius, selectedWidth));
    setShadow(card, accent, selected, shadow);
}

void styleCard(StudioPaintedPanel* card, const QColor& accent, bool selected, qreal radius, qreal selectedWidth,
               const CardShadow& shadow) {
    card->setLook(cardLook(accent, selected, radius, selectedWidth));
    setShadow(card, accent, selected, shadow);
}

QWidget* divider() {
    auto* line = new StudioViewKit::Panel(Palette::borderSubtle, 1.0, nullptr, 0, 0);
    line->setFixedHeight(1);
    return line;
}

QString fixed(double value, int decimals, const char* unit) {
    // Always with a point, whatever the process locale ("%.3f" in the C locale).
    return QString::number(value, 'f', decimals) + QString::fromUtf8(unit);
}

} // namespace tavrix::PipelineCanvasKit
