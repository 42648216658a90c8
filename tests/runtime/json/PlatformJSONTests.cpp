// The pretty writer's choice of slash escaping, its digest form, its depth bound, and the
// bounded reading of outside JSON.
#include "foundation/Sha256.hpp"
#include "json/OutsideJSON.hpp"
#include "json/PlatformJSON.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

using nlohmann::json;

// By default the pretty form escapes "/"; asked to, it leaves it raw, and nothing else changes.
TEST(PlatformJSON, PrettySortedSlashChoice) {
    const json value = {{"b", "a/b"}, {"a", json::array({1, "x/y"})}};
    EXPECT_EQ(PlatformJSON::prettySorted(value), "{\n  \"a\" : [\n    1,\n    \"x\\/y\"\n  ],\n  \"b\" : \"a\\/b\"\n}");
    EXPECT_EQ(PlatformJSON::prettySorted(value, PlatformJSON::Slash::escaped), PlatformJSON::prettySorted(value));
    EXPECT_EQ(PlatformJSON::prettySorted(value, PlatformJSON::Slash::unescaped),
              "{\n  \"a\" : [\n    1,\n    \"x/y\"\n  ],\n  \"b\" : \"a/b\"\n}");
}

// The digest form hashes exactly the compact text, also when that text is handed on in pieces
// (long strings, many members) and with either slash choice.
TEST(PlatformJSON, CompactSortedDigestMatchesText) {
    json many = json::object();
    for (int i = 0; i < 5000; ++i) {
        many["key-" + std::to_string(i)] = json::array({i, "a/b\n\"\x01", -0.5, nullptr, true});
    }
    const struct {
        const char* label;
        json value;
    } rows[] = {
        {"scalar", "x/y"},
        {"empty object", json::object()},
        {"long string", json{{"text", std::string(200000, 'p') + "/\n"}}},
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
json nestedValue(std::size_t depth, bool objects) {
    json value = objects ? json::object() : json::array();
    for (std::size_t i = 1; i < depth; ++i) {
        json outer = objects ? json::object() : json::array();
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
        const json deepest = nestedValue(PlatformJSON::maximumDepth, objects);
        EXPECT_EQ(PlatformJSON::compactSorted(deepest).size(), objects ? 6 * PlatformJSON::maximumDepth - 4
                                                                       : 2 * PlatformJSON::maximumDepth);
        EXPECT_NO_THROW((void)PlatformJSON::prettySorted(deepest));
        EXPECT_NO_THROW((void)PlatformJSON::compactSortedSHA256(deepest));
        for (const std::size_t depth : {PlatformJSON::maximumDepth + 1, std::size_t{100'000}}) {
            const json tooDeep = json{{"wrapper", nestedValue(depth - 1, objects)}};
            EXPECT_THROW_CASE((void)PlatformJSON::compactSorted(tooDeep), PlatformJSONError::tooDeep);
            EXPECT_THROW_CASE((void)PlatformJSON::prettySorted(tooDeep), PlatformJSONError::tooDeep);
            EXPECT_THROW_CASE((void)PlatformJSON::compactSortedSHA256(tooDeep), PlatformJSONError::tooDeep);
        }
    }
}

// Outside JSON is read without exceptions and within the caller's depth; brackets inside
// strings (also after an escaped quote) do not count.
TEST(OutsideJSON, ReadsWithinDepth) {
    EXPECT_EQ(OutsideJSON::parse(R"({"a":[1]})", 2), json::parse(R"({"a":[1]})"));
    EXPECT_TRUE(OutsideJSON::parse(R"({"a":[[1]]})", 2).is_discarded());
    EXPECT_EQ(OutsideJSON::parse(R"(["[[\"[{", "\\"])", 1), json::parse(R"(["[[\"[{", "\\"])"));
    EXPECT_EQ(OutsideJSON::parse(R"(["\\", ["x"]])", 2), json::parse(R"(["\\", ["x"]])"));
    EXPECT_TRUE(OutsideJSON::parse(R"(["\\", [["x"]]])", 2).is_discarded());
    EXPECT_TRUE(OutsideJSON::parse("1e400", 4).is_discarded());
    EXPECT_TRUE(OutsideJSON::parse("{", 4).is_discarded());
    EXPECT_TRUE(OutsideJSON::parse(std::string(100'000, '['), 512).is_discarded());
    EXPECT_TRUE(OutsideJSON::parse("[]", PlatformJSON::maximumDepth + 1).is_discarded());
}

} // namespace
} // namespace tavrix
