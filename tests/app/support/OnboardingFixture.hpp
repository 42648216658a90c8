#pragma once
// The onboarding tests' shared pieces: privacy permissions the test switches, a private session
// bus with a stand-in notification daemon, SDK calls the test answers by hand, and the fixture
// that builds the permission readiness and the dialogue's inspections over the sandbox's home.

#include "app/onboarding/BootstrapDialogueController.hpp"
#include "app/onboarding/DesktopSessionReadiness.hpp"
#include "support/TestSandbox.hpp"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QTest>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

namespace tavrix::test {

// Stands in for a desktop's notification daemon on a private session bus.
class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    int calls = 0;
  public Q_SLOTS:
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);
};

// A private session bus started by the test; stopped (and its child reaped) on destruction.
class PrivateSessionBus {
  public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    [[nodiscard]] const QString& address() const { return address_; }
    // Claims org.freedesktop.Notifications for `service`.
    bool serve(FakeNotificationService& service);

  private:
    static inline const QString serviceConnection = QStringLiteral("tavrix-test-fake-notifications");
    QProcess process_;
    QString address_;
    bool serving_ = false;
};

// Privacy permissions the test changes at will.
struct Switches {
    bool accessibility = true;
    bool screenCapture = true;
    int requests = 0;

    PrivacyPermissionAPI api();
};

// SDK calls the test answers by hand.
struct HeldSDK {
    int previews = 0;
    std::vector<QString> installs;
    std::function<void(BootstrapSDKOffer)> answerOffer;
    std::function<void(BootstrapSDKInstallAnswer)> answerInstall;

    BootstrapSDKRuntime calls();
};

class OnboardingTest : public SandboxTest {
  protected:
    using Readiness = DesktopSessionReadiness;

    Environment environment() const;
    Readiness::Platform platform(bool installed = true) const;
    std::filesystem::path autostartEntry() const;
    std::shared_ptr<Readiness> readiness(std::optional<Readiness::RuntimeCompatibility> runtime = std::nullopt);
    BootstrapDialogueController::Inspections inspections(std::vector<BootstrapHostRow> hosts = {});
    static std::vector<BootstrapDialogueStage> stagesOf(const BootstrapDialogueController& controller);
    // Registers the login item and waits for the worker's answer.
    static void registerAndWait(Readiness& model) {
        bool done = false;
        model.registerLoginItem([&done] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 15000));
    }
    static void refreshAndWait(Readiness& model) {
        bool done = false;
        model.refresh([&done] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 15000));
    }

    Switches switches;
};

} // namespace tavrix::test
