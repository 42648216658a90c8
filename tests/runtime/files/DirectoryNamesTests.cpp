// Listing an open folder: every name but "." and "..", and a bounded listing that stops at the
// first name past its bound.
#include "runtime/files/DirectoryNames.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "support/TestSandbox.hpp"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

class DirectoryNamesTest : public test::SandboxTest {
  protected:
    UniqueFd folderWith(int count) {
        const auto folder = test::makeDirectory(sandbox.work() / "listed");
        for (int i = 0; i < count; ++i)
            test::writeFile(folder / ("name-" + std::to_string(i)), "");
        return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
};

// Without a bound every name comes back; with one, at most one name more than the bound.
TEST_F(DirectoryNamesTest, BoundStopsReading) {
    const auto folder = folderWith(10);
    ASSERT_TRUE(folder.valid());
    auto all = directoryNames(folder.get());
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 10U);
    EXPECT_EQ(std::count(all->begin(), all->end(), "."), 0);
    for (const std::size_t bound : {std::size_t{0}, std::size_t{3}, std::size_t{9}}) {
        SCOPED_TRACE(bound);
        const auto some = directoryNames(folder.get(), bound);
        ASSERT_TRUE(some);
        EXPECT_EQ(some->size(), bound + 1);
    }
    for (const std::size_t bound : {std::size_t{10}, std::size_t{11}}) {
        const auto every = directoryNames(folder.get(), bound);
        ASSERT_TRUE(every);
        EXPECT_EQ(every->size(), 10U);
    }
}

} // namespace
} // namespace tavrix
