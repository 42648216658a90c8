/*
 * Builds the whole card once in its constructor: a header with a painted symbol, title, tag, note
 * and close button, then a divider and a grid with one cell per entry of the gates table. After
 * that only the card's height and visibility change. The dismissal flag stays with the owner and
 * is reached through two callbacks: the close button writes it, and refresh() reads it to show or
 * hide the card. Closing writes the flag first, then animates the height, then calls refresh(), so
 * the flag has the last word on visibility.
 */
#include "app/studio/conversation/TavrixWelcomeVerificationCard.hpp"

#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioFlowLayout.hpp"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace tavrix {

namespace {

// Colours come from a palette role instead of a fixed value, so the text follows a palette change
// without being rebuilt. The parent owns the returned label.
QLabel* label(const QString& text, qreal size, QFont::Weight weight, QPalette::ColorRole role, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(TavrixTypography::font(size, weight));
    label->setForegroundRole(role);
    return label;
}

// The "info.circle" symbol, painted: a ring with an "i" of a dot and a stem, in the window text
// colour, as wide as the symbol font's size and as tall as its line. Painted rather than set as
// the "ⓘ" character, which no face the card's other texts use has, so showing it would open a
// fallback face for one glyph; assistive technology still reads "ⓘ".
class InfoCircleSymbol : public QWidget {
  public:
    InfoCircleSymbol(qreal size, QWidget* parent) : QWidget(parent), size_(qRound(size)) {
        setFont(TavrixTypography::font(size));
        setForegroundRole(QPalette::WindowText);
        setAccessibleName(QStringLiteral("ⓘ"));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // The width is the rounded size, while the height is at least the font's line height, so the
    // symbol takes up a full text line beside the title.
    QSize sizeHint() const override { return {size_, std::max(size_, fontMetrics().height())}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor color = palette().color(foregroundRole());
        const qreal side = size_ * 0.84;
        const QPointF centre = QRectF(rect()).center() + QPointF(0, 0.5);
        const qreal line = std::max<qreal>(1.0, size_ / 20.0);
        painter.setPen(QPen(color, line));
        painter.setBrush(Qt::NoBrush);
        // The pen straddles the path, so half its width comes off the radius to keep the ring's
        // outer edge within the diameter.
        painter.drawEllipse(centre, side / 2 - line / 2, side / 2 - line / 2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        const qreal stem = side * 0.1;
        painter.drawEllipse(QPointF(centre.x(), centre.y() - side * 0.21), stem * 0.62, stem * 0.62);
        painter.drawRect(QRectF(centre.x() - stem / 2, centre.y() - side * 0.08, stem, side * 0.32));
    }

  private:
    int size_;
};

} // namespace

TavrixWelcomeVerificationCard::TavrixWelcomeVerificationCard(std::function<bool()> isDismissed,
                                                             std::function<void(bool)> setDismissed, QWidget* parent)
    : QWidget(parent), isDismissed_(std::move(isDismissed)), setDismissed_(std::move(setDismissed)) {
    applyStudioAccessibility(this, {QString::fromLatin1(identifier), QString::fromUtf8(title)});
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(new InfoCircleSymbol(20, this));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // The title takes the line up to its tag, wraps in a narrow column, and the tag goes on below it.
    auto* titleRow = new StudioFlowLayout(nullptr, 8, 4);
    titleRow->setFillsLines(true);
    auto* titleLabel = label(QString::fromUtf8(title), 14, QFont::Bold, QPalette::WindowText, this);
    titleLabel->setWordWrap(true);
    titleRow->addWidget(titleLabel);
    titleRow->addTrailingWidget(label(QString::fromUtf8(tag), 9.5, QFont::DemiBold, QPalette::PlaceholderText, this));
    texts->addLayout(titleRow);
    auto* noteLabel = label(QString::fromUtf8(note), 11, QFont::Normal, QPalette::PlaceholderText, this);
    noteLabel->setWordWrap(true);
    texts->addWidget(noteLabel);
    // The stretch gives the texts all spare width, which keeps the close button at the right edge.
    header->addLayout(texts, 1);
    auto* close = new QPushButton(QStringLiteral("✕"), this);
    close->setFlat(true);
    close->setFont(TavrixTypography::font(11, QFont::Bold));
    close->setCursor(Qt::PointingHandCursor);
    applyStudioAccessibility(close, {QString::fromLatin1(closeIdentifier), QString::fromUtf8(closeHelp), std::nullopt,
                                     QString::fromUtf8(closeHelp)});
    connect(close, &QPushButton::clicked, this, [this] {
        // Written before the fold starts, because refresh() reads the flag when the fold ends; an
        // owner that leaves it false gets the card back at full height.
        if (setDismissed_) setDismissed_(true);
        // The card folds away over a quarter of a second, then takes no space.
        auto* fold = new QPropertyAnimation(this, "maximumHeight", this);
        fold->setDuration(250);
        fold->setEasingCurve(QEasingCurve::InOutQuad);
        // Starts at the current height, not the default maximum, which is so large that most of
        // the animation would change nothing visible.
        fold->setStartValue(height());
        fold->setEndValue(0);
        connect(fold, &QPropertyAnimation::finished, this, [this] {
            // Lifts the limit of 0 left by the fold; otherwise a later refresh() with the flag
            // cleared would show a card without height.
            setMaximumHeight(QWIDGETSIZE_MAX);
            refresh();
        });
        fold->start(QAbstractAnimation::DeleteWhenStopped);
    });
    header->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(header);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    // Two equal columns, filled row by row.
    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(8);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    int index = 0;
    for (const auto& gate : gates) {
        auto* cell = new QWidget(this);
        cell->setObjectName(QStringLiteral("tavrix.welcome-verification.gate.%1").arg(gate.id));
        auto* row = new QHBoxLayout(cell);
        row->setContentsMargins(8, 6, 8, 6);
        row->setSpacing(7);
        row->addWidget(label(QStringLiteral("◌"), 13, QFont::Normal, QPalette::PlaceholderText, cell));
        auto* lines = new QVBoxLayout;
        lines->setSpacing(1);
        auto* gateTitle = label(QString::fromUtf8(gate.title), 11, QFont::DemiBold, QPalette::WindowText, cell);
        // Each cell uses this same name, so look the title up through its cell, whose own name
        // carries the gate's id.
        gateTitle->setObjectName(QStringLiteral("title"));
        lines->addWidget(gateTitle);
        auto* desc = label(QString::fromUtf8(gate.desc), 9.5, QFont::Normal, QPalette::PlaceholderText, cell);
        // The whole description, on as many lines as a narrow column needs.
        desc->setWordWrap(true);
        lines->addWidget(desc);
        row->addLayout(lines, 1);
        // The fifth gate has index 4 and lands in row 2, column 0.
        grid->addWidget(cell, index / 2, index % 2);
        ++index;
    }
    column->addLayout(grid);
    refresh();
}

// Without a read callback the card counts as not dismissed and is shown.
void TavrixWelcomeVerificationCard::refresh() { setVisible(!(isDismissed_ && isDismissed_())); }

void TavrixWelcomeVerificationCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Moved in by half a pixel so the outline, 1 wide and centred on the path, is not cut off at
    // the widget's edge.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(shape, palette().color(QPalette::Base));
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.drawPath(shape);
}

} // namespace tavrix
