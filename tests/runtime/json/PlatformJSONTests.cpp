// The pretty writer's choice of slash escaping.
#include "foundation/Sha256.hpp"
#include "json/PlatformJSON.hpp"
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

} // namespace
} // namespace tavrix
