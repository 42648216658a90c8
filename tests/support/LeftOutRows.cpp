/*
 * Builds one line for each row a test leaves out, prints it and appends it to a file shared by the
 * run. The three conditional checks look at the effective user or the fault hook first and go
 * through leaveOut only when the row is dropped. The two that ask about root also note the running
 * test, and they do so only when root runs it.
 */
#include "support/LeftOutRows.hpp"

#include "runtime/foundation/FaultInjection.hpp"
#include "support/OrdinaryUserTests.hpp"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace tavrix::test {

void appendToRunFile(std::string_view name, std::string_view line) {
    const char* folder = std::getenv("TAVRIX_TEST_LEFT_OUT_ROWS");
    // With the variable unset or holding a relative path, nothing is written and no test fails.
    if (folder == nullptr || *folder != '/') return;
    const std::string file = std::string(folder) + "/" + std::string(name);
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    EXPECT_GE(fd, 0) << file;
    if (fd < 0) return;
    EXPECT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size())) << file;
    ::close(fd);
}

void leaveOut(std::string_view why, std::string_view row) {
    std::string line = "left out, ";
    line += why;
    line += ": ";
    // Outside a running test this is null, and the line then carries no test name.
    if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
        line += test->test_suite_name();
        line += '.';
        line += test->name();
        line += ": ";
    }
    line += row;
    line += '\n';
    std::fputs(line.c_str(), stdout);
    // Flushed at once, so that a child forked later does not inherit the line in its buffer and
    // print it again.
    std::fflush(stdout);
    appendToRunFile("rows", line);
}

bool leftOutUnlessRoot(std::string_view row) {
    if (::geteuid() == 0) {
        noteDependsOnWhoRuns("a row that needs root");
        return false;
    }
    leaveOut("needs root", row);
    return true;
}

bool leftOutAsRoot(std::string_view row) {
    if (::geteuid() != 0) return false;
    noteDependsOnWhoRuns("a row that only an ordinary user can try");
    leaveOut("as root, runs as an ordinary user", row);
    return true;
}

bool leftOutWithoutFaultHook(std::string_view row) {
    if (fault::available()) return false;
    leaveOut("built without the fault hook", row);
    return true;
}

} // namespace tavrix::test
