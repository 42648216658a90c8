// The broker value model: strict parsing, depth limit, Python-compatible canonical bytes,
// Python float text and comparison by meaning.
#include "runtime/json/NativeBrokerJSON.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "support/TestSandbox.hpp"
#include "support/TextMutation.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tavrix {
namespace {

namespace B = NativeBrokerJSON;
using B::Value;

Value parseText(std::string_view text) { return B::parse(toBytes(text)); }

std::string nested(int arrays) {
    return "{\"a\":" + std::string(static_cast<std::size_t>(arrays), '[') +
           std::string(static_cast<std::size_t>(arrays), ']') + "}";
}

// 64 containers (the top-level object counted) parse; 65 fail with depth before anything else.
TEST(NativeBrokerJSON, DepthLimit) {
    EXPECT_NO_THROW((void)parseText(nested(63)));
    EXPECT_THROW_CASE((void)parseText(nested(64)), B::Invalid::depth);
    // Depth is judged before the syntax: an unterminated deep document is still depth.
    EXPECT_THROW_CASE((void)parseText("{\"a\":" + std::string(70, '[')), B::Invalid::depth);
    // Brackets inside strings, escaped quotes included, do not count.
    const std::string inString = "{\"a\":\"\\\"" + std::string(100, '[') + "\"}";
    EXPECT_EQ(*(*parseText(inString)["a"]).string(), "\"" + std::string(100, '['));
}

// Numbers: int64 integers stay integers, fractions and exponents are reals, the rest is refused.
TEST(NativeBrokerJSON, ParsesNumbers) {
    const auto member = [](std::string_view token) { return *parseText("{\"n\":" + std::string(token) + "}")["n"]; };
    EXPECT_EQ(member("9223372036854775807").integer(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(member("-9223372036854775808").integer(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(member("-0").integer(), 0);
    EXPECT_EQ(member("1.0").real(), 1.0);
    const auto negativeZero = member("-0.0").real();
    ASSERT_TRUE(negativeZero);
    EXPECT_TRUE(std::signbit(*negativeZero));
    EXPECT_EQ(member("1e-400").real(), 0.0);
    EXPECT_EQ(member("2.5E+2").real(), 250.0);
    EXPECT_EQ(member("5e-324").real(), std::numeric_limits<double>::denorm_min());
    for (const char* token : {"9223372036854775808", "-9223372036854775809", "18446744073709551616"}) {
        SCOPED_TRACE(token);
        EXPECT_THROW_CASE((void)member(token), B::Invalid::number);
    }
    // Reals beyond the largest double are this parser's own number error, wherever they stand.
    for (const char* text :
         {"{\"v\":1e400}", "{\"v\":-1.5e309}", "{\"v\":[1,1E+400 ,2]}", "{\"a\":{\"b\":1e400},\"c\":\"1e400\"}"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW_CASE((void)parseText(text), B::Invalid::number);
    }
    // The strict check's own faults still come first, in its order.
    EXPECT_THROW_MESSAGE((void)parseText("{\"a\":1e400,\"a\":2}"), NativeJSONSettingError::invalid,
                         "중복 JSON 키가 있어 저장할 수 없습니다: a");
    EXPECT_THROW_CASE((void)parseText("{\"a\":1e400,}"), NativeJSONSettingError::invalid);
    EXPECT_THROW_CASE((void)parseText("[1e400]"), NativeJSONSettingError::invalid);
}

// Structure errors of the strict check pass through before the parser runs.
TEST(NativeBrokerJSON, RefusesWhatTheStrictCheckRefuses) {
    const std::pair<const char*, const char*> withMessage[] = {
        {"[1]", "설정의 최상위 값이 JSON object가 아닙니다."},
        {"{\"a\":1,\"a\":2}", "중복 JSON 키가 있어 저장할 수 없습니다: a"},
        {"{\"a\":1,\"\\u0061\":2}", "중복 JSON 키가 있어 저장할 수 없습니다: a"},
        {"\xEF\xBB\xBF{}", "BOM 없는 UTF-8 JSON 설정만 지원합니다."},
        {"{\"a\":\"\xFF\"}", nullptr},
    };
    for (const auto& [text, message] : withMessage) {
        SCOPED_TRACE(text);
        if (message != nullptr) {
            EXPECT_THROW_MESSAGE((void)parseText(text), NativeJSONSettingError::invalid, message);
        } else {
            EXPECT_THROW_CASE((void)parseText(text), NativeJSONSettingError::invalid);
        }
    }
    // Syntax errors carry the reader's wording; only the case is fixed.
    for (const char* text : {"{\"a\":1,}", "{\"a\":01}", "{} x", "{\"a\":\"\\ud800\"}", "{\"a\":[1 2]}"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW_CASE((void)parseText(text), NativeJSONSettingError::invalid);
    }
}

// The reader's value of an accepted text, built from nlohmann-json's parse of it: what the
// broker reader must give.
Value fromReference(const nlohmann::json& json) {
    switch (json.type()) {
    case nlohmann::json::value_t::object: {
        std::vector<Value::Member> members;
        for (const auto& [key, member] : json.items())
            members.emplace_back(key, fromReference(member));
        return Value::object(std::move(members));
    }
    case nlohmann::json::value_t::array: {
        Value::Array elements;
        for (const auto& element : json)
            elements.push_back(fromReference(element));
        return Value(std::move(elements));
    }
    case nlohmann::json::value_t::string:
        return Value(json.get<std::string>());
    case nlohmann::json::value_t::boolean:
        return Value(json.get<bool>());
    case nlohmann::json::value_t::number_integer:
        return Value(json.get<long long>());
    case nlohmann::json::value_t::number_unsigned:
        return Value(static_cast<long long>(json.get<std::uint64_t>()));
    case nlohmann::json::value_t::number_float:
        return Value(json.get<double>());
    default:
        return Value();
    }
}

// The one pass that reads small records gives exactly what the separate checks give: every
// text it accepts passes the strict check and reads as the reference reader reads it, and a
// text the strict check accepts is refused only for its depth or a number out of range.
TEST(NativeBrokerJSON, OnePassAgreesWithTheSeparateChecks) {
    const std::string seeds[] = {
        R"({"a":[1,-0.5e+3,true,false,null,{"b":"x\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"}],"c":{},"d":")"
        "\xED\x9F\xBF\"}",
        " { \"k\" : [ 0 , 1E2 , \"\xF4\x8F\xBF\xBF\" ] , \"z\" : { \"y\" : -0 , \"x\" : 9223372036854775807 } }\n",
        R"({"b":{"a":1},"a":{"a":2},"\u0062a":[[[[]]]],"n":1e308,"u":1e-400})",
    };
    const std::string alphabet =
        std::string("{}[]\":,.-+eE0123456789tfnul\\ u\t\r\n\x01\x7f") + "\xC3\xA9\xED\xA0\x80\xEF\xBB\xBF\xFF";
    std::mt19937 random(11);
    int accepted = 0;
    for (const std::string& seed : seeds) {
        test::forEachMutation(seed, alphabet, 4000, random, [&](const std::string& text) {
            bool strict = true;
            try {
                NativeJSONSetting::validateObject(toBytes(text));
            } catch (const Error<NativeJSONSettingError>&) {
                strict = false;
            }
            try {
                const Value value = parseText(text);
                ++accepted;
                ASSERT_TRUE(strict) << text;
                ASSERT_EQ(B::canonicalText(value), B::canonicalText(fromReference(nlohmann::json::parse(text))))
                    << text;
            } catch (const Error<B::Invalid>& error) {
                if (strict) {
                    ASSERT_NE(error.code(), B::Invalid::json) << text;
                }
            } catch (const Error<NativeJSONSettingError>&) {
                ASSERT_FALSE(strict) << text;
            }
        });
    }
    EXPECT_GT(accepted, 100);
}

// Reals read as the standard library reads them, to the bit: short mantissas with small powers
// of ten, which are read in one step, and everything past those limits (a mantissa above 2^53,
// more than nineteen digits, a power beyond 10^22, a long exponent), at and around each limit.
TEST(NativeBrokerJSON, RealsReadCorrectlyRounded) {
    const auto read = [](const std::string& token) {
        const Value value = parseText("{\"n\":" + token + "}");
        const auto real = value["n"]->real();
        EXPECT_TRUE(real) << token;
        return real.value_or(0.0);
    };
    const auto expectReference = [&](const std::string& token) {
        double reference = 0;
        std::from_chars(token.data(), token.data() + token.size(), reference);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(read(token)), std::bit_cast<std::uint64_t>(reference)) << token;
    };
    for (const char* token : {"0.0",
                              "-0.0",
                              "0e0",
                              "-0E-5",
                              "0.000",
                              "1E+2",
                              "2.5e-3",
                              "9007199254740992.0",
                              "9007199254740993.0",
                              "-9007199254740993e-3",
                              "9007199254740991.5",
                              "1e22",
                              "1e23",
                              "1e-22",
                              "1.5e-23",
                              "4.35e22",
                              "123456789012345678.5",
                              "1234567890123456789e-5",
                              "12345678901234567890e-5",
                              "0.1234567890123456789",
                              "0.12345678901234567891",
                              "1e00001",
                              "1e0001",
                              "0.0000000000000000000000001",
                              "4.9e-324",
                              "2.2250738585072014e-308",
                              "1.7976931348623157e308",
                              "0.30000000000000004",
                              "703.6529588766299",
                              "5e-324",
                              "1e-400"}) {
        SCOPED_TRACE(token);
        expectReference(token);
    }
    EXPECT_TRUE(std::signbit(read("-1e-400")));
    EXPECT_TRUE(std::signbit(read("-0e0")));
    std::mt19937_64 bits(5);
    const auto digits = [&](std::size_t count) {
        std::string text;
        for (std::size_t k = 0; k < count; ++k)
            text += static_cast<char>('0' + bits() % 10);
        return text;
    };
    for (int round = 0; round < 40000; ++round) {
        std::string token = bits() % 2 == 0 ? "-" : "";
        token += std::to_string(1 + bits() % 9) + digits(bits() % 20);
        if (bits() % 4 != 0) token += "." + digits(1 + bits() % 20);
        if (bits() % 2 == 0) token += "e" + std::to_string(static_cast<int>(bits() % 70) - 35);
        if (token.find_first_of(".e") == std::string::npos) token += ".5";
        SCOPED_TRACE(token);
        expectReference(token);
    }
}

// Integers of every length up to int64's and past it, read and written back as they are.
TEST(NativeBrokerJSON, IntegersOfEveryLength) {
    std::vector<std::int64_t> values = {0, std::numeric_limits<std::int64_t>::max(),
                                        std::numeric_limits<std::int64_t>::min()};
    for (std::int64_t power = 1;; power *= 10) {
        for (const std::int64_t value : {power - 1, power, power + 1}) {
            values.push_back(value);
            values.push_back(-value);
        }
        if (power > std::numeric_limits<std::int64_t>::max() / 10) break;
    }
    for (const std::int64_t value : values) {
        const std::string text = std::to_string(value);
        SCOPED_TRACE(text);
        EXPECT_EQ(B::canonicalText(Value(static_cast<long long>(value))), text);
        EXPECT_EQ(parseText("{\"n\":" + text + "}")["n"]->integer(), value);
    }
    EXPECT_EQ(parseText("{\"n\":-0}")["n"]->integer(), 0);
    EXPECT_THROW_CASE((void)parseText("{\"n\":99999999999999999999}"), B::Invalid::number);
}

// Strings read as the reference reader reads them with the piece that ends a plain run (an
// escape, a multi-byte sequence, a malformed byte, a control character, the closing quote or
// the end of the text) at every offset around the sixteen-byte chunks, as values and as keys.
TEST(NativeBrokerJSON, StringPiecesAtEveryOffset) {
    const std::string pieces[] = {"\\\"",
                                  "\\\\",
                                  "\\/",
                                  "\\n",
                                  "\\u00e9",
                                  "\\u20ac",
                                  "\\ud83d\\ude00",
                                  "\\u0000",
                                  "\xC3\xA9",
                                  "\xEC\x95\x88",
                                  "\xF0\x9F\x99\x82",
                                  "\xFF",
                                  "\x80",
                                  "\xC0\xAF",
                                  "\xED\xA0\x80",
                                  "\xE2\x82",
                                  "\x01",
                                  "\t",
                                  "\\x",
                                  "\\u12",
                                  "\\ud800",
                                  "\\udc00x",
                                  ""};
    for (std::size_t before = 0; before <= 40; ++before) {
        for (const std::string& piece : pieces) {
            for (const std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{17}}) {
                const std::string content = std::string(before, 'a') + piece + std::string(after, 'b') + piece;
                for (const std::string& text :
                     {"{\"s\":\"" + content + "\"}", "{\"" + content + "\":[1]}", "{\"s\":\"" + content}) {
                    SCOPED_TRACE(testing::PrintToString(text));
                    bool strict = true;
                    try {
                        NativeJSONSetting::validateObject(toBytes(text));
                    } catch (const Error<NativeJSONSettingError>&) {
                        strict = false;
                    }
                    if (strict) {
                        ASSERT_EQ(B::canonicalText(parseText(text)),
                                  B::canonicalText(fromReference(nlohmann::json::parse(text))));
                    } else {
                        EXPECT_THROW_CASE((void)parseText(text), NativeJSONSettingError::invalid);
                    }
                }
            }
        }
    }
}

// Containers of the same depth holding different counts, the large after the small and the
// small after the large, read whole and in order.
TEST(NativeBrokerJSON, ContainersOfChangingSizes) {
    std::mt19937_64 bits(3);
    for (int round = 0; round < 200; ++round) {
        Value::Array records;
        const std::size_t count = bits() % 12;
        for (std::size_t k = 0; k < count; ++k) {
            std::vector<Value::Member> members;
            const std::size_t size = bits() % 3 == 0 ? bits() % 40 : bits() % 4;
            Value::Array list;
            for (std::size_t j = 0; j < size; ++j) {
                members.emplace_back("k" + std::to_string(j), static_cast<long long>(j));
                list.emplace_back(static_cast<long long>(j));
            }
            records.emplace_back(Value::object(std::move(members)));
            records.emplace_back(std::move(list));
        }
        const Value value = Value::object({{"records", Value(std::move(records))}});
        const Bytes text = B::canonical(value);
        const Value back = B::parse(text);
        ASSERT_TRUE(back == value) << toString(text);
        ASSERT_EQ(B::canonical(back), text);
    }
}

// A text longer than the writer's kept room, with escapes and sequences across its slices,
// followed by a small one: both written as the shared string form writes them.
TEST(NativeBrokerJSON, LongTextThenShortText) {
    const std::string pieces[] = {"agent", "\xED\x95\x9C",     "\xC3\xA9", "\"", "\\",
                                  "\n",    "\xF0\x9F\x99\x82", "\x01",     "x"};
    std::mt19937_64 bits(9);
    std::string text;
    while (text.size() < 300 * 1024)
        text += pieces[bits() % std::size(pieces)];
    const Value value = Value::object({{"log", text}, {"n", 1.5}});
    const std::string expected = "{\"log\":" + NativeHandoffJSON::quoted(text) + ",\"n\":1.5}";
    EXPECT_EQ(B::canonicalText(value), expected);
    EXPECT_EQ(toString(B::canonical(value)), expected);
    EXPECT_EQ(*B::parse(B::canonical(value))["log"]->string(), text);
    EXPECT_EQ(B::canonicalText(Value::object({{"a", "b"}})), "{\"a\":\"b\"}");
}

// Strings decode escapes and surrogate pairs; subscripts find members only in objects.
TEST(NativeBrokerJSON, ParsesStringsAndMembers) {
    const Value value = parseText(R"({"s":"a\/b\n\u00e9\ud83d\ude00\"","o":{"k":[null,true,false]}})");
    EXPECT_EQ(*value["s"]->string(), "a/b\n\xC3\xA9\xF0\x9F\x98\x80\"");
    EXPECT_EQ((*value["o"])["k"]->array()->size(), 3u);
    EXPECT_EQ(value["missing"], nullptr);
    EXPECT_EQ((*value["s"])["s"], nullptr);
}

// Members come out sorted by the unsigned bytes of their keys whatever order the text gives
// them in, and a repeated key is refused, however long the part two keys share.
TEST(NativeBrokerJSON, KeysSortedByBytesAndRepeatsRefused) {
    const std::string shared = "abcdefghijklmnopq"; // longer than a short key
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> keys; // in the parsed object's order; empty: refused
    } rows[] = {
        {"two out of order", R"({"b":1,"a":2})", {"a", "b"}},
        {"a prefix first", R"({"path":1,"pa":2,"parent":3})", {"pa", "parent", "path"}},
        {"bytes from 0x80 after ASCII", "{\"\xC3\xA9\":1,\"z\":2,\"\":3}", {"", "z", "\xC3\xA9"}},
        {"long shared start",
         "{\"" + shared + "B\":1,\"" + shared + "A\":2,\"" + shared + "\":3}",
         {shared, shared + "A", shared + "B"}},
        {"repeat among neighbours", R"({"parent":1,"path":2,"parent":3})", {}},
        {"repeat of a prefix", R"({"ab":1,"a":2,"ab":3})", {}},
        {"repeat of a long key", "{\"" + shared + "A\":1,\"" + shared + "A\":2}", {}},
        {"repeat written with an escape", R"({"pa\u0074h":1,"path":2})", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.keys.empty()) {
            EXPECT_THROW_CASE((void)parseText(row.text), NativeJSONSettingError::invalid);
            continue;
        }
        const Value value = parseText(row.text);
        std::vector<std::string> keys;
        for (const auto& member : *value.objectMembers())
            keys.push_back(member.first);
        EXPECT_EQ(keys, row.keys);
    }
}

// Canonical bytes: sorted keys, the shared string escaping, reals keep their fraction.
TEST(NativeBrokerJSON, CanonicalBytes) {
    const Value record = Value::object({{"b", 1.0}, {"a", "x\ny"}});
    EXPECT_EQ(toString(B::canonical(record)), R"({"a":"x\ny","b":1.0})");
    const Value keys = Value::object({{"\xC3\xA1", 1}, {"aa", 2}, {"a", 3}, {"B", 4}});
    EXPECT_EQ(B::canonicalText(keys), "{\"B\":4,\"a\":3,\"aa\":2,\"\xC3\xA1\":1}");
    const Value mixed = Value(Value::Array{nullptr, true, -5, "/\xE2\x80\xA8\x01", Value::Array{}, Value::object({})});
    EXPECT_EQ(B::canonicalText(mixed), "[null,true,-5,\"/\xE2\x80\xA8\\u0001\",[],{}]");
    EXPECT_THROW_CASE((void)B::canonical(Value(std::numeric_limits<double>::infinity())), B::Invalid::number);
    EXPECT_THROW_CASE((void)B::canonical(Value(std::nan(""))), B::Invalid::number);
    EXPECT_THROW_CASE((void)B::canonical(Value(std::string("\xC0\xAF"))), B::Invalid::json);
    EXPECT_THROW_CASE((void)Value::object({{"a", 1}, {"a", 2}}), B::Invalid::json);
}

// Python's repr of floats, positional between 1e-4 and 1e16, exponent form outside.
TEST(NativeBrokerJSON, PythonFloat) {
    const std::pair<double, const char*> rows[] = {
        {0.1, "0.1"},
        {1e-05, "1e-05"},
        {0.0001, "0.0001"},
        {1e+16, "1e+16"},
        {1234567890123456.0, "1234567890123456.0"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {5e-324, "5e-324"},
        {100.0, "100.0"},
        {123.5, "123.5"},
        {1.5e300, "1.5e+300"},
        {-2.5e-7, "-2.5e-07"},
        {0.30000000000000004, "0.30000000000000004"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {9999999999999998.0, "9999999999999998.0"},
    };
    for (const auto& [value, text] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(B::pythonFloat(value), text);
    }
    EXPECT_THROW_CASE((void)B::pythonFloat(-std::numeric_limits<double>::infinity()), B::Invalid::number);
}

// Strings of every length around the short-text cut, as values and as keys, made of plain
// bytes, escapes, controls, multi-byte sequences and malformed ones: written exactly as the
// runtime's canonical string form writes them, and refused as `json` where that form refuses.
TEST(NativeBrokerJSON, StringsAtEveryLength) {
    const std::string pieces[] = {"a",
                                  "Z",
                                  "/",
                                  " ",
                                  "~",
                                  "\x7F",
                                  "\"",
                                  "\\",
                                  "\n",
                                  "\t",
                                  "\b",
                                  "\f",
                                  "\r",
                                  std::string(1, '\0'),
                                  "\x01",
                                  "\x1F",
                                  "\xC3\xA9",
                                  "\xED\x9F\xBF",
                                  "\xF0\x9F\x99\x82",
                                  "\xEC\x95\x88",
                                  "\xFF",
                                  "\x80",
                                  "\xC0\xAF",
                                  "\xED\xA0\x80",
                                  "\xF4\x90\x80\x80",
                                  "\xE2\x82",
                                  "\xF0\x9F\x99"};
    std::mt19937_64 bits(11);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const auto target = static_cast<std::size_t>(bits() % 40);
        // Mostly well-formed, so that the refusals come from one bad piece at any place.
        const std::size_t wellFormed = 20;
        while (text.size() < target) {
            const auto pick = bits() % (round % 4 == 0 ? std::size(pieces) : wellFormed);
            text += pieces[pick];
        }
        SCOPED_TRACE(testing::PrintToString(text));
        std::optional<std::string> expected;
        try {
            expected = NativeHandoffJSON::quoted(text);
        } catch (const Error<NativeHandoffJSONInvalid>&) {
        }
        if (expected) {
            ASSERT_EQ(B::canonicalText(Value(text)), *expected);
            ASSERT_EQ(B::canonicalText(Value::object({{text, 1}})), "{" + *expected + ":1}");
        } else {
            EXPECT_THROW_CASE((void)B::canonicalText(Value(text)), B::Invalid::json);
            EXPECT_THROW_CASE((void)B::canonicalText(Value::object({{text, 1}})), B::Invalid::json);
        }
    }
}

// Every kind of double, short decimals and long ones, at every scale: the text reads back
// as the same double and holds the same significant digits as the standard library's
// shortest form.
TEST(NativeBrokerJSON, PythonFloatShortestDigits) {
    const auto significant = [](std::string text) {
        if (const auto e = text.find('e'); e != std::string::npos) text.resize(e);
        std::erase_if(text, [](char c) { return c == '-' || c == '.'; });
        text.erase(0, std::min(text.find_first_not_of('0'), text.size() - 1));
        while (text.size() > 1 && text.back() == '0')
            text.pop_back();
        return text;
    };
    std::mt19937_64 bits(7);
    std::vector<double> values = {1e15,
                                  1e15 - 0.5,
                                  999999999999999.9,
                                  1e14,
                                  1e-8,
                                  1e-7,
                                  1e22,
                                  1e23,
                                  2e-308,
                                  9007199254740993.0,
                                  4503599627370496.5,
                                  0.5,
                                  0.25,
                                  2.48e-05,
                                  703.6529588766299};
    for (int k = 0; k < 60000; ++k) {
        const auto random = std::bit_cast<double>(bits());
        if (std::isfinite(random)) values.push_back(random);
        values.push_back(static_cast<double>(bits() % 1000000) / 997.0);
        values.push_back(1e-7 * static_cast<double>(bits() % 1000));
        values.push_back(0.25 * static_cast<double>(bits() % 400));
        values.push_back(static_cast<double>(bits() % 100000000) / 100.0);
        values.push_back(static_cast<double>(bits() % 100000) * std::pow(10.0, static_cast<int>(bits() % 60) - 30));
        values.push_back(std::nextafter(values.back(), 0.0));
    }
    for (const double value : values) {
        const std::string text = B::pythonFloat(value);
        char reference[40];
        const auto written =
            std::to_chars(reference, reference + sizeof reference, value, std::chars_format::scientific);
        double back = 0;
        std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value)) << text;
        ASSERT_EQ(significant(text), significant(std::string(reference, written.ptr))) << text;
    }
}

// Numbers compare exactly across integer and real; other values compare by meaning.
TEST(NativeBrokerJSON, SemanticEquality) {
    const long long twoTo53 = 9007199254740992LL;
    const std::tuple<const char*, Value, Value, bool> rows[] = {
        {"1 and 1.0", Value(1), Value(1.0), true},
        {"1 and 1.5", Value(1), Value(1.5), false},
        {"2^53+1 and real 2^53", Value(twoTo53 + 1), Value(9007199254740992.0), false},
        {"2^53 and real 2^53", Value(twoTo53), Value(9007199254740992.0), true},
        {"precomposed and decomposed", Value("\xC3\xA9"), Value("e\xCC\x81"), false},
        {"member order", Value::object({{"a", 1}, {"b", 2}}), Value::object({{"b", 2}, {"a", 1.0}}), true},
        {"number and string", Value(1), Value("1"), false},
        {"bool and number", Value(true), Value(1), false},
        {"NaN with itself", Value(std::nan("")), Value(std::nan("")), false},
        {"nulls", Value(), Value(nullptr), true},
        {"arrays", Value(Value::Array{1, "x"}), Value(Value::Array{1.0, "x"}), true},
        {"array lengths", Value(Value::Array{1}), Value(Value::Array{1, 1}), false},
    };
    for (const auto& [label, a, b, equal] : rows) {
        SCOPED_TRACE(label);
        EXPECT_EQ(a.semanticEquals(b), equal);
        EXPECT_EQ(b == a, equal);
    }
}

// compareNumbers answers from self's side and never rounds an integer to floating point.
TEST(NativeBrokerJSON, CompareNumbers) {
    const auto less = std::strong_ordering::less;
    const auto greater = std::strong_ordering::greater;
    EXPECT_EQ(Value(1).compareNumbers(Value(2)), less);
    EXPECT_EQ(Value(2.5).compareNumbers(Value(2)), greater);
    EXPECT_EQ(Value(2).compareNumbers(Value(2.5)), less);
    EXPECT_EQ(Value(-3).compareNumbers(Value(-2.5)), less);
    EXPECT_EQ(Value(std::numeric_limits<std::int64_t>::max()).compareNumbers(Value(9223372036854775808.0)), less);
    EXPECT_EQ(Value(std::numeric_limits<std::int64_t>::min()).compareNumbers(Value(-9223372036854775808.0)),
              std::strong_ordering::equal);
    EXPECT_EQ(Value(std::numeric_limits<std::int64_t>::min()).compareNumbers(Value(-1e19)), greater);
    EXPECT_EQ(Value(9007199254740993LL).compareNumbers(Value(9007199254740992.0)), greater);
    EXPECT_EQ(Value(1).compareNumbers(Value(std::numeric_limits<double>::infinity())), std::nullopt);
    EXPECT_EQ(Value(1).compareNumbers(Value("1")), std::nullopt);
}

} // namespace
} // namespace tavrix
