#pragma once
// The loop of a kill test: one run of an operation in a forked child for each wrapped system
// call it makes, the child ending on the spot at that call, as a process killed there would
// (no destructor, no clean-up; see fault::armExit).

#include "runtime/foundation/FaultInjection.hpp"
#include "support/LeftOutRows.hpp"

#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrix::test {

// For N = 1, 2, ...: `prepare()` sets up the files, a forked child runs `operation` and ends
// before its Nth wrapped system call runs, and `afterKill()` looks at what it left. The first
// N the child gets through without reaching ends the loop; that run must succeed. Returns the
// number of kills (0 in builds without the fault hook, where nothing runs and the loop is named as left out).
template <class Prepare, class Operation, class AfterKill>
int forEachKilledCall(Prepare&& prepare, Operation&& operation, AfterKill&& afterKill) {
    if (leftOutWithoutFaultHook("its kill loop")) return 0;
    constexpr int bound = 10000; // far more calls than any one save makes
    for (int nth = 1; nth <= bound; ++nth) {
        SCOPED_TRACE("killed before call " + std::to_string(nth));
        prepare();
        const pid_t child = ::fork();
        if (child < 0) {
            ADD_FAILURE() << "fork failed";
            return nth - 1;
        }
        if (child == 0) {
            fault::armExit(nth);
            try {
                operation();
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
            ADD_FAILURE() << "the child did not exit";
            return nth - 1;
        }
        if (WEXITSTATUS(status) == 0) return nth - 1;
        if (WEXITSTATUS(status) != fault::exitedAtArmedCall) {
            ADD_FAILURE() << "the operation failed without a kill (status " << WEXITSTATUS(status) << ")";
            return nth - 1;
        }
        afterKill();
    }
    ADD_FAILURE() << "the operation never finished";
    return bound;
}

} // namespace tavrix::test
