#include "runtime/dashboard/DashboardCommandSet.hpp"

#include "runtime/json/PlatformJSON.hpp"
#include "runtime/ports/NativeRunArchiveLinkAuditRuntime.hpp"
#include "runtime/python/NativeOwnedPythonRuntime.hpp"

#include <algorithm>
#include <system_error>

namespace tavrix {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view defaultSource = "app-shell-agent-console";

std::string sourceOrDefault(const std::optional<std::string>& source) {
    return source && !source->empty() ? *source : std::string(defaultSource);
}

} // namespace

CommandResult DashboardCommandSet::python(const std::vector<std::string>& arguments, const Environment& extra,
                                          const fs::path& directory, const std::optional<CommandLimits>& limits,
                                          const CancellationToken& token) const {
    if (std::find(arguments.begin(), arguments.end(), legacyModule) != arguments.end()) {
        throw CommandRunnerFailure::unsupportedManagedOperation("legacy_control_plane_not_owned");
    }
    const fs::path interpreter = NativeOwnedPythonRuntime::executable(paths_.projectRoot);
    std::vector<std::string> full{"-I", "-B"};
    full.insert(full.end(), arguments.begin(), arguments.end());
    Environment overrides{{std::string(AppPaths::projectRootEnvironmentKey), paths_.projectRoot.native()}};
    for (const auto& [name, value] : extra)
        overrides[name] = value;
    return CommandRunner::run(interpreter, full, overrides, directory, limits, token);
}

CommandResult DashboardCommandSet::runDashboardObservation() const {
    return python({paths_.rendererScript.native()}, {}, paths_.projectRoot, observationLimits);
}

NativeDashboardObservation DashboardCommandSet::readDashboardObservation(std::string_view expectedProjectID,
                                                                         WallTime now) const {
    const CommandResult result = runDashboardObservation();
    return NativeDashboardObservation::read(asBytes(result.standardOutput), expectedProjectID, now,
                                            maximumObservationAgeSeconds);
}

CommandResult DashboardCommandSet::runLaunchSession(const std::string& mode,
                                                    const std::optional<std::string>& sessionID,
                                                    const std::optional<std::string>& source) const {
    std::vector<std::string> arguments{
        "-m", std::string(legacyModule), "launch-session",        "--project-id",   "morlenn", "--mode",
        mode, "--entry-signal",          sourceOrDefault(source), "--record-state", "--json"};
    if (sessionID && !sessionID->empty()) {
        arguments.push_back("--session-id");
        arguments.push_back(*sessionID);
    }
    return python(arguments, {{"PYTHONPATH", paths_.controlPlaneRoot.native()}}, paths_.workspaceRoot, std::nullopt);
}

CommandResult DashboardCommandSet::runAgentMessage(const std::string& message,
                                                   const std::optional<std::string>& source) const {
    return python({"-m", std::string(legacyModule), "agent-message", "--message", message, "--source",
                   sourceOrDefault(source), "--record-state", "--json"},
                  {{"PYTHONPATH", paths_.controlPlaneRoot.native()}}, paths_.workspaceRoot, std::nullopt);
}

CommandResult DashboardCommandSet::runManagedOperation(const std::string& commandID,
                                                       const CancellationToken& token) const {
    const fs::path& workspace = paths_.workspaceRoot;
    const auto script = [&](const fs::path& base, const char* name) { return (base / "scripts" / name).native(); };
    if (commandID == "refresh-dashboard") {
        throw CommandRunnerFailure::unsupportedManagedOperation("legacy_html_renderer_not_owned");
    }
    if (commandID == "runtime-health-check") {
        return python({script(workspace, "runtime_health_check.py"), "--json"}, {}, workspace, std::nullopt, token);
    }
    if (commandID == "scan-pressure-guard") {
        return python({script(workspace, "scan_pressure_guard.py"), "--json"}, {}, workspace, std::nullopt, token);
    }
    if (commandID == "verify-port-registry") {
        return python({script(workspace, "verify_port_registry.py")}, {}, workspace, std::nullopt, token);
    }
    if (commandID == "verify-process-registry") {
        return python({script(workspace, "verify_process_registry.py")}, {}, workspace, std::nullopt, token);
    }
    if (commandID == "audit-run-archive-links") return nativeRunArchiveLinkAudit(token);
    if (commandID == "classify-worktree") return nativeWorktreeStatusAudit(token);
    if (commandID == "collect-project-interactions") {
        return python(
            {script(workspace, "collect_project_interaction_ledgers.py"), "--workspace-root", workspace.native()}, {},
            workspace, std::nullopt, token);
    }
    if (commandID == "app-shell-release-verifier") {
        return python({script(paths_.projectRoot, "verify_app_shell_release.py")}, {}, paths_.projectRoot, std::nullopt,
                      token);
    }
    throw CommandRunnerFailure::unsupportedManagedOperation(commandID);
}

CommandResult DashboardCommandSet::nativeRunArchiveLinkAudit(const CancellationToken& token) const {
    const fs::path runs = paths_.workspaceRoot / "runs";
    // The folder itself is not followed when it is a link.
    if (const auto status = fs::symlink_status(runs); !fs::is_directory(status)) {
        const auto error = fs::exists(status) ? std::errc::not_a_directory : std::errc::no_such_file_or_directory;
        throw fs::filesystem_error("runs folder", runs, std::make_error_code(error));
    }
    std::vector<fs::path> links;
    for (const auto& entry : fs::directory_iterator(runs)) {
        throwIfCancelled(token);
        if (entry.path().filename().native().starts_with(".")) continue;
        std::error_code error;
        if (entry.is_symlink(error) && !error) links.push_back(entry.path());
    }
    const auto packet = NativeRunArchiveLinkAuditRuntime::audit(paths_.workspaceRoot, links, {}, {}, {});
    return CommandResult{"native.run_archive_link_audit", {runs.native()}, 0, PlatformJSON::compactSorted(packet), ""};
}

CommandResult DashboardCommandSet::nativeWorktreeStatusAudit(const CancellationToken& token) const {
    namespace Audit = NativeWorktreeStatusAuditRuntime;
    const fs::path& root = paths_.workspaceRoot;
    const std::vector<std::string> arguments = Audit::statusArguments(root);
    nlohmann::json packet;
    std::string standardError;
    try {
        // A config read: exit 1 lists nothing; any other failure makes the status unsafe to run.
        const auto listing = [&](const std::vector<std::string>& readArguments) -> std::optional<Bytes> {
            RawCommandResult raw =
                CommandRunner::runRaw(git_, readArguments, Audit::gitEnvironment({}), root, std::nullopt, token);
            if (raw.exitCode == 1) return Bytes{};
            if (raw.exitCode == 0) return std::move(raw.standardOutput);
            standardError = CommandRunner::decodeReplacing(raw.standardError);
            return std::nullopt;
        };
        const auto filters = listing(Audit::filterConfigArguments(root));
        const auto submodules = filters ? listing(Audit::submoduleConfigArguments(root)) : std::nullopt;
        if (!submodules) {
            packet = Audit::unavailable(standardError);
        } else {
            const RawCommandResult raw = CommandRunner::runRaw(
                git_, arguments, Audit::gitEnvironment(Audit::filterOverrides(*filters)), root, std::nullopt, token);
            standardError = CommandRunner::decodeReplacing(raw.standardError);
            if (raw.exitCode != 0) {
                packet = Audit::unavailable(standardError);
            } else {
                packet = Audit::withUninspectedSubmodules(Audit::summarize(Audit::parsePorcelain(raw.standardOutput)),
                                                          Audit::populatedSubmodules(root, *submodules));
            }
        }
    } catch (const Error<CancellationError>&) {
        throw;
    } catch (const std::exception& error) {
        standardError = error.what();
        packet = Audit::unavailable(standardError);
    }
    return CommandResult{"native.worktree_status_audit", arguments, 0, PlatformJSON::compactSorted(packet),
                         standardError};
}

} // namespace tavrix
