/*
 * Builds the sheet's plain widgets on top of one another: wrappedLabel is the base, to which
 * selectable adds text selection and secondaryNote the muted colour. Each widget belongs to the
 * parent passed in, so callers hold raw pointers and delete nothing. No state is kept between
 * calls.
 */
#pragma once
// The small widget helpers the agent workflow sheet's sources share: wrapped and selectable labels,
// identified buttons, dividers and columns in the sheet's fonts and colours.

#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioViewKit.hpp"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>
#include <string>

namespace tavrix::restore_sheet {

namespace Palette = TavrixDesign::Palette;
using StudioViewKit::text;
using Design = TavrixTypography::Design;

inline QFont small() { return TavrixTypography::font(12); }

// Plain text shows run goals and error messages literally; by default QLabel guesses the format
// and could render markup found in them.
inline QLabel* wrappedLabel(const QString& content, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(content, parent);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

inline QLabel* secondaryNote(const char* content, QWidget* parent) {
    auto* label = wrappedLabel(text(content), small(), parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Palette::textSecondary());
    label->setPalette(palette);
    return label;
}

inline QLabel* selectable(const QString& content, const QFont& font, QWidget* parent) {
    auto* label = wrappedLabel(content, font, parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

inline QPushButton* button(const QString& title, const QString& identifier, QWidget* parent) {
    auto* made = new QPushButton(title, parent);
    applyStudioAccessibility(made, {identifier, title});
    return made;
}

inline QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

// Installs the layout on host, which must not have one yet. Zero margins let nested columns line
// up at the same edge.
inline QVBoxLayout* column(QWidget* host, int spacing) {
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace tavrix::restore_sheet
