// Cutting a text after N user-perceived characters.
#include "runtime/foundation/GraphemePrefix.hpp"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

// Clusters stay whole: a combining mark or a joined emoji counts once; short texts are whole.
TEST(GraphemePrefixTest, CutsAfterWholeClusters) {
    struct Row {
        const char* label;
        std::string text;
        std::size_t count;
        std::string expected;
    };
    const std::vector<Row> rows{
        {"ascii", "abcdef", 3, "abc"},
        {"shorter than the count", "ab", 5, "ab"},
        {"zero", "ab", 0, ""},
        {"combining mark stays",
         "e\xCC\x81"
         "fg",
         1, "e\xCC\x81"},
        {"hangul", "한국어", 2, "한국"},
        {"family emoji is one", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9x", 1,
         "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9"},
        {"invalid utf-8 unchanged", "ab\xFF", 1, "ab\xFF"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(unicode::graphemePrefix(row.text, row.count), row.expected);
    }
}

} // namespace
} // namespace tavrix
