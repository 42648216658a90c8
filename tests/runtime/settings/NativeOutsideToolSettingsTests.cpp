/*
 * Runs the loading, saving and installing of other command-line tools' settings against real files
 * in a sandbox, then compares the bytes left on disk and the Korean feedback text. A fixture hands
 * out paths under the sandbox home, and a fake probe answers whether a program can be run. The
 * load, save and install functions report failure through their feedback or message, so a test
 * typically writes a file, calls one function, matches that text and reads the file back. Two
 * styles of writing are told apart: saving a single value leaves the surrounding text alone, while
 * installing the Claude hooks rewrites the whole document with sorted keys.
 */
#include "runtime/settings/NativeOutsideToolSettings.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
namespace Outside = NativeOutsideToolSettings;

// Gives each test its own paths. The file helpers create the tool's folder but not the file, so a
// test that writes nothing first sees a folder with no settings in it.
class NativeOutsideToolSettingsTest : public test::SandboxTest {
  protected:
    // The folder is made on each call, and tests call this repeatedly, so a folder that is already
    // there must be accepted.
    fs::path claudeFile() const { return test::makeDirectory(sandbox.home() / ".claude") / "settings.json"; }
    fs::path geminiFile() const { return test::makeDirectory(sandbox.home() / ".gemini") / "settings.json"; }
    fs::path codexFile() const { return test::makeDirectory(sandbox.home() / ".codex") / "config.toml"; }
    // Shares the .gemini folder with geminiFile() but sits one level deeper, so the outer folder
    // is made before the inner one.
    fs::path antigravityFile() const {
        return test::makeDirectory(test::makeDirectory(sandbox.home() / ".gemini") / "config") / "mcp_config.json";
    }
    // The product's project root with its three entry points.
    fs::path outsideToolRoot(const std::string& name = "project") const {
        const fs::path root = test::makeDirectory(sandbox.work() / name);
        // The hook scripts get an executable mode because the installed hook command is the script
        // path itself. The adapter further down is written without one, since it is passed as an
        // argument to a Python interpreter.
        test::writeFile(test::makeDirectory(root / "scripts") / "claude_code_session_init_hook.sh", "#!/bin/sh\n",
                        0700);
        test::writeFile(root / "scripts" / "claude_code_stop_hook.sh", "#!/bin/sh\n", 0700);
        test::writeFile(test::makeDirectory(root / "mcp") / "tavrix_antigravity_adapter.py", "print()\n");
        return root;
    }
};

// Stands in for the disk check of an executable, so results do not depend on which interpreters
// the test machine has. The returned closure owns the set and matches the exact path string:
// "/usr/bin/python3" in the set does not answer for "/usr/local/bin/python3".
Outside::ExecutableProbe outsideToolProbe(std::set<std::string> executables) {
    return
        [executables = std::move(executables)](const fs::path& path) { return executables.count(path.string()) > 0; };
}

// Checks that a wrong type costs as little as possible. A numeric allow list merely reads as empty
// and the rest of the file still counts, while a numeric model makes the whole read fail.
TEST_F(NativeOutsideToolSettingsTest, ClaudeLoadReadsWhatItCanAndSaysWhy) {
    struct Case {
        const char* label;
        // No value here means the file is not written at all, which differs from a file with empty
        // text.
        std::optional<std::string> text;
        // Two kinds of "no model" are kept apart: an empty string for a file that was read but
        // names none, and no value for a file that could not be read or is absent.
        std::optional<std::string> model;
        std::vector<std::string> allow;
        // Follows the presence of the UserPromptSubmit key, not its content: the first row has it
        // as null and still expects true, while the row with just a Stop list expects false.
        bool hooks;
        // Doubles as a selector for the check at the end of the loop: empty expects a read error,
        // "absent" expects the missing-file sentence, and other text must match in full.
        std::string feedback;
    };
    const std::string readOk = "Claude 전역 설정을 읽었습니다. 프로젝트 설정은 별도입니다.";
    // The duplicate-key row matters because nlohmann's plain parse would silently keep the last
    // value, "b". Here the file has to be refused instead of one of the two being picked.
    const Case cases[] = {
        {"model and lists",
         R"({"model":"m-x","permissions":{"allow":["a","b"]},"hooks":{"UserPromptSubmit":null}})",
         "m-x",
         {"a", "b"},
         true,
         readOk},
        {"no model", R"({"hooks":{"Stop":[]}})", "", {}, false, "전역 모델이 설정되어 있지 않습니다."},
        {"allow is a number", R"({"model":"m","permissions":{"allow":3}})", "m", {}, false, readOk},
        {"model a number", R"({"model":3})", std::nullopt, {}, false, ""},
        {"duplicate keys", R"({"model":"a","model":"b"})", std::nullopt, {}, false, ""},
        {"missing file", std::nullopt, std::nullopt, {}, false, "absent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path file = claudeFile();
        // Clears the file of the previous row; without this the missing-file row would read the
        // duplicate-key text.
        fs::remove(file);
        if (c.text) test::writeFile(file, *c.text);
        const auto settings = Outside::loadClaudeSettings(file);
        EXPECT_EQ(settings.model, c.model);
        EXPECT_EQ(settings.permissionsAllow, c.allow);
        EXPECT_EQ(settings.hooksInstalled, c.hooks);
        if (c.feedback.empty()) {
            // rfind with position 0 looks at the start of the string alone, so a result of 0 means
            // "begins with". The reason after the prefix is left open and printed if the check
            // fails.
            EXPECT_EQ(settings.feedback.rfind("Claude 설정을 읽지 못했습니다: ", 0), 0u) << settings.feedback;
        } else if (c.feedback == "absent") {
            // Not there yet is a state of its own, not a read error.
            EXPECT_EQ(settings.feedback, "아직 Claude 설정 파일이 없습니다: " + file.string());
        } else {
            EXPECT_EQ(settings.feedback, c.feedback);
        }
    }
}

TEST_F(NativeOutsideToolSettingsTest, ClaudeSaveChangesOnlyTheValueOrRefuses) {
    const fs::path file = claudeFile();
    // The layout is chosen to show up any re-serialising: the spaces inside [1, 2] and the
    // two-space indent would not both come back from a JSON dump, so equality later proves that
    // just the value was replaced.
    const std::string before = "{\n  \"model\": \"m-x\",\n  \"other\": [1, 2]\n}\n";
    test::writeFile(file, before);
    // The refused save runs first, on the untouched file, so the comparison after it shows that a
    // blank model never reaches the disk.
    const auto refused = Outside::saveClaudeModel(file, "");
    EXPECT_EQ(refused.feedback.rfind("Claude 모델 저장 실패: ", 0), 0u) << refused.feedback;
    EXPECT_EQ(test::readFile(file), before);
    const auto saved = Outside::saveClaudeModel(file, "m2");
    EXPECT_EQ(saved.feedback, "Claude 전역 모델 설정을 저장하고 다시 확인했습니다.");
    EXPECT_EQ(test::readFile(file), "{\n  \"model\": \"m2\",\n  \"other\": [1, 2]\n}\n");
}

TEST_F(NativeOutsideToolSettingsTest, GeminiLoadAndSave) {
    const fs::path file = geminiFile();
    test::writeFile(file, R"({"mcpServers":{"a":{"command":"x"}},"security":{"auth":{"selectedType":"oauth"}}})");
    auto settings = Outside::loadGeminiSettings(file);
    EXPECT_EQ(settings.authType, "oauth");
    ASSERT_EQ(settings.mcpServers.size(), 1u);
    EXPECT_EQ(settings.mcpServers.at("a").at("command"), "x");
    settings = Outside::saveGeminiAuthType(file, "api-key");
    EXPECT_EQ(settings.authType, "api-key");
    EXPECT_EQ(settings.feedback, "Gemini 인증 방식 설정을 저장하고 다시 확인했습니다. 로그인은 별도입니다.");
    // A server entry that is a number instead of an object is dropped without failing the read.
    // The feedback then speaks of the missing authentication type, which shows that the file
    // itself was accepted.
    test::writeFile(file, R"({"mcpServers":{"a":1}})");
    settings = Outside::loadGeminiSettings(file);
    EXPECT_TRUE(settings.mcpServers.empty());
    EXPECT_EQ(settings.feedback, "인증 방식이 설정되어 있지 않습니다.");

    // The Gemini CLI takes comments in its settings, and so does the page: the type and the
    // servers are read, and a save changes the value alone, every comment and byte around it kept.
    const std::string head = "// my Gemini settings\n{\n  /* servers */ \"mcpServers\": {\"docs\": {\"command\": "
                             "\"node\"} // by gemini mcp add\n  },\n  \"security\": {\"auth\": {\"selectedType\": ";
    // Starts directly after the value with a space and a comment, so the replaced range has to end
    // exactly at the closing quote. Joining the same head and tail around the old and the new
    // value makes the final comparison cover each byte outside it.
    const std::string tail = " /* chosen */}}\n}\n// end\n";
    test::writeFile(file, head + "\"oauth-personal\"" + tail);
    settings = Outside::loadGeminiSettings(file);
    EXPECT_EQ(settings.feedback, "Gemini 인증 방식 설정을 읽었습니다. 로그인 성공 여부는 별도입니다.");
    EXPECT_EQ(settings.authType, "oauth-personal");
    ASSERT_EQ(settings.mcpServers.size(), 1u);
    EXPECT_EQ(settings.mcpServers.at("docs").at("command"), "node");
    settings = Outside::saveGeminiAuthType(file, "gemini-api-key");
    EXPECT_EQ(settings.feedback, "Gemini 인증 방식 설정을 저장하고 다시 확인했습니다. 로그인은 별도입니다.");
    EXPECT_EQ(test::readFile(file), head + "\"gemini-api-key\"" + tail);
    // A key still missing lands before the closing brace, after the last comment.
    const std::string noAuth = "{\n  \"theme\": \"dark\" // mine\n}\n";
    test::writeFile(file, noAuth);
    settings = Outside::saveGeminiAuthType(file, "vertex-ai");
    EXPECT_EQ(settings.authType, "vertex-ai") << settings.feedback;
    // The separating comma must come after the line break that ends "// mine". Put on the same
    // line as "dark" but behind the comment, it would become part of the comment and leave the two
    // keys unseparated. The three closing braces end auth, security and the document.
    EXPECT_EQ(test::readFile(file),
              "{\n  \"theme\": \"dark\" // mine\n,\"security\":{\"auth\":{\"selectedType\":\"vertex-ai\"}}}\n");
    // The bounds stay: a comment does not hide a file nested past the reader's depth.
    test::writeFile(file, "// deep\n{\"a\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}");
    settings = Outside::loadGeminiSettings(file);
    EXPECT_EQ(settings.feedback.rfind("Gemini 설정을 읽지 못했습니다: ", 0), 0u) << settings.feedback;
}

// Claude Code reads its settings strictly: a commented file is refused, not read past.
TEST_F(NativeOutsideToolSettingsTest, ClaudeSettingsStayStrict) {
    const fs::path file = claudeFile();
    const std::string commented = "// mine\n{\"model\": \"opus\"}\n";
    test::writeFile(file, commented);
    // The same kind of line comment that the Gemini test expects to be accepted. Load and save
    // must agree here, or the page could show a model from a file it then cannot save.
    EXPECT_EQ(Outside::loadClaudeSettings(file).feedback.rfind("Claude 설정을 읽지 못했습니다: ", 0), 0u);
    EXPECT_EQ(Outside::saveClaudeModel(file, "sonnet").feedback.rfind("Claude 모델 저장 실패: ", 0), 0u);
    EXPECT_EQ(test::readFile(file), commented);
}

TEST_F(NativeOutsideToolSettingsTest, CodexLoadAndSave) {
    const fs::path file = codexFile();
    // Uses CRLF line ends and has no model key, so the save has to insert a line and pick the line
    // ending already used in the file.
    test::writeFile(file, "approval_policy = \"never\"\r\nmodel_reasoning_effort = \"high\"\r\n");
    auto settings = Outside::saveChatGptModel(file, "gpt-x");
    // 17 is the length of the inserted line: 15 characters for model = "gpt-x" plus the CR and LF.
    // The key goes on top because in TOML a key placed after a table header would belong to that
    // table.
    EXPECT_EQ(test::readFile(file).substr(0, 17), "model = \"gpt-x\"\r\n");
    EXPECT_EQ(settings.model, "gpt-x");
    EXPECT_EQ(settings.reasoningEffort, "high");
    EXPECT_EQ(settings.feedback, "Codex 전역 모델 설정을 저장하고 다시 확인했습니다.");
    EXPECT_FALSE(settings.diagnostic);

    // TOML forbids defining a key twice, so neither "a" nor "b" may be shown as the model.
    test::writeFile(file, "model = \"a\"\nmodel = \"b\"\n");
    settings = Outside::loadChatGptSettings(file);
    EXPECT_EQ(settings.model, "");
    EXPECT_EQ(settings.feedback.rfind("Codex 설정을 읽지 못했습니다: ", 0), 0u) << settings.feedback;
    // Stops the test here if there is no diagnostic, because the next line dereferences it. A
    // diagnostic accompanies a real read failure; the missing-file case below expects none.
    ASSERT_TRUE(settings.diagnostic);
    EXPECT_EQ(settings.diagnostic->rfind("[TavrixSettingsHubManager] Codex 설정 로드 실패: ", 0), 0u);

    settings = Outside::loadChatGptSettings(sandbox.work() / "none.toml");
    EXPECT_FALSE(settings.diagnostic);
    EXPECT_EQ(settings.feedback, "아직 Codex 설정 파일이 없습니다: " + (sandbox.work() / "none.toml").string());
    settings = Outside::loadChatGptSettings(sandbox.work() / "no-folder" / "config.toml");
    EXPECT_EQ(settings.feedback.rfind("아직 Codex 설정 파일이 없습니다: ", 0), 0u) << settings.feedback;
    // Here the parent of the path is a plain file, which the system reports with a different error
    // than a missing name. It still has to count as "not there yet", just as the missing folder
    // above does.
    test::writeFile(sandbox.work() / "plain", "x");
    settings = Outside::loadChatGptSettings(sandbox.work() / "plain" / "config.toml");
    EXPECT_EQ(settings.feedback.rfind("아직 Codex 설정 파일이 없습니다: ", 0), 0u) << settings.feedback;
}

// A Codex file whose first lines name the model but which breaks later is a file Codex refuses:
// the load does not read a model from it and says on which line it breaks, as the save of the same
// file does, and the save leaves it as it was. Nesting and length are bounded, so a file nested
// 100,000 deep is refused at the line where it goes too deep, not read into a stack overflow.
TEST_F(NativeOutsideToolSettingsTest, CodexFileBrokenAfterItsModelLineIsRefusedWithItsLine) {
    const std::string deep(100000, '[');
    std::string inlineTables;
    for (int i = 0; i < 100000; ++i)
        inlineTables += "{ a = ";
    // Nests without a single bracket: each "a." opens one more table, so a limit that counts
    // brackets alone would miss it.
    std::string dotted;
    for (int i = 0; i < 100000; ++i)
        dotted += "a.";
    const struct {
        const char* label;
        std::string text;
        std::string line;
    } rows[] = {
        {"an unclosed array", "model = \"gpt-5\"\nsandbox = \"read-only\"\nwritable_roots = [\n  \"/tmp\",\n",
         "5번째 줄 "},
        {"an array 100,000 deep", "model = \"gpt-5\"\nnested = " + deep + std::string(100000, ']') + "\n", "2번째 줄 "},
        {"inline tables 100,000 deep",
         "model = \"gpt-5\"\n\nt = " + inlineTables + "1" + std::string(100000, '}') + "\n", "3번째 줄 "},
        {"a dotted key of 100,000 parts", "model = \"gpt-5\"\n" + dotted + "b = 1\n", "2번째 줄 "},
    };
    const fs::path file = codexFile();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        test::writeFile(file, row.text);
        const auto loaded = Outside::loadChatGptSettings(file);
        // The first line is a well-formed model = "gpt-5" in each row, so a reader that scanned
        // for that line without parsing the rest would fail here.
        EXPECT_EQ(loaded.model, "");
        EXPECT_FALSE(loaded.modelFound);
        const std::string refusal = "Codex 설정을 읽지 못했습니다: Codex 설정 형식을 지원하지 않습니다: " + row.line;
        EXPECT_EQ(loaded.feedback.rfind(refusal, 0), 0u) << loaded.feedback;
        EXPECT_NE(loaded.feedback.find("에서 TOML 문서로 읽히지 않습니다 ("), std::string::npos) << loaded.feedback;
        ASSERT_TRUE(loaded.diagnostic);

        const auto saved = Outside::saveChatGptModel(file, "gpt-5.5");
        EXPECT_EQ(saved.feedback.rfind("Codex 모델 저장 실패: Codex 설정 형식을 지원하지 않습니다: " + row.line, 0), 0u)
            << saved.feedback;
        // The save must refuse before it touches anything: the text stays the same and no
        // .tavrix-backup file appears beside it.
        EXPECT_EQ(test::readFile(file), row.text);
        EXPECT_FALSE(fs::exists(file.string() + ".tavrix-backup"));
    }
}

// On a new home no tool has written its settings yet: the first save of each tool's value makes
// the file holding only that value, private (0600) in a private folder (0700), and the value reads
// back; a blank value is refused as in an existing file, with nothing made. A tool folder that is
// a link is not made through: the feedback says why, and nothing lands where the link points.
TEST_F(NativeOutsideToolSettingsTest, FirstSaveOnANewHomeMakesTheFile) {
    // What a save answers and the value it reads back.
    struct Outcome {
        std::string feedback;
        // The value as the save read it back, not the value passed in.
        std::string shown;
    };
    struct Row {
        const char* label;
        fs::path file;
        // Brings the three save functions, which return different settings types, to one shape so
        // that a single loop can check them. The optional Claude model becomes an empty string
        // when absent.
        std::function<Outcome(const fs::path&, const std::string&)> save;
        std::string saved;        // its success line
        std::string failedPrefix; // its failure line starts so
        std::string text;         // the file made for "v-1"
        // False for the Codex row, where the blank step is skipped; this test therefore says
        // nothing about a blank Codex model.
        bool refusesBlank;
    };
    // Built by hand instead of through the fixture's helpers, because those would already create
    // the tool folder that the first save is supposed to make.
    const fs::path home = sandbox.work() / "new-home";
    const std::vector<Row> rows{
        {"claude model", home / ".claude" / "settings.json",
         [](const fs::path& file, const std::string& value) {
             const auto settings = Outside::saveClaudeModel(file, value);
             return Outcome{settings.feedback, settings.model.value_or("")};
         },
         "Claude 전역 모델 설정을 저장하고 다시 확인했습니다.", "Claude 모델 저장 실패: ", R"({"model":"v-1"})", true},
        {"gemini authentication type", home / ".gemini" / "settings.json",
         [](const fs::path& file, const std::string& value) {
             const auto settings = Outside::saveGeminiAuthType(file, value);
             return Outcome{settings.feedback, settings.authType};
         },
         "Gemini 인증 방식 설정을 저장하고 다시 확인했습니다. 로그인은 별도입니다.",
         "Gemini 인증 방식 저장 실패: ", R"({"security":{"auth":{"selectedType":"v-1"}}})", true},
        {"codex model", home / ".codex" / "config.toml",
         [](const fs::path& file, const std::string& value) {
             const auto settings = Outside::saveChatGptModel(file, value);
             return Outcome{settings.feedback, settings.model};
         },
         "Codex 전역 모델 설정을 저장하고 다시 확인했습니다.", "Codex 모델 저장 실패: ", "model = \"v-1\"\n", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Also removes the link that the previous row left in this home, so the next row starts
        // with no tool folder.
        test::removeTree(home);
        test::makeDirectory(home);
        if (row.refusesBlank) {
            const Outcome blank = row.save(row.file, " ");
            EXPECT_EQ(blank.feedback.rfind(row.failedPrefix, 0), 0u) << blank.feedback;
            EXPECT_FALSE(fs::exists(row.file.parent_path()));
        }
        const Outcome first = row.save(row.file, "v-1");
        EXPECT_EQ(first.feedback, row.saved);
        EXPECT_EQ(first.shown, "v-1");
        EXPECT_EQ(test::readFile(row.file), row.text);
        EXPECT_EQ(test::fileMode(row.file), 0600u);
        EXPECT_EQ(test::fileMode(row.file.parent_path()), 0700u);
        // The next save edits the file made.
        EXPECT_EQ(row.save(row.file, "v-2").shown, "v-2");

        // The tool's folder is a link to a folder elsewhere, without the file.
        test::removeTree(home);
        test::makeDirectory(home);
        const fs::path elsewhere = test::makeDirectory(sandbox.work() / "elsewhere");
        fs::create_directory_symlink(elsewhere, row.file.parent_path());
        // The link leads to an existing, empty folder, so a save that followed it could succeed.
        // The refusal must therefore come from noticing the link, and the emptiness check after it
        // confirms that nothing was written through it.
        EXPECT_EQ(row.save(row.file, "v-1").feedback,
                  row.failedPrefix + "설정 폴더의 링크 또는 접근 오류를 거절했습니다.");
        EXPECT_TRUE(fs::is_empty(elsewhere));
        test::removeTree(elsewhere);
    }
}

TEST_F(NativeOutsideToolSettingsTest, InterpreterRule) {
    // Holds node as well, so that rejecting "/usr/bin/node" has to come from its name and not from
    // its absence.
    const auto probe = outsideToolProbe({"/usr/bin/python3", "/opt/py/bin/python3.12", "/usr/bin/node"});
    struct Case {
        std::optional<std::string> command;
        bool usable;
    };
    // Both the name and the probe have to agree. python3.13 has a fitting name but is not in the
    // set, so it fails, while python3.12 passes. The bare "python3" is accepted through
    // "/usr/bin/python3", and with the empty probe at the end even that name is refused.
    const Case cases[] = {
        {std::nullopt, false},    {"python3", true}, {"/opt/py/bin/python3.12", true},
        {"/usr/bin/node", false}, {"python", false}, {"/opt/py/bin/python3.13", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command.value_or("<none>"));
        EXPECT_EQ(Outside::isUsableAntigravityInterpreter(c.command, probe), c.usable);
    }
    EXPECT_FALSE(Outside::isUsableAntigravityInterpreter("python3", outsideToolProbe({})));
}

TEST_F(NativeOutsideToolSettingsTest, HookCommandIsBareOrQuotedForTheShell) {
    // Letters, digits and the characters - _ + . / need no quotes, so an ordinary path is stored
    // exactly as it is.
    EXPECT_EQ(Outside::hookCommand("/a/B-1_x+y/s.sh"), "/a/B-1_x+y/s.sh");
    EXPECT_EQ(Outside::hookCommand("/a b/s.sh"), "'/a b/s.sh'");
    // A single-quoted shell string cannot contain its own quote, so the string is closed, an
    // escaped quote is added and a new string is opened: '/it' then \' then 's/$(x).sh'. Inside
    // the quotes $(x) remains plain text and is not run.
    EXPECT_EQ(Outside::hookCommand("/it's/$(x).sh"), "'/it'\\''s/$(x).sh'");
}

TEST_F(NativeOutsideToolSettingsTest, HooksAreAppendedOnceSortedAndIndented) {
    const fs::path root = outsideToolRoot();
    const fs::path file = claudeFile();
    // Groups that belong to someone else. They must survive the install unchanged and stay ahead
    // of the group that is added.
    const std::string g1 = R"({"hooks":[{"command":"/other/one","type":"command"}],"matcher":"x"})";
    const std::string g2 = R"({"hooks":[{"command":"/other/two","type":"command"}],"matcher":""})";
    test::writeFile(file, R"({"model":"m","hooks":{"UserPromptSubmit":[)" + g1 + R"(],"Stop":[)" + g2 + "]}}", 0644);
    const auto first = Outside::installClaudeCodeHooks(NativeOutsideToolHomes::inHome(sandbox.home()), root);
    EXPECT_EQ(first.message, "✓ Claude Code 세션 훅이 ~/.claude/settings.json에 결속되었습니다.");
    ASSERT_TRUE(first.reloaded);
    EXPECT_TRUE(first.reloaded->hooksInstalled);
    const std::string written = test::readFile(file);
    const auto json = nlohmann::json::parse(written);
    // The expected group. The extra pair of braces around the command object makes "hooks" an
    // array with one object in it; with one pair fewer nlohmann would build a plain object and the
    // comparison would fail.
    const auto group = [](const fs::path& script) {
        return nlohmann::json{{"hooks", {{{"command", script.string()}, {"type", "command"}}}}, {"matcher", ""}};
    };
    EXPECT_EQ(
        json["hooks"]["UserPromptSubmit"],
        nlohmann::json::array({nlohmann::json::parse(g1), group(root / "scripts/claude_code_session_init_hook.sh")}));
    EXPECT_EQ(json["hooks"]["Stop"],
              nlohmann::json::array({nlohmann::json::parse(g2), group(root / "scripts/claude_code_stop_hook.sh")}));
    EXPECT_NE(written.find("\n  \"hooks\""), std::string::npos);
    // The input had model before hooks, so this order can only come from sorting the keys on
    // writing.
    EXPECT_LT(written.find("\"hooks\""), written.find("\"model\""));
    // An existing file keeps its own mode. The 0600 expected in the first-save test applies to a
    // file that is newly made.
    EXPECT_EQ(test::fileMode(file), 0644u);

    const auto second = Outside::installClaudeCodeHooks(NativeOutsideToolHomes::inHome(sandbox.home()), root);
    EXPECT_EQ(second.message, first.message);
    // Equal bytes show that the second install found its own groups and added no copies, although
    // it reports the same success.
    EXPECT_EQ(test::readFile(file), written);
}

TEST_F(NativeOutsideToolSettingsTest, HooksRefusedLeaveTheFile) {
    const fs::path root = outsideToolRoot();
    const fs::path file = claudeFile();
    // Both event lists must already exist as arrays of objects; the install does not create them.
    // In turn the texts lack Stop, lack hooks, hold a number as a group, have an array as the root
    // and are cut off, and they share one message.
    for (const std::string text : {R"({"hooks":{"UserPromptSubmit":[]}})", R"({"model":"m"})",
                                   R"({"hooks":{"UserPromptSubmit":[1],"Stop":[]}})", "[]", "{"}) {
        SCOPED_TRACE(text);
        test::writeFile(file, text);
        EXPECT_EQ(Outside::installClaudeCodeHooks(NativeOutsideToolHomes::inHome(sandbox.home()), root).message,
                  "❌ Claude hooks 형식을 지원하지 않아 저장하지 않았습니다.");
        EXPECT_EQ(test::readFile(file), text);
    }
    test::writeFile(file, R"({"hooks":{"UserPromptSubmit":[],"Stop":[]}})");
    // The settings file is acceptable this time, so the other message can only stem from the
    // missing stop script. One missing script is enough to refuse the install of both hooks.
    fs::remove(root / "scripts" / "claude_code_stop_hook.sh");
    EXPECT_EQ(Outside::installClaudeCodeHooks(NativeOutsideToolHomes::inHome(sandbox.home()), root).message,
              "❌ Claude hook 정본 진입점을 찾지 못해 저장하지 않았습니다.");
}

// A root with a space gives a quoted command that the shell runs as one path, and a second
// install finds it.
TEST_F(NativeOutsideToolSettingsTest, HookPathWithASpaceIsQuotedAndFoundAgain) {
    const fs::path root = outsideToolRoot("my project");
    const fs::path file = claudeFile();
    test::writeFile(file, R"({"hooks":{"UserPromptSubmit":[],"Stop":[]}})");
    EXPECT_EQ(
        Outside::installClaudeCodeHooks(NativeOutsideToolHomes::inHome(sandbox.home()), root).message.rfind("✓", 0),
        0u);
    const std::string written = test::readFile(file);
    const auto json = nlohmann::json::parse(written);
    // The event list was empty before, so index 0 is the group just added. The single quotes are
    // part of the stored JSON string, since the shell needs them to read the path as one word.
    EXPECT_EQ(json["hooks"]["Stop"][0]["hooks"][0]["command"],
              "'" + (root / "scripts/claude_code_stop_hook.sh").string() + "'");
    EXPECT_EQ(
        Outside::installClaudeCodeHooks(NativeOutsideToolHomes::inHome(sandbox.home()), root).message.rfind("✓", 0),
        0u);
    EXPECT_EQ(test::readFile(file), written);
    // The bare spelling written by an earlier version counts too.
    test::writeFile(file, R"({"hooks":{"UserPromptSubmit":[{"hooks":[{"command":")" +
                              (root / "scripts/claude_code_session_init_hook.sh").string() + R"("}]}],"Stop":[]}})");
    EXPECT_EQ(
        Outside::installClaudeCodeHooks(NativeOutsideToolHomes::inHome(sandbox.home()), root).message.rfind("✓", 0),
        0u);
    // A size of 1 means the unquoted path was recognised as the same script. The existing entry
    // has neither a type nor a matcher, so the command alone must be enough to find it.
    EXPECT_EQ(nlohmann::json::parse(test::readFile(file))["hooks"]["UserPromptSubmit"].size(), 1u);
}

TEST_F(NativeOutsideToolSettingsTest, MutateClaudeJSONErrorsCarryTheirCodes) {
    // Turns the thrown error into its number, with 0 for success. An exception of another type is
    // not caught and fails the test.
    const auto code = [](const fs::path& file) -> int {
        try {
            Outside::mutateClaudeJSON(file, [](nlohmann::json&) {});
            return 0;
        } catch (const Error<SettingsHubInstallError>& error) {
            return Outside::settingsHubErrorCode(error.code());
        }
    };
    const fs::path file = claudeFile();
    // Relies on claudeFile() having made the folder but no file, so 1 is the code for a missing
    // file. The next step gets 3 for valid JSON whose root is not an object.
    EXPECT_EQ(code(file), 1);
    test::writeFile(file, "[1]");
    EXPECT_EQ(code(file), 3);
    test::writeFile(file, "{\"b\":1,\"a\":2}");
    EXPECT_EQ(code(file), 0);
    // The change function does nothing, yet the file is rewritten with sorted keys, a two-space
    // indent and a space before the colon. nlohmann's own dump puts no space there, so this layout
    // has to be produced separately.
    EXPECT_EQ(test::readFile(file), "{\n  \"a\" : 2,\n  \"b\" : 1\n}\n");
}

TEST_F(NativeOutsideToolSettingsTest, AdapterIsSplicedInWithAUsableInterpreter) {
    const fs::path root = outsideToolRoot();
    const fs::path adapter = root / "mcp/tavrix_antigravity_adapter.py";
    const fs::path file = antigravityFile();
    const auto probe = outsideToolProbe({"/usr/bin/python3", "/opt/py/bin/python3.12"});
    struct Case {
        const char* label;
        // Empty means that the file has no server entry at all and holds just an unrelated key.
        std::string existingCommand;
        std::string expectedCommand;
    };
    // A command that is still usable is kept, so a chosen interpreter is not lost: python3.12 is
    // in the probe's set and stays. node is not usable and gives way to python3.
    const Case cases[] = {
        {"none", "", "python3"},
        {"versioned interpreter kept", "/opt/py/bin/python3.12", "/opt/py/bin/python3.12"},
        {"other program replaced", "node", "python3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::writeFile(file, c.existingCommand.empty()
                                  ? std::string(R"({"other":1})")
                                  : R"({"mcpServers":{"morlenn-antigravity-adapter":{"command":")" + c.existingCommand +
                                        R"(","args":[]}}})");
        const auto result = Outside::installAntigravityMcpAdapter(file, root, probe);
        EXPECT_EQ(result.message, "✓ Antigravity MCP 설정을 저장하고 다시 확인했습니다. 서비스 실행은 별도입니다.");
        EXPECT_TRUE(result.reloaded.installed);
        const auto json = nlohmann::json::parse(test::readFile(file));
        EXPECT_EQ(json["mcpServers"]["morlenn-antigravity-adapter"]["command"], c.expectedCommand);
        // The existing entries start with an empty argument list, so the adapter path has to be
        // filled in even where the command is kept.
        EXPECT_EQ(json["mcpServers"]["morlenn-antigravity-adapter"]["args"], nlohmann::json::array({adapter.string()}));
    }
    // No usable interpreter: error 9, nothing written.
    test::writeFile(file, R"({"other":1})");
    const auto refused = Outside::installAntigravityMcpAdapter(file, root, outsideToolProbe({}));
    EXPECT_EQ(refused.message, "❌ Antigravity MCP 저장 실패: 어댑터의 Python 실행 파일을 확인하지 못했습니다.");
    EXPECT_EQ(test::readFile(file), R"({"other":1})");
}

TEST_F(NativeOutsideToolSettingsTest, AntigravityLoadChecksCommandArgsAndEntryPoint) {
    const fs::path root = outsideToolRoot();
    const std::string adapter = (root / "mcp/tavrix_antigravity_adapter.py").string();
    const fs::path file = antigravityFile();
    const auto probe = outsideToolProbe({"/usr/bin/python3"});
    const std::string mismatch = "Antigravity MCP 파일을 읽었습니다. 어댑터 명령·인수 또는 진입점이 일치하지 않습니다.";
    struct Case {
        const char* label;
        std::string command;
        std::string args;
        bool installed;
    };
    // The arguments must be exactly the adapter path and nothing more: the added "-v" already
    // counts as a mismatch, although the command is right. The adapter file exists in these rows,
    // so the differences lie in the command and arguments alone.
    const Case cases[] = {
        {"matching", "python3", "[\"" + adapter + "\"]", true},
        {"second argument", "python3", "[\"" + adapter + "\",\"-v\"]", false},
        {"bare python", "python", "[\"" + adapter + "\"]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::writeFile(file, R"({"mcpServers":{"morlenn-antigravity-adapter":{"command":")" + c.command +
                                  R"(","args":)" + c.args + "}}}");
        const auto settings = Outside::loadAntigravitySettings(file, root, probe);
        EXPECT_EQ(settings.installed, c.installed);
        EXPECT_EQ(settings.feedback,
                  c.installed ? "Antigravity MCP 설정과 진입점을 확인했습니다. 서비스 실행은 별도입니다." : mismatch);
    }
    // With the file gone the answer must be the "not there yet" sentence with the path, not the
    // mismatch text used for a file that was read.
    fs::remove(file);
    const auto missing = Outside::loadAntigravitySettings(file, root, probe);
    EXPECT_FALSE(missing.installed);
    EXPECT_EQ(missing.feedback, "아직 Antigravity 설정 파일이 없습니다: " + file.string());
}

} // namespace
} // namespace tavrix
