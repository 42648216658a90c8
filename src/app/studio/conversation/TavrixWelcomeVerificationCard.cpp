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

namespace tavrix {

namespace {

QLabel* label(const QString& text, qreal size, QFont::Weight weight, QPalette::ColorRole role, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(TavrixTypography::font(size, weight));
    label->setForegroundRole(role);
    return label;
}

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
    auto* symbol = label(QStringLiteral("ⓘ"), 20, QFont::Normal, QPalette::WindowText, this);
    header->addWidget(symbol);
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
    header->addLayout(texts, 1);
    auto* close = new QPushButton(QStringLiteral("✕"), this);
    close->setFlat(true);
    close->setFont(TavrixTypography::font(11, QFont::Bold));
    close->setCursor(Qt::PointingHandCursor);
    applyStudioAccessibility(close, {QString::fromLatin1(closeIdentifier), QString::fromUtf8(closeHelp), std::nullopt,
                                     QString::fromUtf8(closeHelp)});
    connect(close, &QPushButton::clicked, this, [this] {
        if (setDismissed_) setDismissed_(true);
        // The card folds away over a quarter of a second, then takes no space.
        auto* fold = new QPropertyAnimation(this, "maximumHeight", this);
        fold->setDuration(250);
        fold->setEasingCurve(QEasingCurve::InOutQuad);
        fold->setStartValue(height());
        fold->setEndValue(0);
        connect(fold, &QPropertyAnimation::finished, this, [this] {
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
        gateTitle->setObjectName(QStringLiteral("title"));
        lines->addWidget(gateTitle);
        auto* desc = label(QString::fromUtf8(gate.desc), 9.5, QFont::Normal, QPalette::PlaceholderText, cell);
        // The whole description, on as many lines as a narrow column needs.
        desc->setWordWrap(true);
        lines->addWidget(desc);
        row->addLayout(lines, 1);
        grid->addWidget(cell, index / 2, index % 2);
        ++index;
    }
    column->addLayout(grid);
    refresh();
}

void TavrixWelcomeVerificationCard::refresh() { setVisible(!(isDismissed_ && isDismissed_())); }

void TavrixWelcomeVerificationCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(shape, palette().color(QPalette::Base));
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.drawPath(shape);
}

} // namespace tavrix
