#pragma once
// The Studio window's root: the top bar over a row of left rail, main stage and inspector, and
// the Studio's three sheets. Which of them show follows the store's flags only:
//   rail        isRailVisible and not isZenMode
//   inspector   isInspectorVisible, not isZenMode, and not on the settings screen
//   settings    isSettingsHubVisible; however the sheet goes away (its close button, Escape,
//               the flag cleared elsewhere) the store's dismissSettings runs afterwards
//   palette     isQuickCommandPaletteVisible; closing it clears the flag
//   AI sheet    aiConnectionSheet (StudioAIConnectionSheetHost)
// Sheets are window-modal dialogs built anew for each presentation. Panels slide in from their
// edge and fade over 180 ms (220 ms when focus mode changes); with Reduce Motion on they simply
// appear and disappear.
//
// The window is dark exactly when the theme manager's current theme is the dark one, read again
// one event-loop turn after each themeWillChange (the theme is written after the announcement).
// While shown, the view hosts the intent router's navigation (requests queued while it was
// hidden land when it shows). Entering the orient screen asks the runtime controller to re-check
// today's SDK authority; leaving that screen or hiding the view cancels the check. GUI thread only.

#include "app/settings/StudioSettingsHubView.hpp"
#include "app/shell/NativeAppRuntimeController.hpp"
#include "app/store/StudioTypes.hpp"

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <optional>

class QHBoxLayout;

namespace tavrix {

class CognitiveDecisionLayoutView;
class StudioAIConnectionSheetHost;
class StudioTopBarView;
class TavrixAppIntentRouter;
class TavrixConnotationEngine;
class TavrixMotion;
class TavrixStudioStore;
class TavrixThemeManager;

class TavrixStudioMainView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.studio.root";
    static constexpr const char* accessibleLabel = "Tavrix Studio";
    static constexpr const char* railIdentifier = "tavrix.studio.rail";
    static constexpr const char* inspectorIdentifier = "tavrix.studio.inspector";
    static constexpr const char* settingsSheetIdentifier = "tavrix.settings.sheet";
    static constexpr const char* settingsCloseIdentifier = "tavrix.settings.close";
    static constexpr const char* paletteSheetIdentifier = "tavrix.studio.palette.sheet";
    static constexpr int minimumWindowWidth = 960;
    static constexpr int minimumWindowHeight = 640;
    static constexpr int panelMilliseconds = 180;
    static constexpr int focusModeMilliseconds = 220;

    // The shared ones when not given.
    struct Services {
        TavrixConnotationEngine* connotationEngine = nullptr;
        TavrixAppIntentRouter* router = nullptr;
        TavrixMotion* motion = nullptr;
    };

    TavrixStudioMainView(TavrixStudioStore& store, NativeAppRuntimeController& appRuntime, TavrixThemeManager& theme,
                         QWidget* parent = nullptr);
    TavrixStudioMainView(TavrixStudioStore& store, NativeAppRuntimeController& appRuntime, TavrixThemeManager& theme,
                         Services services, QWidget* parent = nullptr);
    ~TavrixStudioMainView() override;

    [[nodiscard]] StudioTopBarView* topBar() const { return topBar_; }
    [[nodiscard]] CognitiveDecisionLayoutView* layoutView() const { return layoutView_; }
    // The panels present now (one sliding out is no longer present).
    [[nodiscard]] QWidget* rail() const { return rail_.widget; }
    [[nodiscard]] QWidget* inspector() const { return inspector_.widget; }
    [[nodiscard]] QDialog* settingsSheet() const { return settingsSheet_; }
    [[nodiscard]] QDialog* paletteSheet() const { return paletteSheet_; }
    [[nodiscard]] StudioAIConnectionSheetHost* aiConnectionSheetHost() const { return aiConnectionSheetHost_; }
    [[nodiscard]] bool isDarkScheme() const { return isDarkScheme_; }
    // Where the settings sheet's embedded pages look, from its next presentation on.
    void setSettingsPages(StudioSettingsHubView::Options pages) { settingsPages_ = std::move(pages); }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    struct Panel {
        QPointer<QWidget> widget;
        int width = 0;
        bool leading = true;
    };

    // The left rail's content.
    [[nodiscard]] QWidget* makeRail();
    // The inspector's content.
    [[nodiscard]] QWidget* makeInspector();
    // The settings sheet's content.
    [[nodiscard]] QWidget* makeSettingsHub(QDialog* sheet);
    // The quick command palette's content.
    [[nodiscard]] QWidget* makeQuickCommandPalette(QDialog* sheet);

    void syncPanels();
    void setPanel(Panel& panel, bool present);
    void slide(QWidget* widget, int width, bool in);
    void syncSettingsSheet();
    void settingsSheetClosed();
    void syncPaletteSheet();
    void paletteSheetClosed();
    // `made` (a dialog of a kind of its own) or a plain dialog over the window.
    [[nodiscard]] QDialog* makeSheet(const char* sheetIdentifier, const QString& title, QDialog* made = nullptr);
    void screenChanged();
    void applyTheme();

    QPointer<TavrixStudioStore> store_;
    NativeAppRuntimeController& appRuntime_;
    TavrixThemeManager& theme_;
    TavrixMotion& motion_;
    TavrixConnotationEngine& connotationEngine_;
    StudioSettingsHubView::Options settingsPages_;
    StudioTopBarView* topBar_ = nullptr;
    CognitiveDecisionLayoutView* layoutView_ = nullptr;
    QHBoxLayout* row_ = nullptr;
    Panel rail_;
    Panel inspector_;
    QPointer<QDialog> settingsSheet_;
    QPointer<QDialog> paletteSheet_;
    StudioAIConnectionSheetHost* aiConnectionSheetHost_ = nullptr;
    bool isDarkScheme_ = false;
    bool focusModeChanging_ = false;
    std::optional<StudioViewMode> shownScreen_;
    NativeAppRuntimeController::Revalidation revalidation_;
};

} // namespace tavrix
