/*
 * Drives the keychain and the store above it over a real D-Bus session, once with nobody offering
 * the secrets service and once with a keyring daemon. SetUp starts the bus and publishes its
 * address before any keychain call, and a daemon started later inherits that address from the
 * environment. The two tests need opposite machines: one skips when the keyring daemon is
 * installed, the other when it is missing.
 */
#include "settings/SecretServiceKeychain.hpp"

#include "auth/KeychainStore.hpp"
#include "support/TestSandbox.hpp"

#include <QProcess>
#include <QTest>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tavrix {
namespace {

// A session bus of this test's own (dbus-daemon), named in DBUS_SESSION_BUS_ADDRESS while
// the fixture lives, so nothing reaches the person's real keyring.
class SecretServiceKeychainTest : public test::SandboxTest {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) GTEST_SKIP() << "no dbus-daemon";
        // With --nofork the daemon stays the direct child of this QProcess, so kill() in TearDown
        // reaches it. The address goes to descriptor 1, standard output, where readLine picks it
        // up.
        bus.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        ASSERT_TRUE(bus.waitForStarted());
        ASSERT_TRUE(bus.waitForReadyRead(10000));
        const std::string address = bus.readLine().trimmed().toStdString();
        ASSERT_FALSE(address.empty());
        // Stays empty when the variable was absent, so TearDown removes the variable instead of
        // setting it to an empty string.
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved = old;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    void TearDown() override {
        if (saved) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
        else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // The keyring goes first because it is a client of the bus. The state check passes over a
        // process that a test never started.
        for (QProcess* process : {&keyring, &bus}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
        }
    }

    QProcess bus;
    QProcess keyring;
    std::optional<std::string> saved;
    SecretServiceKeychain keychain;
    KeychainStore store{"me.pelor.tavrix.test", "access-token"};
};

// Without a Secret Service on the bus every call answers -25291; bad names answer -50.
TEST_F(SecretServiceKeychainTest, NoServiceStatuses) {
    if (!QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty()) {
        GTEST_SKIP() << "a keyring daemon would be started by the bus itself";
    }
    std::string secret;
    EXPECT_EQ(keychain.copy("", "a", secret), NativeKeychain::badArgument);
    // The explicit length 3 keeps the zero byte inside the name; built from the literal alone, the
    // string would end after "a".
    EXPECT_EQ(keychain.update("s", std::string("a\0b", 3), "x"), NativeKeychain::badArgument);
    EXPECT_EQ(keychain.copy(store.service, store.account, secret), NativeKeychain::noService);
    EXPECT_EQ(keychain.update(store.service, store.account, "x"), NativeKeychain::noService);
    // Reading turns the missing service into nullopt, while saving throws, so a lost write does
    // not pass unnoticed.
    EXPECT_EQ(store.read(keychain), std::nullopt);
    EXPECT_THROW_MESSAGE(store.save(keychain, "x"), KeychainStoreError::operationFailed,
                         "Keychain operation failed (OSStatus -25291)");
}

// With a keyring daemon on the private bus, the store round-trips and overwrites in place.
TEST_F(SecretServiceKeychainTest, RoundTrip) {
    if (QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty()) {
        GTEST_SKIP() << "no keyring daemon to run on the private bus";
    }
    keyring.start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
    ASSERT_TRUE(keyring.waitForStarted());
    keyring.write("test-password\n");
    // The daemon reads the unlock password up to the end of its input, so the channel has to be
    // closed.
    keyring.closeWriteChannel();
    // waitForStarted only proves that the process runs, not that it already answers on the bus.
    QTest::qWait(1500);
    std::string secret;
    // itemNotFound, unlike noService, shows that the daemon was reached and starts without this
    // item.
    EXPECT_EQ(keychain.copy(store.service, store.account, secret), NativeKeychain::itemNotFound);
    store.save(keychain, "a");
    store.save(keychain, "b");
    EXPECT_EQ(store.read(keychain), "b");
}

} // namespace
} // namespace tavrix
