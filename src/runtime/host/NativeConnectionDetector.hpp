#pragma once
// Which agent hosts are installed, judged from installation metadata alone: executables on the
// search paths and application bundles in the application folders, tested as the host
// integration tests them. Never reads credentials, starts nothing, never fails.
//
// The search paths of provider command-line programs: the folders of PATH, then the usual
// install folders of package managers and of per-user installs.

#include "runtime/foundation/Environment.hpp"
#include "runtime/host/NativeConnectionInfo.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

// The observation: one connection per host, "claude", "codex", "antigravity" in that order.
struct NativeConnectionsResponse {
    static constexpr std::string_view observationSchema = "tavrix.native_connections_observation.v2";
    static constexpr std::string_view statusOperation = "connections.status";
    // Filled by the configured observation only.
    std::string schema;
    std::string operation;
    std::string status; // "configuration_unknown", "detected", "disabled" or "unavailable"
    std::vector<NativeConnectionInfo> connections;
    friend bool operator==(const NativeConnectionsResponse&, const NativeConnectionsResponse&) = default;
};

struct NativeConnectionDetector {
    std::filesystem::path homeDirectory;
    std::vector<std::filesystem::path> executableSearchPaths;
    std::vector<std::filesystem::path> applicationDirectories;

    // Each host's state is "detected_unverified" when one of its executables or its application
    // bundle is found, else "unavailable"; `secret_inspection` and `runtime_verified` are false
    // and `auth_status` is "unverified".
    [[nodiscard]] NativeConnectionsResponse connectionsResponse() const;
    // The observation the user configured: with no set, or a set naming a provider outside
    // the supported ones, every connection is "configuration_unknown"; a supported provider
    // missing from the set is "disabled"; the others are detected as above. Each connection
    // carries its installation evidence ("cli_path" present when the host was found).
    [[nodiscard]] NativeConnectionsResponse
    connectionsResponse(const std::optional<std::set<std::string>>& observedProviders) const;

    // The entries of `environmentPath` (absent: PATH of `environment`) in order, then
    // "/usr/local/bin", "/usr/bin" and "~/.local/bin" with "~" the HOME of `environment`; each
    // folder once, at its first place. Empty PATH entries are skipped (they would name the current directory). Reads
    // nothing but the environment.
    [[nodiscard]] static std::vector<std::filesystem::path>
    defaultExecutableSearchPaths(const std::optional<std::string>& environmentPath, const Environment& environment);
    [[nodiscard]] static std::vector<std::filesystem::path>
    defaultExecutableSearchPaths(const std::optional<std::string>& environmentPath = std::nullopt);
};

} // namespace tavrix
