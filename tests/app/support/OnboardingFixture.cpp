/*
 * Runs a throwaway dbus-daemon, answers a notification query on it, and builds readiness and
 * dialogue inputs from the sandbox's home. The bus constructor reads the daemon's address, which
 * serve() then connects to. Switches and HeldSDK hand out closures that capture `this`, so either
 * object must stay in place for as long as something may call them. A field changed by the test is
 * seen by the next call.
 */
#include "app/support/OnboardingFixture.hpp"

#include <QDBusConnection>
#include <QStandardPaths>
#include <utility>

namespace tavrix::test {

// Qt D-Bus sends non-const reference parameters as output arguments, so the caller gets the
// returned name first, then vendor, version and specVersion.
QString FakeNotificationService::GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
    ++calls;
    vendor = QStringLiteral("tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake-notifications");
}

PrivateSessionBus::PrivateSessionBus() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) return;
    process_.start(daemon,
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    if (!process_.waitForStarted(10000)) return;
    // Output may arrive in pieces, so this waits for a whole line. It also stops when the daemon
    // exits or stays silent for ten seconds, which can leave the address empty.
    while (!process_.canReadLine() && process_.waitForReadyRead(10000)) {
    }
    address_ = QString::fromUtf8(process_.readLine()).trimmed();
}

PrivateSessionBus::~PrivateSessionBus() {
    // Qt gives back an existing connection for a known name, and the name is shared by all
    // instances. Left registered, it would hand the next bus this dead connection.
    if (serving_) QDBusConnection::disconnectFromBus(serviceConnection);
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(10000);
    }
}

bool PrivateSessionBus::serve(FakeNotificationService& service) {
    QDBusConnection bus = QDBusConnection::connectToBus(address_, serviceConnection);
    // Set before the result is checked, so the destructor drops the name after a failed connection
    // too.
    serving_ = true;
    return bus.isConnected() &&
           bus.registerService(QString::fromLatin1(DesktopSessionReadiness::notificationService)) &&
           bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                              QDBusConnection::ExportAllSlots);
}

PrivacyPermissionAPI Switches::api() {
    return {[this] { return accessibility; }, [this] { return screenCapture; },
            [this] {
                // Both request calls share this counter and grant nothing: with accessibility
                // false, a request returns false and requests goes up by one.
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
        // One callback is held at a time; a second preview replaces an unanswered first.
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
    // The rows are captured by value, so each inspection returns the same list whatever the caller
    // does with its own.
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
