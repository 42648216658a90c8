#include "app/settings/SecretServiceKeychain.hpp"
#include "app/support/PrivateSessionBus.hpp"
#include "runtime/auth/KeychainStore.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "support/TestSandbox.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>

namespace tavrix::SecretServiceKeychainTests {
namespace {

// A session bus of the test's own (app/support/PrivateSessionBus.hpp), named in DBUS_SESSION_BUS_ADDRESS while the
// fixture lives: nothing answers as a Secret Service there.
class SecretServiceKeychainTest : public test::SandboxTest {
  protected:
    void TearDown() override {
        if (replaced) {
            if (saved)
                ::setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
            else
                ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
        bus.reset();
    }

    void startEmptyBus() {
        bus = std::make_unique<test::PrivateSessionBus>(sandbox.runtimeDir());
        const std::string address = bus->address().toStdString();
        ASSERT_FALSE(address.empty()) << "dbus-daemon did not start a session bus (Debian package dbus)";
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved = old;
        replaced = true;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }

    std::unique_ptr<test::PrivateSessionBus> bus;
    bool replaced = false;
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
// touched: the test then fails before it looks for one.
TEST_F(SecretServiceKeychainTest, RoundTrip) {
    ASSERT_NE(std::getenv("TAVRIX_TEST_SECRET_SERVICE"), nullptr)
        << "needs the Secret Service that ./dev test starts on a private session bus (scripts/with-secret-service)";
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
