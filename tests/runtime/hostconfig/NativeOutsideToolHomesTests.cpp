// Where each outside program's files are: its own home variable when set to an absolute path,
// the home when unset or empty, no file at all while it is blank or relative, and the home whatever
// the variables say in an isolated run.
#include "runtime/hostconfig/NativeOutsideToolHomes.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using Program = NativeOutsideToolHomes::Program;
using File = NativeOutsideToolHomes::File;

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
        {"empty values are unset",
         {{"CODEX_HOME", ""}, {"CLAUDE_CONFIG_DIR", ""}, {"GEMINI_CLI_HOME", ""}},
         false,
         "/home/u/.codex/config.toml",
         "/home/u/.codex/hooks.json",
         "/home/u/.claude/settings.json",
         "/home/u/.claude.json",
         "/home/u/.gemini/settings.json"},
        {"isolated: the home whatever is set",
         {{"CODEX_HOME", "/c"}, {"CLAUDE_CONFIG_DIR", "rel/dir"}, {"GEMINI_CLI_HOME", "  "}},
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
        // Antigravity reads no variable: its files stay below the home.
        EXPECT_EQ(homes.path(File::antigravityMCPConfig), "/home/u/.gemini/config/mcp_config.json");
        EXPECT_EQ(homes.path(File::antigravityContext), "/home/u/.gemini/GEMINI.md");
        for (const Program program : NativeOutsideToolHomes::allPrograms)
            EXPECT_FALSE(homes.unusable(program));
    }
    EXPECT_EQ(NativeOutsideToolHomes::found(home, {}), NativeOutsideToolHomes::inHome(home));
}

// A value that is not an absolute path (only blanks, or relative) names the folder the program
// would take against its own working folder: that program has no file here, and asking for one
// is refused with the sentence that names the variable; the other programs keep theirs. An
// absolute value is taken as it stands, spaces and all.
TEST(NativeOutsideToolHomesTest, BlankOrRelativeIsUnusable) {
    struct Row {
        const char* label;
        const char* variable;
        const char* value;
        Program program;
        File file;
        const char* sentence;
        const char* shown;
    };
    const Row rows[] = {
        {"CODEX_HOME blank", "CODEX_HOME", "  ", Program::codex, File::codexConfig,
         "CODEX_HOME에 Codex가 쓸 수 없는 경로가 설정되어 있습니다: \"  \"(공백뿐인 값). 절대 경로로 바꾸거나 변수를 "
         "지운 뒤 Tavrix를 다시 시작해 주세요. 이 값으로는 파일을 읽거나 쓰지 않았습니다.",
         "$CODEX_HOME/config.toml"},
        {"CODEX_HOME relative", "CODEX_HOME", "rel/dir", Program::codex, File::codexHooks,
         "CODEX_HOME에 Codex가 쓸 수 없는 경로가 설정되어 있습니다: \"rel/dir\"(상대 경로). 절대 경로로 바꾸거나 "
         "변수를 지운 뒤 Tavrix를 다시 시작해 주세요. 이 값으로는 파일을 읽거나 쓰지 않았습니다.",
         "$CODEX_HOME/hooks.json"},
        {"CLAUDE_CONFIG_DIR blank", "CLAUDE_CONFIG_DIR", "\t\n", Program::claude, File::claudeSettings,
         "CLAUDE_CONFIG_DIR에 Claude Code가 쓸 수 없는 경로가 설정되어 있습니다: \"\\t\\n\"(공백뿐인 값). 절대 "
         "경로로 바꾸거나 변수를 지운 뒤 Tavrix를 다시 시작해 주세요. 이 값으로는 파일을 읽거나 쓰지 않았습니다.",
         "$CLAUDE_CONFIG_DIR/settings.json"},
        {"CLAUDE_CONFIG_DIR relative", "CLAUDE_CONFIG_DIR", "~/claude", Program::claude, File::claudeGlobalConfig,
         "CLAUDE_CONFIG_DIR에 Claude Code가 쓸 수 없는 경로가 설정되어 있습니다: \"~/claude\"(상대 경로). 절대 "
         "경로로 바꾸거나 변수를 지운 뒤 Tavrix를 다시 시작해 주세요. 이 값으로는 파일을 읽거나 쓰지 않았습니다.",
         "$CLAUDE_CONFIG_DIR/.claude.json"},
        {"GEMINI_CLI_HOME blank", "GEMINI_CLI_HOME", " ", Program::gemini, File::geminiSettings,
         "GEMINI_CLI_HOME에 Gemini CLI가 쓸 수 없는 경로가 설정되어 있습니다: \" \"(공백뿐인 값). 절대 경로로 "
         "바꾸거나 변수를 지운 뒤 Tavrix를 다시 시작해 주세요. 이 값으로는 파일을 읽거나 쓰지 않았습니다.",
         "$GEMINI_CLI_HOME/.gemini/settings.json"},
        {"GEMINI_CLI_HOME relative", "GEMINI_CLI_HOME", "rel/dir", Program::gemini, File::geminiRules,
         "GEMINI_CLI_HOME에 Gemini CLI가 쓸 수 없는 경로가 설정되어 있습니다: \"rel/dir\"(상대 경로). 절대 경로로 "
         "바꾸거나 변수를 지운 뒤 Tavrix를 다시 시작해 주세요. 이 값으로는 파일을 읽거나 쓰지 않았습니다.",
         "$GEMINI_CLI_HOME/.gemini/config/rules"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const Environment environment{{row.variable, row.value}};
        const auto homes = NativeOutsideToolHomes::found("/h", environment);
        ASSERT_TRUE(homes.unusable(row.program));
        EXPECT_EQ(homes.unusable(row.program)->value, row.value);
        EXPECT_EQ(homes.unusable(row.program)->sentence(), row.sentence);
        EXPECT_EQ(NativeOutsideToolHomes::unusableIn(environment, row.program), homes.unusable(row.program));
        EXPECT_THROW_MESSAGE((void)homes.path(row.file), NativeOutsideToolHomesError::unusableHome, row.sentence);
        EXPECT_EQ(homes.shown(row.file), row.shown);
        for (const Program other : NativeOutsideToolHomes::allPrograms) {
            if (other == row.program) continue;
            EXPECT_FALSE(homes.unusable(other));
        }
        // An isolated run reads no variable, so nothing is unusable there.
        EXPECT_FALSE(NativeOutsideToolHomes::found("/h", environment, true).unusable(row.program));
    }
    EXPECT_THROW_CASE((void)NativeOutsideToolHomes::found("/h", {{"CODEX_HOME", "x"}}).codexHome(),
                      NativeOutsideToolHomesError::unusableHome);
    EXPECT_THROW_CASE((void)NativeOutsideToolHomes::found("/h", {{"CLAUDE_CONFIG_DIR", "x"}}).claudeGlobalFolder(),
                      NativeOutsideToolHomesError::unusableHome);
    EXPECT_THROW_CASE((void)NativeOutsideToolHomes::found("/h", {{"GEMINI_CLI_HOME", "x"}}).geminiFolder(),
                      NativeOutsideToolHomesError::unusableHome);

    const auto spaced = NativeOutsideToolHomes::found("/h", {{"CODEX_HOME", "/c/x "}});
    EXPECT_EQ(spaced.codexHome(), fs::path("/c/x "));
    for (const char* value : {"", "/abs"}) {
        SCOPED_TRACE(value);
        EXPECT_FALSE(NativeOutsideToolHomes::unusableIn({{"CODEX_HOME", value}}, Program::codex));
    }
    EXPECT_FALSE(NativeOutsideToolHomes::unusableIn({}, Program::gemini));
}

// How a person is shown a file, and the hint below the home: the usual place as "~/…", a place a
// variable chose as the whole path.
TEST(NativeOutsideToolHomesTest, ShownAndHint) {
    const auto usual = NativeOutsideToolHomes::inHome("/home/u");
    EXPECT_EQ(usual.shown(File::claudeSettings), "~/.claude/settings.json");
    EXPECT_EQ(usual.hint(File::codexHooks), ".codex/hooks.json");
    EXPECT_EQ(usual.hint(File::geminiRules), ".gemini/config/rules");
    EXPECT_EQ(usual.shown(File::antigravityMCPConfig), "~/.gemini/config/mcp_config.json");
    const auto moved =
        NativeOutsideToolHomes::found("/home/u", {{"CLAUDE_CONFIG_DIR", "/srv/k"}, {"CODEX_HOME", "/home/u/.codex"}});
    EXPECT_EQ(moved.shown(File::claudeSettings), "/srv/k/settings.json");
    EXPECT_EQ(moved.hint(File::claudeGlobalConfig), "/srv/k/.claude.json");
    // A variable naming the usual folder itself is shown as the usual place.
    EXPECT_EQ(moved.shown(File::codexConfig), "~/.codex/config.toml");
    EXPECT_EQ(NativeOutsideToolHomes::projectCodexConfig("/w"), fs::path("/w/.codex/config.toml"));
    EXPECT_EQ(NativeOutsideToolHomes::syntax(File::geminiSettings), NativeJSONSetting::Syntax::withComments);
    EXPECT_EQ(NativeOutsideToolHomes::syntax(File::claudeSettings), NativeJSONSetting::Syntax::strict);
}

// A process with a test data root is isolated; one without follows the variables.
TEST(NativeOutsideToolHomesTest, ForProcess) {
    const Environment set{{"CODEX_HOME", "/c"}};
    EXPECT_EQ(NativeOutsideToolHomes::forProcess("/h", set).codexHome(), fs::path("/c"));
    Environment test = set;
    test["TAVRIX_TEST_DATA_ROOT"] = "/tmp/t";
    EXPECT_EQ(NativeOutsideToolHomes::forProcess("/h", test).codexHome(), fs::path("/h/.codex"));
    test["TAVRIX_TEST_DATA_ROOT"] = "";
    EXPECT_EQ(NativeOutsideToolHomes::forProcess("/h", test).codexHome(), fs::path("/c"));
}

} // namespace
} // namespace tavrix
