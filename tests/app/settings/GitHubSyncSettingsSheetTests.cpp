// The GitHub and manual-copy sheet: the scope box chosen by the exact mode text, the bundle
// menu following the busy flag, Return saving and closing, the reset keeping the sheet open,
// and the storage page's buttons opening both sheets.
#include "app/settings/GitHubSyncSettingsSheet.hpp"
#include "app/settings/StorageDirectoriesSettingsSheet.hpp"
#include "app/settings/StudioSettingsHubView.hpp"
#include "app/settings/TavrixModelSettingsManager.hpp"
#include "app/settings/UpdateCheckController.hpp"
#include "support/TestSandbox.hpp"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <memory>

namespace tavrix {
namespace {

class GitHubSyncSheetTest : public test::SandboxTest {
  protected:
    GitHubSyncSheetTest() {
        test::writeFile(gitHubSheetSettingsFile(), "{}");
        manager = std::make_unique<TavrixModelSettingsManager>(gitHubSheetSettingsFile());
        manager->waitForPendingSaves(); // the file is read on the saver
        QCoreApplication::processEvents();
        sheet = std::make_unique<GitHubSyncSettingsSheet>(*manager);
    }
    std::filesystem::path gitHubSheetSettingsFile() const { return sandbox.work() / "model-settings.json"; }

    std::unique_ptr<TavrixModelSettingsManager> manager;
    std::unique_ptr<GitHubSyncSettingsSheet> sheet;
};

// Exact, case-sensitive choice of the scope box; both non-vault boxes edit githubRepoURL.
TEST_F(GitHubSyncSheetTest, ScopeBoxFollowsTheModeText) {
    manager->setVaultRepoURL(QStringLiteral("vault-url"));
    manager->setGithubRepoURL(QStringLiteral("repo-url"));
    struct Row {
        const char* mode;
        QString label;
        QString field;
    };
    const QString custom = QStringLiteral("맞춤형 저장소 URL:");
    const Row rows[] = {
        {"", custom, QStringLiteral("repo-url")},
        {"Custom", custom, QStringLiteral("repo-url")},
        {"custom", custom, QStringLiteral("repo-url")},
        {"vault_only", QStringLiteral("나만의 LLM 자산 전용 GitHub 저장소 URL:"), QStringLiteral("vault-url")},
        {"full_workspace", QStringLiteral("Tavrix 전체 개발 작업공간 저장소 URL:"), QStringLiteral("repo-url")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        manager->setSyncMode(QString::fromLatin1(row.mode));
        EXPECT_EQ(sheet->scopeLabel()->text(), row.label);
        EXPECT_EQ(sheet->scopeField()->text(), row.field);
    }
    EXPECT_EQ(sheet->scopeField()->placeholderText().toStdString(), ModelSettingsText::defaultGitHubRepoURL);

    // An edit in the vault box writes the vault address only.
    manager->setSyncMode(QStringLiteral("vault_only"));
    sheet->scopeField()->clear();
    QTest::keyClicks(sheet->scopeField(), QStringLiteral("v2"));
    EXPECT_EQ(manager->vaultRepoURL(), QStringLiteral("v2"));
    EXPECT_EQ(manager->githubRepoURL(), QStringLiteral("repo-url"));
}

// A status wrapping onto several lines makes the sheet taller; the address box keeps its height.
TEST_F(GitHubSyncSheetTest, LongStatusGrowsTheSheet) {
    manager->setSyncMode(QStringLiteral("full_workspace"));
    sheet->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
    const int before = sheet->height();
    QString status;
    for (int i = 0; i < 12; ++i)
        status += QStringLiteral("로컬 묶음 관찰 완료: 1개 파일 · 매니페스트 SHA-256 f52bd6961351d954512a ");
    manager->setSyncStatusMessage(status);
    // The sheet grows when its layout request reaches it, through the event loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->height() > before; }, 30'000));
    EXPECT_GE(sheet->height(), sheet->layout()->totalHeightForWidth(sheet->width()));
    EXPECT_GE(sheet->scopeField()->height(), sheet->scopeField()->minimumSizeHint().height());
}

// The bundle menu reads and enables by the busy flag; the second status line only with a time.
TEST_F(GitHubSyncSheetTest, MenuAndStatusFollowTheManager) {
    auto* lastSync = sheet->findChild<QLabel*>(QStringLiteral("githubSync.lastSyncTime"));
    auto* status = sheet->findChild<QLabel*>(QStringLiteral("githubSync.status"));
    ASSERT_NE(lastSync, nullptr);
    ASSERT_NE(status, nullptr);
    sheet->show();
    EXPECT_EQ(status->text(), QStringLiteral("상태: 로컬 수동 복사 대기 중"));
    EXPECT_FALSE(lastSync->isVisible());
    EXPECT_EQ(sheet->operationsMenu()->text(), QStringLiteral("로컬 묶음 작업"));
    EXPECT_TRUE(sheet->operationsMenu()->isEnabled());
    ASSERT_NE(sheet->operationsMenu()->menu(), nullptr);
    QStringList items;
    for (const QAction* action : sheet->operationsMenu()->menu()->actions())
        items << action->text();
    EXPECT_EQ(items, (QStringList{QStringLiteral("파일을 골라 로컬에 복사"), QStringLiteral("로컬 묶음 검사"),
                                  QStringLiteral("로컬 묶음 가져오기")}));

    manager->setIsSyncing(true);
    manager->setLastSyncTime(QStringLiteral("12:34:56"));
    EXPECT_EQ(sheet->operationsMenu()->text(), QStringLiteral("로컬 작업 진행 중…"));
    EXPECT_FALSE(sheet->operationsMenu()->isEnabled());
    EXPECT_TRUE(lastSync->isVisible());
    EXPECT_EQ(lastSync->text(), QStringLiteral("마지막 검증된 로컬 복사·가져오기 시각: 12:34:56"));
    manager->setIsSyncing(false);
    EXPECT_EQ(sheet->operationsMenu()->text(), QStringLiteral("로컬 묶음 작업"));
    EXPECT_TRUE(sheet->operationsMenu()->isEnabled());
}

// Return presses "저장 및 닫기": the edit is saved, then the sheet closes.
TEST_F(GitHubSyncSheetTest, ReturnSavesThenCloses) {
    sheet->show();
    auto* branch = sheet->findChild<QLineEdit*>(QStringLiteral("githubSync.branch"));
    ASSERT_NE(branch, nullptr);
    branch->clear();
    QTest::keyClicks(branch, QStringLiteral("dev"));
    EXPECT_EQ(test::readFile(gitHubSheetSettingsFile()), "{}");
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    manager->waitForPendingSaves();
    EXPECT_NE(test::readFile(gitHubSheetSettingsFile()).find("\"branch\":\"dev\""), std::string::npos);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
}

// "기본값 복원" resets through the manager and the sheet stays open showing the reset values.
TEST_F(GitHubSyncSheetTest, ResetKeepsTheSheetOpen) {
    sheet->show();
    manager->setSyncMode(QStringLiteral("full_workspace"));
    manager->setGithubRepoURL(QStringLiteral("changed"));
    auto* reset = sheet->findChild<QPushButton*>(QStringLiteral("githubSync.reset"));
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(reset->text(), QStringLiteral("기본값 복원"));
    reset->click();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->scopeField()->text().toStdString(), ModelSettingsText::defaultGitHubRepoURL);
}

// The storage page opens both sheets, window-modal, from buttons titled like them.
TEST_F(GitHubSyncSheetTest, StoragePageOpensBothSheets) {
    class QuietUpdateController final : public UpdateCheckController {
      public:
        [[nodiscard]] QString statusText() const override { return {}; }
        [[nodiscard]] bool isBusy() const override { return false; }
        void checkForUpdatesWithPermissions() override {}
    } controller;
    TavrixSettingsHubManager::Services services;
    services.updateController = &controller;
    TavrixSettingsHubManager hub(TavrixSettingsHubManager::Arguments{}, services);
    StudioSettingsHubView view(hub);
    view.setModelSettings(manager.get());
    hub.setSelectedCategory(TavrixSettingsHubManager::SettingsCategory::storageSovereignty);
    view.show();
    struct Row {
        const char* name;
        const char* title;
    };
    const Row rows[] = {
        {"settings.storageSovereignty.openGitHubSyncSettings", GitHubSyncSettingsSheet::title},
        {"settings.storageSovereignty.openStorageDirectoriesSettings", StorageDirectoriesSettingsSheet::title},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto* button = view.findChild<QPushButton*>(QString::fromLatin1(row.name));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), QString::fromUtf8(row.title));
        button->click();
        QDialog* opened = nullptr;
        for (QDialog* dialog : view.findChildren<QDialog*>()) {
            if (dialog->isVisible() && dialog->windowTitle() == QString::fromUtf8(row.title)) opened = dialog;
        }
        ASSERT_NE(opened, nullptr);
        EXPECT_EQ(opened->windowModality(), Qt::WindowModal);
        opened->close();
    }
}

} // namespace
} // namespace tavrix
