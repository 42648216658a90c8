// The start state of a spawned child: its signals, its process group, its standard streams and
// descriptors, its folder and its environment, whatever the parent's are.
#include "runtime/foundation/Spawn.hpp"
#include "runtime/foundation/UniqueFd.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <pthread.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace tavrix {
namespace {

// Everything the child writes, then its exit status.
std::pair<std::string, int> collect(pid_t child, Spawn::Pipe& out) {
    out.write.reset();
    std::string text;
    char buffer[4096];
    for (;;) {
        const auto got = ::read(out.read.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return {text, status};
}

// The value of a "Name:\t..." line of /proc/<pid>/status as the child printed it.
std::string statusField(const std::string& status, const std::string& name) {
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(name + ":", 0) == 0) {
            const auto value = line.find_first_not_of(" \t", name.size() + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
    }
    return {};
}

std::uint64_t signalBit(int signal) { return std::uint64_t{1} << (signal - 1); }

// A parent that blocks SIGTERM and SIGUSR1 and ignores SIGPIPE and SIGINT starts a child with
// nothing blocked and those four signals not ignored (SIGUSR1 is not reset: it is not ignored in
// the parent), the leader of a process group of its own.
TEST(SpawnTest, TheChildStartsWithCleanSignalsInItsOwnGroup) {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGUSR1);
    sigset_t previousMask;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousPipe {};
    struct sigaction previousInt {};
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previousPipe), 0);
    ASSERT_EQ(::sigaction(SIGINT, &ignore, &previousInt), 0);

    auto out = Spawn::makePipe();
    Spawn::Streams streams;
    streams.nullInput = true;
    streams.output = out.write.get();
    streams.error = out.write.get();
    pid_t child = -1;
    try {
        child = Spawn::start("/bin/cat", {"/proc/self/status"}, {}, streams, std::nullopt);
    } catch (...) {
        (void)pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
        (void)::sigaction(SIGPIPE, &previousPipe, nullptr);
        (void)::sigaction(SIGINT, &previousInt, nullptr);
        throw;
    }
    (void)pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    (void)::sigaction(SIGPIPE, &previousPipe, nullptr);
    (void)::sigaction(SIGINT, &previousInt, nullptr);

    const auto [status, exit] = collect(child, out);
    ASSERT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0) << status;
    EXPECT_EQ(std::stoull(statusField(status, "SigBlk"), nullptr, 16), 0u) << status;
    const auto ignored = std::stoull(statusField(status, "SigIgn"), nullptr, 16);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) {
        SCOPED_TRACE(signal);
        EXPECT_EQ(ignored & signalBit(signal), 0u) << status;
    }
    EXPECT_EQ(statusField(status, "NSpgid"), std::to_string(child)) << status;
    EXPECT_EQ(statusField(status, "Pid"), std::to_string(child)) << status;
}

// Standard input from /dev/null or the caller's descriptor, no descriptor of the parent's past
// the three (even one without close-on-exec), the given folder and exactly the given environment.
TEST(SpawnTest, TheChildGetsItsStreamsFolderAndEnvironmentOnly) {
    // Not close-on-exec on purpose, and numbered far above what the shell opens for itself.
    const UniqueFd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(devNull);
    const int leaked = ::fcntl(devNull.get(), F_DUPFD, 100);
    ASSERT_GE(leaked, 100);
    const UniqueFd leakedHeld(leaked);
    auto in = Spawn::makePipe();
    ASSERT_EQ(::write(in.write.get(), "from the pipe", 13), 13);
    in.write.reset();

    struct Row {
        const char* name;
        bool useInput;
        bool nullInput;
        std::string expected;
    };
    const std::string script = "read -r line || true; echo \"in=$line\"; echo \"pwd=$(pwd)\"; "
                               "echo \"env=$(env | sort | tr '\\n' ',')\"; "
                               "for fd in /proc/$$/fd/*; do echo \"fd=${fd##*/}\"; done";
    for (const auto& row : {Row{"from the caller's descriptor", true, false, "in=from the pipe"},
                            Row{"from /dev/null", false, true, "in="}}) {
        SCOPED_TRACE(row.name);
        auto out = Spawn::makePipe();
        Spawn::Streams streams;
        if (row.useInput) streams.input = in.read.get();
        streams.nullInput = row.nullInput;
        streams.output = out.write.get();
        streams.error = out.write.get();
        const pid_t child =
            Spawn::start("/bin/sh", {"-c", script}, {{"B_NAME", "two"}, {"A_NAME", "one"}}, streams, "/");
        const auto [text, exit] = collect(child, out);
        ASSERT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0) << text;
        EXPECT_NE(text.find(row.expected + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("pwd=/\n"), std::string::npos) << text;
        // The shell adds PWD (and may add SHLVL) of its own; the parent's variables are not there.
        EXPECT_NE(text.find("env=A_NAME=one,B_NAME=two,"), std::string::npos) << text;
        EXPECT_EQ(text.find("HOME="), std::string::npos) << text;
        EXPECT_EQ(text.find("fd=" + std::to_string(leaked) + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("fd=0\n"), std::string::npos) << text;
    }
}

// A program that cannot be started is the errno of the failed step, and nothing runs.
TEST(SpawnTest, AMissingProgramIsASystemError) {
    Spawn::Streams streams;
    streams.nullInput = true;
    try {
        (void)Spawn::start("/nonexistent/tavrix-program", {}, {}, streams, std::nullopt);
        FAIL() << "a missing program started";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

} // namespace
} // namespace tavrix
