#include "runtime/codex/NativeOpenAIConnectionSettings.hpp"
#include "runtime/codex/TOMLDocument.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "support/AnotherWriter.hpp"
#include "support/TestSandbox.hpp"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tavrix {
namespace {

namespace fs = std::filesystem;

// The Codex home and the data root default below the home; given ones are taken as they are,
// and the two files always lie in them.
TEST(NativeOpenAIConnectionSettingsTest, LocationsFollowTheGivenFolders) {
    struct Case {
        const char* label;
        std::optional<fs::path> codexHome;
        std::optional<fs::path> dataRoot;
        fs::path expectedCodexHome;
        fs::path expectedDataRoot;
    };
    const fs::path home = "/h/user";
    const Case cases[] = {
        {"defaults", std::nullopt, std::nullopt, "/h/user/.codex", "/h/user/.local/share/Tavrix"},
        {"codex home given", fs::path("/elsewhere/codex"), std::nullopt, "/elsewhere/codex",
         "/h/user/.local/share/Tavrix"},
        {"codex home with spaces kept", fs::path(" /x/c "), std::nullopt, " /x/c ", "/h/user/.local/share/Tavrix"},
        {"data root given", std::nullopt, fs::path("/data/T"), "/h/user/.codex", "/data/T"},
        {"both given", fs::path("/c"), fs::path("/d"), "/c", "/d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const NativeOpenAIConnectionSettings settings(home, "/p/root", c.codexHome, c.dataRoot);
        EXPECT_EQ(settings.home(), home);
        EXPECT_EQ(settings.projectRoot(), fs::path("/p/root"));
        EXPECT_EQ(settings.codexHome(), c.expectedCodexHome);
        EXPECT_EQ(settings.codexConfigURL(), c.expectedCodexHome / "config.toml");
        EXPECT_EQ(settings.dataRoot(), c.expectedDataRoot);
        EXPECT_EQ(settings.preferencesURL(), c.expectedDataRoot / "openai-connection-settings.json");
    }
}

// Making the record reads and creates nothing, even for folders that do not exist yet.
TEST(NativeOpenAIConnectionSettingsTest, MakingOneTouchesNoFile) {
    test::TestSandbox sandbox;
    const fs::path home = sandbox.work() / "absent-home";
    const NativeOpenAIConnectionSettings settings(home, home / "workspace" / "projects" / "tavrix");
    EXPECT_FALSE(fs::exists(home));
    EXPECT_EQ(settings.codexConfigURL(), home / ".codex" / "config.toml");
}

// A home with a Codex configuration, a data root below the sandbox and the adapter entry point the
// profile runs.
struct OpenAIConnectionFixture {
    test::TestSandbox sandbox;
    fs::path home = sandbox.home();
    NativeOpenAIConnectionSettings settings{home, sandbox.work() / "project", std::nullopt, sandbox.dataRoot()};

    OpenAIConnectionFixture() { test::writeFile(settings.adapterEntryPoint(), "print()\n"); }

    void writeCodex(const std::string& text, unsigned mode = 0600) const {
        fs::create_directories(settings.codexHome());
        test::writeFile(settings.codexConfigURL(), text, mode);
    }
    [[nodiscard]] std::string codex() const { return test::readFile(settings.codexConfigURL()); }
    [[nodiscard]] NativeOpenAIConnectionSnapshot load() const { return settings.load(WallTime{}); }
};

using OpenAIError = NativeOpenAIConnectionSettingsError;
const std::string openAIChangedMessage = "다른 작업이 설정을 바꿨습니다. 다시 읽은 뒤 저장해 주세요.";
const std::string openAIUnusableMessage = "설정 파일의 형식이나 파일 종류를 확인해 주세요. 원본을 덮어쓰지 않았습니다.";

TEST(NativeOpenAIConnectionSettingsTest, LoadReadsTheCodexProfile) {
    OpenAIConnectionFixture fixture;
    auto snapshot = fixture.load();
    EXPECT_EQ(snapshot.codexStatus, "missing");
    EXPECT_TRUE(snapshot.canPrepareCodex); // registering makes the file
    EXPECT_NE(snapshot.codexDetail.find("꺼진 상태로 등록하면"), std::string::npos) << snapshot.codexDetail;
    EXPECT_FALSE(snapshot.codexConfigSHA256);
    EXPECT_TRUE(snapshot.issues.empty());
    EXPECT_EQ(snapshot.accountStatus, "미확인");
    EXPECT_EQ(snapshot.chatGPTStatus, "미확인");
    EXPECT_EQ(snapshot.sharedSkillsStatus, "미확인");
    EXPECT_FALSE(snapshot.bridgeAssetsPresent);
    EXPECT_FALSE(snapshot.codexCallRecorded);

    struct Case {
        const char* label;
        std::string text;
        const char* status;
        bool canPrepare;
        bool canDisable;
        std::optional<std::string> issue;
    };
    const Case cases[] = {
        {"without the table", "model = \"o3\"\n", "missing", true, false, std::nullopt},
        {"enabled", "[mcp_servers.tavrix]\n", "enabled", false, true, std::nullopt},
        {"disabled", "[mcp_servers.tavrix]\nenabled = false\n", "disabled", false, false, std::nullopt},
        {"conflict", "[mcp_servers.tavrix]\n[mcp_servers.tavrix]\n", "conflict", false, false, "codex_config_conflict"},
        {"unsupported", "[mcp_servers.'tavrix']\n", "unsupported_editing", false, false, "codex_config_unsupported"},
        {"not UTF-8", "model = \"\xff\"\n", "unreadable", false, false, "codex_config_unreadable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fixture.writeCodex(c.text);
        snapshot = fixture.load();
        EXPECT_EQ(snapshot.codexStatus, c.status);
        EXPECT_EQ(snapshot.canPrepareCodex, c.canPrepare);
        EXPECT_EQ(snapshot.canDisableCodex, c.canDisable);
        EXPECT_EQ(snapshot.issues, c.issue ? std::vector<std::string>{*c.issue} : std::vector<std::string>{});
        EXPECT_NE(snapshot.codexDetail.find(fixture.settings.codexConfigURL().string()), std::string::npos);
        if (c.issue != std::optional<std::string>("codex_config_unreadable")) {
            EXPECT_EQ(snapshot.codexConfigSHA256, sha256Hex(c.text));
        }
    }
}

// A link at the file's name, a folder there, or a file past the size bound is not read.
TEST(NativeOpenAIConnectionSettingsTest, LoadRefusesFilesItMustNotRead) {
    OpenAIConnectionFixture fixture;
    const fs::path target = fixture.sandbox.work() / "real.toml";
    test::writeFile(target, "[mcp_servers.tavrix]\n");
    fs::create_directories(fixture.settings.codexHome());
    fs::create_directory_symlink(fixture.sandbox.work(), fixture.settings.codexHome() / "linked");
    const auto expectUnreadable = [&](const char* label) {
        SCOPED_TRACE(label);
        const auto snapshot = fixture.load();
        EXPECT_EQ(snapshot.codexStatus, "unreadable");
        EXPECT_EQ(snapshot.issues, std::vector<std::string>{"codex_config_unreadable"});
        EXPECT_FALSE(snapshot.canPrepareCodex);
    };
    fs::create_symlink(target, fixture.settings.codexConfigURL());
    expectUnreadable("link");
    fs::remove(fixture.settings.codexConfigURL());
    fs::create_directory(fixture.settings.codexConfigURL());
    expectUnreadable("folder");
    fs::remove(fixture.settings.codexConfigURL());
    fixture.writeCodex("");
    fs::resize_file(fixture.settings.codexConfigURL(), NativeJSONSetting::maximumFileBytes + 1);
    expectUnreadable("too large");
}

TEST(NativeOpenAIConnectionSettingsTest, PrepareAppendsTheSwitchedOffProfile) {
    OpenAIConnectionFixture fixture;
    const std::string before = "model = \"o3\"\n[mcp_servers.other]\ncommand = \"x\"\n";
    fixture.writeCodex(before, 0640);
    const auto snapshot = fixture.load();
    fixture.settings.prepareCodex(snapshot.codexConfigSHA256);
    const std::string after = fixture.codex();
    EXPECT_EQ(after.substr(0, before.size()), before);
    EXPECT_NE(after.find("args = [\"" +
                         (fixture.sandbox.work() / "project" / "mcp" / "tavrix_antigravity_adapter.py").string()),
              std::string::npos);
    EXPECT_EQ(fixture.load().codexStatus, "disabled");
    struct stat st {};
    ASSERT_EQ(::stat(fixture.settings.codexConfigURL().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Once there, it is not appended again.
    EXPECT_THROW_MESSAGE(fixture.settings.prepareCodex(sha256Hex(after)), OpenAIError::unusableFile,
                         openAIUnusableMessage);
    EXPECT_EQ(fixture.codex(), after);
}

TEST(NativeOpenAIConnectionSettingsTest, DisableSwitchesAnEnabledProfileOff) {
    OpenAIConnectionFixture fixture;
    fixture.writeCodex("[mcp_servers.tavrix]\ncommand = \"python3\"\nenabled = true\n");
    fixture.settings.disableCodex(fixture.load().codexConfigSHA256);
    EXPECT_EQ(fixture.codex(), "[mcp_servers.tavrix]\ncommand = \"python3\"\nenabled = false\n");
    EXPECT_THROW_MESSAGE(fixture.settings.disableCodex(fixture.load().codexConfigSHA256), OpenAIError::unusableFile,
                         openAIUnusableMessage);
}

// A file that changed after the digest was taken, or a digest that was never taken, refuses
// both edits and leaves the file alone.
TEST(NativeOpenAIConnectionSettingsTest, CodexEditsRefuseAFileChangedSinceTheRead) {
    OpenAIConnectionFixture fixture;
    fixture.writeCodex("[mcp_servers.tavrix]\n");
    const auto enabled = fixture.load();
    fixture.writeCodex("# edited elsewhere\n[mcp_servers.tavrix]\n");
    EXPECT_THROW_MESSAGE(fixture.settings.disableCodex(enabled.codexConfigSHA256), OpenAIError::changedMeanwhile,
                         openAIChangedMessage);
    EXPECT_THROW_CASE(fixture.settings.disableCodex(std::nullopt), OpenAIError::changedMeanwhile);
    fixture.writeCodex("model = \"o3\"\n");
    EXPECT_THROW_CASE(fixture.settings.prepareCodex(enabled.codexConfigSHA256), OpenAIError::changedMeanwhile);
    EXPECT_EQ(fixture.codex(), "model = \"o3\"\n");
    // A file shown and gone since is another writer's doing too: nothing is made in its place.
    fs::remove(fixture.settings.codexConfigURL());
    EXPECT_THROW_CASE(fixture.settings.prepareCodex(sha256Hex(std::string("model = \"o3\"\n"))),
                      OpenAIError::changedMeanwhile);
    EXPECT_THROW_CASE(fixture.settings.disableCodex(std::nullopt), OpenAIError::unusableFile);
    EXPECT_FALSE(fs::exists(fixture.settings.codexConfigURL()));
}

// Another program writing the file at each step of every save of the page: a write that lands
// before the replace is changedMeanwhile, one after it readbackMismatch (told by the writer's
// cases, and by each save's own read-back), and the other program's bytes stay. Rows: registering
// into a file and where there is none, switching off, the address over a file and where there is
// none.
TEST(NativeOpenAIConnectionSettingsTest, AnotherWriterIsToldAsWhatItIs) {
    if (!fault::available()) GTEST_SKIP() << "fault hook not built in";
    using Save = std::function<void(const NativeOpenAIConnectionSettings&, const std::optional<std::string>&)>;
    const std::string otherCodex = "model = \"someone-else\"\n";
    const std::string otherAddress = "{\"chatgpt_mcp_endpoint\":\"https://other/mcp\"}";
    const struct {
        const char* label;
        bool codex;
        std::optional<std::string> start;
        Save save;
    } rows[] = {
        {"register into a file", true, "model = \"o3\"\n",
         [](const auto& settings, const auto& digest) { settings.prepareCodex(digest); }},
        {"register where there is no file", true, std::nullopt,
         [](const auto& settings, const auto& digest) { settings.prepareCodex(digest); }},
        {"switch off", true, "[mcp_servers.tavrix]\ncommand = \"python3\"\nenabled = true\n",
         [](const auto& settings, const auto& digest) { settings.disableCodex(digest); }},
        {"the address over a file", false, "{\"chatgpt_mcp_endpoint\":\"https://a/mcp\",\"note\":1}",
         [](const auto& settings, const auto& digest) { settings.saveEndpoint("https://b/mcp", digest); }},
        {"the address where there is no file", false, std::nullopt,
         [](const auto& settings, const auto& digest) { settings.saveEndpoint("https://b/mcp", digest); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        OpenAIConnectionFixture fixture;
        const fs::path file = row.codex ? fixture.settings.codexConfigURL() : fixture.settings.preferencesURL();
        test::makeDirectory(file.parent_path());
        const std::optional<std::string> digest =
            row.start ? std::optional<std::string>(sha256Hex(*row.start)) : std::nullopt;
        const std::string& other = row.codex ? otherCodex : otherAddress;
        const auto runs =
            test::forEachOtherWrite<OpenAIError>(file, row.start, other, [&] { row.save(fixture.settings, digest); });
        test::expectOtherWritesTold(runs, OpenAIError::changedMeanwhile, OpenAIError::readbackMismatch, other);
    }
}

// Registering where Codex has made no config.toml yet makes one holding only the switched-off
// profile, in a new 0700 folder, mode 0600, that load then reads as "disabled"; a file written
// after the page read "no file" is another writer's and is left as it is.
TEST(NativeOpenAIConnectionSettingsTest, PrepareMakesAnAbsentFileHoldingOnlyTheProfile) {
    {
        OpenAIConnectionFixture fixture;
        const auto snapshot = fixture.load();
        ASSERT_TRUE(snapshot.canPrepareCodex);
        fixture.settings.prepareCodex(snapshot.codexConfigSHA256);
        EXPECT_EQ(fixture.codex(), "[mcp_servers.tavrix]\nenabled = false\ncommand = \"python3\"\nargs = [\"" +
                                       fixture.settings.adapterEntryPoint().string() + "\"]\n");
        EXPECT_EQ(test::fileMode(fixture.settings.codexConfigURL()), 0600u);
        EXPECT_EQ(test::fileMode(fixture.settings.codexHome()), 0700u);
        EXPECT_FALSE(fs::exists(fixture.settings.codexConfigURL().string() + ".tavrix-backup"));
        const auto after = fixture.load();
        EXPECT_EQ(after.codexStatus, "disabled");
        EXPECT_FALSE(after.canPrepareCodex);
        // The file is there now: a second click from the old snapshot changes nothing.
        const std::string made = fixture.codex();
        EXPECT_THROW_CASE(fixture.settings.prepareCodex(snapshot.codexConfigSHA256), OpenAIError::changedMeanwhile);
        EXPECT_EQ(fixture.codex(), made);
    }
    OpenAIConnectionFixture fixture;
    const auto snapshot = fixture.load();
    fixture.writeCodex("model = \"o3\"\n");
    EXPECT_THROW_MESSAGE(fixture.settings.prepareCodex(snapshot.codexConfigSHA256), OpenAIError::changedMeanwhile,
                         openAIChangedMessage);
    EXPECT_EQ(fixture.codex(), "model = \"o3\"\n");
}

// Without the adapter entry point (which Tavrix does not ship) the profile would run a file that is
// not there: the detail says only that the file is needed and where it goes, offers no
// registration, and a call anyway writes nothing. With the file the registration is offered.
TEST(NativeOpenAIConnectionSettingsTest, WithoutTheAdapterNothingIsRegistered) {
    OpenAIConnectionFixture fixture;
    fs::remove(fixture.settings.adapterEntryPoint());
    EXPECT_FALSE(fixture.settings.hasAdapterEntryPoint());
    const std::string entryPoint = fixture.settings.adapterEntryPoint().string();
    const std::string needed = "등록하려면 어댑터 파일이 필요합니다: " + entryPoint;
    auto snapshot = fixture.load();
    EXPECT_EQ(snapshot.codexStatus, "missing");
    EXPECT_FALSE(snapshot.canPrepareCodex);
    EXPECT_EQ(snapshot.codexDetail, needed);
    EXPECT_THROW_MESSAGE(fixture.settings.prepareCodex(std::nullopt), OpenAIError::entryPointMissing,
                         "Tavrix MCP 어댑터 진입점을 찾지 못해 등록하지 않았습니다: " + entryPoint);
    EXPECT_FALSE(fs::exists(fixture.settings.codexConfigURL()));
    // With the file and still no config.toml, the registration that makes one is offered.
    test::writeFile(fixture.settings.adapterEntryPoint(), "print()\n");
    snapshot = fixture.load();
    EXPECT_TRUE(snapshot.canPrepareCodex);
    EXPECT_EQ(snapshot.codexDetail, "Codex 설정 파일이 아직 없습니다. 꺼진 상태로 등록하면 Tavrix MCP 프로필만 담은 "
                                    "설정 파일을 새로 만듭니다. (" +
                                        fixture.settings.codexConfigURL().string() + ")");
    fs::remove(fixture.settings.adapterEntryPoint());

    const std::string before = "model = \"o3\"\n";
    fixture.writeCodex(before);
    snapshot = fixture.load();
    EXPECT_FALSE(snapshot.canPrepareCodex);
    EXPECT_EQ(snapshot.codexDetail, needed);
    EXPECT_THROW_CASE(fixture.settings.prepareCodex(snapshot.codexConfigSHA256), OpenAIError::entryPointMissing);
    EXPECT_EQ(fixture.codex(), before);
    // A folder at its name is no entry point either.
    fs::create_directories(fixture.settings.adapterEntryPoint());
    EXPECT_FALSE(fixture.load().canPrepareCodex);

    // With the file, the table is appended as before.
    fs::remove(fixture.settings.adapterEntryPoint());
    test::writeFile(fixture.settings.adapterEntryPoint(), "print()\n");
    snapshot = fixture.load();
    EXPECT_TRUE(snapshot.canPrepareCodex);
    EXPECT_EQ(snapshot.codexDetail, "Codex 설정에 [mcp_servers.tavrix] 프로필이 없습니다. (" +
                                        fixture.settings.codexConfigURL().string() + ")");
    fixture.settings.prepareCodex(snapshot.codexConfigSHA256);
    EXPECT_EQ(fixture.codex().substr(0, before.size()), before);
    EXPECT_EQ(fixture.load().codexStatus, "disabled");
}

// Registering over the ways another tool may write its servers: where the profile can be added
// the file stays TOML and holds it switched off, with the previous bytes in the private backup;
// where it cannot (an inline mcp_servers table, with or without the profile, or a file that is
// not TOML to begin with) the page offers nothing and the file keeps its bytes.
TEST(NativeOpenAIConnectionSettingsTest, RegisteringNeverLeavesAFileTOMLRefuses) {
    struct Case {
        const char* label;
        std::string before;
        bool registers;
    };
    const Case cases[] = {
        {"inline table with the profile", "mcp_servers = { tavrix = { command = \"x\" } }\n", false},
        {"inline table of other servers", "model = \"o3\"\nmcp_servers = { other = { command = \"x\" } }\n", false},
        {"quoted inline key", "\"mcp_servers\" = { other = { command = \"x\" } }\n", false},
        {"dotted root key", "mcp_servers.other = { command = \"x\" }\n", true},
        {"quoted server name", "[mcp_servers.\"other one\"]\ncommand = \"x\"\n", true},
        {"CR LF with a dotted key", "model = \"o3\"\r\nmcp_servers.other.command = \"x\"", true},
        {"not TOML already", "model = \"o3\nx = 1\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        OpenAIConnectionFixture fixture;
        fixture.writeCodex(c.before);
        const fs::path backup = fixture.settings.codexConfigURL().string() + ".tavrix-backup";
        const auto snapshot = fixture.load();
        if (c.registers) {
            EXPECT_TRUE(snapshot.canPrepareCodex);
            fixture.settings.prepareCodex(snapshot.codexConfigSHA256);
            const TOMLValue root = TOMLDocument::parse(fixture.codex());
            const TOMLValue* enabled = TOMLDocument::find(root, {"mcp_servers", "tavrix", "enabled"});
            ASSERT_NE(enabled, nullptr);
            EXPECT_EQ(enabled->text, "false");
            EXPECT_EQ(fixture.load().codexStatus, "disabled");
            EXPECT_EQ(test::readFile(backup), c.before);
            EXPECT_EQ(test::fileMode(backup), 0600u);
        } else {
            if (snapshot.codexStatus != "missing") {
                EXPECT_FALSE(snapshot.canPrepareCodex);
            }
            EXPECT_THROW_CASE(fixture.settings.prepareCodex(snapshot.codexConfigSHA256), OpenAIError::unusableFile);
            EXPECT_EQ(fixture.codex(), c.before);
            EXPECT_FALSE(fs::exists(backup));
        }
    }
}

TEST(NativeOpenAIConnectionSettingsTest, EndpointRules) {
    struct Case {
        const char* endpoint;
        bool storable;
    };
    const Case cases[] = {
        {"", true},
        {"https://h/mcp", true},
        {"HTTPS://h.example:8443/a/b", true},
        {"http://h/mcp", false},
        {"https://h/mcp?x=1", false},
        {"https://h/mcp?", false},
        {"https://h/mcp#f", false},
        {"https://u@h/mcp", false},
        {"https://u:p@h/mcp", false},
        {"https:///mcp", false},
        {"h/mcp", false},
        {"https://h/a b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        EXPECT_EQ(NativeOpenAIConnectionSettings::isStorableEndpoint(c.endpoint), c.storable);
    }
    EXPECT_FALSE(NativeOpenAIConnectionSettings::isStorableEndpoint("https://h/" + std::string(2048, 'a')));
}

TEST(NativeOpenAIConnectionSettingsTest, SaveEndpointStoresAndClearsTheAddress) {
    OpenAIConnectionFixture fixture;
    auto snapshot = fixture.load();
    EXPECT_TRUE(snapshot.canSaveEndpoint);
    EXPECT_EQ(snapshot.endpoint, "");
    EXPECT_THROW_MESSAGE(fixture.settings.saveEndpoint("https://h/mcp?x=1", snapshot.preferencesSHA256),
                         OpenAIError::invalidEndpoint,
                         "HTTPS MCP 주소를 입력해 주세요. 사용자 이름·비밀번호·query·fragment는 주소에 저장할 수 "
                         "없습니다.");
    EXPECT_FALSE(fs::exists(fixture.settings.preferencesURL()));

    fixture.settings.saveEndpoint("https://h/mcp", snapshot.preferencesSHA256);
    snapshot = fixture.load();
    EXPECT_EQ(snapshot.endpoint, "https://h/mcp");
    ASSERT_TRUE(snapshot.preferencesSHA256);
    EXPECT_EQ(*snapshot.preferencesSHA256, sha256Hex(test::readFile(fixture.settings.preferencesURL())));

    // Another key written by hand stays; a stale digest is refused.
    test::writeFile(fixture.settings.preferencesURL(),
                    "{\n  \"chatgpt_mcp_endpoint\": \"https://h/mcp\",\n  \"note\": 1\n}\n");
    EXPECT_THROW_MESSAGE(fixture.settings.saveEndpoint("", snapshot.preferencesSHA256), OpenAIError::changedMeanwhile,
                         openAIChangedMessage);
    snapshot = fixture.load();
    fixture.settings.saveEndpoint("", snapshot.preferencesSHA256);
    EXPECT_EQ(test::readFile(fixture.settings.preferencesURL()),
              "{\n  \"chatgpt_mcp_endpoint\": \"\",\n  \"note\": 1\n}\n");
    EXPECT_EQ(fixture.load().endpoint, "");
}

// The settings kept below the home before they followed the data root are read while the data
// root has none, and the next save moves them there with the change: every other key kept, the
// earlier file gone, nothing under the home written. A file in the data root wins; an earlier file
// that cannot be used is left alone.
TEST(NativeOpenAIConnectionSettingsTest, SettingsAtTheEarlierPlaceAreFoundAndMoved) {
    test::TestSandbox sandbox;
    const fs::path earlierRoot = sandbox.home() / ".local/share/Tavrix";
    const NativeOpenAIConnectionSettings settings(sandbox.home(), sandbox.work() / "project", std::nullopt,
                                                  sandbox.dataRoot(), earlierRoot);
    ASSERT_TRUE(settings.earlierPreferencesURL());
    const fs::path earlier = *settings.earlierPreferencesURL();
    EXPECT_EQ(earlier, earlierRoot / "openai-connection-settings.json");
    const std::string kept = "{\n  \"chatgpt_mcp_endpoint\": \"https://old/mcp\",\n  \"note\": 1\n}\n";
    test::writeFile(earlier, kept);

    auto snapshot = settings.load(WallTime{});
    EXPECT_EQ(snapshot.endpoint, "https://old/mcp");
    EXPECT_EQ(snapshot.preferencesSHA256, sha256Hex(kept));
    EXPECT_TRUE(snapshot.canSaveEndpoint);
    // A stale digest is refused with nothing written anywhere.
    EXPECT_THROW_CASE(settings.saveEndpoint("https://new/mcp", std::nullopt), OpenAIError::changedMeanwhile);
    EXPECT_FALSE(fs::exists(settings.preferencesURL()));

    settings.saveEndpoint("https://new/mcp", snapshot.preferencesSHA256);
    EXPECT_EQ(test::readFile(settings.preferencesURL()),
              "{\n  \"chatgpt_mcp_endpoint\": \"https://new/mcp\",\n  \"note\": 1\n}\n");
    EXPECT_EQ(test::fileMode(settings.preferencesURL()), 0600u);
    EXPECT_FALSE(fs::exists(earlier));
    EXPECT_EQ(settings.load(WallTime{}).endpoint, "https://new/mcp");

    // The data root's file is the one read from now on.
    test::writeFile(earlier, kept);
    EXPECT_EQ(settings.load(WallTime{}).endpoint, "https://new/mcp");

    // No file in the data root and an earlier one that cannot be used: as if there were none, and
    // a save leaves it where it is.
    fs::remove(settings.preferencesURL());
    test::writeFile(earlier, "not json");
    snapshot = settings.load(WallTime{});
    EXPECT_EQ(snapshot.endpoint, "");
    EXPECT_TRUE(snapshot.issues.empty());
    settings.saveEndpoint("https://third/mcp", snapshot.preferencesSHA256);
    EXPECT_EQ(settings.load(WallTime{}).endpoint, "https://third/mcp");
    EXPECT_EQ(test::readFile(earlier), "not json");

    // An earlier place that is the data root itself is none.
    const NativeOpenAIConnectionSettings same(sandbox.home(), sandbox.work(), std::nullopt, sandbox.dataRoot(),
                                              sandbox.dataRoot());
    EXPECT_FALSE(same.earlierPreferencesURL());
}

TEST(NativeOpenAIConnectionSettingsTest, UnusablePreferencesAreReportedAndNotOverwritten) {
    OpenAIConnectionFixture fixture;
    fs::create_directories(fixture.settings.dataRoot());
    const char* const texts[] = {"not json", "[]", "{\"chatgpt_mcp_endpoint\": 5}", "{\"a\":1,\"a\":2}"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        test::writeFile(fixture.settings.preferencesURL(), text);
        const auto snapshot = fixture.load();
        EXPECT_FALSE(snapshot.canSaveEndpoint);
        EXPECT_EQ(snapshot.issues, std::vector<std::string>{"preferences_unusable"});
        EXPECT_THROW_MESSAGE(fixture.settings.saveEndpoint("https://h/mcp", sha256Hex(std::string(text))),
                             OpenAIError::unusableFile, openAIUnusableMessage);
        EXPECT_EQ(test::readFile(fixture.settings.preferencesURL()), text);
    }
}

// With each system call of a Codex edit or of the address save failing in turn (EIO): wherever
// the file still holds its old bytes afterwards, the answer is writeFailed, "설정 파일을 쓰지
// 못했습니다. 원본은 그대로입니다.", never a word about the file's format or another writer; where
// it holds the edited bytes, the edit is done or written and not confirmed.
TEST(NativeOpenAIConnectionSettingsTest, AFailedStepBeforeTheReplaceSaysTheOriginalIsKept) {
    if (!fault::available()) GTEST_SKIP() << "fault hook not built in";
    struct Row {
        const char* label;
        std::string original;
        bool codex; // the Codex configuration, else the preferences file
        std::function<void(const OpenAIConnectionFixture&, const std::optional<std::string>&)> edit;
    };
    const std::vector<Row> rows{
        {"prepareCodex", "model = \"o3\"\n", true,
         [](const OpenAIConnectionFixture& f, const auto& digest) { f.settings.prepareCodex(digest); }},
        {"disableCodex", "[mcp_servers.tavrix]\ncommand = \"python3\"\n", true,
         [](const OpenAIConnectionFixture& f, const auto& digest) { f.settings.disableCodex(digest); }},
        {"saveEndpoint", "{\"chatgpt_mcp_endpoint\": \"https://old/mcp\"}", false,
         [](const OpenAIConnectionFixture& f, const auto& digest) {
             f.settings.saveEndpoint("https://new/mcp", digest);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        OpenAIConnectionFixture fixture;
        const fs::path file = row.codex ? fixture.settings.codexConfigURL() : fixture.settings.preferencesURL();
        const auto reset = [&] {
            test::removeTree(file.parent_path());
            test::makeDirectory(file.parent_path(), 0700);
            test::writeFile(file, row.original, 0600);
        };
        reset();
        row.edit(fixture, sha256Hex(row.original));
        const std::string edited = test::readFile(file);
        ASSERT_NE(edited, row.original);
        int keptOld = 0;
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(nth);
            reset();
            std::optional<Error<OpenAIError>> failure;
            {
                fault::Scope scope(nth, EIO);
                try {
                    row.edit(fixture, sha256Hex(row.original));
                } catch (const Error<OpenAIError>& error) {
                    failure = error;
                }
                if (!fault::fired()) {
                    EXPECT_FALSE(failure) << failure->what();
                    break;
                }
            }
            const std::string now = test::readFile(file);
            if (now == row.original) {
                ++keptOld;
                ASSERT_TRUE(failure) << "the edit said done, and the file holds its old bytes";
                EXPECT_EQ(failure->code(), OpenAIError::writeFailed) << failure->what();
                EXPECT_STREQ(failure->what(), "설정 파일을 쓰지 못했습니다. 원본은 그대로입니다.");
            } else {
                EXPECT_EQ(now, edited);
                if (failure) {
                    EXPECT_EQ(failure->code(), OpenAIError::writtenUnconfirmed) << failure->what();
                }
            }
        }
        EXPECT_GT(keptOld, 0);
    }
}

// Making an absent config.toml with each system call failing in turn: afterwards there is no file
// and a refusal, or the whole profile file (done, or written and not confirmed), never a part of
// one, and no temporary is left beside it.
TEST(NativeOpenAIConnectionSettingsTest, AFailedStepWhileMakingTheFileLeavesNoneOrTheWholeOne) {
    if (!fault::available()) GTEST_SKIP() << "fault hook not built in";
    int refused = 0;
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        OpenAIConnectionFixture fixture;
        std::optional<Error<OpenAIError>> failure;
        {
            fault::Scope scope(nth, EIO);
            try {
                fixture.settings.prepareCodex(std::nullopt);
            } catch (const Error<OpenAIError>& error) {
                failure = error;
            }
            if (!fault::fired()) {
                EXPECT_FALSE(failure) << failure->what();
                break;
            }
        }
        const std::string made = "[mcp_servers.tavrix]\nenabled = false\ncommand = \"python3\"\nargs = [\"" +
                                 fixture.settings.adapterEntryPoint().string() + "\"]\n";
        if (!fs::exists(fixture.settings.codexConfigURL())) {
            ++refused;
            EXPECT_TRUE(failure) << "the edit said done, and there is no file";
        } else {
            EXPECT_EQ(fixture.codex(), made);
            if (failure) {
                EXPECT_EQ(failure->code(), OpenAIError::writtenUnconfirmed) << failure->what();
            }
        }
        if (fs::exists(fixture.settings.codexHome())) {
            for (const auto& entry : fs::directory_iterator(fixture.settings.codexHome()))
                EXPECT_EQ(entry.path().filename(), "config.toml");
        }
    }
    EXPECT_GT(refused, 0);
}

} // namespace
} // namespace tavrix
