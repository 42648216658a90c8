/*
 * Lays out one row with a bold title over a subtitle at the left and an optional action widget at
 * the right.
 */
#include "app/kit/StudioSectionHeader.hpp"

#include "app/design/TavrixTypography.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tavrix {

StudioSectionHeader::StudioSectionHeader(const QString& title, const QString& subtitle, QWidget* actionContent,
                                         QWidget* parent)
    : QWidget(parent), actionContent_(actionContent) {
    setObjectName(QString::fromLatin1(identifier));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new QLabel(title, this);
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(TavrixTypography::font(18, QFont::Bold));
    texts->addWidget(title_);
    subtitle_ = new QLabel(subtitle, this);
    subtitle_->setObjectName(QStringLiteral("tavrix.section-header.subtitle"));
    subtitle_->setTextFormat(Qt::PlainText);
    subtitle_->setFont(TavrixTypography::font(12));
    // Naming a palette role instead of a colour lets the subtitle follow palette changes with no
    // restyling code.
    subtitle_->setForegroundRole(QPalette::PlaceholderText);
    // An empty subtitle keeps its line.
    subtitle_->setMinimumHeight(QFontMetrics(subtitle_->font()).height());
    texts->addWidget(subtitle_);
    row->addLayout(texts);
    // Takes the spare width, which holds the texts left and pushes the action to the right edge.
    row->addStretch(1);
    if (actionContent_) row->addWidget(actionContent_, 0, Qt::AlignVCenter);
    // Maximum height keeps the header from growing past its size hint, so spare height goes to the
    // rest of the page.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
}

} // namespace tavrix
