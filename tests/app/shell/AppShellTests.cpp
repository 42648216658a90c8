#include "app/intents/WorkspaceSceneRouter.hpp"
#include "app/shell/AppDelegate.hpp"
#include "app/shell/SignalQuitPipe.hpp"
#include "app/shell/TavrixApp.hpp"
#include "app/shell/TavrixPrimaryWindow.hpp"
#include "fakes/FakeActivationChannel.hpp"
#include "fakes/FakeShellCollaborators.hpp"
#include "single_instance/ProcessLifetimeLock.hpp"
#include "single_instance/SingleInstanceCoordinator.hpp"
#include "support/TestSandbox.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>

namespace tavrix::AppShellTests {
namespace {

using test::ShellCallLog;

class AppShellTest : public test::SandboxTest {
  protected:
    void TearDown() override {
        for (QWidget* widget : QApplication::topLevelWidgets())
            delete widget;
        WorkspaceSceneRouter::shared().openPrimaryWindow = nullptr;
        WorkspaceSceneRouter::shared().openPending = false;
    }

    std::unique_ptr<SingleInstanceCoordinator> fakeCoordinator() {
        SingleInstanceCoordinator::Options options;
        options.channel = std::make_unique<test::FakeActivationChannel>(channel);
        options.instanceDirectoryProvider = [this] {
            if (providerThrows) throw std::runtime_error("no folder");
            return sandbox.work() / "SingleInstance";
        };
        options.promotionRetryDelays = {};
        options.mainQueue = [](std::function<void()> work) {
            QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
        };
        // The fake channel delivers on the GUI thread itself, which cannot answer while it waits.
        options.intentReplyTimeout = std::chrono::milliseconds(20);
        return std::make_unique<SingleInstanceCoordinator>(std::move(options));
    }

    std::unique_ptr<TavrixApp> makeApp(bool fixture = false, std::optional<bool> stopDialog = std::nullopt) {
        TavrixApp::Options options;
        options.showsStartupStoppedDialog = stopDialog;
        options.environment = processEnvironment();
        options.isFixtureLaunch = fixture;
        options.collaborators = test::recordingCollaborators(log);
        if (!fixture) options.coordinator = fakeCoordinator();
        options.delegateOptions.recoveryDelays = {std::chrono::milliseconds(1), std::chrono::milliseconds(2),
                                                  std::chrono::milliseconds(3)};
        options.delegateOptions.isApplicationActive = [this] { return active; };
        return std::make_unique<TavrixApp>(std::move(options));
    }

    // Runs the application's event loop until something quits it; true when a long guard had
    // to end it instead (the test then fails rather than hangs).
    static bool runEventLoop() {
        bool guardFired = false;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&guardFired] {
            guardFired = true;
            QCoreApplication::quit();
        });
        guard.start(std::chrono::seconds(60));
        (void)QApplication::exec();
        return guardFired;
    }

    const std::vector<std::string> quitSteps = {"monitor.stop", "supervisor.stop", "session.close"};
    std::shared_ptr<ShellCallLog> log = std::make_shared<ShellCallLog>();
    test::FakeActivationChannel::Shared channel;
    bool active = true;
    bool providerThrows = false;
};

// The primary window: its identifier, title and sizes (1280 by 800, or as much as the screen's
// free area holds with the frame: the test screen is smaller), and a picture of it for review.
TEST_F(AppShellTest, PrimaryWindowShape) {
    auto app = makeApp();
    ASSERT_EQ(app->launch(), TavrixApp::LaunchOutcome::run);
    app->start();
    QWidget* window = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == "tavrix-primary") window = widget;
    }
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window, app->primaryWindow());
    EXPECT_EQ(window->windowTitle(), "Tavrix");
    EXPECT_EQ(window->minimumSize(), QSize(720, 560));
    QCoreApplication::processEvents();
    const QRect free = window->screen()->availableGeometry();
    const QRect framed = window->frameGeometry();
    const QSize frame = framed.size() - window->size();
    EXPECT_EQ(window->size(), QSize(1280, 800).boundedTo(free.size() - frame));
    EXPECT_TRUE(free.contains(framed));
    EXPECT_TRUE(window->isVisible());
    EXPECT_NE(window->findChild<QWidget*>("tavrix.shell.placeholder"), nullptr);
    EXPECT_NE(window->findChild<QWidget*>("tavrix.shell.sceneBridge"), nullptr);
    EXPECT_TRUE(std::filesystem::exists(sandbox.work() / "SingleInstance" / "tavrix.instance.lock"));

    const QString png = QStringLiteral(TAVRIX_TEST_BINARY_DIR "/tavrix-primary-window.png");
    EXPECT_TRUE(window->grab().save(png, "PNG"));
}

// Launch starts the update controller then the supervisor; the quit steps run in order, once,
// whichever quit callbacks run, and closing the window alone runs none of them.
TEST_F(AppShellTest, StartAndQuitSteps) {
    auto app = makeApp();
    ASSERT_EQ(app->launch(), TavrixApp::LaunchOutcome::run);
    app->start();
    EXPECT_EQ(log->calls, (std::vector<std::string>{"update.startIfConfigured", "supervisor.start"}));
    log->calls.clear();
    app->primaryWindow()->close();
    EXPECT_TRUE(log->calls.empty());
    app->delegate()->applicationShouldTerminate();
    app->delegate()->applicationWillTerminate();
    app->delegate()->applicationWillTerminate();
    EXPECT_EQ(log->calls, quitSteps);
}

// Closing the primary window while another window keeps the application alive runs no quit
// steps; they run once when the application really quits, as its last window closes.
TEST_F(AppShellTest, QuitStepsRunWhenTheApplicationQuits) {
    active = false; // no recovery window of its own
    auto app = makeApp();
    ASSERT_EQ(app->launch(), TavrixApp::LaunchOutcome::run);
    app->start();
    log->calls.clear();
    QWidget other;
    other.setObjectName("other-window");
    other.show();

    std::vector<std::string> afterPrimaryClosed;
    bool primaryStillVisible = true;
    QTimer::singleShot(0, [&] {
        app->primaryWindow()->close();
        primaryStillVisible = app->primaryWindow()->isVisible();
        afterPrimaryClosed = log->calls;
        QTimer::singleShot(0, &other, &QWidget::close);
    });
    EXPECT_FALSE(runEventLoop()) << "the last window closing did not quit";
    EXPECT_FALSE(primaryStillVisible);
    EXPECT_TRUE(afterPrimaryClosed.empty());
    EXPECT_EQ(log->calls, quitSteps);
}

// A secondary launch is handed over only when its activation reached the primary; otherwise it
// reports that nothing was delivered. A blocked launch says so; neither shows a dialog offscreen.
TEST_F(AppShellTest, LaunchOutcomes) {
    auto held = ProcessLifetimeLock::acquire(sandbox.work() / "SingleInstance");
    ASSERT_EQ(held.kind, ProcessLifetimeLockAcquisition::Kind::primary);
    {
        SCOPED_TRACE("primary listening");
        channel.receiver = [](const std::string&) {};
        auto app = makeApp();
        EXPECT_EQ(app->launch(), TavrixApp::LaunchOutcome::handedOver);
        EXPECT_FALSE(app->showStartupStoppedDialog());
    }
    {
        SCOPED_TRACE("nobody listening");
        channel.receiver = nullptr;
        auto app = makeApp();
        EXPECT_EQ(app->launch(), TavrixApp::LaunchOutcome::notDelivered);
        EXPECT_FALSE(app->showStartupStoppedDialog());
    }
    {
        SCOPED_TRACE("lock unverifiable");
        providerThrows = true;
        auto app = makeApp();
        EXPECT_EQ(app->launch(), TavrixApp::LaunchOutcome::blocked);
        EXPECT_FALSE(app->showStartupStoppedDialog());
        EXPECT_EQ(app->startupStoppedDialog(), nullptr);
    }
}

// A secondary launch with an intent sends exactly one intent line and no activation: it is
// handed over when the primary answers with a request id, and not delivered otherwise.
TEST_F(AppShellTest, IntentLaunchOutcomes) {
    auto held = ProcessLifetimeLock::acquire(sandbox.work() / "SingleInstance");
    ASSERT_EQ(held.kind, ProcessLifetimeLockAcquisition::Kind::primary);
    const TavrixIntentRequest request{TavrixIntentWorkspace::orient};
    const struct {
        const char* label;
        ActivationChannel::Responder responder;
        TavrixApp::LaunchOutcome outcome;
    } cases[] = {
        {"accepted", [](const std::string&) { return TavrixIntents::encodeReply("request-1"); },
         TavrixApp::LaunchOutcome::handedOver},
        {"taken without an answer", [](const std::string&) { return std::string(); },
         TavrixApp::LaunchOutcome::notDelivered},
        {"nobody listening", nullptr, TavrixApp::LaunchOutcome::notDelivered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        channel.posted.clear();
        channel.responder = c.responder;
        channel.receiver = nullptr;
        TavrixApp::Options options;
        options.environment = processEnvironment();
        options.coordinator = fakeCoordinator();
        options.intent = request;
        TavrixApp app(std::move(options));
        EXPECT_EQ(app.launch(), c.outcome);
        ASSERT_FALSE(channel.posted.empty());
        EXPECT_EQ(channel.posted.front(), TavrixIntents::encodeLine(request));
        if (c.responder) {
            EXPECT_EQ(channel.posted.size(), 1u);
        }
    }
}

// The dialog of a stopped start shows the message and does not shut out SIGTERM or SIGINT:
// either signal closes it and ends the event loop.
TEST_F(AppShellTest, StartupStoppedDialogEndsOnSignal) {
    SignalQuitPipe quitPipe;
    ASSERT_TRUE(quitPipe.installed());
    struct Row {
        const char* label;
        bool lockHeldElsewhere;
        TavrixApp::LaunchOutcome outcome;
        std::string_view message;
        int signal;
    };
    for (const Row& row : {Row{"blocked, SIGTERM", false, TavrixApp::LaunchOutcome::blocked,
                               SingleInstanceCoordinator::fixedFailureMessage, SIGTERM},
                           Row{"not delivered, SIGINT", true, TavrixApp::LaunchOutcome::notDelivered,
                               TavrixApp::handOverFailedMessage, SIGINT}}) {
        SCOPED_TRACE(row.label);
        std::optional<ProcessLifetimeLockAcquisition> held;
        if (row.lockHeldElsewhere) held = ProcessLifetimeLock::acquire(sandbox.work() / "SingleInstance");
        providerThrows = !row.lockHeldElsewhere;
        auto app = makeApp(false, true);
        ASSERT_EQ(app->launch(), row.outcome);
        ASSERT_TRUE(app->showStartupStoppedDialog());
        QPointer<QDialog> dialog = app->startupStoppedDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->objectName(), "tavrix.shell.startupStopped");
        EXPECT_TRUE(dialog->isVisible());
        auto* box = qobject_cast<QMessageBox*>(dialog.data());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text().toStdString(), std::string(row.message));

        const int signal = row.signal;
        QTimer::singleShot(0, [signal] { ::raise(signal); });
        EXPECT_FALSE(runEventLoop()) << "the signal did not end the event loop";
        EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());
    }
}

// A fixture launch touches no lock, starts no service and runs no quit steps.
TEST_F(AppShellTest, FixtureLaunchSkipsShellServices) {
    auto app = makeApp(true);
    ASSERT_EQ(app->launch(), TavrixApp::LaunchOutcome::run);
    app->start();
    app->delegate()->applicationShouldTerminate();
    app->delegate()->applicationWillTerminate();
    EXPECT_TRUE(log->calls.empty());
    EXPECT_EQ(app->coordinator(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(sandbox.work() / "SingleInstance"));
}

// An activation from a later launch brings the hidden workspace window back.
TEST_F(AppShellTest, ActivationPresentsWorkspace) {
    active = false; // the timed checks stay out of it
    auto app = makeApp();
    ASSERT_EQ(app->launch(), TavrixApp::LaunchOutcome::run);
    app->start();
    app->primaryWindow()->hide();
    ASSERT_TRUE(channel.receiver);
    channel.receiver("");
    QTRY_VERIFY(app->primaryWindow()->isVisible());
    channel.receiver("{\"intent\":1}");
    app->primaryWindow()->hide();
    QTest::qWait(20);
    EXPECT_FALSE(app->primaryWindow()->isVisible());
}

// With no window left, the timed checks create one recovery window, and later needs reuse it.
TEST_F(AppShellTest, RecoveryWindowCreatedOnceAndReused) {
    auto app = makeApp();
    ASSERT_EQ(app->launch(), TavrixApp::LaunchOutcome::run);
    app->start();
    delete app->primaryWindow();
    QTRY_VERIFY(app->delegate()->recoveryWindow() != nullptr);
    QMainWindow* recovery = app->delegate()->recoveryWindow();
    EXPECT_EQ(recovery->objectName(), "tavrix-recovery");
    EXPECT_EQ(recovery->windowTitle(), "Tavrix");
    QCoreApplication::processEvents();
    const QRect free = recovery->screen()->availableGeometry();
    EXPECT_EQ(recovery->size(),
              QSize(1280, 800).boundedTo(free.size() - (recovery->frameGeometry().size() - recovery->size())));
    EXPECT_TRUE(free.contains(recovery->frameGeometry()));
    EXPECT_EQ(recovery->minimumSize(), QSize(720, 560));
    EXPECT_TRUE(recovery->isVisible());
    recovery->hide();
    EXPECT_TRUE(app->delegate()->applicationShouldHandleReopen(false));
    EXPECT_EQ(app->delegate()->recoveryWindow(), recovery);
    EXPECT_TRUE(recovery->isVisible());
}

// Automatic checks leave the screen alone while a window is visible, minimized, or the app inactive.
TEST_F(AppShellTest, RecoveryChecksDoNotInterrupt) {
    auto app = makeApp();
    ASSERT_EQ(app->launch(), TavrixApp::LaunchOutcome::run);
    app->start();
    QMainWindow* primary = app->primaryWindow();

    primary->hide();
    active = false;
    app->delegate()->recoverMissingWorkspaceWithoutInterruptingInteraction();
    EXPECT_FALSE(primary->isVisible());

    active = true;
    {
        QWidget other;
        other.show();
        app->delegate()->recoverMissingWorkspaceWithoutInterruptingInteraction();
        EXPECT_FALSE(primary->isVisible());
    }

    app->delegate()->recoverMissingWorkspaceWithoutInterruptingInteraction();
    EXPECT_TRUE(primary->isVisible());
}

// A request to open the primary window made before the bridge is shown is honoured once, on show.
TEST_F(AppShellTest, RouterRemembersOneRequest) {
    auto& router = WorkspaceSceneRouter::shared();
    int opened = 0;
    router.requestPrimaryWindow();
    router.requestPrimaryWindow();
    EXPECT_TRUE(router.openPending);
    TavrixPrimaryWindow window("tavrix-primary", [&] { ++opened; });
    window.show();
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(router.openPending);
    router.requestPrimaryWindow();
    EXPECT_EQ(opened, 2);
}

} // namespace
} // namespace tavrix::AppShellTests
