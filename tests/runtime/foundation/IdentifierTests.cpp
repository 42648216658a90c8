// Plain ASCII identifiers.
#include "runtime/foundation/Identifier.hpp"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <utility>

namespace tavrix {
namespace {

// A plain identifier is 1 to 128 ASCII characters: a letter or digit, then letters, digits,
// ".", "_", ":" or "-"; a line feed never passes, not even at the end.
TEST(Identifier, PlainASCIIScan) {
    const std::string longest = "a" + std::string(127, '-');
    for (const std::string_view id :
         {std::string_view("a"), std::string_view("Z9"), std::string_view("0.a_b:c-d"), std::string_view(longest)}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(isIdentifier(id));
    }
    const std::string tooLong = longest + "x";
    for (auto [label, id] : {std::pair<const char*, std::string_view>{"empty", ""},
                             {"129 characters", tooLong},
                             {"leading dot", ".a"},
                             {"leading dash", "-a"},
                             {"space", "a b"},
                             {"slash", "a/b"},
                             {"trailing line feed", "abc\n"},
                             {"non-ASCII letter", "caf\xC3\xA9"},
                             {"NUL", std::string_view("a\0b", 3)}}) {
        SCOPED_TRACE(label);
        EXPECT_FALSE(isIdentifier(id));
    }
    static_assert(isIdentifier("card.one") && !isIdentifier("card one"));
}

} // namespace
} // namespace tavrix
