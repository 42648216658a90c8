// Plain ASCII identifiers.
#include "runtime/foundation/Identifier.hpp"
#include "runtime/foundation/Regex.hpp"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <utility>

namespace tavrix {
namespace {

// A plain identifier is 1 to 128 ASCII characters: a letter or digit, then letters, digits,
// ".", "_", ":" or "-"; a line feed never passes, not even at the end.
TEST(Identifier, PlainASCIIScan) {
    // One letter plus 127 dashes makes 128 characters, the longest accepted length.
    const std::string longest = "a" + std::string(127, '-');
    for (const std::string_view id :
         {std::string_view("a"), std::string_view("Z9"), std::string_view("0.a_b:c-d"), std::string_view(longest)}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(isIdentifier(id));
    }
    // A named string, because the row below keeps only a view of it.
    const std::string tooLong = longest + "x";
    // The pair type is spelled out so that ids are views with their own length. As a plain C
    // string the last row would end at its NUL and be tested as "a", which is accepted.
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
    // Checked at compile time, so both calls must stay usable in constant expressions.
    static_assert(isIdentifier("card.one") && !isIdentifier("card one"));
}

// The two narrower forms accept exactly what the patterns they stand for accept.
TEST(Identifier, NarrowerFormsMatchTheirPatterns) {
    const std::string longest = "a" + std::string(127, '9');
    const std::string tooLong = longest + "a";
    // The rows sit on the edges where the forms part: "ab" is one short for both, "Abc" fits only
    // the second, and the 128 and 129 character strings straddle the upper limit.
    for (const std::string_view id :
         {std::string_view("abc"), std::string_view("ab"), std::string_view("a.b"), std::string_view("a_:-"),
          std::string_view("Abc"), std::string_view("aBc"), std::string_view("9ab"), std::string_view("0a.B"),
          std::string_view(".ab"), std::string_view("abc\n"), std::string_view("ab c"), std::string_view("ab/c"),
          std::string_view("caf\xC3\xA9"), std::string_view("ab\0c", 4), std::string_view(longest),
          std::string_view(tooLong), std::string_view("")}) {
        SCOPED_TRACE(id);
        // The pattern supplies the expected answer, so a new row needs none written out. One first
        // character plus 2 to 127 more gives 3 to 128, hence the 3 passed below.
        EXPECT_EQ(isLowercaseIdentifier(id), matchesAnchored("^[a-z][a-z0-9._:-]{2,127}$", id));
        EXPECT_EQ(isIdentifierAtLeast(id, 3), matchesAnchored("^[A-Za-z0-9][A-Za-z0-9._:-]{2,127}$", id));
    }
    static_assert(isLowercaseIdentifier("card.one") && !isLowercaseIdentifier("Card.one"));
    // "A1" is refused for its length alone.
    static_assert(isIdentifierAtLeast("A:1", 3) && !isIdentifierAtLeast("A1", 3));
}

} // namespace
} // namespace tavrix
