#pragma once
// The platform's store of generic-password items, named by a service and an account.
// Every call answers with a status: 0 for success, else one of the codes below (the values
// the application has always used for these outcomes). Implementations never log or write
// the secret anywhere of their own.

#include <cstdint>
#include <string>

namespace tavrix {

class NativeKeychain {
  public:
    using Status = std::int32_t;
    static constexpr Status success = 0;
    static constexpr Status itemNotFound = -25300;
    static constexpr Status badArgument = -50;
    static constexpr Status noService = -25291;
    static constexpr Status locked = -25308;
    static constexpr Status promptDismissed = -128;
    static constexpr Status otherFailure = -2070;

    virtual ~NativeKeychain() = default;

    // Replaces the secret of the existing item; itemNotFound when there is none.
    virtual Status update(const std::string& service, const std::string& account, const std::string& secret) = 0;
    // Adds one item holding the secret.
    virtual Status add(const std::string& service, const std::string& account, const std::string& secret) = 0;
    // The secret's bytes into `secret` on success.
    virtual Status copy(const std::string& service, const std::string& account, std::string& secret) = 0;
};

} // namespace tavrix
