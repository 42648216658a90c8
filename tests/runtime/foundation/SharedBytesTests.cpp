// Read-only bytes shared by their copies, whole buffers or slices of a block kept alive with them.
#include "runtime/foundation/PageBlock.hpp"
#include "runtime/foundation/SharedBytes.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace tavrix::SharedBytesTests {
namespace {

// Copies share the bytes; slices keep their block alive; equality is by bytes, wherever they lie.
TEST(SharedBytesTest, SharesAndComparesByBytes) {
    const SharedBytes whole(toBytes("handoff"));
    const SharedBytes copy = whole; // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_EQ(copy.data(), whole.data());
    EXPECT_EQ(toString(copy), "handoff");
    EXPECT_EQ(copy.copy(), toBytes("handoff"));

    SharedBytes slice;
    {
        auto block = std::make_shared<PageBlock>(64);
        std::memcpy(block->data(), "xxhandoffyy", 11);
        slice = SharedBytes(block, ByteView(block->data() + 2, 7));
    }
    EXPECT_EQ(toString(slice), "handoff"); // the block outlives its last holder's scope
    EXPECT_EQ(slice, whole);
    EXPECT_NE(slice, SharedBytes(toBytes("handofF")));
    EXPECT_NE(slice, SharedBytes(toBytes("handof")));

    const SharedBytes none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none, SharedBytes(Bytes{}));
    EXPECT_EQ(ByteView(none).size(), 0U);
    EXPECT_NE(none, whole);
}

} // namespace
} // namespace tavrix::SharedBytesTests
