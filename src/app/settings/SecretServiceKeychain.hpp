#pragma once
// The user's keychain on Linux: the Secret Service of the session bus through libsecret.
// Items live in the default collection with the attributes "service" and "account" and the
// label "Tavrix <service> <account>". Statuses: 0 success, -25300 no item, -50 bad argument,
// -25291 no Secret Service on the session bus, -25308 collection locked and not unlocked,
// -128 unlock prompt dismissed, -2070 anything else. The secret is handed to libsecret only;
// failures are reported by status, never with the secret or the service's message text.
// Calls block on the session bus; use from one thread at a time.

#include "runtime/auth/NativeKeychain.hpp"

namespace tavrix {

class SecretServiceKeychain final : public NativeKeychain {
  public:
    Status update(const std::string& service, const std::string& account, const std::string& secret) override;
    Status add(const std::string& service, const std::string& account, const std::string& secret) override;
    Status copy(const std::string& service, const std::string& account, std::string& secret) override;
};

} // namespace tavrix
