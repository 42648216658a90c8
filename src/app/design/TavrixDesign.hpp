#pragma once
// Every colour a view draws comes from here. Themed tokens read the stored theme on every
// call (through TavrixThemeManager::shared()); fixed tokens never change; supportInfo,
// evidenceSignal and hold keep the theme colour in force when they were first read.
//
// Text in an accent colour is drawn in that accent's text tone (readableText, the Ink colours,
// cautionText and criticalText): the accent darkened in a light theme, lightened in the dark one,
// until it reads at 4.5:1 at least on every ground the theme paints. The fixed accents stay what
// fills, outlines and symbols are drawn in.

#include <QColor>
#include <QString>
#include <array>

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
// Themed text tones of the fixed accents: warnings (caution) and failures (critical) as text.
[[nodiscard]] QColor cautionText();
[[nodiscard]] QColor criticalText();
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

// The named colours as text in the theme shown (readableText of each).
namespace Ink {
[[nodiscard]] QColor indigo();
[[nodiscard]] QColor blue();
[[nodiscard]] QColor green();
[[nodiscard]] QColor orange();
[[nodiscard]] QColor purple();
[[nodiscard]] QColor teal();
[[nodiscard]] QColor red();
} // namespace Ink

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
// The grounds text is drawn on in the theme shown: its root, paper, panel and layer backgrounds,
// and in a light theme #E0E0E0, the darkest light ground any theme paints, which stands for the
// platform's own light window and button faces (lighter than it).
[[nodiscard]] std::array<QColor, 5> textGrounds();
// `accent` as text in the theme shown: darkened on a light theme's grounds or lightened on the
// dark one's until it reads at 4.5:1 on each of textGrounds (unchanged when it already does).
// Worked out once per accent and theme and remembered: GUI thread only.
[[nodiscard]] QColor readableText(const QColor& accent);
// `accent` at `alpha` laid over `ground`, as a chip's or badge's tint is painted.
[[nodiscard]] QColor tinted(const QColor& accent, qreal alpha, const QColor& ground);
// The text tone of `accent` made to read at 4.5:1 on its own tint (at `alpha`) over `ground`.
[[nodiscard]] QColor readableOnTint(const QColor& accent, qreal alpha, const QColor& ground);

} // namespace tavrix::TavrixDesign
