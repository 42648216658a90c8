// The bounded command runner: limits, caps, time limit and group stop, exit codes, decoding,
// the child's environment, unbounded reads and the output summary.
#include "runtime/dashboard/CommandRunner.hpp"
#include "support/TestSandbox.hpp"

#include <chrono>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <signal.h>
#include <stdlib.h>
#include <thread>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Two tests expect this path spelled out, in a failure message and in a result's executable, so
// changing it means changing them too.
const fs::path shell = "/bin/sh";

// The caps are in bytes. Tests that give only seconds must print no more than 1024 bytes per
// stream, or they end in a cap error instead of the outcome they look for.
CommandLimits limits(double seconds, std::int64_t out = 1024, std::int64_t err = 1024) { return {seconds, out, err}; }

// An empty `bounds` selects the unbounded mode, so it has no default and each caller has to
// choose. Going through runRaw, a non-zero exit comes back in the result and is not thrown.
RawCommandResult runShell(const std::string& script, const std::optional<CommandLimits>& bounds,
                          const Environment& overrides = {}) {
    return CommandRunner::runRaw(shell, {"-c", script}, overrides, std::nullopt, bounds);
}

// Gone: no such process, or only a zombie waiting for its new parent to reap it.
bool gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content;
    // A process that has been reaped has no stat file, so the failed open makes this first read
    // fail as well.
    if (!std::getline(stat, content)) return true;
    // The command name stands in parentheses and may itself contain one, so the last one is
    // searched for. In "12 (sleep) Z 1" it is at index 9 and the state letter two further on, at
    // 11.
    const auto close = content.rfind(')');
    return close != std::string::npos && content.size() > close + 2 && content[close + 2] == 'Z';
}

// Limits outside their ranges are refused before anything starts; the edges pass.
TEST(CommandRunner, LimitRanges) {
    // NaN compares false with everything, so a range check that only looks for values too low or
    // too high would let it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const struct {
        const char* label;
        CommandLimits bounds;
    } refused[] = {{"zero seconds", limits(0)},
                   {"negative seconds", limits(-1)},
                   {"NaN seconds", limits(nan)},
                   {"infinite seconds", limits(infinity)},
                   {"over 300 s", limits(300.000001)},
                   {"stdout cap 0", limits(1, 0)},
                   {"stderr cap 0", limits(1, 1, 0)},
                   {"stdout cap over 4 MiB", limits(1, 4'194'305)},
                   {"stderr cap over 4 MiB", limits(1, 1, 4'194'305)}};
    for (const auto& row : refused) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE((void)runShell("exit 0", row.bounds), BoundedCommandError::invalidLimits);
    }
    // 4'194'304 is 4 * 1024 * 1024, the largest cap accepted. The script prints nothing, so even
    // caps of one byte are not reached.
    for (const auto& bounds : {limits(300, 1, 1), limits(1, 4'194'304, 4'194'304)}) {
        const auto result = runShell("exit 0", bounds);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_TRUE(result.standardOutput.empty());
        EXPECT_TRUE(result.standardError.empty());
    }
}

// Exactly the cap is accepted; one byte more on either stream is refused.
TEST(CommandRunner, OutputCaps) {
    // The two caps differ so that a runner which swapped the streams would fail here.
    const auto exact = runShell("head -c 5000 /dev/zero; head -c 300 /dev/zero >&2", limits(10, 5000, 300));
    EXPECT_EQ(exact.standardOutput.size(), 5000U);
    EXPECT_EQ(exact.standardError.size(), 300U);
    // Standard error stays silent here and standard output does in the next check, so each error
    // can only come from the stream it names.
    EXPECT_THROW_CASE((void)runShell("head -c 5001 /dev/zero", limits(10, 5000, 300)),
                      BoundedCommandError::stdoutLimit);
    EXPECT_THROW_CASE((void)runShell("head -c 301 /dev/zero >&2", limits(10, 5000, 300)),
                      BoundedCommandError::stderrLimit);
}

// A child past its time is stopped at about the limit.
TEST(CommandRunner, TimeLimit) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW_CASE((void)CommandRunner::runRaw("/bin/sleep", {"60"}, {}, std::nullopt, limits(0.5)),
                      BoundedCommandError::timeout);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The lower bound shows the child was not stopped early. The upper one leaves a second for
    // stopping it, far below the 60 seconds it would sleep.
    EXPECT_GE(elapsed, 500ms);
    EXPECT_LT(elapsed, 1500ms);
}

// A child and a grandchild that both ignore SIGTERM are killed with their group after the grace.
TEST(CommandRunner, GroupStopReachesDescendants) {
    test::TestSandbox sandbox;
    const fs::path pidFile = sandbox.work() / "grandchild.pid";
    // An ignored signal stays ignored across fork and exec, so the empty trap covers the
    // background sleep as well as the shell. `$!` is that sleep's process id, and `wait` keeps the
    // shell alive until the limit.
    const std::string script = "trap '' TERM; sleep 60 & echo $! > '" + pidFile.native() + "'; wait";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW_CASE((void)runShell(script, limits(0.3)), BoundedCommandError::timeout);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, 1500ms);
    // The shell has to write this file within its 0.3 seconds. stoi stops at the newline that echo
    // adds.
    const pid_t grandchild = std::stoi(test::readFile(pidFile));
    // A killed process may take a moment to disappear, and its new parent reaps it, not this test.
    // The loop polls for up to 50 * 20 ms, one second.
    for (int attempt = 0; attempt < 50 && !gone(grandchild); ++attempt)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(gone(grandchild));
}

// A descendant that keeps a pipe open keeps the run going until the limit, then ends with it.
TEST(CommandRunner, DescendantHoldingPipe) {
    // The shell exits at once with 0, but the sleep has inherited its output pipes, so they do not
    // reach their end. The result is therefore a timeout and not exit code 0.
    EXPECT_THROW_CASE((void)runShell("sleep 60 & exit 0", limits(0.3)), BoundedCommandError::timeout);
}

// Exit codes: runRaw reports them, run refuses anything but 0 with a fixed description.
TEST(CommandRunner, ExitCodes) {
    EXPECT_EQ(runShell("exit 3", std::nullopt).exitCode, 3);
    EXPECT_EQ(runShell("exit 3", limits(10)).exitCode, 3);
    // A child ended by a signal reports the bare signal number, 9 here, and not the 137 a shell
    // would show. The code alone does not tell it from a plain `exit 9`.
    EXPECT_EQ(runShell("kill -9 $$", limits(10)).exitCode, SIGKILL);
    // Caught by hand because the result carried by the failure is examined too, not just its code
    // and message.
    try {
        (void)CommandRunner::run(shell, {"-c", "echo out; exit 3"});
        ADD_FAILURE() << "no error";
    } catch (const CommandRunnerFailure& failure) {
        EXPECT_EQ(failure.code(), CommandRunnerError::nonZeroExit);
        // The arguments are joined with single spaces and no quoting, so the script appears bare
        // and the text cannot be pasted back as a command.
        EXPECT_STREQ(failure.what(), "Command failed with exit code 3: /bin/sh -c echo out; exit 3");
        ASSERT_TRUE(failure.result());
        EXPECT_EQ(failure.result()->standardOutput, "out\n");
    }
    EXPECT_THROW_MESSAGE((void)CommandRunner::run(shell, {"-c", "exit 3"}), CommandRunnerError::nonZeroExit,
                         "Command failed with exit code 3: /bin/sh -c exit 3");
    // A program that cannot be started is a system error, not a result with an exit code such as
    // 127.
    EXPECT_THROW((void)CommandRunner::runRaw("/nonexistent/program", {}), std::system_error);
}

// Invalid UTF-8 becomes U+FFFD, one per broken sequence.
TEST(CommandRunner, DecodesWithReplacement) {
    // The doubled backslash leaves `\377` for the shell's printf, which turns that octal escape
    // into the single byte 0xFF.
    const auto result = CommandRunner::run(shell, {"-c", "printf 'a\\377b'"}, {}, std::nullopt, limits(10));
    // The literal is split because a hex escape takes in every hex digit that follows, and `b` is
    // one.
    EXPECT_EQ(result.standardOutput, "a\xEF\xBF\xBD"
                                     "b");
    // A sequence that starts well and is cut short gives one replacement: E2 82 lacks only its
    // third byte. Where the second byte can't follow the first, each byte is replaced alone, so
    // the surrogate ED A0 80 gives three and the overlong C0 AF two.
    const struct {
        const char* label;
        std::string bytes;
        std::string text;
    } rows[] = {{"valid", "\xC3\xA9", "\xC3\xA9"},
                {"lone continuation", "\x80", "\xEF\xBF\xBD"},
                {"cut sequence", "\xE2\x82", "\xEF\xBF\xBD"},
                {"cut then ASCII", "\xE2\x82z", "\xEF\xBF\xBDz"},
                {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                {"overlong", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(CommandRunner::decodeReplacing(asBytes(row.bytes)), row.text);
    }
}

// The expansion is `${NAME-unset}` without a colon, so a variable that is set but empty yields an
// empty string and only a missing one yields "unset".
std::string childVariable(const std::string& name, const Environment& overrides = {}) {
    const auto result =
        CommandRunner::run(shell, {"-c", "printf '%s' \"${" + name + "-unset}\""}, overrides, std::nullopt, limits(10));
    return result.standardOutput;
}

// The child's environment: ours without redirecting variables, a fixed PATH, bytecode off
// unless overridden.
TEST(CommandRunner, ChildEnvironment) {
    // Puts the test process's own environment back when the test ends, so planted values don't
    // reach later tests. A value of nothing means the variable was unset before and is removed
    // again.
    const struct Saved {
        std::vector<std::pair<std::string, std::optional<std::string>>> values;
        ~Saved() {
            for (const auto& [name, value] : values) {
                if (value) {
                    ::setenv(name.c_str(), value->c_str(), 1);
                } else {
                    ::unsetenv(name.c_str());
                }
            }
        }
    } saved{[] {
        std::vector<std::pair<std::string, std::optional<std::string>>> values;
        // This list must match the planting loop below, and the saving must run before it. A name
        // planted but not saved would stay set.
        for (const char* name : {"GIT_DIR", "LD_LIBRARY_PATH", "https_proxy", "HTTP_PROXY", "TAVRIX_KEPT"}) {
            const char* value = std::getenv(name);
            values.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        return values;
    }()};
    for (const char* name : {"GIT_DIR", "LD_LIBRARY_PATH", "https_proxy", "HTTP_PROXY", "TAVRIX_KEPT"})
        ::setenv(name, "/planted", 1);

    for (const char* name : {"GIT_DIR", "LD_LIBRARY_PATH", "https_proxy", "HTTP_PROXY"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(childVariable(name), "unset");
    }
    EXPECT_EQ(childVariable("TAVRIX_KEPT"), "/planted");
    EXPECT_EQ(childVariable("PATH"), "/usr/bin:/bin");
    EXPECT_EQ(childVariable("PYTHONDONTWRITEBYTECODE"), "1");
    // An override replaces the runner's own default, and the next check shows that one with a GIT_
    // name gets through although the inherited GIT_DIR does not.
    EXPECT_EQ(childVariable("PYTHONDONTWRITEBYTECODE", {{"PYTHONDONTWRITEBYTECODE", "0"}}), "0");
    EXPECT_EQ(childVariable("GIT_OPTIONAL_LOCKS", {{"GIT_OPTIONAL_LOCKS", "0"}}), "0");
}

// Unbounded mode reads both streams to their end, past any pipe buffer, in the given folder.
TEST(CommandRunner, UnboundedReadsEverything) {
    test::TestSandbox sandbox;
    // Both amounts exceed the usual 64 KiB pipe buffer. A runner that drained standard output to
    // its end first would hang, with the child blocked on writing standard error.
    const auto result =
        CommandRunner::runRaw(shell, {"-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2; pwd >&2; exit 4"},
                              {}, sandbox.work(), std::nullopt);
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(result.standardOutput.size(), 300000U);
    // Standard error holds 200000 zero bytes and then the line from `pwd`, so only its last bytes
    // are compared: the folder's length plus one for the newline.
    const std::string tail(result.standardError.end() - static_cast<std::ptrdiff_t>(sandbox.work().native().size() + 1),
                           result.standardError.end());
    EXPECT_EQ(tail, sandbox.work().native() + "\n");
    EXPECT_EQ(result.executable, "/bin/sh");
    EXPECT_EQ(result.arguments.front(), "-c");
}

// A cancelled token stops the child in either mode.
TEST(CommandRunner, Cancellation) {
    for (const bool bounded : {true, false}) {
        SCOPED_TRACE(bounded ? "bounded" : "unbounded");
        std::stop_source source;
        // Declared after the source, the thread is joined before the source is destroyed.
        std::jthread canceller([&source] {
            std::this_thread::sleep_for(100ms);
            source.request_stop();
        });
        const auto start = std::chrono::steady_clock::now();
        // The 30 second limit lies far beyond the elapsed time allowed below, so only the token
        // can end the bounded run in time.
        EXPECT_THROW_CASE((void)CommandRunner::runRaw("/bin/sleep", {"60"}, {}, std::nullopt,
                                                      bounded ? std::optional(limits(30)) : std::nullopt,
                                                      source.get_token()),
                          CancellationError::cancelled);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    }
}

// An unbounded run whose child has exited while a descendant keeps its pipe open ends with the
// token too, and the descendant with it.
TEST(CommandRunner, CancellationWhileADescendantHoldsThePipe) {
    test::TestSandbox sandbox;
    const auto pidFile = sandbox.work() / "descendant.pid";
    std::stop_source source;
    std::jthread canceller([&source] {
        // The wait gives the shell time to write the process id and exit, so that only the
        // descendant holds the pipe when the stop arrives.
        std::this_thread::sleep_for(300ms);
        source.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW_CASE((void)CommandRunner::runRaw(shell,
                                                  {"-c", "sleep 60 & echo $! > '" + pidFile.native() + "'; exit 0"}, {},
                                                  std::nullopt, std::nullopt, source.get_token()),
                      CancellationError::cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    const pid_t descendant = std::stoi(test::readFile(pidFile));
    for (int attempt = 0; attempt < 50 && !gone(descendant); ++attempt)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(gone(descendant));
}

// The summary: non-blank streams only, a label only between two, a cut by characters.
TEST(CommandRunner, SummarizedOutput) {
    // Builds the result directly, so no process runs.
    const auto summary = [](std::string out, std::string err, std::size_t limit) {
        return CommandResult{"x", {}, 0, std::move(out), std::move(err)}.summarizedOutput(limit);
    };
    // The joined text "o\n\nstderr:\ne" is 12 characters: 1 + 2 + 7 + 1 + 1. A limit of 12 keeps
    // it whole, while 11 drops the last one and adds the marker, which doesn't count towards the
    // limit. An `e` with a combining accent is three bytes but one character. Blank streams leave
    // an empty text, which fits even a limit of 0 and gets no marker.
    const struct {
        const char* label;
        std::string out;
        std::string err;
        std::size_t limit;
        std::string expected;
    } rows[] = {{"stdout alone", "a", "", 10, "a"},
                {"blank stdout", " \n", "e", 10, "e"},
                {"both", "o", "e", 100, "o\n\nstderr:\ne"},
                {"limit equals count", "o", "e", 12, "o\n\nstderr:\ne"},
                {"cut", "o", "e", 11, "o\n\nstderr:\n\n...<truncated>"},
                {"limit zero", "a", "", 0, "\n...<truncated>"},
                {"graphemes", "e\xCC\x81x", "", 1, "e\xCC\x81\n...<truncated>"},
                {"nothing", "", " ", 0, ""}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(summary(row.out, row.err, row.limit), row.expected);
    }
}

} // namespace
} // namespace tavrix
