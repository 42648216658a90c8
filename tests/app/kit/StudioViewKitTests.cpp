// The view kit's time format: a locale's short time format gains seconds right after its
// minutes, and one that shows seconds already is kept.
#include "app/kit/StudioViewKit.hpp"

#include <QLocale>
#include <QTime>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

TEST(StudioViewKit, TimeFormatGainsSeconds) {
    for (const auto language : {QLocale::C, QLocale::Korean, QLocale::English, QLocale::German}) {
        const QLocale locale(language);
        SCOPED_TRACE(locale.name().toStdString());
        const QString format = StudioViewKit::timeFormatWithSeconds(locale);
        const QString shortFormat = locale.timeFormat(QLocale::ShortFormat);
        EXPECT_TRUE(format.contains(QStringLiteral("ss"))) << format.toStdString();
        if (shortFormat.contains(QLatin1Char('s'))) {
            EXPECT_EQ(format, shortFormat);
        } else {
            EXPECT_EQ(format.size(), shortFormat.size() + 3);
            EXPECT_TRUE(format.contains(QStringLiteral("mm:ss"))) << format.toStdString();
        }
        // The seconds read back in the text of a time.
        EXPECT_TRUE(locale.toString(QTime(14, 5, 9), format).contains(QStringLiteral("09")))
            << locale.toString(QTime(14, 5, 9), format).toStdString();
    }
}

} // namespace
} // namespace tavrix
