// The text contrast measure the places walk makes: a text is measured where a whole line of it
// shows and nowhere else, so a label scrolled to a sliver of its box, or to the margin above its
// text, is not read as a text drawn in its ground colour; text drawn in its ground colour still
// measures 1:1 where it shows.
#include "app/kit/StudioPathLabel.hpp"
#include "app/support/TextContrast.hpp"

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <gtest/gtest.h>
#include <string>

namespace tavrix::TextContrastMeasureTests {
namespace {

constexpr int viewportHeight = 200;
constexpr int labelTop = 300;
constexpr int labelHeight = 32;

// A window whose scroll area holds, at labelTop, a line naming a file as the settings pages show
// one: wrapped, in a box taller than its text (which it centres), ink `ink` on white.
struct ScrolledLine {
    QWidget window;
    QScrollArea* area = nullptr;
    StudioPathLabel* line = nullptr;

    ScrolledLine(const QString& text, const QColor& ink) {
        window.resize(400, viewportHeight);
        area = new QScrollArea(&window);
        area->setGeometry(0, 0, 400, viewportHeight);
        area->setFrameShape(QFrame::NoFrame);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* content = new QWidget;
        content->setAutoFillBackground(true);
        QPalette palette = content->palette();
        palette.setColor(QPalette::Window, Qt::white);
        palette.setColor(QPalette::WindowText, ink);
        content->setPalette(palette);
        content->resize(380, 1000);
        line = new StudioPathLabel(text, content);
        line->setWordWrap(true);
        line->setGeometry(10, labelTop, 360, labelHeight);
        area->setWidget(content);
        window.show();
        QCoreApplication::processEvents();
    }
    // The viewport scrolled so that `rows` rows of the line's box show at its foot.
    void showRowsAtTheFoot(int rows) {
        area->verticalScrollBar()->setValue(labelTop + rows - area->viewport()->height());
        QCoreApplication::processEvents();
    }
};

// At every scroll place from the line's first row showing to its whole box, at a short and at a
// long path: the line is measured only once a whole line of its text shows (never at the two rows
// of margin above it that once measured 1:1), and then reads; shown whole it is measured.
TEST(TextContrastMeasure, ALineIsMeasuredWhereAWholeLineOfItShows) {
    const struct {
        const char* label;
        QString path;
    } rows[] = {
        {"a short path", QStringLiteral("/c/config.toml")},
        {"a long path", QStringLiteral("/tmp/tavrix-test-a1BqHR/root/host-home/.codex/a/much/longer/folder/chain/that/"
                                       "wraps/below/its/words/config.toml")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        ScrolledLine scrolled(QStringLiteral("읽는 파일: ") + row.path, Qt::black);
        int measuredAt = 0;
        for (int shown = 1; shown <= labelHeight; ++shown) {
            SCOPED_TRACE(std::to_string(shown) + " rows shown");
            scrolled.showRowsAtTheFoot(shown);
            const auto measured = test::measureTexts(scrolled.window, scrolled.line);
            if (shown <= 2) {
                EXPECT_TRUE(measured.empty()) << test::lowReading(measured.front());
            }
            if (measured.empty()) continue;
            ++measuredAt;
            EXPECT_GE(measured.front().ratio, 4.5) << test::lowReading(measured.front());
        }
        EXPECT_GT(measuredAt, 0);
        scrolled.showRowsAtTheFoot(labelHeight);
        EXPECT_EQ(test::measureTexts(scrolled.window, scrolled.line).size(), 1U);
    }
}

// Text drawn in its own ground colour, shown whole, measures 1:1: the measure still finds what no
// one can read.
TEST(TextContrastMeasure, TextInItsGroundColourMeasuresOneToOne) {
    ScrolledLine scrolled(QStringLiteral("읽는 파일: /c/config.toml"), Qt::white);
    scrolled.showRowsAtTheFoot(labelHeight);
    const auto measured = test::measureTexts(scrolled.window, scrolled.line);
    ASSERT_EQ(measured.size(), 1U);
    EXPECT_DOUBLE_EQ(measured.front().ratio, 1.0);
}

} // namespace
} // namespace tavrix::TextContrastMeasureTests
