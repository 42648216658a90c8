#pragma once
// Runs one body in each of several forked children that all start at the same moment (they wait
// on one pipe the parent closes), for tests of what a second process does to a store. A child
// ends with the exit status its body returns (an exception counts as 1), without running any
// destructor or test clean-up of the parent's.

#include "runtime/foundation/Error.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tavrix::test {

// Runs `step` until it is not refused with `busy`, at most `attempts` times: for a store whose lock
// wait is bounded, where a second process that keeps the lock busy may make a wait run out (on a
// busy machine any number of times). A refusal there writes nothing, so trying again is what a
// caller does; what a two-process test shows is that no write is lost or doubled. Any other
// failure, or the last refusal, is thrown.
template <class E, class Step>
void retryWhileBusy(E busy, Step&& step, int attempts = 1000) {
    for (int attempt = 1;; ++attempt) {
        try {
            step();
            return;
        } catch (const Error<E>& failure) {
            if (failure.code() != busy || attempt >= attempts) throw;
        }
    }
}

// True when every child exited with status 0; a failure is also reported with its status.
template <class Body>
bool runProcessesTogether(int processes, Body&& body) {
    int start[2];
    if (::pipe(start) != 0) {
        ADD_FAILURE() << "pipe failed";
        return false;
    }
    std::vector<pid_t> children;
    for (int process = 0; process < processes; ++process) {
        const pid_t child = ::fork();
        if (child < 0) {
            ADD_FAILURE() << "fork failed";
            break;
        }
        if (child == 0) {
            ::close(start[1]);
            char go = 0;
            (void)!::read(start[0], &go, 1);
            int status = 1;
            try {
                status = body(process);
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
        children.push_back(child);
    }
    ::close(start[0]);
    ::close(start[1]); // every child starts now
    bool allPassed = static_cast<int>(children.size()) == processes;
    for (const pid_t child : children) {
        int status = 0;
        const bool exited = ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!exited) ADD_FAILURE() << "child " << child << " ended with status " << status;
        allPassed = allPassed && exited;
    }
    return allPassed;
}

// The same for bodies that answer whether their writes went through (false: exit status 2); a
// child that failed is reported as a test failure.
inline void runInChildProcesses(int processes, const std::function<bool(int child)>& write) {
    EXPECT_TRUE(runProcessesTogether(processes, [&](int child) { return write(child) ? 0 : 2; }));
}

} // namespace tavrix::test
