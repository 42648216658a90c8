#include "app/settings/SecretServiceKeychain.hpp"
#include "runtime/auth/KeychainStore.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "support/TestSandbox.hpp"

#include <QProcess>
#include <QStandardPaths>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace tavrix::SecretServiceKeychainTests {
namespace {

// A session bus of the test's own that starts no service by itself (no activation folders), named
// in DBUS_SESSION_BUS_ADDRESS while the fixture lives: nothing answers as a Secret Service there.
class SecretServiceKeychainTest : public test::SandboxTest {
  protected:
    void TearDown() override {
        if (!started) return;
        if (saved)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
        else
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (bus.state() != QProcess::NotRunning) {
            bus.kill();
            bus.waitForFinished();
        }
    }

    void startEmptyBus() {
        const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
        ASSERT_FALSE(daemon.isEmpty()) << "dbus-daemon is missing (Debian package dbus)";
        const std::string config = (sandbox.work() / "bus.conf").string();
        test::writeFile(config, "<busconfig><type>session</type><listen>unix:dir=" + sandbox.work().string() +
                                    "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                    "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                    "<allow own=\"*\"/></policy></busconfig>");
        bus.start(daemon,
                  {"--config-file=" + QString::fromStdString(config), "--nofork", "--nopidfile", "--print-address=1"});
        ASSERT_TRUE(bus.waitForStarted());
        ASSERT_TRUE(bus.waitForReadyRead(10000));
        const std::string address = bus.readLine().trimmed().toStdString();
        ASSERT_FALSE(address.empty());
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved = old;
        started = true;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }

    QProcess bus;
    bool started = false;
    std::optional<std::string> saved;
    SecretServiceKeychain keychain;
    KeychainStore store{"me.pelor.tavrix.test", "access-token"};
};

// Without a Secret Service on the bus every call answers -25291; bad names answer -50.
TEST_F(SecretServiceKeychainTest, NoServiceStatuses) {
    ASSERT_NO_FATAL_FAILURE(startEmptyBus());
    std::string secret;
    EXPECT_EQ(keychain.copy("", "a", secret), NativeKeychain::badArgument);
    EXPECT_EQ(keychain.update("s", std::string("a\0b", 3), "x"), NativeKeychain::badArgument);
    EXPECT_EQ(keychain.copy(store.service, store.account, secret), NativeKeychain::noService);
    EXPECT_EQ(keychain.update(store.service, store.account, "x"), NativeKeychain::noService);
    EXPECT_EQ(store.read(keychain), std::nullopt);
    EXPECT_THROW_MESSAGE(store.save(keychain, "x"), KeychainStoreError::operationFailed,
                         "Keychain operation failed (OSStatus -25291)");
}

// Against the Secret Service that `./dev test` runs on a private session bus (gnome-keyring-daemon
// with a throw-away login keyring, scripts/with-secret-service): the store adds, overwrites in
// place and reads back. Outside it there is no such bus, and the person's own keyring is not
// touched: the test then skips.
TEST_F(SecretServiceKeychainTest, RoundTrip) {
    if (std::getenv("TAVRIX_TEST_SECRET_SERVICE") == nullptr) {
        GTEST_SKIP() << "needs the Secret Service that ./dev test starts on a private session bus";
    }
    // An item of this run alone, so a repeated run starts without one. Not named by the process
    // id: the keyring outlives a test process, and a later run on the same Secret Service (a
    // repeated ctest run, a second run in this process) can have the same id and find the item.
    const KeychainStore fresh{store.service, store.account + "-" + Uuid::random().lowercaseString()};
    std::string secret;
    const NativeKeychain::Status before = keychain.copy(fresh.service, fresh.account, secret);
    ASSERT_NE(before, NativeKeychain::noService)
        << "no Secret Service (org.freedesktop.secrets) answers on the session bus: ./dev test runs "
           "gnome-keyring-daemon there, and it is not running";
    ASSERT_EQ(before, NativeKeychain::itemNotFound);
    EXPECT_EQ(keychain.update(fresh.service, fresh.account, "x"), NativeKeychain::itemNotFound);
    fresh.save(keychain, "a");
    EXPECT_EQ(fresh.read(keychain), "a");
    fresh.save(keychain, "b\xc3\xa9");
    EXPECT_EQ(keychain.copy(fresh.service, fresh.account, secret), NativeKeychain::success);
    EXPECT_EQ(secret, "b\xc3\xa9");
    EXPECT_EQ(fresh.read(keychain), "b\xc3\xa9");
}

} // namespace
} // namespace tavrix::SecretServiceKeychainTests
