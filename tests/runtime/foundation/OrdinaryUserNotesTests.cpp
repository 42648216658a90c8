// The test support's notes of the tests whose outcome depends on who runs them, and its verdict on a
// skipped test: what ./dev test, run by root, runs again as an ordinary user, and what fails a run.
#include "support/ChildProcess.hpp"
#include "support/LeftOutRows.hpp"
#include "support/OrdinaryUserTests.hpp"
#include "support/TestSandbox.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrix::OrdinaryUserNotesTests {
namespace {

namespace fs = std::filesystem;

// The folder of the run's files (TAVRIX_TEST_LEFT_OUT_ROWS): ./dev test's when it runs the test,
// else one of the sandbox's for the test's time.
class OrdinaryUserNotes : public test::SandboxTest {
  protected:
    void SetUp() override {
        if (const char* folder = std::getenv("TAVRIX_TEST_LEFT_OUT_ROWS"); folder != nullptr && *folder == '/') {
            folder_ = folder;
            return;
        }
        folder_ = test::makeDirectory(sandbox.work() / "run-files");
        ::setenv("TAVRIX_TEST_LEFT_OUT_ROWS", folder_.c_str(), 1);
        setHere_ = true;
    }
    void TearDown() override {
        if (setHere_) ::unsetenv("TAVRIX_TEST_LEFT_OUT_ROWS");
    }

    // The reason this test was noted for, or nothing.
    [[nodiscard]] std::optional<std::string> notedFor() const {
        const fs::path file = folder_ / "ordinary-user";
        if (!fs::exists(file)) return std::nullopt;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string test = std::string(info->test_suite_name()) + "." + info->name();
        const std::string all = test::readFile(file);
        for (std::size_t at = 0; at < all.size();) {
            const std::size_t end = all.find('\n', at);
            const std::string line = all.substr(at, end - at);
            at = end == std::string::npos ? all.size() : end + 1;
            const std::size_t first = line.find('\t');
            const std::size_t second = line.find('\t', first + 1);
            if (second != std::string::npos && line.substr(first + 1, second - first - 1) == test)
                return line.substr(second + 1);
        }
        return std::nullopt;
    }

    fs::path folder_;
    bool setHere_ = false;
};

// Which modes take away a right of the owner that root keeps: for a folder reading, writing and
// searching; for a file reading and writing, and running it where its group or others may.
TEST_F(OrdinaryUserNotes, ModesThatTakeAwayAnOwnersRight) {
    const struct {
        const char* label;
        mode_t type;
        mode_t mode;
        bool takesAway;
    } rows[] = {
        {"folder 0700", S_IFDIR, 0700, false},
        {"folder 0755", S_IFDIR, 0755, false},
        {"folder 02700", S_IFDIR, 02700, false},
        {"folder 0500", S_IFDIR, 0500, true},
        {"folder 0600", S_IFDIR, 0600, true},
        {"folder 0300", S_IFDIR, 0300, true},
        {"folder 0000", S_IFDIR, 0000, true},
        {"file 0600", S_IFREG, 0600, false},
        {"file 0644", S_IFREG, 0644, false},
        {"file 0755", S_IFREG, 0755, false},
        {"file 0640", S_IFREG, 0640, false},
        {"file 0400", S_IFREG, 0400, true},
        {"file 0200", S_IFREG, 0200, true},
        {"file 0000", S_IFREG, 0000, true},
        {"file 0610, run by its group", S_IFREG, 0610, true},
        {"file 0601, run by others", S_IFREG, 0601, true},
        {"FIFO 0400", S_IFIFO, 0400, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(test::takesAwayAnOwnersRight(row.type, row.mode), row.takesAway);
    }
}

// A folder's mode set without its owner's write permission notes the test when root runs it, and
// only then; seen in a call the standard library makes (std::filesystem::permissions).
TEST_F(OrdinaryUserNotes, AFolderWithoutWritePermissionNotesTheTestAsRoot) {
    const fs::path folder = test::makeDirectory(sandbox.work() / "read-only");
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    if (test::leftOutUnlessRoot("noted as root")) {
        EXPECT_EQ(notedFor(), std::nullopt);
        return;
    }
    EXPECT_EQ(notedFor(), "a mode that takes away its owner's right");
}

// Modes that leave the owner every right it uses note nothing.
TEST_F(OrdinaryUserNotes, ModesTheOwnerKeepsNoteNothing) {
    const fs::path folder = test::makeDirectory(sandbox.work() / "open", 0755);
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read, fs::perm_options::replace);
    test::writeFile(folder / "file", "x", 0644);
    ASSERT_EQ(::chmod((folder / "file").c_str(), 0600), 0);
    EXPECT_EQ(notedFor(), std::nullopt);
}

// A file given to another owner notes the test (done in a child, so that the note is the child's
// own, made before the left-out helper notes the parent).
TEST_F(OrdinaryUserNotes, AFileGivenAwayNotesTheTest) {
    const fs::path file = sandbox.work() / "given";
    test::writeFile(file, "x");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(::chown(file.c_str(), 65534, 65534) == 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (test::leftOutUnlessRoot("a file of uid 65534")) return;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(notedFor(), "a file given to another owner");
}

// Run by the test below in a child of its own: a test that skips.
TEST_F(OrdinaryUserNotes, DISABLED_Skips) { GTEST_SKIP() << "a planted skip"; }

// A skipped test is no pass: the program exits non-zero and names it, in its output and in the
// run's file "skipped".
TEST_F(OrdinaryUserNotes, ASkippedTestFailsItsProgram) {
    const test::ChildTemporaryFolder temporary;
    const fs::path files = test::makeDirectory(sandbox.work() / "child-files");
    const std::optional<std::string> saved =
        std::getenv("TMPDIR") != nullptr ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
    ::setenv("TMPDIR", temporary.path().c_str(), 1);
    ::setenv("TAVRIX_TEST_LEFT_OUT_ROWS", files.c_str(), 1);
    const auto status =
        test::runToCompletion({fs::read_symlink("/proc/self/exe").string(),
                               "--gtest_filter=OrdinaryUserNotes.DISABLED_Skips", "--gtest_also_run_disabled_tests"},
                              sandbox.work() / "child.out");
    ::setenv("TAVRIX_TEST_LEFT_OUT_ROWS", folder_.c_str(), 1);
    if (saved)
        ::setenv("TMPDIR", saved->c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_EQ(status, 1);
    const std::string line = "skipped, which is not a pass: OrdinaryUserNotes.DISABLED_Skips: a planted skip\n";
    EXPECT_NE(test::readFile(sandbox.work() / "child.out").find(line), std::string::npos);
    EXPECT_EQ(test::readFile(files / "skipped"), line);
}

} // namespace
} // namespace tavrix::OrdinaryUserNotesTests
