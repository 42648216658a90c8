// The process environment as a map, and the folders of a PATH value.
#include "runtime/foundation/Environment.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tavrix {
namespace {

using PathFolders = std::vector<std::string>;

// A PATH value gives its folders in order; empty entries (a leading, trailing or doubled colon)
// are left out, and a folder is kept as written.
TEST(Environment, SearchPathFoldersSplitAtColons) {
    const struct {
        const char* label;
        const char* path;
        PathFolders folders;
    } rows[] = {
        {"empty", "", {}},
        {"one folder", "/usr/bin", {"/usr/bin"}},
        {"in order", "/b:/a:/c", {"/b", "/a", "/c"}},
        {"empty entries", ":/a::/b:", {"/a", "/b"}},
        {"only colons", ":::", {}},
        {"repeated and relative kept", "bin:/a:bin", {"bin", "/a", "bin"}},
        {"spaces kept", " /a b :/c", {" /a b ", "/c"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(searchPathFolders(row.path), row.folders);
    }
}

// A name is found with its value, an empty value included; an absent name is nothing.
TEST(Environment, LookupTellsEmptyFromAbsent) {
    const Environment environment{{"PATH", "/usr/bin"}, {"EMPTY", ""}};
    EXPECT_EQ(lookup(environment, "PATH"), "/usr/bin");
    EXPECT_EQ(lookup(environment, "EMPTY"), "");
    EXPECT_EQ(lookup(environment, "HOME"), std::nullopt);
}

} // namespace
} // namespace tavrix
