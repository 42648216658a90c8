#pragma once
// The settings sheet's body: on the left the four groups of TavrixSettingsStructure, in order,
// each title a header over one row per category (its symbol and short label; objectName
// "settings.category." + case name); on the right the page of the hub's selectedCategory.
// A click on a row selects that category in the hub; the page follows the hub's selection
// whoever sets it (the app-intent router too), including the raw file page, which no row lists.
//
// Pages ("settings.page." + case name), each built when it is first shown or asked for (page()),
// so the sheet holds only the pages a person has opened: updates holds the "지금 업데이트 확인" button
// ("settings.updates.check", which starts the hub's check) over the hub's update status line
// ("settings.updates.status"). aiServices, governance, storageSovereignty and systemPerformance
// hold one control per hub property they bind (objectName "settings." + case name + "." +
// property), each following the property both ways, and their actions ("settings." + case name
// + "." + operation): the Claude and Codex models are editable lists over the hub's model lists
// and the Gemini authentication type a field, each written by its save button ("저장"), with the
// tools' feedback lines; governance and systemPerformance save the model settings sections with
// "저장"; storageSovereignty has the three ejection stages ("일시 정지", "독립 내보내기", "완전
// 삭제") and two buttons, titled like the sheets they open window-modal over the model settings
// manager ("openGitHubSyncSettings", "openStorageDirectoriesSettings"); systemPerformance has the
// emergency stop switch and the browser debugging probe ("다시 확인", which starts the hub's probe)
// beside its result, and below its rows the background-process page (StudioBackgroundProcessView,
// made when the page is first shown; the page scrolls); bridgeInstaller holds the host connection
// screen in its embedded form (StudioHostIntegrationView) above the OpenAI connection panel
// (OpenAIConnectionSettingsView); agentDictionary and physicalFiles are
// AgentDictionarySettingsSection and PhysicalFilesSettingsSection; appearance offers the five
// themes in a picker ("settings.appearance.theme") that stores the choice in the shared theme
// setting at once; visualDirector binds the visual director's five held properties.
// The aiServices page ends with the privacy page (PrivacySettingsView), then a button that opens
// the raw file page ("settings.aiServices.openPhysicalFiles"), and scrolls. A raw save of the
// model settings file has the model settings manager read it again.
//
// What a page shows as changed is kept: each "저장" is enabled while its page shows a value that
// differs from what is stored (the tools' models from what their files hold, the model settings
// sections from what the file last held), and the storage page's "저장"
// ("settings.storageSovereignty.saveStorageSettings") keeps its folders and the federation switch;
// the visual director's and the dictionary's controls, and the theme, are kept as they change.
// Leaving a page that shows an unsaved value (a row, the raw file button, closing the sheet,
// another file picked on the raw file page) asks first ("settings.unsaved.confirm"): "저장" saves
// and goes on, "저장하지 않음" puts the stored values back and goes on, "취소" (also Escape) stays
// on the page. GUI thread only.

#include "app/hosts/StudioHostIntegrationView.hpp"
#include "app/settings/TavrixSettingsHubManager.hpp"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class QAbstractButton;
class QFormLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace tavrix {

class StudioBackgroundProcessView;
class TavrixBackgroundProcessManager;
class TavrixModelSettingsManager;

class StudioSettingsHubView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "settings.hub";
    static constexpr const char* updatesCheckIdentifier = "settings.updates.check";
    static constexpr const char* updatesStatusIdentifier = "settings.updates.status";
    static constexpr const char* updatesCheckTitle = "지금 업데이트 확인";
    static constexpr const char* themePickerIdentifier = "settings.appearance.theme";
    static constexpr const char* openPhysicalFilesIdentifier = "settings.aiServices.openPhysicalFiles";

    // The Korean name of a diagram family ("comparison" is "비교"); an unknown one as it is.
    [[nodiscard]] static QString diagramFamilyTitle(const QString& family);

    // Where the embedded pages look; the defaults are the application's.
    struct Options {
        std::optional<StudioHostIntegrationView::Setup> hostSetup;
        // The shared manager when none.
        TavrixBackgroundProcessManager* backgroundManager = nullptr;
    };

    explicit StudioSettingsHubView(TavrixSettingsHubManager& hub, QWidget* parent = nullptr);
    StudioSettingsHubView(TavrixSettingsHubManager& hub, Options options, QWidget* parent = nullptr);

    // The page shown now.
    [[nodiscard]] QWidget* currentPage() const;
    // The page of `category`, built now when it has not been shown yet.
    [[nodiscard]] QWidget* page(TavrixSettingsHubManager::SettingsCategory category);
    // The model settings manager the storage page's sheets edit (the shared one when unset).
    void setModelSettings(TavrixModelSettingsManager* settings);
    // The background-process page, once the performance page has been shown.
    [[nodiscard]] StudioBackgroundProcessView* backgroundProcessView() const;
    // The page shown now holds a value that is not saved.
    [[nodiscard]] bool hasUnsavedChanges() const;
    // Runs `proceed` at once when nothing is unsaved; otherwise asks, and runs it after "저장"
    // (the saves started) or "저장하지 않음" (the values put back), not after "취소".
    void confirmLeaving(std::function<void()> proceed);
    static constexpr const char* unsavedConfirmIdentifier = "settings.unsaved.confirm";

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // The page of `category` when it has been built, else null.
    [[nodiscard]] QWidget* builtPage(TavrixSettingsHubManager::SettingsCategory category) const;
    [[nodiscard]] QWidget* makeNavigation();
    [[nodiscard]] QWidget* makeAppearancePage();
    [[nodiscard]] QWidget* makeVisualDirectorPage();
    void showBackgroundProcesses();
    // The performance page scrolled so the background-process page is at its top, its list
    // focused; done once the window is on screen and laid out.
    void revealBackgroundProcesses();
    // `page` in a frameless vertical scroll area of the page stack.
    [[nodiscard]] QWidget* scrollingPage(QWidget* page);
    [[nodiscard]] QWidget* makeUpdatesPage();
    [[nodiscard]] QWidget* makeAiServicesPage();
    [[nodiscard]] QWidget* makeGovernancePage();
    [[nodiscard]] QWidget* makeStoragePage();
    [[nodiscard]] QWidget* makeSystemPerformancePage();
    void addStorageSheetButtons(QWidget* page, QFormLayout* form);
    void addSaveRow(QWidget* page, QFormLayout* form, TavrixSettingsHubManager::SettingsCategory category,
                    const char* operation, void (TavrixSettingsHubManager::*saveAction)());
    [[nodiscard]] QWidget* makeBridgeInstallerPage();
    void syncSelection();
    // Goes to `category` once the page shown now may be left.
    void requestCategory(TavrixSettingsHubManager::SettingsCategory category);
    [[nodiscard]] bool pageHasUnsavedChanges(TavrixSettingsHubManager::SettingsCategory category) const;
    void savePage(TavrixSettingsHubManager::SettingsCategory category);
    void discardPage(TavrixSettingsHubManager::SettingsCategory category);
    // Each page's "저장" follows whether its page shows something unsaved.
    void refreshSaveButtons();
    void watchForChanges();

    QPointer<TavrixSettingsHubManager> hub_;
    QStackedWidget* pages_ = nullptr;
    std::map<TavrixSettingsHubManager::SettingsCategory, QWidget*> pageOf_;
    std::map<TavrixSettingsHubManager::SettingsCategory, QAbstractButton*> rowOf_;
    QLabel* updateStatus_ = nullptr;
    QPointer<TavrixModelSettingsManager> modelSettings_;
    std::optional<StudioHostIntegrationView::Setup> hostSetup_;
    TavrixBackgroundProcessManager* backgroundManager_ = nullptr;
    QVBoxLayout* backgroundSlot_ = nullptr;
    QPointer<StudioBackgroundProcessView> backgroundView_;
    bool revealPending_ = false;
    std::map<TavrixSettingsHubManager::SettingsCategory, std::vector<QPushButton*>> saveButtons_;
    // The aiServices page's three tool controls and their saves.
    struct ToolEdit {
        std::function<QString()> shown;
        std::function<QString()> stored;
        std::function<void()> save;
        std::function<void()> discard;
        QPushButton* button = nullptr;
    };
    std::vector<ToolEdit> toolEdits_;
    QPointer<QWidget> unsavedQuestion_;
    bool shownOnce_ = false;
};

} // namespace tavrix
