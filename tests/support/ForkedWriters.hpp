#pragma once
// Writers in other processes: `processes` forked children each run `write(child)` at once and
// exit; the test waits for all of them. A child whose write throws or returns false exits with a
// failure, which the test reports.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace tavrix::test {

inline void runInChildProcesses(int processes, const std::function<bool(int child)>& write) {
    std::vector<pid_t> children;
    for (int child = 0; child < processes; ++child) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int status = 1;
            try {
                status = write(child) ? 0 : 2;
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }
}

} // namespace tavrix::test
