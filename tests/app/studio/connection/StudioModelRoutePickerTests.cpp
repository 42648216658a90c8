/*
 * Checks the AI route picker, the connection chooser and the sheet host against a store the
 * fixture builds, reading what they show back through object names, texts and accessibility
 * properties. The widgets share no state directly: a triggered row or clicked button writes to the
 * store's conversations or navigation, and the tests then read the store or the widget that
 * follows it. Most checks run without waiting because the effect is expected as soon as the call
 * returns. Only the availability refresh and the hosts page need the event loop to turn.
 */
#include "app/design/TavrixIcons.hpp"
#include "app/hosts/StudioHostIntegrationView.hpp"
#include "app/hosts/StudioPolicyInitializationController.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/studio/connection/StudioAIConnectionChooser.hpp"
#include "app/studio/connection/StudioLocalServiceSettings.hpp"
#include "app/studio/connection/StudioModelRoutePicker.hpp"
#include "app/studio/conversation/StudioDispatchView.hpp"
#include "app/support/StudioViewFixture.hpp"

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QPushButton>
#include <QTest>

namespace tavrix::StudioModelRoutePickerTests {
namespace {

using StudioModelRoutePickerTest = test::StudioViewTest;

const QString restoringText = QStringLiteral("저장된 작업을 읽는 중입니다. 복원 후 새 실행을 시작할 수 있습니다.");

// A property that was never set converts to an empty string, so a missing key shows up as a failed
// comparison with the expected text. The object itself must not be null.
QString prop(const QObject* object, const char* name) { return object->property(name).toString(); }

// With auto selected the button asks for a choice, no row is checked, and each row reads its
// name and availability note with the unselected value and the row's help.
TEST_F(StudioModelRoutePickerTest, AutoRouteRows) {
    auto store = makeStore();
    StudioModelRoutePicker picker(*store);
    EXPECT_EQ(picker.objectName(), "tavrix.studio.execution-route");
    EXPECT_EQ(picker.text(), "AI 선택");
    EXPECT_EQ(picker.accessibleName(), "실행 AI 라우트");
    EXPECT_EQ(studioAccessibilityValue(&picker), "실행할 AI를 선택하세요");
    EXPECT_EQ(picker.accessibleDescription(),
              "설정한 AI 중 다음 작업에 사용할 대상을 선택합니다. 선택만으로 실행하지 않습니다.");

    // The strings are raw UTF-8 bytes. Title, note and help hold Korean text, so the checks decode
    // them with fromUtf8 before comparing.
    struct Row {
        StudioModelRoute route;
        const char* identifier;
        const char* title;
        const char* note;
        const char* help;
    };
    // The order here is the expected menu order, since the loop below pairs each entry with a menu
    // position. Each title is the name, then " · ", then the same note that is repeated in its own
    // field.
    const Row rows[] = {
        {StudioModelRoute::codex, "tavrix.studio.execution-route.codex", "Codex CLI · CLI 설치 확인", "CLI 설치 확인",
         "CLI 설치 확인됨"},
        {StudioModelRoute::claude, "tavrix.studio.execution-route.claude", "Claude Code · CLI 설치 확인",
         "CLI 설치 확인", "CLI 설치 확인됨"},
        {StudioModelRoute::gemini, "tavrix.studio.execution-route.gemini", "Gemini CLI · CLI 설치 확인",
         "CLI 설치 확인", "CLI 설치 확인됨"},
        {StudioModelRoute::localQwen, "tavrix.studio.execution-route.local-qwen", "로컬 모델 · 호출 전 연결 확인",
         "호출 전 연결 확인", "전송할 때 로컬 서비스 상태를 확인합니다."},
    };
    const auto actions = picker.routeMenu()->actions();
    // Fatal on a mismatch because the checks below index up to actions[6]: 2 + 1 + 4 = 7.
    ASSERT_EQ(actions.size(), 7); // two form items, the section, four rows
    EXPECT_EQ(actions[0]->objectName(), "tavrix.studio.local.configure");
    EXPECT_EQ(actions[0]->text(), "로컬 모델 연결 설정…");
    EXPECT_EQ(actions[1]->objectName(), "tavrix.studio.cli.configure");
    EXPECT_EQ(actions[1]->text(), "CLI 서비스별 설정…");
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[2]->text(), "실행할 AI");
    // The rows start after the two form items and the section, so index 0 is actions[3] (codex)
    // and index 3 is actions[6] (local model).
    for (int index = 0; index < 4; ++index) {
        const auto& row = rows[index];
        SCOPED_TRACE(row.identifier);
        auto* action = actions[3 + index];
        // Compares pointers: row() has to hand out the very action that sits in the menu, which
        // lets the other tests trigger rows without knowing their positions.
        EXPECT_EQ(action, picker.row(row.route));
        EXPECT_EQ(action->objectName(), row.identifier);
        EXPECT_EQ(action->text(), QString::fromUtf8(row.title));
        EXPECT_TRUE(action->isCheckable());
        EXPECT_FALSE(action->isChecked());
        EXPECT_TRUE(action->isEnabled());
        EXPECT_EQ(prop(action, StudioAccessibilityKeys::value),
                  QStringLiteral("선택 안 됨, ") + QString::fromUtf8(row.note));
        EXPECT_EQ(action->toolTip(), QString::fromUtf8(row.help));
        EXPECT_EQ(prop(action, StudioAccessibilityKeys::description), "다음 작업에 사용할 AI로 선택합니다.");
        // The accessible name is the part of the title before the first " · ", so "Codex CLI · CLI
        // 설치 확인" gives "Codex CLI". The note is left to the accessible value checked above.
        EXPECT_EQ(prop(action, StudioAccessibilityKeys::name),
                  QString::fromUtf8(row.title).section(QStringLiteral(" · "), 0, 0));
    }
}

// With the local route selected the button names it and only the fourth row is checked.
TEST_F(StudioModelRoutePickerTest, SelectedRouteChecked) {
    auto store = makeStore();
    // Set before the picker exists, so this covers what the constructor reads from the store.
    // Following a later change is covered by ChoosingRowsAndForms.
    store->conversations().setActiveModel(StudioModelRoute::localQwen);
    ASSERT_EQ(store->conversations().activeModel(), StudioModelRoute::localQwen);
    StudioModelRoutePicker picker(*store);
    EXPECT_EQ(picker.text(), "로컬 모델");
    EXPECT_EQ(studioAccessibilityValue(&picker), "로컬 모델");
    for (const auto route : StudioModelRoutePicker::listedRoutes) {
        SCOPED_TRACE(std::string(Studio::rawValue(route)));
        const bool selected = route == StudioModelRoute::localQwen;
        EXPECT_EQ(picker.row(route)->isChecked(), selected);
        // An unselected row may have the symbol property unset or empty; both read as an empty
        // string here.
        EXPECT_EQ(picker.row(route)->property(TavrixIcons::symbolProperty).toString(),
                  selected ? QStringLiteral("checkmark") : QString());
    }
    EXPECT_EQ(prop(picker.row(StudioModelRoute::localQwen), StudioAccessibilityKeys::value),
              "선택됨, 호출 전 연결 확인");
    // Selection shortens only the button's text to the bare name; the menu row keeps its note.
    EXPECT_TRUE(picker.row(StudioModelRoute::localQwen)->text().endsWith(QStringLiteral("호출 전 연결 확인")));
}

// While saved tasks are read back every row is disabled and carries the restoring text as note,
// hint and help; the two form items stay enabled.
TEST_F(StudioModelRoutePickerTest, RestoringDisablesRows) {
    auto store = makeStore(true);
    // Confirms the precondition. On a store that is not restoring, the disabled rows below would
    // have no cause.
    ASSERT_TRUE(store->history().isRestoringSession());
    StudioModelRoutePicker picker(*store);
    for (const auto route : StudioModelRoutePicker::listedRoutes) {
        SCOPED_TRACE(std::string(Studio::rawValue(route)));
        auto* row = picker.row(route);
        EXPECT_FALSE(row->isEnabled());
        // The restoring text takes the place of the availability note after the same " · "
        // separator, so the row keeps its usual shape of name and note.
        EXPECT_TRUE(row->text().endsWith(QStringLiteral(" · ") + restoringText));
        EXPECT_EQ(row->toolTip(), restoringText);
        EXPECT_EQ(prop(row, StudioAccessibilityKeys::description), restoringText);
        EXPECT_EQ(prop(row, StudioAccessibilityKeys::value), QStringLiteral("선택 안 됨, ") + restoringText);
    }
    EXPECT_TRUE(picker.routeMenu()->actions()[0]->isEnabled());
    EXPECT_TRUE(picker.routeMenu()->actions()[1]->isEnabled());
    // The picker built during the restore is kept, so its rows have to be enabled again by
    // following the store, not by being built anew.
    test::StudioViewTest::finishRestoring(*store);
    EXPECT_TRUE(picker.row(StudioModelRoute::codex)->isEnabled());
}

// Choosing the selected route keeps it and only clears the notice; another row changes the
// route; the form items open their sheet pages.
TEST_F(StudioModelRoutePickerTest, ChoosingRowsAndForms) {
    auto store = makeStore();
    store->conversations().setActiveModel(StudioModelRoute::codex);
    // Seeds a notice so that its removal can be seen after the already selected row is chosen.
    store->setExecutionNotice(std::string("N"));
    StudioModelRoutePicker picker(*store);
    QSignalSpy routeChanges(&store->conversations(), &StudioConversations::activeModelChanged);
    // Triggering a checkable QAction flips its check mark unless an exclusive group prevents it.
    // Choosing the row that is already checked could therefore uncheck it, which is what the
    // isChecked expectation below rules out.
    picker.row(StudioModelRoute::codex)->trigger();
    EXPECT_EQ(store->conversations().activeModel(), StudioModelRoute::codex);
    EXPECT_EQ(store->executionNotice(), std::nullopt);
    EXPECT_TRUE(picker.row(StudioModelRoute::codex)->isChecked());
    EXPECT_EQ(defaults.string(TavrixStudioStore::routePreferenceKey), "codex");

    // The same picker must follow the change: its text becomes the new name and the codex row
    // loses its check.
    picker.row(StudioModelRoute::claude)->trigger();
    EXPECT_EQ(store->conversations().activeModel(), StudioModelRoute::claude);
    EXPECT_EQ(picker.text(), "Claude Code");
    EXPECT_FALSE(picker.row(StudioModelRoute::codex)->isChecked());

    picker.routeMenu()->actions()[0]->trigger();
    EXPECT_EQ(store->navigation().aiConnectionSheet(), StudioAIConnectionSheet::local);
    // The local page is still set at this point, so this also shows that one page directly
    // replaces another.
    picker.routeMenu()->actions()[1]->trigger();
    EXPECT_EQ(store->navigation().aiConnectionSheet(), StudioAIConnectionSheet::cli);
}

// Each time the picker comes on screen it refreshes route availability once.
TEST_F(StudioModelRoutePickerTest, ShowingRefreshesAvailability) {
    auto store = makeStore();
    // The store's own first read is in before the count starts.
    ASSERT_TRUE(test::settle(*store));
    StudioModelRoutePicker picker(*store);
    // Attached after the settle and after the picker is built, so earlier emissions are not
    // counted. Each availability read is expected to emit this signal once.
    QSignalSpy refreshes(&store->conversations(), &StudioConversations::unavailableRoutesChanged);
    picker.show();
    ASSERT_TRUE(test::settle(*store));
    EXPECT_EQ(refreshes.count(), 1);
    // Showing a widget that is already visible sends no new show event, so it has to be hidden
    // first for the second show to count.
    picker.hide();
    picker.show();
    ASSERT_TRUE(test::settle(*store));
    // The spy accumulates, so 2 means one refresh for each of the two shows.
    EXPECT_EQ(refreshes.count(), 2);
}

// The chooser's four buttons switch the sheet to hosts, local, cli and permissions.
TEST_F(StudioModelRoutePickerTest, ChooserButtons) {
    auto store = makeStore();
    StudioAIConnectionChooser chooser(store->navigation());
    EXPECT_EQ(chooser.width(), 430);
    const std::pair<const char*, StudioAIConnectionSheet> expected[] = {
        {"tavrix.studio.ai-connection.hosts", StudioAIConnectionSheet::hosts},
        {"tavrix.studio.ai-connection.local", StudioAIConnectionSheet::local},
        {"tavrix.studio.ai-connection.cli", StudioAIConnectionSheet::cli},
        {"tavrix.studio.ai-connection.permissions", StudioAIConnectionSheet::permissions},
    };
    // One chooser serves all four clicks, so each click must replace the page left by the one
    // before.
    for (const auto& [identifier, page] : expected) {
        SCOPED_TRACE(identifier);
        auto* button = find<QPushButton>(chooser, QString::fromLatin1(identifier));
        ASSERT_NE(button, nullptr);
        button->click();
        EXPECT_EQ(store->navigation().aiConnectionSheet(), page);
    }
}

// The sheet host shows a dialog while the store holds a page, replaces its content when the
// page changes, and clears the page when the dialog is closed.
TEST_F(StudioModelRoutePickerTest, SheetHostFollowsStore) {
    auto store = makeStore();
    QWidget anchor;
    // The anchor is declared before the host and so is destroyed after it, which keeps the pointer
    // given to the host valid for the host's whole life.
    StudioAIConnectionSheetHost host(*store, &anchor);
    EXPECT_EQ(host.dialog(), nullptr);

    store->navigation().setAIConnectionSheet(StudioAIConnectionSheet::chooser);
    // QPointer turns null if the dialog is deleted. Had the host built a new dialog for the next
    // page, the comparison below would fail instead of matching a stale address.
    QPointer<QDialog> dialog = host.dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_NE(find(*dialog, QStringLiteral("tavrix.studio.ai-connection.hosts")), nullptr);

    // The click only changes the page in the store's navigation; the host notices that and swaps
    // the content inside the open dialog.
    find<QPushButton>(*dialog, QStringLiteral("tavrix.studio.ai-connection.local"))->click();
    EXPECT_EQ(host.shownPage(), StudioAIConnectionSheet::local);
    EXPECT_EQ(host.dialog(), dialog);
    ASSERT_NE(find<StudioLocalServiceSettings>(*dialog, QStringLiteral("tavrix.studio.local")), nullptr);

    // Closing runs the other way, from dialog to store: reject() must clear the page, or the store
    // would still claim an open sheet.
    dialog->reject();
    EXPECT_EQ(store->navigation().aiConnectionSheet(), std::nullopt);
    EXPECT_EQ(host.dialog(), nullptr);

    store->navigation().setAIConnectionSheet(StudioAIConnectionSheet::hosts);
    ASSERT_NE(host.dialog(), nullptr);
    // The hosts page is the host connection screen, standing alone.
    auto* screen = host.dialog()->findChild<StudioHostIntegrationView*>();
    ASSERT_NE(screen, nullptr);
    EXPECT_FALSE(screen->embedded());
    // This identifier belongs to a chooser button, so its absence shows that the dialog holds the
    // hosts page and not the chooser.
    EXPECT_EQ(find(*host.dialog(), QStringLiteral("tavrix.studio.ai-connection.hosts")), nullptr);
    (void)QTest::qWaitFor([&] { return !screen->controller().busy() && !screen->policyController().busy(); }, 10000);
    // The wait above gives the screen's two controllers up to 10 seconds to go idle before the
    // dialog is taken down, and its result is not checked. Here the store closes the dialog, the
    // reverse of the reject() case.
    store->navigation().setAIConnectionSheet(std::nullopt);
    EXPECT_EQ(host.dialog(), nullptr);
}

} // namespace
} // namespace tavrix::StudioModelRoutePickerTests
