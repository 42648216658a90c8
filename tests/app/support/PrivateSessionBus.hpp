#pragma once
// A session bus of the test's own: dbus-daemon with a configuration that listens in a folder of the test's sandbox
// (never in /tmp, where the system's session configuration listens) and starts no service by itself (no activation
// folders): nothing answers on it but what the test serves. Ended with SIGTERM and reaped when the object goes, so
// that the daemon removes its socket (the folder goes with the sandbox in any case).

#include <QObject>
#include <QProcess>
#include <QString>
#include <filesystem>
#include <vector>

namespace tavrix::test {

class PrivateSessionBus {
  public:
    // Starts the daemon listening in `folder` (which exists; its configuration is written there too). address()
    // is empty when it did not start.
    explicit PrivateSessionBus(const std::filesystem::path& folder);
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    [[nodiscard]] const QString& address() const { return address_; }
    // Claims the bus name `service` and exports `object`'s slots at `path`, on a connection of this bus's own
    // (closed before the daemon ends).
    [[nodiscard]] bool serve(const QString& service, const QString& path, QObject& object);

  private:
    QProcess process_;
    QString address_;
    std::vector<QString> connections_;
};

} // namespace tavrix::test
