#include "app/onboarding/DesktopSessionReadiness.hpp"
#include "app/onboarding/DesktopSessionReadinessView.hpp"
#include "app/support/GuiThreadCalls.hpp"
#include "app/support/OnboardingFixture.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "support/TestSandbox.hpp"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace tavrix::DesktopSessionReadinessTests {
namespace {

using Readiness = DesktopSessionReadiness;
using PermissionStatus = Readiness::PrivacyPermissionStatus;
using LoginItem = Readiness::LoginItemStatus;
using test::FakeNotificationService;
using test::OnboardingTest;
using test::PrivateSessionBus;
namespace fs = std::filesystem;

// The notification service answering on the session bus reads as allowed; no bus reads as not
// requested, and a request without a bus only says limited mode is possible.
TEST_F(OnboardingTest, NotificationsFollowTheSessionBus) {
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start a session bus";
    FakeNotificationService service;
    ASSERT_TRUE(bus.serve(service));

    auto withBus = platform();
    withBus.environment["DBUS_SESSION_BUS_ADDRESS"] = bus.address().toStdString();
    Readiness answered(switches.api(), withBus);
    refreshAndWait(answered);
    EXPECT_EQ(answered.notificationStatus(), Readiness::NotificationStatus::authorized);
    EXPECT_EQ(Readiness::text(answered.notificationStatus()), QStringLiteral("허용됨"));
    bool requested = false;
    answered.requestNotifications([&requested] { requested = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return requested; }, 15000));
    EXPECT_EQ(answered.actionMessage(), QStringLiteral("알림 권한 요청을 마쳤습니다."));
    EXPECT_FALSE(answered.actionError());
    EXPECT_FALSE(answered.requestingNotifications());
    EXPECT_EQ(service.calls, 2);

    Readiness noBus(switches.api(), platform());
    refreshAndWait(noBus);
    EXPECT_EQ(Readiness::text(noBus.notificationStatus()), QStringLiteral("요청 안 함"));
    requested = false;
    noBus.requestNotifications([&requested] { requested = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return requested; }, 15000));
    EXPECT_EQ(noBus.actionMessage(), QStringLiteral("알림 없이도 제한 모드로 계속할 수 있습니다."));
    EXPECT_EQ(service.calls, 2);
}

// A bus without a notification service reads as not requested too.
TEST_F(OnboardingTest, NotificationsWithoutAServiceAreNotDetermined) {
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start a session bus";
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
    EXPECT_EQ(test::systemCallsDuring([&] { model.refresh([&done] { done = true; }); }), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 15000));
    EXPECT_EQ(model.loginItemStatus(), LoginItem::notRegistered);
}

// The autostart entry decides the login item; registering writes it whole, after which it reads
// as enabled; the application not installed reads as not found.
TEST_F(OnboardingTest, LoginItemIsTheAutostartEntry) {
    Readiness model(switches.api(), platform());
    EXPECT_EQ(model.loginItemStatus(), LoginItem::checking);
    refreshAndWait(model);
    EXPECT_EQ(model.loginItemStatus(), LoginItem::notRegistered);

    model.registerLoginItem();
    // Written on a worker: the busy flag holds until the answer.
    EXPECT_TRUE(model.registeringLoginItem());
    EXPECT_EQ(model.loginItemStatus(), LoginItem::notRegistered);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.registeringLoginItem(); }, 15000));
    EXPECT_EQ(model.loginItemStatus(), LoginItem::enabled);
    EXPECT_EQ(Readiness::text(model.loginItemStatus()), QStringLiteral("켜짐"));
    EXPECT_EQ(model.actionMessage(), QStringLiteral("자동 시작을 등록했습니다."));
    EXPECT_FALSE(model.registeringLoginItem());
    const std::string entry = test::readFile(autostartEntry());
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0U);
    EXPECT_NE(entry.find("Exec=\"/opt/tavrix/bin/Tavrix\"\n"), std::string::npos);
    EXPECT_EQ(test::fileMode(autostartEntry()), 0644U);
    for (const auto& name : fs::directory_iterator(autostartEntry().parent_path()))
        EXPECT_EQ(name.path().filename(), "tavrix.desktop");

    test::writeFile(autostartEntry(), "[Desktop Entry]\nType=Application\nHidden=true\n");
    EXPECT_EQ(Readiness::readLoginItem(platform()), LoginItem::notRegistered);
    test::writeFile(autostartEntry(), "[Desktop Entry]\nType=Application\nHidden=false\n");
    EXPECT_EQ(Readiness::readLoginItem(platform()), LoginItem::enabled);
    EXPECT_EQ(Readiness::readLoginItem(platform(false)), LoginItem::notFound);
    EXPECT_FALSE(Readiness::applicationIsInstalled("/work/build/dev/src/app/Tavrix"));
}

// The Exec line survives the launcher's own unescaping: quoting specials and backslashes are
// escaped for both layers of the desktop-entry format, a percent sign is doubled.
TEST_F(OnboardingTest, AutostartExecIsEscapedForLaunchers) {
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
        ASSERT_FALSE(model.actionError());
        const std::string entry = test::readFile(autostartEntry());
        EXPECT_NE(entry.find(c.exec), std::string::npos) << entry;
    }
}

// A registration that cannot write re-reads the login item before it reports the failure.
TEST_F(OnboardingTest, FailedRegistrationRereadsTheLoginItem) {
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
        test::removeTree(sandbox.home() / ".config" / "autostart");
        c.block(sandbox.home() / ".config" / "autostart");
        Readiness model(switches.api(), platform());
        ASSERT_EQ(model.loginItemStatus(), LoginItem::checking);
        registerAndWait(model);
        EXPECT_EQ(model.loginItemStatus(), c.after);
        ASSERT_TRUE(model.actionError());
        EXPECT_TRUE(model.actionError()->startsWith(QStringLiteral("자동 시작을 등록하지 못했습니다: ")));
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
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        test::writeFile(autostartEntry(), old, 0644);
        Readiness model(switches.api(), platform());
        bool fired = false;
        {
            fault::Scope scope(nth, EIO);
            registerAndWait(model);
            fired = fault::fired();
        }
        const std::string now = test::readFile(autostartEntry());
        if (model.actionError()) {
            EXPECT_TRUE(fired);
            EXPECT_EQ(now, old);
        } else {
            EXPECT_EQ(model.actionMessage(), QStringLiteral("자동 시작을 등록했습니다."));
            EXPECT_NE(now.find("Exec="), std::string::npos);
        }
        for (const auto& entry : fs::directory_iterator(autostartEntry().parent_path()))
            EXPECT_EQ(entry.path().filename(), "tavrix.desktop");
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
    EXPECT_EQ(Readiness::buildRuntime(), Readiness::RuntimeCompatibility::supported);

    switches.accessibility = false;
    Readiness model(switches.api(), platform());
    model.requestAccessibility();
    EXPECT_EQ(model.accessibilityStatus(), PermissionStatus::required);
    EXPECT_EQ(model.actionMessage(),
              QStringLiteral("손쉬운 사용 권한이 아직 필요합니다. 시스템 설정을 마친 뒤 이 앱으로 "
                             "돌아오면 다시 확인합니다."));
    model.requestScreenCapture();
    EXPECT_EQ(model.actionMessage(), QStringLiteral("화면 기록 권한이 허용된 상태를 확인했습니다."));
    EXPECT_EQ(switches.requests, 2);
}

// With an unsupported runtime none of the four requests changes anything, and the panel's
// buttons are all disabled.
TEST_F(OnboardingTest, BlockedRuntimeRequestsNothing) {
    auto model = readiness(Readiness::RuntimeCompatibility::unsupported);
    bool done = false;
    model->requestNotifications([&done] { done = true; });
    model->registerLoginItem();
    model->requestAccessibility();
    model->requestScreenCapture();
    EXPECT_TRUE(done);
    EXPECT_EQ(switches.requests, 0);
    EXPECT_EQ(model->notificationStatus(), Readiness::NotificationStatus::checking);
    EXPECT_EQ(model->loginItemStatus(), LoginItem::checking);
    EXPECT_EQ(model->accessibilityStatus(), PermissionStatus::checking);
    EXPECT_FALSE(model->actionMessage());
    EXPECT_FALSE(model->actionError());
    EXPECT_FALSE(fs::exists(autostartEntry()));

    DesktopSessionReadinessView view(*model, {}, true);
    view.show();
    const auto buttons = view.findChildren<QPushButton*>(QRegularExpression(QStringLiteral("\\.request$")));
    ASSERT_EQ(buttons.size(), 4);
    for (auto* button : buttons)
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("tavrix.permissions.runtime.value"))->text(),
              QStringLiteral("이 컴퓨터에서는 사용할 수 없음"));
}

} // namespace
} // namespace tavrix::DesktopSessionReadinessTests
