// The canonical encoding and digest of agreement records, the JSON value model that holds
// integers only, and the text normalisation every stored text goes through.
#include "runtime/agreement/NativeActionAgreementCanonical.hpp"
#include "runtime/agreement/NativeActionAgreementJSON.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace tavrix {
namespace {

using AgreementJSON = NativeActionAgreementJSON;
namespace canonical = NativeActionAgreementCanonical;
using AgreementError = NativeActionAgreementError;

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// The example of the record format: members sorted, no blanks, the line feed escaped, and the
// digest over exactly those 30 bytes.
TEST(AgreementCanonical, EncodesTheExampleAndItsDigest) {
    // The members are listed with b before a, the reverse of the expected text, so the encoder has
    // to sort them.
    const auto value = AgreementJSON::object(
        {{"b", AgreementJSON::array({AgreementJSON::integer(1), AgreementJSON::boolean(true), AgreementJSON::null()})},
         {"a", AgreementJSON::string("x\ny")}});
    // In the raw literal \n is a backslash and an n, while the value above holds a real line feed.
    EXPECT_EQ(value.encoded(), R"({"a":"x\ny","b":[1,true,null]})");
    // Member a takes 10 bytes (4 for the key and colon, 6 for the string), b takes 17 (4 and 13),
    // and the comma and two braces add 3.
    EXPECT_EQ(value.encoded().size(), 30U);
    // A literal digest pins the format: records store such digests, so a changed encoding would
    // make existing records fail their hash checks.
    EXPECT_EQ(canonical::digest(value), "sha256:6ab546cb70f08d313efc2f44b2acd55c8acd32cd97d3e52abb9eb482ebbc1b4a");
}

// Scalars, empty containers, key order by scalar value, and which characters are escaped.
TEST(AgreementCanonical, EncodingTable) {
    // Keys sort as B (0x42), a (0x61), aa, b (0x62), then U+00E9, so capitals come first and a
    // prefix comes before the longer key. Control characters below 0x20 are escaped, but delete
    // (0x7f) is written raw.
    const std::vector<std::pair<const char*, std::pair<AgreementJSON, std::string>>> rows = {
        {"empty object", {AgreementJSON::object({}), "{}"}},
        {"empty array", {AgreementJSON::array({}), "[]"}},
        {"empty string", {AgreementJSON::string(""), "\"\""}},
        {"minus five", {AgreementJSON::integer(-5), "-5"}},
        {"largest integer", {AgreementJSON::integer(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"}},
        {"false", {AgreementJSON::boolean(false), "false"}},
        {"key order",
         {AgreementJSON::object({{"b", AgreementJSON::null()},
                                 {"\u00e9", AgreementJSON::null()},
                                 {"aa", AgreementJSON::null()},
                                 {"a", AgreementJSON::null()},
                                 {"B", AgreementJSON::null()}}),
          "{\"B\":null,\"a\":null,\"aa\":null,\"b\":null,\"\u00e9\":null}"}},
        {"raw slash, delete and e-acute", {AgreementJSON::string("/\x7f\u00e9"), "\"/\x7f\u00e9\""}},
        {"unit separator", {AgreementJSON::string("\x1f"), "\"\\u001f\""}},
        {"tab", {AgreementJSON::string("\t"), "\"\\t\""}},
        {"short escapes", {AgreementJSON::string("\b\f\r\"\\"), "\"\\b\\f\\r\\\"\\\\\""}},
    };
    for (const auto& [label, row] : rows) {
        SCOPED_TRACE(label);
        EXPECT_EQ(row.first.encoded(), row.second);
        const std::string digest = canonical::digest(row.first);
        // 7 characters of "sha256:" and 64 hex digits for the 32 bytes of the hash.
        EXPECT_EQ(digest.size(), 71U);
        // With start position 0, rfind can match only at the beginning, which makes it a prefix
        // test.
        EXPECT_EQ(digest.rfind("sha256:", 0), 0U);
    }
}

// Values compare by structure: the order members were put in changes neither equality nor bytes.
TEST(AgreementCanonical, InsertionOrderDoesNotMatter) {
    nlohmann::json first = nlohmann::json::object();
    first["z"] = 1;
    first["a"] = nlohmann::json::array({"x"});
    nlohmann::json second = nlohmann::json::object();
    second["a"] = nlohmann::json::array({"x"});
    second["z"] = 1;
    const auto a = AgreementJSON::fromJSON(first);
    const auto b = AgreementJSON::fromJSON(second);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.encoded(), b.encoded());
    EXPECT_EQ(canonical::digest(a), canonical::digest(b));
}

// Decoding keeps the six cases apart and refuses anything that is not one of them.
TEST(AgreementCanonical, DecodingKeepsToTheCases) {
    EXPECT_EQ(AgreementJSON::decode("true").kind(), AgreementJSON::Case::boolean);
    EXPECT_EQ(AgreementJSON::decode("1").kind(), AgreementJSON::Case::integer);
    // A quoted digit stays a string and is not turned into an integer.
    EXPECT_EQ(AgreementJSON::decode("\"1\"").kind(), AgreementJSON::Case::string);
    EXPECT_EQ(AgreementJSON::decode("null").kind(), AgreementJSON::Case::null);
    EXPECT_EQ(AgreementJSON::decode("[]").kind(), AgreementJSON::Case::array);
    EXPECT_EQ(AgreementJSON::decode("{}").kind(), AgreementJSON::Case::object);
    // The smallest int64 has a magnitude one above the largest, so the sign must be part of the
    // range check: the same digits without it are refused below.
    EXPECT_EQ(AgreementJSON::decode("-9223372036854775808").integerValue(), std::numeric_limits<std::int64_t>::min());
    // 1.0 is refused although its value is whole, and the exponent sits inside an array in an
    // object to show that nested values are checked too.
    for (const auto& [label, text] : std::vector<std::pair<const char*, std::string>>{
             {"fraction", "1.0"},
             {"exponent", "{\"a\":[1e2]}"},
             {"beyond int64", "9223372036854775808"},
         }) {
        SCOPED_TRACE(label);
        EXPECT_THROW_MESSAGE((void)AgreementJSON::decode(text), AgreementError::corruptRecord,
                             "unsupported JSON number or value");
    }
    // Broken syntax gets its own word, apart from the message for well-formed JSON holding an
    // unsupported number.
    EXPECT_THROW_MESSAGE((void)AgreementJSON::decode("{"), AgreementError::corruptRecord, "JSON");
    // Input this deep must end in the typed error and not exhaust the stack.
    EXPECT_THROW_MESSAGE((void)AgreementJSON::decode(repeated("[", 100'000)), AgreementError::corruptRecord, "JSON");
}

// Normalisation composes, strips Python's white space and refuses what cannot be stored.
TEST(AgreementCanonical, NormalisedTexts) {
    // The leading blanks and the ideographic space at the end go, and e with a combining acute
    // becomes the single scalar U+00E9.
    EXPECT_EQ(canonical::normalizedText("  e\u0301\u3000", "note", false), "\u00e9");
    // \x1c to \x1f are control characters, yet at the ends they count as white space and are
    // stripped, not refused.
    EXPECT_EQ(canonical::normalizedText("\x1c\x1d\x1e\x1fnote\u0085\u00a0\u2029", "note", false), "note");
    EXPECT_EQ(canonical::normalizedText("\u200bnote", "note", false), "\u200bnote"); // zero width is kept
    // The limit counts scalars: this text has twice as many bytes as maximumScalars and still
    // passes, while one more letter fails in the table below.
    const std::string longest = repeated("\u00e9", canonical::maximumScalars);
    EXPECT_EQ(canonical::normalizedText(longest, "note", false), longest);
    // The first row is refused because nothing is left after stripping. A tab or line feed is
    // refused only inside the text, since at the ends it would be stripped.
    for (const auto& [label, text] : std::vector<std::pair<const char*, std::string>>{
             {"spaces and no-break spaces", "  \u00a0 \u00a0"},
             {"inner line feed", "a\nb"},
             {"inner tab", "a\tb"},
             {"delete", "a\x7f"},
             {"one scalar too many", longest + "e"},
             {"empty", ""},
             {"invalid UTF-8", "a\xff"},
         }) {
        SCOPED_TRACE(label);
        EXPECT_THROW_MESSAGE((void)canonical::normalizedText(text, "note", false), AgreementError::invalidInput,
                             "note");
        // For text that cannot be stored, even invalid UTF-8, isNormal answers false where
        // normalizedText throws.
        EXPECT_FALSE(canonical::isNormal(text, false));
    }
    // Normalising twice gives the same text, and a normal text is recognised as one.
    EXPECT_TRUE(canonical::isNormal("\u00e9", false));
    // normalizedText would accept this text and the next two but change them, so they are not
    // normal as they stand.
    EXPECT_FALSE(canonical::isNormal("e\u0301", false));
    EXPECT_FALSE(canonical::isNormal(" a", false));
    EXPECT_FALSE(canonical::isNormal("a\u3000", false));
}

// Identifiers: an ASCII letter or digit, then up to 127 of letters, digits and ". _ : -".
TEST(AgreementCanonical, Identifiers) {
    // The last argument, true, selects the identifier rule. Stripping comes first, so the blanks
    // around user.local do no harm, and 128 letters is the longest identifier.
    for (const std::string& passing : {std::string("a"), repeated("a", 128), std::string("0"), std::string("a.b_c:d-e"),
                                       std::string(" user.local ")}) {
        SCOPED_TRACE(passing);
        EXPECT_NO_THROW((void)canonical::normalizedText(passing, "actor", true));
    }
    // The full stop and hyphen are allowed inside an identifier but not first. Records are stored
    // as the id plus ".json", so a slash in an id would point into another folder.
    for (const auto& [label, text] : std::vector<std::pair<const char*, std::string>>{
             {"empty", ""},
             {"full stop first", ".a"},
             {"hyphen first", "-a"},
             {"129 letters", repeated("a", 129)},
             {"space", "a b"},
             {"slash", "a/b"},
             {"non-ASCII", "\u00e9"},
         }) {
        SCOPED_TRACE(label);
        // The field name passed in comes back in the error, which tells the caller which input was
        // refused.
        EXPECT_THROW_MESSAGE((void)canonical::normalizedText(text, "actor", true), AgreementError::invalidInput,
                             "actor");
    }
}

} // namespace
} // namespace tavrix
