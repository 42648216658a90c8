// The local release check behind the update menu: what each local release manifest makes of the
// status line, how builds and versions are ordered, the persisted toggle, the apply and
// substrate commands, and the menu drawn over it.
#include "app/base/TavrixUserDefaults.hpp"
#include "app/update/AutoUpdateManager.hpp"
#include "app/update/ReleaseManifest.hpp"
#include "app/update/SignedUpdateOrigin.hpp"
#include "support/TestSandbox.hpp"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <fstream>
#include <gtest/gtest.h>

namespace tavrix::AutoUpdateManagerTests {
namespace {

namespace fs = std::filesystem;

struct ManagerFixture {
    test::TestSandbox sandbox;
    TavrixUserDefaults defaults{sandbox.work() / "defaults"};
    nlohmann::json info = nlohmann::json::object();

    [[nodiscard]] fs::path manifest() const { return sandbox.dataRoot() / "updates" / "latest.json"; }
    void write(const std::string& text) const {
        fs::create_directories(manifest().parent_path());
        fs::remove_all(manifest());
        std::ofstream(manifest(), std::ios::binary) << text;
    }
    // A manager whose start-up check has ended.
    std::unique_ptr<AutoUpdateManager> make() {
        const nlohmann::json given = info;
        auto manager = std::make_unique<AutoUpdateManager>(
            AutoUpdateManager::Options{[given] { return given; }, sandbox.dataRoot(), &defaults});
        finish(*manager);
        return manager;
    }
    static void finish(AutoUpdateManager& manager) {
        bool done = false;
        const auto connection = QObject::connect(&manager, &AutoUpdateManager::checkFinished, [&] { done = true; });
        EXPECT_TRUE(test::spinEventsUntil([&] { return done; }));
        QObject::disconnect(connection);
    }
    static void check(AutoUpdateManager& manager) {
        manager.checkForUpdates();
        EXPECT_TRUE(manager.isChecking());
        EXPECT_EQ(manager.updateStatusText(), "릴리즈 매니페스트 확인 중...");
        EXPECT_TRUE(manager.lastCheckedDate());
        finish(manager);
        EXPECT_FALSE(manager.isChecking());
    }
};

// Without version keys and without a manifest the running defaults are the latest.
TEST(AutoUpdateManagerTest, NoManifestNoVersionKeys) {
    ManagerFixture f;
    const auto manager = f.make();
    EXPECT_EQ(manager->currentVersion(), "2.0.0");
    EXPECT_EQ(manager->currentBuild(), "20260923.9");
    EXPECT_EQ(manager->updateStatusText(),
              "현재 빌드 v2.0.0 (20260923.9) · 업데이트 정보가 없어 최신 여부를 확인하지 못했습니다.");
    EXPECT_FALSE(manager->hasUpdateAvailable());
    EXPECT_FALSE(manager->isChecking());
    EXPECT_FALSE(manager->lastCheckedDate()); // the start-up check is not a command
}

// Each manifest against running 2.0.0 (20260923.9): the status line, the flag and what the
// manager keeps of the manifest. Rows run in order over one manager, so a refused manifest
// shows that the earlier values stay.
TEST(AutoUpdateManagerTest, ManifestTable) {
    ManagerFixture f;
    f.info = {{"CFBundleShortVersionString", "2.0.0"}, {"CFBundleVersion", "20260923.9"}};
    const auto manager = f.make();
    struct Row {
        const char* label;
        std::string text;
        std::string status; // a prefix for failures
        bool available;
        std::string availableVersion;
    };
    const std::vector<Row> rows = {
        {"same", R"({"version":"2.0.0","build":"20260923.9"})", "최신 상태: v2.0.0 (20260923.9)", false, "2.0.0"},
        {"older build, later version", R"({"version":"2.1.0","build":"20260101.1","notes":1})",
         "새 버전 발견: v2.1.0 (20260101.1)", true, "2.1.0"},
        {"build a number", R"({"version":"9.0.0","build":20270101})", "매니페스트 파싱 대기", true, "2.1.0"},
        {"array", R"([{"version":"9.0.0","build":"1"}])", "매니페스트 파싱 대기", true, "2.1.0"},
        {"build 10 after 9", R"({"version":"2.0.0","build":"20260923.10"})", "새 버전 발견: v2.0.0 (20260923.10)", true,
         "2.0.0"},
        {"version 2.10.0 after 2.9.0", R"({"version":"2.10.0","build":"20260923.9"})",
         "새 버전 발견: v2.10.0 (20260923.9)", true, "2.10.0"},
        {"older", R"({"version":"1.9.9","build":"20250101.1"})", "최신 상태: v2.0.0 (20260923.9)", false, "1.9.9"},
        {"invalid JSON", R"({"version":)", "매니페스트 확인 실패: ", false, "1.9.9"},
        {"a number", "42", "매니페스트 확인 실패: ", false, "1.9.9"},
        {"too deep", std::string(100, '[') + std::string(100, ']'), "매니페스트 확인 실패: ", false, "1.9.9"},
        {"too large", "\"" + std::string(maximumReleaseManifestBytes, 'x') + "\"", "매니페스트 확인 실패: ", false,
         "1.9.9"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        f.write(row.text);
        ManagerFixture::check(*manager);
        EXPECT_EQ(manager->updateStatusText().substr(0, row.status.size()), row.status);
        EXPECT_EQ(manager->hasUpdateAvailable(), row.available);
        EXPECT_EQ(manager->availableVersion(), row.availableVersion);
    }
    // The parse failure follows the prefix in Korean, with its line and column.
    f.write("{\"version\":");
    ManagerFixture::check(*manager);
    EXPECT_EQ(
        manager->updateStatusText(),
        "매니페스트 확인 실패: JSON 문법 오류: 1번째 줄 12번째 글자 — 내용이 닫히기 전에 끝났습니다. 괄호와 따옴표가 "
        "짝을 이루는지 확인하세요.");
    // A folder or a link at the manifest's place is a failure too, never followed.
    for (const char* label : {"folder", "link"}) {
        SCOPED_TRACE(label);
        fs::remove_all(f.manifest());
        if (std::string(label) == "folder") {
            fs::create_directories(f.manifest());
        } else {
            std::ofstream(f.sandbox.work() / "real.json") << R"({"version":"9.0.0","build":"1"})";
            fs::create_symlink(f.sandbox.work() / "real.json", f.manifest());
        }
        ManagerFixture::check(*manager);
        EXPECT_EQ(manager->updateStatusText().rfind("매니페스트 확인 실패: ", 0), 0u) << manager->updateStatusText();
    }
    fs::remove_all(f.manifest());
    ManagerFixture::check(*manager);
    EXPECT_EQ(manager->updateStatusText(),
              "현재 빌드 v2.0.0 (20260923.9) · 업데이트 정보가 없어 최신 여부를 확인하지 못했습니다.");
}

// Builds compare as dot-separated numbers and versions by SemVer precedence; text that does
// not parse so compares as text.
TEST(AutoUpdateManagerTest, Ordering) {
    for (const auto& [left, right, older] : {std::tuple{"20260923.9", "20260923.10", true},
                                             {"20260923.10", "20260923.9", false},
                                             {"20260923.9", "20260923.9", false},
                                             {"20260923", "20260923.0", false},
                                             {"20260923", "20260923.1", true},
                                             {"0009", "10", true},
                                             {"99999999999999999999999", "100000000000000000000000", true},
                                             {"20260923.9", "20260923.9a", true}}) {
        SCOPED_TRACE(std::string(left) + " < " + right);
        EXPECT_EQ(releaseBuildIsOlder(left, right), older);
    }
    for (const auto& [left, right, older] : {std::tuple{"2.9.0", "2.10.0", true},
                                             {"2.10.0", "2.9.0", false},
                                             {"2.0.0-beta.2", "2.0.0", true},
                                             {"2.0.0", "2.0.0+build.5", false},
                                             {"v2", "v10", false}}) {
        SCOPED_TRACE(std::string(left) + " < " + right);
        EXPECT_EQ(releaseVersionIsOlder(left, right), older);
    }
}

// "TAVRIXAutoCheckEnabled" false: the start-up check still runs and the toggle shows false; a
// change is written to the user defaults.
TEST(AutoUpdateManagerTest, AutomaticCheckToggle) {
    ManagerFixture f;
    f.defaults.setBool(AutoUpdateManager::automaticCheckKey, false);
    const auto manager = f.make();
    EXPECT_FALSE(manager->automaticCheckEnabled());
    EXPECT_EQ(manager->updateStatusText(),
              "현재 빌드 v2.0.0 (20260923.9) · 업데이트 정보가 없어 최신 여부를 확인하지 못했습니다.");
    manager->setAutomaticCheckEnabled(true);
    EXPECT_TRUE(manager->automaticCheckEnabled());
    manager->waitForWorker();
    f.defaults.flush();
    EXPECT_EQ(TavrixUserDefaults(f.sandbox.work() / "defaults").boolean(AutoUpdateManager::automaticCheckKey), true);
    ManagerFixture absent;
    EXPECT_TRUE(absent.make()->automaticCheckEnabled());
}

// Apply clears the flag and points to the signed path; the next check sets it again. The
// substrate command only says it rebuilds nothing.
TEST(AutoUpdateManagerTest, ApplyAndSubstrateCommands) {
    ManagerFixture f;
    f.write(R"({"version":"3.0.0","build":"20270101.1"})");
    const auto manager = f.make();
    ASSERT_TRUE(manager->hasUpdateAvailable());
    EXPECT_EQ(manager->availableBuild(), "20270101.1");
    manager->applyAtomicUpdate();
    EXPECT_FALSE(manager->hasUpdateAvailable());
    EXPECT_EQ(manager->updateStatusText(),
              "서명된 업데이트는 '업데이트 확인…'에서 확인해 주세요. 이 메뉴는 직접 설치하지 않습니다.");
    ManagerFixture::check(*manager);
    EXPECT_TRUE(manager->hasUpdateAvailable());
    manager->syncAndRebuildLocalSubstrate();
    EXPECT_EQ(manager->updateStatusText(), "설치된 Tavrix 앱은 개발 checkout을 재빌드하지 않습니다.");
    EXPECT_EQ(test::readFile(f.manifest()), R"({"version":"3.0.0","build":"20270101.1"})"); // never written
}

// The "업데이트" menu over the manager shows the version line and the status line, and the
// apply item while a newer release is announced.
TEST(AutoUpdateManagerTest, UpdateMenu) {
    ManagerFixture f;
    f.write(R"({"version":"3.0.0","build":"20270101.1"})");
    std::shared_ptr<AutoUpdateManager> manager = f.make();
    QMenuBar bar;
    QMenu* menu = ServerUpdateCommands::install(bar, manager);
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << action->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("버전: 2.0.0 (20260923.9)"))) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("상태: 새 버전 발견: v3.0.0 (20270101.1)")));
    EXPECT_TRUE(texts.contains(QStringLiteral("⚡ 새 버전 원자적 교체 및 적용 (v3.0.0)")));
}

} // namespace
} // namespace tavrix::AutoUpdateManagerTests
