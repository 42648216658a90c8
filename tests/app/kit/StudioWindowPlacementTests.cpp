// A window's sheets and popups stay inside it: a rectangle is moved the least that puts it inside
// its window, a sheet is centred there when it shows and kept inside as it grows, and where the
// window is too small its top left corner is the window's.
#include "app/kit/StudioWindowPlacement.hpp"

#include <QCoreApplication>
#include <QDialog>
#include <QWidget>
#include <gtest/gtest.h>

namespace tavrix::StudioWindowPlacementTests {
namespace {

namespace Placement = StudioWindowPlacement;

TEST(StudioWindowPlacement, MovesTheLeastThatPutsARectangleInside) {
    const QRect window(100, 50, 800, 600);
    struct Row {
        const char* label;
        QRect wanted;
        QRect placed;
    };
    const Row rows[] = {
        {"already inside", {200, 100, 300, 200}, {200, 100, 300, 200}},
        {"past the right edge", {750, 100, 300, 200}, {600, 100, 300, 200}},
        {"below the bottom", {200, 560, 300, 200}, {200, 450, 300, 200}},
        {"past both, as the grown sheet was", {700, 500, 660, 640}, {240, 50, 660, 640}},
        {"left of and above it", {40, 10, 300, 200}, {100, 50, 300, 200}},
        {"taller than the window", {200, 300, 300, 900}, {200, 50, 300, 900}},
        {"wider than the window", {300, 100, 1000, 200}, {100, 100, 1000, 200}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(Placement::inside(row.wanted, window), row.placed);
        EXPECT_EQ(Placement::inside(row.wanted, window).size(), row.wanted.size()) << "moved, never resized";
    }
    EXPECT_EQ(Placement::centredInside(QSize(400, 200), window), QRect(300, 250, 400, 200));
}

// A sheet shown over its window is centred on it; a page of another size keeps it inside, and
// the top left corner goes to the window's where the sheet is the larger.
TEST(StudioWindowPlacement, SheetStaysInsideItsWindowAsItChangesSize) {
    QWidget window;
    window.setGeometry(100, 80, 900, 700);
    auto* anchor = new QWidget(&window);
    anchor->setGeometry(10, 10, 50, 20);
    window.show();
    QDialog sheet(&window);
    Placement::keepInside(sheet, *anchor);
    sheet.resize(360, 300);
    sheet.show();
    QCoreApplication::processEvents();
    const QRect bounds = Placement::windowBounds(*anchor);
    EXPECT_EQ(bounds, QRect(window.mapToGlobal(QPoint(0, 0)), window.size()));
    EXPECT_EQ(sheet.geometry(), Placement::centredInside(QSize(360, 300), bounds));
    for (const QSize size : {QSize(660, 640), QSize(360, 200), QSize(1000, 800)}) {
        SCOPED_TRACE(size.height());
        sheet.resize(size);
        QCoreApplication::processEvents();
        EXPECT_EQ(sheet.size(), size);
        EXPECT_EQ(sheet.geometry(), Placement::inside(sheet.geometry(), bounds));
        if (size.width() <= bounds.width() && size.height() <= bounds.height())
            EXPECT_TRUE(bounds.contains(sheet.geometry())) << "hangs past its window";
        else
            EXPECT_EQ(sheet.geometry().topLeft(), bounds.topLeft());
    }
}

} // namespace
} // namespace tavrix::StudioWindowPlacementTests
