/*
 * Drives the permission panel widget against a real readiness model and reads the result back
 * through the object names of its labels and buttons. The model answers partly on the spot and
 * partly later through the event loop, so some checks follow directly and others poll with a
 * timeout. Both tests build the model before the view, because the view works on a reference to
 * it.
 */
#include "app/onboarding/DesktopSessionReadiness.hpp"
#include "app/onboarding/DesktopSessionReadinessView.hpp"
#include "app/support/OnboardingFixture.hpp"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>

namespace tavrix::DesktopSessionReadinessViewTests {
namespace {

using Readiness = DesktopSessionReadiness;
using test::OnboardingTest;
namespace fs = std::filesystem;

// The panel shows the four statuses, registers through its button, and hides the limited-mode
// button when asked to.
TEST_F(OnboardingTest, PermissionPanel) {
    auto model = readiness();
    // The model is read before the view exists, so the first texts below come from state the view
    // picks up when it is built, not from a change it is told about.
    refreshAndWait(*model);
    DesktopSessionReadinessView view(*model, {}, false);
    view.show();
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return status("loginItem") == QStringLiteral("켜짐"); }, 15000));
    EXPECT_TRUE(fs::exists(autostartEntry()));
    // The notice comes with the model's next change, which may land a turn after the status.
    EXPECT_TRUE(QTest::qWaitFor([&] { return message->isVisible(); }, 15000));
    EXPECT_EQ(message->text(), QStringLiteral("자동 시작을 등록했습니다."));
}

// Coming back to the application reads the permissions again without any button.
TEST_F(OnboardingTest, PermissionPanelRefreshesWhenActive) {
    auto model = readiness();
    // No refresh comes first here, which is why the label starts out as still checking.
    DesktopSessionReadinessView view(*model, {}, true);
    view.show();
    auto* accessibility = view.findChild<QLabel*>(QStringLiteral("tavrix.permissions.accessibility.status"));
    EXPECT_EQ(accessibility->text(), QStringLiteral("확인 중"));
    switches.accessibility = false;
    // Emitting the signal by hand stands in for a real focus change. The privacy label is compared
    // with no wait, so that part of the refresh must finish inside the emit; the notification
    // answer may come later.
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(accessibility->text(), QStringLiteral("권한 필요"));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return model->notificationStatus() != Readiness::NotificationStatus::checking; }, 15000));
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("tavrix.permissions.notifications.status"))->text(),
              QStringLiteral("요청 안 함"));
}

} // namespace
} // namespace tavrix::DesktopSessionReadinessViewTests
