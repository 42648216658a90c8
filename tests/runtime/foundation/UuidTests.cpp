// Random UUIDs and their text forms.
#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Uuid.hpp"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace tavrix {
namespace {

// Random UUIDs are version 4, distinct, and round-trip through both text forms.
TEST(Uuid, RandomVersionFourRoundTrips) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const Uuid id = Uuid::random();
        const std::string upper = id.uppercaseString();
        ASSERT_EQ(upper.size(), 36u);
        EXPECT_EQ(upper[14], '4');
        EXPECT_TRUE(std::string("89AB").find(upper[19]) != std::string::npos);
        EXPECT_TRUE(Regex("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$").matches(upper));
        EXPECT_EQ(Uuid::parse(upper), id);
        EXPECT_EQ(Uuid::parse(id.lowercaseString()), id);
        seen.insert(upper);
    }
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_FALSE(Uuid::parse("not-a-uuid"));
}

} // namespace
} // namespace tavrix
