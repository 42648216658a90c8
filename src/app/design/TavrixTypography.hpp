#pragma once
// The fonts views use. Sizes are the design's points, which are logical pixels here (set as
// pixel sizes, so a 24-point title lines up with 24-point spacing on every display). The
// text styles have one fixed size each; "serif" and "monospaced" faces come from fontconfig,
// which also supplies a CJK face for Korean text.

#include <QFont>

namespace tavrix::TavrixTypography {

enum class Design { regular, serif, monospaced };

[[nodiscard]] QFont font(qreal size, QFont::Weight weight = QFont::Normal, Design design = Design::regular);

// One line of `font` as drawn: Hangul comes from a fallback face whose ascent and descent may
// exceed the font's own, so the line is as tall as the taller of the two (with the font's
// leading), its baseline `ascent` below its top. A box of this height holds a line of any text
// in the font that a painter draws into it, Korean or not, without cutting it.
struct DrawnLine {
    int ascent = 0;
    int height = 0;
};
[[nodiscard]] DrawnLine drawnLine(const QFont& font);

// Text styles.
inline constexpr qreal headlineSize = 13;
inline constexpr qreal bodySize = 13;
inline constexpr qreal captionSize = 10;
[[nodiscard]] QFont headline(); // 13, semibold
[[nodiscard]] QFont body();     // 13
[[nodiscard]] QFont caption();  // 10

} // namespace tavrix::TavrixTypography
