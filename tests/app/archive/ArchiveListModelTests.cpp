// The archive list model: it stays a valid model under the tester through every change, a new
// list is one reset and the same list none, and the delegate gives every row one height.
#include "app/archive/ArchiveListModel.hpp"
#include "app/design/TavrixTypography.hpp"

#include <QAbstractItemModelTester>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QListView>
#include <QRawFont>
#include <QSignalSpy>
#include <cmath>
#include <gtest/gtest.h>

namespace tavrix::ArchiveListModelTests {
namespace {

std::vector<ArchiveListRow> rows(int count, const QString& prefix = QStringLiteral("row")) {
    std::vector<ArchiveListRow> made;
    for (int index = 0; index < count; ++index) {
        ArchiveListRow row;
        row.symbol = QStringLiteral("checkmark.circle.fill");
        row.title = prefix + QString::number(index);
        row.tag = QStringLiteral("GENERIC");
        row.tagOnChip = true;
        row.detail = QStringLiteral("상세 ") + QString::number(index);
        row.identifier = QStringLiteral("list.") + prefix + QString::number(index);
        made.push_back(row);
    }
    return made;
}

TEST(ArchiveListModelTest, ResetsOnlyWhenTheRowsChange) {
    ArchiveListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    struct Step {
        const char* label;
        std::vector<ArchiveListRow> rows;
        int resets;
    };
    const Step steps[] = {
        {"first list", rows(3), 1}, {"same list", rows(3), 0},
        {"longer", rows(1000), 1},  {"other titles", rows(1000, QStringLiteral("x")), 1},
        {"empty", {}, 1},           {"still empty", {}, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        resets.clear();
        model.setRows(step.rows);
        EXPECT_EQ(resets.count(), step.resets);
        ASSERT_EQ(model.rowCount(), static_cast<int>(step.rows.size()));
        if (step.rows.empty()) continue;
        const QModelIndex last = model.index(model.rowCount() - 1, 0);
        EXPECT_EQ(model.data(last).toString(), step.rows.back().title);
        EXPECT_EQ(model.data(last, Qt::ToolTipRole).toString(), step.rows.back().detail);
        EXPECT_EQ(model.data(last, ArchiveListModel::identifierRole).toString(), step.rows.back().identifier);
        EXPECT_EQ(model.rowOf(step.rows.back().identifier), model.rowCount() - 1);
    }
    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(model.rowOf(QStringLiteral("list.none")).has_value());
    EXPECT_FALSE(model.data(model.index(0, 0)).isValid());
}

TEST(ArchiveListModelTest, ViewSelectsWithoutSignalAndRowsShareOneHeight) {
    ArchiveListModel model;
    model.setRows(rows(50));
    QListView* view = ArchiveList::makeView(&model, QStringLiteral("list"), QStringLiteral("목록"));
    std::unique_ptr<QListView> owner(view);
    view->resize(320, 400);
    view->show();
    QSignalSpy current(view->selectionModel(), &QItemSelectionModel::currentChanged);
    ArchiveList::select(view, 7);
    EXPECT_EQ(view->currentIndex().row(), 7);
    ArchiveList::select(view, 99);
    EXPECT_FALSE(view->selectionModel()->hasSelection());
    EXPECT_EQ(current.count(), 0);
    EXPECT_EQ(view->objectName(), "list");
    const int height = ArchiveListDelegate::rowHeight();
    EXPECT_GT(height, 0);
    EXPECT_EQ(view->sizeHintForRow(0), height);
    EXPECT_EQ(view->visualRect(model.index(10, 0)).top() - view->visualRect(model.index(9, 0)).top(), height);
    view->viewport()->repaint(); // the delegate paints every visible row
}

// A row is tall enough for what it draws: a title line and two detail lines as tall as the face
// Hangul is drawn in (a fallback face that may be taller than the primary font says), inside the
// row's padding of 6 above and below, with 4 between title and detail.
TEST(ArchiveListModelTest, RowHoldsAHangulTitleAndTwoDetailLinesWhole) {
    const auto lineHeight = [](const QFont& font) {
        const QFontMetrics metrics(font);
        qreal height = metrics.ascent() + metrics.descent();
        const QRawFont hangul = QRawFont::fromFont(font, QFontDatabase::Korean);
        if (hangul.isValid()) height = std::max(height, hangul.ascent() + hangul.descent());
        return static_cast<int>(std::ceil(height));
    };
    const int title = lineHeight(TavrixTypography::font(12, QFont::DemiBold));
    const int detail = lineHeight(TavrixTypography::font(11));
    EXPECT_GE(ArchiveListDelegate::rowHeight(), 6 + title + 4 + 2 * detail + 6);
}

} // namespace
} // namespace tavrix::ArchiveListModelTests
