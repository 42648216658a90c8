#include "codex/NativeOpenAIConnectionSettings.hpp"

#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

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

} // namespace
} // namespace tavrix
