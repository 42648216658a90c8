// The disclosure section: its arrow and body follow the button, each change is announced once,
// setExpanded does what a click does, and the title names the button for assistive technology.
#include "app/kit/StudioDisclosure.hpp"

#include <QLabel>
#include <QSignalSpy>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

TEST(StudioDisclosure, ButtonOpensAndClosesTheBody) {
    for (const bool initially : {false, true}) {
        SCOPED_TRACE(initially ? "starts open" : "starts closed");
        QWidget window;
        auto* section = new StudioDisclosure(QStringLiteral("저장된 절차 카드 후보"), initially, &window);
        section->bodyLayout()->addWidget(new QLabel(QStringLiteral("본문"), section->body()));
        window.show();
        QSignalSpy changes(section, &StudioDisclosure::expandedChanged);

        EXPECT_EQ(section->isExpanded(), initially);
        EXPECT_EQ(section->body()->isVisible(), initially);
        EXPECT_EQ(section->button()->arrowType(), initially ? Qt::DownArrow : Qt::RightArrow);
        EXPECT_EQ(section->button()->accessibleName(), QStringLiteral("저장된 절차 카드 후보"));
        EXPECT_EQ(section->button()->text(), QStringLiteral("저장된 절차 카드 후보"));

        section->button()->click();
        EXPECT_EQ(section->isExpanded(), !initially);
        EXPECT_EQ(section->body()->isVisible(), !initially);
        EXPECT_EQ(section->button()->arrowType(), initially ? Qt::RightArrow : Qt::DownArrow);
        ASSERT_EQ(changes.count(), 1);
        EXPECT_EQ(changes.at(0).at(0).toBool(), !initially);

        // Setting the state it already has announces nothing; setting the other one is a click.
        section->setExpanded(!initially);
        EXPECT_EQ(changes.count(), 1);
        section->setExpanded(initially);
        EXPECT_EQ(section->isExpanded(), initially);
        EXPECT_EQ(section->body()->isVisible(), initially);
        ASSERT_EQ(changes.count(), 2);
        EXPECT_EQ(changes.at(1).at(0).toBool(), initially);
    }
}

} // namespace
} // namespace tavrix
