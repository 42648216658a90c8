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

namespace tavrix::StudioWindowPlacementTests {
namespace {

// A window first shown fits its screen's free area with the window manager's frame around it: on
// a screen of its own size the title bar does not push it past the bottom, a smaller screen gets
// it as large as fits, and the least size wins over a screen smaller still (top left on the area's).
TEST(StudioWindowPlacement, FirstWindowFitsTheFreeAreaWithItsFrame) {
    const QSize wanted(1280, 800);
    const QSize least(960, 662);
    const QMargins titleBar(1, 20, 1, 1);
    struct Row {
        const char* label;
        QRect available;
        QMargins frame;
        QRect client;
    };
    const Row rows[] = {
        {"a 1280x800 screen, no panel, a title bar", {0, 0, 1280, 800}, titleBar, {1, 20, 1278, 779}},
        {"a 1280x800 screen with a 30 px panel on top", {0, 30, 1280, 770}, titleBar, {1, 50, 1278, 749}},
        {"a roomy screen: the size asked for, centred", {0, 0, 1920, 1080}, titleBar, {320, 149, 1280, 800}},
        {"no frame drawn", {0, 0, 1280, 800}, {}, {0, 0, 1280, 800}},
        {"a second screen to the right", {1920, 0, 1280, 800}, titleBar, {1921, 20, 1278, 779}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const QRect client = Placement::firstPlacement(wanted, least, row.available, row.frame);
        EXPECT_EQ(client, row.client);
        EXPECT_TRUE(row.available.contains(client.marginsAdded(row.frame)));
    }
    // Below the least size: the least, its frame's top left corner on the free area's.
    EXPECT_EQ(Placement::firstPlacement(wanted, least, {0, 0, 800, 600}, titleBar), QRect(1, 20, 960, 662));
}

} // namespace
} // namespace tavrix::StudioWindowPlacementTests
