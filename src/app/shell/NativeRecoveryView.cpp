/*
 * Lays out the blocked-start-up screen: a heading row, a fixed message, the detail text and a
 * retry button, in one centred column. The constructor builds the widgets once and leaves icon and
 * colours to applyTheme, which runs again after a theme signal. paintEvent reads the background
 * colour afresh on each paint, so a theme change needs no rebuild. The detail label is the store
 * for the detail text: setDetail writes it and detail() reads it back.
 */
#include "app/shell/NativeRecoveryView.hpp"

#include "app/design/AccessibleActionButton.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixIcons.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/design/TavrixTypography.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tavrix {

namespace Palette = TavrixDesign::Palette;

namespace {

QString recoveryViewName(const char* item) {
    return QString::fromLatin1(NativeRecoveryView::identifier) + QLatin1Char('.') + QLatin1String(item);
}

void recoveryViewSetTextColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

// The labels and the button start without a parent. Qt gives them one when their layout is set on
// holder, and holder gets this view as parent through outer, so deleting the view frees them.
NativeRecoveryView::NativeRecoveryView(const QString& detail, std::function<void()> retry, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QString::fromLatin1(identifier));
    setAccessibleName(QString::fromUtf8(headingText));

    icon_ = new QLabel;
    icon_->setProperty(TavrixIcons::symbolProperty, QString::fromLatin1(headingSymbol));
    heading_ = new QLabel(QString::fromUtf8(headingText));
    heading_->setObjectName(recoveryViewName("heading"));
    heading_->setFont(TavrixTypography::headline());
    auto* headingRow = new QHBoxLayout;
    headingRow->setSpacing(6);
    headingRow->addWidget(icon_);
    headingRow->addWidget(heading_);
    headingRow->addStretch(1);

    message_ = new QLabel(QString::fromUtf8(messageText));
    message_->setObjectName(recoveryViewName("message"));
    message_->setFont(TavrixTypography::body());
    message_->setWordWrap(true);

    detail_ = new QLabel(detail);
    detail_->setObjectName(recoveryViewName("detail"));
    detail_->setFont(TavrixTypography::caption());
    detail_->setWordWrap(true);
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // An empty detail still takes its line.
    detail_->setMinimumHeight(detail_->fontMetrics().height());

    retry_ = new AccessibleActionButton(QString::fromUtf8(retryTitle), QString::fromLatin1(retryIdentifier), true, true,
                                        std::move(retry));
    retry_->setDefault(true);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(48, 48, 48, 48);
    column->setSpacing(24);
    column->addLayout(headingRow);
    column->addWidget(message_);
    column->addWidget(detail_);
    column->addWidget(retry_, 0, Qt::AlignLeft);
    // The width cap needs a widget to sit on, so the column lives in holder rather than directly
    // in the outer layout.
    auto* holder = new QWidget;
    holder->setObjectName(recoveryViewName("column"));
    holder->setMaximumWidth(560);
    holder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    holder->setLayout(column);

    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    // Stretch 100 against 1 and 1 gives the column nearly all the width until the cap of 560. In a
    // view 400 wide it gets about 390; at 1000 it stops at 560 and the two sides share the rest
    // equally.
    centred->addWidget(holder, 100);
    centred->addStretch(1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addStretch(1);
    outer->addLayout(centred);
    outer->addStretch(1);

    applyTheme();
    // Queued, so the colours are read after the code that emitted the signal has returned to the
    // event loop, not in the middle of the switch.
    connect(&TavrixThemeManager::shared(), &TavrixThemeManager::themeWillChange, this, &NativeRecoveryView::applyTheme,
            Qt::QueuedConnection);
}

void NativeRecoveryView::setDetail(const QString& detail) { detail_->setText(detail); }

QString NativeRecoveryView::detail() const { return detail_->text(); }

// The icon is drawn as tall as a line of the heading, so the heading's font must be set before the
// first call. The pixmap has its tint baked in and has to be made again for new colours.
void NativeRecoveryView::applyTheme() {
    const int iconSize = heading_->fontMetrics().height();
    icon_->setPixmap(TavrixIcons::tinted(QString::fromLatin1(headingSymbol), Palette::textPrimary(), iconSize));
    recoveryViewSetTextColor(heading_, Palette::textPrimary());
    recoveryViewSetTextColor(message_, Palette::textPrimary());
    recoveryViewSetTextColor(detail_, Palette::textMuted());
    update();
}

void NativeRecoveryView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::rootBackground());
}

} // namespace tavrix
