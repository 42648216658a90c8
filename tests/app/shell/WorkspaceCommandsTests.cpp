/*
 * Drives a window's menus through real Qt actions, key and close events, and checks the effect on
 * the store, the update manager and the dialogs. Each workspace test builds a store on sandbox
 * folders, installs the commands on a plain QMainWindow and finds entries by their visible titles.
 * The quit tests run a real event loop and read its exit status: 0 means the app quit, and another
 * number comes from a timer the test set itself. Since all rows share one application object, quit
 * events left over from one row must be removed before the next. The update test changes a fake
 * manager and relies on its changed signal to bring the menu and notices up to date.
 */
#include "app/base/TavrixUserDefaults.hpp"
#include "app/shell/TavrixApp.hpp"
#include "app/shell/TavrixPrimaryWindow.hpp"
#include "app/shell/TavrixWorkspaceCommands.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/support/StudioStoreSettle.hpp"
#include "fakes/FakeShellCollaborators.hpp"
#include "support/TestSandbox.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>

namespace tavrix::WorkspaceCommandsTests {
namespace {

// Compares the exact text and skips entries without a submenu. Gives null when nothing matches, so
// a renamed menu shows up as a failed assertion in the tests that check the result.
QMenu* menuTitled(QMenuBar& bar, const QString& title) {
    for (auto* action : bar.actions()) {
        if (action->menu() && action->text() == title) return action->menu();
    }
    return nullptr;
}

// Returns the first entry with exactly this text, or null. Tests also use the null to show that an
// entry has gone.
QAction* itemTitled(QMenu& menu, const QString& title) {
    for (auto* action : menu.actions()) {
        if (action->text() == title) return action;
    }
    return nullptr;
}

// Separators become "-", so one list comparison covers order and grouping as well as the texts.
QStringList titles(QMenu& menu) {
    QStringList list;
    for (auto* action : menu.actions())
        list << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return list;
}

// A stand-in update manager that behaves as the real one's menu operations are described.
class FakeUpdateManager final : public ServerUpdateCommandsModel {
  public:
    bool hasUpdateAvailable() const override { return available; }
    std::string availableVersion() const override { return "2.1"; }
    std::string currentVersion() const override { return "2.0"; }
    std::string currentBuild() const override { return "20260923.15"; }
    std::string updateStatusText() const override { return status; }
    bool automaticCheckEnabled() const override { return automatic; }
    // The new state is stored before the signal goes out, so a listener that reads the manager
    // back from its slot sees the new value. The other operations below keep the same order.
    void setAutomaticCheckEnabled(bool enabled) override {
        automatic = enabled;
        Q_EMIT changed();
    }
    // A check always finds an update and leaves the status text alone. That is why the notice in
    // the update test first shows "최신".
    void checkForUpdates() override {
        ++checks;
        available = true;
        Q_EMIT changed();
    }
    // Clearing the flag is what makes the "⚡" entry disappear after it was chosen. The status text
    // changes with the same signal.
    void applyAtomicUpdate() override {
        available = false;
        status = "내장 업데이트 경로에서 서명된 업데이트를 확인하세요.";
        Q_EMIT changed();
    }
    // Changes the status text and nothing else, so the test can tell this operation from an update
    // being applied.
    void syncAndRebuildLocalSubstrate() override {
        status = "설치된 Tavrix 앱은 개발 checkout을 재빌드하지 않습니다.";
        Q_EMIT changed();
    }

    // Public so that a test can set a status and emit changed() by itself, without going through
    // one of the operations.
    bool available = false;
    bool automatic = true;
    int checks = 0;
    std::string status = "최신";
};

// Gives each test its own settings and session folders in the sandbox, so no state passes from one
// test to another through files.
class WorkspaceCommandsTest : public test::SandboxTest {
  protected:
    void TearDown() override {
        for (QWidget* widget : QApplication::topLevelWidgets())
            delete widget;
    }
    // Each call makes a new store on the same session and settings folders of the test. The caller
    // owns it and keeps it alive while the installed menu can still call it.
    std::unique_ptr<TavrixStudioStore> makeStore() {
        TavrixStudioStore::Collaborators collaborators;
        // Reports no hosts, so the result does not depend on what is installed on the machine that
        // runs the tests.
        collaborators.hostInspection = [] { return std::vector<NativeHostIntegrationRow>{}; };
        return std::make_unique<TavrixStudioStore>(
            std::make_shared<NativeStudioSessionStore>(sandbox.work() / "studio"), defaults, false,
            std::move(collaborators));
    }

    // Base classes are initialised before members, so the sandbox already exists when its path is
    // read here.
    TavrixUserDefaults defaults{sandbox.work() / "config"};
};

// The two workspace menus with their items and shortcuts, each calling its store operation.
TEST_F(WorkspaceCommandsTest, WorkspaceMenusDriveTheStore) {
    auto store = makeStore();
    QMainWindow window;
    TavrixWorkspaceCommands::install(*window.menuBar(), *store);
    auto* application = menuTitled(*window.menuBar(), QStringLiteral("Tavrix"));
    auto* navigation = menuTitled(*window.menuBar(), QStringLiteral("이동"));
    ASSERT_TRUE(application && navigation);
    EXPECT_EQ(titles(*application), (QStringList{"새 대화", "설정…", "-", "종료"}));
    EXPECT_EQ(titles(*navigation), (QStringList{"대화 열기", "나침반 열기", "지도 열기", "보관함 열기", "-",
                                                "빠른 명령 열기", "집중 모드 전환", "-", "패턴 템플릿 작성…",
                                                "로컬 대시보드…", "증거 패널…", "시각화…", "백그라운드 프로세스…"}));
    struct Case {
        const char* title;
        QKeySequence shortcut;
        StudioViewMode mode;
    };
    // "대화 열기" comes last on purpose of order: by then the knowledge view is showing, so the move
    // to dispatch is a visible change. The view is checked right after trigger(), which means the
    // menu calls the store directly and not through a queued event.
    for (const auto& [title, shortcut, mode] :
         {Case{"나침반 열기", QKeySequence(QStringLiteral("Ctrl+2")), StudioViewMode::orient},
          Case{"지도 열기", QKeySequence(QStringLiteral("Ctrl+3")), StudioViewMode::pipeline},
          Case{"보관함 열기", QKeySequence(QStringLiteral("Ctrl+4")), StudioViewMode::knowledge},
          Case{"대화 열기", QKeySequence(QStringLiteral("Ctrl+1")), StudioViewMode::dispatch}}) {
        SCOPED_TRACE(title);
        auto* item = itemTitled(*navigation, QString::fromUtf8(title));
        ASSERT_TRUE(item);
        EXPECT_EQ(item->shortcut(), shortcut);
        item->trigger();
        EXPECT_EQ(store->navigation().activeViewMode(), mode);
    }
    auto* palette = itemTitled(*navigation, QStringLiteral("빠른 명령 열기"));
    EXPECT_EQ(palette->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+P")));
    // The palette stays open from here until the settings step, which needs it open to show the
    // two-step change.
    palette->trigger();
    EXPECT_TRUE(store->navigation().isQuickCommandPaletteVisible());
    auto* zen = itemTitled(*navigation, QStringLiteral("집중 모드 전환"));
    EXPECT_EQ(zen->shortcut(), QKeySequence(QStringLiteral("Ctrl+0")));
    zen->trigger();
    EXPECT_TRUE(store->navigation().isZenMode());

    auto* settings = itemTitled(*application, QStringLiteral("설정…"));
    EXPECT_EQ(settings->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
    // With the palette open the store closes it first and opens settings one turn later.
    settings->trigger();
    EXPECT_FALSE(store->navigation().isQuickCommandPaletteVisible());
    // Runs the queued second step. Before this call only the closing of the palette could be
    // checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(store->navigation().activeViewMode(), StudioViewMode::settings);

    // "새 대화" empties the conversation and then shows dispatch.
    ASSERT_TRUE(store->submitPrompt("/local-status"));
    ASSERT_TRUE(test::settle(*store));
    // Moves away from dispatch, so the last check shows that "새 대화" switches the view and did not
    // just find it there.
    store->navigation().navigate(StudioViewMode::orient);
    // The conversation must hold something first, or finding it empty afterwards would prove
    // nothing.
    ASSERT_FALSE(store->turns().empty());
    auto* fresh = itemTitled(*application, QStringLiteral("새 대화"));
    EXPECT_EQ(fresh->shortcut(), QKeySequence(QStringLiteral("Ctrl+N")));
    fresh->trigger();
    EXPECT_TRUE(store->turns().empty());
    EXPECT_EQ(store->navigation().activeViewMode(), StudioViewMode::dispatch);
}

// "종료" (Ctrl+Q), last in the first menu, ends the event loop with status 0 through the normal
// quit path: the window closes and aboutToQuit is sent.
TEST_F(WorkspaceCommandsTest, QuitEndsTheEventLoop) {
    auto store = makeStore();
    QMainWindow window;
    TavrixWorkspaceCommands::install(*window.menuBar(), *store);
    window.show();
    auto* application = menuTitled(*window.menuBar(), QStringLiteral("Tavrix"));
    ASSERT_TRUE(application);
    ASSERT_FALSE(application->actions().isEmpty());
    // Taken by position, so the check of its text also shows that quitting is the last entry.
    auto* quit = application->actions().back();
    EXPECT_EQ(quit->text(), QStringLiteral("종료"));
    EXPECT_EQ(quit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    int aboutToQuit = 0;
    const auto connection =
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [&aboutToQuit] { ++aboutToQuit; });
    // Queued and not called directly, because the quit has to arrive while exec() is running.
    // Triggered earlier, it would have no running loop to end.
    QTimer::singleShot(0, quit, &QAction::trigger);
    const int status = QApplication::exec();
    // The connection hangs on the application object, which outlives this test, while the slot
    // refers to a local counter. Left connected, it would write to a variable that no longer
    // exists.
    QObject::disconnect(connection);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(aboutToQuit, 1);
    EXPECT_FALSE(window.isVisible());
}

// While a run is under way "종료" asks first: "계속 실행" (the default) keeps the app running,
// "중단하고 종료" quits.
TEST_F(WorkspaceCommandsTest, QuitDuringARunAsksFirst) {
    auto store = makeStore();
    QMainWindow window;
    TavrixWorkspaceCommands::install(*window.menuBar(), *store);
    window.show();
    auto* quit = menuTitled(*window.menuBar(), QStringLiteral("Tavrix"))->actions().back();
    // Sets only the flag that marks a run, so no prompt has to be submitted and no work has to be
    // timed.
    store->execution().setExecuting(true);
    struct Row {
        const char* choice;
        bool quits;
    };
    // The staying row comes first, since the run goes on and the same window can be asked again.
    // The exit status tells the ends apart: 0 for a real quit, 3 when no question appeared, 7 when
    // the app kept running.
    for (const auto& row : {Row{"계속 실행", false}, Row{"중단하고 종료", true}}) {
        SCOPED_TRACE(row.choice);
        int aboutToQuit = 0;
        const auto connection =
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [&aboutToQuit] { ++aboutToQuit; });
        bool asked = false;
        // The order is set by the timers: the trigger runs at once, the answer is given after 50
        // ms when the question is open, and a row that stays ends the loop another 50 ms later.
        // That last gap leaves time for a wrongly started quit to end the loop with 0 first.
        QTimer::singleShot(0, quit, &QAction::trigger);
        QTimer::singleShot(50, qApp, [&] {
            // Looked up below the window by object name, so the question must belong to the window
            // and not stand alone.
            auto* box = window.findChild<QMessageBox*>(QStringLiteral("tavrix.quit.confirm"));
            asked = box != nullptr;
            if (!box) return QCoreApplication::exit(3);
            EXPECT_EQ(box->text(), QString::fromUtf8(TavrixWorkspaceCommands::quitWhileRunningQuestion));
            // The default button is the one Enter presses, so a stray key press leaves the run
            // going.
            EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("계속 실행"));
            for (auto* button : box->buttons()) {
                if (button->text() == QString::fromUtf8(row.choice)) button->click();
            }
            // Kept running: end this turn of the loop by hand.
            if (!row.quits) QTimer::singleShot(50, qApp, [] { QCoreApplication::exit(7); });
        });
        const int status = QApplication::exec();
        QObject::disconnect(connection);
        EXPECT_TRUE(asked);
        EXPECT_EQ(status, row.quits ? 0 : 7);
        EXPECT_EQ(aboutToQuit, 1); // exec's own end sends it each time
        // A quit event still waiting here would end the next row's loop as soon as it started.
        QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
        // The quitting answer closes the window, so it is shown again for whatever follows.
        window.show();
    }
}

// The window's close button (a close from the window system) goes through "종료": with no run it
// closes the window and quits; during a run it asks first, "계속 실행" keeping the window open and
// "중단하고 종료" quitting.
TEST_F(WorkspaceCommandsTest, CloseButtonGoesThroughQuit) {
    auto store = makeStore();
    QMainWindow window;
    TavrixWorkspaceCommands::install(*window.menuBar(), *store);
    struct Row {
        const char* name;
        bool executing;
        const char* choice; // nothing: no question expected
        int status;         // 0: quit; 7: still running
    };
    for (const auto& row : {Row{"no run", false, nullptr, 0}, Row{"during a run, stay", true, "계속 실행", 7},
                            Row{"during a run, quit", true, "중단하고 종료", 0}}) {
        SCOPED_TRACE(row.name);
        // Done in each row, because a row that quits leaves the window closed.
        window.show();
        store->execution().setExecuting(row.executing);
        bool asked = false;
        // Calling close() on the widget would not count as coming from the window system. Marking
        // the event as spontaneous and sending it to the window handle takes the route of a click
        // on the title bar's button.
        QTimer::singleShot(0, &window, [&window] {
            QCloseEvent close;
            QSpontaneKeyEvent::setSpontaneous(&close);
            QApplication::sendEvent(window.windowHandle(), &close);
        });
        QTimer look; // this row's own: gone with the row when the loop ended before it fired
        look.setSingleShot(true);
        QObject::connect(&look, &QTimer::timeout, qApp, [&] {
            auto* box = window.findChild<QMessageBox*>(QStringLiteral("tavrix.quit.confirm"));
            asked = box != nullptr;
            // Reached in the row without a run only if the loop is still going after 200 ms. The
            // resulting 7 then differs from the expected 0 and fails the row.
            if (!box || !row.choice) return QCoreApplication::exit(7);
            EXPECT_EQ(box->text(), QString::fromUtf8(TavrixWorkspaceCommands::quitWhileRunningQuestion));
            for (auto* button : box->buttons()) {
                if (button->text() == QString::fromUtf8(row.choice)) button->click();
            }
            // Ends the loop in a later turn, after the click on the button has been handled in
            // full.
            if (row.status == 7) QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(7); });
        });
        look.start(200);
        const int status = QApplication::exec();
        EXPECT_EQ(asked, row.choice != nullptr);
        EXPECT_EQ(status, row.status);
        // The window must be open exactly when the app keeps running, so staying may not hide it
        // and quitting may not leave it behind.
        EXPECT_EQ(window.isVisible(), row.status == 7);
        QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
    }
}

// A window-modal sheet blocks the window's menu bar, and with it the menu's shortcuts; Ctrl+Q
// typed in the sheet still goes through "종료": it quits, or asks first while a run is under way.
// A sheet over another window is left to that window's menu.
TEST_F(WorkspaceCommandsTest, QuitKeyWorksFromAWindowModalSheet) {
    auto store = makeStore();
    QMainWindow window;
    TavrixWorkspaceCommands::install(*window.menuBar(), *store);
    window.show();
    // Has no commands installed, so nothing should answer Ctrl+Q from a sheet over it.
    QMainWindow other;
    other.show();
    struct Row {
        const char* name;
        QWidget* owner;
        bool executing;
        int status; // 0: quit; 7: still running
    };
    // The second row expects 7 because nothing quits, the third because the question is open and
    // nobody answers it. The check of `asked` keeps these two apart.
    for (const auto& row : {Row{"over this window", &window, false, 0}, Row{"over another window", &other, false, 7},
                            Row{"during a run", &window, true, 7}}) {
        SCOPED_TRACE(row.name);
        store->execution().setExecuting(row.executing);
        // Turns null if the sheet is deleted while the loop runs. The delete at the end of the row
        // then does nothing instead of freeing it twice.
        QPointer<QDialog> sheet = new QDialog(row.owner);
        sheet->setWindowModality(Qt::WindowModal);
        auto* field = new QLineEdit(sheet);
        sheet->show();
        field->setFocus();
        // Makes sure that the sheet really blocks its window. If it did not, the menu's own
        // shortcut could answer the key and the row would prove nothing.
        ASSERT_EQ(QApplication::activeModalWidget(), sheet.data());
        bool asked = false;
        // The key goes to the focused text field, so it takes the path of real typing and first
        // passes a widget that handles keys itself.
        QTimer::singleShot(0, field, [field] { QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier); });
        QTimer look; // this row's own: gone with the row when the loop ended before it fired
        look.setSingleShot(true);
        QObject::connect(&look, &QTimer::timeout, qApp, [&] {
            asked = window.findChild<QMessageBox*>(QStringLiteral("tavrix.quit.confirm")) != nullptr;
            QCoreApplication::exit(7);
        });
        look.start(200);
        const int status = QApplication::exec();
        EXPECT_EQ(status, row.status);
        EXPECT_EQ(asked, row.executing);
        // The third row leaves its question unanswered, so it has to be removed by hand before the
        // sheet and the next steps.
        if (auto* box = window.findChild<QMessageBox*>(QStringLiteral("tavrix.quit.confirm"))) delete box;
        delete sheet.data();
        QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
        window.show();
        other.show();
    }
}

// The update menu follows the manager: the "⚡" item only while an update is available and gone
// once chosen; the local rebuild item only changes the status line.
TEST_F(WorkspaceCommandsTest, UpdateMenuFollowsTheManager) {
    auto manager = std::make_shared<FakeUpdateManager>();
    QMainWindow window;
    // Gives back the menu it added, and the next line shows that it is the very menu found on the
    // bar by title.
    auto* menu = ServerUpdateCommands::install(*window.menuBar(), manager);
    ASSERT_EQ(menuTitled(*window.menuBar(), QStringLiteral("업데이트")), menu);
    EXPECT_EQ(titles(*menu), (QStringList{"업데이트 확인…", "로컬 서브스트레이트 동기화 빌드…", "-",
                                          "시작 시 자동 업데이트 확인", "-", "버전: 2.0 (20260923.15)", "상태: 최신"}));
    EXPECT_EQ(itemTitled(*menu, QStringLiteral("업데이트 확인…"))->shortcut(), QKeySequence(QStringLiteral("Ctrl+U")));
    // The status line is there to be read and not to be chosen, so it is disabled.
    EXPECT_FALSE(itemTitled(*menu, QStringLiteral("상태: 최신"))->isEnabled());

    itemTitled(*menu, QStringLiteral("업데이트 확인…"))->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(manager->checks, 1);
    // The check answers in a notice that follows the status line.
    auto* checked = window.findChild<QMessageBox*>(QStringLiteral("tavrix.update.check-notice"));
    ASSERT_NE(checked, nullptr);
    EXPECT_TRUE(checked->isVisible());
    // The fake's check does not touch the status, so the notice still shows the text from before.
    EXPECT_EQ(checked->text(), QStringLiteral("최신"));
    // The notice is open while the status changes, and the next check comes right after the signal
    // with no event processing. The text must therefore be updated directly by the signal.
    manager->status = "현재 빌드 v2.0 (20260923.15) · 업데이트 정보가 없어 최신 여부를 확인하지 못했습니다.";
    Q_EMIT manager->changed();
    EXPECT_EQ(checked->text(), QString::fromStdString(manager->status));
    checked->accept();
    QCoreApplication::processEvents();
    // Puts the short status back before the rest of the test goes on.
    manager->status = "최신";
    Q_EMIT manager->changed();
    QCoreApplication::processEvents();
    // The number comes from availableVersion(), so "2.1" gives "(v2.1)" in the title. The entry
    // exists because the check above set the available flag.
    const auto apply = QStringLiteral("⚡ 새 버전 원자적 교체 및 적용 (v2.1)");
    ASSERT_TRUE(itemTitled(*menu, apply));
    itemTitled(*menu, apply)->trigger();
    QCoreApplication::processEvents();
    EXPECT_FALSE(itemTitled(*menu, apply));

    itemTitled(*menu, QStringLiteral("로컬 서브스트레이트 동기화 빌드…"))->trigger();
    QCoreApplication::processEvents();
    EXPECT_TRUE(itemTitled(*menu, QStringLiteral("상태: 설치된 Tavrix 앱은 개발 checkout을 재빌드하지 않습니다.")));
    // The flag was cleared by the applied update and must stay so: the rebuild entry may not bring
    // an update back.
    EXPECT_FALSE(manager->available);
    // The answer also shows in a notice over the window, not only in the menu's status line.
    auto* notice = window.findChild<QMessageBox*>(QStringLiteral("tavrix.update.substrate-notice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), QStringLiteral("설치된 Tavrix 앱은 개발 checkout을 재빌드하지 않습니다."));
    notice->accept();

    auto* automatic = itemTitled(*menu, QStringLiteral("시작 시 자동 업데이트 확인"));
    ASSERT_TRUE(automatic->isCheckable() && automatic->isChecked());
    // Triggering a checkable action flips its mark, and the new mark has to reach the manager.
    // Looking the entry up again afterwards avoids relying on the old pointer, since the menu may
    // have been rebuilt on the signal.
    automatic->trigger();
    QCoreApplication::processEvents();
    EXPECT_FALSE(manager->automatic);
    EXPECT_FALSE(itemTitled(*menu, QStringLiteral("시작 시 자동 업데이트 확인"))->isChecked());
}

// A fixture launch never gets the menus.
TEST_F(WorkspaceCommandsTest, NoMenusOnAFixtureLaunch) {
    auto log = std::make_shared<test::ShellCallLog>();
    TavrixApp::Options options;
    options.environment = processEnvironment();
    // Sets the fixture mark directly, without a surface in the environment, so the missing menus
    // follow from this mark.
    options.isFixtureLaunch = true;
    options.collaborators = test::recordingCollaborators(log);
    int installed = 0;
    // Only counts its calls. Together with the empty menu bar below this covers both ways menus
    // could appear: through this hook or built by the app itself.
    options.installMenus = [&](QMainWindow&) { ++installed; };
    TavrixApp app(std::move(options));
    ASSERT_EQ(app.launch(), TavrixApp::LaunchOutcome::run);
    app.start();
    ASSERT_TRUE(app.primaryWindow());
    EXPECT_EQ(installed, 0);
    EXPECT_TRUE(app.primaryWindow()->menuBar()->actions().isEmpty());
    // No event loop runs in this test, so the step at the end of the app's life is called by hand.
    app.delegate()->applicationWillTerminate();
}

} // namespace
} // namespace tavrix::WorkspaceCommandsTests
