/*
 * Supplies the colours views draw with and shades accents until text in them can be read. Themed
 * tokens pick a column of their row by the current theme, while fixed tokens return constants. The
 * Ink colours and the caution and critical text tones go through readableText, which measures an
 * accent with contrastRatio against each of textGrounds and remembers the result in a static
 * table. readableOn does the same kind of shading against a single ground, without remembering it.
 */
#include "app/design/TavrixDesign.hpp"

#include "app/design/TavrixThemeManager.hpp"

#include <QHash>
#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>

namespace tavrix::TavrixDesign {

namespace {

// One row per themed token, columns in TavrixThemes::allCases order.
using Row = std::array<QRgb, 5>;

// The theme's enum value is the column index and is not range-checked, so a further theme needs a
// wider Row and a value in every row. A row given too few values would be filled with 0, which is
// black. fromRgb ignores the alpha bits, so the 0xRRGGBB values come out opaque.
QColor themed(const Row& row) {
    return QColor::fromRgb(row[static_cast<std::size_t>(TavrixThemeManager::shared().currentTheme())]);
}

} // namespace

namespace Palette {

QColor actionPrimary() { return themed({0xC53026, 0x2563EB, 0x2563EB, 0x6366F1, 0x0F62FE}); }
QColor textPrimary() { return themed({0x141619, 0x0F172A, 0x0F172A, 0xF8FAFC, 0x161616}); }
QColor textSecondary() { return themed({0x4A4E57, 0x475569, 0x475569, 0xCBD5E1, 0x525252}); }
QColor textMuted() { return themed({0x7E8490, 0x94A3B8, 0x64748B, 0x94A3B8, 0x64748B}); }
// Column 3 is the dark theme: #0F172A has a lightness of about 0.11, under the 0.5 limit by which
// textGrounds and readableText tell dark from light.
QColor rootBackground() { return themed({0xF8F7F3, 0xF8FAFC, 0xF8F9FA, 0x0F172A, 0xF4F4F4}); }
QColor paper() { return themed({0xF8F7F3, 0xFFFFFF, 0xF8F9FA, 0x0F172A, 0xF4F4F4}); }
QColor panelBackground() { return themed({0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0x1E293B, 0xFFFFFF}); }
QColor layerBackground() { return themed({0xF0EDE4, 0xF1F5F9, 0xF1F5F9, 0x334155, 0xE0E0E0}); }
QColor borderSubtle() { return themed({0xD8D3C5, 0xE2E8F0, 0xE2E8F0, 0x334155, 0xE0E0E0}); }
QColor borderStrong() { return themed({0x141619, 0xCBD5E1, 0xCBD5E1, 0x475569, 0x8D8D8D}); }

QColor caution() { return QColor::fromRgb(0xF59E0B); }
QColor warn() { return caution(); }
QColor critical() { return QColor::fromRgb(0xEF4444); }
QColor fail() { return critical(); }
QColor informative() { return QColor::fromRgb(0x2563EB); }
QColor fieldBackground() { return QColor::fromRgb(0xFAFAFC); }
QColor evidenceBackground() { return QColor::fromRgb(0xEEF2FF); }
QColor decisionBackground() { return QColor::fromRgb(0xFEF3C7); }
QColor localSignal() { return QColor::fromRgb(0x0D9488); }
QColor pass() { return QColor::fromRgb(0x10B981); }
QColor passBackground() { return QColor::fromRgb(0xD1FAE5); }
QColor failBackground() { return QColor::fromRgb(0xFEE2E2); }

QColor supportInfo() {
    static const QColor value = actionPrimary();
    return value;
}
// Its first read also fixes supportInfo if that was not read before, so the two hold the same
// colour whichever is asked first.
QColor evidenceSignal() {
    static const QColor value = supportInfo();
    return value;
}
QColor hold() {
    static const QColor value = textSecondary();
    return value;
}

QColor cautionText() { return readableText(caution()); }
QColor criticalText() { return readableText(critical()); }

} // namespace Palette

namespace Named {

namespace {

enum class Name { indigo, blue, green, orange, purple, teal, red, gray, yellow };

struct NamedColor {
    Name name;
    QRgb rgb;
};

constexpr NamedColor namedColors[] = {
    {Name::indigo, 0x5856D6}, {Name::blue, 0x007AFF},   {Name::green, 0x34C759},
    {Name::orange, 0xFF9500}, {Name::purple, 0xAF52DE}, {Name::teal, 0x30B0C7},
    {Name::red, 0xFF3B30},    {Name::gray, 0x8E8E93},   {Name::yellow, 0xFFCC00},
};

// Entries are matched by name, so the table's order is free. A Name without an entry would give an
// invalid QColor.
QColor named(Name name) {
    for (const auto& color : namedColors) {
        if (color.name == name) return QColor::fromRgb(color.rgb);
    }
    return {};
}

} // namespace

QColor indigo() { return named(Name::indigo); }
QColor blue() { return named(Name::blue); }
QColor green() { return named(Name::green); }
QColor orange() { return named(Name::orange); }
QColor purple() { return named(Name::purple); }
QColor teal() { return named(Name::teal); }
QColor red() { return named(Name::red); }
QColor gray() { return named(Name::gray); }
QColor yellow() { return named(Name::yellow); }

} // namespace Named

namespace Ink {

QColor indigo() { return readableText(Named::indigo()); }
QColor blue() { return readableText(Named::blue()); }
QColor green() { return readableText(Named::green()); }
QColor orange() { return readableText(Named::orange()); }
QColor purple() { return readableText(Named::purple()); }
QColor teal() { return readableText(Named::teal()); }
QColor red() { return readableText(Named::red()); }

} // namespace Ink

namespace Status {

namespace {

enum class Group { pass, fail, local, other };

// The first group with a matching word wins, so the order of the tests matters: "local blocked" is
// fail, not local, and "Recorded" is local. An empty status matches nothing and is other.
Group groupOf(const QString& status) {
    const QString lowered = status.toLower();
    const auto containsAny = [&](std::initializer_list<const char*> words) {
        for (const char* word : words) {
            if (lowered.contains(QLatin1String(word))) return true;
        }
        return false;
    };
    if (containsAny({"pass", "ready", "ok", "available", "healthy"})) return Group::pass;
    if (containsAny({"degraded", "blocked", "fail", "down"})) return Group::fail;
    if (containsAny({"candidate", "local", "recorded"})) return Group::local;
    return Group::other;
}

} // namespace

QColor foreground(const QString& status) {
    switch (groupOf(status)) {
    case Group::pass:
        return Palette::pass();
    case Group::fail:
        return Palette::fail();
    case Group::local:
        return Palette::localSignal();
    case Group::other:
        break;
    }
    return Palette::hold();
}

// Uses the same grouping as foreground, so a status gets a matching pair of colours.
QColor background(const QString& status) {
    switch (groupOf(status)) {
    case Group::pass:
        return Palette::passBackground();
    case Group::fail:
        return Palette::failBackground();
    case Group::local:
        return Palette::evidenceBackground();
    case Group::other:
        break;
    }
    return Palette::fieldBackground();
}

} // namespace Status

namespace Shadow {
QColor color() { return QColor::fromRgbF(0, 0, 0, 0.04f); }
QColor softColor() { return QColor::fromRgbF(0, 0, 0, 0.02f); }
} // namespace Shadow

// Linearises each sRGB channel, weights the three into a luminance and divides the lighter by the
// darker, so argument order does not matter. Black and white give 1.05 / 0.05 = 21. Alpha is
// ignored, so a translucent colour has to be blended first, as tinted does.
double contrastRatio(const QColor& first, const QColor& second) {
    const auto luminance = [](const QColor& colour) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
    };
    const double a = luminance(first);
    const double b = luminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor readableOn(QColor accent, const QColor& ground) {
    // The ground's lightness sets the direction, and each step scales the accent's brightness by
    // 10%. The failure colour #EF4444 on white starts near 3.76, reaches about 4.46 after one step
    // and 5.24 after two, where it stops. The cap of 40 ends the loop for an accent that scaling
    // cannot move, such as black, which stays black when lightened.
    const bool darkGround = ground.lightnessF() < 0.5;
    for (int step = 0; step < 40 && contrastRatio(accent, ground) < 4.5; ++step)
        accent = darkGround ? accent.lighter(110) : accent.darker(110);
    return accent;
}

// The root comes first because readableText takes the theme's darkness from index 0. In the dark
// theme the fifth entry repeats the layer background: a light ground there would work against ink
// that is being lightened.
std::array<QColor, 5> textGrounds() {
    const QColor root = Palette::rootBackground();
    const bool dark = root.lightnessF() < 0.5;
    return {root, Palette::paper(), Palette::panelBackground(), Palette::layerBackground(),
            dark ? Palette::layerBackground() : QColor::fromRgb(0xE0E0E0)};
}

QColor readableText(const QColor& accent) {
    // Asked at every paint of some rows: each accent is worked out once per theme.
    static QHash<quint64, QRgb> worked;
    const auto theme = static_cast<quint64>(TavrixThemeManager::shared().currentTheme());
    // The theme sits above the 32 colour bits, so one accent has a separate entry per theme: theme
    // 1 with opaque #EF4444 gives 0x1FFEF4444.
    const quint64 key = (theme << 32) | accent.rgba();
    if (const auto found = worked.constFind(key); found != worked.cend()) return QColor::fromRgba(*found);
    const auto grounds = textGrounds();
    const bool dark = grounds[0].lightnessF() < 0.5;
    // The lowest ratio over all grounds decides, starting from 21, the highest a ratio can be.
    const auto worst = [&grounds](const QColor& ink) {
        double least = 21;
        for (const QColor& ground : grounds)
            least = std::min(least, contrastRatio(ink, ground));
        return least;
    };
    // Steps of 6% are finer than readableOn's, so the ink stays closer to the accent once it
    // passes. Whatever the loop ends with is stored, also when it ran all 60 steps.
    QColor ink = accent;
    for (int step = 0; step < 60 && worst(ink) < 4.5; ++step)
        ink = dark ? ink.lighter(106) : ink.darker(106);
    worked.insert(key, ink.rgba());
    // Returned through the stored 8-bit form, so the first call gives exactly the colour later
    // lookups give.
    return QColor::fromRgba(ink.rgba());
}

QColor tinted(const QColor& accent, qreal alpha, const QColor& ground) {
    const auto mix = [alpha](float top, float bottom) {
        return static_cast<float>(alpha * top + (1 - alpha) * bottom);
    };
    return QColor::fromRgbF(mix(accent.redF(), ground.redF()), mix(accent.greenF(), ground.greenF()),
                            mix(accent.blueF(), ground.blueF()));
}

// The tint is made from the accent itself, not from its text tone, as the chip is painted. The
// text tone already reads on the theme's plain grounds; readableOn shades it further only if the
// tint brings it below 4.5.
QColor readableOnTint(const QColor& accent, qreal alpha, const QColor& ground) {
    return readableOn(readableText(accent), tinted(accent, alpha, ground));
}

} // namespace tavrix::TavrixDesign
