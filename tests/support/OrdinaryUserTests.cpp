/*
 * Finds the tests whose outcome can differ between root and an ordinary user, and later narrows a
 * run to them. The mode and owner calls at the end pass through to the C library; when one
 * succeeds as root, its arguments are judged and the running test may be noted. Notes go to the
 * file "ordinary-user" as tab-separated entry, test and reason.
 * runOnlyTestsNotedForTheOrdinaryUser reads such lines back and turns those of its own entry into
 * a gtest filter, so the writer and the reader must agree on the format.
 */
#include "support/OrdinaryUserTests.hpp"

#include "support/LeftOutRows.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix::test {

namespace {

// Made once and never destroyed: a call may come while the process ends.
std::mutex& notedMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::set<std::string>& notedTests() {
    static auto* tests = new std::set<std::string>;
    return *tests;
}

void noteMode(const struct stat& status, mode_t mode) {
    if (takesAwayAnOwnersRight(status.st_mode, mode)) noteDependsOnWhoRuns("a mode that takes away its owner's right");
}

// Runs after the mode was changed, which does no harm: only the file type is taken from the
// status, and chmod leaves that alone. If the lookup fails, nothing is noted.
void noteModeAt(int folder, const char* path, int flags, mode_t mode) {
    struct stat status {};
    if (::fstatat(folder, path, &status, flags & AT_SYMLINK_NOFOLLOW) == 0) noteMode(status, mode);
}

// What mkdir makes: a folder.
struct stat folderStatus() {
    // The type is all the mode check needs, so no lookup of the new folder is made.
    struct stat status {};
    status.st_mode = S_IFDIR;
    return status;
}

void noteOwner(uid_t owner, gid_t group) {
    // An id of -1 tells chown to leave that id as it is, so it counts as no change, and neither
    // does giving a file to the caller's own ids.
    if ((owner != static_cast<uid_t>(-1) && owner != ::geteuid()) ||
        (group != static_cast<gid_t>(-1) && group != ::getegid()))
        noteDependsOnWhoRuns("a file given to another owner");
}

// The C library's function of that name (the next definition after the program's own).
template <class Function>
Function next(const char* name) {
    // RTLD_NEXT skips the program's own definitions; a plain lookup could find the wrappers below,
    // and each would then call itself without end.
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Runs the C library's call and, when it succeeded, `note`; errno is the call's.
template <class Call, class Note>
int noted(Call&& call, Note&& note) {
    const int result = call();
    if (result == 0 && ::geteuid() == 0) {
        // The note may make system calls of its own, such as fstat or open, and the caller must
        // not see their errno.
        const int error = errno;
        note();
        errno = error;
    }
    return result;
}

} // namespace

// Says whether root could do something that these bits deny an ordinary owner. A folder needs all
// three owner bits, so 0700 gives false and 0500 true. A file needs owner read and write, so 0600
// gives false and 0400 true.
bool takesAwayAnOwnersRight(mode_t type, mode_t mode) {
    if (S_ISDIR(type)) return (mode & S_IRWXU) != S_IRWXU;
    if ((mode & (S_IRUSR | S_IWUSR)) != (S_IRUSR | S_IWUSR)) return true;
    // Root may execute a file when any execute bit is set, but an owner needs the owner's own bit:
    // 0610 gives true. With 0600 neither can execute it, so there is no difference to note.
    return (mode & (S_IXGRP | S_IXOTH)) != 0 && (mode & S_IXUSR) == 0;
}

void noteDependsOnWhoRuns(std::string_view why) {
    if (::geteuid() != 0) return;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info == nullptr) return;
    const std::string test = std::string(info->test_suite_name()) + "." + info->name();
    {
        const std::lock_guard lock(notedMutex());
        // Each test is noted once per process, with the first reason met. The lock covers only the
        // set and is released before the file is written.
        if (!notedTests().insert(test).second) return;
    }
    // A program whose entries are one test each (gtest_discover_tests) names no entry: the entry is the test.
    const char* entry = std::getenv("TAVRIX_TEST_ENTRY");
    appendToRunFile("ordinary-user",
                    (entry != nullptr ? std::string(entry) : test) + "\t" + test + "\t" + std::string(why) + "\n");
}

// Has to be called before the tests start, because gtest applies the filter when the run begins.
// Without the variable the filter stays as it was.
void runOnlyTestsNotedForTheOrdinaryUser() {
    const char* variable = std::getenv("TAVRIX_TEST_ORDINARY_USER_TESTS");
    if (variable == nullptr) return;
    // Copied before the variable is unset, since that may invalidate the pointer from getenv.
    // Programs started later no longer inherit the variable.
    const std::string file = variable;
    ::unsetenv("TAVRIX_TEST_ORDINARY_USER_TESTS");
    std::ifstream in(file);
    if (!in) {
        std::fprintf(stderr, "cannot read the tests noted for the ordinary user (%s)\n", file.c_str());
        // Ends the program with a failure, because going on would run the tests unfiltered.
        std::exit(2);
    }
    // An entry of one test (gtest_discover_tests, no TAVRIX_TEST_ENTRY) runs that test, noted as its own entry.
    const char* entryVariable = std::getenv("TAVRIX_TEST_ENTRY");
    if (entryVariable == nullptr) return;
    const std::string entry = entryVariable;
    std::set<std::string> tests;
    for (std::string line; std::getline(in, line);) {
        const auto first = line.find('\t');
        // When there is no first tab, first + 1 wraps round to 0 and this search finds nothing
        // either; such a line is skipped.
        const auto second = line.find('\t', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        // For the entry "io" and the line "io", tab, "Store.Saves", tab, reason, first is 2 and
        // second is 14, so the 11 characters from 3 on are the test's name. The set drops repeats
        // written by several processes.
        if (line.compare(0, first, entry) == 0 && first == entry.size())
            tests.insert(line.substr(first + 1, second - first - 1));
    }
    std::string filter;
    for (const auto& test : tests)
        filter += (filter.empty() ? "" : ":") + test;
    // Names are joined with ':', as in "A.x:B.y". When none was noted for this entry, "-*"
    // excludes every test, where an empty filter would not say so.
    GTEST_FLAG_SET(filter, filter.empty() ? "-*" : filter);
}

} // namespace tavrix::test

// The program's own definitions of the mode and owner calls (see the header). Each hands the call to the C library's
// and notes it once it succeeded.
using tavrix::test::folderStatus;
using tavrix::test::next;
using tavrix::test::noted;
using tavrix::test::noteMode;
using tavrix::test::noteModeAt;
using tavrix::test::noteOwner;

extern "C" {

// The C library's function is looked up on the first call and kept in the static. The wrappers
// below work the same way.
int chmod(const char* path, mode_t mode) noexcept {
    static const auto call = next<int (*)(const char*, mode_t)>("chmod");
    return noted([&] { return call(path, mode); }, [&] { noteModeAt(AT_FDCWD, path, 0, mode); });
}

int fchmod(int fd, mode_t mode) noexcept {
    static const auto call = next<int (*)(int, mode_t)>("fchmod");
    return noted([&] { return call(fd, mode); },
                 [&] {
                     // The descriptor already names the file, so its type comes from fstat and no
                     // path is resolved again.
                     struct stat status {};
                     if (::fstat(fd, &status) == 0) noteMode(status, mode);
                 });
}

int fchmodat(int folder, const char* path, mode_t mode, int flags) noexcept {
    static const auto call = next<int (*)(int, const char*, mode_t, int)>("fchmodat");
    // The flags go along to the lookup, so a call that does not follow a symbolic link is judged
    // on the link itself.
    return noted([&] { return call(folder, path, mode, flags); }, [&] { noteModeAt(folder, path, flags, mode); });
}

int mkdir(const char* path, mode_t mode) noexcept {
    static const auto call = next<int (*)(const char*, mode_t)>("mkdir");
    // The mode judged is the one asked for, before the umask: 0700 is not noted, 0500 is.
    return noted([&] { return call(path, mode); }, [&] { noteMode(folderStatus(), mode); });
}

int mkdirat(int folder, const char* path, mode_t mode) noexcept {
    static const auto call = next<int (*)(int, const char*, mode_t)>("mkdirat");
    return noted([&] { return call(folder, path, mode); }, [&] { noteMode(folderStatus(), mode); });
}

int chown(const char* path, uid_t owner, gid_t group) noexcept {
    static const auto call = next<int (*)(const char*, uid_t, gid_t)>("chown");
    return noted([&] { return call(path, owner, group); }, [&] { noteOwner(owner, group); });
}

int fchown(int fd, uid_t owner, gid_t group) noexcept {
    static const auto call = next<int (*)(int, uid_t, gid_t)>("fchown");
    return noted([&] { return call(fd, owner, group); }, [&] { noteOwner(owner, group); });
}

int lchown(const char* path, uid_t owner, gid_t group) noexcept {
    static const auto call = next<int (*)(const char*, uid_t, gid_t)>("lchown");
    return noted([&] { return call(path, owner, group); }, [&] { noteOwner(owner, group); });
}

int fchownat(int folder, const char* path, uid_t owner, gid_t group, int flags) noexcept {
    static const auto call = next<int (*)(int, const char*, uid_t, gid_t, int)>("fchownat");
    // Only the ids decide here, so path and flags are not needed for the note.
    return noted([&] { return call(folder, path, owner, group, flags); }, [&] { noteOwner(owner, group); });
}

} // extern "C"
