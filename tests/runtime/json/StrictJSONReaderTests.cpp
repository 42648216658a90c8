// The strict pull reader accepts exactly what the strict scan accepts (less a byte-order mark),
// hands out decoded strings and number tokens, and converts numbers as a JSON document would.
#include "runtime/json/StrictJSONReader.hpp"
#include "runtime/json/StrictJSONScan.hpp"
#include "support/TestSandbox.hpp"
#include "support/TextMutation.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <string>

namespace tavrix::StrictJSONReaderTests {
namespace {

// Drives the pull reader over literal texts and checks both what it hands out and what it refuses.
// readWhole runs readAny over a whole text and turns the reader's typed error into an empty
// optional, so refusals can be compared as a plain yes or no. The other tests call the reader step
// by step in the order the grammar asks for: open a container, ask for the next key or element,
// read its value, and finish at the end. The strict scan is the reference for validity and
// nlohmann's parser for values.
constexpr std::size_t depthLimit = 512;

// Reads one value of any kind through the pull interface and rebuilds it as a document.
nlohmann::json readAny(StrictJSONReader& reader) {
    switch (reader.peek()) {
    case StrictJSONReader::Kind::object: {
        reader.beginObject();
        nlohmann::json object = nlohmann::json::object();
        while (const auto key = reader.nextKey()) {
            // The name is copied out before the recursion, because the same reader goes on to read
            // nested keys while this one is still needed.
            const std::string name(*key);
            object[name] = readAny(reader);
        }
        return object;
    }
    case StrictJSONReader::Kind::array: {
        reader.beginArray();
        nlohmann::json array = nlohmann::json::array();
        // An empty array makes nextElement answer false at once, so the result stays an empty
        // array and not null.
        while (reader.nextElement())
            array.push_back(readAny(reader));
        return array;
    }
    case StrictJSONReader::Kind::string:
        return reader.string();
    case StrictJSONReader::Kind::number: {
        const auto number = reader.number();
        // The whole-number form is tried first: 12 is kept as an integer, while 1E2 and integers
        // beyond the signed 64-bit range fall through to a double. nlohmann compares numbers
        // across its number types, so either form can equal the parsed document.
        if (const auto whole = StrictJSONReader::int64(number)) return *whole;
        return StrictJSONReader::toDouble(number);
    }
    case StrictJSONReader::Kind::boolean:
        return reader.boolean();
    case StrictJSONReader::Kind::null:
        // skipNull can answer false instead of throwing, so the branch raises the typed error
        // itself; readWhole then sees it as an ordinary refusal.
        if (!reader.skipNull()) fail(StrictJSONReaderError::malformed); // "nul", "nulL"
        return nullptr;
    }
    // Each kind listed above returns inside the switch, so this only gives the function a value on
    // the path past it.
    return nullptr;
}

// The whole text read through the pull interface, or nothing when the reader refuses it.
std::optional<nlohmann::json> readWhole(std::string_view text, std::size_t depth = depthLimit) {
    try {
        StrictJSONReader reader(text, depth);
        auto value = readAny(reader);
        // readAny stops after one value. For "{} {}" it returns the first object, and it is left
        // to finish to refuse the rest.
        reader.finish();
        return value;
    } catch (const Error<StrictJSONReaderError>&) {
        // Only the reader's own error counts as a refusal. Another exception type passes through
        // and fails the test.
        return std::nullopt;
    }
}

TEST(StrictJSONReader, ReadsValuesInTextOrder) {
    StrictJSONReader reader(
        R"( {"s":"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00 한","n":[-0,12,-1.5e3,1e-400],"t":true,"f":false,"z":null,"o":{}} )",
        depthLimit);
    reader.beginObject();
    EXPECT_EQ(reader.nextKey(), "s");
    EXPECT_EQ(reader.string(), "a\"\\/\b\f\n\r\t\u00e9\U0001F600 한");
    EXPECT_EQ(reader.nextKey(), "n");
    reader.beginArray();
    std::vector<std::string> tokens;
    // Tokens are compared as text because conversion would lose their spelling: -0 becomes the
    // integer 0, and 1e-400 is too small for a double.
    while (reader.nextElement())
        tokens.emplace_back(reader.number().token);
    EXPECT_EQ(tokens, (std::vector<std::string>{"-0", "12", "-1.5e3", "1e-400"}));
    EXPECT_EQ(reader.nextKey(), "t");
    EXPECT_TRUE(reader.boolean());
    EXPECT_EQ(reader.nextKey(), "f");
    EXPECT_FALSE(reader.boolean());
    EXPECT_EQ(reader.nextKey(), "z");
    EXPECT_TRUE(reader.skipNull());
    EXPECT_EQ(reader.nextKey(), "o");
    reader.beginObject();
    // The first empty answer closes the inner object and the second closes the outer one, so
    // nothing is left open when finish runs.
    EXPECT_EQ(reader.nextKey(), std::nullopt);
    EXPECT_EQ(reader.nextKey(), std::nullopt);
    reader.finish();
}

TEST(StrictJSONReader, EscapedKeysAreDecoded) {
    StrictJSONReader reader(R"({"\u0061b":1})", depthLimit);
    reader.beginObject();
    EXPECT_EQ(reader.nextKey(), "ab");
}

TEST(StrictJSONReader, Refusals) {
    // The text is "[[[]]]", three arrays deep. It passes with a limit of 3 and fails with 2, so
    // the limit is the greatest depth still allowed.
    const std::string deep = std::string(3, '[') + std::string(3, ']');
    EXPECT_TRUE(readWhole(deep, 3));
    EXPECT_FALSE(readWhole(deep, 2));
    for (const char* text : {
             "\xEF\xBB\xBF{}",     // byte-order mark
             "",                   // nothing
             "{} {}",              // two values
             R"({"a":1,})",        // trailing comma
             R"([1,])",            //
             R"([,1])",            //
             R"({"a" 1})",         // no colon
             R"({"a":1)",          // unclosed
             R"({1:2})",           // key not a string
             "[\"a\x01\"]",        // raw control character
             "[\"\xC3\"]",         // cut UTF-8 sequence
             "[\"\xED\xA0\x80\"]", // encoded surrogate
             R"(["\ud800"])",      // lone surrogate escape
             R"(["\x"])",          // unknown escape
             "[01]",               // leading zero
             "[1e309]",            // beyond the double range
             "[tru]",              //
             "[nul]",              //
         }) {
        SCOPED_TRACE(text);
        // The default limit of 512 is far above the nesting of these rows, so depth is not what
        // refuses them.
        EXPECT_FALSE(readWhole(text));
    }
}

// Random edits of valid documents: the reader accepts exactly what the scan accepts.
TEST(StrictJSONReader, AgreesWithTheScanOnMutatedTexts) {
    // The second seed holds the code points U+D7FF and U+10FFFF, the last before the surrogates
    // and the last of Unicode, so a small edit to their bytes can step over an edge of valid
    // UTF-8.
    const std::string seeds[] = {
        R"({"a":[1,-0.5e+3,true,false,null,{"b":"x\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"}],"c":{}})",
        " { \"k\" : [ 0 , 1E2 , \"\xED\x9F\xBF\xF4\x8F\xBF\xBF plain text long enough to span chunks\" ] }\n",
        R"([{"a":1},{"a":2},"0123456789abcdef0123456789abcdef"])",
    };
    // The alphabet has no EF or BB byte, which keeps it from supplying a byte-order mark, the one
    // point where reader and scan differ. It does hold the bytes of an encoded surrogate, and FF,
    // which UTF-8 never uses.
    const std::string alphabet =
        std::string("{}[]\":,.-+eE0123456789tfnul\\ u\t\r\n\x01\x7f") + "\xC3\xA9\xED\xA0\x80\xFF";
    // The fixed seed starts the generator in the same state on each run, so a failing text can be
    // met again.
    std::mt19937 random(11);
    for (const std::string& seed : seeds) {
        test::forEachMutation(seed, alphabet, 4000, random, [](const std::string& text) {
            const auto read = readWhole(text);
            // Both sides get the same depth limit, so a difference in nesting rules cannot hide
            // behind different limits. A failed ASSERT leaves only this callback.
            ASSERT_EQ(read.has_value(), StrictJSONScan::scan(text, depthLimit).syntaxValid) << text;
            if (read) {
                // An edit can make two keys of one object equal. readAny's assignment keeps the
                // later value, as nlohmann's parser does, so such texts still compare equal.
                ASSERT_EQ(*read, nlohmann::json::parse(text)) << text;
            }
        });
    }
}

TEST(StrictJSONReader, ValueRefusesRepeatedKeys) {
    StrictJSONReader reader(R"([{"a":{"b":1,"c":[1,2]}},{"a":1,"a":2}])", depthLimit);
    reader.beginArray();
    ASSERT_TRUE(reader.nextElement());
    EXPECT_EQ(reader.value(), nlohmann::json::parse(R"({"a":{"b":1,"c":[1,2]}})"));
    ASSERT_TRUE(reader.nextElement());
    // value() builds a whole subtree in one call and refuses a repeated key itself. A nextKey loop
    // hands the repeat to its caller instead.
    EXPECT_THROW_CASE((void)reader.value(), StrictJSONReaderError::malformed);
}

// A value keeps to the nesting left at its place and starts with a value, never a byte-order mark.
TEST(StrictJSONReader, ValueKeepsTheDepthAndTheGrammar) {
    // The outer array uses one of the two levels and [1] uses the other, so the value just fits.
    // In "[[[1]]]" below, the value at the same place needs two levels and only one is left.
    StrictJSONReader fits("[[1], 2]", 2);
    fits.beginArray();
    ASSERT_TRUE(fits.nextElement());
    EXPECT_EQ(fits.value(), nlohmann::json::parse("[1]"));
    ASSERT_TRUE(fits.nextElement());
    EXPECT_EQ(fits.value(), 2);
    EXPECT_FALSE(fits.nextElement());
    fits.finish();
    for (const auto& [text, depth] : std::vector<std::pair<std::string, std::size_t>>{
             {"[[[1]]]", 2}, {"[\xEF\xBB\xBF{}]", depthLimit}, {"[{\"a\":1,}]", depthLimit}, {"[tru]", depthLimit}}) {
        SCOPED_TRACE(text);
        StrictJSONReader reader(text, depth);
        reader.beginArray();
        // The array has to open and report an element even in the bad rows, so that the refusal
        // comes from value() and not from an earlier step.
        ASSERT_TRUE(reader.nextElement());
        EXPECT_THROW_CASE((void)reader.value(), StrictJSONReaderError::malformed);
    }
}

// Numbers convert as a parsed document holds them.
TEST(StrictJSONReader, NumberConversions) {
    // The long tokens sit on both sides of the signed and unsigned 64-bit limits, where nlohmann
    // moves from a signed to an unsigned integer and then to a double.
    for (const char* token : {"0", "-0", "7", "-9223372036854775808", "9223372036854775807", "9223372036854775808",
                              "18446744073709551615", "18446744073709551616", "123456789012345678901234567890",
                              "800000000.25", "1e2", "-0.0", "1e-400", "2.5E-3", "0.1"}) {
        SCOPED_TRACE(token);
        StrictJSONReader reader(token, depthLimit);
        const auto number = reader.number();
        const auto document = nlohmann::json::parse(token);
        const double expected = document.get<double>();
        const double actual = StrictJSONReader::toDouble(number);
        // The sign is checked apart because 0.0 and -0.0 compare equal. The token -0 is parsed as
        // an integer and loses its sign, while -0.0 keeps it.
        EXPECT_EQ(std::signbit(actual), std::signbit(expected));
        EXPECT_EQ(actual, expected);
        // nlohmann counts unsigned values as integers too, so the second test is needed to single
        // out signed ones. The parser stores 7 as unsigned, so only tokens with a minus sign, such
        // as -0, come this way.
        if (document.is_number_integer() && !document.is_number_unsigned()) {
            EXPECT_EQ(StrictJSONReader::int64(number), document.get<std::int64_t>());
        } else if (document.is_number_unsigned() &&
                   document.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
            EXPECT_EQ(StrictJSONReader::int64(number), static_cast<std::int64_t>(document.get<std::uint64_t>()));
        } else {
            // int64 goes by the token's form as well as its size: 1e2 gives nothing although its
            // value is whole, and so does 9223372036854775808, one past the limit.
            EXPECT_EQ(StrictJSONReader::int64(number), std::nullopt);
        }
    }
}

// The book of one object's members: each key's place among the names (or `other`), a key met a
// second time (a named one or another), and the first required name that did not come.
TEST(StrictJSONReader, MembersKeepTheBookOfOneObject) {
    // The order carries meaning: see() answers with a position in this list, missing() reports the
    // earliest absent name, and a required count covers names from the front.
    static constexpr std::array<std::string_view, 4> names{"id", "state", "note", "parent"};
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::pair<std::size_t, bool>> met; // index and `again`, key by key
        std::optional<std::string_view> missing;
        std::vector<bool> has;
    };
    // Keys outside the list share this one index, so only `again` tells a repeat. In the row with
    // x, y and x, y is new and the second x is not.
    constexpr std::size_t other = StrictJSONReader::Members<4>::other;
    const std::vector<Case> cases{
        {"all required, in another order",
         R"({"state":"a","id":"b"})",
         {{1, false}, {0, false}},
         std::nullopt,
         {true, true, false, false}},
        {"optional ones too",
         R"({"id":1,"state":2,"note":3,"parent":4})",
         {{0, false}, {1, false}, {2, false}, {3, false}},
         std::nullopt,
         {true, true, true, true}},
        {"a required one missing",
         R"({"id":1,"note":2})",
         {{0, false}, {2, false}},
         "state",
         {true, false, true, false}},
        {"the first missing is named first", R"({"parent":1})", {{3, false}}, "id", {false, false, false, true}},
        {"a named key twice",
         R"({"id":1,"state":2,"id":3})",
         {{0, false}, {1, false}, {0, true}},
         std::nullopt,
         {true, true, false, false}},
        {"other keys, one twice",
         R"({"x":1,"id":2,"y":3,"state":4,"x":5})",
         {{other, false}, {0, false}, {other, false}, {1, false}, {other, true}},
         std::nullopt,
         {true, true, false, false}},
        {"an empty object", "{}", {}, "id", {false, false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StrictJSONReader reader(c.text, depthLimit);
        // The count of 2 makes id and state required and leaves note and parent optional.
        StrictJSONReader::Members members(names, 2);
        std::vector<std::pair<std::size_t, bool>> met;
        reader.beginObject();
        // Each member's value is read before the next key is asked for, even though the test only
        // looks at the keys.
        while (const auto key = reader.nextKey()) {
            const auto seen = members.see(*key);
            met.emplace_back(seen.index, seen.again);
            (void)reader.value();
        }
        reader.finish();
        EXPECT_EQ(met, c.met);
        EXPECT_EQ(members.missing(), c.missing);
        EXPECT_EQ(members.complete(), !c.missing);
        for (std::size_t index = 0; index < names.size(); ++index)
            EXPECT_EQ(members.has(index), c.has[index]) << names[index];
        // This holds even in the row where other keys were met: `other` is not a name that can be
        // present.
        EXPECT_FALSE(members.has(other));
    }
    // Without a count, every name is required.
    StrictJSONReader::Members every(names);
    for (const auto name : {"id", "state", "note"})
        (void)every.see(name);
    // With a count of 2 parent would be optional. Here it is required, so it is reported until it
    // has been seen.
    EXPECT_EQ(every.missing(), "parent");
    (void)every.see("parent");
    EXPECT_TRUE(every.complete());
}

} // namespace
} // namespace tavrix::StrictJSONReaderTests
