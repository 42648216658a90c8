#pragma once
// The loop of a fault test: one run of an operation for each wrapped system call it makes,
// with that call failing.

#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/FaultInjection.hpp"

#include <algorithm>
#include <cerrno>
#include <gtest/gtest.h>
#include <initializer_list>

namespace tavrix::test {

// One of `count` parts of a long fault loop, each a test of its own (a parameterised test over
// 0 .. count - 1), so that ctest runs the parts side by side: part `index` takes N = index + 1,
// index + 1 + count, index + 1 + 2 * count, ... Every N falls in exactly one part, and each part
// still ends at its first N past the operation's last wrapped call (a run that meets no fault).
struct FaultLoopPart {
    int index = 0;
    int count = 1;
    [[nodiscard]] int first() const { return index + 1; }
    [[nodiscard]] int step() const { return count; }
    // The share of a whole loop's `total` faults this part meets at least.
    [[nodiscard]] int shareOf(int total) const { return total / count; }
};

// Runs `operation` with its Nth wrapped system call failing with `error`, for N = 1, 2, ...
// A failure it reports must be an Error<E> with one of the `reported` cases. After each run
// that met its fault, `afterFault(threw)` looks at what was left (the hook is off by then).
// The first run that meets no fault must succeed, and ends the loop.
template <class E, class Operation, class AfterFault>
void forEachInjectedFault(std::initializer_list<E> reported, Operation&& operation, AfterFault&& afterFault,
                          int error = EIO) {
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        bool threw = false;
        {
            fault::Scope scope(nth, error);
            try {
                operation();
            } catch (const Error<E>& failure) {
                threw = true;
                EXPECT_TRUE(std::find(reported.begin(), reported.end(), failure.code()) != reported.end())
                    << failure.what();
            }
            if (!fault::fired()) {
                EXPECT_FALSE(threw);
                return;
            }
        }
        afterFault(threw);
    }
}

} // namespace tavrix::test
