/*
 * Checks how JSON text is parsed, refused and written back in canonical form, and how a separate
 * scanner spots repeated names. Small helpers reduce a parse to one comparable string, either the
 * message of the refusal or the canonical text, so most tests are tables of input and expected
 * result. The parser reports a fault by throwing, while the scanner can also finish normally and
 * report a repeated name through a flag. One test compares two ways of running the parser, with
 * and without a string left in place, and expects the same refusals from both.
 */
#include "runtime/responder/JSONDuplicateKeyScanner.hpp"
#include "runtime/responder/JSONParser.hpp"
#include "runtime/responder/NativeProjectResponderApplicationError.hpp"
#include "runtime/responder/NativeProjectResponderVerificationError.hpp"

#include <array>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {
namespace {

// The parser's code for a refused document, or "" when it parses.
std::string jsonParserCode(const std::string& text, bool literals = false) {
    // An error of another type is not caught here, so it fails the calling test instead of passing
    // for a refusal.
    try {
        (void)JSONParser(text, literals).parse();
        return "";
    } catch (const Error<NativeProjectResponderVerificationError>& error) {
        // The code is the same for each refusal, so the message is what tells the faults apart.
        // EXPECT lets the function go on to return that message even when the code differs.
        EXPECT_EQ(error.code(), NativeProjectResponderVerificationError::invalidContract);
        return error.message();
    }
}

// Parses and writes back in one step. A refusal leaves as an exception, so this suits only text
// that is expected to parse.
std::string jsonParserCanonical(const std::string& text, bool literals = false) {
    return JSONParser(text, literals).parse().canonical();
}

// A depth of 3 gives "[[[]]]", which is balanced, so nesting is the one thing that can be refused
// in it.
std::string nestedArrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JSONParserTest, RefusesWithTheCodeOfTheFirstFault) {
    struct Case {
        std::string text;
        bool literals;
        std::string code;
    };
    // The nesting limit lies between 129 and 130 arrays. The 200000 open brackets must report that
    // limit and not the missing end, which shows that depth is checked on the way down. For "01"
    // the parser takes 0 as a whole number and stumbles over the 1: at the top level that is
    // trailing data, inside an array it is a wrong delimiter. The two spellings of é, one code
    // point or e with a combining accent, count as the same key.
    const Case cases[] = {
        {nestedArrays(129), false, ""},
        {nestedArrays(130), false, "json_nesting_limit"},
        {std::string(200000, '['), false, "json_nesting_limit"},
        {"1.5", false, "non_integer_json_number_unsupported"},
        {"1e3", false, "non_integer_json_number_unsupported"},
        {"9223372036854775807", false, ""},
        {"-9223372036854775808", false, ""},
        {"9223372036854775808", false, "json_integer_out_of_range"},
        {"9223372036854775808", true, "json_integer_out_of_range"},
        {"01", false, "invalid_json_trailing_data"},
        {"[01]", false, "invalid_json_delimiter"},
        {"\"a\tb\"", false, "invalid_json_control_character"},
        {"\"\\ud800\"", false, "invalid_json_string"},
        {"\"\\x\"", false, "invalid_json_string"},
        {"\"\xff\"", false, "invalid_json_string"},
        {"[1,]", false, "invalid_json_token"},
        {"{\"a\":1,}", false, "json_object_key_required"},
        {"{\"\\u00e9\":1,\"e\\u0301\":2}", false, "duplicate_json_key"},
        {"{\"a\":1,\"a\":1}", false, "duplicate_json_key"},
        {"{\"a\":{\"a\":1}}", false, ""},
        {"{\"a\" 1}", false, "invalid_json_delimiter"},
        {"", false, "invalid_json_eof"},
        {"[", false, "invalid_json_eof"},
        {"\"abc", false, "unterminated_json_string"},
        {"tru", false, "invalid_json_literal"},
        {"truex", false, "invalid_json_trailing_data"},
        {"[truex]", false, "invalid_json_delimiter"},
        {"1.", true, "invalid_json_number"},
        {"1e", true, "invalid_json_number"},
        {"1e+", true, "invalid_json_number"},
        {"-", true, "invalid_json_number"},
        {"+1", true, "invalid_json_token"},
        {".5", true, "invalid_json_token"},
    };
    for (const auto& c : cases) {
        // Only the first 40 bytes go into the failure message, because one case is 200000 bytes
        // long.
        EXPECT_EQ(jsonParserCode(c.text, c.literals), c.code) << c.text.substr(0, 40);
    }
}

// Strings longer than one lexing chunk decode as short ones do, and refuse with the same codes
// wherever the fault lies.
TEST(JSONParserTest, LongStringsKeepTheirValueAndTheirFaults) {
    // Forty plain bytes put in front of a fault move it well away from the opening quote.
    const std::string run(40, 'a');
    struct Case {
        const char* label;
        std::string text;
        std::string code;
    };
    // The byte cases cover different ways to break UTF-8: C0 AF is an overlong form, ED A0 80
    // encodes a surrogate, and EA B0 lacks its third byte. All three give the same code as a bad
    // escape, while a raw control byte has a code of its own.
    const Case cases[] = {
        {"plain", "\"" + run + "\"", ""},
        {"non-ASCII", "\"" + run + "\xea\xb0\x80" + run + "\"", ""},
        {"escape late", "\"" + run + "\\n" + run + "\"", ""},
        {"control late", "\"" + run + "\x01" + run + "\"", "invalid_json_control_character"},
        {"overlong late", "\"" + run + "\xc0\xaf\"", "invalid_json_string"},
        {"surrogate bytes late", "\"" + run + "\xed\xa0\x80\"", "invalid_json_string"},
        {"cut sequence late", "\"" + run + "\xea\xb0\"", "invalid_json_string"},
        {"bad escape late", "\"" + run + "\\q\"", "invalid_json_string"},
        {"unterminated", "\"" + run, "unterminated_json_string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(jsonParserCode(c.text), c.code);
    }
    // Returns the decoded string itself, since the table above compares only codes. std::get
    // throws if the parsed value is not a string.
    const auto value = [](const std::string& text) { return std::get<std::string>(JSONParser(text).parse().value); };
    EXPECT_EQ(value("\"" + run + "\""), run);
    EXPECT_EQ(value("\"" + run + "\\n\\u00e9\""), run + "\n\xc3\xa9");
}

TEST(JSONParserTest, WritesTheCanonicalForm) {
    // Members are written sorted by name and without white space. The name made of one space comes
    // first because 0x20 is below the letters.
    EXPECT_EQ(jsonParserCanonical("{\"b\":1,\"a\":[true,null],\" \":\"x\"}"),
              "{\" \":\"x\",\"a\":[true,null],\"b\":1}");
    // The order follows byte values, not the alphabet: Z is 0x5A, a is 0x61, z is 0x7A, and é
    // starts with 0xC3 and so comes last.
    EXPECT_EQ(jsonParserCanonical(" { \"a\" : 1 , \"Z\" : 2 , \"\\u00e9\" : 3 , \"z\" : 4 } "),
              "{\"Z\":2,\"a\":1,\"z\":4,\"\xc3\xa9\":3}");
    EXPECT_EQ(jsonParserCanonical("{\"ab\":1,\"a\":2}"), "{\"a\":2,\"ab\":1}");
    EXPECT_EQ(jsonParserCanonical("\"\\u001F\""), "\"\\u001f\"");
    // Control characters stay escaped, with the short form for the tab, while the slash and é are
    // written as plain characters.
    EXPECT_EQ(jsonParserCanonical("\"\\u0001\\t\\/\\u00e9\""), "\"\\u0001\\t/\xc3\xa9\"");
    EXPECT_EQ(jsonParserCanonical("-0"), "0");
    // With literals on, a number keeps its spelling: 1.50 does not lose its zero and 2E+3 is not
    // worked out.
    EXPECT_EQ(jsonParserCanonical("[1.50,2E+3]", true), "[1.50,2E+3]");
    // The two halves of a surrogate pair join into one code point, which is written as four UTF-8
    // bytes.
    EXPECT_EQ(jsonParserCanonical("\"\\ud83d\\ude00\""), "\"\xf0\x9f\x98\x80\"");
}

// The name passed to object() only labels the refusal: "receipt" becomes
// "receipt_object_required".
TEST(JSONParserTest, AsksForAnObjectByName) {
    const auto null = JSONParser("null").parse();
    try {
        (void)null.object("receipt");
        FAIL() << "null is no object";
    } catch (const Error<NativeProjectResponderVerificationError>& error) {
        EXPECT_EQ(error.message(), "receipt_object_required");
    }
    EXPECT_EQ(JSONParser("{\"a\":1}").parse().object("receipt").size(), 1U);
}

// The string value at the path is viewed where it stands in the document and "" takes its place
// in the tree; one off the path (in an array, deeper, under another name) or escaped goes into the
// tree as usual, and a faulty one is refused with the usual code.
TEST(JSONParserTest, LeavesTheStringAtAPathInPlace) {
    // Being static, the path can be used in the lambda below without a capture.
    static constexpr std::array<std::string_view, 2> path{"result", "response"};
    const auto parsed = [](const std::string& text, std::optional<std::string_view>& found) {
        // The same optional serves many parses, so it is cleared first. Otherwise a view from an
        // earlier document could pass for a result of this one.
        found.reset();
        return JSONParser(text).leavingInPlace(path, &found).parse();
    };
    std::optional<std::string_view> found;
    // The text has a name because the view found in it points into its buffer and must not outlive
    // it.
    const std::string text =
        R"({"response":"top","result":{"a":[{"response":"in array"}],"response":"long text","b":{"response":"deep"}}})";
    const JSONValue value = parsed(text, found);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, "long text");
    // Both comparisons are strict because the quotes around the string also belong to the text,
    // one before the view and one after it.
    EXPECT_TRUE(found->data() > text.data() && found->data() + found->size() < text.data() + text.size());
    const auto& top = value.object("top");
    EXPECT_EQ(top[0].second, JSONValue{std::string("top")});
    // Members are indexed in document order, not sorted: "response" stands at 1 and "b" at 2, as
    // they were written.
    const auto& result = top[1].second.object("result");
    EXPECT_EQ(result[0].second.canonical(), R"([{"response":"in array"}])");
    EXPECT_EQ(result[1].second, JSONValue{std::string()});
    EXPECT_EQ(result[2].second.canonical(), R"({"response":"deep"})");

    const struct {
        const char* label;
        std::string text;
        std::string canonical;
    } offPath[] = {
        {"escaped", R"({"result":{"response":"a\nb"}})", R"({"result":{"response":"a\nb"}})"},
        {"result in an array", R"({"result":[{"response":"x"}]})", R"({"result":[{"response":"x"}]})"},
        {"top-level array", R"([{"result":{"response":"x"}}])", R"([{"result":{"response":"x"}}])"},
        {"other name", R"({"results":{"response":"x"}})", R"({"results":{"response":"x"}})"},
        {"not a string", R"({"result":{"response":{"response":"x"}}})", R"({"result":{"response":{"response":"x"}}})"},
    };
    for (const auto& row : offPath) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(parsed(row.text, found).canonical(), row.canonical);
        EXPECT_FALSE(found);
    }
    // The faults are a raw control byte, a C3 lead byte followed by a bracket instead of a
    // continuation byte, and a string that never closes.
    for (const std::string& faulty : {std::string(R"({"result":{"response":"a)") + "\x01" + R"(b"}})",
                                      std::string(R"({"result":{"response":"a)") + "\xC3(" + R"("}})",
                                      std::string(R"({"result":{"response":"open)")}) {
        // The plain parser supplies the expected code, so both ways of parsing are held to the
        // same answer. The check after it makes sure that the text is faulty at all.
        const std::string expected = jsonParserCode(faulty);
        ASSERT_NE(expected, "");
        try {
            (void)parsed(faulty, found);
            ADD_FAILURE() << "accepted " << faulty;
        } catch (const Error<NativeProjectResponderVerificationError>& error) {
            EXPECT_EQ(error.message(), expected);
        }
    }
}

// The scanner alone: true when one value scans with only white space after it and no name
// repeats.
bool duplicateScannerAccepts(const std::string& text) {
    try {
        JSONDuplicateKeyScanner scanner(text);
        scanner.skipWhitespace();
        scanner.value();
        scanner.skipWhitespace();
        // A repeated name does not have to throw. It is read from the flag once the scan is over,
        // and the position must then be at the end of the text.
        return scanner.atEnd() && !scanner.duplicateKeyFound();
    } catch (const Error<NativeProjectResponderApplicationError>& error) {
        EXPECT_EQ(error.code(), NativeProjectResponderApplicationError::invalidStructuredAnswer);
        return false;
    }
}

TEST(JSONDuplicateKeyScannerTest, FlagsRepeatedNamesPerObject) {
    // The name "a" appears three times but in three different objects, so nothing is repeated.
    EXPECT_TRUE(duplicateScannerAccepts("{\"a\":{\"a\":1},\"b\":[1,{\"a\":2}]}"));
    EXPECT_FALSE(duplicateScannerAccepts("{\"a\":1,\"a\":1}"));
    // Names are compared after decoding and with equivalent spellings of é treated as equal, as in
    // the parser's table.
    EXPECT_FALSE(duplicateScannerAccepts("{\"\\u00e9\":1,\"e\\u0301\":2}"));
    // Empty scalars pass the scan; the standard parse refuses them later.
    EXPECT_TRUE(duplicateScannerAccepts("[,]"));
    EXPECT_TRUE(duplicateScannerAccepts("{\"a\":}"));
    EXPECT_FALSE(duplicateScannerAccepts("{\"a\":1"));
    // The text ends right after a backslash, so the escape has no character to read.
    EXPECT_FALSE(duplicateScannerAccepts("{\"a\\"));
    EXPECT_FALSE(duplicateScannerAccepts("{\"\\q\":1}"));
    EXPECT_FALSE(duplicateScannerAccepts("{\"a\":1} x"));
    // These inputs are unclosed and must be refused anyway. Their depth shows that the scanner
    // returns an answer instead of running out of stack.
    EXPECT_FALSE(duplicateScannerAccepts(std::string(200000, '[')));
    EXPECT_FALSE(duplicateScannerAccepts(std::string(200000, '{')));
    EXPECT_TRUE(duplicateScannerAccepts(nestedArrays(128)));
}

} // namespace
} // namespace tavrix
