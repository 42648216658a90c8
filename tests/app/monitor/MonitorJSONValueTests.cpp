/*
 * Checks the JSON value type from text to value and back: which kind a text gets, how scalars
 * print, how members are looked up, and which texts are refused. Integers and reals are separate
 * kinds throughout, and several cases exist only to show that the difference survives. Refusals
 * share one error, dataCorrupted, whether the cause is syntax, a repeated key, range or depth.
 */
#include "app/monitor/MonitorJSONValue.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>
#include <string>

namespace tavrix {
namespace {

// The innermost array is empty and counts as a level: depth 2 gives "[[]]".
std::string jsonValueNested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each JSON text decodes to the case of its kind, integers and other numbers kept apart.
TEST(JSONValueTests, DecodesEachKindToItsCase) {
    struct Row {
        const char* text;
        MonitorJSONValue::Kind kind;
    };
    // Spelling decides the kind: 1.0 and 1e2 are whole numbers but real. Range decides it too:
    // 9223372036854775807 is the largest 64-bit signed integer, and one more becomes real instead
    // of failing or wrapping round.
    for (const auto& row : {Row{"1", MonitorJSONValue::Kind::integer}, Row{"-7", MonitorJSONValue::Kind::integer},
                            Row{"1.5", MonitorJSONValue::Kind::real}, Row{"1.0", MonitorJSONValue::Kind::real},
                            Row{"1e2", MonitorJSONValue::Kind::real}, Row{"true", MonitorJSONValue::Kind::boolean},
                            Row{"null", MonitorJSONValue::Kind::null}, Row{"[]", MonitorJSONValue::Kind::array},
                            Row{"{}", MonitorJSONValue::Kind::object}, Row{"\"x\"", MonitorJSONValue::Kind::string},
                            Row{"9223372036854775807", MonitorJSONValue::Kind::integer},
                            Row{"9223372036854775808", MonitorJSONValue::Kind::real},
                            Row{"-9223372036854775809", MonitorJSONValue::Kind::real}}) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(MonitorJSONValue::parse(row.text).kind(), row.kind);
    }
    EXPECT_EQ(*MonitorJSONValue::parse("1").integer(), 1);
    EXPECT_EQ(*MonitorJSONValue::parse("1.5").real(), 1.5);
    EXPECT_TRUE(*MonitorJSONValue::parse("true").boolean());
    EXPECT_TRUE(MonitorJSONValue::parse("[]").array()->empty());
    EXPECT_TRUE(MonitorJSONValue::parse("{}").object()->empty());
    // This number is 2^63, which a double holds exactly, so the comparison needs no tolerance.
    EXPECT_EQ(*MonitorJSONValue::parse("9223372036854775808").real(), 9223372036854775808.0);
}

// The text form of scalars; containers and null have none.
TEST(JSONValueTests, AsStringGivesTheTextOfScalarsOnly) {
    struct Row {
        const char* label;
        MonitorJSONValue value;
        std::optional<std::string> text;
    };
    // Whole reals keep a ".0", so 2.0 never prints like the integer 2. Exponents appear for 1e16
    // and 1.5e-5, while 0.0001 and 2^53 - 1 are written out in full. The smallest integer has no
    // positive counterpart in 64 bits, so printing it by negating first would overflow.
    const Row rows[] = {
        {"int 42", MonitorJSONValue(42), "42"},
        {"int min", MonitorJSONValue(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {"double 2", MonitorJSONValue(2.0), "2.0"},
        {"double -3", MonitorJSONValue(-3.0), "-3.0"},
        {"double 0.5", MonitorJSONValue(0.5), "0.5"},
        {"double 0.1", MonitorJSONValue(0.1), "0.1"},
        {"double 1e16", MonitorJSONValue(1e16), "1e+16"},
        {"double 100000", MonitorJSONValue(100000.0), "100000.0"},
        {"double 123000000", MonitorJSONValue(123000000.0), "123000000.0"},
        {"double 0.0001", MonitorJSONValue(0.0001), "0.0001"},
        {"double 2^53 - 1", MonitorJSONValue(9007199254740991.0), "9007199254740991.0"},
        {"double 1.5e-5", MonitorJSONValue(1.5e-5), "1.5e-05"},
        {"double 0", MonitorJSONValue(0.0), "0.0"},
        {"true", MonitorJSONValue(true), "true"},
        {"false", MonitorJSONValue(false), "false"},
        {"string", MonitorJSONValue("a b"), "a b"},
        {"object", MonitorJSONValue(MonitorJSONValue::Object{{"a", MonitorJSONValue(1)}}), std::nullopt},
        {"array", MonitorJSONValue(MonitorJSONValue::Array{MonitorJSONValue(1)}), std::nullopt},
        {"null", MonitorJSONValue(), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Both sides are optionals, so having no text is kept apart from having an empty one.
        EXPECT_EQ(row.value.asString(), row.text);
    }
}

// Lookup finds members of objects only.
TEST(JSONValueTests, KeyLookupFindsObjectMembersOnly) {
    const auto document = MonitorJSONValue::parse(R"({"a":{"b":[1]},"n":null})");
    ASSERT_NE(document["a"], nullptr);
    ASSERT_NE((*document["a"])["b"], nullptr);
    EXPECT_EQ((*document["a"])["b"]->array()->size(), 1U);
    // A member whose value is null is found and gives a pointer to a null value; only an absent
    // member gives a null pointer.
    ASSERT_NE(document["n"], nullptr);
    EXPECT_TRUE(document["n"]->isNull());
    // Keys are case sensitive.
    EXPECT_EQ(document["A"], nullptr);
    EXPECT_EQ(MonitorJSONValue::parse("{}")["a"], nullptr);
    // Lookup on a string or an array gives a null pointer instead of throwing, and "0" is not
    // taken as an array index.
    EXPECT_EQ(MonitorJSONValue("text")["a"], nullptr);
    EXPECT_EQ(MonitorJSONValue::parse("[1]")["0"], nullptr);
}

// Writing and reading again keeps every member and each number's kind.
TEST(JSONValueTests, RoundTripKeepsMembersAndNumberKinds) {
    const auto text = R"({"a":[1,2.5,"x",true,null,{}],"b":{"c":-4},"é":"ü"})";
    const auto first = MonitorJSONValue::parse(text);
    const auto again = MonitorJSONValue::fromJSON(first.toJSON());
    // The expected side is parsed by nlohmann alone, so the same mistake in parse() and toJSON()
    // cannot cancel out.
    EXPECT_EQ(again.toJSON(), nlohmann::json::parse(text));
    // nlohmann's equality ignores whether a number is an integer or a real, so the kinds are
    // checked separately.
    EXPECT_EQ((*again["a"]).array()->at(1).kind(), MonitorJSONValue::Kind::real);
    EXPECT_EQ((*again["a"]).array()->at(0).kind(), MonitorJSONValue::Kind::integer);
}

// Text that is not one JSON value, repeats a key or nests too deep is refused, without
// running out of stack on a deep text.
TEST(JSONValueTests, RefusesMalformedRepeatedAndTooDeepText) {
    // nlohmann's parser on its own accepts a repeated key and skips a leading byte order mark, so
    // those two rows need stricter handling. 1e400 is beyond the range of a double, whose largest
    // value is about 1.8e308.
    for (const std::string& text :
         {std::string(""), std::string("{"), std::string("1 2"), std::string("[1,]"), std::string(R"({"a":1,"a":2})"),
          std::string("\xEF\xBB\xBF{}"), std::string("1e400"), jsonValueNested(MonitorJSONValue::maximumDepth + 1),
          jsonValueNested(100000)}) {
        // Cut short because the deepest text is 200000 characters long.
        SCOPED_TRACE(text.substr(0, 20));
        EXPECT_THROW_CASE((void)MonitorJSONValue::parse(text), JSONDecodingError::dataCorrupted);
    }
    // The limit itself is still allowed; only one level more is refused.
    EXPECT_EQ(MonitorJSONValue::parse(jsonValueNested(MonitorJSONValue::maximumDepth)).kind(),
              MonitorJSONValue::Kind::array);

    // Starts one level deep and is wrapped maximumDepth times, which makes one level too many.
    // With a limit of 3 it would be [[[[]]]]. This tree never passes through the text parser, so
    // fromJSON() has to keep the limit itself.
    nlohmann::json deep = nlohmann::json::array();
    for (std::size_t level = 0; level < MonitorJSONValue::maximumDepth; ++level)
        deep = nlohmann::json::array({deep});
    EXPECT_THROW_CASE((void)MonitorJSONValue::fromJSON(deep), JSONDecodingError::dataCorrupted);
}

} // namespace
} // namespace tavrix
