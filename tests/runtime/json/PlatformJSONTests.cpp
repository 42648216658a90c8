// The pretty writer's choice of slash escaping.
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

} // namespace
} // namespace tavrix
