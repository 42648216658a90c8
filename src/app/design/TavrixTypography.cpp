#include "app/design/TavrixTypography.hpp"

#include <QFontDatabase>
#include <QStringList>

namespace tavrix::TavrixTypography {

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
        break;
    }
    result.setPixelSize(qRound(size));
    result.setWeight(weight);
    return result;
}

QFont headline() { return font(headlineSize, QFont::DemiBold); }
QFont body() { return font(bodySize); }
QFont caption() { return font(captionSize); }

} // namespace tavrix::TavrixTypography
