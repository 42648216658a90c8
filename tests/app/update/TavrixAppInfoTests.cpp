// The information dictionary the build writes, and where a program finds it.
#include "app/update/TavrixAppInfo.hpp"
#include "app/update/UpdateConfiguration.hpp"
#include "support/TestSandbox.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <regex>

namespace tavrix::TavrixAppInfoTests {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders and replaces earlier content. The stream is a temporary, closed
// at the end of its statement, so the text can be read back as soon as this returns.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// The build tree's dictionary keeps its JSON types and, with no keys configured, is no update
// configuration.
TEST(TavrixAppInfoTest, BuildTreeDictionary) {
    const fs::path file = TAVRIX_APP_INFO_FILE;
    const auto info = TavrixAppInfo::read(file);
    ASSERT_TRUE(info.is_object()) << file;
    ASSERT_TRUE(info.contains("TAVRIXServerUpdaterEnabled"));
    // The type is checked apart from the value: the text "false" in place of a JSON boolean must
    // fail here.
    EXPECT_TRUE(info["TAVRIXServerUpdaterEnabled"].is_boolean());
    EXPECT_EQ(info["TAVRIXServerUpdaterEnabled"], false);
    EXPECT_EQ(info["CFBundleShortVersionString"], TAVRIX_PROJECT_VERSION);
    ASSERT_TRUE(info["CFBundleVersion"].is_string());
    // regex_match needs the whole text to match, so a dotted build such as 20260923.9 fails, as
    // does an empty one.
    EXPECT_TRUE(std::regex_match(info["CFBundleVersion"].get<std::string>(), std::regex("[0-9]+")));
    EXPECT_GT(UpdateSettings::currentBuild(info), 0);
    EXPECT_EQ(UpdateSettings::currentVersion(info), TAVRIX_PROJECT_VERSION);
    EXPECT_TRUE(info["TAVRIXUpdaterFeedURL"].is_string());
    EXPECT_TRUE(info["TAVRIXUpdaterArchivePublicKey"].is_string());
    EXPECT_TRUE(info["TAVRIXUpdaterVerifyBeforeExtraction"].is_boolean());
    for (const char* key :
         {"TAVRIXUpdateOrigin", "TAVRIXUpdateChannel", "TAVRIXUpdateKeyID", "TAVRIXUpdateManifestPublicKey",
          "TAVRIXUpdatePublicKeyFingerprint", "TAVRIXMacOSPublisherTeamID", "TAVRIXUpdateCheckIntervalSeconds"}) {
        EXPECT_TRUE(info[key].is_string()) << key;
    }
    EXPECT_FALSE(UpdateSettings::updateConfiguration(info));
    // The program in the build tree finds this very file.
    EXPECT_EQ(TavrixAppInfo::locate(file.parent_path().parent_path()), file);
}

// Installed (<prefix>/bin beside <prefix>/share/tavrix) the installed file wins; otherwise the
// build tree's resources/ folder.
TEST(TavrixAppInfoTest, LocatesInstalledAndBuildTreeFiles) {
    test::TestSandbox sandbox;
    const fs::path prefix = sandbox.work() / "prefix";
    fs::create_directories(prefix / "bin");
    // With nothing installed, locate() still names the build tree path, although no file exists
    // there; it does not report absence.
    EXPECT_EQ(TavrixAppInfo::locate(prefix / "bin"), prefix / "bin" / "resources" / "app-info.json");
    write(prefix / "share" / "tavrix" / "app-info.json", R"({"TAVRIXServerUpdaterEnabled":true})");
    EXPECT_EQ(TavrixAppInfo::locate(prefix / "bin"), prefix / "share" / "tavrix" / "app-info.json");
    EXPECT_EQ(TavrixAppInfo::read(TavrixAppInfo::locate(prefix / "bin"))["TAVRIXServerUpdaterEnabled"], true);
}

// Whatever cannot be read as one object reads as an empty dictionary.
TEST(TavrixAppInfoTest, UnreadableFilesAreEmpty) {
    test::TestSandbox sandbox;
    const fs::path folder = sandbox.work();
    struct Case {
        const char* name;
        std::string text;
    };
    // Each text is refused for its own reason. nested.json is a valid object whose 12 arrays make
    // it 13 levels deep, so depth alone rules it out. large.json is valid too, but its 8
    // characters around the filler put it past maximumBytes.
    const std::vector<Case> cases{
        {"array.json", "[1]"},
        {"broken.json", "{\"a\":"},
        {"deep.json", std::string(20, '[') + std::string(20, ']')},
        {"nested.json", "{\"a\":" + std::string(12, '[') + std::string(12, ']') + "}"},
        {"large.json", "{\"a\":\"" + std::string(TavrixAppInfo::maximumBytes, 'x') + "\"}"},
    };
    for (const auto& c : cases) {
        write(folder / c.name, c.text);
        // The comparison is with an empty object, which differs from JSON null, so callers can
        // look up keys without a null check.
        EXPECT_EQ(TavrixAppInfo::read(folder / c.name), nlohmann::json::object()) << c.name;
    }
    EXPECT_EQ(TavrixAppInfo::read(folder / "missing.json"), nlohmann::json::object());
    write(folder / "real.json", R"({"CFBundleVersion":"7"})");
    // The link points at a readable dictionary, so an empty result can only come from the link
    // itself; the last check shows that the target reads normally.
    fs::create_symlink(folder / "real.json", folder / "link.json");
    EXPECT_EQ(TavrixAppInfo::read(folder / "link.json"), nlohmann::json::object());
    EXPECT_EQ(TavrixAppInfo::read(folder / "real.json")["CFBundleVersion"], "7");
}

} // namespace
} // namespace tavrix::TavrixAppInfoTests
