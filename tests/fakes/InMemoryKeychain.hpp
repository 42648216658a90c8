#pragma once
// A keychain held in memory: items by (service, account), with scripted statuses for the
// next calls and a log of the calls made.

#include "runtime/auth/NativeKeychain.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrix::test {

class InMemoryKeychain final : public NativeKeychain {
  public:
    std::map<std::pair<std::string, std::string>, std::string> items;
    // When set, the next call of that kind answers with this status and changes nothing.
    std::optional<Status> nextUpdate, nextAdd, nextCopy;
    std::vector<std::string> calls;

    Status update(const std::string& service, const std::string& account, const std::string& secret) override {
        calls.push_back("update");
        if (auto status = std::exchange(nextUpdate, std::nullopt)) return *status;
        const auto found = items.find({service, account});
        if (found == items.end()) return itemNotFound;
        found->second = secret;
        return success;
    }
    Status add(const std::string& service, const std::string& account, const std::string& secret) override {
        calls.push_back("add");
        if (auto status = std::exchange(nextAdd, std::nullopt)) return *status;
        if (!items.emplace(std::pair{service, account}, secret).second) return -25299; // duplicate item
        return success;
    }
    Status copy(const std::string& service, const std::string& account, std::string& secret) override {
        calls.push_back("copy");
        if (auto status = std::exchange(nextCopy, std::nullopt)) return *status;
        const auto found = items.find({service, account});
        if (found == items.end()) return itemNotFound;
        secret = found->second;
        return success;
    }
};

} // namespace tavrix::test
