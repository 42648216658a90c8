// The dashboard command set over a fixture checkout with a recording fake interpreter and a
// fake git: argument lists, working folders, environment, refusals and the two audits.
#include "runtime/dashboard/DashboardCommandSet.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/python/NativeOwnedPythonRuntime.hpp"
#include "support/OpenWatch.hpp"
#include "support/TestSandbox.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using JSON = nlohmann::json;

class DashboardCommands : public test::SandboxTest {
  protected:
    DashboardCommands() {
        workspace = fs::canonical(sandbox.work()) / "checkout";
        for (const char* marker :
             {"scripts/generate_tavrix_master_dashboard.py", "mcp/run_mcp.sh", "semantic/root_paths.py"})
            test::writeFile(workspace / marker, "#");
        record = fs::canonical(sandbox.work()) / "record";
        paths = AppPaths::resolve(workspace.native(), std::nullopt, false, fs::canonical(sandbox.work()) / "data",
                                  processEnvironment(), sandbox.work(), std::nullopt);
    }

    // The owned interpreter: records its arguments, folder and environment, then runs the
    // script it was given (a shell fixture) when there is one.
    void installInterpreter() {
        test::writeFile(workspace / ".venv/bin/python3",
                        "#!/bin/sh\n"
                        "{ for a in \"$@\"; do printf 'arg:%s\\n' \"$a\"; done; printf 'cwd:%s\\n' \"$(pwd)\"; "
                        "env | sed 's/^/env:/'; } > '" +
                            record.native() +
                            "'\n"
                            "if [ -f \"$3\" ]; then exec /bin/sh \"$3\"; fi\n",
                        0700);
    }

    // Lines of the record with the given prefix, prefix removed.
    std::vector<std::string> recorded(const std::string& prefix) const {
        std::vector<std::string> lines;
        std::istringstream stream(test::readFile(record));
        for (std::string line; std::getline(stream, line);) {
            if (line.starts_with(prefix)) lines.push_back(line.substr(prefix.size()));
        }
        return lines;
    }

    bool recordedVariable(const std::string& entry) const {
        const auto variables = recorded("env:");
        return std::find(variables.begin(), variables.end(), entry) != variables.end();
    }

    fs::path workspace;
    fs::path record;
    AppPaths paths;
};

// A managed script runs the owned interpreter isolated, in the workspace, with the project root.
TEST_F(DashboardCommands, ManagedOperationArguments) {
    installInterpreter();
    const DashboardCommandSet commands(paths);
    const auto result = commands.runManagedOperation("runtime-health-check");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(recorded("arg:"), (std::vector<std::string>{
                                    "-I", "-B", (workspace / "scripts/runtime_health_check.py").native(), "--json"}));
    EXPECT_EQ(recorded("cwd:"), std::vector<std::string>{workspace.native()});
    EXPECT_TRUE(recordedVariable("TAVRIX_PROJECT_ROOT=" + workspace.native()));
    EXPECT_TRUE(recordedVariable("PYTHONDONTWRITEBYTECODE=1"));

    (void)commands.runManagedOperation("collect-project-interactions");
    EXPECT_EQ(recorded("arg:"), (std::vector<std::string>{
                                    "-I", "-B", (workspace / "scripts/collect_project_interaction_ledgers.py").native(),
                                    "--workspace-root", workspace.native()}));
}

// Refusals: unknown or miscased identifiers, the legacy renderer and the legacy control plane,
// none of which starts a process (the legacy ones need no interpreter at all).
TEST_F(DashboardCommands, Refusals) {
    const DashboardCommandSet commands(paths);
    EXPECT_THROW_MESSAGE((void)commands.runManagedOperation("Runtime-Health-Check"),
                         CommandRunnerError::unsupportedManagedOperation,
                         "Unsupported managed operation: Runtime-Health-Check");
    EXPECT_THROW_MESSAGE((void)commands.runLaunchSession("interactive", "s-1", std::nullopt),
                         CommandRunnerError::unsupportedManagedOperation,
                         "Unsupported managed operation: legacy_control_plane_not_owned");
    EXPECT_THROW_MESSAGE((void)commands.runAgentMessage("hello", "page"),
                         CommandRunnerError::unsupportedManagedOperation,
                         "Unsupported managed operation: legacy_control_plane_not_owned");
    installInterpreter();
    try {
        (void)commands.runManagedOperation("refresh-dashboard");
        ADD_FAILURE() << "no refusal";
    } catch (const CommandRunnerFailure& failure) {
        EXPECT_EQ(failure.operation(), "legacy_html_renderer_not_owned");
    }
    EXPECT_FALSE(fs::exists(record));
    // Without an interpreter a script operation fails before any process.
    fs::remove(workspace / ".venv/bin/python3");
    EXPECT_THROW_CASE((void)commands.runManagedOperation("verify-port-registry"),
                      NativeOwnedPythonRuntime::Failure::unavailable);
}

// A script that exits non-zero is a nonZeroExit carrying its output.
TEST_F(DashboardCommands, ScriptFailure) {
    installInterpreter();
    test::writeFile(workspace / "scripts/verify_process_registry.py", "echo broken >&2; exit 2\n");
    try {
        (void)DashboardCommandSet(paths).runManagedOperation("verify-process-registry");
        ADD_FAILURE() << "no error";
    } catch (const CommandRunnerFailure& failure) {
        ASSERT_TRUE(failure.result());
        EXPECT_EQ(failure.result()->exitCode, 2);
        EXPECT_EQ(failure.result()->standardError, "broken\n");
    }
}

JSON validEnvelope() {
    JSON verbs = JSON::object();
    for (const char* verb : {"govern", "memorize", "orchestrate", "observe", "intercept", "represent", "expose"})
        verbs[verb] = {{"keyword_count", 0}, {"execution_status", "unverified"}, {"effect_verified", false}};
    JSON gates = JSON::object();
    for (const char* gate : {"1", "2", "3", "4"})
        gates[gate] = {{"status", "unverified"}, {"sequence_verified", false}};
    const JSON document = {
        {"schema", "tavrix.dashboard_observation.v1"},
        {"project_id", "tavrix"},
        {"reason", "r"},
        {"observed_at_utc", iso8601::format(std::chrono::system_clock::now())},
        {"evidence",
         {{"project_attribution_verified", false},
          {"health_verified", false},
          {"provider_runtime_proven", false},
          {"policy_scope", "local_log_counts_only"},
          {"source_status", JSON::object()},
          {"observation_status", "unobserved"},
          {"policy_evaluation_verified", false},
          {"observed_alert_grade", "none"}}},
        {"local_policy",
         {{"grade", "unverified"},
          {"evaluation_verified", false},
          {"scope", "local_log_counts_only"},
          {"observed_alert_grade", "none"}}},
        {"counts",
         {{"session_candidates", 0}, {"log_steps", 0}, {"known_safe_cues", 0}, {"pending_healing_records", 0}}},
        {"count_scope", "local_log_counts_not_actions_or_live_sessions"},
        {"seven_verbs", verbs},
        {"four_gates", gates},
        {"gates_pass_ratio", "UNVERIFIED"},
        {"service_health", "unverified"},
        {"authentication_status", "not_probed"},
        {"live_session_status", "unverified"},
        {"host_delivery_status", "unverified"},
        {"visual", {{"status", "awaiting_visual_authoring"}, {"emitted", false}, {"visual_audit_verified", false}}},
        {"health_verified", false},
        {"provider_runtime_proven", false},
        {"project_attribution_verified", false},
        {"action_executed", false},
        {"effect_verified", false},
        {"instruction_is_grant", false}};
    const std::string canonical = PlatformJSON::compactSorted(document);
    return {{"observation", document}, {"sha256", sha256Hex(canonical)}, {"canonical_json", canonical}};
}

// The observation command runs the renderer in the project root within its bounds; its output
// is read as an observation; a flood on standard error is refused even with valid output.
TEST_F(DashboardCommands, Observation) {
    installInterpreter();
    EXPECT_EQ(DashboardCommandSet::observationLimits.maxSeconds, 10);
    EXPECT_EQ(DashboardCommandSet::observationLimits.maxStdoutBytes, 4'194'304);
    EXPECT_EQ(DashboardCommandSet::observationLimits.maxStderrBytes, 65'536);
    const fs::path envelopeFile = sandbox.work() / "envelope.json";
    test::writeFile(envelopeFile, validEnvelope().dump());
    test::writeFile(paths.rendererScript, "cat '" + envelopeFile.native() + "'\n");
    const DashboardCommandSet commands(paths);
    const auto observation = commands.readDashboardObservation("tavrix");
    EXPECT_EQ(observation.localPolicyGrade, "unverified");
    EXPECT_EQ(recorded("arg:"), (std::vector<std::string>{"-I", "-B", paths.rendererScript.native()}));
    EXPECT_EQ(recorded("cwd:"), std::vector<std::string>{workspace.native()});
    EXPECT_THROW_CASE((void)commands.readDashboardObservation("other"),
                      NativeDashboardObservation::Failure::projectMismatch);

    test::writeFile(paths.rendererScript, "cat '" + envelopeFile.native() + "'\nhead -c 65537 /dev/zero >&2\n");
    EXPECT_THROW_CASE((void)commands.readDashboardObservation("tavrix"), BoundedCommandError::stderrLimit);
    test::writeFile(paths.rendererScript, "head -c 65536 /dev/zero >&2\ncat '" + envelopeFile.native() + "'\n");
    EXPECT_NO_THROW((void)commands.readDashboardObservation("tavrix"));
}

// An observation that runs past its ten seconds is stopped and reported as such (this test
// waits those ten seconds: the limit is the command set's own, not a parameter).
TEST_F(DashboardCommands, ObservationPastItsTimeLimit) {
    installInterpreter();
    test::writeFile(paths.rendererScript, "sleep 11\n");
    const DashboardCommandSet commands(paths);
    EXPECT_THROW_CASE((void)commands.readDashboardObservation("tavrix"), BoundedCommandError::timeout);
}

// A git status that does not end is stopped by the token of the managed operation that runs it,
// and ends with the cancellation error rather than as an unavailable status.
TEST_F(DashboardCommands, WorktreeAuditEndsWithTheToken) {
    const fs::path git = sandbox.work() / "git";
    test::writeFile(git, "#!/bin/sh\nexec sleep 60\n", 0700);
    std::stop_source source;
    std::jthread canceller([&source] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        source.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW_CASE(
        (void)DashboardCommandSet(paths, git).runManagedOperation("classify-worktree", source.get_token()),
        CancellationError::cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

// git gets exactly its arguments and the audit's read-only environment (no descent into
// submodules); its empty status becomes the summary packet.
TEST_F(DashboardCommands, WorktreeAuditWithFakeGit) {
    const fs::path git = sandbox.work() / "git";
    // It answers the work tree read with the folder it was pointed at, as a checkout's git does.
    test::writeFile(git,
                    "#!/bin/sh\n"
                    "{ for a in \"$@\"; do printf 'arg:%s\\n' \"$a\"; done; env | sed 's/^/env:/'; } > '" +
                        record.native() +
                        "'\n"
                        "if [ \"$3\" = rev-parse ]; then printf '%s\\n%s/.git\\n%s/.git\\n' \"$2\" \"$2\" \"$2\"; fi\n",
                    0700);
    const auto result = DashboardCommandSet(paths, git).nativeWorktreeStatusAudit();
    const std::vector<std::string> arguments{
        "-C", workspace.native(),      "--no-optional-locks",    "status", "--porcelain=v1",
        "-z", "--untracked-files=all", "--ignore-submodules=all"};
    EXPECT_EQ(recorded("arg:"), arguments);
    EXPECT_EQ(result.arguments, arguments);
    EXPECT_EQ(result.executable, "native.worktree_status_audit");
    EXPECT_EQ(result.exitCode, 0);
    for (const char* entry :
         {"GIT_OPTIONAL_LOCKS=0", "GIT_CONFIG_COUNT=7", "GIT_CONFIG_KEY_0=core.fsmonitor", "GIT_CONFIG_VALUE_0=false",
          "GIT_CONFIG_KEY_2=submodule.recurse", "GIT_CONFIG_VALUE_2=false", "GIT_CONFIG_KEY_3=diff.ignoreSubmodules",
          "GIT_CONFIG_VALUE_3=all", "GIT_CONFIG_NOSYSTEM=1", "PATH=/usr/bin:/bin"}) {
        EXPECT_TRUE(recordedVariable(entry)) << entry;
    }
    const auto packet = JSON::parse(result.standardOutput);
    EXPECT_EQ(packet.at("schema"), "tavrix.worktree_status_audit.v1");
    EXPECT_NE(packet.at("status"), "unavailable");
    EXPECT_EQ(result.standardOutput, PlatformJSON::compactSorted(packet));

    // Output git could not have written is reported as unavailable, still with exit code 0.
    test::writeFile(git, "#!/bin/sh\nprintf 'XY'\n", 0700);
    const auto broken = JSON::parse(DashboardCommandSet(paths, git).nativeWorktreeStatusAudit().standardOutput);
    EXPECT_EQ(broken.at("status"), "unavailable");
    // A git that cannot be started: exit code 0, the error as standard error.
    const auto missing = DashboardCommandSet(paths, sandbox.work() / "no-git").nativeWorktreeStatusAudit();
    EXPECT_EQ(missing.exitCode, 0);
    EXPECT_FALSE(missing.standardError.empty());
    EXPECT_EQ(JSON::parse(missing.standardOutput).at("status"), "unavailable");
}

// What the processes `body` starts and waits for cost, measured in a child process of its own
// (so that no earlier process of the test counts): the largest resident size of any of them, in
// KiB, and their processor time together, in seconds.
struct ChildCost {
    long peakKiB = -1;
    double processorSeconds = -1;
};
ChildCost childCost(const std::function<void()>& body) {
    int pipe[2];
    if (::pipe(pipe) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        body();
        struct rusage usage {};
        ::getrusage(RUSAGE_CHILDREN, &usage);
        const ChildCost cost{usage.ru_maxrss,
                             static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6};
        (void)!::write(pipe[1], &cost, sizeof cost);
        ::_exit(0);
    }
    ::close(pipe[1]);
    ChildCost cost;
    if (::read(pipe[0], &cost, sizeof cost) != static_cast<ssize_t>(sizeof cost)) cost = {};
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return cost;
}

// The audit answers for the checkout it was given and for nothing else, and never waits without
// end, whether the dashboard runs it or the audit runs git itself. Rows over a real checkout: a
// core.worktree that names a folder outside it (git would list that folder's files as the
// checkout's), a .git file and a .git link naming a repository outside it (the answer would be that
// repository's), a populated submodule that .gitmodules does not name (the status does not enter
// it, so the document must say so), an excludes file the config names outside the checkout, 1 GiB
// large (git would read it whole: the audit's git stays small), an attributes file it names
// outside (never opened), a .git/info/exclude that is a FIFO (git waits on it for good), a
// commondir and an alternates file naming another repository's folders (the answer would be that
// repository's), and an include or includeIf in the config naming a 1 GiB file outside (every
// git run would read it whole: no git runs past the include read, which reads only the config).
TEST_F(DashboardCommands, WorktreeAuditAnswersOnlyForItsCheckout) {
    namespace Audit = NativeWorktreeStatusAuditRuntime;
    const auto sh = [](const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; };
    const std::string git = "git -C '" + workspace.native() + "' ";
    const fs::path outside = fs::canonical(sandbox.work()) / "outside";
    const auto otherRepository = [&] {
        sh("git init -q '" + (outside / "other").native() + "'");
        test::writeFile(outside / "other" / "theirs.txt", "x");
        sh("git -C '" + (outside / "other").native() + "' add theirs.txt && git -C '" + (outside / "other").native() +
           "' -c user.name=t -c user.email=t@t commit -q -m theirs");
    };
    const auto outsideGitFolder = [&](const JSON& packet) {
        EXPECT_EQ(packet.value("status", ""), "unavailable");
        EXPECT_EQ(packet.value("detail", ""), Audit::otherGitFolderDetail);
        EXPECT_EQ(packet.value("review_required", false), true);
    };
    std::optional<test::OpenWatch> attributesWatch;
    const struct Row {
        const char* label;
        std::function<void()> plant;
        std::function<void(const JSON&)> check;
        std::function<void()> after = {}; // once both runs are done
    } rows[] = {
        {"core.worktree names a folder outside the checkout",
         [&] {
             test::writeFile(outside / "theirs.txt", "x");
             sh(git + "config core.worktree '" + outside.native() + "'");
         },
         [&](const JSON& packet) {
             EXPECT_EQ(packet.value("status", ""), "unavailable");
             EXPECT_EQ(packet.value("detail", ""), Audit::otherWorkTreeDetail);
             EXPECT_EQ(packet.dump().find("theirs.txt"), std::string::npos);
         }},
        {"a populated submodule .gitmodules does not name",
         [&] {
             sh("git init -q '" + (workspace / "vendor" / "lib").native() + "'");
             test::writeFile(workspace / "vendor" / "lib" / "a.txt", "a");
             sh("git -C '" + (workspace / "vendor" / "lib").native() + "' add a.txt && git -C '" +
                (workspace / "vendor" / "lib").native() + "' -c user.name=t -c user.email=t@t commit -q -m a");
             sh(git + "add vendor/lib 2>/dev/null && " + git + "add scripts mcp semantic && " + git +
                "-c user.name=t -c user.email=t@t commit -q -m c");
         },
         [&](const JSON& packet) {
             EXPECT_EQ(packet.value("status", ""), "ok");
             EXPECT_EQ(packet.value("entry_count", -1), 0) << packet.dump();
             EXPECT_EQ(packet.value("review_required", false), true);
             EXPECT_EQ(packet.value("submodules_inspected", true), false);
             EXPECT_EQ(packet.value("uninspected_submodules", JSON::array()), JSON::array({"vendor/lib"}));
         }},
        {"a .git file naming a repository outside",
         [&] {
             otherRepository();
             test::removeTree(workspace / ".git");
             test::writeFile(workspace / ".git", "gitdir: " + (outside / "other" / ".git").native() + "\n");
         },
         outsideGitFolder},
        {"a .git link to a repository outside",
         [&] {
             otherRepository();
             test::removeTree(workspace / ".git");
             fs::create_directory_symlink(outside / "other" / ".git", workspace / ".git");
         },
         outsideGitFolder},
        {"core.excludesFile names a 1 GiB file outside",
         [&] {
             test::writeFile(outside / "excludes", "");
             fs::resize_file(outside / "excludes", std::uintmax_t{1} << 30);
             sh(git + "config core.excludesFile '" + (outside / "excludes").native() + "'");
         },
         [&](const JSON& packet) { EXPECT_EQ(packet.value("status", ""), "ok") << packet.dump(); },
         [&] {
             const long peak = childCost([&] { (void)Audit::auditWorkspace(workspace); }).peakKiB;
             EXPECT_GT(peak, 0);
             EXPECT_LT(peak, 64 * 1024) << "git read the excludes file";
         }},
        {"core.attributesFile names a file outside",
         [&] {
             // Committed files with a new mtime: git hashes them again and asks their attributes.
             sh(git + "add scripts mcp semantic && " + git + "-c user.name=t -c user.email=t@t commit -q -m c");
             sh("touch -d '2001-01-01 00:00:00' '" + (workspace / "mcp" / "run_mcp.sh").native() + "'");
             test::writeFile(outside / "attributes", "* diff=mark\n");
             sh(git + "config core.attributesFile '" + (outside / "attributes").native() + "'");
             attributesWatch.emplace(std::vector<fs::path>{outside / "attributes"});
         },
         [&](const JSON& packet) { EXPECT_EQ(packet.value("status", ""), "ok") << packet.dump(); },
         [&] {
             EXPECT_EQ(attributesWatch->touched(), std::vector<std::string>{});
             // A plain git status of the same checkout opens it: the row is live.
             (void)std::system(
                 ("env -i PATH=/usr/bin:/bin HOME=/nonexistent " + git + "status >/dev/null 2>&1").c_str());
             EXPECT_FALSE(attributesWatch->touched().empty());
             attributesWatch.reset();
         }},
        {"a commondir naming a git folder outside",
         [&] {
             otherRepository();
             test::removeTree(workspace / ".git");
             test::writeFile(workspace / ".git" / "HEAD", "ref: refs/heads/main\n");
             test::writeFile(workspace / ".git" / "index", "");
             test::writeFile(workspace / ".git" / "commondir", (outside / "other" / ".git").native() + "\n");
         },
         [&](const JSON& packet) {
             EXPECT_EQ(packet.value("status", ""), "unavailable");
             EXPECT_EQ(packet.value("detail", ""), Audit::otherCommonFolderDetail);
             EXPECT_EQ(packet.dump().find("theirs.txt"), std::string::npos);
         }},
        {"alternates naming another repository's objects",
         [&] {
             otherRepository();
             test::writeFile(workspace / ".git" / "objects" / "info" / "alternates",
                             (outside / "other" / ".git" / "objects").native() + "\n");
         },
         [&](const JSON& packet) {
             EXPECT_EQ(packet.value("status", ""), "unavailable");
             EXPECT_EQ(packet.value("detail", ""), Audit::alternatesDetail);
         }},
        {"an include naming a 1 GiB file outside",
         [&] {
             test::writeFile(outside / "big.config", "");
             fs::resize_file(outside / "big.config", std::uintmax_t{1} << 30);
             sh(git + "config include.path '" + (outside / "big.config").native() + "'");
         },
         [&](const JSON& packet) {
             EXPECT_EQ(packet.value("status", ""), "unavailable");
             EXPECT_EQ(packet.value("detail", ""), Audit::includeDetail);
         },
         [&] {
             const auto cost = childCost([&] { (void)Audit::auditWorkspace(workspace); });
             EXPECT_GT(cost.peakKiB, 0);
             EXPECT_LT(cost.peakKiB, 64 * 1024) << "git read the included file";
             EXPECT_LT(cost.processorSeconds, 1.0) << "git read the included file";
         }},
        {"an includeIf naming a file outside",
         [&] {
             test::writeFile(outside / "conditional.config", "[core]\n\tfsmonitor = true\n");
             sh(git + "config 'includeIf.gitdir:/.path' '" + (outside / "conditional.config").native() + "'");
         },
         [&](const JSON& packet) {
             EXPECT_EQ(packet.value("status", ""), "unavailable");
             EXPECT_EQ(packet.value("detail", ""), Audit::includeDetail);
         }},
        {".git/info/exclude is a FIFO",
         [&] {
             fs::remove(workspace / ".git" / "info" / "exclude");
             ASSERT_EQ(::mkfifo((workspace / ".git" / "info" / "exclude").c_str(), 0600), 0);
         },
         [&](const JSON& packet) {
             EXPECT_EQ(packet.value("status", ""), "unavailable");
             EXPECT_EQ(packet.value("detail", ""), Audit::timeLimitDetail);
         }},
    };
    // A bound short enough for the FIFO's row; a watchdog turns a run that would wait for good
    // into a cancelled one, so that it fails instead of hanging.
    const std::chrono::seconds limit{3};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::error_code ignored;
        fs::remove(workspace / ".git", ignored); // a file or a link
        test::removeTree(workspace / ".git");
        test::removeTree(workspace / "vendor");
        test::removeTree(outside);
        sh("git init -q '" + workspace.native() + "'");
        row.plant();
        std::stop_source watchdog;
        std::jthread guard([&watchdog](std::stop_token stop) {
            for (int i = 0; i < 600 && !stop.stop_requested(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!stop.stop_requested()) watchdog.request_stop();
        });
        const auto result =
            DashboardCommandSet(paths, Audit::systemGit, limit).nativeWorktreeStatusAudit(watchdog.get_token());
        guard.request_stop();
        const JSON dashboard = JSON::parse(result.standardOutput);
        {
            SCOPED_TRACE("the dashboard's command");
            row.check(dashboard);
        }
        {
            SCOPED_TRACE("the audit's own run");
            row.check(Audit::auditWorkspace(workspace, Audit::systemGit, limit));
        }
        if (row.after) row.after();
    }
}

// The real git on a folder that is no checkout: an unavailable packet carrying git's error.
TEST_F(DashboardCommands, WorktreeAuditOutsideCheckout) {
    const auto result = DashboardCommandSet(paths).nativeWorktreeStatusAudit();
    EXPECT_EQ(result.exitCode, 0);
    const auto packet = JSON::parse(result.standardOutput);
    EXPECT_EQ(packet.at("status"), "unavailable");
    EXPECT_NE(result.standardError.find("not a git repository"), std::string::npos) << result.standardError;
    EXPECT_EQ(packet.at("detail"), result.standardError);
}

// The run archive audit passes exactly the visible links of the runs folder; no folder, no audit.
TEST_F(DashboardCommands, RunArchiveAudit) {
    const DashboardCommandSet commands(paths);
    EXPECT_THROW((void)commands.nativeRunArchiveLinkAudit(), fs::filesystem_error);

    const fs::path runs = workspace / "runs";
    test::makeDirectory(runs);
    test::makeDirectory(workspace / "archive" / "one");
    fs::create_symlink("../archive/one", runs / "run-1");
    fs::create_symlink("../archive/gone", runs / "run-2");
    fs::create_symlink("../archive/one", runs / ".hidden");
    test::writeFile(runs / "notes.txt", "x");
    const auto result = commands.nativeRunArchiveLinkAudit();
    EXPECT_EQ(result.executable, "native.run_archive_link_audit");
    EXPECT_EQ(result.arguments, std::vector<std::string>{runs.native()});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.standardError.empty());
    const auto packet = JSON::parse(result.standardOutput);
    EXPECT_EQ(result.standardOutput, PlatformJSON::compactSorted(packet));
    EXPECT_EQ(packet.at("symlink_run_handle_count"), 2);
    std::set<std::string> relative;
    for (const auto& link : packet.at("links"))
        relative.insert(link.at("relative_path"));
    EXPECT_EQ(relative, (std::set<std::string>{"runs/run-1", "runs/run-2"}));
    EXPECT_EQ(packet.at("status"), "fail");
    EXPECT_EQ(commands.runManagedOperation("audit-run-archive-links"), result);

    // A runs folder that is itself a link is not followed.
    fs::remove_all(runs);
    fs::create_symlink(workspace / "archive", runs);
    EXPECT_THROW((void)commands.nativeRunArchiveLinkAudit(), fs::filesystem_error);
}

} // namespace
} // namespace tavrix
