/*
 * Runs the settings manager against real files in a sandbox directory and checks which path it
 * picks by itself and which calls touch the disk. The feedback text shows the outcome of loading,
 * saving and recording a host observation, so it is read right after the call that sets it. A spy
 * on the changed signal tells a value that was merely stored from one that was also written.
 */
#include "settings/TavrixModelSettingsManager.hpp"

#include "support/TestSandbox.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tavrix {
namespace {

class ModelSettingsManagerTest : public test::SandboxTest {};

// Without a location the file lies under the test data root; construction loads once.
TEST_F(ModelSettingsManagerTest, DefaultLocationUnderTestRoot) {
    TavrixModelSettingsManager manager;
    EXPECT_EQ(manager.settingsPath(), sandbox.root() / "workspace/projects/tavrix/state/model-settings.json");
    EXPECT_EQ(manager.settingsFeedback(), QString::fromUtf8(ModelSettingsText::notFound.data()));
    EXPECT_EQ(manager.values().skillsDirPath, (sandbox.dataRoot() / "skills").string());
    EXPECT_EQ(manager.syncStatusMessage(), QStringLiteral("로컬 수동 복사 대기 중"));
}

// Setters only store and notify; the file changes on save, and host observation reports.
TEST_F(ModelSettingsManagerTest, SettersStoreAndOperationsWrite) {
    const auto file = sandbox.work() / "model-settings.json";
    test::writeFile(file, "{}");
    TavrixModelSettingsManager manager(file);
    EXPECT_EQ(manager.settingsFeedback().toStdString(), ModelSettingsText::loaded);
    QSignalSpy spy(&manager, &TavrixModelSettingsManager::changed);
    auto values = manager.values();
    values.githubBranch = "dev";
    manager.setValues(values);
    EXPECT_EQ(spy.count(), 1);
    // Still the two bytes written above, so setValues alone has left the disk untouched.
    EXPECT_EQ(test::readFile(file), "{}");
    manager.saveSettings();
    EXPECT_EQ(manager.settingsFeedback().toStdString(), ModelSettingsText::saved);
    EXPECT_NE(test::readFile(file).find("\"branch\":\"dev\""), std::string::npos);

    manager.setHostObservation("codex", true);
    EXPECT_EQ(manager.settingsFeedback().toStdString(), ModelSettingsText::observationSaved);
    EXPECT_TRUE(manager.hostObservationConfigurationValid());
    // The count is taken here rather than assumed, since the save and the codex observation may
    // have emitted as well.
    const int before = spy.count();
    // This host name is ignored: no signal follows and the feedback of the codex call stays.
    manager.setHostObservation("vim", true);
    EXPECT_EQ(spy.count(), before);
    EXPECT_EQ(manager.settingsFeedback().toStdString(), ModelSettingsText::observationSaved);
}

} // namespace
} // namespace tavrix
