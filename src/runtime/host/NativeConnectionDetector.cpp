#include "host/NativeConnectionDetector.hpp"

#include "host/NativeHostIntegration.hpp"

#include <algorithm>

namespace tavrix {

NativeConnectionsResponse NativeConnectionDetector::connectionsResponse() const {
    // Only the detection tests of the integration are used; its other folders stay empty.
    const NativeHostIntegration integration(homeDirectory, {}, {}, applicationDirectories, executableSearchPaths);
    NativeConnectionsResponse response;
    for (const auto host : {NativeHostIntegration::Host::claude, NativeHostIntegration::Host::codex,
                            NativeHostIntegration::Host::antigravity}) {
        NativeConnectionInfo info;
        info.provider = std::string(NativeHostIntegration::rawValue(host));
        info.state = integration.installed(host) ? "detected_unverified" : "unavailable";
        info.auth_status = "unverified";
        response.connections.push_back(std::move(info));
    }
    return response;
}


std::vector<std::filesystem::path>
NativeConnectionDetector::defaultExecutableSearchPaths(const std::optional<std::string>& environmentPath,
                                                       const Environment& environment) {
    std::vector<std::filesystem::path> folders;
    const auto add = [&](const std::filesystem::path& folder) {
        if (folder.empty() || std::find(folders.begin(), folders.end(), folder) != folders.end()) return;
        folders.push_back(folder);
    };
    const auto path = environmentPath ? environmentPath : lookup(environment, "PATH");
    if (path) {
        std::size_t start = 0;
        while (start <= path->size()) {
            const auto colon = path->find(':', start);
            const auto end = colon == std::string::npos ? path->size() : colon;
            add(path->substr(start, end - start));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    add("/opt/homebrew/bin");
    add("/usr/local/bin");
    add("/usr/bin");
    if (const auto home = lookup(environment, "HOME"); home && !home->empty())
        add(std::filesystem::path(*home) / ".local" / "bin");
    return folders;
}

std::vector<std::filesystem::path>
NativeConnectionDetector::defaultExecutableSearchPaths(const std::optional<std::string>& environmentPath) {
    return defaultExecutableSearchPaths(environmentPath, processEnvironment());
}

} // namespace tavrix
