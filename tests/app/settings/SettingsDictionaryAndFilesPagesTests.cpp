// The agent dictionary and raw configuration file pages of the settings window, driven through
// their controls: the drift switch that asks the hub instead of setting the property, the check
// and its result line, the file picker and editor, "저장" only for JSON files, and the result
// line's colours.
#include "app/design/TavrixDesign.hpp"
#include "app/kit/StudioPathLabel.hpp"
#include "app/settings/AgentDictionarySettingsSection.hpp"
#include "app/settings/PhysicalFilesSettingsSection.hpp"
#include "app/settings/UpdateCheckController.hpp"
#include "support/TestSandbox.hpp"
#include "support/dictionary/DictionaryFixtures.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace tavrix::SettingsDictionaryAndFilesPagesTests {
namespace {

namespace fs = std::filesystem;

class PagesHubController final : public UpdateCheckController {
  public:
    [[nodiscard]] QString statusText() const override { return {}; }
    [[nodiscard]] bool isBusy() const override { return false; }
    void checkForUpdatesWithPermissions() override {}
};

class SettingsPagesTest : public test::SandboxTest {
  protected:
    fs::path hostHome() const { return test::makeDirectory(sandbox.work() / "host"); }
    fs::path claudeFile() const { return test::makeDirectory(hostHome() / ".claude") / "settings.json"; }
    fs::path ledgerFile() const {
        return test::makeDirectory(sandbox.work() / "ledger") / "agent-dictionary-ledger.json";
    }

    void SetUp() override {
        test::writeJSON(sandbox.work() / "agent-dictionary.json", test::standardCanonical());
        test::writeFile(claudeFile(), "{\"model\":\"m\"}");
        TavrixSettingsHubManager::Arguments arguments;
        arguments.hostHome = hostHome();
        arguments.modelSettingsURL = test::makeDirectory(sandbox.work() / "project/state") / "model-settings.json";
        arguments.dictionaryCanonicalURL = sandbox.work() / "agent-dictionary.json";
        arguments.dictionaryLedgerURL = ledgerFile();
        TavrixSettingsHubManager::Services services;
        services.updateController = &controller;
        hub = std::make_unique<TavrixSettingsHubManager>(std::move(arguments), std::move(services));
        ASSERT_TRUE(finishPageOperation("refreshOpenAIConnectionStatus"));
    }

    bool finishPageOperation(const QString& name) {
        QSignalSpy finished(hub.get(), &TavrixSettingsHubManager::operationFinished);
        while (finished.wait(5000)) {
            for (const auto& arguments : finished) {
                if (arguments.front().toString() == name) return true;
            }
        }
        return false;
    }

    template <class T>
    T* pageControl(QWidget& page, const char* name) {
        auto* control = page.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }

    PagesHubController controller;
    std::unique_ptr<TavrixSettingsHubManager> hub;
};

// The counts show, a click on the switch goes to the ledger and the box shows what it holds,
// and "검사" fills the result line.
TEST_F(SettingsPagesTest, DictionaryPage) {
    AgentDictionarySettingsSection page(*hub);
    EXPECT_EQ(pageControl<QLabel>(page, "settings.agentDictionary.customDictionaryEntriesCount")->text(), "2");
    EXPECT_EQ(pageControl<QLabel>(page, "settings.agentDictionary.canonicalDictionaryEntriesCount")->text(), "2");
    EXPECT_EQ(pageControl<QLabel>(page, "settings.agentDictionary.dictionaryFeedback")->text(),
              "사전 2개를 같은 정본에서 읽었습니다.");

    auto* drift = pageControl<QCheckBox>(page, "settings.agentDictionary.semanticDriftDetectionActive");
    ASSERT_TRUE(drift->isChecked());
    test::makeDirectory(ledgerFile().string() + ".lock"); // the ledger cannot be written
    drift->click();
    EXPECT_TRUE(drift->isChecked()); // the property decides, not the click
    EXPECT_TRUE(hub->semanticDriftDetectionActive());
    ASSERT_TRUE(finishPageOperation("setSemanticDriftDetectionActive"));
    EXPECT_TRUE(drift->isChecked());
    fs::remove(ledgerFile().string() + ".lock");
    drift->click();
    ASSERT_TRUE(finishPageOperation("setSemanticDriftDetectionActive"));
    EXPECT_FALSE(hub->semanticDriftDetectionActive());
    EXPECT_FALSE(drift->isChecked());

    pageControl<QPlainTextEdit>(page, "settings.agentDictionary.dictionaryDefinitionInput")->setPlainText("agent is x");
    EXPECT_EQ(hub->dictionaryDefinitionInput(), "agent is x");
    pageControl<QPushButton>(page, "settings.agentDictionary.checkDictionaryDefinition")->click();
    ASSERT_TRUE(finishPageOperation("checkDictionaryDefinition"));
    EXPECT_EQ(pageControl<QLabel>(page, "settings.agentDictionary.dictionaryConflictResult")->text(), "검사 꺼짐");
}

// The picker sets the selection, the editor shows the chosen file, "저장" is only for an edit of
// a JSON file (a TOML file says why it is read-only), and a failure line is drawn in the failure
// colour, in Korean with its line and column.
TEST_F(SettingsPagesTest, FilesPage) {
    PhysicalFilesSettingsSection page(*hub);
    auto* picker = pageControl<QComboBox>(page, "settings.physicalFiles.selectedConfigFileId");
    auto* editor = pageControl<QPlainTextEdit>(page, "settings.physicalFiles.rawConfigFileContents");
    auto* save = pageControl<QPushButton>(page, "settings.physicalFiles.saveRawFile");
    auto* feedback = pageControl<StudioPathLabel>(page, "settings.physicalFiles.rawFileSaveFeedback");
    ASSERT_EQ(picker->count(), 7);
    EXPECT_EQ(picker->currentText(), "OpenAI Codex (~/.codex/config.toml)");
    EXPECT_FALSE(save->isEnabled());
    EXPECT_TRUE(editor->isReadOnly());
    auto* note = pageControl<QLabel>(page, "settings.physicalFiles.readOnlyNote");
    EXPECT_TRUE(note->isVisibleTo(&page));
    EXPECT_TRUE(note->text().startsWith("읽기 전용: TOML 파일은 ")) << note->text().toStdString();

    const int claude = picker->findData(QStringLiteral("user_claude"));
    ASSERT_GE(claude, 0);
    picker->setCurrentIndex(claude);
    Q_EMIT picker->activated(claude);
    EXPECT_EQ(hub->selectedConfigFileId(), "user_claude");
    ASSERT_TRUE(finishPageOperation("loadAllRawFiles"));
    EXPECT_EQ(editor->toPlainText(), "{\"model\":\"m\"}");
    EXPECT_FALSE(save->isEnabled()) << "nothing is edited yet";
    EXPECT_FALSE(editor->isReadOnly());
    EXPECT_FALSE(note->isVisibleTo(&page));

    editor->setPlainText("{\n  \"model\": \"m\",\n}");
    EXPECT_TRUE(save->isEnabled());
    save->click();
    ASSERT_TRUE(finishPageOperation("saveRawFile"));
    EXPECT_EQ(feedback->wholeText(),
              "❌ 저장 실패: JSON 문법 오류: 3번째 줄 1번째 글자 — 키는 큰따옴표로 묶은 문자열이어야 합니다.");

    editor->setPlainText("[1]");
    save->click();
    ASSERT_TRUE(finishPageOperation("saveRawFile"));
    EXPECT_TRUE(feedback->wholeText().startsWith("❌ 저장 실패: "));
    EXPECT_EQ(feedback->palette().color(QPalette::WindowText), TavrixDesign::Palette::criticalText());
    EXPECT_EQ(test::readFile(claudeFile()), "{\"model\":\"m\"}");

    editor->setPlainText("{\"model\":\"n\"}");
    save->click();
    ASSERT_TRUE(finishPageOperation("finishRawFileSave"));
    EXPECT_EQ(feedback->wholeText(), "✓ settings.json JSON을 백업하고 저장한 뒤 다시 확인했습니다.");
    EXPECT_EQ(feedback->palette().color(QPalette::WindowText), TavrixDesign::Palette::textSecondary());
    EXPECT_EQ(test::readFile(claudeFile()), "{\"model\":\"n\"}");
    EXPECT_EQ(editor->toPlainText(), "{\"model\":\"n\"}");

    hub->setSelectedConfigFileId(QStringLiteral("extend_codex"));
    EXPECT_EQ(picker->currentData().toString(), "extend_codex");
    EXPECT_FALSE(save->isEnabled());
}

// Saving writes back the loaded bytes with only the edited line changed: CR LF endings and a
// no-break space on the other lines stay as they were; with nothing edited there is no save.
TEST_F(SettingsPagesTest, FilesPageSavesOnlyTheEditedLine) {
    const std::string before = "{\r\n  \"name\": \"a\u00a0b\",\r\n  \"x\": 1\r\n}\r\n";
    test::writeFile(claudeFile(), before);
    hub->loadAllRawFiles();
    ASSERT_TRUE(finishPageOperation("loadAllRawFiles"));
    PhysicalFilesSettingsSection page(*hub);
    hub->setSelectedConfigFileId(QStringLiteral("user_claude"));
    auto* editor = pageControl<QPlainTextEdit>(page, "settings.physicalFiles.rawConfigFileContents");
    auto* save = pageControl<QPushButton>(page, "settings.physicalFiles.saveRawFile");
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(page.hasUnsavedEdits());

    // "1" on the third line becomes "2", typed where it stands.
    QTextCursor cursor(editor->document()->findBlockByNumber(2));
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.deletePreviousChar();
    cursor.insertText(QStringLiteral("2"));
    ASSERT_TRUE(save->isEnabled());
    save->click();
    ASSERT_TRUE(finishPageOperation("finishRawFileSave"));
    EXPECT_EQ(test::readFile(claudeFile()), "{\r\n  \"name\": \"a\u00a0b\",\r\n  \"x\": 2\r\n}\r\n");
    EXPECT_FALSE(save->isEnabled()) << "saved: nothing is edited any more";

    // A new line typed after the second one ends as the file's lines do.
    cursor = QTextCursor(editor->document()->findBlockByNumber(1));
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.insertText(QStringLiteral("\n  \"y\": 3,"));
    save->click();
    ASSERT_TRUE(finishPageOperation("finishRawFileSave"));
    EXPECT_EQ(test::readFile(claudeFile()), "{\r\n  \"name\": \"a\u00a0b\",\r\n  \"y\": 3,\r\n  \"x\": 2\r\n}\r\n");
}

// A file made after the hub started shows when the editor page comes on screen: the page reads the
// files as it opens (busy meanwhile) and shows the file's bytes. A save's success line stays until
// the person's next edit; an edit not saved yet stays when the page comes on screen again.
TEST_F(SettingsPagesTest, FilesPageReadsTheFilesWhenItOpens) {
    const fs::path gemini = test::makeDirectory(hostHome() / ".gemini") / "settings.json";
    EXPECT_FALSE(hub->rawConfigFileContents().contains(QStringLiteral("user_gemini")));
    PhysicalFilesSettingsSection page(*hub);
    auto* editor = pageControl<QPlainTextEdit>(page, "settings.physicalFiles.rawConfigFileContents");
    auto* feedback = pageControl<StudioPathLabel>(page, "settings.physicalFiles.rawFileSaveFeedback");
    // The line that the chosen file is missing follows the picker: it names the file chosen now,
    // and goes when that file exists.
    auto* picker = pageControl<QComboBox>(page, "settings.physicalFiles.selectedConfigFileId");
    hub->setRawFileSaveFeedback(QStringLiteral("아직 이 파일이 없습니다: /elsewhere/config.toml"));
    const auto choose = [picker](const char* id) {
        const int index = picker->findData(QString::fromLatin1(id));
        picker->setCurrentIndex(index);
        Q_EMIT picker->activated(index);
    };
    const QString missing = QStringLiteral("아직 이 파일이 없습니다: ") +
                            QString::fromStdString((hostHome() / ".gemini" / "settings.json").string());
    // Picking a file reads the files again; the line is right at once and after the read.
    choose("user_gemini");
    EXPECT_EQ(feedback->wholeText(), missing);
    ASSERT_TRUE(finishPageOperation("loadAllRawFiles"));
    EXPECT_EQ(feedback->wholeText(), missing);
    choose("user_claude");
    EXPECT_EQ(hub->rawFileSaveFeedback(), std::nullopt);
    ASSERT_TRUE(finishPageOperation("loadAllRawFiles"));
    choose("user_gemini");
    ASSERT_TRUE(finishPageOperation("loadAllRawFiles"));
    auto* reading = pageControl<QLabel>(page, "settings.physicalFiles.reading");
    test::writeFile(gemini, "{\"made\":\"later\"}");
    page.show();
    EXPECT_TRUE(page.isReading());
    EXPECT_FALSE(editor->isEnabled());
    EXPECT_TRUE(reading->isVisibleTo(&page));
    ASSERT_TRUE(finishPageOperation("loadAllRawFiles"));
    EXPECT_FALSE(page.isReading());
    EXPECT_TRUE(editor->isEnabled());
    EXPECT_FALSE(reading->isVisibleTo(&page));
    EXPECT_EQ(editor->toPlainText(), "{\"made\":\"later\"}");
    EXPECT_FALSE(feedback->wholeText().startsWith(QStringLiteral("아직 이 파일이 없습니다")))
        << feedback->wholeText().toStdString();

    editor->setPlainText("{\"made\":\"now\"}");
    pageControl<QPushButton>(page, "settings.physicalFiles.saveRawFile")->click();
    ASSERT_TRUE(finishPageOperation("finishRawFileSave"));
    const QString saved = QStringLiteral("✓ settings.json JSON을 백업하고 저장한 뒤 다시 확인했습니다.");
    QCoreApplication::processEvents();
    EXPECT_EQ(feedback->wholeText(), saved);
    EXPECT_EQ(test::readFile(gemini), "{\"made\":\"now\"}");
    editor->moveCursor(QTextCursor::End);
    editor->insertPlainText(QStringLiteral(" "));
    EXPECT_EQ(hub->rawFileSaveFeedback(), std::nullopt);
    EXPECT_TRUE(page.hasUnsavedEdits());

    page.hide();
    page.show();
    EXPECT_FALSE(page.isReading());
    EXPECT_EQ(editor->toPlainText(), "{\"made\":\"now\"} ");
}

// A line holding a frame mark (U+FDD0 or U+FDD1, which the editor's document takes as a block
// break) is written back with its mark when another line is edited: only the edited line's
// bytes change.
TEST_F(SettingsPagesTest, FilesPageKeepsFrameMarksOfUneditedLines) {
    for (const char* mark : {"\xEF\xB7\x90", "\xEF\xB7\x91"}) {
        SCOPED_TRACE(mark);
        const std::string before = std::string("{\"a\":\"x") + mark + "y\",\r\n\"b\":1}";
        test::writeFile(claudeFile(), before);
        hub->loadAllRawFiles();
        ASSERT_TRUE(finishPageOperation("loadAllRawFiles"));
        PhysicalFilesSettingsSection page(*hub);
        hub->setSelectedConfigFileId(QStringLiteral("user_claude"));
        auto* editor = pageControl<QPlainTextEdit>(page, "settings.physicalFiles.rawConfigFileContents");
        auto* save = pageControl<QPushButton>(page, "settings.physicalFiles.saveRawFile");
        // The document takes the mark as a block break: three blocks for the file's two lines.
        EXPECT_EQ(editor->document()->blockCount(), 3);

        // "1" on the last line becomes "2", typed where it stands.
        QTextCursor cursor(editor->document()->lastBlock());
        cursor.movePosition(QTextCursor::EndOfBlock);
        cursor.movePosition(QTextCursor::Left);
        cursor.deletePreviousChar();
        cursor.insertText(QStringLiteral("2"));
        ASSERT_TRUE(save->isEnabled());
        save->click();
        ASSERT_TRUE(finishPageOperation("finishRawFileSave"));
        EXPECT_EQ(test::readFile(claudeFile()), std::string("{\"a\":\"x") + mark + "y\",\r\n\"b\":2}");
    }
}

// A line the editor shows as two blocks because it holds a mark (U+FDD0, U+FDD1 or U+2029) keeps
// that mark when the person edits it, before the mark or after it: only the typed character
// changes in the file.
TEST_F(SettingsPagesTest, FilesPageKeepsTheMarkInsideTheEditedLine) {
    struct Row {
        const char* label;
        const char* mark;
        int block;        // the block edited
        const char* from; // its text before the edit
        const char* to;   // and after it
    };
    const Row rows[] = {
        {"U+FDD0, before it", "\xEF\xB7\x90", 0, "{\"a\":\"x", "{\"a\":\"z"},
        {"U+FDD0, after it", "\xEF\xB7\x90", 1, "y\",", "w\","},
        {"U+FDD1, before it", "\xEF\xB7\x91", 0, "{\"a\":\"x", "{\"a\":\"z"},
        {"U+FDD1, after it", "\xEF\xB7\x91", 1, "y\",", "w\","},
        {"U+2029, before it", "\xE2\x80\xA9", 0, "{\"a\":\"x", "{\"a\":\"z"},
        {"U+2029, after it", "\xE2\x80\xA9", 1, "y\",", "w\","},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const std::string before = std::string("{\"a\":\"x") + row.mark + "y\",\r\n\"b\":1}";
        test::writeFile(claudeFile(), before);
        hub->loadAllRawFiles();
        ASSERT_TRUE(finishPageOperation("loadAllRawFiles"));
        PhysicalFilesSettingsSection page(*hub);
        hub->setSelectedConfigFileId(QStringLiteral("user_claude"));
        auto* editor = pageControl<QPlainTextEdit>(page, "settings.physicalFiles.rawConfigFileContents");
        ASSERT_EQ(editor->document()->blockCount(), 3);
        const QTextBlock block = editor->document()->findBlockByNumber(row.block);
        ASSERT_EQ(block.text(), QString::fromUtf8(row.from));
        QTextCursor cursor(block);
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        cursor.insertText(QString::fromUtf8(row.to));
        auto* save = pageControl<QPushButton>(page, "settings.physicalFiles.saveRawFile");
        ASSERT_TRUE(save->isEnabled());
        save->click();
        ASSERT_TRUE(finishPageOperation("finishRawFileSave"));
        std::string after = before;
        const std::string from = row.from;
        after.replace(after.find(from), from.size(), row.to);
        EXPECT_EQ(test::readFile(claudeFile()), after);
    }
}

// Picking another file shows it as it is on disk now, not as it was read when the page opened.
TEST_F(SettingsPagesTest, FilesPageShowsThePickedFileAsItIsNow) {
    PhysicalFilesSettingsSection page(*hub);
    auto* picker = pageControl<QComboBox>(page, "settings.physicalFiles.selectedConfigFileId");
    auto* editor = pageControl<QPlainTextEdit>(page, "settings.physicalFiles.rawConfigFileContents");
    ASSERT_EQ(hub->rawConfigFileContents().value(QStringLiteral("user_claude")), "{\"model\":\"m\"}");
    test::writeFile(claudeFile(), "{\"model\":\"changed since\"}");
    const int claude = picker->findData(QStringLiteral("user_claude"));
    picker->setCurrentIndex(claude);
    Q_EMIT picker->activated(claude);
    EXPECT_TRUE(page.isReading());
    EXPECT_FALSE(editor->isEnabled());
    ASSERT_TRUE(finishPageOperation("loadAllRawFiles"));
    EXPECT_FALSE(page.isReading());
    EXPECT_EQ(editor->toPlainText(), "{\"model\":\"changed since\"}");
    EXPECT_FALSE(page.hasUnsavedEdits());
}

} // namespace
} // namespace tavrix::SettingsDictionaryAndFilesPagesTests
