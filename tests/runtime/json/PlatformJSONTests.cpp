// The compact and pretty forms and their escaping, the pretty writer's choice of slash escaping,
// its digest form, its depth bound, and the bounded reading of outside JSON, whole or member by
// member.
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/OutsideJSON.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "support/TestSandbox.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <tuple>

namespace tavrix {
namespace {

using JSON = nlohmann::json;

// By default the pretty form escapes "/"; asked to, it leaves it raw, and nothing else changes.
TEST(PlatformJSON, PrettySortedSlashChoice) {
    const JSON value = {{"b", "a/b"}, {"a", JSON::array({1, "x/y"})}};
    EXPECT_EQ(PlatformJSON::prettySorted(value), "{\n  \"a\" : [\n    1,\n    \"x\\/y\"\n  ],\n  \"b\" : \"a\\/b\"\n}");
    EXPECT_EQ(PlatformJSON::prettySorted(value, PlatformJSON::Slash::escaped), PlatformJSON::prettySorted(value));
    EXPECT_EQ(PlatformJSON::prettySorted(value, PlatformJSON::Slash::unescaped),
              "{\n  \"a\" : [\n    1,\n    \"x/y\"\n  ],\n  \"b\" : \"a/b\"\n}");
}

// The digest form hashes exactly the compact text, also when that text is handed on in pieces
// (long strings, many members) and with either slash choice.
TEST(PlatformJSON, CompactSortedDigestMatchesText) {
    JSON many = JSON::object();
    for (int i = 0; i < 5000; ++i) {
        many["key-" + std::to_string(i)] = JSON::array({i, "a/b\n\"\x01", -0.5, nullptr, true});
    }
    const struct {
        const char* label;
        JSON value;
    } rows[] = {
        {"scalar", "x/y"},
        {"empty object", JSON::object()},
        {"long string", JSON{{"text", std::string(200000, 'p') + "/\n"}}},
        {"many members", many},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        for (const auto slash : {PlatformJSON::Slash::unescaped, PlatformJSON::Slash::escaped}) {
            EXPECT_EQ(PlatformJSON::compactSortedSHA256(row.value, slash),
                      sha256Hex(PlatformJSON::compactSorted(row.value, slash)));
        }
    }
}

// `depth` arrays or objects, one inside the other (built without recursion).
JSON nestedValue(std::size_t depth, bool objects) {
    JSON value = objects ? JSON::object() : JSON::array();
    for (std::size_t i = 1; i < depth; ++i) {
        JSON outer = objects ? JSON::object() : JSON::array();
        if (objects) {
            outer["a"] = std::move(value);
        } else {
            outer.push_back(std::move(value));
        }
        value = std::move(outer);
    }
    return value;
}

// Every form writes a value nested exactly to the bound and refuses one level more, also
// 100,000 levels, with tooDeep instead of running out of stack.
TEST(PlatformJSON, DepthBound) {
    for (const bool objects : {true, false}) {
        SCOPED_TRACE(objects ? "objects" : "arrays");
        const JSON deepest = nestedValue(PlatformJSON::maximumDepth, objects);
        EXPECT_EQ(PlatformJSON::compactSorted(deepest).size(),
                  objects ? 6 * PlatformJSON::maximumDepth - 4 : 2 * PlatformJSON::maximumDepth);
        EXPECT_NO_THROW((void)PlatformJSON::prettySorted(deepest));
        EXPECT_NO_THROW((void)PlatformJSON::compactSortedSHA256(deepest));
        for (const std::size_t depth : {PlatformJSON::maximumDepth + 1, std::size_t{100'000}}) {
            const JSON tooDeep = JSON{{"wrapper", nestedValue(depth - 1, objects)}};
            EXPECT_THROW_CASE((void)PlatformJSON::compactSorted(tooDeep), PlatformJSONError::tooDeep);
            EXPECT_THROW_CASE((void)PlatformJSON::prettySorted(tooDeep), PlatformJSONError::tooDeep);
            EXPECT_THROW_CASE((void)PlatformJSON::compactSortedSHA256(tooDeep), PlatformJSONError::tooDeep);
        }
    }
}

// Outside JSON is read without exceptions and within the caller's depth; brackets inside
// strings (also after an escaped quote) do not count.
TEST(OutsideJSON, ReadsWithinDepth) {
    EXPECT_EQ(OutsideJSON::parse(R"({"a":[1]})", 2), JSON::parse(R"({"a":[1]})"));
    EXPECT_TRUE(OutsideJSON::parse(R"({"a":[[1]]})", 2).is_discarded());
    EXPECT_EQ(OutsideJSON::parse(R"(["[[\"[{", "\\"])", 1), JSON::parse(R"(["[[\"[{", "\\"])"));
    EXPECT_EQ(OutsideJSON::parse(R"(["\\", ["x"]])", 2), JSON::parse(R"(["\\", ["x"]])"));
    EXPECT_TRUE(OutsideJSON::parse(R"(["\\", [["x"]]])", 2).is_discarded());
    EXPECT_TRUE(OutsideJSON::parse("1e400", 4).is_discarded());
    EXPECT_TRUE(OutsideJSON::parse("{", 4).is_discarded());
    EXPECT_TRUE(OutsideJSON::parse(std::string(100'000, '['), 512).is_discarded());
    EXPECT_TRUE(OutsideJSON::parse("[]", PlatformJSON::maximumDepth + 1).is_discarded());
}

// The document rebuilt from a member-by-member walk, each key and value parsed on its own (the
// depth bound less one for every value); discarded when the walk or any parse refuses.
JSON walkedDocument(std::string_view text, std::size_t maximumDepth) {
    const JSON refused(JSON::value_t::discarded);
    JSON out = JSON::object();
    const bool walked = OutsideJSON::forEachMember(text, [&](std::string_view key, std::string_view value) {
        const JSON name = OutsideJSON::parse(key, 1);
        const JSON member = OutsideJSON::parse(value, maximumDepth - 1);
        if (!name.is_string() || member.is_discarded()) return false;
        out[name.get<std::string>()] = member;
        return true;
    });
    if (walked) return out;
    out = JSON::array();
    const bool listed = OutsideJSON::forEachElement(text, [&](std::string_view value) {
        const JSON element = OutsideJSON::parse(value, maximumDepth - 1);
        if (element.is_discarded()) return false;
        out.push_back(element);
        return true;
    });
    return listed ? out : refused;
}

// Walked member by member, a container reads exactly as one parse of the whole reads it: the
// same document from the same texts, the same refusals (punctuation, strings, scalars, blanks,
// depth), brackets and punctuation inside strings ignored.
TEST(OutsideJSON, MemberWalkReadsAsTheWhole) {
    const std::pair<const char*, const char*> rows[] = {
        {"empty array", "[]"},
        {"empty object", " { } "},
        {"blanks everywhere", " [ 1 , \"a\" ,\t{ \"b\" : [ true ] } ,null\r\n] "},
        {"object members", R"({"a":1,"b":[1,{"c":"]}"}],"d":"x\\","e":{"f":","}})"},
        {"escaped quote in a key", R"({"a\"b":1,"c:d":"e,f"})"},
        {"duplicate key, last wins", R"({"a":1,"a":2})"},
        {"nested arrays", "[[[]],[[1,2],[3]]]"},
        {"numbers", "[-0.5,1e3,0,12345678901234567890]"},
        {"trailing comma", "[1,]"},
        {"leading comma", "[,1]"},
        {"double comma", "[1,,2]"},
        {"missing comma", "[1 2]"},
        {"glued values", R"([1"a"])"},
        {"scalar glued to a container", "[1{}]"},
        {"unclosed", "[1,2"},
        {"unclosed string", R"(["abc])"},
        {"wrong close", R"({"a":1])"},
        {"crossed brackets", "[{]}"},
        {"text after the close", "[1] 2"},
        {"second container", "[][]"},
        {"missing colon", R"({"a" 1})"},
        {"key not a string", "{1:2}"},
        {"bare word", "[tru]"},
        {"bad escape", R"(["\q"])"},
        {"control in a string", "[\"a\nb\"]"},
        {"bad UTF-8", "[\"\xff\"]"},
        {"a scalar, not a container", "1"},
        {"empty text", ""},
        {"blank text", "  "},
        {"too deep", "[[[[1]]]]"},
        {"deep enough", "[[[1]]]"},
    };
    for (const auto& [label, text] : rows) {
        SCOPED_TRACE(label);
        const JSON whole = OutsideJSON::parse(text, 3);
        const JSON walked = walkedDocument(text, 3);
        EXPECT_EQ(walked.is_discarded(), whole.is_discarded() || !whole.is_structured());
        if (!walked.is_discarded()) {
            EXPECT_EQ(walked, whole);
        }
    }
    // A visit that refuses ends the walk.
    int visits = 0;
    EXPECT_FALSE(OutsideJSON::forEachElement("[1,2,3]", [&](std::string_view) { return ++visits < 2; }));
    EXPECT_EQ(visits, 2);
    // Each walk takes only its own kind of container.
    EXPECT_FALSE(OutsideJSON::forEachElement("{}", [](std::string_view) { return true; }));
    EXPECT_FALSE(OutsideJSON::forEachMember("[]", [](std::string_view, std::string_view) { return true; }));
}

// The compact and pretty forms: sorted keys, escaping, numbers.
TEST(PlatformJSON, CompactAndPrettyForms) {
    const auto value = nlohmann::json::parse(R"({"b":[1,2.5,true,null],"a":"x/y\u0001\n","aa":{},"B":-3})");
    EXPECT_EQ(PlatformJSON::compactSorted(value), R"({"B":-3,"a":"x/y\u0001\n","aa":{},"b":[1,2.5,true,null]})");
    EXPECT_EQ(PlatformJSON::compactSorted(value, PlatformJSON::Slash::escaped),
              R"({"B":-3,"a":"x\/y\u0001\n","aa":{},"b":[1,2.5,true,null]})");
    EXPECT_EQ(PlatformJSON::prettySorted(nlohmann::json::parse(R"({"k":[1],"a/b":"c/d"})")),
              "{\n  \"a\\/b\" : \"c\\/d\",\n  \"k\" : [\n    1\n  ]\n}");
    for (auto [label, number, text] : {std::tuple{"whole", 2.0, "2"},
                                       {"fraction", 0.1, "0.1"},
                                       {"large", 1e16, "1e+16"},
                                       {"negative", -1.5, "-1.5"},
                                       {"negative zero", -0.0, "-0.0"}}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(PlatformJSON::formatDouble(number), text);
    }
    EXPECT_THROW_CASE((void)PlatformJSON::formatDouble(std::nan("")), PlatformJSONError::invalidNumber);
    EXPECT_EQ(PlatformJSON::compactSorted(nlohmann::json::parse(R"({"é":1,"z":2})")), R"({"z":2,"é":1})");
}

// Strings are escaped alike wherever the special byte falls, also across the stretches the
// writer skips at once: the same text nlohmann-json's own writer gives for valid UTF-8.
TEST(PlatformJSON, StringsEscapedAtEveryPosition) {
    for (const std::string special : {"\"", "\\", "\n", "\x01", "\x1f", "/", "\x7f", "\xC3\xA9", "\xED\x95\x9C"}) {
        for (std::size_t at = 0; at <= 40; ++at) {
            std::string text(40, 'a');
            text.insert(at, special);
            SCOPED_TRACE(testing::PrintToString(text));
            EXPECT_EQ(PlatformJSON::quoted(text), nlohmann::json(text).dump());
            std::string escaped = nlohmann::json(text).dump();
            for (std::size_t slash = escaped.find('/'); slash != std::string::npos;
                 slash = escaped.find('/', slash + 2)) {
                escaped.replace(slash, 1, "\\/");
            }
            EXPECT_EQ(PlatformJSON::quoted(text, PlatformJSON::Slash::escaped), escaped);
        }
    }
}

} // namespace
} // namespace tavrix
