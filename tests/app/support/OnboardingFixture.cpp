#include "app/support/OnboardingFixture.hpp"

#include <utility>

namespace tavrix::test {

QString FakeNotificationService::GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
    ++calls;
    vendor = QStringLiteral("tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake-notifications");
}

bool serveNotifications(PrivateSessionBus& bus, FakeNotificationService& service) {
    return bus.serve(QString::fromLatin1(DesktopSessionReadiness::notificationService),
                     QStringLiteral("/org/freedesktop/Notifications"), service);
}

PrivacyPermissionAPI Switches::api() {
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

BootstrapSDKRuntime HeldSDK::calls() {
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

Environment OnboardingTest::environment() const {
    return {{"HOME", sandbox.home().string()},
            {"XDG_CONFIG_HOME", (sandbox.home() / ".config").string()},
            {"XDG_DATA_HOME", (sandbox.home() / ".local" / "share").string()}};
}

DesktopSessionReadiness::Platform OnboardingTest::platform(bool installed) const {
    Readiness::Platform result;
    result.environment = environment();
    result.executable = "/opt/tavrix/bin/Tavrix";
    result.applicationInstalled = [installed] { return installed; };
    return result;
}

std::filesystem::path OnboardingTest::autostartEntry() const {
    return sandbox.home() / ".config" / "autostart" / "tavrix.desktop";
}

std::shared_ptr<DesktopSessionReadiness>
OnboardingTest::readiness(std::optional<Readiness::RuntimeCompatibility> runtime) {
    auto where = platform();
    where.runtime = runtime;
    return std::make_shared<Readiness>(switches.api(), where);
}

BootstrapDialogueController::Inspections OnboardingTest::inspections(std::vector<BootstrapHostRow> hosts) {
    BootstrapDialogueController::Inspections result;
    result.permissionReadiness = readiness();
    result.inspectHosts = [hosts] { return hosts; };
    result.inspectLoginItem = [] { return DesktopSessionReadiness::LoginItemStatus::notRegistered; };
    return result;
}

std::vector<BootstrapDialogueStage> OnboardingTest::stagesOf(const BootstrapDialogueController& controller) {
    std::vector<BootstrapDialogueStage> stages;
    for (const auto& message : controller.messages())
        stages.push_back(message.stage);
    return stages;
}

} // namespace tavrix::test
