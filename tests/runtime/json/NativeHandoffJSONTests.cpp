// The canonical digest form and the integer-only readers.
#include "runtime/json/NativeHandoffJSON.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "support/TestSandbox.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <tuple>
#include <utility>

namespace tavrix {
namespace {

using JSON = nlohmann::json;
namespace H = NativeHandoffJSON;

std::string canonicalText(const JSON& value) { return toString(H::canonical(value)); }

// Keys sort by UTF-8 bytes, containers nest without blanks, integers are plain decimal.
TEST(NativeHandoffJSON, CanonicalSortsKeysByBytes) {
    JSON value = JSON::object();
    value["b"] = 1;
    value["a"] = JSON::array({true, nullptr, 2});
    EXPECT_EQ(canonicalText(value), R"({"a":[true,null,2],"b":1})");

    JSON keys = JSON::object();
    for (const char* key : {"\xC3\xA1x", "aa", "a", "B"})
        keys[key] = 0;
    EXPECT_EQ(canonicalText(keys), "{\"B\":0,\"a\":0,\"aa\":0,\"\xC3\xA1x\":0}");

    EXPECT_EQ(canonicalText(JSON(0)), "0");
    EXPECT_EQ(canonicalText(JSON(-42)), "-42");
    EXPECT_EQ(canonicalText(JSON(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(canonicalText(JSON(std::numeric_limits<std::int64_t>::max())), "9223372036854775807");
    EXPECT_EQ(canonicalText(JSON::object()), "{}");
    EXPECT_EQ(canonicalText(JSON::array()), "[]");
}

// Only the short escapes and \u00xx for other controls; the slash, DEL and U+2028 stay raw.
TEST(NativeHandoffJSON, QuotesWithFixedEscaping) {
    const std::pair<const char*, std::pair<std::string, std::string>> rows[] = {
        {"U+0001", {std::string("\x01", 1), "\"\\u0001\""}},
        {"U+001F", {"\x1F", "\"\\u001f\""}},
        {"NUL", {std::string("\0", 1), "\"\\u0000\""}},
        {"short escapes", {"\b\t\n\f\r\"\\", R"("\b\t\n\f\r\"\\")"}},
        {"slash", {"a/b", "\"a/b\""}},
        {"DEL", {"\x7F", "\"\x7F\""}},
        {"U+2028", {"\xE2\x80\xA8", "\"\xE2\x80\xA8\""}},
        {"non-ASCII", {"한글 \xF0\x9F\x98\x80", "\"한글 \xF0\x9F\x98\x80\""}},
    };
    for (const auto& [label, row] : rows) {
        SCOPED_TRACE(label);
        EXPECT_EQ(canonicalText(JSON(row.first)), row.second);
        EXPECT_EQ(H::quoted(row.first), row.second);
    }
}

// Floating-point numbers and integers beyond int64 have no canonical form.
TEST(NativeHandoffJSON, RefusesNonIntegerNumbers) {
    const std::pair<const char*, JSON> rows[] = {
        {"1.5", JSON(1.5)},
        {"floating 2.0", JSON(2.0)},
        {"2^63", JSON(std::uint64_t{9223372036854775808ULL})},
        {"nested float", JSON::object({{"a", JSON::array({1, 0.5})}})},
    };
    for (const auto& [label, value] : rows) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE((void)H::canonical(value), H::Invalid::unsupportedNumber);
    }
    // 2^63 - 1 held unsigned is still an int64.
    EXPECT_EQ(canonicalText(JSON(std::uint64_t{9223372036854775807ULL})), "9223372036854775807");
}

// Values without a JSON form: binary, discarded, and text that is not UTF-8.
TEST(NativeHandoffJSON, RefusesValuesWithoutJSONForm) {
    const std::pair<const char*, JSON> rows[] = {
        {"binary", JSON::binary({1, 2})},
        {"discarded", JSON(JSON::value_t::discarded)},
        {"invalid UTF-8 string", JSON(std::string("\xC3("))},
        {"lone surrogate bytes", JSON(std::string("\xED\xA0\x80"))},
        {"invalid UTF-8 key", JSON::object({{std::string("\xFF"), 1}})},
    };
    for (const auto& [label, value] : rows) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE((void)H::canonical(value), H::Invalid::json);
    }
}

// object() accepts only int64 integers outside strings, then returns the top-level object.
TEST(NativeHandoffJSON, ObjectReadsIntegerOnlyDocuments) {
    const JSON read = H::object(toBytes(R"({"n": -7, "s": "1.0 and 1e5", "1.5": [0, 9223372036854775807]})"));
    EXPECT_EQ(read["n"], -7);
    EXPECT_EQ(read["s"], "1.0 and 1e5");
    EXPECT_EQ(H::integer(&read["1.5"][1]), std::numeric_limits<std::int64_t>::max());

    const std::pair<const char*, const char*> refused[] = {
        {"1.0", R"({"a": 1.0})"},
        {"exponent", R"({"a": [1e2]})"},
        {"capital exponent", R"({"a":1E2})"},
        {"2^63", R"({"a": 9223372036854775808})"},
        {"below int64", R"({"a": -9223372036854775809})"},
        {"after escaped quote", R"({"a\"": 0.5})"},
    };
    for (const auto& [label, text] : refused) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE((void)H::object(toBytes(text)), H::Invalid::unsupportedNumber);
    }
}

// The strict settings check runs first: its refusals pass through before any number is judged.
TEST(NativeHandoffJSON, ObjectPassesStrictCheckErrorsThrough) {
    const std::tuple<const char*, const char*, const char*> rows[] = {
        {"top-level array", "[1.5]", "설정의 최상위 값이 JSON object가 아닙니다."},
        {"duplicate key", R"({"a": 1, "\u0061": 2.5})", "중복 JSON 키가 있어 저장할 수 없습니다: a"},
        {"byte-order mark", "\xEF\xBB\xBF{\"a\": 1.5}", "BOM 없는 UTF-8 JSON 설정만 지원합니다."},
    };
    for (const auto& [label, text, message] : rows) {
        SCOPED_TRACE(label);
        EXPECT_THROW_MESSAGE((void)H::object(toBytes(text)), NativeJSONSettingError::invalid, message);
    }
    // Syntax errors carry the reader's wording; only the case is fixed.
    for (const char* text : {"{\"a\":", "{\"a\": 1e400}", "{\"a\": 01}"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW_CASE((void)H::object(toBytes(text)), NativeJSONSettingError::invalid);
    }
}

// The digest test takes exactly 64 lower-case hexadecimal characters.
TEST(NativeHandoffJSON, IsHash) {
    const std::string good(64, 'a');
    const std::pair<const char*, std::pair<std::string, bool>> rows[] = {
        {"lower", {"0123456789abcdef" + std::string(48, 'f'), true}},
        {"upper", {std::string(64, 'A'), false}},
        {"63", {std::string(63, 'a'), false}},
        {"65", {std::string(65, 'a'), false}},
        {"g", {good.substr(0, 63) + "g", false}},
    };
    for (const auto& [label, row] : rows) {
        SCOPED_TRACE(label);
        EXPECT_EQ(H::isHash(row.first), row.second);
    }
}

// integer() and isBool() never mix booleans and numbers.
TEST(NativeHandoffJSON, TypedFieldReaders) {
    const JSON t = true, seven = 7, real = 7.0, big = std::uint64_t{9223372036854775808ULL}, one = 1;
    EXPECT_EQ(H::integer(nullptr), std::nullopt);
    EXPECT_EQ(H::integer(&t), std::nullopt);
    EXPECT_EQ(H::integer(&seven), 7);
    EXPECT_EQ(H::integer(&real), std::nullopt);
    EXPECT_EQ(H::integer(&big), std::nullopt);
    EXPECT_TRUE(H::isBool(&t, true));
    EXPECT_FALSE(H::isBool(&t, false));
    EXPECT_FALSE(H::isBool(&one, true));
    EXPECT_FALSE(H::isBool(nullptr, false));
}

// text(): one line of visible NFC text within the byte limit.
TEST(NativeHandoffJSON, PlainTextTest) {
    const std::pair<const char*, std::pair<std::optional<std::string>, bool>> rows[] = {
        {"four letters", {"abcd", true}},
        {"five letters", {"abcde", false}},
        {"inner space", {"ab c", true}},
        {"leading space", {" abc", false}},
        {"no-break space",
         {"a\xC2\xA0"
          "b",
          false}},
        {"decomposed accent", {"e\xCC\x81", false}},
        {"precomposed accent", {"\xC3\xA9", true}},
        {"empty", {"", false}},
        {"absent", {std::nullopt, false}},
        {"tab", {"a\tb", false}},
        {"zero-width space", {"a\xE2\x80\x8B", false}},
        {"line separator", {"a\xE2\x80\xA8", false}},
        {"private use", {"\xEE\x80\x80", false}},
        {"invalid UTF-8", {"a\xFF", false}},
    };
    for (const auto& [label, row] : rows) {
        SCOPED_TRACE(label);
        EXPECT_EQ(H::text(row.first, 4), row.second);
    }
}

// The typed writer gives render's bytes for the same value, a member written earlier can be
// spliced in, and keys out of canonical order, repeated keys, values without a key and
// text that is not UTF-8 are refused.
TEST(NativeHandoffJSON, WriterMatchesRender) {
    std::string text;
    H::Writer out(text);
    out.beginObject().key("a").beginArray().integer(-7).boolean(true).string("x/\"\n\xC3\xA1").endArray();
    out.key("b").beginObject().key("B").integer(1).key("a").beginArray().endArray().endObject();
    out.key("c").rendered(R"({"k":[1,2]})").key("\xC3\xA1").beginObject().endObject().endObject();
    const JSON value = {{"a", JSON::array({-7, true, "x/\"\n\xC3\xA1"})},
                        {"b", {{"B", 1}, {"a", JSON::array()}}},
                        {"c", {{"k", JSON::array({1, 2})}}},
                        {"\xC3\xA1", JSON::object()}};
    EXPECT_EQ(text, H::render(value));
    EXPECT_EQ(H::renderWithMember(value, "c", R"({"k":[1,2]})"), H::render(value));
    EXPECT_EQ(H::renderWithMember(JSON::array({1}), "c", "x"), "[1]");

    const struct {
        const char* label;
        void (*write)(H::Writer&);
    } rows[] = {
        {"keys out of order", [](H::Writer& w) { w.beginObject().key("b").integer(1).key("a"); }},
        {"repeated key", [](H::Writer& w) { w.beginObject().key("a").integer(1).key("a"); }},
        {"value without key", [](H::Writer& w) { w.beginObject().integer(1); }},
        {"key outside an object", [](H::Writer& w) { w.beginArray().key("a"); }},
        {"text not UTF-8", [](H::Writer& w) { w.string("\xC3"); }},
        {"key not UTF-8", [](H::Writer& w) { w.beginObject().key("\xFF"); }},
        {"object closed as array", [](H::Writer& w) { w.beginObject().endArray(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        std::string refused;
        H::Writer writer(refused);
        EXPECT_THROW_CASE(row.write(writer), H::Invalid::json);
    }
}

} // namespace
} // namespace tavrix
