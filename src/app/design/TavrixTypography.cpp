#include "app/design/TavrixTypography.hpp"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QRawFont>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace tavrix::TavrixTypography {

namespace {

// The system's monospaced family ("monospace", an alias of fontconfig's), the face it stands for
// and the face the system font shows Korean text in ("Noto Sans CJK KR" on a Debian desktop).
// Named in that order, the monospaced face draws Latin text, digits and spaces, and Hangul comes
// from the Korean face the proportional text has open already, not from a monospaced CJK pair
// opened for the few monospaced Korean words (the CJK fonts draw Hangul alike and full-width).
const QStringList& monospacedFamilies() {
    static const QStringList families = [] {
        const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        QStringList names{fixed.family()};
        for (const QString& name :
             {QFontInfo(fixed).family(),
              QRawFont::fromFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont), QFontDatabase::Korean)
                  .familyName()}) {
            if (!name.isEmpty() && !names.contains(name)) names << name;
        }
        return names;
    }();
    return families;
}

} // namespace

QFont font(qreal size, QFont::Weight weight, Design design) {
    QFont result;
    switch (design) {
    case Design::regular:
        result = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        break;
    case Design::serif:
        result.setFamilies(QStringList{QStringLiteral("serif")});
        result.setStyleHint(QFont::Serif);
        break;
    case Design::monospaced:
        result = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        result.setFamilies(monospacedFamilies());
        break;
    }
    result.setPixelSize(qRound(size));
    result.setWeight(weight);
    return result;
}

QFont headline() { return font(headlineSize, QFont::DemiBold); }
QFont body() { return font(bodySize); }
QFont caption() { return font(captionSize); }

DrawnLine drawnLine(const QFont& font) {
    const QFontMetrics metrics(font);
    qreal ascent = metrics.ascent();
    qreal descent = metrics.descent();
    const QRawFont hangul = QRawFont::fromFont(font, QFontDatabase::Korean);
    if (hangul.isValid()) {
        ascent = std::max(ascent, hangul.ascent());
        descent = std::max(descent, hangul.descent());
    }
    const int top = static_cast<int>(std::ceil(ascent));
    return {top, top + static_cast<int>(std::ceil(descent)) + std::max(0, metrics.leading())};
}

} // namespace tavrix::TavrixTypography
