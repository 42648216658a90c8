// The view kit's time format: a locale's short time format gains seconds right after its
// minutes, and one that shows seconds already is kept. A label column fixed for its texts: as
// wide as asked, or as its text needs in the face the machine has.
#include "app/kit/StudioViewKit.hpp"

#include <QFontMetrics>
#include <QLabel>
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

// Whatever the face, no text is cut: a short one keeps the width asked for, a long one (or the
// widest text a label will show) gets what it needs; the label's margins count.
TEST(StudioViewKit, FixedWidthHoldsTheTextInAnyFace) {
    struct Row {
        const char* label;
        QString text;
        QString widest;
        int margin;
    };
    const Row rows[] = {
        {"short", QStringLiteral("요청"), {}, 0},
        {"long", QStringLiteral("agent·skill 경로 and a good deal more"), {}, 0},
        {"two lines", QStringLiteral("짧은\nagent·skill 경로 and a good deal more"), {}, 0},
        {"widest given", QStringLiteral("9%"), QStringLiteral("888888888888%"), 0},
        {"margins", QStringLiteral("agent·skill 경로 and a good deal more"), {}, 6},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        QLabel label(row.text);
        label.setMargin(row.margin);
        StudioViewKit::fixWidthForText(&label, 40, row.widest);
        const QFontMetrics metrics(label.font());
        int needed = 0;
        for (const QString& line : (row.widest.isEmpty() ? row.text : row.widest).split(QLatin1Char('\n')))
            needed = std::max(needed, metrics.horizontalAdvance(line));
        EXPECT_EQ(label.minimumWidth(), label.maximumWidth());
        EXPECT_GE(label.width() - 2 * row.margin, needed);
        EXPECT_GE(label.width(), 40);
        if (needed + 2 + 2 * row.margin <= 40) {
            EXPECT_EQ(label.width(), 40);
        }
    }
}

} // namespace
} // namespace tavrix
