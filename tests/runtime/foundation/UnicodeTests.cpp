// The Unicode helpers: UTF-8 checks, normalisation, categories, trimming and graphemes.
#include "runtime/foundation/Unicode.hpp"

#include <gtest/gtest.h>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {
namespace {

// UTF-8 is checked wherever a bad byte falls, also inside long ASCII stretches.
TEST(Unicode, ValidUtf8AtEveryPosition) {
    for (const std::string bad : {"\xC3", "\xFF", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80"}) {
        for (std::size_t at = 0; at <= 24; ++at) {
            std::string text(24, 'a');
            EXPECT_TRUE(unicode::isValidUtf8(text.substr(0, at) + "\xEA\xB0\x80" + text.substr(at)));
            text.insert(at, bad);
            EXPECT_FALSE(unicode::isValidUtf8(text)) << at;
        }
    }
}

// NFC, categories, white space, graphemes and UTF-16 lengths.
TEST(Unicode, HelpersOverUtf8proc) {
    EXPECT_EQ(unicode::nfc("e\xCC\x81"), std::optional<std::string>("\xC3\xA9"));
    EXPECT_FALSE(unicode::isValidUtf8("\xC3"));
    EXPECT_FALSE(unicode::isValidUtf8("\xED\xA0\x80")); // a surrogate
    EXPECT_TRUE(unicode::isValidUtf8("한국어"));
    EXPECT_EQ(unicode::generalCategory(U'\t'), "Cc");
    EXPECT_EQ(unicode::generalCategory(0x200F), "Cf");
    EXPECT_TRUE(unicode::isControlOrFormat(0x200F));
    EXPECT_FALSE(unicode::isControlOrFormat(U'a'));
    EXPECT_EQ(unicode::trimWhiteSpaceAndNewlines(" \n\u3000a b\t"), "a b");
    EXPECT_TRUE(unicode::isBlank("   "));
    EXPECT_EQ(unicode::graphemeCount("e\xCC\x81"
                                     "a"),
              std::optional<std::size_t>(2));
    EXPECT_EQ(unicode::graphemeCount("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"), std::optional<std::size_t>(1));
    EXPECT_EQ(unicode::utf16Length("a\xF0\x9F\x98\x80"), std::optional<std::size_t>(3));
    EXPECT_EQ(unicode::lowercased("ABC Ä"), "abc ä");
}

// Trimming cuts white space and line breaks (Zs, Zl, Zp, U+0009-U+000D, U+0085) from both ends,
// keeps everything between them byte for byte and leaves invalid UTF-8 as it is; a text is blank
// when trimming leaves nothing.
TEST(Unicode, TrimAndBlank) {
    struct Row {
        const char* label;
        std::string_view text;
        std::string_view trimmed;
    };
    for (const Row& row : std::initializer_list<Row>{
             {"empty", "", ""},
             {"spaces", "   ", ""},
             {"every kind", "\t\n\v\f\r \xC2\x85\xC2\xA0\xE2\x80\xA8\xE2\x80\xA9\xE3\x80\x80", ""},
             {"plain", "abc", "abc"},
             {"both ends", " \n\u3000a b\t", "a b"},
             {"inner blanks kept",
              "\xE2\x80\x83"
              "a \xE2\x80\xA8 b\xE2\x80\x83",
              "a \xE2\x80\xA8 b"},
             {"zero-width space is content", "\xE2\x80\x8B", "\xE2\x80\x8B"},
             {"non-ASCII content", " \xED\x95\x9C\xEA\xB5\xAD ", "\xED\x95\x9C\xEA\xB5\xAD"},
             {"invalid after blanks", "  \xFF", "  \xFF"},
             {"invalid after content", " a\xC3 ", " a\xC3 "},
             {"lone continuation", "\x80", "\x80"},
         }) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(unicode::trimWhiteSpaceAndNewlines(row.text), row.trimmed);
        EXPECT_EQ(unicode::isBlank(row.text), row.trimmed.empty());
    }
}

// Letters and numbers of any script, by the Alphabetic property or a number category.
TEST(Unicode, LetterOrNumber) {
    for (const char32_t scalar : {U'a', U'Z', U'7', U'\u00E9', U'\uD55C', U'\u0430', U'\u0663', U'\u2167', U'\u00BD',
                                  U'\u0BBE', U'\u24D0', U'\u02B0', U'\u4E00'}) {
        EXPECT_TRUE(unicode::isLetterOrNumber(scalar)) << static_cast<unsigned>(scalar);
    }
    for (const char32_t scalar : {U' ', U'.', U'/', U'_', U'\n', U'\u0301', U'\u00A0', U'\u2014', U'\U0001F642',
                                  U'\u0378', char32_t{0x110000}}) {
        EXPECT_FALSE(unicode::isLetterOrNumber(scalar)) << static_cast<unsigned>(scalar);
    }
}

// Canonical equivalence and the first scalar of each user-perceived character.
TEST(Unicode, CanonicalEquivalenceAndGraphemeLeads) {
    EXPECT_TRUE(unicode::canonicallyEqual("caf\xC3\xA9", "cafe\xCC\x81"));
    EXPECT_TRUE(unicode::canonicallyEqual("abc", "abc"));
    EXPECT_FALSE(unicode::canonicallyEqual("abc", "abd"));
    EXPECT_FALSE(unicode::canonicallyEqual("\xEF\xAC\x81", "fi")); // compatibility is not canonical
    EXPECT_FALSE(unicode::canonicallyEqual("\xC3", "\xC3\xA9"));
    using Texts = std::vector<std::string>;
    EXPECT_TRUE(unicode::canonicallyEqualLists(Texts{"caf\xC3\xA9", "a"}, Texts{"cafe\xCC\x81", "a"}));
    EXPECT_TRUE(unicode::canonicallyEqualLists(Texts{}, Texts{}));
    EXPECT_FALSE(unicode::canonicallyEqualLists(Texts{"a", "b"}, Texts{"b", "a"}));
    EXPECT_FALSE(unicode::canonicallyEqualLists(Texts{"a"}, Texts{"a", "a"}));
    EXPECT_FALSE(unicode::canonicallyEqualLists(Texts{"a", "a"}, Texts{"a"}));
    EXPECT_EQ(unicode::graphemeLeadScalars("e\xCC\x81"
                                           "a\xED\x95\x9C"),
              std::optional<std::u32string>(U"ea\uD55C"));
    EXPECT_EQ(unicode::graphemeLeadScalars(""), std::optional<std::u32string>(U""));
    EXPECT_EQ(unicode::graphemeLeadScalars("\xC3"), std::nullopt);
}

} // namespace
} // namespace tavrix
