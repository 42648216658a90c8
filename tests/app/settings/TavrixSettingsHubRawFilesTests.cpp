// The settings hub's raw configuration file editor: where the seven files are in a test run,
// their texts and baselines, the refusals, a guarded save that reloads every section, and a pipe
// planted under a settings name, which must neither block the hub's worker nor be read.
#include "app/base/TavrixRuntimeIsolation.hpp"
#include "app/settings/TavrixSettingsHubManager.hpp"
#include "app/settings/UpdateCheckController.hpp"
#include "support/TestSandbox.hpp"

#include <QSignalSpy>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

namespace tavrix::TavrixSettingsHubRawFilesTests {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const QString unreadableLine = QStringLiteral("❌ 설정 파일을 읽지 못했습니다. 이전 편집 기준을 폐기했습니다.");
const QString readOnlyLine = QStringLiteral("❌ TOML 원문은 읽기 전용입니다. 개별 모델 설정 편집기를 사용해 주세요.");

class RawFilesHubController final : public UpdateCheckController {
  public:
    [[nodiscard]] QString statusText() const override { return {}; }
    [[nodiscard]] bool isBusy() const override { return false; }
    void checkForUpdatesWithPermissions() override {}
};

class TavrixSettingsHubRawFilesTest : public test::SandboxTest {
  protected:
    fs::path hostHome() const { return test::makeDirectory(sandbox.work() / "host"); }
    fs::path modelSettingsFile() const {
        return test::makeDirectory(sandbox.work() / "project/state") / "model-settings.json";
    }
    fs::path claudeFile() const { return test::makeDirectory(hostHome() / ".claude") / "settings.json"; }
    fs::path geminiFile() const { return test::makeDirectory(hostHome() / ".gemini") / "settings.json"; }
    fs::path codexFile() const { return test::makeDirectory(hostHome() / ".codex") / "config.toml"; }
    static fs::path testRoot() { return *TavrixRuntimeIsolation::testDataRoot(); }

    std::unique_ptr<TavrixSettingsHubManager> makeRawFilesHub() {
        TavrixSettingsHubManager::Arguments arguments;
        arguments.hostHome = hostHome();
        arguments.modelSettingsURL = modelSettingsFile();
        TavrixSettingsHubManager::Services services;
        services.updateController = &controller;
        auto hub = std::make_unique<TavrixSettingsHubManager>(std::move(arguments), std::move(services));
        EXPECT_TRUE(finishRawFilesOperation(*hub, "refreshOpenAIConnectionStatus"));
        return hub;
    }

    // Turns the event loop until the named operation's result has landed; the names seen on
    // the way are added to `seen`.
    static bool finishRawFilesOperation(TavrixSettingsHubManager& hub, const QString& name,
                                        QStringList* seen = nullptr) {
        QSignalSpy finished(&hub, &TavrixSettingsHubManager::operationFinished);
        qsizetype counted = 0;
        while (finished.wait(5000)) {
            for (; counted < finished.size(); ++counted) {
                const QString done = finished.at(counted).front().toString();
                if (seen) *seen << done;
                if (done == name) return true;
            }
        }
        return false;
    }

    static const TavrixSettingsHubManager::PhysicalConfigFile* row(const TavrixSettingsHubManager& hub,
                                                                   const QString& id) {
        for (const auto& file : hub.availableConfigFiles()) {
            if (file.id == id) return &file;
        }
        return nullptr;
    }

    RawFilesHubController controller;
};

// A test run keeps two files below the test root's "workspace" folder; the rest lie where the
// hub's own locations say. Titles and kinds stay.
TEST_F(TavrixSettingsHubRawFilesTest, LocationsInATestRun) {
    auto hub = makeRawFilesHub();
    const fs::path root = testRoot();
    struct Expected {
        const char* id;
        fs::path path;
        const char* fileType;
    };
    const Expected expected[] = {
        {"user_codex", hostHome() / ".codex/config.toml", "TOML"},
        {"extend_codex", root / "workspace/.codex/config.toml", "TOML"},
        {"user_claude", hostHome() / ".claude/settings.json", "JSON"},
        {"user_gemini", hostHome() / ".gemini/settings.json", "JSON"},
        {"gemini_mcp", hostHome() / ".gemini/config/mcp_config.json", "JSON"},
        {"tavrix_state", modelSettingsFile(), "JSON"},
        {"local_routing", root / "workspace/projects/tavrix/state/local-llm-routing.json", "JSON"},
    };
    ASSERT_EQ(hub->availableConfigFiles().size(), static_cast<qsizetype>(std::size(expected)));
    for (qsizetype i = 0; i < hub->availableConfigFiles().size(); ++i) {
        const auto& file = hub->availableConfigFiles()[i];
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(file.id, expected[i].id);
        EXPECT_EQ(file.path.toStdString(), expected[i].path.string());
        EXPECT_EQ(file.fileType, expected[i].fileType);
    }
    EXPECT_EQ(hub->availableConfigFiles()[0].title, "OpenAI Codex (~/.codex/config.toml)");
    EXPECT_TRUE(hub->availableConfigFiles()[1].title.startsWith("작업 공간 Codex ("));
    EXPECT_EQ(hub->availableConfigFiles()[5].title, "Tavrix 앱 모델 상태");
}

// Readable files give a text and the exact bytes; a missing, pipe or non-UTF-8 file gives
// neither, and only the selected file's state is told: a missing one as not there yet, the
// others as a read failure. The load always ends.
TEST_F(TavrixSettingsHubRawFilesTest, UnreadableFilesHaveNoTextOrBaseline) {
    const std::string claude = "{\"model\":\"m\"}\n";
    test::writeFile(claudeFile(), claude);
    test::writeFile(codexFile(), "model = \"c\"\n");
    struct Case {
        const char* name;
        const char* selected;
        std::function<void(const fs::path&)> plant; // at the Gemini file
        std::optional<QString> told;
    };
    const QString absentLine =
        QStringLiteral("아직 이 파일이 없습니다: ") + QString::fromStdString(geminiFile().string());
    const Case cases[] = {
        {"missing, selected", "user_gemini", [](const fs::path&) {}, absentLine},
        {"missing, other selected", "user_claude", [](const fs::path&) {}, std::nullopt},
        {"pipe, selected", "user_gemini", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         unreadableLine},
        {"not UTF-8, selected", "user_gemini", [](const fs::path& at) { test::writeFile(at, "{\"a\":\"\xff\"}"); },
         unreadableLine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(geminiFile());
        c.plant(geminiFile());
        auto hub = makeRawFilesHub();
        hub->setSelectedConfigFileId(QString::fromLatin1(c.selected));
        hub->setRawFileSaveFeedback(QStringLiteral("old"));
        hub->loadAllRawFiles();
        ASSERT_TRUE(finishRawFilesOperation(*hub, "loadAllRawFiles"));
        EXPECT_FALSE(hub->rawConfigFileContents().contains("user_gemini"));
        EXPECT_FALSE(hub->rawFileBaselines().contains("user_gemini"));
        EXPECT_EQ(hub->rawFileSaveFeedback(), c.told);
        EXPECT_EQ(hub->rawConfigFileContents().value("user_claude").toStdString(), claude);
        EXPECT_EQ(hub->rawFileBaselines().at("user_claude"), toBytes(claude));
        EXPECT_EQ(hub->rawConfigFileContents().value("user_codex"), "model = \"c\"\n");
        // The worker goes on with later jobs.
        hub->loadClaudeSettings();
        EXPECT_TRUE(finishRawFilesOperation(*hub, "loadClaudeSettings"));
    }
}

// TOML files, unknown ids and files without a baseline are refused before anything is written.
TEST_F(TavrixSettingsHubRawFilesTest, RefusedSavesWriteNothing) {
    test::writeFile(codexFile(), "model = \"c\"\n");
    auto hub = makeRawFilesHub();
    for (const char* id : {"user_codex", "extend_codex", "nope"}) {
        SCOPED_TRACE(id);
        hub->saveRawFile(QString::fromLatin1(id), QStringLiteral("{}"));
        EXPECT_EQ(hub->rawFileSaveFeedback(), readOnlyLine);
    }
    EXPECT_EQ(test::readFile(codexFile()), "model = \"c\"\n");
    EXPECT_FALSE(fs::exists(testRoot() / "workspace/.codex/config.toml"));
    hub->saveRawFile(QStringLiteral("user_claude"), QStringLiteral("{}"));
    EXPECT_EQ(hub->rawFileSaveFeedback(), QStringLiteral("❌ 저장 기준이 없습니다. 파일을 다시 읽어 주세요."));
    EXPECT_FALSE(fs::exists(claudeFile()));
}

// A valid save keeps the old bytes in a private backup, reloads every section in the order of
// the initial loads and tells the file's name; that line stays (no clock clears it) until the next
// read replaces it.
TEST_F(TavrixSettingsHubRawFilesTest, SaveBacksUpReloadsEverySectionAndKeepsTheLine) {
    const std::string before = "{\"model\":\"old-model\"}";
    test::writeFile(claudeFile(), before, 0644);
    auto hub = makeRawFilesHub();
    EXPECT_EQ(hub->claudeModel(), "old-model");
    const QString after = QStringLiteral("{\n  \"model\": \"new-model\"\n}\n");
    QStringList seen;
    hub->saveRawFile(QStringLiteral("user_claude"), after);
    ASSERT_TRUE(finishRawFilesOperation(*hub, "finishRawFileSave", &seen));
    EXPECT_EQ(seen, (QStringList{"saveRawFile", "loadAgentDictionary", "loadClaudeSettings", "loadGeminiSettings",
                                 "loadChatGptSettings", "loadTavrixModelSettings", "loadAllRawFiles",
                                 "loadAntigravitySettings", "refreshOpenAIConnectionStatus", "finishRawFileSave"}));
    EXPECT_EQ(hub->rawFileSaveFeedback(),
              QStringLiteral("✓ settings.json JSON을 백업하고 저장한 뒤 다시 확인했습니다."));
    EXPECT_EQ(test::readFile(claudeFile()), after.toStdString());
    const fs::path backup = claudeFile().string() + ".tavrix-backup";
    EXPECT_EQ(test::readFile(backup), before);
    EXPECT_EQ(test::fileMode(backup), 0600u);
    EXPECT_EQ(hub->claudeModel(), "new-model");
    EXPECT_EQ(hub->rawConfigFileContents().value("user_claude"), after);
    EXPECT_EQ(hub->rawFileBaselines().at("user_claude"), toBytes(after.toStdString()));
    QCoreApplication::processEvents();
    EXPECT_EQ(hub->rawFileSaveFeedback(),
              QStringLiteral("✓ settings.json JSON을 백업하고 저장한 뒤 다시 확인했습니다."));
    hub->loadAllRawFiles();
    ASSERT_TRUE(finishRawFilesOperation(*hub, "loadAllRawFiles"));
    EXPECT_NE(hub->rawFileSaveFeedback(),
              QStringLiteral("✓ settings.json JSON을 백업하고 저장한 뒤 다시 확인했습니다."));
}

// The writer's refusals reach the line after the prefix; the file and the editor stay.
TEST_F(TavrixSettingsHubRawFilesTest, WriterRefusalsLeaveFileAndEditor) {
    const std::string before = "{\"model\":\"m\"}";
    test::writeFile(claudeFile(), before);
    auto hub = makeRawFilesHub();
    struct Case {
        const char* name;
        const char* content;
        const char* line; // a prefix
    };
    const Case cases[] = {
        {"array", "[]", "❌ 저장 실패: "},
        {"duplicate key", R"({"a":1,"a":2})", "❌ 저장 실패: "},
        {"not JSON", "{", "❌ 저장 실패: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hub->saveRawFile(QStringLiteral("user_claude"), QString::fromUtf8(c.content));
        ASSERT_TRUE(finishRawFilesOperation(*hub, "saveRawFile"));
        ASSERT_TRUE(hub->rawFileSaveFeedback());
        EXPECT_TRUE(hub->rawFileSaveFeedback()->startsWith(QString::fromUtf8(c.line)))
            << hub->rawFileSaveFeedback()->toStdString();
        EXPECT_GT(hub->rawFileSaveFeedback()->size(), QString::fromUtf8(c.line).size());
        EXPECT_EQ(test::readFile(claudeFile()), before);
        EXPECT_EQ(hub->rawConfigFileContents().value("user_claude").toStdString(), before);
        EXPECT_FALSE(fs::exists(claudeFile().string() + ".tavrix-backup"));
    }
}

// A file changed on disk after it was read is not overwritten until it is read again.
TEST_F(TavrixSettingsHubRawFilesTest, ChangedFileNeedsAReload) {
    test::writeFile(claudeFile(), "{\"model\":\"a\"}");
    auto hub = makeRawFilesHub();
    hub->setSelectedConfigFileId(QStringLiteral("user_claude"));
    test::writeFile(claudeFile(), "{\"model\":\"someone else\"}");
    hub->saveRawFile(QStringLiteral("user_claude"), QStringLiteral("{\"model\":\"mine\"}"));
    ASSERT_TRUE(finishRawFilesOperation(*hub, "saveRawFile"));
    EXPECT_EQ(
        hub->rawFileSaveFeedback(),
        QStringLiteral("❌ 저장 실패: 설정 파일이 편집을 시작한 뒤 변경되었습니다. 다시 읽고 변경 사항을 합쳐 주세요."));
    EXPECT_EQ(test::readFile(claudeFile()), "{\"model\":\"someone else\"}");
    hub->loadAllRawFiles();
    ASSERT_TRUE(finishRawFilesOperation(*hub, "loadAllRawFiles"));
    EXPECT_EQ(hub->rawFileSaveFeedback(), std::nullopt);
    hub->saveRawFile(QStringLiteral("user_claude"), QStringLiteral("{\"model\":\"mine\"}"));
    ASSERT_TRUE(finishRawFilesOperation(*hub, "finishRawFileSave"));
    EXPECT_EQ(test::readFile(claudeFile()), "{\"model\":\"mine\"}");
}

} // namespace
} // namespace tavrix::TavrixSettingsHubRawFilesTests
