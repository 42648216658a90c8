#pragma once
// What every test program's main does around RUN_ALL_TESTS():
//   beginTestRun()      after GoogleTest has read its flags. A test that skips is named when it ends: one line
//                       "skipped, which is not a pass: <Suite.Test>: <message>" on the output and in the file
//                       "skipped" of the folder TAVRIX_TEST_LEFT_OUT_ROWS names. In a build without the fault hook,
//                       a test that arms it names its loop as left out (support/LeftOutRows.hpp) instead of passing
//                       a loop that met no fault. In the ordinary user's pass of ./dev test, only the tests noted for
//                       it run (support/OrdinaryUserTests.hpp).
//   endTestRun(status)  the program's exit status: RUN_ALL_TESTS()'s, or 1 when a test skipped. A skip is never a
//                       pass: a row that is not tried is left out by name, and a test that needs a service fails
//                       without it.

namespace tavrix::test {

void beginTestRun();
[[nodiscard]] int endTestRun(int status);

} // namespace tavrix::test
