// Regular expressions: anchors, look-behind, whole matches and multi-line mode.
#include "runtime/foundation/Regex.hpp"

#include <gtest/gtest.h>
#include <stdexcept>

namespace tavrix {
namespace {

// "$" matches only at the very end, so a trailing line feed does not pass.
TEST(Regex, DollarMatchesOnlyAtTheEnd) {
    const Regex id("^[A-Za-z0-9][A-Za-z0-9._:-]{2,127}$");
    EXPECT_TRUE(id.matches("task-001"));
    EXPECT_FALSE(id.matches("task-001\n"));
    EXPECT_TRUE(matchesAnchored("^abc$", "abc"));
    EXPECT_FALSE(matchesAnchored("^abc$", "abc\n"));
    EXPECT_TRUE(Regex("(?<=a)b").matches("ab"));
    EXPECT_TRUE(Regex("b+").matchesWhole("bbb"));
    EXPECT_FALSE(Regex("b+").matchesWhole("bbba"));
    const Regex lines("^x$", Regex::multiline);
    EXPECT_EQ(lines.allMatches("x\r\ny\u2028x").size(), 2u);
    EXPECT_THROW(Regex("("), std::invalid_argument);
}

} // namespace
} // namespace tavrix
