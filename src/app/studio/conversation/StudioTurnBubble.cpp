/*
 * Lays out one conversation turn entirely in its constructor; later only the colours, the copy
 * icon and the open state of the raw text change. Optional parts are made only if the turn carries
 * their data, so a changed turn needs a new bubble. Texts and buttons are registered in `tints_`
 * as they are made, which lets one theme handler recolour them together. Copying reads the stored
 * turn and reports through `model_`, a reference that must outlive the bubble.
 */
#include "app/studio/conversation/StudioTurnBubble.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixIcons.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/studio/conversation/StudioConversationModel.hpp"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>

namespace tavrix {

namespace Palette = TavrixDesign::Palette;
using StudioViewKit::text;

namespace {

using Typography = TavrixTypography::Design;

// The route chip of an answer.
QWidget* routeChip(const QString& route, StudioViewKit::Tints& tints) {
    // The chip has no parent yet; the caller's layout takes it over. Its label goes into the
    // caller's `tints`, so it is recoloured together with the rest of the bubble.
    auto* chip = new StudioViewKit::Panel(Palette::actionPrimary, 0.12, nullptr, 0, 3);
    auto* label = new QLabel(route);
    // A QLabel guesses the format by default and would render a route that looks like markup.
    label->setTextFormat(Qt::PlainText);
    QFont font = TavrixTypography::font(9.5, QFont::DemiBold, Typography::monospaced);
    label->setFont(font);
    tints.add(label, Palette::actionPrimary);
    auto* row = new QHBoxLayout(chip);
    row->setContentsMargins(5, 1, 5, 1);
    row->addWidget(label);
    return chip;
}

// The bubble's frame with a faint shadow one point below it.
QWidget* bubbleFrame(bool isUser) {
    // The palette entries are passed uncalled, as functions; a colour read here would be fixed to
    // the theme in force when the bubble was built.
    auto* frame =
        new StudioViewKit::Panel(isUser ? Palette::actionPrimary : Palette::paper, isUser ? 0.09 : 1.0,
                                 isUser ? Palette::actionPrimary : Palette::borderSubtle, isUser ? 0.28 : 1.0, 10);
    frame->setShadow(QColor(0, 0, 0, 8));
    return frame;
}

} // namespace

// The turn is copied because StudioTurnListView can keep a bubble while it replaces the list the
// turn came from.
StudioTurnBubble::StudioTurnBubble(const StudioTurn& turn, StudioConversationModel& model, QWidget* parent)
    : QWidget(parent), turn_(turn), model_(model) {
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    const QFont speakerFont = TavrixTypography::font(11, QFont::Bold);
    if (turn.isUser) {
        // The stretch comes first here and pushes the label to the right; for an answer it comes
        // last.
        header->addStretch(1);
        auto* speaker = new QLabel(QString::fromUtf8(userLabel));
        speaker->setFont(speakerFont);
        tints_.add(speaker, Palette::textMuted);
        header->addWidget(speaker);
    } else {
        // Green only for an answer; a run that failed, stopped or never ran is marked as such.
        header->addWidget(new StudioViewKit::Dot(turn.outcomeNotice ? Palette::fail : Palette::pass, 7));
        auto* speaker = new QLabel(QString::fromUtf8(agentLabel));
        speaker->setFont(speakerFont);
        tints_.add(speaker, Palette::actionPrimary);
        header->addWidget(speaker);
        if (turn.routeTarget) {
            auto* chip = routeChip(text(*turn.routeTarget), tints_);
            // The id appears only as the chip's tooltip, so a turn with an id but no target shows
            // neither.
            if (turn.routeID) chip->setToolTip(QStringLiteral("경로: ") + text(*turn.routeID));
            header->addWidget(chip);
        }
        header->addStretch(1);
    }

    auto* bubble = bubbleFrame(turn.isUser);
    auto* column = new QVBoxLayout(bubble);
    column->setContentsMargins(13, 13, 13, 13);
    column->setSpacing(8);
    // The notice stands above the body and does not replace it: whatever text the run left is
    // still shown.
    if (turn.outcomeNotice) {
        auto* notice =
            new StudioViewKit::WrappingText(text(*turn.outcomeNotice), TavrixTypography::font(12, QFont::Bold));
        notice->setObjectName(QStringLiteral("studio.turn.outcome"));
        tints_.add(notice, Palette::fail);
        column->addWidget(notice);
    }
    auto* body = new StudioViewKit::WrappingText(text(turn.text), TavrixTypography::font(13));
    body->setLineSpacing(4.5);
    tints_.add(body, Palette::textPrimary);
    column->addWidget(body);

    if (hasStructuredText(turn.text)) {
        auto* disclosure = new QToolButton;
        disclosure->setText(QString::fromUtf8(rawDisclosureTitle));
        disclosure->setCheckable(true);
        disclosure->setChecked(false);
        disclosure->setAutoRaise(true);
        disclosure->setArrowType(Qt::RightArrow);
        disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        disclosure->setFont(TavrixTypography::font(10, QFont::Bold));
        tints_.add(disclosure, Palette::actionPrimary);
        column->addSpacing(2);
        column->addWidget(disclosure, 0, Qt::AlignLeft);

        auto* raw = StudioViewKit::selectableLabel(
            text(turn.text), TavrixTypography::font(10.5, QFont::Normal, Typography::monospaced), false);
        tints_.add(raw, Palette::textSecondary);
        auto* panel = new StudioViewKit::Panel(Palette::layerBackground, 1.0, nullptr, 0, 4);
        auto* panelLayout = new QVBoxLayout(panel);
        panelLayout->setContentsMargins(8, 8, 8, 8);
        panelLayout->addWidget(raw);
        auto* scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        // The area is made as tall as its content below, so only sideways scrolling is needed for
        // long raw lines.
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll->viewport()->setAutoFillBackground(false);
        scroll->setWidget(panel);
        // Measured after the label is in the panel, since the hint comes from it. A panel 120 high
        // and a bar of 15 give 135; without the extra 15 the bar would cover the last line.
        scroll->setFixedHeight(panel->sizeHint().height() + scroll->horizontalScrollBar()->sizeHint().height());
        // Hidden explicitly, so showing the bubble does not show it too; a hidden widget takes no
        // room in the column.
        scroll->setHidden(true);
        column->addWidget(scroll);
        // Opening or closing changes the height the bubble needs. The layout request that follows
        // is what StudioTurnListView's event filter answers by measuring the row again.
        connect(disclosure, &QToolButton::toggled, scroll, [disclosure, scroll](bool open) {
            disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
            scroll->setVisible(open);
        });
    }

    auto* footer = new QHBoxLayout;
    auto* time = new QLabel(timeText(turn.timestamp));
    time->setFont(TavrixTypography::font(9.5, QFont::Normal, Typography::monospaced));
    tints_.add(time, Palette::textMuted);
    footer->addWidget(time);
    // Nothing here removes the mark later; it goes when a bubble is built from a turn without one.
    if (turn.saveMark) {
        auto* mark = new QLabel(QStringLiteral("⏳ ") + text(*turn.saveMark));
        mark->setObjectName(QStringLiteral("studio.turn.saveMark"));
        mark->setTextFormat(Qt::PlainText);
        mark->setFont(TavrixTypography::font(9.5, QFont::DemiBold));
        mark->setToolTip(
            QStringLiteral("이 요청과 답변은 아직 작업 기록에 저장되지 않았습니다. 저장되면 이 표시가 사라집니다."));
        tints_.add(mark, Palette::textSecondary);
        footer->addWidget(mark);
    }
    footer->addStretch(1);
    auto* copyButton = new QToolButton;
    copyButton->setText(QString::fromUtf8(copyTitle));
    copyButton->setAccessibleName(QString::fromUtf8(copyTitle));
    copyButton->setProperty(TavrixIcons::symbolProperty, QString::fromLatin1(copySymbol));
    copyButton->setAutoRaise(true);
    copyButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    copyButton->setFont(TavrixTypography::font(9.5, QFont::Medium));
    tints_.add(copyButton, Palette::textMuted);
    connect(copyButton, &QToolButton::clicked, this, &StudioTurnBubble::copy);
    footer->addWidget(copyButton);
    column->addLayout(footer);

    auto* side = new QHBoxLayout;
    // The one pixel at the bottom leaves room for the shadow under the frame.
    side->setContentsMargins(0, 0, 0, 1);
    if (turn.isUser) side->addStretch(1);
    // Stretch 3 against 1 gives the bubble about three quarters of the row: in a row 800 wide,
    // roughly 600, with 200 free on the other speaker's side.
    side->addWidget(bubble, 3);
    if (!turn.isUser) side->addStretch(1);

    // Until here the header and the bubble belong to no window; adding their layouts to this one
    // makes their widgets children of this widget.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(6);
    outer->addLayout(header);
    outer->addLayout(side);

    // The icon is a picture already drawn in one colour, so `tints_` cannot recolour it and it has
    // to be made again. Its size follows the height of the button's font.
    const auto applyIcon = [copyButton] {
        const int size = copyButton->fontMetrics().height();
        copyButton->setIcon(QIcon(TavrixIcons::tinted(QString::fromLatin1(copySymbol), Palette::textMuted(), size)));
        copyButton->setIconSize(QSize(size, size));
    };
    applyIcon();
    // With `this` as context, Qt drops a call still waiting in the queue when the bubble is
    // deleted, so the lambda does not run on a dead one.
    connect(
        &TavrixThemeManager::shared(), &TavrixThemeManager::themeWillChange, this,
        [this, applyIcon] {
            tints_.apply();
            applyIcon();
            update();
        },
        Qt::QueuedConnection);
}

// A cheap scan, not a parse: ordinary prose with "{name}" in it qualifies too and merely gains a
// closed disclosure.
bool StudioTurnBubble::hasStructuredText(std::string_view text) {
    return text.find('{') != std::string_view::npos && text.find('}') != std::string_view::npos;
}

// Both clocks count from 1970 in UTC, so the milliseconds carry over directly. 05:30 UTC becomes
// 14:30 in a zone nine hours ahead; the date is dropped.
QString StudioTurnBubble::timeText(WallTime time) {
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(milliseconds).toLocalTime();
    return QLocale().toString(local.time(), QLocale::ShortFormat);
}

// Takes the text from the stored turn and not from the labels, so the outcome notice, route and
// time are not copied.
void StudioTurnBubble::copy() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text(turn_.text));
    model_.setActiveToastMessage(std::string(copiedToast));
}

} // namespace tavrix
