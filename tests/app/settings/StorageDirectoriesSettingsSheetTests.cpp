// The storage directories sheet: each row's existence status for the text in its field, the
// "생성" button, the folder panel's title and confirm text, the default-location placeholders,
// and saving and resetting through the manager.
#include "app/design/TavrixIcons.hpp"
#include "app/settings/StorageDirectoriesSettingsSheet.hpp"
#include "app/settings/TavrixModelSettingsManager.hpp"
#include "app/support/ProcessDataRoot.hpp"
#include "support/TestSandbox.hpp"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace tavrix {
namespace {

class StorageDirectoriesSheetTest : public test::SandboxTest {
  protected:
    StorageDirectoriesSheetTest() {
        test::writeFile(storageSheetSettingsFile(), "{}");
        manager = std::make_unique<TavrixModelSettingsManager>(storageSheetSettingsFile());
        manager->waitForPendingSaves(); // the file is read on the saver
        QCoreApplication::processEvents();
        sheet = std::make_unique<StorageDirectoriesSettingsSheet>(*manager);
    }
    std::filesystem::path storageSheetSettingsFile() const { return sandbox.work() / "model-settings.json"; }
    // Types `text` into the row's field and waits for the answer about it.
    static bool typeAndSettle(DirectoryItemRow* row, const QString& text) {
        row->pathField()->clear();
        QTest::keyClicks(row->pathField(), text);
        return QTest::qWaitFor([row, text] { return row->answeredText() == text; }, 10000);
    }

    std::unique_ptr<TavrixModelSettingsManager> manager;
    std::unique_ptr<StorageDirectoriesSettingsSheet> sheet;
};

// The four rows in order, each with its symbol and the default location as placeholder.
TEST_F(StorageDirectoriesSheetTest, RowsAndPlaceholders) {
    ASSERT_EQ(sheet->rows().size(), 4u);
    const std::pair<const char*, const char*> expected[] = {
        {"1. 사전 및 컨셉맵 (Glossary / Concept Map)", "references"},
        {"2. 로컬 지식 검색 베이스 (Vector DB / Embeddings)", "knowledge/vossel"},
        {"3. 스킬 및 도구 저장소 (Skills Vault & Executable Tools)", "skills"},
        {"4. 대화 세션 기록 및 실행 장부 (Sessions / Transcripts / Ledgers)", "runs"},
    };
    for (std::size_t index = 0; index < 4; ++index) {
        DirectoryItemRow* row = sheet->rows()[index];
        EXPECT_EQ(row->title(), QString::fromUtf8(expected[index].first));
        EXPECT_EQ(row->pathField()->placeholderText(),
                  QString::fromStdString((sandbox.dataRoot() / expected[index].second).string()));
    }
    EXPECT_EQ(sheet->rows()[0]->pathField()->text(), manager->dictionaryDirPath());
    for (const char* symbol : {"books.vertical", "cpu", "wrench.and.screwdriver", "doc.text.magnifyingglass",
                               "checkmark.circle.fill", "exclamationmark.triangle.fill"}) {
        EXPECT_FALSE(TavrixIcons::themeName(QString::fromLatin1(symbol)).isEmpty()) << symbol;
    }
    EXPECT_GE(sheet->minimumWidth(), 680);
    EXPECT_GE(sheet->minimumHeight(), 620);
}

// A regular file or an empty text is no directory; "~/x" naming a folder is; "생성" creates
// missing parents and the row turns to "디렉토리 확인됨".
TEST_F(StorageDirectoriesSheetTest, ExistenceStatusAndCreate) {
    sheet->show();
    DirectoryItemRow* row = sheet->rows()[1];
    const std::filesystem::path file = sandbox.work() / "plain-file";
    test::writeFile(file, "x");
    test::makeDirectory(sandbox.home() / "x");
    const std::filesystem::path missing = sandbox.work() / "deep" / "er" / "folder";
    struct Case {
        QString text;
        bool exists;
    };
    const Case cases[] = {
        {QString::fromStdString(file.string()), false},
        {QStringLiteral("~/x"), true},
        {QString::fromStdString(missing.string()), false},
    };
    for (const Case& current : cases) {
        SCOPED_TRACE(current.text.toStdString());
        ASSERT_TRUE(typeAndSettle(row, current.text));
        EXPECT_EQ(manager->vosselRAGDirPath(), current.text);
        EXPECT_EQ(row->shownExistence(), current.exists);
        EXPECT_EQ(row->statusLabel()->text(),
                  current.exists ? QStringLiteral("디렉토리 확인됨") : QStringLiteral("디렉토리 없음"));
        EXPECT_EQ(row->createButton()->isVisible(), !current.exists);
    }
    EXPECT_EQ(manager->vosselRAGDirPath(), QString::fromStdString(missing.string())); // stored as typed
    row->createButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([row] { return row->shownExistence() == true; }, 10000));
    EXPECT_TRUE(std::filesystem::is_directory(missing));
    EXPECT_EQ(row->statusLabel()->text(), QStringLiteral("디렉토리 확인됨"));
    EXPECT_FALSE(row->createButton()->isVisible());
}

// Row 3's panel carries its title and the confirm text "선택"; a confirmed folder is written, a
// cancelled panel changes nothing.
TEST_F(StorageDirectoriesSheetTest, FolderPanelOfARow) {
    std::vector<DirectoryPanelRequest> requests;
    std::optional<QString> answer = QStringLiteral("/chosen/skills");
    sheet->setDirectoryPanel([&](const DirectoryPanelRequest& request) {
        requests.push_back(request);
        return answer;
    });
    sheet->rows()[2]->chooseButton()->click();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.front().title,
              QStringLiteral("3. 스킬 및 도구 저장소 (Skills Vault & Executable Tools) 폴더 선택"));
    EXPECT_EQ(requests.front().prompt, QStringLiteral("선택"));
    EXPECT_EQ(manager->skillsDirPath(), QStringLiteral("/chosen/skills"));
    EXPECT_EQ(sheet->rows()[2]->pathField()->text(), QStringLiteral("/chosen/skills"));
    answer.reset();
    sheet->rows()[2]->chooseButton()->click();
    EXPECT_EQ(manager->skillsDirPath(), QStringLiteral("/chosen/skills"));
}

// "기본값 복원" resets the paths and stays open; Return saves, then closes.
TEST_F(StorageDirectoriesSheetTest, ResetThenReturnSaves) {
    sheet->show();
    manager->setSkillsDirPath(QStringLiteral("/elsewhere"));
    auto* reset = sheet->findChild<QPushButton*>(QStringLiteral("storageDirectories.reset"));
    ASSERT_NE(reset, nullptr);
    reset->click();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->rows()[2]->pathField()->text(),
              QString::fromStdString((test::processDataRoot() / "skills").string()));
    manager->setSkillsDirPath(QStringLiteral("/typed"));
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    EXPECT_FALSE(sheet->isVisible());
    manager->waitForPendingSaves();
    EXPECT_NE(test::readFile(storageSheetSettingsFile()).find("\"skills_dir\":\"/typed\""), std::string::npos);
}

} // namespace
} // namespace tavrix
