// Blocks mapped for one owner, on huge-page boundaries where the kernel has them; the last large
// one given back is reused.
#include "runtime/foundation/PageBlock.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>

namespace tavrix::PageBlockTests {
namespace {

// Every size gives that many writable bytes, zero in a fresh block; blocks of a huge page or
// more start on a huge-page boundary; an empty block holds nothing.
TEST(PageBlockTest, WritableAndAligned) {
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
        if (size < 2u << 20) { // never a reused block
            EXPECT_TRUE(std::all_of(block.data(), block.data() + size, [](std::uint8_t byte) { return byte == 0; }));
        }
        std::memset(block.data(), 0xa5, size);
        EXPECT_EQ(block.data()[size - 1], 0xa5);
    }
    const PageBlock empty(0);
    EXPECT_EQ(empty.data(), nullptr);
    EXPECT_EQ(empty.size(), 0U);
}

// A large block given back serves the next one of about its size, writable at once; one much
// smaller or larger gets a mapping of its own.
TEST(PageBlockTest, ReusesTheLastLargeBlock) {
    const std::size_t huge = PageBlock::hugePageBytes();
    const std::size_t size = 8u << 20;
    const std::uint8_t* first = nullptr;
    {
        PageBlock block(size);
        first = block.data();
        std::memset(block.data(), 0x5a, size);
    }
    {
        PageBlock again(size - 12345);
        EXPECT_EQ(again.size(), size - 12345);
        if (huge > 0 && size >= huge) {
            EXPECT_EQ(again.data(), first);
        }
        std::memset(again.data(), 0x11, again.size());
        EXPECT_EQ(again.data()[again.size() - 1], 0x11);
    }
    PageBlock larger(3 * size);
    std::memset(larger.data(), 0x22, larger.size());
    EXPECT_EQ(larger.data()[larger.size() - 1], 0x22);
    PageBlock smaller(size / 4);
    EXPECT_EQ(smaller.size(), size / 4);
}

} // namespace
} // namespace tavrix::PageBlockTests
