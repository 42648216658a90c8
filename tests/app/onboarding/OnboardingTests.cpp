/*
 * Tests the first-run flow from the bottom up: the permission and login-item model, its panel, the
 * bootstrap dialogue's controller and view, and the gate that chooses between onboarding, recovery
 * and the Studio. Permission answers come from switches the test flips, and files live under a
 * sandbox home. Model work that goes to a worker is awaited through the Qt event loop, while the
 * dialogue controller is checked directly after each call. SDK and start-up answers are scripted,
 * except in the last test, which runs a real installer and session runtime over scratch folders.
 */
#include "app/base/TavrixUserDefaults.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixIcons.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/monitor/TavrixRuntimeClient.hpp"
#include "app/onboarding/BootstrapDialogueController.hpp"
#include "app/onboarding/MacOSPermissionReadiness.hpp"
#include "app/onboarding/MacOSPermissionReadinessView.hpp"
#include "app/onboarding/TavrixBootstrapDialogueView.hpp"
#include "app/shell/NativeAppRuntimeController.hpp"
#include "app/shell/NativeSessionContinuityRuntimeAdapter.hpp"
#include "app/shell/RootView.hpp"
#include "app/shell/TavrixSessionContinuityController.hpp"
#include "app/support/GuiThreadCalls.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/sdk/NativeSDKRuntimeInstaller.hpp"
#include "support/TestSandbox.hpp"

#include <QDBusConnection>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>
#include <vector>

namespace tavrix {

// Stands in for a desktop's notification daemon on a private session bus.
class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    // Counts the queries that really reached this object, which lets a test tell an answer from
    // the bus apart from a status the model made up by itself.
    int calls = 0;
  public slots:
    // Qt D-Bus sends the return value as the first output argument and the non-const reference
    // parameters as the following ones, so the reply carries four strings in the order name,
    // vendor, version, spec version. Changing the order or the types changes the D-Bus signature
    // the caller sees.
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
        ++calls;
        vendor = QStringLiteral("tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake-notifications");
    }
};

namespace {

using Readiness = MacOSPermissionReadiness;
using PermissionStatus = Readiness::PrivacyPermissionStatus;
using LoginItem = Readiness::LoginItemStatus;
using Stage = BootstrapDialogueStage;
using Kind = BootstrapCardType::Kind;
using DialogueController = BootstrapDialogueController;
namespace fs = std::filesystem;

// Privacy permissions the test changes at will.
struct Switches {
    bool accessibility = true;
    bool screenCapture = true;
    // Goes up by one for a request of either permission; plain status reads leave it alone, so a
    // test can prove that nothing was requested.
    int requests = 0;

    // The four callbacks are, in order, read accessibility, read screen capture, request
    // accessibility, request screen capture. They capture this object and read the switches when
    // called, so a flip takes effect on a model that already exists, and this object must outlive
    // that model. A request grants nothing: it reports the switch as it stands.
    PrivacyPermissionAPI api() {
        return {[this] { return accessibility; }, [this] { return screenCapture; },
                [this] {
                    ++requests;
                    return accessibility;
                },
                [this] {
                    ++requests;
                    return screenCapture;
                }};
    }
};

// A private session bus started by the test; stopped (and its child reaped) on destruction.
class PrivateSessionBus {
  public:
    // Blocks until the daemon has printed its address. If the program is not installed or does not
    // start, the address stays empty, and tests take that as the sign to skip rather than fail.
    PrivateSessionBus() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) return;
        // Without forking, the daemon stays the direct child of this process, so killing that
        // child in the destructor ends the bus. The printed address is the one way the test learns
        // where to connect.
        process_.start(daemon,
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!process_.waitForStarted(10000)) return;
        // Output may arrive in pieces, so this waits for a whole line. The loop also ends when ten
        // seconds pass with no new data or the daemon exits, so it cannot hang for good.
        while (!process_.canReadLine() && process_.waitForReadyRead(10000)) {
        }
        address_ = QString::fromUtf8(process_.readLine()).trimmed();
    }
    ~PrivateSessionBus() {
        // Qt keeps named connections in a table for the whole process. If the name stayed there,
        // the next connectToBus with it would hand back the old connection and ignore the new bus
        // address.
        if (serving_) QDBusConnection::disconnectFromBus(serviceConnection);
        if (process_.state() != QProcess::NotRunning) {
            // Killing alone would leave the child unreaped; waiting for it collects its exit
            // status and lets QProcess be destroyed without a running process.
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    // The object owns a child process and a connection name shared across the process; a copy
    // would tear both down twice.
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    [[nodiscard]] const QString& address() const { return address_; }
    // Claims org.freedesktop.Notifications for `service`.
    bool serve(FakeNotificationService& service) {
        QDBusConnection bus = QDBusConnection::connectToBus(address_, serviceConnection);
        // Set before the result is known, so the destructor drops the named connection even when
        // claiming the name or exporting the object fails.
        serving_ = true;
        // The steps stop at the first failure. The service name and the object path are both
        // needed: a caller finds the process by the name and the object inside it by the path.
        return bus.isConnected() && bus.registerService(QString::fromLatin1(Readiness::notificationService)) &&
               bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                  QDBusConnection::ExportAllSlots);
    }

  private:
    static inline const QString serviceConnection = QStringLiteral("tavrix-test-fake-notifications");
    QProcess process_;
    QString address_;
    bool serving_ = false;
};

// Gives each test fresh switches and builders for models whose paths all lie in the sandbox.
// Models are normally built inside the test body and so die before the fixture, which matters
// because their permission callbacks point into the fixture's switches.
class OnboardingTest : public test::SandboxTest {
  protected:
    // Holds just the three folder variables. There is no session bus address among them, so a
    // model built from this reads notifications as not requested unless a test adds a bus of its
    // own.
    Environment environment() const {
        return {{"HOME", sandbox.home().string()},
                {"XDG_CONFIG_HOME", (sandbox.home() / ".config").string()},
                {"XDG_DATA_HOME", (sandbox.home() / ".local" / "share").string()}};
    }
    // The executable is a path that need not exist, since it is merely written into the autostart
    // entry. Whether the application counts as installed is answered by the callback instead of
    // the disk, which makes both outcomes testable on one machine.
    Readiness::Platform platform(bool installed = true) const {
        Readiness::Platform result;
        result.environment = environment();
        result.executable = "/opt/tavrix/bin/Tavrix";
        result.applicationInstalled = [installed] { return installed; };
        return result;
    }
    fs::path autostartEntry() const { return sandbox.home() / ".config" / "autostart" / "tavrix.desktop"; }
    // Without an argument the runtime stays unset and the model decides for itself; a value forces
    // one, such as a blocked runtime, whatever machine runs the test.
    std::shared_ptr<Readiness> readiness(std::optional<Readiness::RuntimeCompatibility> runtime = std::nullopt) {
        auto p = platform();
        p.runtime = runtime;
        return std::make_shared<Readiness>(switches.api(), p);
    }
    // Default inputs for a dialogue: a model that has not been read yet, a fixed host list, and a
    // login item that stays not registered no matter what the sandbox holds. No SDK calls are set,
    // so a dialogue built from this alone makes no install offer.
    DialogueController::Inspections inspections(std::vector<BootstrapHostRow> hosts = {}) {
        DialogueController::Inspections result;
        result.permissionReadiness = readiness();
        result.inspectHosts = [hosts] { return hosts; };
        result.inspectLoginItem = [] { return LoginItem::notRegistered; };
        return result;
    }
    // Gives one stage per message in message order and keeps repeats, so comparing the list checks
    // the number of messages as well as their order.
    static std::vector<Stage> stagesOf(const DialogueController& controller) {
        std::vector<Stage> stages;
        for (const auto& message : controller.messages())
            stages.push_back(message.stage);
        return stages;
    }
    // Registers the login item and waits for the worker's answer.
    static void registerAndWait(Readiness& model) {
        bool done = false;
        // The answer is delivered through the event loop, which qWaitFor keeps running; a plain
        // sleep would never see it. ASSERT_TRUE needs a void function and, on a timeout, leaves
        // this helper but not the calling test.
        model.registerLoginItem([&done] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 15000));
    }
    static void refreshAndWait(Readiness& model) {
        bool done = false;
        model.refresh([&done] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 15000));
    }

    // Shared by the models a test makes through api(); changing a field later is how a test grants
    // or revokes a permission while a dialogue is running.
    Switches switches;
};

// --- permission readiness -----------------------------------------------------------------------

// The notification service answering on the session bus reads as allowed; no bus reads as not
// requested, and a request without a bus only says limited mode is possible.
TEST_F(OnboardingTest, NotificationsFollowTheSessionBus) {
    PrivateSessionBus bus;
    if (bus.address().isEmpty()) GTEST_SKIP() << "dbus-daemon is not available";
    FakeNotificationService service;
    ASSERT_TRUE(bus.serve(service));

    auto withBus = platform();
    // Adding this one variable is the whole difference between the model that gets an answer and
    // the one further down that does not.
    withBus.environment["DBUS_SESSION_BUS_ADDRESS"] = bus.address().toStdString();
    Readiness answered(switches.api(), withBus);
    refreshAndWait(answered);
    EXPECT_EQ(answered.notificationStatus(), Readiness::NotificationStatus::authorized);
    EXPECT_EQ(Readiness::text(answered.notificationStatus()), QStringLiteral("허용됨"));
    bool requested = false;
    // The request asks the service again instead of reusing the status from the refresh; the call
    // count below depends on that.
    answered.requestNotifications([&requested] { requested = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return requested; }, 15000));
    EXPECT_EQ(answered.actionMessage(), QStringLiteral("알림 권한 요청을 마쳤습니다."));
    EXPECT_FALSE(answered.actionError());
    EXPECT_FALSE(answered.requestingNotifications());
    // One query came from the refresh and one from the request.
    EXPECT_EQ(service.calls, 2);

    Readiness noBus(switches.api(), platform());
    refreshAndWait(noBus);
    EXPECT_EQ(Readiness::text(noBus.notificationStatus()), QStringLiteral("요청 안 함"));
    // The flag is still true from the first model. Without the reset the next wait would return at
    // once and the message would be read too early.
    requested = false;
    noBus.requestNotifications([&requested] { requested = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return requested; }, 15000));
    EXPECT_EQ(noBus.actionMessage(), QStringLiteral("알림 없이도 제한 모드로 계속할 수 있습니다."));
    // Still two: the model without a bus address did not reach the fake by some other route, such
    // as the connection this test process itself holds.
    EXPECT_EQ(service.calls, 2);
}

// A bus without a notification service reads as not requested too.
TEST_F(OnboardingTest, NotificationsWithoutAServiceAreNotDetermined) {
    // The bus is running, but serve() is not called, so connecting works and the question goes
    // unanswered. That is a different path from having no bus at all, with the same status at the
    // end.
    PrivateSessionBus bus;
    if (bus.address().isEmpty()) GTEST_SKIP() << "dbus-daemon is not available";
    auto withBus = platform();
    withBus.environment["DBUS_SESSION_BUS_ADDRESS"] = bus.address().toStdString();
    Readiness model(switches.api(), withBus);
    refreshAndWait(model);
    EXPECT_EQ(model.notificationStatus(), Readiness::NotificationStatus::notDetermined);
}

// A refresh reads the autostart entry on a worker: the GUI thread itself makes no file call, and
// the entry's state arrives with the refresh's answer.
TEST_F(OnboardingTest, RefreshReadsTheAutostartEntryOffTheGuiThread) {
    Readiness model(switches.api(), platform());
    bool done = false;
    // The counted span covers just the call to refresh, not the event loop run afterwards. Zero
    // therefore means the call handed its file work over without touching the disk on this thread.
    EXPECT_EQ(test::systemCallsDuring([&] { model.refresh([&done] { done = true; }); }), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 15000));
    EXPECT_EQ(model.loginItemStatus(), LoginItem::notRegistered);
}

// The autostart entry decides the login item; registering writes it whole, after which it reads
// as enabled; the application not installed reads as not found.
TEST_F(OnboardingTest, LoginItemIsTheAutostartEntry) {
    Readiness model(switches.api(), platform());
    // Before the first read the status says checking, which keeps "not read yet" apart from "read
    // and not registered".
    EXPECT_EQ(model.loginItemStatus(), LoginItem::checking);
    refreshAndWait(model);
    EXPECT_EQ(model.loginItemStatus(), LoginItem::notRegistered);

    model.registerLoginItem();
    // Written on a worker: the busy flag holds until the answer.
    EXPECT_TRUE(model.registeringLoginItem());
    // The status changes with the worker's answer and not in advance, so a registration that fails
    // later never shows as enabled in between.
    EXPECT_EQ(model.loginItemStatus(), LoginItem::notRegistered);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.registeringLoginItem(); }, 15000));
    EXPECT_EQ(model.loginItemStatus(), LoginItem::enabled);
    EXPECT_EQ(Readiness::text(model.loginItemStatus()), QStringLiteral("켜짐"));
    EXPECT_EQ(model.actionMessage(), QStringLiteral("자동 시작을 등록했습니다."));
    EXPECT_FALSE(model.registeringLoginItem());
    const std::string entry = test::readFile(autostartEntry());
    // Searching backwards from position 0 can match at position 0 alone, so a result of 0 means
    // the file starts with this header. A header further down would give npos.
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0U);
    EXPECT_NE(entry.find("Exec=\"/opt/tavrix/bin/Tavrix\"\n"), std::string::npos);
    EXPECT_EQ(test::fileMode(autostartEntry()), 0644U);
    // Any other name in the folder would be a temporary file left over from writing the entry.
    for (const auto& name : fs::directory_iterator(autostartEntry().parent_path()))
        EXPECT_EQ(name.path().filename(), "tavrix.desktop");

    // In the desktop-entry format Hidden=true means the entry counts as deleted. A file that
    // exists but carries this key must therefore read as not registered, so testing for the file's
    // presence would not be enough.
    test::writeFile(autostartEntry(), "[Desktop Entry]\nType=Application\nHidden=true\n");
    EXPECT_EQ(Readiness::readLoginItem(platform()), LoginItem::notRegistered);
    test::writeFile(autostartEntry(), "[Desktop Entry]\nType=Application\nHidden=false\n");
    EXPECT_EQ(Readiness::readLoginItem(platform()), LoginItem::enabled);
    // The file on disk still says enabled here, so this shows that the installed check takes
    // precedence over the entry.
    EXPECT_EQ(Readiness::readLoginItem(platform(false)), LoginItem::notFound);
    EXPECT_FALSE(Readiness::applicationIsInstalled("/work/build/dev/src/app/Tavrix"));
}

// The Exec line survives the launcher's own unescaping: quoting specials and backslashes are
// escaped for both layers of the desktop-entry format, a percent sign is doubled.
TEST_F(OnboardingTest, AutostartExecIsEscapedForLaunchers) {
    // Follow the backslash row once the C++ escapes are removed: the path holds one backslash,
    // quoting the argument makes it two, and the string layer of the file format doubles that to
    // four. For the dollar sign, quoting adds one backslash and the string layer doubles it,
    // giving two before the sign; the double quote goes the same way. A space needs nothing beyond
    // the surrounding quotes.
    const struct {
        const char* label;
        const char* program;
        const char* exec;
    } cases[] = {
        {"plain", "/opt/tavrix/bin/Tavrix", "Exec=\"/opt/tavrix/bin/Tavrix\"\n"},
        {"percent", "/opt/100%/bin/Tavrix", "Exec=\"/opt/100%%/bin/Tavrix\"\n"},
        {"backslash", "/opt/a\\b/Tavrix", "Exec=\"/opt/a\\\\\\\\b/Tavrix\"\n"},
        {"dollar and quote", "/opt/$x\"y/Tavrix", "Exec=\"/opt/\\\\$x\\\\\"y/Tavrix\"\n"},
        {"space", "/opt/my apps/Tavrix", "Exec=\"/opt/my apps/Tavrix\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto where = platform();
        where.executable = c.program;
        Readiness model(switches.api(), where);
        registerAndWait(model);
        // The cases share one sandbox and so one entry file. Stopping at an error keeps the text
        // of the previous case from being compared with this one.
        ASSERT_FALSE(model.actionError());
        const std::string entry = test::readFile(autostartEntry());
        EXPECT_NE(entry.find(c.exec), std::string::npos) << entry;
    }
}

// A registration that cannot write re-reads the login item before it reports the failure.
TEST_F(OnboardingTest, FailedRegistrationRereadsTheLoginItem) {
    // The status expected afterwards depends on what the re-read meets. Something of the wrong
    // kind in the way reads as not found, while a readable folder with no entry in it reads as not
    // registered, even though the write failed in both situations.
    const struct {
        const char* label;
        std::function<void(const fs::path& folder)> block;
        LoginItem after;
    } cases[] = {
        {"autostart folder is a file", [](const fs::path& folder) { test::writeFile(folder, "x"); },
         LoginItem::notFound},
        {"entry name is a folder", [](const fs::path& folder) { test::makeDirectory(folder / "tavrix.desktop"); },
         LoginItem::notFound},
        {"folder without write permission", [](const fs::path& folder) { test::makeDirectory(folder, 0500); },
         LoginItem::notRegistered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The superuser writes whatever the mode bits say.
        if (::geteuid() == 0 && std::string(c.label) == "folder without write permission") continue;
        // Clears the obstacle the previous case set up, since the three are mutually exclusive
        // states of the same path.
        test::removeTree(sandbox.home() / ".config" / "autostart");
        c.block(sandbox.home() / ".config" / "autostart");
        Readiness model(switches.api(), platform());
        // The model has not been refreshed, so the status checked after the failure can only come
        // from the read that the failed registration does itself.
        ASSERT_EQ(model.loginItemStatus(), LoginItem::checking);
        registerAndWait(model);
        EXPECT_EQ(model.loginItemStatus(), c.after);
        ASSERT_TRUE(model.actionError());
        // Only the fixed opening is compared, so the reason after it may differ from case to case.
        EXPECT_TRUE(model.actionError()->startsWith(QStringLiteral("자동 시작을 등록하지 못했습니다: ")));
        // A result is either a message or an error; a failure must not leave a success notice
        // beside it.
        EXPECT_FALSE(model.actionMessage());
        EXPECT_FALSE(model.registeringLoginItem());
    }
    test::removeTree(sandbox.home() / ".config" / "autostart");
}

// A registration failing at any system call reports the failure and leaves the old entry as it
// was; one that succeeds leaves the new entry; no temporary file is ever left behind.
TEST_F(OnboardingTest, RegistrationUnderFaults) {
    if (!fault::available()) GTEST_SKIP() << "built without the fault hook";
    const std::string old = "[Desktop Entry]\nType=Application\nHidden=true\n";
    // Each round makes a later system call fail. If a registration made eight calls that can be
    // failed, rounds 1 to 8 would each hit one, and round 9 would find none left and end the loop.
    // The count thus follows the implementation and need not be kept up to date here.
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        // Restored in each round, because a round that succeeded has replaced the old entry, and
        // the comparison below needs a known starting text.
        test::writeFile(autostartEntry(), old, 0644);
        Readiness model(switches.api(), platform());
        bool fired = false;
        {
            // The inner block keeps the fault limited to the registration. The test's own reads
            // and writes of the entry fall outside it, and whether the fault fired is read before
            // the scope ends.
            fault::Scope scope(nth, EIO);
            registerAndWait(model);
            fired = fault::fired();
        }
        const std::string now = test::readFile(autostartEntry());
        // The branch goes by the reported result, not by whether the fault fired, because a failed
        // call may be one the registration can do without. What counts is that report and file
        // agree: an error means the old text, success means the new one.
        if (model.actionError()) {
            EXPECT_TRUE(fired);
            EXPECT_EQ(now, old);
        } else {
            EXPECT_EQ(model.actionMessage(), QStringLiteral("자동 시작을 등록했습니다."));
            EXPECT_NE(now.find("Exec="), std::string::npos);
        }
        for (const auto& entry : fs::directory_iterator(autostartEntry().parent_path()))
            EXPECT_EQ(entry.path().filename(), "tavrix.desktop");
        // No call was left to fail, so this round was an ordinary registration. It has to succeed,
        // and it is the sole way out of the loop.
        if (!fired) {
            EXPECT_FALSE(model.actionError());
            EXPECT_EQ(model.loginItemStatus(), LoginItem::enabled);
            EXPECT_GT(nth, 5); // the folder, the temporary, its write, flush and rename were all failed once
            break;
        }
    }
}

// Linux has neither permission: the live calls grant both; a request reports what it found.
TEST_F(OnboardingTest, PrivacyPermissionsOnLinux) {
    Readiness live(PrivacyPermissionAPI::live(), platform());
    live.refreshPrivacyPermissions();
    EXPECT_EQ(live.accessibilityStatus(), PermissionStatus::granted);
    EXPECT_EQ(live.screenCaptureStatus(), PermissionStatus::granted);
    EXPECT_EQ(Readiness::buildRuntime(), Readiness::RuntimeCompatibility::appleSiliconComplete);

    switches.accessibility = false;
    Readiness model(switches.api(), platform());
    // No refresh runs before this, so the status and the message both have to come from the
    // request's own answer.
    model.requestAccessibility();
    EXPECT_EQ(model.accessibilityStatus(), PermissionStatus::required);
    EXPECT_EQ(model.actionMessage(),
              QStringLiteral("손쉬운 사용 권한이 아직 필요합니다. 시스템 설정을 마친 뒤 이 앱으로 "
                             "돌아오면 다시 확인합니다."));
    model.requestScreenCapture();
    EXPECT_EQ(model.actionMessage(), QStringLiteral("화면 기록 권한이 허용된 상태를 확인했습니다."));
    // One request for each of the two permissions; the reads behind the messages are not counted.
    EXPECT_EQ(switches.requests, 2);
}

// With an unsupported runtime none of the four requests changes anything, and the panel's
// buttons are all disabled.
TEST_F(OnboardingTest, BlockedRuntimeRequestsNothing) {
    auto model = readiness(Readiness::RuntimeCompatibility::intelBlocked);
    bool done = false;
    // A caller waiting for the callback must not be left hanging, so it is called even though
    // nothing was requested. The check below runs with no event loop in between, which means the
    // call happens before requestNotifications returns.
    model->requestNotifications([&done] { done = true; });
    model->registerLoginItem();
    model->requestAccessibility();
    model->requestScreenCapture();
    EXPECT_TRUE(done);
    EXPECT_EQ(switches.requests, 0);
    // The three statuses stay at their starting value, so a blocked model does not even read the
    // current state.
    EXPECT_EQ(model->notificationStatus(), Readiness::NotificationStatus::checking);
    EXPECT_EQ(model->loginItemStatus(), LoginItem::checking);
    EXPECT_EQ(model->accessibilityStatus(), PermissionStatus::checking);
    EXPECT_FALSE(model->actionMessage());
    EXPECT_FALSE(model->actionError());
    EXPECT_FALSE(fs::exists(autostartEntry()));

    MacOSPermissionReadinessView view(*model, {}, true);
    view.show();
    // Picks the buttons by the end of their object name. Checking for exactly four keeps the loop
    // below from passing on an empty or partial list.
    const auto buttons = view.findChildren<QPushButton*>(QRegularExpression(QStringLiteral("\\.request$")));
    ASSERT_EQ(buttons.size(), 4);
    for (auto* button : buttons)
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("tavrix.permissions.runtime.value"))->text(),
              QStringLiteral("이 컴퓨터에서는 사용할 수 없음"));
}

// The panel shows the four statuses, registers through its button, and hides the limited-mode
// button when asked to.
TEST_F(OnboardingTest, PermissionPanel) {
    auto model = readiness();
    // With the model read before the view is built, the texts below show that a new view takes
    // over the present state without waiting for a change.
    refreshAndWait(*model);
    MacOSPermissionReadinessView view(*model, {}, false);
    view.show();
    // Looks the label up on each call, so it still works if the panel replaces its labels. The
    // object names are the contract between panel and test: findChild gives null for an unknown
    // name, and the call on it would crash.
    const auto status = [&view](const char* item) {
        return view
            .findChild<QLabel*>(QStringLiteral("tavrix.permissions.") + QLatin1String(item) + QStringLiteral(".status"))
            ->text();
    };
    EXPECT_EQ(status("notifications"), QStringLiteral("요청 안 함"));
    EXPECT_EQ(status("loginItem"), QStringLiteral("등록 안 됨"));
    EXPECT_EQ(status("accessibility"), QStringLiteral("허용됨"));
    EXPECT_EQ(status("screenCapture"), QStringLiteral("허용됨"));
    EXPECT_EQ(view.findChild<QPushButton*>(QStringLiteral("tavrix.permissions.limited")), nullptr);
    auto* message = view.findChild<QLabel*>(QStringLiteral("tavrix.permissions.message"));
    EXPECT_FALSE(message->isVisible());

    view.findChild<QPushButton*>(QStringLiteral("tavrix.permissions.loginItem.request"))->click();
    // The click merely starts the work on a worker, so the label is polled. Asserting here keeps
    // the file check below from running before the registration has been answered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return status("loginItem") == QStringLiteral("켜짐"); }, 15000));
    EXPECT_TRUE(fs::exists(autostartEntry()));
    // The notice comes with the model's next change, which may land a turn after the status.
    EXPECT_TRUE(QTest::qWaitFor([&] { return message->isVisible(); }, 15000));
    EXPECT_EQ(message->text(), QStringLiteral("자동 시작을 등록했습니다."));
}

// Coming back to the application reads the permissions again without any button.
TEST_F(OnboardingTest, PermissionPanelRefreshesWhenActive) {
    auto model = readiness();
    MacOSPermissionReadinessView view(*model, {}, true);
    view.show();
    auto* accessibility = view.findChild<QLabel*>(QStringLiteral("tavrix.permissions.accessibility.status"));
    EXPECT_EQ(accessibility->text(), QStringLiteral("확인 중"));
    switches.accessibility = false;
    // Sends the signal a real return to the application would cause. The next line does not wait,
    // so the privacy permissions must be read within the emit; notifications go through a worker
    // and are awaited.
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(accessibility->text(), QStringLiteral("권한 필요"));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return model->notificationStatus() != Readiness::NotificationStatus::checking; }, 15000));
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("tavrix.permissions.notifications.status"))->text(),
              QStringLiteral("요청 안 함"));
}

// --- inspection items ---------------------------------------------------------------------------

// Environment items come in a fixed order; the storage item reads only the data folder's own
// metadata and creates nothing.
TEST_F(OnboardingTest, EnvironmentItems) {
    const fs::path folder = sandbox.home() / ".local" / "share" / "Tavrix";
    // Runs the inspection anew on each call, so the same expression can be compared before and
    // after the folder changes.
    const auto storage = [this] { return DialogueController::inspectEnvironment(environment()).at(2).status; };

    const auto items = DialogueController::inspectEnvironment(environment());
    ASSERT_EQ(items.size(), 3U);
    EXPECT_EQ(items[0].category, QStringLiteral("플랫폼"));
    EXPECT_EQ(items[1].category, QStringLiteral("프로세스"));
    EXPECT_EQ(items[2].category, QStringLiteral("저장소"));
#if defined(__x86_64__)
    EXPECT_EQ(items[0].status, QStringLiteral("x86_64"));
#elif defined(__aarch64__)
    EXPECT_EQ(items[0].status, QStringLiteral("arm64"));
#endif
    EXPECT_EQ(items[1].status, QStringLiteral("PID ") + QString::number(::getpid()));
    // These rows report what was seen. Even a found folder or a known architecture does not count
    // as a passed check.
    for (const auto& item : items)
        EXPECT_FALSE(item.isPassed);
    EXPECT_NE(items[0].id, items[1].id);

    EXPECT_EQ(storage(), QStringLiteral("UNVERIFIED"));
    // symlink_status does not follow links, so this rules out a dangling link as well as a real
    // folder, and with it that the inspection created something at the path.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
    test::makeDirectory(sandbox.work() / "elsewhere");
    fs::create_directories(folder.parent_path());
    fs::create_directory_symlink(sandbox.work() / "elsewhere", folder);
    // The link leads to a real directory, and the row still stays unverified. The check looks at
    // the entry itself, so a link is not reported as the data folder.
    EXPECT_EQ(storage(), QStringLiteral("UNVERIFIED"));
    // Removes the link and not its target, which frees the name for a real directory.
    fs::remove(folder);
    test::makeDirectory(folder);
    EXPECT_EQ(storage(), QStringLiteral("DIRECTORY_OBSERVED"));
    // The storage row names the data folder by its Linux path, not a macOS term.
    EXPECT_EQ(items[2].target, QStringLiteral("데이터 폴더 ") + QString::fromStdString(folder.string()));
}

// An inspection row shows Korean words for its status identifier; the permission rows say
// that Linux needs no such permission rather than that a check passed.
TEST(BootstrapStatusTextTest, IdentifiersAreShownInKorean) {
    struct Row {
        const char* status;
        const char* category;
        const char* shown;
    };
    // The category matters as well as the status: PASS under 보안 gets the wording for Linux, while
    // PASS under 서비스 reads as a plain pass. The last row shows that a status with no translation
    // is displayed unchanged.
    const Row rows[] = {
        {"PASS", "보안", "Linux에서는 필요 없음"},
        {"PASS", "서비스", "통과"},
        {"HOLD", "보안", "확인 중"},
        {"DIRECTORY_OBSERVED", "저장소", "폴더 있음"},
        {"UNVERIFIED", "온톨로지", "확인하지 않음"},
        {"DETECTED", "어댑터", "설치 확인"},
        {"NOT_DETECTED", "어댑터", "찾지 못함"},
        {"x86_64", "플랫폼", "x86_64"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status);
        EXPECT_EQ(
            TavrixBootstrapDialogueView::statusText(QString::fromUtf8(row.status), QString::fromUtf8(row.category)),
            QString::fromUtf8(row.shown));
    }
}

// Only a granted privacy permission passes; the login item never does, whatever its state.
TEST_F(OnboardingTest, PermissionAndLoginItems) {
    switches.screenCapture = false;
    DialogueController controller(inspections(), {});
    auto items = controller.permissionItems();
    // The model has not been read yet, and an unread permission is on hold just like a refused
    // one, so neither can be mistaken for a pass.
    EXPECT_EQ(items.at(0).status, QStringLiteral("HOLD")); // checking
    controller.permissionReadiness().refreshPrivacyPermissions();
    items = controller.permissionItems();
    EXPECT_EQ(items.at(0).status, QStringLiteral("PASS"));
    EXPECT_TRUE(items.at(0).isPassed);
    EXPECT_EQ(items.at(1).status, QStringLiteral("HOLD"));
    EXPECT_FALSE(items.at(1).isPassed);

    // Covers the enabled state too, where a pass would seem natural. The item reports the
    // autostart state and does not take part in deciding whether checks passed.
    const struct {
        LoginItem status;
        const char* label;
    } cases[] = {{LoginItem::checking, "확인 중"},
                 {LoginItem::notRegistered, "등록 안 됨"},
                 {LoginItem::enabled, "켜짐"},
                 {LoginItem::requiresApproval, "시스템 설정에서 승인 필요"},
                 {LoginItem::notFound, "앱 서비스를 찾지 못함"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto item = DialogueController::loginItem(c.status);
        EXPECT_EQ(item.status, QString::fromUtf8(c.label));
        EXPECT_EQ(item.target, QStringLiteral("로그인 항목 (XDG autostart)"));
        EXPECT_FALSE(item.isPassed);
    }
}

// One detected item per installed host, in row order; none installed gives the single
// not-detected item.
TEST_F(OnboardingTest, HostItems) {
    const auto items =
        DialogueController::hostItems({{QStringLiteral("Codex"), true, QStringLiteral("codex found")},
                                       {QStringLiteral("Claude Code"), false, QStringLiteral("-")},
                                       {QStringLiteral("Gemini CLI"), true, QStringLiteral("gemini found")}});
    // The second of the three rows is not installed and is dropped, so the third input row becomes
    // the second item.
    ASSERT_EQ(items.size(), 2U);
    EXPECT_EQ(items[0].target, QStringLiteral("Codex"));
    EXPECT_EQ(items[1].target, QStringLiteral("Gemini CLI"));
    EXPECT_EQ(items[1].detail, QStringLiteral("gemini found"));
    for (const auto& item : items)
        EXPECT_EQ(item.status, QStringLiteral("DETECTED"));
    // The list is not empty but has no installed host. The dialogue still gets one row to show
    // rather than a card with nothing on it.
    const auto none = DialogueController::hostItems({{QStringLiteral("Codex"), false, {}}});
    ASSERT_EQ(none.size(), 1U);
    EXPECT_EQ(none[0].status, QStringLiteral("NOT_DETECTED"));
    EXPECT_EQ(DialogueController::unverifiedItems().size(), 4U);
    EXPECT_EQ(DialogueController::unverifiedItems().at(3).target,
              QStringLiteral("소프트웨어 업데이트 모듈 · DT_RUNPATH"));
}

// The live host source reads the host detection: one row per host, and a codex executable in
// the person's ~/.local/bin is found; nothing is written.
TEST_F(OnboardingTest, LiveHostSourceFindsAnInstalledHost) {
    const auto bin = sandbox.home() / ".local/bin";
    std::filesystem::create_directories(bin);
    test::writeFile(bin / "codex", "#!/bin/sh\nexit 0\n", 0755);
    const auto rows = DialogueController::inspectLocalHosts();
    ASSERT_EQ(rows.size(), 5U);
    const auto codex = std::find_if(rows.begin(), rows.end(), [](const auto& row) { return row.installed; });
    // Asserted first, because the lines after it dereference the iterator.
    ASSERT_NE(codex, rows.end());
    EXPECT_TRUE(codex->title.contains(QStringLiteral("Codex")));
    // Looking for the host must not create its settings folder as a side effect.
    EXPECT_FALSE(std::filesystem::exists(sandbox.home() / ".codex"));
}

// --- dialogue controller ------------------------------------------------------------------------

// With both permissions granted and no hosts, one start runs all five stages and offers entry.
TEST_F(OnboardingTest, DialogueRunsThroughWhenGranted) {
    int completions = 0;
    DialogueController controller(inspections(), [&completions] { ++completions; });
    controller.start();
    // Compared directly after start() with no event loop in between, so the whole run through the
    // stages happens inside that call when nothing is missing.
    EXPECT_EQ(stagesOf(controller),
              (std::vector<Stage>{Stage::welcome, Stage::permissions, Stage::hosts, Stage::ontology, Stage::ready}));
    EXPECT_EQ(controller.messages().at(2).text,
              QStringLiteral("[HOSTS] 설치 관찰 (0개): 감지한 설치 없음\n인증·실제 수신·작업 효과는 미확인입니다. "
                             "설정을 변경하지 않았습니다."));
    EXPECT_EQ(controller.messages().at(4).cardType.kind, Kind::completionAction);
    EXPECT_EQ(controller.currentStage(), Stage::ready);
    EXPECT_TRUE(controller.canEnterStudio());

    // A second start is ignored. If it ran again, the message list would grow from five to ten.
    controller.start();
    EXPECT_EQ(controller.messages().size(), 5U);
    controller.completeAndEnterStudio();
    // The second entry call must not repeat the completion callback, since a double click could
    // otherwise open the Studio twice.
    controller.completeAndEnterStudio();
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(controller.canEnterStudio());
}

// Two installed hosts are named in the hosts message.
TEST_F(OnboardingTest, DialogueNamesDetectedHosts) {
    DialogueController controller(
        inspections({{QStringLiteral("Codex"), true, {}}, {QStringLiteral("Gemini CLI"), true, {}}}), {});
    controller.start();
    EXPECT_TRUE(
        controller.messages().at(2).text.startsWith(QStringLiteral("[HOSTS] 설치 관찰 (2개): Codex · Gemini CLI\n")));
    EXPECT_EQ(controller.messages().at(2).cardType.items.size(), 2U);
}

// A missing permission stops the dialogue at the permission card; continuing without it runs on;
// a permission revoked before entry refuses entry; entry then needs the ready stage again.
TEST_F(OnboardingTest, DialogueWaitsForPermissions) {
    switches.screenCapture = false;
    int completions = 0;
    DialogueController controller(inspections(), [&completions] { ++completions; });
    controller.start();
    // The first two messages are the welcome and the permission inspection; the third carries the
    // card with the buttons. The hosts stage has not run yet.
    ASSERT_EQ(controller.messages().size(), 3U);
    EXPECT_TRUE(controller.messages().at(2).text.startsWith(QStringLiteral("[PERMISSIONS] 아직 허용되지 않은")));
    EXPECT_EQ(controller.messages().at(2).cardType.kind, Kind::permissionAction);
    EXPECT_EQ(controller.currentStage(), Stage::permissions);
    EXPECT_FALSE(controller.canEnterStudio());

    // Nothing was granted in the meantime, so the permissions are inspected again and a second
    // card follows: three messages become five, and the stage stays where it is.
    controller.confirmPermissionsAndProceed();
    EXPECT_EQ(controller.messages().size(), 5U);

    controller.continueWithoutPermissions();
    EXPECT_EQ(controller.currentStage(), Stage::ready);
    EXPECT_TRUE(controller.isBootstrapped());
    EXPECT_TRUE(controller.canEnterStudio());
    const auto before = controller.messages().size();

    // Screen capture is missing as well, but the person agreed to go on without it. Accessibility
    // was not part of that agreement, so it is the change that makes the entry fail.
    switches.accessibility = false;
    // Entry reads the permissions again instead of relying on the earlier result. A refusal takes
    // the dialogue back to the permissions stage and clears the ready state, so the next attempt
    // has to go through the stages first.
    controller.completeAndEnterStudio();
    EXPECT_EQ(completions, 0);
    EXPECT_FALSE(controller.isBootstrapped());
    EXPECT_FALSE(controller.canEnterStudio());
    EXPECT_EQ(controller.currentStage(), Stage::permissions);
    ASSERT_EQ(controller.messages().size(), before + 2);
    EXPECT_EQ(controller.messages().at(before).text,
              QStringLiteral("[PERMISSIONS] 진입 직전 재확인에서 권한 변경을 감지했습니다."));
    EXPECT_EQ(controller.messages().at(before + 1).cardType.kind, Kind::permissionAction);

    // Granted again and re-checked: the dialogue reaches the ready stage and entry goes through.
    switches.accessibility = true;
    // This one had been accepted as missing and is granted now too, so nothing is left to ask for
    // when the check runs.
    switches.screenCapture = true;
    controller.confirmPermissionsAndProceed();
    EXPECT_TRUE(controller.canEnterStudio());
    controller.completeAndEnterStudio();
    controller.completeAndEnterStudio();
    // After entry, a late click on an old permission card must neither run the stages again nor
    // complete a second time.
    controller.confirmPermissionsAndProceed();
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(controller.hasEnteredStudio());
}

// A permission accepted as missing and then granted leaves the accepted set; entry goes through.
TEST_F(OnboardingTest, DialogueAcceptsALaterGrant) {
    switches.screenCapture = false;
    int completions = 0;
    DialogueController controller(inspections(), [&completions] { ++completions; });
    controller.start();
    controller.continueWithoutPermissions();
    // The set records exactly the permissions that were missing at the moment of continuing. Entry
    // compares against it later, so a permission revoked afterwards is not covered.
    EXPECT_EQ(controller.allowedMissingPermissions(),
              std::set<DialogueController::PrivacyPermission>{DialogueController::PrivacyPermission::screenCapture});
    switches.screenCapture = true;
    // Entry reads the permission anew, drops it from the accepted set and goes on. If it stayed in
    // the set, revoking it later would count as already agreed to.
    controller.completeAndEnterStudio();
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(controller.allowedMissingPermissions().empty());
}

// SDK calls the test answers by hand.
struct HeldSDK {
    // Counts how often an offer was asked for. The callbacks below are kept and not called, so the
    // test chooses the moment of each answer and can act while one is still pending.
    int previews = 0;
    std::vector<QString> installs;
    std::function<void(BootstrapSDKOffer)> answerOffer;
    std::function<void(BootstrapSDKInstallAnswer)> answerInstall;

    // The callbacks capture this object, so it has to outlive the dialogue that uses them; the
    // tests declare it first for that reason. Asking again replaces the stored callback, so an
    // answer goes to the latest request.
    BootstrapSDKRuntime calls() {
        BootstrapSDKRuntime sdk;
        sdk.preview = [this](std::function<void(BootstrapSDKOffer)> done) {
            ++previews;
            answerOffer = std::move(done);
        };
        sdk.install = [this](const QString& digest, std::function<void(BootstrapSDKInstallAnswer)> done) {
            installs.push_back(digest);
            answerInstall = std::move(done);
        };
        return sdk;
    }
};

// Reaching the ready stage reads the SDK offer once. What follows depends on the offer: an
// active runtime adds nothing, an unreadable packet says so and offers nothing, and an
// installable one offers its digest.
TEST_F(OnboardingTest, DialogueOffersTheSDKInstall) {
    const std::string digest(64, 'a');
    // Each row gives the offer, the number of messages after it is answered, and the kind of the
    // last one. Five messages come from the stages themselves, so 5 means the offer added none and
    // 6 means it added one.
    const struct {
        const char* name;
        BootstrapSDKOffer offer;
        std::size_t messages;
        std::optional<Kind> last;
        bool canInstall;
        const char* status; // status of the last message's single item, if any
    } cases[] = {
        {"active", {true, QString::fromStdString(digest), "ready", {}}, 5, Kind::completionAction, false, nullptr},
        {"not installed",
         {false, QString::fromStdString(digest), "not_installed", {}},
         6,
         Kind::sdkInstallAction,
         true,
         nullptr},
        {"invalid store",
         {false, QString::fromStdString(digest), "active_state_invalid", {}},
         6,
         Kind::sdkInstallAction,
         true,
         nullptr},
        {"packet unreadable",
         {false, {}, {}, "SDK packet is missing."},
         6,
         Kind::inspectionDetails,
         false,
         "UNAVAILABLE"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        HeldSDK sdk;
        auto given = inspections();
        given.sdkRuntime = sdk.calls();
        DialogueController controller(given, {});
        controller.start();
        // Asserted, because the callback used below is empty until the dialogue has asked for an
        // offer, and calling an empty std::function throws.
        ASSERT_EQ(sdk.previews, 1);
        EXPECT_EQ(controller.messages().size(), 5U);
        EXPECT_FALSE(controller.canInstallSDK());
        sdk.answerOffer(row.offer);
        ASSERT_EQ(controller.messages().size(), row.messages);
        const auto& last = controller.messages().back();
        EXPECT_EQ(last.cardType.kind, *row.last);
        EXPECT_EQ(last.stage, Stage::ready);
        EXPECT_EQ(controller.canInstallSDK(), row.canInstall);
        // Entry stays possible with each of these offers; a missing or unreadable SDK runtime does
        // not hold the person back.
        EXPECT_TRUE(controller.canEnterStudio());
        if (row.last == Kind::sdkInstallAction) {
            EXPECT_EQ(last.cardType.digest.toStdString(), digest);
            EXPECT_TRUE(last.text.startsWith(QStringLiteral("[SDK] ")));
        }
        if (row.status) {
            ASSERT_EQ(last.cardType.items.size(), 1U);
            EXPECT_EQ(last.cardType.items[0].status, row.status);
            EXPECT_EQ(last.cardType.items[0].detail, row.offer.error);
        }
        // A refused entry runs the stages again but asks for no second offer.
        switches.accessibility = false;
        controller.completeAndEnterStudio();
        switches.accessibility = true;
        controller.confirmPermissionsAndProceed();
        EXPECT_EQ(sdk.previews, 1);
        // The second pass through the stages must not lose the offer received in the first one, as
        // it will not be asked for again.
        EXPECT_EQ(controller.canInstallSDK(), row.canInstall);
    }
}

// The confirmation installs the digest shown, once; entry waits for the answer. A failed
// install says why and can be confirmed again; a done one offers nothing more.
TEST_F(OnboardingTest, DialogueInstallsTheConfirmedDigest) {
    HeldSDK sdk;
    auto given = inspections();
    given.sdkRuntime = sdk.calls();
    int completions = 0;
    DialogueController controller(given, [&completions] { ++completions; });
    controller.start();
    const QString digest(64, QLatin1Char('b'));
    sdk.answerOffer({false, digest, QStringLiteral("not_installed"), {}});

    // Two confirmations in a row stand for a double click. The first marks the install as running,
    // and while that holds the second does nothing.
    controller.confirmSDKInstall();
    controller.confirmSDKInstall();
    ASSERT_EQ(sdk.installs, std::vector<QString>{digest});
    EXPECT_TRUE(controller.isInstallingSDK());
    EXPECT_FALSE(controller.canEnterStudio());
    // Called even though entry is not offered, to show that the method refuses by itself and does
    // not depend on a disabled button.
    controller.completeAndEnterStudio();
    EXPECT_EQ(completions, 0);

    // A failure clears the running state but not the offer, which is what makes both a new attempt
    // and entry without the SDK possible.
    sdk.answerInstall({false, {}, QStringLiteral("The SDK runtime ledger lock could not be acquired.")});
    EXPECT_FALSE(controller.isInstallingSDK());
    EXPECT_FALSE(controller.hasInstalledSDK());
    ASSERT_EQ(controller.messages().back().cardType.items.size(), 1U);
    EXPECT_EQ(controller.messages().back().cardType.items[0].status, "FAILED");
    EXPECT_EQ(controller.messages().back().cardType.items[0].detail,
              "The SDK runtime ledger lock could not be acquired.");
    EXPECT_TRUE(controller.canInstallSDK());
    EXPECT_TRUE(controller.canEnterStudio());

    // The retry uses the same offer; no new preview is answered in this test.
    controller.confirmSDKInstall();
    ASSERT_EQ(sdk.installs.size(), 2U);
    sdk.answerInstall({true, digest, {}});
    EXPECT_TRUE(controller.hasInstalledSDK());
    EXPECT_FALSE(controller.canInstallSDK());
    EXPECT_EQ(controller.messages().back().cardType.items.at(0).status, "ACTIVATED");
    EXPECT_TRUE(controller.messages().back().cardType.items.at(0).detail.contains(digest));
    // The install is done, so a further confirmation is ignored and the number of install calls
    // stays at two.
    controller.confirmSDKInstall();
    EXPECT_EQ(sdk.installs.size(), 2U);
    controller.completeAndEnterStudio();
    EXPECT_EQ(completions, 1);
}

// An offer that arrives after entry is dropped; so is any answer once the dialogue is gone.
TEST_F(OnboardingTest, LateSDKAnswersChangeNothing) {
    HeldSDK sdk;
    auto given = inspections();
    given.sdkRuntime = sdk.calls();
    {
        DialogueController controller(given, {});
        controller.start();
        // Entry happens while the offer is still pending. The answer on the next line then finds a
        // finished dialogue and must not append a card to it.
        controller.completeAndEnterStudio();
        sdk.answerOffer({false, QString(64, QLatin1Char('c')), QStringLiteral("not_installed"), {}});
        EXPECT_EQ(controller.messages().size(), 5U);
        EXPECT_FALSE(controller.canInstallSDK());
    }
    // Held by pointer so that the test can destroy the dialogue while an install is still pending.
    auto controller = std::make_unique<DialogueController>(given, std::function<void()>{});
    controller->start();
    sdk.answerOffer({false, QString(64, QLatin1Char('c')), QStringLiteral("not_installed"), {}});
    controller->confirmSDKInstall();
    ASSERT_EQ(sdk.installs.size(), 1U);
    controller.reset();
    // The stored callback outlives the controller it was made for. There is nothing left to
    // compare, so the test passes by not crashing: the callback must notice that its controller is
    // gone before touching it.
    sdk.answerInstall({true, QString(64, QLatin1Char('c')), {}});
}

// --- dialogue view ------------------------------------------------------------------------------

// While waiting for permissions the status bar names the stage and the dots show progress;
// entry from the ready stage records completion in defaults.json.
TEST_F(OnboardingTest, DialogueView) {
    namespace Palette = TavrixDesign::Palette;
    switches.screenCapture = false;
    TavrixUserDefaults defaults(sandbox.home() / ".config" / "Tavrix");
    int ready = 0;
    // The view starts the dialogue on its own; by the assertion on the stage it has already run up
    // to the missing permission, with no start() in the test.
    TavrixBootstrapDialogueView view([&ready] { ++ready; }, defaults, inspections());
    view.resize(900, 700);
    view.show();
    auto& controller = view.controller();
    ASSERT_EQ(controller.currentStage(), Stage::permissions);
    const auto status = [&view] { return view.findChild<QLabel*>(QStringLiteral("tavrix.bootstrap.status"))->text(); };
    EXPECT_EQ(status(), QStringLiteral("부트스트래핑 상태: 시스템 권한 점검"));
    const char* raw[] = {"welcome", "permissions", "hosts", "ontology", "ready"};
    // One colour per stage in order: the first stage is done, the second is the current one, and
    // the last three have not been reached.
    const QColor expected[] = {Palette::pass(), Palette::actionPrimary(), Palette::borderSubtle(),
                               Palette::borderSubtle(), Palette::borderSubtle()};
    for (int index = 0; index < 5; ++index) {
        SCOPED_TRACE(raw[index]);
        auto* dot = view.findChild<QWidget*>(QStringLiteral("tavrix.bootstrap.stage.") + QLatin1String(raw[index]));
        ASSERT_NE(dot, nullptr);
        EXPECT_EQ(dot->property("indicatorColor").value<QColor>(), expected[index]);
    }
    auto* enter = view.findChild<QPushButton*>(QStringLiteral("tavrix.bootstrap.enter"));
    EXPECT_FALSE(enter->isVisible());
    // Two inspection cards exist by now, for the environment and for the permissions. The first
    // shows three entries, the same three that inspectEnvironment returns.
    const auto counts = view.findChildren<QLabel*>(QStringLiteral("tavrix.bootstrap.inspection.count"));
    ASSERT_EQ(counts.size(), 2);
    EXPECT_EQ(counts[0]->text(), QStringLiteral("3개 항목"));
    auto* permissionCard = view.findChild<QWidget*>(QStringLiteral("tavrix.bootstrap.permissionCard"));
    EXPECT_TRUE(permissionCard->isEnabled());

    view.findChild<QPushButton*>(QStringLiteral("tavrix.bootstrap.permission.continue"))->click();
    EXPECT_EQ(status(), QStringLiteral("부트스트래핑 상태: 관찰 완료"));
    // Once the question is answered the card stays in the history but can no longer be used, so an
    // old button cannot answer it a second time.
    EXPECT_FALSE(permissionCard->isEnabled());
    EXPECT_TRUE(enter->isVisible());
    auto* completion = view.findChild<QPushButton*>(QStringLiteral("tavrix.bootstrap.completion.enter"));
    ASSERT_NE(completion, nullptr);
    EXPECT_TRUE(completion->isEnabled());

    // Lets pending layout and paint events run, so the picture shows the finished window and not
    // one halfway through the change.
    QApplication::processEvents();
    // The picture goes to the build folder and not to the sandbox. The macro must be a string
    // literal, since it is joined to the next literal while compiling.
    const QDir folder(QStringLiteral(TAVRIX_TEST_BINARY_DIR "/screens"));
    ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
    EXPECT_TRUE(view.grab().save(folder.filePath(QStringLiteral("bootstrap-dialogue-ready.png"))));

    EXPECT_FALSE(defaults.boolean("onboardingComplete"));
    completion->click();
    EXPECT_EQ(ready, 1);
    EXPECT_FALSE(enter->isVisible());
    EXPECT_FALSE(completion->isEnabled());
    // The value is read back from the file below and not from the object, so it has to be written
    // out first.
    defaults.flush();
    const auto stored = nlohmann::json::parse(test::readFile(sandbox.home() / ".config" / "Tavrix" / "defaults.json"));
    EXPECT_EQ(stored.at("onboardingComplete"), true);
}

// A refused entry makes the earlier permission cards live again and disables the completion
// button of the earlier ready message; nothing is recorded.
TEST_F(OnboardingTest, DialogueViewAfterRefusedEntry) {
    switches.screenCapture = false;
    TavrixUserDefaults defaults(sandbox.home() / ".config" / "Tavrix");
    int ready = 0;
    TavrixBootstrapDialogueView view([&ready] { ++ready; }, defaults, inspections());
    view.show();
    view.findChild<QPushButton*>(QStringLiteral("tavrix.bootstrap.permission.continue"))->click();
    auto* completion = view.findChild<QPushButton*>(QStringLiteral("tavrix.bootstrap.completion.enter"));
    ASSERT_TRUE(completion->isEnabled());
    // This permission was not among those accepted as missing, so the click below is refused
    // although the button is still enabled.
    switches.accessibility = false;
    completion->click();
    EXPECT_EQ(ready, 0);
    EXPECT_FALSE(completion->isEnabled());
    const auto cards = view.findChildren<QWidget*>(QStringLiteral("tavrix.bootstrap.permissionCard"));
    // One card is left from the first stop and one was added by the refusal. Both work again
    // because the dialogue is once more waiting for the same answer.
    ASSERT_EQ(cards.size(), 2);
    for (auto* card : cards)
        EXPECT_TRUE(card->isEnabled());
    EXPECT_FALSE(view.findChild<QPushButton*>(QStringLiteral("tavrix.bootstrap.enter"))->isVisible());
    EXPECT_FALSE(defaults.boolean("onboardingComplete"));
}

// The SDK card shows the digest offered; its button confirms once and is disabled while the
// install runs and after it succeeded.
TEST_F(OnboardingTest, DialogueViewSDKCard) {
    HeldSDK sdk;
    auto given = inspections();
    given.sdkRuntime = sdk.calls();
    TavrixUserDefaults defaults(sandbox.home() / ".config" / "Tavrix");
    TavrixBootstrapDialogueView view({}, defaults, given);
    view.resize(900, 700);
    view.show();
    // No card is shown before the offer arrives, as there is no digest yet that the person could
    // confirm.
    EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("tavrix.bootstrap.sdkCard")), nullptr);
    const QString digest(64, QLatin1Char('d'));
    sdk.answerOffer({false, digest, QStringLiteral("not_installed"), {}});
    auto* card = view.findChild<QWidget*>(QStringLiteral("tavrix.bootstrap.sdkCard"));
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("tavrix.bootstrap.sdk.digest"))->text(), digest);
    auto* install = view.findChild<QPushButton*>(QStringLiteral("tavrix.bootstrap.sdk.install"));
    ASSERT_NE(install, nullptr);
    EXPECT_TRUE(install->isEnabled());
    install->click();
    EXPECT_EQ(sdk.installs, std::vector<QString>{digest});
    EXPECT_FALSE(install->isEnabled());
    // Entry is hidden while the install runs, matching the controller, which refuses entry during
    // that time.
    EXPECT_FALSE(view.findChild<QPushButton*>(QStringLiteral("tavrix.bootstrap.enter"))->isVisible());
    sdk.answerInstall({true, digest, {}});
    EXPECT_FALSE(install->isEnabled());
    EXPECT_TRUE(view.findChild<QPushButton*>(QStringLiteral("tavrix.bootstrap.enter"))->isVisible());
    EXPECT_EQ(TavrixBootstrapDialogueView::statusText(QStringLiteral("ACTIVATED"), QStringLiteral("SDK")), "설치됨");
    // An installed runtime is a passed item: the check mark, not the warning of unchecked ones.
    int activated = 0;
    // Finds the row by its dynamic property, because its text is translated. Widgets without the
    // property give an empty string and are skipped.
    for (auto* row : view.findChildren<QWidget*>()) {
        if (row->property("status").toString() != QStringLiteral("ACTIVATED")) continue;
        ++activated;
        EXPECT_TRUE(row->property("isPassed").toBool());
        // Collects the symbol name of each icon label in the row. Labels that are not icons add
        // empty strings, which do not disturb the two checks.
        QStringList symbols;
        for (auto* icon : row->findChildren<QLabel*>())
            symbols << icon->property(TavrixIcons::symbolProperty).toString();
        EXPECT_TRUE(symbols.contains(QStringLiteral("checkmark.circle.fill"))) << symbols.join(',').toStdString();
        EXPECT_FALSE(symbols.contains(QStringLiteral("exclamationmark.circle.fill")));
    }
    // Without this count the loop would also pass if no row had matched at all.
    EXPECT_EQ(activated, 1);
}

// The install card follows the start button; while the offer says the SDK runtime is not
// installed, both start buttons say so, and once it is installed (or was active) they do not.
TEST_F(OnboardingTest, StartButtonsSayWhileTheRuntimeIsMissing) {
    const QString digest(64, QLatin1Char('d'));
    const QString missing = QString::fromUtf8(TavrixBootstrapDialogueView::runtimeMissingSuffix);
    struct Row {
        const char* name;
        BootstrapSDKOffer offer;
        bool missingBefore; // once the offer is read
        bool install;       // then installed
    };
    // For the first row the suffix appears with the offer and goes away after the install. The
    // second keeps it, because an invalid store also counts as missing. The third never gets it.
    for (const auto& row :
         {Row{"not installed", {false, digest, QStringLiteral("not_installed"), {}}, true, true},
          Row{"invalid store", {false, digest, QStringLiteral("active_state_invalid"), {}}, true, false},
          Row{"active", {true, digest, QStringLiteral("ready"), {}}, false, false}}) {
        SCOPED_TRACE(row.name);
        HeldSDK sdk;
        auto given = inspections();
        given.sdkRuntime = sdk.calls();
        TavrixUserDefaults defaults(sandbox.home() / ".config" / "Tavrix");
        TavrixBootstrapDialogueView view({}, defaults, given);
        view.resize(900, 700);
        view.show();
        auto* start = view.findChild<QPushButton*>(QStringLiteral("tavrix.bootstrap.completion.enter"));
        auto* enter = view.findChild<QPushButton*>(QStringLiteral("tavrix.bootstrap.enter"));
        ASSERT_TRUE(start && enter);
        // Before the offer is answered the text carries no suffix: not known yet is not reported
        // as missing.
        EXPECT_EQ(start->text(), QStringLiteral("➜  Tavrix 스튜디오 시작하기"));
        sdk.answerOffer(row.offer);
        const QString suffix = row.missingBefore ? missing : QString();
        EXPECT_EQ(start->text(), QStringLiteral("➜  Tavrix 스튜디오 시작하기") + suffix);
        EXPECT_EQ(start->accessibleName(), QStringLiteral("Tavrix 스튜디오 시작하기") + suffix);
        // The suffix goes in front of the closing arrow on this button, so it cannot simply be
        // appended to the full text as it is on the other one.
        EXPECT_EQ(enter->text(), QStringLiteral("스튜디오 진입") + suffix + QStringLiteral(" ›"));
        if (!row.install) continue;
        view.findChild<QPushButton*>(QStringLiteral("tavrix.bootstrap.sdk.install"))->click();
        sdk.answerInstall({true, digest, {}});
        EXPECT_EQ(start->text(), QStringLiteral("➜  Tavrix 스튜디오 시작하기"));
        EXPECT_EQ(enter->text(), QStringLiteral("스튜디오 진입 ›"));
    }
}

// --- onboarding and the gate --------------------------------------------------------------------

// Steps that answer at once, ending in the state the test sets.
struct ScriptedStartup {
    // Read at the moment of each check, so changing it before a retry decides what that retry
    // finds.
    ShellBootstrapState next = ShellBootstrapState::degraded;
    // Counts the readiness checks, which shows whether an entry really caused a new one.
    int checks = 0;

    // Each step calls its callback before returning, so a whole start-up check finishes inside the
    // call that begins it. The readiness step captures this object, which must therefore outlive
    // the controller it is given to.
    NativeAppRuntimeController::Steps steps() {
        NativeAppRuntimeController::Steps s;
        s.runStartupAutoUpdate = [](NativeAppRuntimeController::Done done) { done(); };
        s.fetchSDKStatus = [](NativeAppRuntimeController::SDKStatusDone done) { done(std::nullopt); };
        s.checkHostReadiness = [](NativeAppRuntimeController::HostDone done) { done({}); };
        s.applicationSupportAvailable = [] { return true; };
        s.bootstrapReadiness = [this](const ShellBootstrapReadiness&, NativeAppRuntimeController::BootstrapDone done) {
            ++checks;
            ShellBootstrapResult result;
            result.session_id = "session";
            result.final_state = next;
            done(result);
        };
        return s;
    }
};

// Adds a root window to the onboarding fixture, so the dialogue can be tested together with the
// gate that decides which screen is shown.
class OnboardingGateTest : public OnboardingTest {
  protected:
    // The window keeps references to the runtime and the defaults, so both must be created before
    // it and outlive it. The dialogue inputs are captured by value, and the gate gets factories,
    // so a screen is built when it is needed.
    std::unique_ptr<RootView> makeRoot(NativeAppRuntimeController& runtime, TavrixUserDefaults& defaults,
                                       DialogueController::Inspections dialogue) {
        auto root = std::make_unique<RootView>(
            runtime, nullptr,
            [this]() -> QWidget* {
                ++studios;
                return new QWidget;
            },
            [&defaults, dialogue]() -> QWidget* { return new OnboardingView({}, defaults, dialogue); });
        // Cuts the progress display down to a millisecond per interval, so the tests do not wait
        // for its normal pace.
        root->gate()->setProgressTiming({std::chrono::milliseconds(1), std::chrono::milliseconds(1)});
        root->resize(900, 700);
        root->show();
        return root;
    }
    // Searches by type and gives null when no onboarding view exists; the entry test asserts on
    // that before using it.
    static OnboardingView* onboarding(RootView& root) { return root.gate()->findChild<OnboardingView*>(); }
    // The gate may change screens later through the event loop, so this polls. It returns the
    // outcome and leaves it to the caller to assert, which stops the test itself on a timeout.
    static bool shows(RootView& root, NativeBootstrapGateView::Screen screen) {
        return QTest::qWaitFor([&] { return root.gate()->screen() == screen; }, 10000);
    }

    int studios = 0;
};

// Entering from onboarding checks again: degraded again shows the Studio for this run, and ready
// shows it too; a new run in degraded shows a fresh dialogue.
TEST_F(OnboardingGateTest, EntryLeavesOnboarding) {
    using Screen = NativeBootstrapGateView::Screen;
    TavrixUserDefaults defaults(sandbox.home() / ".config" / "Tavrix");
    ScriptedStartup startup;
    NativeAppRuntimeController runtime(startup.steps());
    auto root = makeRoot(runtime, defaults, inspections());
    ASSERT_TRUE(shows(*root, Screen::onboarding));
    EXPECT_EQ(startup.checks, 1);
    auto* view = onboarding(*root);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->dialogue()->controller().canEnterStudio());

    view->dialogue()->controller().completeAndEnterStudio();
    // Entering ran a second check, and it ended degraded again. The Studio appears nevertheless,
    // because the gate remembers that the person came through onboarding in this run.
    EXPECT_EQ(startup.checks, 2);
    EXPECT_EQ(runtime.state(), ShellBootstrapState::degraded);
    EXPECT_TRUE(root->gate()->hasEnteredFromOnboarding());
    ASSERT_TRUE(shows(*root, Screen::studio));
    EXPECT_EQ(defaults.boolean("onboardingComplete"), true);

    startup.next = ShellBootstrapState::ready;
    runtime.retryStartupChecks();
    ASSERT_TRUE(shows(*root, Screen::studio));
    startup.next = ShellBootstrapState::blocked;
    runtime.retryStartupChecks();
    // Having entered does not override a blocked state: recovery replaces the Studio that was
    // already open.
    EXPECT_EQ(root->gate()->screen(), Screen::recovery);

    // The next run.
    startup.next = ShellBootstrapState::degraded;
    // Uses the same defaults, in which completion is already recorded. Onboarding appears even so,
    // which shows that a degraded start is decided by the present state and not by the stored
    // flag.
    NativeAppRuntimeController nextRun(startup.steps());
    auto fresh = makeRoot(nextRun, defaults, inspections());
    ASSERT_TRUE(shows(*fresh, Screen::onboarding));
    ASSERT_NE(onboarding(*fresh), nullptr);
    // The dialogue is a new one with just its own five messages; nothing of the first run's
    // conversation is carried over.
    EXPECT_FALSE(onboarding(*fresh)->dialogue()->controller().hasEnteredStudio());
    EXPECT_EQ(onboarding(*fresh)->dialogue()->controller().messages().size(), 5U);
}

// A refused entry neither checks again nor records completion; the dialogue stays.
TEST_F(OnboardingGateTest, RefusedEntryStaysOnOnboarding) {
    using Screen = NativeBootstrapGateView::Screen;
    TavrixUserDefaults defaults(sandbox.home() / ".config" / "Tavrix");
    ScriptedStartup startup;
    NativeAppRuntimeController runtime(startup.steps());
    auto root = makeRoot(runtime, defaults, inspections());
    ASSERT_TRUE(shows(*root, Screen::onboarding));
    // Revoked after the dialogue reached its ready stage, so the refusal comes from the check made
    // at entry.
    switches.screenCapture = false;
    onboarding(*root)->dialogue()->controller().completeAndEnterStudio();
    // Still the single check from the start: a refused entry is not passed on to the runtime
    // controller.
    EXPECT_EQ(startup.checks, 1);
    EXPECT_EQ(root->gate()->screen(), Screen::onboarding);
    EXPECT_FALSE(root->gate()->hasEnteredFromOnboarding());
    EXPECT_FALSE(defaults.boolean("onboardingComplete"));
}

// The shipped start-up over a real SDK installer (the shipped packet, a scratch store) and the
// real session runtime: the first start shows onboarding; the person installs the SDK runtime
// from the dialogue and enters, which checks again and opens the Studio; the next start opens
// the Studio directly, in the theme chosen before.
TEST_F(OnboardingGateTest, OnboardingOnceThenTheStudioAtEveryStart) {
    using Screen = NativeBootstrapGateView::Screen;
    TavrixUserDefaults defaults(sandbox.home() / ".config" / "Tavrix");
    // Both runs use this folder. The installed runtime found here is what lets the second start go
    // straight to the Studio.
    const fs::path sdkData = sandbox.work() / "sdk-data";
    // Members are destroyed in reverse order, so the window goes before the runtime controller it
    // refers to. The onboarding factory also keeps a reference to the whole struct, so a started
    // run must not be moved.
    struct Run {
        std::shared_ptr<NativeSDKRuntimeInstaller> installer;
        std::unique_ptr<NativeAppRuntimeController> runtime;
        std::unique_ptr<RootView> root;
        int onboardings = 0;
    };
    const auto start = [&](Run& run) {
        run.installer = std::make_shared<NativeSDKRuntimeInstaller>(std::nullopt, sdkData);
        auto client = std::make_shared<TavrixRuntimeClient>(run.installer);
        TavrixSessionContinuityController::Options options;
        options.runtime = std::make_shared<NativeSessionContinuityRuntimeAdapter>(sandbox.work() / "session-data");
        options.log = [](const std::string&) {};
        auto session = std::make_shared<TavrixSessionContinuityController>(std::move(options));
        // The steps are the application's own; just the host list is replaced by an empty one, so
        // the result does not depend on what is installed on the machine.
        run.runtime = std::make_unique<NativeAppRuntimeController>(
            NativeAppRuntimeController::defaultSteps(client, session, [] { return std::vector<HostInspectionRow>{}; }));
        auto dialogue = inspections();
        // Uses the same installer as the runtime client above, so an install made in the dialogue
        // is seen by the next readiness check.
        dialogue.sdkRuntime = BootstrapSDKRuntime::over(run.installer);
        run.root = std::make_unique<RootView>(
            *run.runtime, nullptr,
            [this]() -> QWidget* {
                ++studios;
                return new QWidget;
            },
            [&defaults, dialogue, &run]() -> QWidget* {
                ++run.onboardings;
                return new OnboardingView({}, defaults, dialogue);
            });
        run.root->gate()->setProgressTiming({std::chrono::milliseconds(1), std::chrono::milliseconds(1)});
        run.root->resize(900, 700);
        run.root->show();
    };

    {
        // The inner block ends the first run completely before the second begins, as closing and
        // reopening the application would.
        Run first;
        start(first);
        ASSERT_TRUE(shows(*first.root, Screen::onboarding));
        EXPECT_EQ(first.runtime->state(), ShellBootstrapState::degraded);
        // The manager is a temporary, so the choice has to live in the defaults; the last line of
        // the test reads it back through another manager.
        TavrixThemeManager(defaults).setCurrentTheme(TavrixTheme::dark);
        OnboardingView* view = onboarding(*first.root);
        ASSERT_NE(view, nullptr);
        auto& dialogue = view->dialogue()->controller();
        // The real installer answers later through the event loop. The offer is dereferenced on
        // the next line, which is valid because being able to install implies that an offer has
        // arrived.
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialogue.canInstallSDK(); }, 20000));
        const QString offered = dialogue.sdkOffer()->digest;
        EXPECT_EQ(offered.toStdString(), first.installer->preview().collectionSHA256.value_or(""));
        view->findChild<QPushButton*>(QStringLiteral("tavrix.bootstrap.sdk.install"))->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialogue.hasInstalledSDK(); }, 20000));
        const auto installed = first.installer->status();
        // Asked of the installer itself, so success does not rest on the dialogue's own account,
        // and the digest activated is the one the person was shown.
        EXPECT_EQ(installed.status, "activated");
        EXPECT_EQ(installed.collectionSHA256.value_or(""), offered.toStdString());

        view->findChild<QPushButton*>(QStringLiteral("tavrix.bootstrap.completion.enter"))->click();
        ASSERT_TRUE(shows(*first.root, Screen::studio));
        // The Studio may already be visible while the check started by the entry is still running,
        // so the ready state is awaited separately and the screen is then checked again.
        ASSERT_TRUE(QTest::qWaitFor([&] { return first.runtime->state() == ShellBootstrapState::ready; }, 20000));
        EXPECT_EQ(first.root->gate()->screen(), Screen::studio);
        EXPECT_TRUE(defaults.boolean("onboardingComplete"));
        EXPECT_EQ(first.onboardings, 1);
    }

    Run next;
    start(next);
    ASSERT_TRUE(shows(*next.root, Screen::studio));
    EXPECT_EQ(next.runtime->state(), ShellBootstrapState::ready);
    // Counts calls of the factory, so zero means the onboarding view was not even built, not
    // merely that it was hidden.
    EXPECT_EQ(next.onboardings, 0);
    EXPECT_EQ(TavrixThemeManager(defaults).currentTheme(), TavrixTheme::dark);
}

} // namespace
} // namespace tavrix

#include "OnboardingTests.moc"
