/*
 * Checks the design layer's content roles, the publication widgets that carry them, and the action
 * button. The role table is walked row by row, comparing what TavrixContentRoles returns with
 * literal expectations and then looking up the role's symbol in TavrixIcons. The widget tests
 * build sections and notes directly and read back accessible names and child labels. The button
 * test is one sequence on a single button: each refresh replaces the state the following checks
 * rely on, so its steps cannot be reordered.
 */
#include "app/design/AccessibleActionButton.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixIcons.hpp"
#include "app/design/TavrixPublication.hpp"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace tavrix::PublicationTests {
namespace {

// The seven roles: raw values, labels, symbols and colour tokens, and nothing else parses.
TEST(TavrixContentRoleTest, Table) {
    struct Row {
        TavrixContentRole role;
        const char *raw, *label, *symbol;
        QColor color;
    };
    namespace P = TavrixDesign::Palette;
    const std::vector<Row> rows = {
        {TavrixContentRole::operationalLead, "operational-lead", "지금 할 일", "arrow.right", P::actionPrimary()},
        {TavrixContentRole::automaticObservation, "automatic-observation", "자동 관찰", "eye", P::informative()},
        {TavrixContentRole::userDecision, "user-decision", "사용자 결정", "person.crop.circle.badge.checkmark",
         P::caution()},
        {TavrixContentRole::evidenceRecord, "evidence-record", "증거", "doc.text.magnifyingglass", P::evidenceSignal()},
        {TavrixContentRole::lifecycleTransition, "lifecycle-transition", "생명주기", "arrow.triangle.2.circlepath",
         P::localSignal()},
        {TavrixContentRole::trustBoundary, "trust-boundary", "신뢰 경계", "lock.shield", P::textPrimary()},
        {TavrixContentRole::recoveryBoundary, "recovery-boundary", "복구 경계", "wrench.and.screwdriver",
         P::critical()},
    };
    // One index reads both rows and allCases, so the rows must stand in the enum list's order;
    // swapping two rows fails even when their texts are right.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(TavrixContentRoles::allCases[i], row.role);
        EXPECT_EQ(TavrixContentRoles::rawValue(row.role), row.raw);
        EXPECT_EQ(TavrixContentRoles::fromRawValue(row.raw), row.role);
        EXPECT_EQ(TavrixContentRoles::label(row.role), QString::fromUtf8(row.label));
        EXPECT_EQ(TavrixContentRoles::symbol(row.role), row.symbol);
        EXPECT_EQ(TavrixContentRoles::color(row.role), row.color);
        EXPECT_FALSE(TavrixIcons::themeName(row.symbol).isEmpty());
        EXPECT_FALSE(TavrixIcons::icon(row.symbol).isNull()) << "bundled icon missing";
    }
    // Parsing is exact: the underscore spelling of "operational-lead" yields nullopt instead of
    // being normalised.
    EXPECT_EQ(TavrixContentRoles::fromRawValue("operational_lead"), std::nullopt);
}

// Sections and notes announce role and title together; an empty section still has its title.
TEST(TavrixPublicationTest, AccessibleNames) {
    TavrixPublicationSection empty(TavrixContentRole::userDecision, "승인", nullptr);
    EXPECT_EQ(empty.accessibleName(), QString::fromUtf8("사용자 결정, 승인"));
    // A null content pointer is accepted, and the section still builds at least one label.
    EXPECT_FALSE(empty.findChildren<QLabel*>().isEmpty());
    auto* content = new QLabel("body");
    content->setObjectName("content");
    TavrixPublicationSection section(TavrixContentRole::trustBoundary, "T", content);
    // The label was created without a parent; finding it by object name below the section shows
    // that the section adopted it.
    EXPECT_EQ(section.findChild<QLabel*>("content"), content);

    TavrixRoleBoundaryNote note(TavrixContentRole::recoveryBoundary, "Title", "Detail");
    EXPECT_EQ(note.accessibleName(), QString::fromUtf8("복구 경계, Title, Detail"));
    bool symbolFound = false;
    for (QLabel* label : note.findChildren<QLabel*>()) {
        // The symbol's name is read from a dynamic property on the label, since a drawn pixmap
        // could not be compared with a name.
        if (label->property(TavrixIcons::symbolProperty).toString() == "wrench.and.screwdriver") symbolFound = true;
    }
    EXPECT_TRUE(symbolFound);
}

// The identifier and accessible label stay as first created; clicks run the latest action only when enabled.
TEST(AccessibleActionButtonTest, IdentityActionAndTint) {
    int first = 0;
    int second = 0;
    AccessibleActionButton button("Open", "tavrix.launch.open", true, false, [&] { ++first; });
    EXPECT_EQ(button.objectName(), "tavrix.launch.open");
    EXPECT_EQ(button.accessibleName(), "Open");
    // Taken before the first prominent refresh, as the baseline for the check that a later
    // non-prominent refresh restores the text colour.
    const QColor plain = button.palette().color(QPalette::Active, QPalette::ButtonText);

    button.refresh("Opened", true, true, [&] { ++second; });
    EXPECT_EQ(button.text(), "Opened");
    EXPECT_EQ(button.accessibleName(), "Open");
    EXPECT_EQ(button.objectName(), "tavrix.launch.open");
    EXPECT_TRUE(button.prominent());
    QTest::mouseClick(&button, Qt::LeftButton);
    // The first action stays at 0 because refresh replaces the callback; had it added one, both
    // counters would be 1.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);

    // A disabled prominent button keeps the disabled text colour: it does not look pressable.
    button.refresh("Opened", false, true, [&] { ++second; });
    EXPECT_EQ(button.palette().color(QPalette::Disabled, QPalette::ButtonText),
              QApplication::palette(&button).color(QPalette::Disabled, QPalette::ButtonText));

    button.refresh("Opened", false, false, [&] { ++second; });
    button.update(); // still QWidget's repaint request
    EXPECT_EQ(button.palette().color(QPalette::Active, QPalette::ButtonText), plain);
    // The last two refreshes installed new actions but left the button disabled, so this click
    // must leave the count at 1.
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(second, 1);
}

} // namespace
} // namespace tavrix::PublicationTests
