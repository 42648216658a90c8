#include "app/base/TavrixRuntimeIsolation.hpp"
#include "app/settings/TavrixModelSettingsManager.hpp"
#include "app/support/GuiThreadCalls.hpp"
#include "app/support/ProcessDataRoot.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "support/LeftOutRows.hpp"
#include "support/TestSandbox.hpp"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <gtest/gtest.h>

namespace tavrix::ModelSettingsManagerTests {
namespace {

class ModelSettingsManagerTest : public test::SandboxTest {};

// Waits for the saves asked for so far, then lets their outcomes land.
void waitForSave(TavrixModelSettingsManager& manager) {
    QSignalSpy landed(&manager, &TavrixModelSettingsManager::changed);
    manager.waitForPendingSaves();
    ASSERT_TRUE(landed.count() > 0 || landed.wait(5000));
}

// Lets the read made at construction (on the saver) land.
void settleLoad(TavrixModelSettingsManager& manager) {
    manager.waitForPendingSaves();
    QCoreApplication::processEvents();
}

std::atomic<bool> failedOnGuiThread{true};
void recordFailingThread() { failedOnGuiThread = QThread::currentThread() == qApp->thread(); }

// Without a location the file lies under the process's test data root (read once per process);
// construction loads once.
TEST_F(ModelSettingsManagerTest, DefaultLocationUnderTestRoot) {
    const auto& root = TavrixRuntimeIsolation::testDataRoot();
    ASSERT_TRUE(root.has_value());
    TavrixModelSettingsManager manager;
    settleLoad(manager);
    EXPECT_EQ(manager.settingsPath(), *root / "workspace/projects/tavrix/state/model-settings.json");
    EXPECT_EQ(manager.settingsFeedback(), QString::fromUtf8(ModelSettingsText::notFound.data()));
    EXPECT_EQ(manager.values().skillsDirPath, (test::processDataRoot() / "skills").string());
    EXPECT_EQ(manager.syncStatusMessage(), QStringLiteral("로컬 수동 복사 대기 중"));
}

// Made on the GUI thread, the manager reads its file on its saver: the construction makes no
// system call on this thread, and the file's values show once the read lands. A save asked for
// before then waits for the read, so it never writes the defaults over the file.
TEST_F(ModelSettingsManagerTest, ConstructionReadsTheFileOffTheGuiThread) {
    if (test::leftOutWithoutFaultHook()) return;
    const auto file = sandbox.work() / "model-settings.json";
    {
        TavrixModelSettingsManager writer(file);
        settleLoad(writer);
        writer.setGithubBranch(QStringLiteral("kept"));
        writer.setHalvoLocalBridge(QStringLiteral("4321"));
        writer.saveSettings();
        waitForSave(writer);
    }
    const int before = fault::calls();
    TavrixModelSettingsManager manager(file);
    EXPECT_EQ(fault::calls() - before, 0);
    manager.saveSettings(); // asked for before the read landed
    settleLoad(manager);
    EXPECT_EQ(manager.settingsFeedback().toStdString(), ModelSettingsText::loaded);
    EXPECT_EQ(manager.githubBranch(), QStringLiteral("kept"));
    EXPECT_EQ(manager.halvoLocalBridge(), QStringLiteral("4321"));
    waitForSave(manager);
    TavrixModelSettingsManager restarted(file);
    settleLoad(restarted);
    EXPECT_EQ(restarted.githubBranch(), QStringLiteral("kept"));
    EXPECT_EQ(restarted.halvoLocalBridge(), QStringLiteral("4321"));
}

// Setters only store and notify; the file changes on save, and host observation reports.
TEST_F(ModelSettingsManagerTest, SettersStoreAndOperationsWrite) {
    const auto file = sandbox.work() / "model-settings.json";
    test::writeFile(file, "{}");
    TavrixModelSettingsManager manager(file);
    settleLoad(manager);
    EXPECT_EQ(manager.settingsFeedback().toStdString(), ModelSettingsText::loaded);
    QSignalSpy spy(&manager, &TavrixModelSettingsManager::changed);
    auto values = manager.values();
    values.githubBranch = "dev";
    manager.setValues(values);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(test::readFile(file), "{}");
    manager.saveSettings();
    waitForSave(manager);
    EXPECT_EQ(manager.settingsFeedback().toStdString(), ModelSettingsText::saved);
    EXPECT_NE(test::readFile(file).find("\"branch\":\"dev\""), std::string::npos);

    manager.setHostObservation("codex", true);
    EXPECT_EQ(manager.settingsFeedback().toStdString(), ModelSettingsText::observationSaved);
    EXPECT_TRUE(manager.hostObservationConfigurationValid());
    const int before = spy.count();
    manager.setHostObservation("vim", true);
    EXPECT_EQ(spy.count(), before);
    EXPECT_EQ(manager.settingsFeedback().toStdString(), ModelSettingsText::observationSaved);
}

// Every published key-backed value is its own read-write property: it starts at the key's
// default, a write through the property system stores and notifies, and nothing reaches the
// file until saveSettings, which writes it at its key path.
TEST_F(ModelSettingsManagerTest, EveryKeyIsAPublishedProperty) {
    const auto file = sandbox.work() / "model-settings.json";
    test::writeFile(file, "{}");
    TavrixModelSettingsManager manager(file);
    settleLoad(manager);
    struct Row {
        const char* property;
        QVariant initial;
        QVariant next;
        const char* written;
    };
    const Row rows[] = {
        {"syncDaemonEnabled", true, false, "\"sync_daemon_enabled\":false"},
        {"geminiSyncEnabled", true, false, "\"gemini_sync_enabled\":false"},
        {"claudeSyncEnabled", true, false, "\"claude_sync_enabled\":false"},
        {"universalPromptEnabled", true, false, "\"universal_prompt_enabled\":false"},
        {"syncMode", QStringLiteral("vault_only"), QStringLiteral("custom"), "\"sync_mode\":\"custom\""},
        {"vaultRepoURL", QString(), QStringLiteral("v"), "\"vault_repo_url\":\"v\""},
        {"githubRepoURL", QString::fromUtf8(ModelSettingsText::defaultGitHubRepoURL.data()), QStringLiteral("r"),
         "\"repo_url\":\"r\""},
        {"githubRemoteName", QStringLiteral("origin"), QStringLiteral("up"), "\"remote_name\":\"up\""},
        {"githubBranch", QStringLiteral("main"), QStringLiteral("dev"), "\"branch\":\"dev\""},
        {"githubAutoSync", true, false, "\"auto_sync\":false"},
        {"syncSkills", true, false, "\"sync_skills\":false"},
        {"syncSessions", true, false, "\"sync_sessions\":false"},
        {"syncKnowledge", true, false, "\"sync_knowledge\":false"},
        {"syncLedgers", true, false, "\"sync_ledgers\":false"},
        {"halvoAdapterURL", QString::fromUtf8(ModelSettingsText::defaultHalvoAdapterURL.data()), QStringLiteral("a"),
         "\"adapter_url\":\"a\""},
        {"halvoLocalBridge", QStringLiteral("18780"), QStringLiteral("1"), "\"local_bridge\":\"1\""},
        {"halvoLocalMountPath", manager.halvoLocalMountPath(), QStringLiteral("m"), "\"local_mount_path\":\"m\""},
        {"halvoRemoteFolder", QStringLiteral("LLM-Projects"), QStringLiteral("f"), "\"remote_folder\":\"f\""},
        {"halvoAutoArchive", true, false, "\"auto_archive\":false"},
        {"dictionaryDirPath", QString::fromStdString((test::processDataRoot() / "references").string()),
         QStringLiteral("/d"), "\"dictionary_dir\":\"/d\""},
        {"vosselRAGDirPath", QString::fromStdString((test::processDataRoot() / "knowledge/vossel").string()),
         QStringLiteral("/k"), "\"vossel_rag_dir\":\"/k\""},
        {"skillsDirPath", QString::fromStdString((test::processDataRoot() / "skills").string()), QStringLiteral("/s"),
         "\"skills_dir\":\"/s\""},
        {"sessionLogsDirPath", QString::fromStdString((test::processDataRoot() / "runs").string()),
         QStringLiteral("/r"), "\"session_logs_dir\":\"/r\""},
    };
    QSignalSpy spy(&manager, &TavrixModelSettingsManager::changed);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.property);
        const int index = manager.metaObject()->indexOfProperty(row.property);
        ASSERT_GE(index, 0);
        const auto property = manager.metaObject()->property(index);
        EXPECT_TRUE(property.isWritable());
        EXPECT_TRUE(property.hasNotifySignal());
        EXPECT_EQ(manager.property(row.property), row.initial);
        const int before = spy.count();
        ASSERT_TRUE(manager.setProperty(row.property, row.next));
        EXPECT_EQ(spy.count(), before + 1);
        EXPECT_EQ(manager.property(row.property), row.next);
    }
    EXPECT_EQ(test::readFile(file), "{}");
    manager.saveSettings();
    waitForSave(manager);
    EXPECT_EQ(manager.settingsFeedback().toStdString(), ModelSettingsText::saved);
    const auto saved = test::readFile(file);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.property);
        EXPECT_NE(saved.find(row.written), std::string::npos) << saved;
        EXPECT_EQ(manager.property(row.property), row.next);
    }
}

// A save writes on the manager's worker, never on the GUI thread: saveSettings returns before
// the file is touched, a failing write is made there and reported with the save's own text,
// and saves asked for one after another land in that order.
TEST_F(ModelSettingsManagerTest, SavesRunOffTheGuiThreadInOrder) {
    if (test::leftOutWithoutFaultHook()) return;
    const auto file = sandbox.work() / "model-settings.json";
    test::writeFile(file, "{}");
    TavrixModelSettingsManager manager(file);
    settleLoad(manager);
    {
        const fault::Scope failFirst(1, EIO, &recordFailingThread);
        manager.saveSettings();
        manager.waitForPendingSaves();
        EXPECT_TRUE(fault::fired());
    }
    EXPECT_FALSE(failedOnGuiThread);
    waitForSave(manager);
    EXPECT_TRUE(manager.settingsFeedback().startsWith(QString::fromUtf8(ModelSettingsText::saveFailedPrefix.data())))
        << manager.settingsFeedback().toStdString();
    EXPECT_EQ(test::readFile(file), "{}");

    QSignalSpy spy(&manager, &TavrixModelSettingsManager::changed);
    for (const char* branch : {"one", "two", "three"}) {
        manager.setGithubBranch(QString::fromUtf8(branch));
        manager.saveSettings();
    }
    manager.waitForPendingSaves();
    EXPECT_NE(test::readFile(file).find("\"branch\":\"three\""), std::string::npos);
    ASSERT_TRUE(QTest::qWaitFor([&] { return spy.count() == 6; }, 5000)) << spy.count();
    EXPECT_EQ(manager.settingsFeedback().toStdString(), ModelSettingsText::saved);
    EXPECT_EQ(manager.githubBranch(), QStringLiteral("three"));
}

// An edit made while a save runs is kept, not replaced by the values the save read back.
TEST_F(ModelSettingsManagerTest, EditDuringSaveIsKept) {
    const auto file = sandbox.work() / "model-settings.json";
    test::writeFile(file, "{}");
    TavrixModelSettingsManager manager(file);
    settleLoad(manager);
    manager.setGithubBranch(QStringLiteral("saved"));
    manager.saveSettings();
    manager.setGithubBranch(QStringLiteral("edited"));
    waitForSave(manager);
    EXPECT_EQ(manager.settingsFeedback().toStdString(), ModelSettingsText::saved);
    EXPECT_EQ(manager.githubBranch(), QStringLiteral("edited"));
    EXPECT_NE(test::readFile(file).find("\"branch\":\"saved\""), std::string::npos);
}

// A fresh install has no settings file: the first save makes it (folders included), and a new
// manager on the same path reads the saved values back.
TEST_F(ModelSettingsManagerTest, FirstSaveCreatesTheFileAndSurvivesARestart) {
    const auto file = sandbox.work() / "fresh" / "state" / "model-settings.json";
    {
        TavrixModelSettingsManager manager(file);
        settleLoad(manager);
        EXPECT_EQ(manager.settingsFeedback().toStdString(), ModelSettingsText::notFound);
        manager.setGithubBranch(QStringLiteral("first"));
        manager.setHalvoLocalBridge(QStringLiteral("1234"));
        manager.saveSettings();
        waitForSave(manager);
        EXPECT_EQ(manager.settingsFeedback().toStdString(), ModelSettingsText::saved);
    }
    ASSERT_TRUE(std::filesystem::is_regular_file(file));
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    TavrixModelSettingsManager restarted(file);
    settleLoad(restarted);
    EXPECT_EQ(restarted.settingsFeedback().toStdString(), ModelSettingsText::loaded);
    EXPECT_EQ(restarted.githubBranch(), QStringLiteral("first"));
    EXPECT_EQ(restarted.halvoLocalBridge(), QStringLiteral("1234"));
}

// A reset goes through the same save queue as the saves: a save asked for first cannot land
// after it, so the file ends up holding the defaults; the saves run off the GUI thread, which
// makes no system call for them.
TEST_F(ModelSettingsManagerTest, ResetQueuesBehindEarlierSaves) {
    const auto file = sandbox.work() / "model-settings.json";
    test::writeFile(file, "{}");
    struct Row {
        const char* label;
        void (TavrixModelSettingsManager::*reset)();
        void (*edit)(TavrixModelSettingsManager&);
        const char* defaultText;
    };
    const Row rows[] = {
        {"github", &TavrixModelSettingsManager::resetGitHubDefaults,
         [](TavrixModelSettingsManager& m) { m.setGithubBranch(QStringLiteral("edited")); }, "\"branch\":\"main\""},
        {"halvo", &TavrixModelSettingsManager::resetHalvoDefaults,
         [](TavrixModelSettingsManager& m) { m.setHalvoLocalBridge(QStringLiteral("1")); },
         "\"local_bridge\":\"18780\""},
        {"local directories", &TavrixModelSettingsManager::resetLocalDirectoriesDefaults,
         [](TavrixModelSettingsManager& m) { m.setSkillsDirPath(QStringLiteral("/elsewhere")); }, "skills\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        TavrixModelSettingsManager manager(file);
        settleLoad(manager);
        row.edit(manager);
        const long calls = test::systemCallsDuring([&] {
            manager.saveSettings();
            (manager.*row.reset)();
            QSignalSpy spy(&manager, &TavrixModelSettingsManager::changed);
            EXPECT_TRUE(QTest::qWaitFor([&] { return spy.count() >= 2; }, 30'000)) << spy.count();
        });
        manager.waitForPendingSaves();
        EXPECT_EQ(calls, 0);
        const std::string text = test::readFile(file);
        EXPECT_NE(text.find(row.defaultText), std::string::npos) << text;
        EXPECT_EQ(text.find("edited"), std::string::npos);
        EXPECT_EQ(text.find("/elsewhere"), std::string::npos);
        EXPECT_EQ(text.find("\"local_bridge\":\"1\""), std::string::npos);
        EXPECT_EQ(manager.settingsFeedback().toStdString(), ModelSettingsText::saved);
    }
}

} // namespace
} // namespace tavrix::ModelSettingsManagerTests
