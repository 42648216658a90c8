#pragma once
// Shared pieces of the host configuration transaction tests: a scope root in the sandbox,
// user extended attributes, and receipts and artifact folders laid out by hand the way an
// apply leaves them.

#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/hostconfig/NativeHostConfigurationModel.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "support/TestSandbox.hpp"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace tavrix::test::hostconfig {

namespace fs = std::filesystem;
namespace T = NativeHostConfigurationTransaction;
using nlohmann::json;
using T::FailureCase;

inline const std::string digestA = std::string(64, 'a');
inline const std::string digestB = std::string(64, 'b');
inline const std::string digestC = std::string(64, 'c');

// Sets a `user.` attribute; false when the file system refuses it (no user attributes, or no room).
inline bool setAttribute(const fs::path& file, const std::string& name, const std::string& value) {
    return ::setxattr(file.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

// The value of a `user.` attribute, nothing when the file has none of that name.
inline std::optional<std::string> attribute(const fs::path& file, const std::string& name) {
    std::string value(256, '\0');
    const ssize_t size = ::getxattr(file.c_str(), name.c_str(), value.data(), value.size());
    if (size < 0) {
        return std::nullopt;
    }
    value.resize(static_cast<std::size_t>(size));
    return value;
}

// The status of the path itself (a final link is not followed); a failure fails the test.
inline struct stat statOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// The artifact folders directly in `folder`.
inline std::set<fs::path> artifactFolders(const fs::path& folder) {
    std::set<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().native().starts_with(T::artifactPrefix)) {
            found.insert(entry.path());
        }
    }
    return found;
}

inline std::string sha(std::string_view text) { return sha256Hex(text); }

// A fresh artifact folder name beside the target.
inline fs::path artifactBeside(const fs::path& target) {
    return target.parent_path() / (std::string(T::artifactPrefix) + Uuid::random().lowercaseString());
}

// A version 1 receipt as an apply writes it; `before` empty means the target was new.
inline json installReceipt(const std::string& hostID, const fs::path& target, const fs::path& scope,
                           const fs::path& artifact, const std::optional<std::string>& beforeSHA,
                           const std::string& afterSHA) {
    return json{{"schema", "tavrix.host_configuration_receipt.v1"},
                {"status", "local_bytes_observed"},
                {"transaction_completion_proven", false},
                {"host_id", hostID},
                {"target", target.native()},
                {"scope", scope.native()},
                {"plan_sha256", digestC},
                {"before_sha256", beforeSHA ? json(*beforeSHA) : json(nullptr)},
                {"after_sha256", afterSHA},
                {"backup", beforeSHA ? json((artifact / "backup").native()) : json(nullptr)},
                {"authentication_verified", false},
                {"host_receipt_verified", false},
                {"provider_effect_verified", false},
                {"runtime_invocation_proven", false},
                {"host_received", false},
                {"provider_effect_proven", false},
                {"auth_status", "unverified"}};
}

inline std::string encoded(const json& document) { return PlatformJSON::compactSorted(document); }

} // namespace tavrix::test::hostconfig
