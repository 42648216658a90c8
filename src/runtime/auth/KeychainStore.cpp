/*
 * Saves and reads one text secret through the keychain object the caller passes in; the store
 * itself holds just the service and account names. Saving tries an update first and falls back to
 * an add, with failures thrown as typed errors, whereas reading turns every failure into an absent
 * result.
 */
#include "runtime/auth/KeychainStore.hpp"

#include "runtime/foundation/Unicode.hpp"

namespace tavrix {

std::string KeychainStore::operationFailedMessage(NativeKeychain::Status status) {
    return "Keychain operation failed (OSStatus " + std::to_string(status) + ")";
}

KeychainOperationFailed::KeychainOperationFailed(NativeKeychain::Status status)
    : Error(KeychainStoreError::operationFailed, KeychainStore::operationFailedMessage(status)), status_(status) {}

void KeychainStore::save(NativeKeychain& keychain, const std::string& value) const {
    if (value.empty()) {
        throw Error(KeychainStoreError::emptyValue, "Refusing to store an empty Keychain value");
    }
    const NativeKeychain::Status updated = keychain.update(service, account, value);
    if (updated == NativeKeychain::success) {
        return;
    }
    // Only a missing item leads on to the add; any other status is thrown with its number kept.
    if (updated != NativeKeychain::itemNotFound) {
        throw KeychainOperationFailed(updated);
    }
    const NativeKeychain::Status added = keychain.add(service, account, value);
    if (added != NativeKeychain::success) {
        throw KeychainOperationFailed(added);
    }
}

std::optional<std::string> KeychainStore::read(NativeKeychain& keychain) const {
    std::string secret;
    if (keychain.copy(service, account, secret) != NativeKeychain::success || !unicode::isValidUtf8(secret)) {
        return std::nullopt;
    }
    return secret;
}

} // namespace tavrix
