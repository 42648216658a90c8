// The restricted JSON value: reading order of the cases, refusal of anything that is not
// an int64 integer, equality (NFC texts and keys, unordered objects, ordered arrays) and
// the round trip through its bare JSON form.
#include "runtime/bridge/NativeCanonicalJSON.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/json/JSONDecoding.hpp"

#include <gtest/gtest.h>

namespace tavrix::NativeCanonicalJSONTests {
namespace {

NativeCanonicalJSON read(const char* text) { return NativeCanonicalJSON::fromJSON(nlohmann::json::parse(text)); }

// true, 1 and "1" become three different cases, none equal to another.
TEST(CanonicalJSON, ScalarsKeepTheirCase) {
    const auto flag = read("true");
    const auto number = read("1");
    const auto text = read("\"1\"");
    EXPECT_EQ(flag.kind(), NativeCanonicalJSON::Kind::boolean);
    EXPECT_EQ(number.kind(), NativeCanonicalJSON::Kind::number);
    EXPECT_EQ(text.kind(), NativeCanonicalJSON::Kind::string);
    EXPECT_NE(flag, number);
    EXPECT_NE(number, text);
    EXPECT_NE(flag, text);
    EXPECT_NE(read("0"), read("null"));
}

// The int64 range is read whole; anything beyond or with a fraction fails the whole value.
TEST(CanonicalJSON, NumbersOutsideInt64Fail) {
    EXPECT_EQ(read("9223372036854775807").integer(), INT64_MAX);
    EXPECT_EQ(read("-9223372036854775808").integer(), INT64_MIN);
    for (const char* text :
         {"9223372036854775808", "-9223372036854775809", "1.5", "[1,2.5]", "{\"a\":1.5}", "{\"a\":[{\"b\":1e3}]}"}) {
        SCOPED_TRACE(text);
        try {
            (void)read(text);
            ADD_FAILURE() << "decoded";
        } catch (const Error<JSONDecodingError>& error) {
            EXPECT_EQ(error.code(), JSONDecodingError::typeMismatch);
        }
    }
}

// Objects compare in any member order, arrays only in order; null members are kept;
// [] and {} differ; NFC-equivalent texts and keys are equal.
TEST(CanonicalJSON, Equality) {
    EXPECT_EQ(read(R"({"a":1,"b":2})"), read(R"({"b":2,"a":1})"));
    EXPECT_NE(read("[1,2]"), read("[2,1]"));
    const auto withNull = read(R"({"a":null})");
    ASSERT_EQ(withNull.members().size(), 1U);
    EXPECT_NE(withNull, read("{}"));
    EXPECT_NE(read("[]"), read("{}"));
    EXPECT_EQ(NativeCanonicalJSON::string("\xC3\xA9"), NativeCanonicalJSON::string("e\xCC\x81"));
    EXPECT_EQ(NativeCanonicalJSON::object({{"\xC3\xA9", NativeCanonicalJSON::number(1)}}),
              NativeCanonicalJSON::object({{"e\xCC\x81", NativeCanonicalJSON::number(1)}}));
    EXPECT_NE(NativeCanonicalJSON::object({{"a", NativeCanonicalJSON::number(1)}}),
              NativeCanonicalJSON::object({{"a", NativeCanonicalJSON::number(2)}}));
}

// An object holding one key in its composed and its decomposed form equals itself and a copy.
TEST(CanonicalJSON, KeysInTwoFormsEqualThemselves) {
    const auto both = NativeCanonicalJSON::object(
        {{"\xC3\xA9", NativeCanonicalJSON::number(1)}, {"e\xCC\x81", NativeCanonicalJSON::number(2)}});
    EXPECT_TRUE(both == both);
    const auto copy = both;
    EXPECT_EQ(copy, both);
    EXPECT_NE(both, read("{}"));
}

// Writing a value and reading the text again gives an equal value.
TEST(CanonicalJSON, RoundTrip) {
    const auto value = read(R"({"s":"a/b","n":-3,"t":true,"z":null,"l":[1,"1",[],{}],"o":{"k":{"x":[false]}}})");
    EXPECT_EQ(NativeCanonicalJSON::fromJSON(nlohmann::json::parse(value.toJSON().dump())), value);
}

} // namespace
} // namespace tavrix::NativeCanonicalJSONTests
