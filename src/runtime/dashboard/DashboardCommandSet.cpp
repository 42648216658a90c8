/*
 * Answers a dashboard request as a command result by one of two routes. Script requests go through
 * python(), which puts the interpreter flags and the project root variable in place and hands over
 * to CommandRunner::run, so a script's non-zero exit arrives as an exception. The two audits are
 * answered in this process: one lists the links itself, the other gives the audit a callback that
 * runs git through runRaw, and both pack a JSON document into a result with exit code 0. The
 * methods are const and share just the paths, the git path and the git time limit set by the
 * constructor.
 */
#include "runtime/dashboard/DashboardCommandSet.hpp"

#include "runtime/json/PlatformJSON.hpp"
#include "runtime/ports/NativeRunArchiveLinkAuditRuntime.hpp"
#include "runtime/python/NativeOwnedPythonRuntime.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <variant>

namespace tavrix {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view defaultSource = "app-shell-agent-console";

// An empty string counts as no source: nullopt and "" both give the default text.
std::string sourceOrDefault(const std::optional<std::string>& source) {
    return source && !source->empty() ? *source : std::string(defaultSource);
}

} // namespace

CommandResult DashboardCommandSet::python(const std::vector<std::string>& arguments, const Environment& extra,
                                          const fs::path& directory, const std::optional<CommandLimits>& limits,
                                          const CancellationToken& token) const {
    // The match is on a whole argument at any position, so "-m" followed by the module name is
    // caught, while a longer text that merely contains the name is not.
    if (std::find(arguments.begin(), arguments.end(), legacyModule) != arguments.end()) {
        throw CommandRunnerFailure::unsupportedManagedOperation("legacy_control_plane_not_owned");
    }
    const fs::path interpreter = NativeOwnedPythonRuntime::executable(paths_.projectRoot);
    // Interpreter options have to stand before the script or "-m", since Python hands what follows
    // those to the program. Isolated mode ignores PYTHON* variables, including the no-bytecode one
    // CommandRunner sets, so -B has to ask for it again.
    std::vector<std::string> full{"-I", "-B"};
    full.insert(full.end(), arguments.begin(), arguments.end());
    Environment overrides{{std::string(AppPaths::projectRootEnvironmentKey), paths_.projectRoot.native()}};
    // Written after the project root, so an entry of the same name in `extra` replaces it.
    for (const auto& [name, value] : extra)
        overrides[name] = value;
    return CommandRunner::run(interpreter, full, overrides, directory, limits, token);
}

CommandResult DashboardCommandSet::runDashboardObservation() const {
    return python({paths_.rendererScript.native()}, {}, paths_.projectRoot, observationLimits);
}

NativeDashboardObservation DashboardCommandSet::readDashboardObservation(std::string_view expectedProjectID,
                                                                         WallTime now) const {
    // A script that exits non-zero or passes a limit throws here, so read() gets the output of a
    // run that ended with 0.
    const CommandResult result = runDashboardObservation();
    return NativeDashboardObservation::read(asBytes(result.standardOutput), expectedProjectID, now,
                                            maximumObservationAgeSeconds);
}

CommandResult DashboardCommandSet::runLaunchSession(const std::string& mode,
                                                    const std::optional<std::string>& sessionID,
                                                    const std::optional<std::string>& source) const {
    // python() finds legacyModule in this list and throws, so neither the session ID appended
    // below nor PYTHONPATH reaches a child.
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
    // Refused in python() for the same reason as the session launch.
    return python({"-m", std::string(legacyModule), "agent-message", "--message", message, "--source",
                   sourceOrDefault(source), "--record-state", "--json"},
                  {{"PYTHONPATH", paths_.controlPlaneRoot.native()}}, paths_.workspaceRoot, std::nullopt);
}

CommandResult DashboardCommandSet::runManagedOperation(const std::string& commandID,
                                                       const CancellationToken& token) const {
    const fs::path& workspace = paths_.workspaceRoot;
    // Builds <base>/scripts/<name>. The name is a literal at each call below, so commandID picks a
    // branch and never becomes part of a path.
    const auto script = [&](const fs::path& base, const char* name) { return (base / "scripts" / name).native(); };
    // Has a branch of its own so that the payload gives the reason; the last line would give the
    // identifier.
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
    // Script and working directory both come from the project root here, where the other scripts
    // use the workspace.
    if (commandID == "app-shell-release-verifier") {
        return python({script(paths_.projectRoot, "verify_app_shell_release.py")}, {}, paths_.projectRoot, std::nullopt,
                      token);
    }
    // Also reached by an empty identifier or one that differs in case.
    throw CommandRunnerFailure::unsupportedManagedOperation(commandID);
}

CommandResult DashboardCommandSet::nativeRunArchiveLinkAudit(const CancellationToken& token) const {
    const fs::path runs = paths_.workspaceRoot / "runs";
    // The folder itself is not followed when it is a link.
    if (const auto status = fs::symlink_status(runs); !fs::is_directory(status)) {
        // symlink_status describes the link itself, so a linked runs folder exists without being a
        // directory and gives not_a_directory; a missing one gives no_such_file_or_directory.
        const auto error = fs::exists(status) ? std::errc::not_a_directory : std::errc::no_such_file_or_directory;
        throw fs::filesystem_error("runs folder", runs, std::make_error_code(error));
    }
    std::vector<fs::path> links;
    // Looks at direct entries alone, in an order the library leaves unspecified. A folder that
    // cannot be opened throws from the iterator.
    for (const auto& entry : fs::directory_iterator(runs)) {
        throwIfCancelled(token);
        if (entry.path().filename().native().starts_with(".")) continue;
        // With an error code the query does not throw: an entry whose type cannot be read is left
        // out and the listing goes on.
        std::error_code error;
        if (entry.is_symlink(error) && !error) links.push_back(entry.path());
    }
    const auto packet = NativeRunArchiveLinkAuditRuntime::audit(paths_.workspaceRoot, links, {}, {}, {});
    return CommandResult{"native.run_archive_link_audit", {runs.native()}, 0, PlatformJSON::compactSorted(packet), ""};
}

CommandResult DashboardCommandSet::nativeWorktreeStatusAudit(const CancellationToken& token) const {
    namespace Audit = NativeWorktreeStatusAuditRuntime;
    const fs::path& root = paths_.workspaceRoot;
    // Only reported in the result; the callback below runs whatever arguments the audit passes to
    // it.
    const std::vector<std::string> arguments = Audit::statusArguments(root);
    // Every git run of the audit within what is left of its time limit and within its output
    // bound, as the audit itself runs git; the token still ends a run at once.
    const auto deadline = std::chrono::steady_clock::now() + gitTimeLimit_;
    // Answers with a GitAnswer for a run that ended and with an "unavailable" document for one
    // stopped by a bound. It captures locals by reference, so it must not be kept beyond this
    // call.
    const Audit::GitRunner run = [&](const std::vector<std::string>& gitArguments, const Environment& environment,
                                     std::int64_t outputLimit) -> std::variant<Audit::GitAnswer, nlohmann::json> {
        // The deadline is shared by the runs: with 10 s in total, a first run of 4 s leaves the
        // next one 6 s.
        const std::chrono::duration<double> left = deadline - std::chrono::steady_clock::now();
        // Nothing is started once the time is used up; CommandLimits also requires a value above
        // 0.
        if (left.count() <= 0) return Audit::unavailable(Audit::timeLimitDetail);
        // Capped because CommandLimits allows at most 300 s: with 400 s left, this run gets 300.
        const CommandLimits limits{std::min(left.count(), CommandLimits::maximumSeconds), outputLimit,
                                   Audit::gitOutputLimitBytes};
        try {
            // runRaw, not run: a non-zero git exit must reach the audit as data with its undecoded
            // bytes, not as an exception.
            RawCommandResult raw = CommandRunner::runRaw(git_, gitArguments, environment, root, limits, token);
            return Audit::GitAnswer{raw.exitCode, std::move(raw.standardOutput), std::move(raw.standardError)};
        } catch (const Error<BoundedCommandError>& bound) {
            if (bound.code() == BoundedCommandError::timeout) return Audit::unavailable(Audit::timeLimitDetail);
            if (bound.code() == BoundedCommandError::stdoutLimit || bound.code() == BoundedCommandError::stderrLimit) {
                return Audit::unavailable(Audit::outputLimitDetail);
            }
            // The remaining cases, invalidLimits and pipeRead, are not answers about the work tree
            // and travel on as exceptions.
            throw;
        }
    };
    nlohmann::json packet;
    std::string standardError;
    try {
        auto outcome = Audit::audit(root, run);
        packet = std::move(outcome.document);
        // git's own error text comes first; the packet's detail stands in only when the audit is
        // unavailable and git wrote nothing. value() throws on a packet that is not an object,
        // which the general handler below turns into an unavailable packet.
        standardError = packet.value("status", "") == "unavailable" && outcome.errorOutput.empty()
                            ? packet.value("detail", "")
                            : CommandRunner::decodeReplacing(outcome.errorOutput);
    } catch (const Error<CancellationError>&) {
        // Handled ahead of the general case, so that a cancelled audit ends the call and is not
        // reported as an unavailable packet.
        throw;
    } catch (const std::exception& error) {
        standardError = error.what();
        packet = Audit::unavailable(standardError);
    }
    return CommandResult{"native.worktree_status_audit", arguments, 0, PlatformJSON::compactSorted(packet),
                         standardError};
}

} // namespace tavrix
