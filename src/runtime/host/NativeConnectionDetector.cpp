/*
 * Reports which agent hosts look installed and, in the configured form, overlays which of them the
 * user wants observed. The plain connectionsResponse() asks the host integration about each host;
 * the overload starts from that result, adds evidence and rewrites states according to the
 * settings. The search path functions are static and build the folder list a caller can put into
 * executableSearchPaths.
 */
#include "runtime/host/NativeConnectionDetector.hpp"

#include "runtime/host/NativeHostIntegration.hpp"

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

NativeConnectionsResponse
NativeConnectionDetector::connectionsResponse(const std::optional<std::set<std::string>>& observedProviders) const {
    auto response = connectionsResponse();
    response.schema = std::string(NativeConnectionsResponse::observationSchema);
    response.operation = std::string(NativeConnectionsResponse::statusOperation);
    // One unsupported name makes the whole set unusable, so even its supported names end as
    // "configuration_unknown". An empty set remains known and disables every host.
    bool known = observedProviders.has_value();
    if (known) {
        for (const auto& name : *observedProviders) {
            const bool supported = std::any_of(response.connections.begin(), response.connections.end(),
                                               [&](const NativeConnectionInfo& info) { return info.provider == name; });
            known = known && supported;
        }
    }
    bool anyDetected = false;
    bool anyObserved = false;
    for (auto& info : response.connections) {
        // Must be read before the branches below overwrite the state, which is the only record of
        // the detection result here.
        const bool installed = info.state == "detected_unverified";
        info.source_evidence.push_back({"cli_path", installed, info.provider + " executable or application bundle"});
        if (!known) {
            info.state = "configuration_unknown";
            info.message = "The host observation settings are missing or invalid; nothing was observed.";
        } else if (!observedProviders->contains(info.provider)) {
            info.state = "disabled";
            info.message = "Observation of this host is turned off in the settings.";
        } else {
            anyObserved = true;
            anyDetected = anyDetected || installed;
            info.message = installed ? "Installation metadata found; authentication and runs are not verified."
                                     : "No installation metadata found.";
        }
    }
    // Tested in order of precedence. With only "codex" observed, the status is "detected" if it is
    // installed and "unavailable" if not, even when "claude" is installed; with an empty set it is
    // "disabled".
    response.status = !known        ? "configuration_unknown"
                      : anyDetected ? "detected"
                      : anyObserved ? "unavailable"
                                    : "disabled";
    return response;
}

std::vector<std::filesystem::path>
NativeConnectionDetector::defaultExecutableSearchPaths(const std::optional<std::string>& environmentPath,
                                                       const Environment& environment) {
    std::vector<std::filesystem::path> folders;
    const auto add = [&](const std::filesystem::path& folder) {
        // Paths are compared as written, without touching the disk, so two spellings or links to
        // one folder both stay.
        if (folder.empty() || std::find(folders.begin(), folders.end(), folder) != folders.end()) return;
        folders.push_back(folder);
    };
    // An argument that is present but empty still replaces PATH; only an absent one falls back to
    // the environment.
    const auto path = environmentPath ? environmentPath : lookup(environment, "PATH");
    if (path) {
        for (const std::string& folder : searchPathFolders(*path))
            add(folder);
    }
    // Added after the PATH entries so that the user's own order wins; a folder already listed
    // keeps its earlier place.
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
