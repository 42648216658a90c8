#pragma once
// Every colour a view draws comes from here. Themed tokens read the stored theme on every
// call (through TavrixThemeManager::shared()); fixed tokens never change; supportInfo,
// evidenceSignal and hold keep the theme colour in force when they were first read.

#include <QColor>
#include <QString>

namespace tavrix::TavrixDesign {

namespace Palette {
// Themed.
[[nodiscard]] QColor actionPrimary();
[[nodiscard]] QColor textPrimary();
[[nodiscard]] QColor textSecondary();
[[nodiscard]] QColor textMuted();
[[nodiscard]] QColor rootBackground();
[[nodiscard]] QColor paper();
[[nodiscard]] QColor panelBackground();
[[nodiscard]] QColor layerBackground();
[[nodiscard]] QColor borderSubtle();
[[nodiscard]] QColor borderStrong();
// Fixed.
[[nodiscard]] QColor caution();
[[nodiscard]] QColor warn();
[[nodiscard]] QColor critical();
[[nodiscard]] QColor fail();
[[nodiscard]] QColor informative();
[[nodiscard]] QColor fieldBackground();
[[nodiscard]] QColor evidenceBackground();
[[nodiscard]] QColor decisionBackground();
[[nodiscard]] QColor localSignal();
[[nodiscard]] QColor pass();
[[nodiscard]] QColor passBackground();
[[nodiscard]] QColor failBackground();
// Fixed at first read.
[[nodiscard]] QColor supportInfo();
[[nodiscard]] QColor evidenceSignal();
[[nodiscard]] QColor hold();
} // namespace Palette

// The platform's named system colours (light appearance), one table.
namespace Named {
[[nodiscard]] QColor indigo();
[[nodiscard]] QColor blue();
[[nodiscard]] QColor green();
[[nodiscard]] QColor orange();
[[nodiscard]] QColor purple();
[[nodiscard]] QColor teal();
[[nodiscard]] QColor red();
[[nodiscard]] QColor gray();
[[nodiscard]] QColor yellow();
} // namespace Named

namespace Status {
// Lower-cased status text tested for substrings, group by group (pass, fail, local, other).
[[nodiscard]] QColor foreground(const QString& status);
[[nodiscard]] QColor background(const QString& status);
} // namespace Status

namespace Shadow {
[[nodiscard]] QColor color();
[[nodiscard]] QColor softColor();
} // namespace Shadow

// The WCAG contrast ratio of two colours (1 to 21); 4.5 is the least for body text.
[[nodiscard]] double contrastRatio(const QColor& first, const QColor& second);
// `accent`, lightened on a dark ground or darkened on a light one until it reads at 4.5:1 on
// `ground` (unchanged when it already does).
[[nodiscard]] QColor readableOn(QColor accent, const QColor& ground);

} // namespace tavrix::TavrixDesign
