/*
 * Writes a bus configuration into the given folder, starts dbus-daemon on it and keeps the address
 * it prints. Each serve() call then opens a named connection of its own, and the destructor closes
 * these before it stops the daemon.
 */
#include "app/support/PrivateSessionBus.hpp"

#include "support/TestSandbox.hpp"

#include <QDBusConnection>
#include <QStandardPaths>

namespace tavrix::test {

PrivateSessionBus::PrivateSessionBus(const std::filesystem::path& folder) {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) return;
    const std::filesystem::path config = folder / "session-bus.conf";
    writeFile(config, "<busconfig><type>session</type><listen>unix:dir=" + folder.string() +
                          "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                          "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                          "<allow own=\"*\"/></policy></busconfig>");
    process_.start(daemon,
                   {QStringLiteral("--config-file=") + QString::fromStdString(config.string()),
                    QStringLiteral("--nofork"), QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    if (!process_.waitForStarted(10000)) return;
    // Waits for the complete address line; a daemon that exits or stays silent for ten seconds
    // ends the loop as well.
    while (!process_.canReadLine() && process_.waitForReadyRead(10000)) {
    }
    address_ = QString::fromUtf8(process_.readLine()).trimmed();
}

PrivateSessionBus::~PrivateSessionBus() {
    for (const auto& name : connections_)
        QDBusConnection::disconnectFromBus(name);
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    // SIGTERM lets the daemon clean up; SIGKILL follows only if it has not ended within ten
    // seconds.
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(10000);
    }
}

bool PrivateSessionBus::serve(const QString& service, const QString& path, QObject& object) {
    // This object's address plus a running index keeps names distinct: the first ends in -0, the
    // second in -1.
    const QString name =
        QStringLiteral("tavrix-test-bus-%1-%2").arg(reinterpret_cast<quintptr>(this)).arg(connections_.size());
    // Recorded before connecting, so a failed attempt is also dropped by the destructor.
    connections_.push_back(name);
    QDBusConnection bus = QDBusConnection::connectToBus(address_, name);
    return bus.isConnected() && bus.registerService(service) &&
           bus.registerObject(path, &object, QDBusConnection::ExportAllSlots);
}

} // namespace tavrix::test
