// Walking below an opened folder one component at a time, and opening an absolute path from "/".
#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "support/TestSandbox.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;

class DescriptorWalkTest : public test::SandboxTest {};

// A plain relative path opens its file; a link anywhere on the way, a "." or ".." component and an
// empty one give an invalid descriptor.
TEST_F(DescriptorWalkTest, OpensBelowWithoutFollowingLinks) {
    const fs::path top = test::makeDirectory(sandbox.work() / "top");
    test::makeDirectory(top / "inner");
    test::writeFile(top / "inner" / "file", "bytes");
    fs::create_directory_symlink(top / "inner", top / "linked");
    fs::create_symlink(top / "inner" / "file", top / "inner" / "alias");
    const UniqueFd folder(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());

    const UniqueFd file = DescriptorWalk::openBelow(folder.get(), "inner/file", O_RDONLY | O_NONBLOCK);
    ASSERT_TRUE(file.valid());
    struct stat opened {};
    struct stat named {};
    ASSERT_EQ(::fstat(file.get(), &opened), 0);
    ASSERT_EQ(::stat((top / "inner" / "file").c_str(), &named), 0);
    EXPECT_EQ(opened.st_ino, named.st_ino);

    for (const char* relative :
         {"linked/file", "inner/alias", "inner/../inner/file", "./inner/file", "inner//file", "", "inner/missing"}) {
        SCOPED_TRACE(relative);
        EXPECT_FALSE(DescriptorWalk::openBelow(folder.get(), relative, O_RDONLY | O_NONBLOCK).valid());
    }
}

// An absolute path opens from "/", making missing folders only when asked; a relative path is
// refused with EINVAL.
TEST_F(DescriptorWalkTest, OpensAnAbsolutePath) {
    const fs::path made = sandbox.work() / "made" / "below";
    EXPECT_FALSE(DescriptorWalk::openAbsolute(made.string()).valid());
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(DescriptorWalk::openAbsolute(made.string(), 0700).valid());
    EXPECT_TRUE(fs::is_directory(made));
    errno = 0;
    EXPECT_FALSE(DescriptorWalk::openAbsolute("relative/path").valid());
    EXPECT_EQ(errno, EINVAL);
}

// A child folder opens as it is; a missing one is made only when asked, with the mode given; a
// link or a file under the name is refused and nothing is made in its place.
TEST_F(DescriptorWalkTest, OpensOrMakesAChildFolder) {
    const fs::path top = test::makeDirectory(sandbox.work() / "top");
    test::makeDirectory(top / "present");
    test::writeFile(top / "file", "bytes");
    fs::create_directory_symlink(top / "present", top / "linked");
    const UniqueFd folder(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());

    EXPECT_TRUE(DescriptorWalk::openChildDirectory(folder.get(), "present", std::nullopt).valid());
    errno = 0;
    EXPECT_FALSE(DescriptorWalk::openChildDirectory(folder.get(), "missing", std::nullopt).valid());
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(fs::exists(top / "missing"));

    const UniqueFd made = DescriptorWalk::openChildDirectory(folder.get(), "made", 0700);
    ASSERT_TRUE(made.valid());
    struct stat status {};
    ASSERT_EQ(::fstat(made.get(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 0077, 0U);

    // A link opened as a folder without following it fails as ELOOP or as ENOTDIR, as a file does.
    for (const char* name : {"linked", "file"}) {
        SCOPED_TRACE(name);
        errno = 0;
        EXPECT_FALSE(DescriptorWalk::openChildDirectory(folder.get(), name, 0700).valid());
        EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << errno;
        EXPECT_FALSE(fs::is_directory(fs::symlink_status(top / name)));
    }
}

} // namespace
} // namespace tavrix
