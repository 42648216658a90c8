// The identity a store remembers a file by: taken from the open file or its name, equal while
// the file is untouched, and different after any change another writer can make, an edit of the
// same size with its times put back included.
#include "runtime/files/FileIdentity.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "support/PlantedFiles.hpp"
#include "support/TestSandbox.hpp"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;

// Until the system's coarse clock has passed the file's change time, so a change cannot share
// the last write's tick.
void waitPastChangeTime(const fs::path& path) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    for (;;) {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > st.st_ctim.tv_sec || (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec)) {
            return;
        }
    }
}

void appendTo(const fs::path& path, const std::string& bytes) {
    const UniqueFd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_EQ(::write(file.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

class FileIdentityTest : public test::SandboxTest {
  protected:
    void SetUp() override { fs::create_directories(sandbox.work()); }
    fs::path file() const { return sandbox.work() / "ledger.jsonl"; }
    FileIdentity now() const {
        const UniqueFd folder(::open(sandbox.work().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const auto found = FileIdentity::ofName(folder.get(), "ledger.jsonl");
        EXPECT_TRUE(found);
        return found.value_or(FileIdentity{});
    }
};

// The open file and its name give the same identity, with every field of the status.
TEST_F(FileIdentityTest, DescriptorAndNameAgree) {
    test::writeFile(file(), "{\"a\":1}\n");
    test::setFileTimes(file(), 1'700'000'000, 123);
    const UniqueFd opened(::open(file().c_str(), O_RDONLY | O_CLOEXEC));
    const auto byDescriptor = FileIdentity::ofDescriptor(opened.get());
    ASSERT_TRUE(byDescriptor);
    EXPECT_EQ(*byDescriptor, now());
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(byDescriptor->device, static_cast<std::uint64_t>(st.st_dev));
    EXPECT_EQ(byDescriptor->inode, static_cast<std::uint64_t>(st.st_ino));
    EXPECT_EQ(byDescriptor->size, 8u);
    EXPECT_EQ(byDescriptor->modified, (FileTime{1'700'000'000, 123}));
    EXPECT_EQ(byDescriptor->changed, FileTime::of(st.st_ctim));
    EXPECT_FALSE(FileIdentity::ofDescriptor(-1));
    const UniqueFd folder(::open(sandbox.work().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_FALSE(FileIdentity::ofName(folder.get(), "missing"));
}

// Two descriptors are the same folder while they stand for one directory, however it was opened;
// a folder put in its place under the same name is another, and a closed descriptor is none.
TEST_F(FileIdentityTest, TwoDescriptorsOfOneFolder) {
    const fs::path folder = sandbox.work() / "root";
    fs::create_directories(folder);
    const auto open = [](const fs::path& path) {
        return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    };
    const UniqueFd first = open(folder);
    const UniqueFd second = open(folder);
    const UniqueFd parent = open(sandbox.work());
    const UniqueFd byParent(::openat(parent.get(), "root", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    ASSERT_TRUE(first.valid() && second.valid() && byParent.valid());
    EXPECT_TRUE(FileIdentity::sameFile(first.get(), second.get()));
    EXPECT_TRUE(FileIdentity::sameFile(first.get(), byParent.get()));
    EXPECT_FALSE(FileIdentity::sameFile(first.get(), parent.get()));
    EXPECT_FALSE(FileIdentity::sameFile(first.get(), -1));
    EXPECT_FALSE(FileIdentity::sameFile(-1, first.get()));

    fs::rename(folder, sandbox.work() / "moved");
    fs::create_directories(folder);
    const UniqueFd replaced = open(folder);
    ASSERT_TRUE(replaced.valid());
    EXPECT_FALSE(FileIdentity::sameFile(first.get(), replaced.get()));
    EXPECT_TRUE(FileIdentity::sameFile(first.get(), open(sandbox.work() / "moved").get()));
}

// Every change another writer can make gives another identity; the same file stays the same
// file (device and inode) until it is replaced.
TEST_F(FileIdentityTest, EveryChangeIsANewIdentity) {
    const std::string sound = "{\"a\":1}\n{\"b\":2}\n";
    struct Row {
        const char* label;
        std::function<void()> change;
        bool sameFile;
    };
    const Row rows[] = {
        {"same size, times put back", [&] { test::editInPlaceKeepingTimes(file(), "\"b\":2", "\"b\":3"); }, true},
        {"a line added", [&] { appendTo(file(), "{\"c\":3}\n"); }, true},
        {"its mode changed and put back",
         [&] {
             fs::permissions(file(), static_cast<fs::perms>(0644));
             fs::permissions(file(), static_cast<fs::perms>(0600));
         },
         true},
        {"a copy put in its place",
         [&] {
             test::writeFile(sandbox.work() / "copy", sound);
             fs::rename(sandbox.work() / "copy", file());
         },
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        test::writeFile(file(), sound);
        const FileIdentity before = now();
        EXPECT_EQ(now(), before) << "looked at twice, untouched";
        waitPastChangeTime(file());
        row.change();
        const FileIdentity after = now();
        EXPECT_NE(after, before);
        EXPECT_EQ(after.sameFile(before), row.sameFile);
    }
}

// The birth time, where the file system keeps one, is that of the file, not of its name.
TEST_F(FileIdentityTest, BirthTimeOfTheFile) {
    test::writeFile(file(), "x");
    const UniqueFd folder(::open(sandbox.work().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const UniqueFd opened(::open(file().c_str(), O_RDONLY | O_CLOEXEC));
    const auto byName = FileIdentity::birthTime(folder.get(), "ledger.jsonl");
    EXPECT_EQ(FileIdentity::birthTime(opened.get(), ""), byName);
    EXPECT_FALSE(FileIdentity::birthTime(folder.get(), "missing"));
}

} // namespace
} // namespace tavrix
