/*
 * Builds the audit page as a fixed header above a scrolling column, and paints its metric cards by
 * hand. The constructor makes the whole widget tree once and passes the result of
 * unverifiedCards() to an AuditMetricRow, which keeps the cards for its lifetime. That row
 * measures its height in cardHeight(), reports it through sizeHint() and draws in paintEvent(), so
 * measuring and drawing must use the same fonts, padding and spacing. Colours in style sheets and
 * palettes are set at construction, while those in the paint events are read again on each paint.
 */
#include "app/studio/frame/ForensicAuditStageCanvas.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace tavrix {

namespace {

namespace Palette = TavrixDesign::Palette;

// The measuring and the painting below both read these three values and the three fonts after
// them; a size written directly into only one of the two would clip the last line or leave a gap.
constexpr int cardSpacing = 12;
constexpr int cardPadding = 10;
constexpr int lineSpacing = 4;

QFont titleFont() { return TavrixTypography::font(10.5, QFont::Medium); }
QFont valueFont() { return TavrixTypography::font(16, QFont::Bold, TavrixTypography::Design::monospaced); }
QFont subtitleFont() { return TavrixTypography::font(9.5); }

// The parent owns the label that is returned. The transparent background lets the header or page
// colour show through, and color.name() gives #RRGGBB, so an alpha value in the colour is not
// carried over.
QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* made = new QLabel(text, parent);
    made->setFont(font);
    made->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name()));
    return made;
}

} // namespace

QColor AuditMetricCard::valueColor(Status status) {
    switch (status) {
    case Status::pass:
        return QColor(52, 199, 89);
    case Status::warn:
        return QColor(255, 149, 0);
    case Status::fail:
        return QColor(255, 59, 48);
    }
    // Reached only by a value outside the enum; it gets the warning orange rather than the pass
    // green.
    return QColor(255, 149, 0);
}

// --- metric row -----------------------------------------------------------------------------------

AuditMetricRow::AuditMetricRow(std::array<AuditMetricCard, 3> cards, QWidget* parent)
    : QWidget(parent), cards_(std::move(cards)) {
    applyStudioAccessibility(
        this, {QString::fromLatin1(identifier), QString::fromUtf8(accessibleLabel), QString::fromUtf8(accessibleHint)});
    // The fixed vertical policy holds the row at the height from sizeHint(), so the column cannot
    // stretch or squeeze the cards; extra width is shared among them.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Adds up the lines that paintEvent() draws: padding above and below, title, gap, value, and a
// further gap and line only when there is a subtitle. With line heights of 14 and 20, a card
// without a subtitle is 20 + 14 + 4 + 20 = 58 high.
int AuditMetricRow::cardHeight(const AuditMetricCard& card) const {
    int height =
        2 * cardPadding + QFontMetrics(titleFont()).height() + lineSpacing + QFontMetrics(valueFont()).height();
    if (!card.subtitle.isEmpty()) height += lineSpacing + QFontMetrics(subtitleFont()).height();
    return height;
}

// The tallest card sets the height for the whole row, so a subtitle on one card makes the other
// two taller as well. The preferred width is 3 * 160 + 2 * 12 = 504.
QSize AuditMetricRow::sizeHint() const {
    int height = 0;
    for (const auto& card : cards_)
        height = std::max(height, cardHeight(card));
    return {3 * 160 + 2 * cardSpacing, height};
}

void AuditMetricRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Whole-pixel division: at 504 each card is 160 wide and they start at 0, 172 and 344; at 506
    // they are still 160 and two pixels stay empty on the right.
    const int width = (this->width() - 2 * cardSpacing) / 3;
    int x = 0;
    for (const auto& card : cards_) {
        // The half-pixel inset centres the 1-pixel outline on whole pixels, which keeps its
        // straight edges sharp under antialiasing and its outer side inside the card.
        const QRectF box(x + 0.5, 0.5, width - 1, height() - 1);
        QPainterPath path;
        path.addRoundedRect(box, 8, 8);
        painter.fillPath(path, Palette::paper());
        painter.setPen(QPen(Palette::borderSubtle(), 1));
        painter.drawPath(path);
        int y = cardPadding;
        const int textWidth = width - 2 * cardPadding;
        // Draws one elided line and moves y below it. It captures x and y by reference, so the
        // calls must run from top to bottom.
        const auto line = [&](const QString& text, const QFont& font, const QColor& color) {
            const QFontMetrics metrics(font);
            painter.setFont(font);
            painter.setPen(color);
            painter.drawText(QRect(x + cardPadding, y, textWidth, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                             metrics.elidedText(text, Qt::ElideRight, textWidth));
            y += metrics.height() + lineSpacing;
        };
        line(card.title, titleFont(), Palette::textSecondary());
        line(card.value, valueFont(), AuditMetricCard::valueColor(card.status));
        if (!card.subtitle.isEmpty()) line(card.subtitle, subtitleFont(), Palette::textMuted());
        x += width + cardSpacing;
    }
}

// --- page -------------------------------------------------------------------------------------------

std::array<AuditMetricCard, 3> ForensicAuditStageCanvas::unverifiedCards() {
    using Status = AuditMetricCard::Status;
    // The empty subtitles give two-line cards, and Status::warn is what makes the values orange.
    return {{{QStringLiteral("불변식 검증"), QStringLiteral("미검증"), QString(), Status::warn},
             {QStringLiteral("DPE GAP 상태"), QStringLiteral("미검증"), QString(), Status::warn},
             {QStringLiteral("Vossel 원장 내구성"), QStringLiteral("미검증"), QString(), Status::warn}}};
}

ForensicAuditStageCanvas::ForensicAuditStageCanvas(TavrixStudioStore&, QWidget* parent) : QWidget(parent) {
    applyStudioAccessibility(this, {QString::fromLatin1(identifier), QStringLiteral("감사")});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("tavrix.studio.audit.header"));
    // Has the style sheet's background and bottom border painted for this plain widget.
    header->setAttribute(Qt::WA_StyledBackground);
    // Matching by object name keeps the border off the labels inside the header. The dots are
    // escaped because a bare dot in a style sheet selector starts a class name.
    header->setStyleSheet(
        QStringLiteral("#tavrix\\.studio\\.audit\\.header { background: %1; border-bottom: 1px solid %2; }")
            .arg(Palette::paper().name(), Palette::borderSubtle().name()));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(14, 14, 14, 14);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(
        label(QStringLiteral("감사"), TavrixTypography::font(13, QFont::Bold), Palette::textPrimary(), header));
    titles->addWidget(label(QStringLiteral("연결된 검증 결과와 영수증을 확인합니다."), TavrixTypography::font(10.5),
                            Palette::textMuted(), header));
    headerRow->addLayout(titles);
    headerRow->addStretch(1);
    auto* badge = new QLabel(QStringLiteral("검증 결과 미연결"), header);
    badge->setFont(TavrixTypography::font(10, QFont::Bold, TavrixTypography::Design::monospaced));
    badge->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 4px; padding: 3px 8px;")
                             .arg(Palette::textSecondary().name(), Palette::layerBackground().name()));
    headerRow->addWidget(badge);
    layout->addWidget(header);

    auto* scroll = new QScrollArea(this);
    // Lets the body follow the viewport's width, so the metric row widens with the page.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    // The page's own background under the scrolled content, repainted whole as it moves.
    QPalette background = body->palette();
    background.setColor(QPalette::Window, Palette::rootBackground());
    body->setPalette(background);
    body->setAutoFillBackground(true);
    scroll->viewport()->setPalette(background);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);
    column->addWidget(label(QStringLiteral("검증 항목"), TavrixTypography::caption(), Palette::textPrimary(), body));
    column->addWidget(new AuditMetricRow(unverifiedCards(), body));
    auto* receipts =
        label(QStringLiteral("검증 영수증"), TavrixTypography::font(12, QFont::Bold), Palette::textPrimary(), body);
    // The 8 pixels add to the column's spacing of 14, setting this heading 22 below the cards.
    receipts->setContentsMargins(0, 8, 0, 0);
    column->addWidget(receipts);
    auto* empty =
        label(QString::fromUtf8(emptyReceiptsLine), TavrixTypography::caption(), Palette::textSecondary(), body);
    empty->setObjectName(QStringLiteral("tavrix.studio.audit.receipts.empty"));
    column->addWidget(empty);
    column->addStretch(1);
    scroll->setWidget(body);
    // The stretch gives the remaining height to the scroll area, so the header stays in place
    // while the body scrolls.
    layout->addWidget(scroll, 1);
}

void ForensicAuditStageCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::rootBackground());
}

} // namespace tavrix
