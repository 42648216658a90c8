// Where each outside program's files are: its own home variable when set and not blank, the home
// otherwise, and the home whatever the variables say in an isolated run.
#include "runtime/hostconfig/NativeOutsideToolHomes.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;

// Each variable moves exactly its program's files; Claude Code's .claude.json follows
// CLAUDE_CONFIG_DIR into that folder and otherwise lies in the home itself, not in ~/.claude.
TEST(NativeOutsideToolHomesTest, Table) {
    const fs::path home = "/home/u";
    struct Row {
        const char* label;
        Environment environment;
        bool isolated;
        fs::path codexConfig;
        fs::path codexHooks;
        fs::path claudeSettings;
        fs::path claudeGlobal;
        fs::path geminiSettings;
    };
    const Row rows[] = {
        {"none set",
         {},
         false,
         "/home/u/.codex/config.toml",
         "/home/u/.codex/hooks.json",
         "/home/u/.claude/settings.json",
         "/home/u/.claude.json",
         "/home/u/.gemini/settings.json"},
        {"all three set",
         {{"CODEX_HOME", "/c"}, {"CLAUDE_CONFIG_DIR", "/k"}, {"GEMINI_CLI_HOME", "/g"}},
         false,
         "/c/config.toml",
         "/c/hooks.json",
         "/k/settings.json",
         "/k/.claude.json",
         "/g/.gemini/settings.json"},
        {"only CODEX_HOME set",
         {{"CODEX_HOME", "/c"}},
         false,
         "/c/config.toml",
         "/c/hooks.json",
         "/home/u/.claude/settings.json",
         "/home/u/.claude.json",
         "/home/u/.gemini/settings.json"},
        {"only CLAUDE_CONFIG_DIR set",
         {{"CLAUDE_CONFIG_DIR", "/k"}},
         false,
         "/home/u/.codex/config.toml",
         "/home/u/.codex/hooks.json",
         "/k/settings.json",
         "/k/.claude.json",
         "/home/u/.gemini/settings.json"},
        {"only GEMINI_CLI_HOME set",
         {{"GEMINI_CLI_HOME", "/g"}},
         false,
         "/home/u/.codex/config.toml",
         "/home/u/.codex/hooks.json",
         "/home/u/.claude/settings.json",
         "/home/u/.claude.json",
         "/g/.gemini/settings.json"},
        {"blank values are none",
         {{"CODEX_HOME", ""}, {"CLAUDE_CONFIG_DIR", " \t"}, {"GEMINI_CLI_HOME", "\n"}},
         false,
         "/home/u/.codex/config.toml",
         "/home/u/.codex/hooks.json",
         "/home/u/.claude/settings.json",
         "/home/u/.claude.json",
         "/home/u/.gemini/settings.json"},
        {"isolated: the home whatever is set",
         {{"CODEX_HOME", "/c"}, {"CLAUDE_CONFIG_DIR", "/k"}, {"GEMINI_CLI_HOME", "/g"}},
         true,
         "/home/u/.codex/config.toml",
         "/home/u/.codex/hooks.json",
         "/home/u/.claude/settings.json",
         "/home/u/.claude.json",
         "/home/u/.gemini/settings.json"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const auto homes = NativeOutsideToolHomes::found(home, row.environment, row.isolated);
        EXPECT_EQ(homes.codexConfig(), row.codexConfig);
        EXPECT_EQ(homes.codexHooks(), row.codexHooks);
        EXPECT_EQ(homes.claudeSettings(), row.claudeSettings);
        EXPECT_EQ(homes.claudeGlobalConfig(), row.claudeGlobal);
        EXPECT_EQ(homes.geminiSettings(), row.geminiSettings);
    }
    EXPECT_EQ(NativeOutsideToolHomes::found(home, {}), NativeOutsideToolHomes::inHome(home));
}

// A value is taken as it stands: not trimmed, and a relative one against the current folder, as
// the program started from here takes it.
TEST(NativeOutsideToolHomesTest, ValuesAsTheyStand) {
    const auto spaced = NativeOutsideToolHomes::found("/h", {{"CODEX_HOME", "/c/x "}});
    EXPECT_EQ(spaced.codexHome, fs::path("/c/x "));
    const auto relative = NativeOutsideToolHomes::found("/h", {{"CLAUDE_CONFIG_DIR", "conf"}});
    EXPECT_EQ(relative.claudeConfigFolder, fs::current_path() / "conf");
    EXPECT_EQ(relative.claudeGlobalConfig(), fs::current_path() / "conf/.claude.json");
}

// A process with a test data root is isolated; one without follows the variables.
TEST(NativeOutsideToolHomesTest, ForProcess) {
    const Environment set{{"CODEX_HOME", "/c"}};
    EXPECT_EQ(NativeOutsideToolHomes::forProcess("/h", set).codexHome, fs::path("/c"));
    Environment test = set;
    test["TAVRIX_TEST_DATA_ROOT"] = "/tmp/t";
    EXPECT_EQ(NativeOutsideToolHomes::forProcess("/h", test).codexHome, fs::path("/h/.codex"));
    test["TAVRIX_TEST_DATA_ROOT"] = "";
    EXPECT_EQ(NativeOutsideToolHomes::forProcess("/h", test).codexHome, fs::path("/c"));
}

} // namespace
} // namespace tavrix
