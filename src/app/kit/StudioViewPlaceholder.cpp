/*
 * Builds a static panel, a heading over one fixed line, entirely in its constructor. The palette
 * colours are read there and written into style sheets as text, so a panel keeps the colours it
 * was built with.
 */
#include "app/kit/StudioViewPlaceholder.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace tavrix {

StudioViewPlaceholder::StudioViewPlaceholder(const QString& identifier, const QString& title, QWidget* parent)
    : QFrame(parent), title_(title) {
    namespace Palette = TavrixDesign::Palette;
    applyStudioAccessibility(this, {identifier, title, QString::fromUtf8(notReadyLine)});
    setFrameShape(QFrame::StyledPanel);
    // A style sheet writes the namespace separator :: as --, and the match relies on the class
    // name that Q_OBJECT provides. Naming the class keeps the dashed border off the labels, which
    // are QFrames too.
    setStyleSheet(
        QStringLiteral("tavrix--StudioViewPlaceholder { background: %1; border: 1px dashed %2; border-radius: 8px; }")
            .arg(Palette::paper().name(), Palette::borderSubtle().name()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(6);
    // Equal stretches above and below hold both labels at mid-height.
    layout->addStretch(1);
    auto* heading = new QLabel(title, this);
    heading->setFont(TavrixTypography::font(13, QFont::DemiBold));
    heading->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(Palette::textPrimary().name()));
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    auto* line = new QLabel(QString::fromUtf8(notReadyLine), this);
    line->setFont(TavrixTypography::font(11));
    line->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(Palette::textMuted().name()));
    line->setAlignment(Qt::AlignCenter);
    layout->addWidget(line);
    layout->addStretch(1);
}

} // namespace tavrix
