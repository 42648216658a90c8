// The system process driver against small fake provider scripts in temp search folders.
#include "runtime/broker/NativeSystemTaskExecutionProcessDriver.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "support/LeftOutRows.hpp"
#include "support/TestSandbox.hpp"

#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace tavrix {
namespace {

using namespace std::chrono_literals;
using test::writeFile;

bool processGone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

class ProcessDriverTest : public test::SandboxTest {
  protected:
    std::filesystem::path bin() const { return sandbox.work() / "bin"; }

    // Writes an executable fake provider script into the search folder. The child's PATH
    // holds only the search folders, so scripts name their tools by absolute path.
    std::filesystem::path fake(const std::string& name, const std::string& body) {
        const auto path = bin() / name;
        writeFile(path, "#!/bin/sh\n" + body + "\n", 0700);
        return path;
    }

    NativeSystemTaskExecutionProcessDriver driver(std::optional<Environment> environment = std::nullopt) {
        return NativeSystemTaskExecutionProcessDriver({sandbox.work() / "empty", bin()}, std::move(environment));
    }

    static NativeTaskExecutionLimits limits(std::int64_t timeout = 60, std::int64_t out = 65536,
                                            std::int64_t err = 65536) {
        return {timeout, out, err};
    }

    // Polls snapshots until the child is no longer running (generous bound for loaded machines).
    static NativeTaskExecutionProcessSnapshot untilStopped(NativeTaskExecutionProcess& process) {
        const auto end = std::chrono::steady_clock::now() + 30s;
        auto snapshot = process.snapshot();
        while (snapshot.isRunning && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(20ms);
            snapshot = process.snapshot();
        }
        return snapshot;
    }

    // Polls until standard output holds `text`.
    static void untilOutput(NativeTaskExecutionProcess& process, const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            const auto snapshot = process.snapshot();
            if (toString(snapshot.stdout_).find(text) != std::string::npos) return;
            std::this_thread::sleep_for(10ms);
        }
        FAIL() << "no output " << text;
    }
};

// Only provider names are looked up, in search-folder order, and only executable regular files count.
TEST_F(ProcessDriverTest, ResolvesOnlyProviderExecutables) {
    const auto codex = fake("codex", "exit 0");
    fake("bash", "exit 0");
    writeFile(bin() / "claude", "not executable", 0600);
    auto subject = driver();
    EXPECT_EQ(subject.resolve("codex"), codex);
    EXPECT_EQ(subject.resolve("bash"), std::nullopt);
    EXPECT_EQ(subject.resolve("claude"), std::nullopt);
    EXPECT_EQ(subject.resolve("gemini"), std::nullopt);
    EXPECT_EQ(subject.resolve("../bin/codex"), std::nullopt);
}

// A child that exits with 3 is, at the next snapshot, reaped with code 3 and a complete cleanup.
TEST_F(ProcessDriverTest, ExitStatusIsReportedAfterCleanup) {
    auto subject = driver();
    auto process = subject.start(fake("codex", "echo out; echo err >&2; exit 3"), {}, std::nullopt, limits());
    const auto snapshot = untilStopped(*process);
    EXPECT_FALSE(snapshot.isRunning);
    EXPECT_TRUE(snapshot.directChildReaped);
    EXPECT_EQ(snapshot.exitCode, 3);
    EXPECT_TRUE(snapshot.stdoutEOF);
    EXPECT_TRUE(snapshot.stderrEOF);
    EXPECT_FALSE(snapshot.cleanupIncomplete);
    EXPECT_TRUE(snapshot.groupTerminationObserved);
    EXPECT_EQ(toString(snapshot.stdout_), "out\n");
    EXPECT_EQ(toString(snapshot.stderr_), "err\n");
    EXPECT_EQ(snapshot.childPID, snapshot.ownedProcessGroup);
}

// A signal that ends the child is reported as 128 plus its number.
TEST_F(ProcessDriverTest, SignalDeathIsReportedAs128PlusSignal) {
    for (auto [label, signal, code] : {std::tuple{"KILL", "KILL", 137}, {"TERM", "TERM", 143}}) {
        SCOPED_TRACE(label);
        auto subject = driver();
        auto process = subject.start(fake("codex", std::string("kill -") + signal + " $$"), {}, std::nullopt, limits());
        const auto snapshot = untilStopped(*process);
        EXPECT_EQ(snapshot.exitCode, code);
        EXPECT_TRUE(snapshot.directChildReaped);
    }
}

// Output past the limit keeps exactly the limit, is marked truncated and ends the child.
TEST_F(ProcessDriverTest, StdoutPastTheLimitIsTruncatedAndEndsTheChild) {
    auto subject = driver();
    auto process = subject.start(fake("codex", "/usr/bin/head -c 2000000 /dev/zero; /usr/bin/sleep 30"), {},
                                 std::nullopt, limits(60, 1024, 1024));
    const auto snapshot = untilStopped(*process);
    EXPECT_FALSE(snapshot.isRunning);
    EXPECT_EQ(snapshot.stdout_.size(), 1024u);
    EXPECT_TRUE(snapshot.stdoutTruncated);
    EXPECT_FALSE(snapshot.stderrTruncated);
    EXPECT_TRUE(snapshot.directChildReaped);
}

// A child that ignores TERM is killed by the graded sequence within about a second.
TEST_F(ProcessDriverTest, TermTrappingChildIsKilled) {
    auto subject = driver();
    auto process = subject.start(fake("codex", "trap '' TERM; echo ready; while :; do /usr/bin/sleep 1; done"), {},
                                 std::nullopt, limits());
    untilOutput(*process, "ready");
    const auto before = std::chrono::steady_clock::now();
    process->terminate();
    const auto took = std::chrono::steady_clock::now() - before;
    const auto snapshot = process->snapshot();
    EXPECT_FALSE(snapshot.isRunning);
    EXPECT_EQ(snapshot.exitCode, 137);
    EXPECT_TRUE(snapshot.groupTerminationSignalAccepted);
    EXPECT_LT(took, 5s); // bounded at about 0.9 s; generous for a loaded machine
}

// A child past its deadline is ended at the next snapshot.
TEST_F(ProcessDriverTest, DeadlineEndsTheChild) {
    auto subject = driver();
    auto process = subject.start(fake("codex", "/usr/bin/sleep 30"), {}, std::nullopt, limits(1));
    std::this_thread::sleep_for(1100ms);
    const auto snapshot = process->snapshot();
    EXPECT_FALSE(snapshot.isRunning);
    EXPECT_EQ(snapshot.exitCode, 143);
}

// A background grandchild in the child's group is gone after the child exits and is observed.
TEST_F(ProcessDriverTest, BackgroundGrandchildIsEndedWithTheGroup) {
    auto subject = driver();
    auto process =
        subject.start(fake("codex", "/usr/bin/sleep 60 >/dev/null 2>&1 & echo $!; exit 0"), {}, std::nullopt, limits());
    const auto snapshot = untilStopped(*process);
    EXPECT_EQ(snapshot.exitCode, 0);
    const pid_t grandchild = std::stoi(toString(snapshot.stdout_));
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!processGone(grandchild) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(processGone(grandchild));
}

// The child sees PATH replaced by the search folders, CI and GEMINI_CLI_TRUST_WORKSPACE set,
// and starts in the working directory with its standard input fed.
TEST_F(ProcessDriverTest, ChildEnvironmentDirectoryAndInput) {
    const auto folder = test::makeDirectory(sandbox.work() / "project");
    for (const std::string name : {"codex", "claude", "gemini"}) {
        SCOPED_TRACE(name);
        auto subject = driver(Environment{{"PATH", "/inherited"}, {"KEEP", "1"}});
        auto process =
            subject.start(fake(name, "echo \"$PATH|$CI|$GEMINI_CLI_TRUST_WORKSPACE|$KEEP\"; pwd; /usr/bin/cat"),
                          {"arg one"}, folder, limits(), toBytes("input bytes"));
        const auto snapshot = untilStopped(*process);
        const std::string expectedPath = (sandbox.work() / "empty").string() + ":" + bin().string();
        EXPECT_EQ(toString(snapshot.stdout_), expectedPath + "|true|true|1\n" + folder.string() + "\ninput bytes");
    }
}

// Bad arguments, environment names and oversized input are refused before any process exists.
TEST_F(ProcessDriverTest, InvalidLaunchArgumentsStartNothing) {
    const auto marker = sandbox.work() / "started";
    const auto script = fake("codex", "/usr/bin/touch '" + marker.string() + "'");
    const std::string nulArgument("a\0b", 3);
    struct Row {
        const char* label;
        std::vector<std::string> arguments;
        Environment environment;
        std::size_t inputBytes;
    };
    const std::vector<Row> rows{
        {"NUL in argument", {nulArgument}, {}, 0}, {"= in name", {}, {{"A=B", "1"}}, 0},
        {"empty name", {}, {{"", "1"}}, 0},        {"NUL in value", {}, {{"A", std::string("x\0y", 3)}}, 0},
        {"32,769 input bytes", {}, {}, 32769},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        auto subject = driver(row.environment);
        EXPECT_THROW_CASE(
            (void)subject.start(script, row.arguments, std::nullopt, limits(), Bytes(row.inputBytes, 'x')),
            NativeTaskExecutionBrokerError::invalidRequest);
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(std::filesystem::exists(marker));
    }
}

// Exactly 32,768 input bytes are fed whole.
TEST_F(ProcessDriverTest, LargestInputIsFed) {
    auto subject = driver();
    auto process = subject.start(fake("codex", "/usr/bin/wc -c"), {}, std::nullopt, limits(), Bytes(32768, 'x'));
    const auto snapshot = untilStopped(*process);
    EXPECT_EQ(std::stoi(toString(snapshot.stdout_)), 32768);
}

// A working directory that cannot be entered makes the spawn fail.
TEST_F(ProcessDriverTest, MissingWorkingDirectoryFailsTheSpawn) {
    auto subject = driver();
    EXPECT_THROW((void)subject.start(fake("codex", "exit 0"), {}, sandbox.work() / "missing", limits()),
                 std::system_error);
}

// Suspend and resume reach a running group; suspending an exited child is refused and ends its group.
TEST_F(ProcessDriverTest, SuspendAndResume) {
    auto subject = driver();
    auto process = subject.start(fake("codex", "echo ready; /usr/bin/sleep 60"), {}, std::nullopt, limits());
    untilOutput(*process, "ready");
    EXPECT_TRUE(process->suspend());
    EXPECT_TRUE(process->resume());
    process->terminate();
    EXPECT_FALSE(process->snapshot().isRunning);
    EXPECT_FALSE(process->suspend());

    // The child exits (a zombie until reaped) while a grandchild keeps its group alive.
    auto exited = subject.start(fake("claude", "/usr/bin/sleep 60 >/dev/null 2>&1 & echo $!; exit 0"), {}, std::nullopt,
                                limits());
    const pid_t child = *exited->snapshot().childPID;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!processGone(child) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(processGone(child));
    EXPECT_FALSE(exited->suspend());
    const auto snapshot = exited->snapshot();
    EXPECT_FALSE(snapshot.isRunning);
    EXPECT_EQ(snapshot.exitCode, 0);
    EXPECT_TRUE(processGone(std::stoi(toString(snapshot.stdout_))));
}

// The fault action below runs inside the driver's first input write; it waits there until the
// child script has started its grandchild and written "<child> <grandchild>" to this file.
std::filesystem::path gReadyFile;
bool gWaitPastDeadline = false;

void waitUntilChildReady() {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!std::filesystem::exists(gReadyFile) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(10ms);
    }
    if (gWaitPastDeadline) std::this_thread::sleep_for(1200ms); // the deadline is 1 s after the spawn
}

// A failure after the spawn, while the input is fed, ends the started group (child and
// grandchild) before the error is reported.
TEST_F(ProcessDriverTest, FailureWhileFeedingInputEndsTheGroup) {
    if (test::leftOutWithoutFaultHook()) return;
    gReadyFile = sandbox.work() / "ready";
    const auto script = fake("codex", "/usr/bin/sleep 60 >/dev/null 2>&1 &\n"
                                      "echo \"$$ $!\" > '" +
                                          gReadyFile.string() +
                                          ".part'\n"
                                          "/usr/bin/mv '" +
                                          gReadyFile.string() + ".part' '" + gReadyFile.string() +
                                          "'\n"
                                          "/usr/bin/sleep 60");
    struct Row {
        const char* label;
        int error;         // what the first input write reports
        bool pastDeadline; // the write returns only once the deadline has passed
        std::int64_t timeout;
    };
    const Row rows[] = {
        {"write error", EIO, false, 60},
        {"deadline while the pipe is full", EAGAIN, true, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        std::filesystem::remove(gReadyFile);
        gWaitPastDeadline = row.pastDeadline;
        auto subject = driver();
        bool threw = false;
        {
            fault::Scope scope(1, row.error, waitUntilChildReady);
            try {
                (void)subject.start(script, {}, std::nullopt, limits(row.timeout), toBytes("input"));
            } catch (const std::system_error& error) {
                threw = true;
                EXPECT_EQ(error.code().value(), EIO);
            } catch (const Error<NativeTaskExecutionBrokerError>& error) {
                threw = true;
                EXPECT_EQ(error.code(), NativeTaskExecutionBrokerError::processStartFailed);
            }
            EXPECT_TRUE(fault::fired());
        }
        EXPECT_TRUE(threw);
        std::ifstream ready(gReadyFile);
        pid_t child = 0;
        pid_t grandchild = 0;
        ASSERT_TRUE(ready >> child >> grandchild);
        // The child was reaped before start returned; the grandchild was killed with the group.
        EXPECT_TRUE(processGone(child));
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!processGone(grandchild) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(processGone(grandchild));
    }
}

// Dropping the last reference to a running process ends its group.
TEST_F(ProcessDriverTest, ReleasingAProcessEndsItsGroup) {
    auto subject = driver();
    pid_t pid = 0;
    {
        auto process = subject.start(fake("codex", "echo ready; /usr/bin/sleep 60"), {}, std::nullopt, limits());
        untilOutput(*process, "ready");
        pid = *process->snapshot().childPID;
    }
    EXPECT_TRUE(processGone(pid));
}

// The connection detector's search folders are the entries of PATH.
TEST(ProcessDriverSearch, SearchDirectoriesComeFromPath) {
    const auto folders = NativeSystemTaskExecutionProcessDriver::searchDirectoriesFromPath({{"PATH", "/a::/b/c:"}});
    EXPECT_EQ(folders, (std::vector<std::filesystem::path>{"/a", "/b/c"}));
    EXPECT_TRUE(NativeSystemTaskExecutionProcessDriver::searchDirectoriesFromPath({}).empty());
}

} // namespace
} // namespace tavrix
