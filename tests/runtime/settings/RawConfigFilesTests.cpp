// The raw configuration editor's files: where each one is, which files can be read (a pipe or
// an oversized file is skipped without blocking or being held), and the guarded save.
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/settings/RawConfigFiles.hpp"
#include "support/TestSandbox.hpp"

#include <chrono>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix::RawConfigFilesTests {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RawConfigFilesTest : public test::SandboxTest {
  protected:
    fs::path rawFile(const std::string& name) const { return test::makeDirectory(sandbox.work() / "files") / name; }
};

// Without a test root the roots give every place; a test root moves exactly two files below
// its "workspace" folder.
TEST(RawConfigFileLocationsTest, NormalAndTestRootTable) {
    RawConfigFiles::Roots roots;
    roots.hostHome = "/H";
    roots.tools = NativeOutsideToolHomes::inHome("/H");
    roots.modelSettingsURL = "/D/state/model-settings.json";
    roots.tavrixDataRoot = "/D";
    roots.extraCodexConfig = "/X/config.toml";
    const std::vector<RawConfigFiles::Location> normal{
        {"user_codex", "/H/.codex/config.toml"},
        {"extend_codex", "/X/config.toml"},
        {"user_claude", "/H/.claude/settings.json"},
        {"user_gemini", "/H/.gemini/settings.json"},
        {"gemini_mcp", "/H/.gemini/config/mcp_config.json"},
        {"tavrix_state", "/D/state/model-settings.json"},
        {"local_routing", "/D/state/local-llm-routing.json"},
    };
    EXPECT_EQ(RawConfigFiles::locations(roots), normal);
    roots.testDataRoot = "/R";
    auto underTestRoot = normal;
    underTestRoot[1].file = "/R/workspace/.codex/config.toml";
    underTestRoot[6].file = "/R/workspace/projects/tavrix/state/local-llm-routing.json";
    EXPECT_EQ(RawConfigFiles::locations(roots), underTestRoot);
    for (std::size_t i = 0; i < normal.size(); ++i)
        EXPECT_EQ(normal[i].id, RawConfigFiles::ids[i]);
}

// The three programs' files are where the programs read them: each home variable moves its own
// program's file when it is set to an absolute path, outside an isolated run; an empty one is
// unset; one set to blanks or to a relative path leaves its program without a file, the location
// holding the sentence that names the variable, and that location is never read. The Antigravity
// file and the product's own files stay.
TEST(RawConfigFileLocationsTest, ProgramsHomeVariablesTable) {
    using Location = RawConfigFiles::Location;
    using Program = NativeOutsideToolHomes::Program;
    const Environment all{{"CODEX_HOME", "/c"}, {"CLAUDE_CONFIG_DIR", "/k"}, {"GEMINI_CLI_HOME", "/g"}};
    const auto at = [](const char* id, fs::path file) { return Location{id, std::move(file), std::nullopt}; };
    const auto refused = [](const char* id, Program program, const char* value) {
        return Location{id, fs::path(), NativeOutsideToolHomes::UnusableHome{program, value}.sentence()};
    };
    const Location homeCodex = at("user_codex", "/H/.codex/config.toml");
    const Location homeClaude = at("user_claude", "/H/.claude/settings.json");
    const Location homeGemini = at("user_gemini", "/H/.gemini/settings.json");
    struct Row {
        const char* label;
        Environment environment;
        bool isolated;
        Location codex;
        Location claude;
        Location gemini;
    };
    const Row rows[] = {
        {"none set", {}, false, homeCodex, homeClaude, homeGemini},
        {"all set", all, false, at("user_codex", "/c/config.toml"), at("user_claude", "/k/settings.json"),
         at("user_gemini", "/g/.gemini/settings.json")},
        {"empty",
         {{"CODEX_HOME", ""}, {"CLAUDE_CONFIG_DIR", ""}, {"GEMINI_CLI_HOME", ""}},
         false,
         homeCodex,
         homeClaude,
         homeGemini},
        {"blank",
         {{"CODEX_HOME", "  "}, {"CLAUDE_CONFIG_DIR", "  "}, {"GEMINI_CLI_HOME", "  "}},
         false,
         refused("user_codex", Program::codex, "  "),
         refused("user_claude", Program::claude, "  "),
         refused("user_gemini", Program::gemini, "  ")},
        {"relative",
         {{"CODEX_HOME", "rel/dir"}, {"CLAUDE_CONFIG_DIR", "rel/dir"}, {"GEMINI_CLI_HOME", "rel/dir"}},
         false,
         refused("user_codex", Program::codex, "rel/dir"),
         refused("user_claude", Program::claude, "rel/dir"),
         refused("user_gemini", Program::gemini, "rel/dir")},
        {"only CLAUDE_CONFIG_DIR relative",
         {{"CLAUDE_CONFIG_DIR", "rel/dir"}},
         false,
         homeCodex,
         refused("user_claude", Program::claude, "rel/dir"),
         homeGemini},
        {"isolated, all set", all, true, homeCodex, homeClaude, homeGemini},
        {"isolated, blank",
         {{"CODEX_HOME", "  "}, {"GEMINI_CLI_HOME", "rel/dir"}},
         true,
         homeCodex,
         homeClaude,
         homeGemini},
        {"isolated, none set", {}, true, homeCodex, homeClaude, homeGemini},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        RawConfigFiles::Roots roots;
        roots.hostHome = "/H";
        roots.tools = NativeOutsideToolHomes::found("/H", row.environment, row.isolated);
        roots.modelSettingsURL = "/D/state/model-settings.json";
        roots.tavrixDataRoot = "/D";
        roots.extraCodexConfig = "/X/config.toml";
        const auto got = RawConfigFiles::locations(roots);
        ASSERT_EQ(got.size(), 7u);
        EXPECT_EQ(got[0], row.codex);
        EXPECT_EQ(got[2], row.claude);
        EXPECT_EQ(got[3], row.gemini);
        EXPECT_EQ(got[4], at("gemini_mcp", "/H/.gemini/config/mcp_config.json"));
        EXPECT_EQ(got[5].file, fs::path("/D/state/model-settings.json"));
        // An unusable location is told, never read.
        for (const auto& read : RawConfigFiles::readAll({got[0], got[2], got[3]})) {
            SCOPED_TRACE(read.id);
            const auto& location = read.id == "user_codex" ? got[0] : read.id == "user_claude" ? got[2] : got[3];
            EXPECT_EQ(read.unusable, location.unusable);
            if (location.unusable) {
                EXPECT_FALSE(read.bytes);
                EXPECT_FALSE(read.absent);
            }
        }
    }
    EXPECT_EQ(RawConfigFiles::syntaxOf("user_gemini"), NativeJSONSetting::Syntax::withComments);
    for (const auto id : RawConfigFiles::ids) {
        if (id != "user_gemini") {
            EXPECT_EQ(RawConfigFiles::syntaxOf(id), NativeJSONSetting::Syntax::strict) << id;
        }
    }
}

TEST(RawConfigFileLocationsTest, ExtraCodexConfigDefaultsBelowTheHome) {
    EXPECT_EQ(RawConfigFiles::extraCodexConfig("", "/H"), fs::path("/H/workspace/.codex/config.toml"));
    EXPECT_EQ(RawConfigFiles::extraCodexConfig("/etc/codex.toml", "/H"), fs::path("/etc/codex.toml"));
}

// Only a regular UTF-8 file within the bound is read; everything else is skipped and the other
// files are still read. A pipe with no writer neither blocks the open nor the read.
TEST_F(RawConfigFilesTest, ReadsOnlyRegularUtf8FilesWithinTheBound) {
    test::writeFile(rawFile("good.json"), R"({"a":1})");
    test::writeFile(rawFile("latin1.json"), "{\"a\":\"\xe9\"}");
    test::makeDirectory(rawFile("folder.json"));
    fs::create_symlink(rawFile("good.json"), rawFile("link.json"));
    ASSERT_EQ(::mkfifo(rawFile("pipe.json").c_str(), 0600), 0);
    test::writeFile(rawFile("huge.json"), "");
    fs::resize_file(rawFile("huge.json"), NativeJSONSetting::maximumFileBytes + 1); // sparse

    const std::vector<RawConfigFiles::Location> locations{
        {"pipe", rawFile("pipe.json")},     {"good", rawFile("good.json")},     {"missing", rawFile("none.json")},
        {"latin1", rawFile("latin1.json")}, {"folder", rawFile("folder.json")}, {"link", rawFile("link.json")},
        {"huge", rawFile("huge.json")},     {"relative", "relative.json"},
    };
    auto reading = std::async(std::launch::async, [&] { return RawConfigFiles::readAll(locations); });
    ASSERT_EQ(reading.wait_for(10s), std::future_status::ready) << "a pipe blocked the read";
    const auto reads = reading.get();
    ASSERT_EQ(reads.size(), locations.size());
    for (std::size_t i = 0; i < reads.size(); ++i) {
        SCOPED_TRACE(locations[i].id);
        EXPECT_EQ(reads[i].id, locations[i].id);
        EXPECT_EQ(reads[i].file, locations[i].file);
        EXPECT_EQ(reads[i].bytes.has_value(), locations[i].id == "good");
    }
    EXPECT_EQ(*reads[1].bytes, toBytes(R"({"a":1})"));
    EXPECT_THROW_MESSAGE((void)RawConfigFiles::read(rawFile("pipe.json")), NativeJSONSettingError::readFailed,
                         "설정 파일을 읽을 수 없습니다: pipe.json");
}

// A valid object replaces the file it was read from, the old bytes kept in a private backup,
// and the new bytes are read back.
TEST_F(RawConfigFilesTest, SaveKeepsABackupAndReadsBack) {
    const fs::path file = rawFile("settings.json");
    const std::string before = "{\n  \"model\": \"a\"\n}\n";
    test::writeFile(file, before, 0644);
    const auto saved = RawConfigFiles::save(R"({"model": "b"})", asBytes(before), file);
    ASSERT_TRUE(saved.readBack) << saved.failure;
    EXPECT_EQ(*saved.readBack, toBytes(R"({"model": "b"})"));
    EXPECT_EQ(test::readFile(file), R"({"model": "b"})");
    EXPECT_EQ(test::readFile(rawFile("settings.json.tavrix-backup")), before);
    EXPECT_EQ(test::fileMode(rawFile("settings.json.tavrix-backup")), 0600u);
    EXPECT_EQ(test::fileMode(file), 0644u);
}

// The Gemini CLI's settings take comments: a line added by hand is saved (checked as the
// command-line tool reads the file) and read back as written; text that tool would refuse is not.
TEST_F(RawConfigFilesTest, GeminiSettingsSaveWithComments) {
    const fs::path file = rawFile("settings.json");
    const std::string before = "{\n  \"security\": {\"auth\": {\"selectedType\": \"oauth-personal\"}}\n}\n";
    test::writeFile(file, before);
    const std::string commented = "// my Gemini settings\n" + before;
    const auto saved =
        RawConfigFiles::save(commented, asBytes(before), file, NativePreservingJSONFile::Folders::followLinks,
                             NativeJSONSetting::Syntax::withComments);
    ASSERT_TRUE(saved.readBack) << saved.failure;
    EXPECT_EQ(*saved.readBack, toBytes(commented));
    EXPECT_EQ(test::readFile(file), commented);
    EXPECT_EQ(test::readFile(rawFile("settings.json.tavrix-backup")), before);
    for (const std::string& refused :
         {std::string("{\"a\": 1,}"), std::string("// only a comment\n"), std::string("{\"a\": 1} /* open")}) {
        SCOPED_TRACE(refused);
        const auto again =
            RawConfigFiles::save(refused, asBytes(commented), file, NativePreservingJSONFile::Folders::followLinks,
                                 NativeJSONSetting::Syntax::withComments);
        EXPECT_FALSE(again.readBack);
        EXPECT_EQ(again.failure.rfind("JSON 문법 오류: ", 0), 0u) << again.failure;
        EXPECT_EQ(test::readFile(file), commented);
    }
}

// Refusals leave the file as it was and tell the writer's message.
TEST_F(RawConfigFilesTest, RefusedSavesLeaveTheFile) {
    const fs::path file = rawFile("settings.json");
    const std::string before = R"({"model":"a"})";
    struct Case {
        const char* name;
        std::string content;
        std::string baseline;
        std::string failure; // empty: any message
    };
    const Case cases[] = {
        {"array", "[1]", before, ""},
        {"duplicate key", R"({"a":1,"a":2})", before, ""},
        {"nested 100,000 deep", "{\"a\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}", before, ""},
        {"changed since read", R"({"model":"b"})", R"({"model":"old"})",
         "설정 파일이 편집을 시작한 뒤 변경되었습니다. 다시 읽고 변경 사항을 합쳐 주세요."},
        // Claude Code reads its settings strictly (the Gemini file's comment line is refused here).
        {"comment line in a strict file", "// my settings\n{\"model\":\"b\"}\n", before, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(file, before);
        const auto saved = RawConfigFiles::save(c.content, asBytes(c.baseline), file);
        EXPECT_FALSE(saved.readBack);
        EXPECT_FALSE(saved.failure.empty());
        if (!c.failure.empty()) {
            EXPECT_EQ(saved.failure, c.failure);
        }
        EXPECT_EQ(test::readFile(file), before);
        EXPECT_FALSE(fs::exists(rawFile("settings.json.tavrix-backup")));
    }
}

} // namespace
} // namespace tavrix::RawConfigFilesTests
