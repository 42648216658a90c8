#pragma once
// What the Studio window shows: the screen and its page, the layout preset, the inspector tab,
// the AI connection sheet, the side panels and their widths, focus mode, the settings hub and the
// command palette. Plain state on the GUI thread; it reads no file and needs no event loop.
//
// Every assignment emits the signal of the field it wrote, equal values included, after the write
// and before any rule that follows from it. While an execution approval waits (the owner's
// `approvalPending`) only the dispatch screen is shown: a change to another screen is refused and
// the owner told. Opening the settings hub while the command palette shows closes the palette and
// opens the hub one event-loop turn later, under whatever state holds then (the owner's `later`).
//
// Settings remembers the screen and page it was entered from; dismissing it goes back there.

#include "app/store/CognitiveLayoutPreset.hpp"
#include "app/store/StudioTypes.hpp"

#include <QObject>
#include <functional>
#include <optional>

namespace tavrix {

class StudioNavigation : public QObject {
    Q_OBJECT

  public:
    enum class Field {
        viewMode,
        subScene,
        layoutPreset,
        inspectorTab,
        aiConnectionSheet,
        railVisible,
        inspectorVisible,
        zenMode,
        settingsHubVisible,
        quickCommandPaletteVisible,
        railWidth,
        inspectorWidth,
    };

    struct Hooks {
        // An execution approval waits for the person (absent: never).
        std::function<bool()> approvalPending;
        // A screen change was refused because an approval waits.
        std::function<void()> screenChangeRefused;
        // Runs the step one event-loop turn later (absent: never runs it).
        std::function<void(std::function<void()>)> later;
    };

    explicit StudioNavigation(Hooks hooks) : hooks_(std::move(hooks)) {}

    [[nodiscard]] StudioViewMode activeViewMode() const { return activeViewMode_; }
    [[nodiscard]] StudioSubScene activeSubScene() const { return activeSubScene_; }
    [[nodiscard]] CognitiveLayoutPreset activeLayoutPreset() const { return activeLayoutPreset_; }
    [[nodiscard]] StudioInspectorTab activeInspectorTab() const { return activeInspectorTab_; }
    [[nodiscard]] std::optional<StudioAIConnectionSheet> aiConnectionSheet() const { return aiConnectionSheet_; }
    [[nodiscard]] bool isRailVisible() const { return isRailVisible_; }
    [[nodiscard]] bool isInspectorVisible() const { return isInspectorVisible_; }
    [[nodiscard]] bool isZenMode() const { return isZenMode_; }
    [[nodiscard]] bool isSettingsHubVisible() const { return isSettingsHubVisible_; }
    [[nodiscard]] bool isQuickCommandPaletteVisible() const { return isQuickCommandPaletteVisible_; }
    [[nodiscard]] double railWidth() const { return railWidth_; }
    [[nodiscard]] double inspectorWidth() const { return inspectorWidth_; }
    [[nodiscard]] bool hasPreZenVisibility() const { return preZenVisibility_.has_value(); }

    // Plain writes, except the screen: a screen other than settings brings its default preset
    // unless the preset already belongs to it, and a pending approval puts dispatch back.
    void setActiveViewMode(StudioViewMode mode);
    void setActiveSubScene(StudioSubScene page);
    void setActiveLayoutPreset(CognitiveLayoutPreset preset);
    void setActiveInspectorTab(StudioInspectorTab tab);
    void setAIConnectionSheet(std::optional<StudioAIConnectionSheet> sheet);
    void setRailVisible(bool visible);
    void setInspectorVisible(bool visible);
    void setZenMode(bool on);
    void setSettingsHubVisible(bool visible);
    void setQuickCommandPaletteVisible(bool visible);
    void setRailWidth(double width);
    void setInspectorWidth(double width);
    // What the view menu does before switching a panel while focus mode is on.
    void clearPreZenVisibility() { preZenVisibility_.reset(); }

    void navigate(StudioViewMode mode);
    void navigate(StudioSubScene page);
    void selectLayoutPreset(CognitiveLayoutPreset preset);
    void dismissSettings();
    void toggleQuickCommandPalette();
    void toggleRail();
    void toggleInspector();
    void toggleZenMode();

  Q_SIGNALS:
    void activeViewModeChanged();
    void activeSubSceneChanged();
    void activeLayoutPresetChanged();
    void activeInspectorTabChanged();
    void aiConnectionSheetChanged();
    void isRailVisibleChanged();
    void isInspectorVisibleChanged();
    void isZenModeChanged();
    void isSettingsHubVisibleChanged();
    void isQuickCommandPaletteVisibleChanged();
    void railWidthChanged();
    void inspectorWidthChanged();

  private:
    // Emits the field's signal.
    void changed(Field field);
    [[nodiscard]] bool approvalPending() const { return hooks_.approvalPending && hooks_.approvalPending(); }

    Hooks hooks_;
    StudioViewMode activeViewMode_ = StudioViewMode::dispatch;
    StudioSubScene activeSubScene_ = StudioSubScene::dispatchStream;
    CognitiveLayoutPreset activeLayoutPreset_ = CognitiveLayoutPreset::bifurcatedDecision;
    StudioInspectorTab activeInspectorTab_ = StudioInspectorTab::knowledge;
    std::optional<StudioAIConnectionSheet> aiConnectionSheet_;
    bool isRailVisible_ = false;
    bool isInspectorVisible_ = false;
    bool isZenMode_ = false;
    bool isSettingsHubVisible_ = false;
    bool isQuickCommandPaletteVisible_ = false;
    double railWidth_ = 238;
    double inspectorWidth_ = 330;
    struct PanelVisibility {
        bool rail = false;
        bool inspector = false;
    };
    std::optional<PanelVisibility> preZenVisibility_;
    StudioViewMode previousNonSettingsMode_ = StudioViewMode::dispatch;
    StudioSubScene previousNonSettingsSubScene_ = StudioSubScene::dispatchStream;
};

} // namespace tavrix
