#pragma once
// One text secret of the application kept as a generic-password item of the user's keychain,
// named by a service and an account. Save overwrites the item in place (update, else add);
// read hides every failure behind an absent result. There is no delete. The secret is never
// put into an error message, a log or a file of ours.

#include "runtime/auth/NativeKeychain.hpp"
#include "runtime/foundation/Error.hpp"

#include <optional>
#include <string>

namespace tavrix {

// operationFailed: "Keychain operation failed (OSStatus <status>)"; emptyValue: "Refusing to
// store an empty Keychain value".
TAVRIX_ERROR_CASES(KeychainStoreError, operationFailed, emptyValue)

// The operationFailed error, with the status the keychain answered.
class KeychainOperationFailed : public Error<KeychainStoreError> {
  public:
    explicit KeychainOperationFailed(NativeKeychain::Status status);
    [[nodiscard]] NativeKeychain::Status status() const noexcept { return status_; }

  private:
    NativeKeychain::Status status_;
};

struct KeychainStore {
    std::string service;
    std::string account;

    // Throws Error<KeychainStoreError>; an empty value is refused before the keychain is touched.
    void save(NativeKeychain& keychain, const std::string& value) const;
    // The stored text; nothing when there is no item, it cannot be read, or it is not UTF-8.
    [[nodiscard]] std::optional<std::string> read(NativeKeychain& keychain) const;

    [[nodiscard]] static std::string operationFailedMessage(NativeKeychain::Status status);
};

} // namespace tavrix
