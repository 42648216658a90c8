/*
 * Builds a width-limited column and a title card with a close button from plain Qt widgets.
 * Neither function keeps state: the widgets belong to `holder` or `parent` through Qt's parent
 * tree. The caller fills the layout that centredColumn returns, and places the card that header
 * returns.
 */
#include "app/studio/conversation/StudioStageCard.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavrix::StudioStageCard {

QVBoxLayout* centredColumn(QWidget* holder) {
    // `holder` must not have a layout yet, because Qt keeps one layout per widget and refuses a
    // second.
    auto* centre = new QHBoxLayout(holder);
    centre->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget(holder);
    // In a holder 1000 wide the column stops at 820 and the other 180 is split, 90 on each side.
    column->setMaximumWidth(820);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(14);
    centre->addWidget(column, 1);
    return layout;
}

QWidget* header(const QString& title, const QString& subtitle, const QString& closeIdentifier,
                std::function<void()> close, QWidget* parent) {
    namespace Palette = TavrixDesign::Palette;
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("headerCard"));
    // The rule selects by object name because QLabel is itself a QFrame: a plain QFrame rule would
    // draw the background and border around both labels too.
    card->setStyleSheet(
        QStringLiteral("QFrame#headerCard { background: %1; border: 1px solid %2; border-radius: 6px; }")
            .arg(Palette::paper().name(), Palette::borderSubtle().name()));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 12, 12, 12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* heading = new QLabel(title, card);
    heading->setFont(TavrixTypography::font(13, QFont::Bold));
    heading->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(Palette::textPrimary().name()));
    texts->addWidget(heading);
    auto* sub = new QLabel(subtitle, card);
    sub->setFont(TavrixTypography::font(10.5));
    sub->setWordWrap(true);
    sub->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(Palette::textSecondary().name()));
    texts->addWidget(sub);
    row->addLayout(texts, 1);
    auto* button = new QPushButton(QStringLiteral("✕"), card);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setObjectName(closeIdentifier);
    button->setFont(TavrixTypography::font(16));
    button->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(Palette::textMuted().name()));
    // `close` must hold a callable, since calling an empty std::function throws. The connection
    // owns it and ends with the card.
    QObject::connect(button, &QPushButton::clicked, card, [close = std::move(close)] { close(); });
    row->addWidget(button);
    return card;
}

} // namespace tavrix::StudioStageCard
