/*
 * Checks which folder and lock file states let a process become primary, using real files in a
 * sandbox and a forked child where a competing holder is needed. Tests plant a state on disk, make
 * a claim, then compare both the returned kind and what is left on disk. The table tests rebuild
 * their folders for each row, so no row sees what an earlier one left.
 */
#include "LockHolder.hpp"
#include "single_instance/ProcessLifetimeLock.hpp"
#include "single_instance/SecureInstancePath.hpp"
#include "support/TestSandbox.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix {
namespace {

using test::fileMode;
using test::readFile;
using test::writeFile;
using Kind = ProcessLifetimeLockAcquisition::Kind;

class ProcessLifetimeLockTest : public test::SandboxTest {
  protected:
    std::filesystem::path folder() const { return sandbox.work() / "Tavrix" / "SingleInstance"; }
    std::filesystem::path lockFile() const { return folder() / std::string(ProcessLifetimeLock::lockFileName); }
};

// A first claim creates the folder 0700 and an empty 0600 lock file, and holds the lock.
TEST_F(ProcessLifetimeLockTest, FirstClaimCreatesFolderAndFile) {
    auto acquisition = ProcessLifetimeLock::acquire(folder());
    ASSERT_EQ(acquisition.kind, Kind::primary);
    ASSERT_TRUE(acquisition.lock);
    EXPECT_TRUE(acquisition.lock->held());
    EXPECT_EQ(fileMode(folder()), 0700u);
    EXPECT_EQ(fileMode(lockFile()), 0600u);
    EXPECT_EQ(readFile(lockFile()), "");
    acquisition.lock->release();
    // The repeated call checks that releasing an already released lock is allowed and leaves it
    // not held.
    acquisition.lock->release();
    EXPECT_FALSE(acquisition.lock->held());
}

// Another live process holding the lock makes us secondary; once it exits we become primary.
TEST_F(ProcessLifetimeLockTest, SecondProcessIsSecondaryUntilHolderExits) {
    // The constructor returns only after the child has reported, so the claim below cannot run
    // ahead of the child's.
    test::LockHolder holder(folder());
    ASSERT_TRUE(holder.childIsPrimary());
    EXPECT_EQ(ProcessLifetimeLock::acquire(folder()).kind, Kind::secondary);
    // Waits for the child to be reaped, so the next claim needs no retry or sleep.
    holder.exit();
    EXPECT_EQ(ProcessLifetimeLock::acquire(folder()).kind, Kind::primary);
}

// A lock file that is not our single-link 0600 regular file is refused and left unchanged.
TEST_F(ProcessLifetimeLockTest, UnacceptableLockFilesFail) {
    struct Row {
        const char* label;
        // Runs once the lock folder exists; `work` lets a row put link targets outside that
        // folder.
        std::function<void(const std::filesystem::path& lock, const std::filesystem::path& work)> plant;
    };
    const std::vector<Row> rows = {
        {"mode 0644", [](auto& lock, auto&) { writeFile(lock, "", 0644); }},
        {"link to a 0600 file",
         [](auto& lock, auto& work) {
             // The target has the accepted mode, so the link itself is what must cause the
             // refusal.
             writeFile(work / "target", "keep", 0600);
             std::filesystem::create_symlink(work / "target", lock);
         }},
        {"dangling link", [](auto& lock, auto& work) { std::filesystem::create_symlink(work / "absent", lock); }},
        {"second hard link",
         [](auto& lock, auto& work) {
             // Mode and type are right here; only the link count of 2 is wrong.
             writeFile(lock, "", 0600);
             std::filesystem::create_hard_link(lock, work / "other-link");
         }},
        {"a folder", [](auto& lock, auto&) { test::makeDirectory(lock); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Clears the whole work folder, not just the lock folder, because rows also leave `target`
        // and `other-link` beside it.
        test::removeTree(sandbox.work());
        test::makeDirectory(sandbox.work());
        test::makeDirectory(sandbox.work() / "Tavrix");
        test::makeDirectory(folder());
        row.plant(lockFile(), sandbox.work());
        struct stat before {};
        // lstat describes the link itself; stat would fail on the dangling link and report the
        // target for the other one.
        ASSERT_EQ(::lstat(lockFile().c_str(), &before), 0);

        EXPECT_EQ(ProcessLifetimeLock::acquire(folder()).kind, Kind::failure);

        struct stat after {};
        ASSERT_EQ(::lstat(lockFile().c_str(), &after), 0);
        // An equal mode shows the file was not tightened (0644 stays 0644), and an equal inode
        // that it was not replaced by a new one.
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        // Creating the lock file through the dangling link would have made this file.
        EXPECT_FALSE(std::filesystem::exists(sandbox.work() / "absent"));
        // True only for the row that links to a 0600 file; its target must keep both bytes and
        // mode.
        if (std::filesystem::exists(sandbox.work() / "target")) {
            EXPECT_EQ(readFile(sandbox.work() / "target"), "keep");
            EXPECT_EQ(fileMode(sandbox.work() / "target"), 0600u);
        }
    }
}

// The lock folder is tightened from 0755 to 0700, but a group-writable or linked folder fails.
TEST_F(ProcessLifetimeLockTest, FolderPermissions) {
    struct Row {
        const char* label;
        unsigned mode;
        Kind expected;
        unsigned modeAfter;
    };
    // The group or other write bit decides: 0755 and 0750 lack it and end as 0700, while 0775 has
    // 0020 set, so the claim fails and the mode stays 0775.
    for (const Row& row : {Row{"0700", 0700, Kind::primary, 0700}, Row{"0755", 0755, Kind::primary, 0700},
                           Row{"0750", 0750, Kind::primary, 0700}, Row{"0775", 0775, Kind::failure, 0775},
                           Row{"0777", 0777, Kind::failure, 0777}}) {
        SCOPED_TRACE(row.label);
        test::removeTree(sandbox.work() / "Tavrix");
        test::makeDirectory(sandbox.work() / "Tavrix");
        test::makeDirectory(folder());
        // chmod is not subject to the umask, which could strip the write bits that the failing
        // rows depend on.
        ASSERT_EQ(::chmod(folder().c_str(), row.mode), 0);
        EXPECT_EQ(ProcessLifetimeLock::acquire(folder()).kind, row.expected);
        EXPECT_EQ(fileMode(folder()), row.modeAfter);
        // A refused folder must also stay without a lock file, so the folder check has to come
        // before the file is created.
        EXPECT_EQ(std::filesystem::exists(lockFile()), row.expected == Kind::primary);
    }
}

// A lock folder that is a symbolic link is refused even when it points at a good folder.
TEST_F(ProcessLifetimeLockTest, LinkedFolderFails) {
    test::makeDirectory(sandbox.work() / "real");
    test::makeDirectory(sandbox.work() / "Tavrix");
    std::filesystem::create_directory_symlink(sandbox.work() / "real", folder());
    EXPECT_EQ(ProcessLifetimeLock::acquire(folder()).kind, Kind::failure);
    // Had the link been followed, the lock file would have appeared in the real folder.
    EXPECT_FALSE(std::filesystem::exists(sandbox.work() / "real" / "tavrix.instance.lock"));
}

// Folders on the way are checked one by one: foreign-writable parents are refused.
TEST_F(ProcessLifetimeLockTest, EnsureOwnedDirectoryChecksEachFolder) {
    const auto parent = test::makeDirectory(sandbox.work() / "open", 0777);
    EXPECT_THROW_CASE((void)SecureInstancePath::ensureOwnedDirectory(parent, false), SecureInstancePathError::unsafe);
    // A relative path is reported as unavailable, a different case from the unsafe one used for a
    // bad mode or a non-folder.
    EXPECT_THROW_CASE((void)SecureInstancePath::ensureOwnedDirectory(std::filesystem::path("relative/x"), false),
                      SecureInstancePathError::unavailable);
    writeFile(sandbox.work() / "file", "x");
    EXPECT_THROW_CASE((void)SecureInstancePath::ensureOwnedDirectory(sandbox.work() / "file", false),
                      SecureInstancePathError::unsafe);
    // None of the three levels exists yet, so the call must create the parents too, and the
    // outermost gets 0700 just like the last.
    const auto deep = sandbox.work() / "a" / "b" / "c";
    EXPECT_TRUE(SecureInstancePath::ensureOwnedDirectory(deep, true).valid());
    EXPECT_EQ(fileMode(sandbox.work() / "a"), 0700u);
    EXPECT_EQ(fileMode(deep), 0700u);
}

} // namespace
} // namespace tavrix
