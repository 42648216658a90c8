// What a settings page shows as changed is kept: for every page a row changes a value through the
// page's own control, saves it as the page offers (its "저장", or the save a change makes by
// itself), and a new hub over the same data root and defaults (the next start) shows the value
// again. The table is checked against the category list, so a page without a row fails, and
// against the page's controls, so a control that edits something no row accounts for fails.
// Leaving a page that shows an unsaved value asks first.
#include "app/background/TavrixBackgroundProcessManager.hpp"
#include "app/base/TavrixUserDefaults.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/kit/QuitBound.hpp"
#include "app/kit/StudioPathLabel.hpp"
#include "app/settings/AiServicesSettingsSection.hpp"
#include "app/settings/StudioSettingsHubView.hpp"
#include "app/settings/TavrixModelSettingsManager.hpp"
#include "app/settings/TavrixSettingsHubManager.hpp"
#include "app/settings/UpdateCheckController.hpp"
#include "app/support/StudioViewFixture.hpp"
#include "support/TestSandbox.hpp"
#include "support/dictionary/DictionaryFixtures.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <set>

namespace tavrix::SettingsPagesKeepTheirValuesTests {
namespace {

namespace fs = std::filesystem;
using Category = TavrixSettingsHubManager::SettingsCategory;
using Hub = TavrixSettingsHubManager;

QString viewText(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

class QuietUpdates final : public UpdateCheckController {
  public:
    [[nodiscard]] QString statusText() const override { return {}; }
    [[nodiscard]] bool isBusy() const override { return false; }
    void checkForUpdatesWithPermissions() override {}
};

class SettingsPagesKeepTest : public test::SandboxTest {
  public:
    fs::path hostHome() const { return test::makeDirectory(sandbox.work() / "host"); }
    fs::path modelSettingsFile() const {
        return test::makeDirectory(sandbox.work() / "project/state") / "model-settings.json";
    }

    void SetUp() override {
        test::writeJSON(sandbox.work() / "agent-dictionary.json", test::standardCanonical());
        test::writeFile(modelSettingsFile(), "{}\n");
        test::writeFile(test::makeDirectory(hostHome() / ".claude") / "settings.json", "{}");
        test::writeFile(test::makeDirectory(hostHome() / ".gemini") / "settings.json", "{}");
        start();
    }
    void TearDown() override {
        view.reset();
        hub.reset();
        releaseWrite();
    }

    // A hub and its view as the application starts them, over the sandbox's files. A job the old
    // hub's worker still runs (handed over when the hub goes) writes through the old defaults:
    // they go, writing what they hold, only once it has ended, and the new ones read the file then.
    void start() {
        view.reset();
        hub.reset();
        ASSERT_TRUE(QTest::qWaitFor([] { return QuitBound::handedOverRunning() == 0; }, 30000));
        defaults.reset();
        defaults = std::make_unique<TavrixUserDefaults>(sandbox.work() / "config", [this] { atWriteStart(); });
        Hub::Arguments arguments;
        arguments.hostHome = hostHome();
        arguments.modelSettingsURL = modelSettingsFile();
        arguments.dictionaryCanonicalURL = sandbox.work() / "agent-dictionary.json";
        arguments.dictionaryLedgerURL = test::makeDirectory(sandbox.work() / "ledger") / "ledger.json";
        Hub::Services services;
        services.updateController = &updates;
        services.defaults = defaults.get();
        hub = std::make_unique<Hub>(std::move(arguments), std::move(services));
        ASSERT_TRUE(finish("refreshOpenAIConnectionStatus"));
        StudioSettingsHubView::Options pages;
        pages.backgroundManager = &processes;
        view = std::make_unique<StudioSettingsHubView>(*hub, pages);
        view->resize(1100, 760);
        view->show();
        ASSERT_TRUE(finish("loadAntigravitySettings")); // the view's own reload on opening
    }

    bool finish(const QString& name) {
        QSignalSpy finished(hub.get(), &Hub::operationFinished);
        qsizetype seen = 0;
        while (finished.wait(5000)) {
            for (; seen < finished.size(); ++seen) {
                if (finished.at(seen).front().toString() == name) return true;
            }
        }
        return false;
    }
    void show(Category category) {
        hub->setSelectedCategory(category);
        QCoreApplication::processEvents();
    }
    // Shows the page; the raw file page reads its files as it comes on screen.
    bool open(Category category) {
        hub->setSelectedCategory(category);
        if (category == Category::physicalFiles) return finish("loadAllRawFiles");
        QCoreApplication::processEvents();
        return true;
    }
    template <class T = QWidget>
    T* control(const QString& name) const {
        auto* found = view->currentPage()->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    void press(const QString& name) {
        auto* button = control<QAbstractButton>(name);
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isEnabled()) << name.toStdString() << " is not offered";
        button->click();
    }
    static QMessageBox* question() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget);
                box && box->isVisible() && box->objectName() == StudioSettingsHubView::unsavedConfirmIdentifier)
                return box;
        }
        for (QWidget* widget : QApplication::allWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget);
                box && box->isVisible() && box->objectName() == StudioSettingsHubView::unsavedConfirmIdentifier)
                return box;
        }
        return nullptr;
    }
    static void answer(QMessageBox* box, const QString& title) {
        for (auto* button : box->buttons()) {
            if (button->text() == title) {
                button->click();
                QCoreApplication::processEvents();
                return;
            }
        }
        ADD_FAILURE() << "no button " << title.toStdString();
    }

    // The defaults' writer lets `writes` writes start and holds the next one at its start until
    // releaseWrite() (or, so that a test that never lets go still ends, for at most a minute).
    void holdWriteAfter(int writes) {
        const std::lock_guard lock(writeHold_.mutex);
        writeHold_.startsLeft = writes;
        writeHold_.released = false;
    }
    void releaseWrite() {
        const std::lock_guard lock(writeHold_.mutex);
        writeHold_.released = true;
        writeHold_.changed.notify_all();
    }
    void atWriteStart() {
        std::unique_lock lock(writeHold_.mutex);
        if (writeHold_.startsLeft < 0) return;
        if (writeHold_.startsLeft-- > 0) return;
        (void)writeHold_.changed.wait_for(lock, std::chrono::minutes(1), [this] { return writeHold_.released; });
    }
    // Whether the defaults' file holds the visual director's contrast ratio and masking switch.
    bool defaultsFileHolds(const std::string& ratio, bool masking) const {
        const TavrixUserDefaults onDisk(sandbox.work() / "config");
        return onDisk.string(Hub::minWcagContrastRatioKey) == ratio &&
               onDisk.boolean(Hub::labelMaskingGateKey) == masking;
    }

    struct WriteHold {
        std::mutex mutex;
        std::condition_variable changed;
        int startsLeft = -1; // below zero: nothing is held
        bool released = false;
    } writeHold_;
    QuietUpdates updates;
    TavrixBackgroundProcessManager processes{test::quietBackgroundProcesses()};
    std::unique_ptr<TavrixUserDefaults> defaults;
    std::unique_ptr<Hub> hub;
    std::unique_ptr<StudioSettingsHubView> view;
};

// The controls a page binds: every enabled, editable control named "settings.…" on it.
std::set<QString> editableControls(QWidget& page) {
    std::set<QString> names;
    for (QWidget* widget : page.findChildren<QWidget*>()) {
        const QString name = widget->objectName();
        if (!name.startsWith(QStringLiteral("settings.")) || !widget->isEnabled()) continue;
        // A disclosure opens details; it edits nothing.
        if (name.endsWith(QStringLiteral(".details"))) continue;
        const auto* field = qobject_cast<QLineEdit*>(widget);
        const auto* text = qobject_cast<QPlainTextEdit*>(widget);
        const auto* button = qobject_cast<QAbstractButton*>(widget);
        if ((field && !field->isReadOnly()) || (text && !text->isReadOnly()) || qobject_cast<QComboBox*>(widget) ||
            qobject_cast<QDoubleSpinBox*>(widget) ||
            (button && button->isCheckable() && !name.startsWith("settings.category.")))
            names.insert(name);
    }
    return names;
}

struct Row {
    Category category;
    // The controls whose values the page keeps, and those that only feed an action or choose
    // what is shown (nothing to keep).
    std::set<QString> kept;
    std::set<QString> notSettings;
    // Changes one value through the page and saves it as the page offers; the name of the hub's
    // operation that writes it last (empty: written at once).
    std::function<QString(SettingsPagesKeepTest&)> changeAndSave;
    // After the restart: the value is shown again.
    std::function<void(SettingsPagesKeepTest&)> expectKept;
};

// Every page, changed, saved as it offers and started again: the value is kept; every control
// that edits something on a page is one that the page keeps (or plainly not a setting).
TEST_F(SettingsPagesKeepTest, EveryPageKeepsWhatItShowsChanged) {
    const QString syncFolder = QString::fromStdString((sandbox.work() / "elsewhere/sync").string());
    const QString knowledgeFolder = QString::fromStdString((sandbox.work() / "elsewhere/knowledge").string());
    const std::vector<Row> rows = {
        {Category::aiServices,
         {"settings.aiServices.claudeModel", "settings.aiServices.geminiAuthType", "settings.aiServices.chatGptModel"},
         // The privacy page below keeps its own choices (its own tests); these feed its actions.
         {},
         [](SettingsPagesKeepTest& t) {
             t.control<QComboBox>("settings.aiServices.claudeModel")->setCurrentText("claude-kept");
             t.press("settings.aiServices.saveClaudeModel");
             return QStringLiteral("saveClaudeModel");
         },
         [](SettingsPagesKeepTest& t) {
             EXPECT_EQ(t.control<QComboBox>("settings.aiServices.claudeModel")->currentText(), "claude-kept");
         }},
        {Category::physicalFiles,
         {"settings.physicalFiles.rawConfigFileContents"},
         {"settings.physicalFiles.selectedConfigFileId"}, // which file is shown
         [](SettingsPagesKeepTest& t) {
             t.hub->setSelectedConfigFileId("user_gemini");
             t.control<QPlainTextEdit>("settings.physicalFiles.rawConfigFileContents")
                 ->setPlainText("{\"security\":{}}");
             t.press("settings.physicalFiles.saveRawFile");
             return QStringLiteral("finishRawFileSave");
         },
         [](SettingsPagesKeepTest& t) {
             t.hub->setSelectedConfigFileId("user_gemini");
             EXPECT_EQ(t.control<QPlainTextEdit>("settings.physicalFiles.rawConfigFileContents")->toPlainText(),
                       "{\"security\":{}}");
         }},
        {Category::bridgeInstaller,
         {"settings.openai.endpoint"},
         {},
         [](SettingsPagesKeepTest& t) {
             auto* endpoint = t.control<QLineEdit>("settings.openai.endpoint");
             endpoint->clear();
             QTest::keyClicks(endpoint, "https://mcp.example.com/mcp");
             t.press("settings.openai.endpoint-save");
             return QStringLiteral("saveOpenAIEndpoint");
         },
         [](SettingsPagesKeepTest& t) {
             EXPECT_EQ(t.control<QLineEdit>("settings.openai.endpoint")->text(), "https://mcp.example.com/mcp");
         }},
        {Category::agentDictionary,
         {"settings.agentDictionary.semanticDriftDetectionActive"},
         // The text a check is run on and the file a preview reads.
         {"settings.agentDictionary.dictionaryDefinitionInput", "settings.agentDictionary.legacyDictionaryPath"},
         [](SettingsPagesKeepTest& t) {
             t.control<QCheckBox>("settings.agentDictionary.semanticDriftDetectionActive")->click();
             return QStringLiteral("setSemanticDriftDetectionActive");
         },
         [](SettingsPagesKeepTest& t) {
             EXPECT_FALSE(t.control<QCheckBox>("settings.agentDictionary.semanticDriftDetectionActive")->isChecked());
         }},
        {Category::visualDirector,
         {"settings.visualDirector.selectedDiagramFamily", "settings.visualDirector.colorPaletteBalance",
          "settings.visualDirector.labelMaskingGateEnabled", "settings.visualDirector.minWcagContrastRatio"},
         {},
         // Two saves of one name: the ratio's (the switch still on), then the switch's. The second
         // write waits until the first save's finish has been seen, so the row holds only when it
         // waits for what is on disk, never for the first finish.
         [](SettingsPagesKeepTest& t) {
             t.holdWriteAfter(1);
             QObject::connect(t.hub.get(), &Hub::operationFinished, t.hub.get(), [&t](const QString& name) {
                 if (name == QStringLiteral("saveVisualDirectorSettings"))
                     QMetaObject::invokeMethod(
                         t.hub.get(), [&t] { t.releaseWrite(); }, Qt::QueuedConnection);
             });
             t.control<QDoubleSpinBox>("settings.visualDirector.minWcagContrastRatio")->setValue(4.5);
             t.control<QCheckBox>("settings.visualDirector.labelMaskingGateEnabled")->click();
             EXPECT_TRUE(QTest::qWaitFor([&t] { return t.defaultsFileHolds("4.5", false); }, 30000))
                 << "the defaults' file never held both values";
             return QString(); // on disk now
         },
         [](SettingsPagesKeepTest& t) {
             EXPECT_DOUBLE_EQ(t.control<QDoubleSpinBox>("settings.visualDirector.minWcagContrastRatio")->value(), 4.5);
             EXPECT_FALSE(t.control<QCheckBox>("settings.visualDirector.labelMaskingGateEnabled")->isChecked());
         }},
        {Category::storageSovereignty,
         {"settings.storageSovereignty.knowledgeRootPath", "settings.storageSovereignty.halvoSyncDirPath",
          "settings.storageSovereignty.zendryFederationActive"},
         {},
         [syncFolder, knowledgeFolder](SettingsPagesKeepTest& t) {
             EXPECT_FALSE(t.control<QPushButton>("settings.storageSovereignty.saveStorageSettings")->isEnabled())
                 << "nothing is changed yet";
             t.control<QCheckBox>("settings.storageSovereignty.zendryFederationActive")->click();
             auto* sync = t.control<QLineEdit>("settings.storageSovereignty.halvoSyncDirPath");
             sync->clear();
             QTest::keyClicks(sync, syncFolder);
             auto* knowledge = t.control<QLineEdit>("settings.storageSovereignty.knowledgeRootPath");
             knowledge->clear();
             QTest::keyClicks(knowledge, knowledgeFolder);
             t.press("settings.storageSovereignty.saveStorageSettings");
             return QStringLiteral("saveHalvoSyncDirPath");
         },
         [syncFolder, knowledgeFolder](SettingsPagesKeepTest& t) {
             EXPECT_TRUE(t.control<QCheckBox>("settings.storageSovereignty.zendryFederationActive")->isChecked());
             EXPECT_EQ(t.control<QLineEdit>("settings.storageSovereignty.halvoSyncDirPath")->text(), syncFolder);
             EXPECT_EQ(t.control<QLineEdit>("settings.storageSovereignty.knowledgeRootPath")->text(), knowledgeFolder);
             EXPECT_NE(test::readFile(t.modelSettingsFile()).find("\"zendry_federation\":true"), std::string::npos);
             EXPECT_FALSE(t.control<QPushButton>("settings.storageSovereignty.saveStorageSettings")->isEnabled());
         }},
        {Category::governance,
         {"settings.governance.governanceMode", "settings.governance.failClosedInvariantsEnabled"},
         {},
         [](SettingsPagesKeepTest& t) {
             EXPECT_FALSE(t.control<QPushButton>("settings.governance.saveTavrixModelSettings")->isEnabled());
             t.control<QCheckBox>("settings.governance.failClosedInvariantsEnabled")->click();
             t.press("settings.governance.saveTavrixModelSettings");
             return QStringLiteral("saveTavrixModelSettings");
         },
         [](SettingsPagesKeepTest& t) {
             EXPECT_FALSE(t.control<QCheckBox>("settings.governance.failClosedInvariantsEnabled")->isChecked());
         }},
        {Category::systemPerformance,
         {"settings.systemPerformance.stayAwakeMode", "settings.systemPerformance.cpuNice10Active",
          "settings.systemPerformance.cdpPort9222MultiplexerActive"},
         // A request for the emergency stop, not a setting.
         {"settings.systemPerformance.emergencyKillTriggered"},
         [](SettingsPagesKeepTest& t) {
             t.control<QCheckBox>("settings.systemPerformance.cpuNice10Active")->click();
             t.press("settings.systemPerformance.saveTavrixModelSettings");
             return QStringLiteral("saveTavrixModelSettings");
         },
         [](SettingsPagesKeepTest& t) {
             EXPECT_FALSE(t.control<QCheckBox>("settings.systemPerformance.cpuNice10Active")->isChecked());
         }},
        {Category::appearance,
         {QString::fromLatin1(StudioSettingsHubView::themePickerIdentifier)},
         {},
         [](SettingsPagesKeepTest& t) {
             auto* picker = t.control<QComboBox>(QString::fromLatin1(StudioSettingsHubView::themePickerIdentifier));
             const int index = picker->findData(QStringLiteral("Modern Slate"));
             picker->setCurrentIndex(index);
             Q_EMIT picker->activated(index);
             return QString(); // stored at once
         },
         [](SettingsPagesKeepTest&) {
             // The next start reads the shared defaults' file again, once it is written.
             TavrixUserDefaults::standard().flush();
             TavrixUserDefaults again(TavrixUserDefaults::standard().folder());
             EXPECT_EQ(again.string(TavrixThemeManager::defaultsKey), "Modern Slate");
         }},
        {Category::updates, {}, {}, nullptr, nullptr},
    };

    const TavrixTheme themeBefore = TavrixThemeManager::shared().currentTheme();
    std::set<Category> covered;
    for (const Row& row : rows) {
        SCOPED_TRACE(caseName(row.category));
        covered.insert(row.category);
        ASSERT_TRUE(open(row.category));
        // Every control that edits something here is accounted for.
        std::set<QString> accounted = row.kept;
        accounted.insert(row.notSettings.begin(), row.notSettings.end());
        for (const QString& name : editableControls(*view->currentPage())) {
            if (name.startsWith(QStringLiteral("settings.privacy."))) continue; // the privacy page's own
            EXPECT_TRUE(accounted.contains(name)) << name.toStdString() << " edits something no row keeps";
        }
        if (!row.changeAndSave) {
            EXPECT_TRUE(row.kept.empty());
            continue;
        }
        const QString writer = row.changeAndSave(*this);
        if (!writer.isEmpty()) {
            ASSERT_TRUE(finish(writer));
        }
        EXPECT_FALSE(view->hasUnsavedChanges()) << "saved, and still shown as changed";
        start();
        ASSERT_TRUE(open(row.category));
        row.expectKept(*this);
    }
    for (const auto category : Hub::allCategories) {
        EXPECT_TRUE(covered.contains(category)) << caseName(category) << " has no row";
    }
    TavrixThemeManager::shared().setCurrentTheme(themeBefore);
}

// Leaving a page that shows an unsaved value asks: "취소" (and Escape) stays on the page with the
// value shown, "저장하지 않음" puts the stored value back and goes on, "저장" keeps it and goes on.
// A page with nothing unsaved is left without a question.
TEST_F(SettingsPagesKeepTest, LeavingAPageWithAnUnsavedValueAsks) {
    show(Category::storageSovereignty);
    auto* governanceRow = view->findChild<QAbstractButton*>(QStringLiteral("settings.category.") +
                                                            viewText(caseName(Category::governance)));
    ASSERT_NE(governanceRow, nullptr);
    control<QCheckBox>("settings.storageSovereignty.zendryFederationActive")->click();
    EXPECT_TRUE(view->hasUnsavedChanges());

    governanceRow->click();
    QMessageBox* box = question();
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->escapeButton(), nullptr);
    EXPECT_EQ(box->escapeButton()->text(), "취소");
    QTest::keyClick(box, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_EQ(question(), nullptr);
    EXPECT_EQ(hub->selectedCategory(), Category::storageSovereignty);
    EXPECT_TRUE(hub->zendryFederationActive());
    EXPECT_FALSE(governanceRow->isChecked());

    governanceRow->click();
    ASSERT_NE(question(), nullptr);
    answer(question(), "저장하지 않음");
    QCoreApplication::processEvents();
    EXPECT_EQ(hub->selectedCategory(), Category::governance);
    EXPECT_FALSE(hub->zendryFederationActive());
    EXPECT_FALSE(view->hasUnsavedChanges());

    show(Category::storageSovereignty);
    control<QCheckBox>("settings.storageSovereignty.zendryFederationActive")->click();
    governanceRow->click();
    ASSERT_NE(question(), nullptr);
    answer(question(), "저장");
    ASSERT_TRUE(finish("saveHalvoSyncDirPath"));
    EXPECT_EQ(hub->selectedCategory(), Category::governance);
    EXPECT_NE(test::readFile(modelSettingsFile()).find("\"zendry_federation\":true"), std::string::npos);

    // Nothing unsaved: no question.
    show(Category::visualDirector);
    view->findChild<QAbstractButton*>(QStringLiteral("settings.category.updates"))->click();
    EXPECT_EQ(question(), nullptr);
    EXPECT_EQ(hub->selectedCategory(), Category::updates);
}

// The raw file page: picking another file while the editor holds an edit not saved asks first:
// "취소" keeps the file and the edit, "저장하지 않음" drops the edit and shows the file picked,
// "저장" saves the edit and then shows it.
TEST_F(SettingsPagesKeepTest, PickingAnotherFileWithAnUnsavedEditAsks) {
    ASSERT_TRUE(open(Category::physicalFiles));
    auto* picker = control<QComboBox>("settings.physicalFiles.selectedConfigFileId");
    auto* editor = control<QPlainTextEdit>("settings.physicalFiles.rawConfigFileContents");
    const auto pick = [picker](const char* id) {
        const int index = picker->findData(QString::fromLatin1(id));
        picker->setCurrentIndex(index);
        Q_EMIT picker->activated(index);
    };
    const fs::path claude = hostHome() / ".claude" / "settings.json";
    const fs::path gemini = hostHome() / ".gemini" / "settings.json";
    pick("user_claude");
    ASSERT_TRUE(finish("loadAllRawFiles"));
    editor->setPlainText(QStringLiteral("{\"edited\":1}"));

    pick("user_gemini");
    ASSERT_NE(question(), nullptr);
    EXPECT_EQ(hub->selectedConfigFileId(), "user_claude");
    EXPECT_EQ(picker->currentData().toString(), "user_claude");
    answer(question(), "취소");
    EXPECT_EQ(hub->selectedConfigFileId(), "user_claude");
    EXPECT_EQ(editor->toPlainText(), "{\"edited\":1}");

    pick("user_gemini");
    answer(question(), "저장하지 않음");
    ASSERT_TRUE(finish("loadAllRawFiles"));
    EXPECT_EQ(hub->selectedConfigFileId(), "user_gemini");
    EXPECT_EQ(editor->toPlainText(), "{}");
    EXPECT_EQ(test::readFile(claude), "{}");

    editor->setPlainText(QStringLiteral("{\"gemini\":2}"));
    pick("user_claude");
    answer(question(), "저장");
    ASSERT_TRUE(finish("finishRawFileSave"));
    EXPECT_EQ(test::readFile(gemini), "{\"gemini\":2}");
    EXPECT_EQ(hub->selectedConfigFileId(), "user_claude");
    EXPECT_EQ(editor->toPlainText(), "{}");
}

// A raw save of the model settings file is read by the model settings manager (the storage
// page's sheets show it), and a save through the manager afterwards keeps the raw edit.
TEST_F(SettingsPagesKeepTest, ARawSaveOfTheModelSettingsFileReachesTheModelSettings) {
    TavrixModelSettingsManager manager(modelSettingsFile());
    const auto landed = [&manager] {
        manager.waitForPendingSaves();
        QCoreApplication::processEvents();
    };
    landed();
    ASSERT_EQ(manager.githubBranch(), "main");
    view->setModelSettings(&manager);
    ASSERT_TRUE(open(Category::physicalFiles));
    hub->setSelectedConfigFileId(QStringLiteral("tavrix_state"));
    control<QPlainTextEdit>("settings.physicalFiles.rawConfigFileContents")
        ->setPlainText(QStringLiteral("{\"github_sync\":{\"branch\":\"release\"}}\n"));
    press("settings.physicalFiles.saveRawFile");
    ASSERT_TRUE(finish("finishRawFileSave"));
    landed();
    EXPECT_EQ(manager.githubBranch(), "release");

    manager.setSyncDaemonEnabled(false);
    manager.saveSettings();
    landed();
    EXPECT_EQ(manager.settingsFeedback().toStdString(), ModelSettingsText::saved);
    const std::string text = test::readFile(modelSettingsFile());
    EXPECT_NE(text.find("\"branch\":\"release\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"sync_daemon_enabled\":false"), std::string::npos) << text;
}

// On a new home (no tool has written its settings), each tool's value typed on the AI services
// page and saved makes the tool's file, private in a private folder, and stays shown; a save the
// file system refuses (the tool's folder is a link) says why and keeps the typed value, still
// offered for saving.
TEST_F(SettingsPagesKeepTest, AToolValueTypedOnANewHomeIsSavedAndStays) {
    test::removeTree(hostHome() / ".claude");
    test::removeTree(hostHome() / ".gemini");
    start();
    ASSERT_TRUE(open(Category::aiServices));
    // Under the Claude model, what the Studio's plan-mode runs make of the short names.
    EXPECT_EQ(control<StudioPathLabel>(QStringLiteral("settings.aiServices.claudePlanModeNote"))->wholeText(),
              QString::fromUtf8(AiServicesSettingsSection::claudePlanModeNote));
    struct Tool {
        const char* control;
        const char* save;
        const char* feedback;
        fs::path file;
        const char* saved;
    };
    const Tool tools[] = {
        {"settings.aiServices.claudeModel", "settings.aiServices.saveClaudeModel",
         "settings.aiServices.claudeSettingsFeedback", hostHome() / ".claude" / "settings.json",
         "Claude 전역 모델 설정을 저장하고 다시 확인했습니다."},
        {"settings.aiServices.geminiAuthType", "settings.aiServices.saveGeminiAuthType",
         "settings.aiServices.geminiSettingsFeedback", hostHome() / ".gemini" / "settings.json",
         "Gemini 인증 방식 설정을 저장하고 다시 확인했습니다. 로그인은 별도입니다."},
        {"settings.aiServices.chatGptModel", "settings.aiServices.saveChatGptModel",
         "settings.aiServices.codexSettingsFeedback", hostHome() / ".codex" / "config.toml",
         "Codex 전역 모델 설정을 저장하고 다시 확인했습니다."},
    };
    const auto type = [this](const char* name, const QString& value) {
        if (auto* list = view->currentPage()->findChild<QComboBox*>(QString::fromLatin1(name))) {
            list->setCurrentText(value);
        } else {
            control<QLineEdit>(QString::fromLatin1(name))->setText(value);
        }
    };
    const auto shown = [this](const char* name) {
        if (auto* list = view->currentPage()->findChild<QComboBox*>(QString::fromLatin1(name)))
            return list->currentText();
        return control<QLineEdit>(QString::fromLatin1(name))->text();
    };
    for (const Tool& row : tools) {
        SCOPED_TRACE(row.control);
        // The page names the file it reads and saves.
        const QString fileLine =
            QString::fromLatin1(row.feedback).replace(QStringLiteral("Feedback"), QStringLiteral("File"));
        EXPECT_EQ(control<StudioPathLabel>(fileLine)->wholeText(),
                  QStringLiteral("읽는 파일: ") + QString::fromStdString(row.file.string()));
        ASSERT_FALSE(fs::exists(row.file));
        type(row.control, QStringLiteral("typed-1"));
        press(QString::fromLatin1(row.save));
        ASSERT_TRUE(finish(QString::fromLatin1(row.save).section(QLatin1Char('.'), -1)));
        EXPECT_EQ(shown(row.control), "typed-1");
        EXPECT_EQ(control<StudioPathLabel>(QString::fromLatin1(row.feedback))->wholeText(),
                  QString::fromUtf8(row.saved));
        ASSERT_TRUE(fs::exists(row.file));
        EXPECT_EQ(test::fileMode(row.file), 0600u);
        EXPECT_EQ(test::fileMode(row.file.parent_path()), 0700u);
        EXPECT_FALSE(control<QPushButton>(QString::fromLatin1(row.save))->isEnabled());
    }

    // The Claude folder is a link now, to a folder without the file.
    test::removeTree(hostHome() / ".claude");
    const fs::path elsewhere = test::makeDirectory(sandbox.work() / "elsewhere");
    fs::create_directory_symlink(elsewhere, hostHome() / ".claude");
    type("settings.aiServices.claudeModel", QStringLiteral("typed-2"));
    press(QStringLiteral("settings.aiServices.saveClaudeModel"));
    ASSERT_TRUE(finish(QStringLiteral("saveClaudeModel")));
    EXPECT_EQ(shown("settings.aiServices.claudeModel"), "typed-2");
    EXPECT_EQ(control<StudioPathLabel>(QStringLiteral("settings.aiServices.claudeSettingsFeedback"))->wholeText(),
              QStringLiteral("Claude 모델 저장 실패: 설정 폴더의 링크 또는 접근 오류를 거절했습니다."));
    EXPECT_TRUE(control<QPushButton>(QStringLiteral("settings.aiServices.saveClaudeModel"))->isEnabled());
    EXPECT_TRUE(view->hasUnsavedChanges());
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

} // namespace
} // namespace tavrix::SettingsPagesKeepTheirValuesTests
