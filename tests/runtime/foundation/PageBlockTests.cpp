// Zero-filled blocks mapped for one owner, on huge-page boundaries where the kernel has them.
#include "foundation/PageBlock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tavrix::PageBlockTests {
namespace {

// Every size gives that many writable zero bytes; blocks of a huge page or more start on a
// huge-page boundary; an empty block holds nothing.
TEST(PageBlockTest, ZeroFilledWritableAndAligned) {
    const std::size_t page = PageBlock::pageBytes();
    const std::size_t huge = PageBlock::hugePageBytes();
    ASSERT_GT(page, 0U);
    const std::size_t sizes[] = {1, page - 1, page, page + 1, 3 * page + 17, (2u << 20) + 5, 16u * (4u << 20)};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        PageBlock block(size);
        ASSERT_NE(block.data(), nullptr);
        EXPECT_EQ(block.size(), size);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.data()) % page, 0U);
        if (huge > 0 && size >= huge) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.data()) % huge, 0U);
        }
        EXPECT_TRUE(std::all_of(block.data(), block.data() + size, [](std::uint8_t byte) { return byte == 0; }));
        std::memset(block.data(), 0xa5, size);
        EXPECT_EQ(block.data()[size - 1], 0xa5);
    }
    const PageBlock empty(0);
    EXPECT_EQ(empty.data(), nullptr);
    EXPECT_EQ(empty.size(), 0U);
}

} // namespace
} // namespace tavrix::PageBlockTests
