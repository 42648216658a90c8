#pragma once
// The rows a test does not try, each named: one line on the test's output,
//   left out, <why>: <Suite.Test>: <row>
// (<why> holds no colon), and the same line appended to the file "rows" of the folder TAVRIX_TEST_LEFT_OUT_ROWS
// names, which ./dev test counts by <why> after the run. A test never drops a row with a bare `continue` or a skip
// (a skipped test fails its program: tests/support/TestRun.hpp); it says what it leaves out through one of these:
//   leftOutUnlessRoot(row)        the row needs root (a file or lock of another owner, a flag only root may set): left
//                                 out for anyone else
//   leftOutAsRoot(row)            the row means something only for an ordinary user (root passes every mode bit): left
//                                 out as root; the ordinary user's pass of ./dev test runs it
//   leftOutWithoutFaultHook(row)  a fault or kill loop, in a build without the fault hook
//   leaveOut(why, row)            what the place the suite runs in decides, by the rule the thing tested applies there
// The first two note the running test as one whose outcome depends on who runs it (OrdinaryUserTests.hpp), so that
// ./dev test, run by root, runs it as an ordinary user too.

#include <string_view>

namespace tavrix::test {

// Names `row` of the running test as left out because of `why`.
void leaveOut(std::string_view why, std::string_view row);

// False as root; otherwise true, after naming the row ("needs root").
[[nodiscard]] bool leftOutUnlessRoot(std::string_view row);

// True as root, after naming the row ("as root, runs as an ordinary user"); otherwise false.
[[nodiscard]] bool leftOutAsRoot(std::string_view row);

// False in a build with the fault hook; otherwise true, after naming the row ("built without the fault hook").
[[nodiscard]] bool leftOutWithoutFaultHook(std::string_view row = "its fault loop");

// Appends `line` to the file `name` of the folder TAVRIX_TEST_LEFT_OUT_ROWS names, when it names one: one write to a
// file opened for appending, so the lines of test processes that run side by side never mix. For the support's
// files there: "rows", "skipped", "ordinary-user".
void appendToRunFile(std::string_view name, std::string_view line);

} // namespace tavrix::test
