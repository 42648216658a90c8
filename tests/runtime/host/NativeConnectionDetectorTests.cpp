#include "host/NativeConnectionDetector.hpp"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

using Paths = std::vector<std::filesystem::path>;

// PATH entries come first in order, then the fixed install folders, each folder once.
TEST(NativeConnectionDetectorTest, SearchPaths) {
    const Environment environment{{"PATH", "/env/bin:/usr/bin"}, {"HOME", "/home/u"}};
    const struct {
        const char* label;
        std::optional<std::string> path;
        Environment environment;
        Paths expected;
    } cases[] = {
        {"explicit path", std::string("/a:/b:/a"), environment,
         {"/a", "/b", "/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/home/u/.local/bin"}},
        {"process path", std::nullopt, environment,
         {"/env/bin", "/usr/bin", "/opt/homebrew/bin", "/usr/local/bin", "/home/u/.local/bin"}},
        {"empty entries skipped", std::string(":/x::"), environment,
         {"/x", "/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/home/u/.local/bin"}},
        {"no PATH, no HOME", std::nullopt, {}, {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(NativeConnectionDetector::defaultExecutableSearchPaths(c.path, c.environment), c.expected);
    }
}

} // namespace
} // namespace tavrix
