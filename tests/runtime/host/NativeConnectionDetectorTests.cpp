/*
 * Checks which folders are searched for executables, and which state each provider gets from the
 * files found there. The first test calls the path function with literal paths and environments
 * and compares whole lists, so order counts as well as content. The second keeps one detector over
 * a sandbox, changes the disk between calls and reduces each response to provider and state pairs.
 * Its steps build on each other: the last expectation depends on files made before the second one.
 */
#include "runtime/host/NativeConnectionDetector.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

using Paths = std::vector<std::filesystem::path>;

// PATH entries come first in order, then the fixed install folders (on Linux no Homebrew folder),
// each folder once.
TEST(NativeConnectionDetectorTest, SearchPaths) {
    // The explicit path, when given, replaces this PATH: "/a:/b:/a" yields /a and /b but no
    // /env/bin. HOME still adds /home/u/.local/bin at the end.
    const Environment environment{{"PATH", "/env/bin:/usr/bin"}, {"HOME", "/home/u"}};
    const struct {
        const char* label;
        std::optional<std::string> path;
        Environment environment;
        // With the process path, /usr/bin keeps its earlier place from PATH, so /usr/local/bin
        // follows it instead of preceding it.
        Paths expected;
    } cases[] = {
        {"explicit path",
         std::string("/a:/b:/a"),
         environment,
         {"/a", "/b", "/usr/local/bin", "/usr/bin", "/home/u/.local/bin"}},
        {"process path", std::nullopt, environment, {"/env/bin", "/usr/bin", "/usr/local/bin", "/home/u/.local/bin"}},
        {"empty entries skipped",
         std::string(":/x::"),
         environment,
         {"/x", "/usr/local/bin", "/usr/bin", "/home/u/.local/bin"}},
        {"no PATH, no HOME", std::nullopt, {}, {"/usr/local/bin", "/usr/bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(NativeConnectionDetector::defaultExecutableSearchPaths(c.path, c.environment), c.expected);
    }
}

using test::makeDirectory;
using test::writeFile;

std::vector<std::pair<std::string, std::string>> connectionDetectorStates(const NativeConnectionsResponse& response) {
    std::vector<std::pair<std::string, std::string>> states;
    for (const auto& connection : response.connections) {
        EXPECT_FALSE(connection.secret_inspection);
        EXPECT_FALSE(connection.runtime_verified);
        EXPECT_EQ(connection.auth_status, "unverified");
        states.emplace_back(connection.provider, connection.state);
    }
    return states;
}

// Executables on the search paths and bundles in the application folders count; other hosts,
// non-executable files and folders elsewhere do not.
class NativeConnectionDetectorResponseTest : public test::SandboxTest {};

TEST_F(NativeConnectionDetectorResponseTest, HostsFromInstallationMetadata) {
    const auto bin = makeDirectory(sandbox.work() / "bin");
    const auto apps = makeDirectory(sandbox.work() / "Applications");
    // Built before any file exists and queried three times, so the later expectations hold only if
    // each call looks at the disk again.
    const NativeConnectionDetector detector{sandbox.home(), {bin}, {apps}};
    using States = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(connectionDetectorStates(detector.connectionsResponse()),
              (States{{"claude", "unavailable"}, {"codex", "unavailable"}, {"antigravity", "unavailable"}}));

    writeFile(bin / "codex", "#!/bin/sh\n", 0600); // not executable
    writeFile(bin / "gemini", "#!/bin/sh\n", 0700);
    makeDirectory(sandbox.home() / "Applications" / "Claude.app");
    EXPECT_EQ(connectionDetectorStates(detector.connectionsResponse()),
              (States{{"claude", "unavailable"}, {"codex", "unavailable"}, {"antigravity", "unavailable"}}));

    // Only the mode of codex changes here, which ties its new state to the execute permission.
    std::filesystem::permissions(bin / "codex", std::filesystem::perms::owner_all);
    makeDirectory(apps / "Antigravity.app");
    EXPECT_EQ(
        connectionDetectorStates(detector.connectionsResponse()),
        (States{{"claude", "unavailable"}, {"codex", "detected_unverified"}, {"antigravity", "detected_unverified"}}));
}

} // namespace
} // namespace tavrix
