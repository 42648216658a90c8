// String escapes decode as JSON defines them, and every escape JSON refuses is refused.
#include "runtime/json/JSONStringDecoding.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace tavrix {
namespace {

// Each escape gives its character; surrogate pairs give one scalar; other bytes stay as they are.
TEST(JSONStringDecoding, DecodesEveryEscape) {
    const struct {
        const char* label;
        std::string content;
        std::string expected;
    } rows[] = {
        {"plain", "abc \xC3\xA9", "abc \xC3\xA9"},
        {"empty", "", ""},
        {"short escapes", R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t"},
        {"basic plane", R"(x\u00e9\u00E9y)", "x\xC3\xA9\xC3\xA9y"},
        {"nul", R"(\u0000)", std::string(1, '\0')},
        {"surrogate pair", R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
        {"highest pair", R"(\uDBFF\uDFFF)", "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(JSONStringDecoding::decode(row.content), std::optional<std::string>(row.expected));
    }
}

// Unknown letters, short or non-hex digits and surrogates outside a pair give nothing.
TEST(JSONStringDecoding, RefusesMalformedEscapes) {
    const struct {
        const char* label;
        std::string content;
    } rows[] = {
        {"unknown letter", R"(\x)"},
        {"single quote", R"(\')"},
        {"backslash at end", "a\\"},
        {"three digits", R"(\u123)"},
        {"non-hex digit", R"(\u12g4)"},
        {"lone low surrogate", R"(\udc00)"},
        {"high surrogate at end", R"(\ud800)"},
        {"high surrogate then text", R"(\ud800abcdef)"},
        {"high surrogate then short escape", R"(\ud800\n)"},
        {"high surrogate then non-low", R"(\ud800\u0041)"},
        {"two high surrogates", R"(\ud800\ud800)"},
        {"low part cut short", R"(\ud800\udc0)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(JSONStringDecoding::decode(row.content), std::nullopt);
    }
}

// The length of one escape counts the low half of a pair and stops there.
TEST(JSONStringDecoding, MeasuresOneEscape) {
    char32_t scalar = 0;
    EXPECT_EQ(JSONStringDecoding::escape(R"(\ud83d\ude00rest)", &scalar), 12u);
    EXPECT_EQ(scalar, U'\U0001F600');
    EXPECT_EQ(JSONStringDecoding::escape(R"(\n\t)", &scalar), 2u);
    EXPECT_EQ(scalar, U'\n');
    EXPECT_EQ(JSONStringDecoding::escape(R"(\u0041")"), 6u);
    EXPECT_EQ(JSONStringDecoding::escape("n"), 0u);
    EXPECT_EQ(JSONStringDecoding::hex4("fFa0"), 0xFFA0);
    EXPECT_EQ(JSONStringDecoding::hex4("fFa"), -1);
}

} // namespace
} // namespace tavrix
