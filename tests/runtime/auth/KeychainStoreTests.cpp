#include "fakes/InMemoryKeychain.hpp"
#include "runtime/auth/KeychainStore.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

const KeychainStore store{"me.pelor.tavrix.zendry", "access-token"};

// Saving twice keeps one item holding the second value; the first save falls back to add.
TEST(KeychainStoreTest, SaveOverwritesOneItem) {
    test::InMemoryKeychain keychain;
    EXPECT_EQ(store.read(keychain), std::nullopt);
    store.save(keychain, "a");
    store.save(keychain, "b");
    EXPECT_EQ(keychain.items.size(), 1u);
    EXPECT_EQ(store.read(keychain), "b");
    EXPECT_EQ(keychain.calls, (std::vector<std::string>{"copy", "update", "add", "update", "copy"}));
    EXPECT_EQ(KeychainStore({"other", "access-token"}).read(keychain), std::nullopt);
}

// An empty value is refused before the keychain is touched and the item stays.
TEST(KeychainStoreTest, EmptyValueRefused) {
    test::InMemoryKeychain keychain;
    store.save(keychain, "kept");
    keychain.calls.clear();
    EXPECT_THROW_MESSAGE(store.save(keychain, ""), KeychainStoreError::emptyValue,
                         "Refusing to store an empty Keychain value");
    EXPECT_TRUE(keychain.calls.empty());
    EXPECT_EQ(store.read(keychain), "kept");
}

// Statuses other than item-not-found from update, and any failure of add, are reported.
TEST(KeychainStoreTest, FailedStatuses) {
    struct Case {
        const char* label;
        std::optional<NativeKeychain::Status> update, add;
        std::string message;
    };
    const Case cases[] = {
        {"locked update", NativeKeychain::locked, std::nullopt, "Keychain operation failed (OSStatus -25308)"},
        {"no service", NativeKeychain::noService, std::nullopt, "Keychain operation failed (OSStatus -25291)"},
        {"add dismissed", NativeKeychain::itemNotFound, NativeKeychain::promptDismissed,
         "Keychain operation failed (OSStatus -128)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::InMemoryKeychain keychain;
        keychain.nextUpdate = c.update;
        keychain.nextAdd = c.add;
        EXPECT_THROW_MESSAGE(store.save(keychain, "secret"), KeychainStoreError::operationFailed, c.message);
        EXPECT_TRUE(keychain.items.empty());
    }
}

// Read hides failures and data that are not UTF-8.
TEST(KeychainStoreTest, ReadAbsentCases) {
    test::InMemoryKeychain keychain;
    keychain.items[{store.service, store.account}] = std::string("\xff\xfe", 2);
    EXPECT_EQ(store.read(keychain), std::nullopt);
    keychain.items[{store.service, store.account}] = "토큰";
    keychain.nextCopy = NativeKeychain::locked;
    EXPECT_EQ(store.read(keychain), std::nullopt);
    EXPECT_EQ(store.read(keychain), "토큰");
}

} // namespace
} // namespace tavrix
