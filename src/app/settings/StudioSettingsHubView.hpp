#pragma once
// The settings sheet's body: on the left the four groups of TavrixSettingsStructure, in order,
// each title a header over one row per category (its symbol and short label; objectName
// "settings.category." + case name); on the right the page of the hub's selectedCategory.
// A click on a row selects that category in the hub; the page follows the hub's selection
// whoever sets it (the app-intent router too), including the raw file page, which no row lists.
//
// Pages ("settings.page." + case name) are SettingsSections, each built when it is first shown or
// asked for (page()), so the sheet holds only the pages a person has opened: updates
// (UpdatesSettingsSection), aiServices (AiServicesSettingsSection, whose raw file button opens the
// raw file page), bridgeInstaller (BridgeInstallerSettingsSection), agentDictionary
// (AgentDictionarySettingsSection), physicalFiles (PhysicalFilesSettingsSection), governance
// (GovernanceSettingsSection), storageSovereignty (StorageSovereigntySettingsSection, whose two
// sheets edit the model settings manager), systemPerformance (SystemPerformanceSettingsSection,
// its background-process page made when the page is first shown), appearance
// (AppearanceSettingsSection) and visualDirector (VisualDirectorSettingsSection). The aiServices
// and systemPerformance pages scroll as a whole. A raw save of the model settings file has the
// model settings manager read it again.
//
// What a page shows as changed is kept: each "저장" is enabled while its page shows a value that
// differs from what is stored; the visual director's and the dictionary's controls, and the
// theme, are kept as they change. Leaving a page that shows an unsaved value (a row, the raw file
// button, closing the sheet, another file picked on the raw file page) asks first
// ("settings.unsaved.confirm"): "저장" saves and goes on, "저장하지 않음" puts the stored values
// back and goes on, "취소" (also Escape) stays on the page. GUI thread only.

#include "app/hosts/StudioHostIntegrationView.hpp"
#include "app/settings/AiServicesSettingsSection.hpp"
#include "app/settings/AppearanceSettingsSection.hpp"
#include "app/settings/TavrixSettingsHubManager.hpp"
#include "app/settings/UpdatesSettingsSection.hpp"
#include "app/settings/VisualDirectorSettingsSection.hpp"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>

class QAbstractButton;
class QStackedWidget;

namespace tavrix {

class SettingsSection;
class StudioBackgroundProcessView;
class SystemPerformanceSettingsSection;
class TavrixBackgroundProcessManager;
class TavrixModelSettingsManager;

class StudioSettingsHubView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "settings.hub";
    static constexpr const char* updatesCheckIdentifier = UpdatesSettingsSection::checkIdentifier;
    static constexpr const char* updatesStatusIdentifier = UpdatesSettingsSection::statusIdentifier;
    static constexpr const char* updatesCheckTitle = UpdatesSettingsSection::checkTitle;
    static constexpr const char* themePickerIdentifier = AppearanceSettingsSection::themePickerIdentifier;
    static constexpr const char* openPhysicalFilesIdentifier = AiServicesSettingsSection::openPhysicalFilesIdentifier;

    // The Korean name of a diagram family, as the visual director page shows it.
    [[nodiscard]] static QString diagramFamilyTitle(const QString& family) {
        return VisualDirectorSettingsSection::diagramFamilyTitle(family);
    }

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
    // The section of `category` when it has been built, else null.
    [[nodiscard]] SettingsSection* builtSection(TavrixSettingsHubManager::SettingsCategory category) const;
    [[nodiscard]] SettingsSection* makeSection(TavrixSettingsHubManager::SettingsCategory category);
    [[nodiscard]] SystemPerformanceSettingsSection* performanceSection() const;
    [[nodiscard]] QWidget* makeNavigation();
    void showBackgroundProcesses();
    // The performance page scrolled so the background-process page is at its top, its list
    // focused; done once the window is on screen and laid out.
    void revealBackgroundProcesses();
    // `page` in a frameless vertical scroll area of the page stack.
    [[nodiscard]] QWidget* scrollingPage(QWidget* page);
    void syncSelection();
    // Goes to `category` once the page shown now may be left.
    void requestCategory(TavrixSettingsHubManager::SettingsCategory category);
    // Each page's "저장" follows whether its page shows something unsaved.
    void refreshSaveButtons();
    void watchForChanges();

    QPointer<TavrixSettingsHubManager> hub_;
    QStackedWidget* pages_ = nullptr;
    // What the stack shows for a category: its section, or the scroll area around it.
    std::map<TavrixSettingsHubManager::SettingsCategory, QWidget*> pageOf_;
    std::map<TavrixSettingsHubManager::SettingsCategory, SettingsSection*> sectionOf_;
    std::map<TavrixSettingsHubManager::SettingsCategory, QAbstractButton*> rowOf_;
    QPointer<TavrixModelSettingsManager> modelSettings_;
    std::optional<StudioHostIntegrationView::Setup> hostSetup_;
    TavrixBackgroundProcessManager* backgroundManager_ = nullptr;
    bool revealPending_ = false;
    QPointer<QWidget> unsavedQuestion_;
    bool shownOnce_ = false;
};

} // namespace tavrix
