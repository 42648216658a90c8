#pragma once
// The tests whose outcome may depend on who runs them. Root reads, writes and searches whatever the mode bits say
// and may give files away; an ordinary user does neither. So while root runs the suite, each test that
//   - asks a left-out helper whether it runs as root (support/LeftOutRows.hpp),
//   - sets or makes a mode that takes away a right its owner would use (reading or writing a file; reading, writing
//     or searching a folder; running a file that its group or others may run), or
//   - gives a file to another owner or group,
// is noted, once per test and process: one line "<ctest entry>\t<Suite.Test>\t<why>" (the entry TAVRIX_TEST_ENTRY
// names, or the test itself in a program whose entries are one test each) appended to the file "ordinary-user" of
// the folder TAVRIX_TEST_LEFT_OUT_ROWS names. ./dev test then runs those entries again as an
// ordinary user, with TAVRIX_TEST_ORDINARY_USER_TESTS naming that file, and each test program runs only the tests
// noted for its entry.
//
// The mode and owner calls are seen whoever makes them: this component's source defines chmod, fchmod, fchmodat,
// chown, fchown, lchown, fchownat, mkdir and mkdirat for the whole test program (a program's own definitions come
// before the C library's, for the libraries it loads too: std::filesystem::permissions, QFile::setPermissions),
// notes the call once it succeeded, and hands it to the C library's. Not seen: a file made with such a mode by
// open() alone (tests make files through writeFile(), which sets the mode with fchmod), and what a child process
// that is no test program does.

#include <string_view>
#include <sys/types.h>

namespace tavrix::test {

// Whether setting `mode` on an object of the type `type` (the st_mode of its status) takes away a
// right of its owner that root keeps: reading or writing a file; reading, writing or searching a
// folder; running a file that its group or others may run.
[[nodiscard]] bool takesAwayAnOwnersRight(mode_t type, mode_t mode);

// Notes the running test; nothing outside a test, or when the process is not root's.
void noteDependsOnWhoRuns(std::string_view why);

// In the ordinary user's pass (TAVRIX_TEST_ORDINARY_USER_TESTS set): the process runs only the tests noted for its
// entry (TAVRIX_TEST_ENTRY), every one of which its own filter names. The variable is removed, so a child that a
// test starts runs the tests its own command line names. Called once, after GoogleTest has read its flags.
void runOnlyTestsNotedForTheOrdinaryUser();

} // namespace tavrix::test
