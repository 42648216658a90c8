/*
 * Carries out moves between Studio screens, keeping screen, page and layout preset in step.
 * Requests enter through the navigate overloads, selectLayoutPreset, dismissSettings or the
 * toggles, which apply the rules and then write through the setters; a setter stores its value and
 * calls changed to emit the matching signal. The navigate overloads build on each other, so the
 * order of writes inside them decides which page and preset survive. Raw screen values link the
 * enums to the NativeStudioRoute table, which supplies default presets and pages.
 */
#include "app/store/StudioNavigation.hpp"

#include "runtime/studio/NativeStudioRoute.hpp"

#include <string>

namespace tavrix {

namespace {

// The route table's default preset for a screen's raw value; the conversation's preset when the
// table names no preset.
CognitiveLayoutPreset defaultPreset(const std::string& screen) {
    // The fallback also applies when the table's answer is not a preset fromRaw knows.
    return CognitiveLayoutPresets::fromRaw(NativeStudioRoute::preset(screen))
        .value_or(CognitiveLayoutPreset::bifurcatedDecision);
}

} // namespace

// Directly connected slots run inside this call, so they can read the new value and may call back
// into this object before the setter returns. A Field without a case here would emit nothing.
void StudioNavigation::changed(Field field) {
    switch (field) {
    case Field::viewMode:
        Q_EMIT activeViewModeChanged();
        break;
    case Field::subScene:
        Q_EMIT activeSubSceneChanged();
        break;
    case Field::layoutPreset:
        Q_EMIT activeLayoutPresetChanged();
        break;
    case Field::inspectorTab:
        Q_EMIT activeInspectorTabChanged();
        break;
    case Field::aiConnectionSheet:
        Q_EMIT aiConnectionSheetChanged();
        break;
    case Field::railVisible:
        Q_EMIT isRailVisibleChanged();
        break;
    case Field::inspectorVisible:
        Q_EMIT isInspectorVisibleChanged();
        break;
    case Field::zenMode:
        Q_EMIT isZenModeChanged();
        break;
    case Field::settingsHubVisible:
        Q_EMIT isSettingsHubVisibleChanged();
        break;
    case Field::quickCommandPaletteVisible:
        Q_EMIT isQuickCommandPaletteVisibleChanged();
        break;
    case Field::railWidth:
        Q_EMIT railWidthChanged();
        break;
    case Field::inspectorWidth:
        Q_EMIT inspectorWidthChanged();
        break;
    }
}

// --- plain published fields -------------------------------------------------------------------

void StudioNavigation::setActiveSubScene(StudioSubScene page) {
    // The page is not checked against the active screen; navigate and dismissSettings do that
    // matching.
    activeSubScene_ = page;
    changed(Field::subScene);
}
void StudioNavigation::setActiveLayoutPreset(CognitiveLayoutPreset preset) {
    // A preset of another screen is accepted and leaves the screen alone; selectLayoutPreset moves
    // both.
    activeLayoutPreset_ = preset;
    changed(Field::layoutPreset);
}
void StudioNavigation::setActiveInspectorTab(StudioInspectorTab tab) {
    activeInspectorTab_ = tab;
    changed(Field::inspectorTab);
}
void StudioNavigation::setAIConnectionSheet(std::optional<StudioAIConnectionSheet> sheet) {
    aiConnectionSheet_ = sheet;
    changed(Field::aiConnectionSheet);
}
void StudioNavigation::setRailVisible(bool visible) {
    isRailVisible_ = visible;
    changed(Field::railVisible);
}
void StudioNavigation::setInspectorVisible(bool visible) {
    isInspectorVisible_ = visible;
    changed(Field::inspectorVisible);
}
void StudioNavigation::setZenMode(bool on) {
    isZenMode_ = on;
    changed(Field::zenMode);
}
void StudioNavigation::setSettingsHubVisible(bool visible) {
    isSettingsHubVisible_ = visible;
    changed(Field::settingsHubVisible);
}
void StudioNavigation::setQuickCommandPaletteVisible(bool visible) {
    isQuickCommandPaletteVisible_ = visible;
    changed(Field::quickCommandPaletteVisible);
}
void StudioNavigation::setRailWidth(double width) {
    railWidth_ = width;
    changed(Field::railWidth);
}
void StudioNavigation::setInspectorWidth(double width) {
    inspectorWidth_ = width;
    changed(Field::inspectorWidth);
}

// --- navigation -----------------------------------------------------------------------------------

void StudioNavigation::setActiveViewMode(StudioViewMode mode) {
    // Written and announced before the approval check, so listeners briefly see a screen that is
    // then refused.
    activeViewMode_ = mode;
    changed(Field::viewMode);
    if (approvalPending() && mode != StudioViewMode::dispatch) {
        // Recurses once at most: the inner call has mode dispatch and passes this check. It also
        // brings a dispatch preset if the current one belongs elsewhere.
        setActiveViewMode(StudioViewMode::dispatch);
        if (hooks_.screenChangeRefused) hooks_.screenChangeRefused();
        return;
    }
    // Settings leaves the preset untouched, so a preset chosen by hand is still there when
    // dismissSettings returns to its screen.
    if (mode == StudioViewMode::settings) return;
    const auto raw = std::string(Studio::rawValue(mode));
    if (NativeStudioRoute::mode(std::string(CognitiveLayoutPresets::rawValue(activeLayoutPreset_))) != raw)
        setActiveLayoutPreset(defaultPreset(raw));
}

void StudioNavigation::navigate(StudioViewMode mode) {
    // Refused before the first write, so no signal is emitted, unlike in setActiveViewMode.
    if (approvalPending() && mode != StudioViewMode::dispatch) {
        if (hooks_.screenChangeRefused) hooks_.screenChangeRefused();
        return;
    }
    const auto raw = std::string(Studio::rawValue(mode));
    if (mode == StudioViewMode::settings) {
        if (isQuickCommandPaletteVisible_) {
            setQuickCommandPaletteVisible(false);
            // The hub opens one event-loop turn later, under whatever state holds then.
            if (hooks_.later) hooks_.later([this] { navigate(StudioViewMode::settings); });
            return;
        }
        // When settings is already active the remembered screen stays; overwriting it would make
        // dismissSettings lead back to settings.
        if (activeViewMode_ != StudioViewMode::settings) {
            previousNonSettingsMode_ = activeViewMode_;
            previousNonSettingsSubScene_ = activeSubScene_;
        }
    } else {
        // Runs even if the screen is already active, so navigating to it again resets a chosen
        // preset to the default.
        setActiveLayoutPreset(defaultPreset(raw));
    }
    setActiveViewMode(mode);
    // A page that already belongs to the screen is kept, which lets navigate(StudioSubScene) set
    // its page first.
    if (Studio::mode(activeSubScene_) != mode) {
        if (const auto page = Studio::subScene(NativeStudioRoute::defaultSubscene(raw))) setActiveSubScene(*page);
    }
    if (mode == StudioViewMode::settings) {
        setSettingsHubVisible(true);
    } else {
        previousNonSettingsMode_ = mode;
        previousNonSettingsSubScene_ = activeSubScene_;
    }
}

void StudioNavigation::navigate(StudioSubScene page) {
    const auto pageMode = Studio::mode(page);
    if (approvalPending()) {
        if (pageMode != StudioViewMode::dispatch) return;
    } else if (pageMode == StudioViewMode::settings) {
        // Handled here rather than left to navigate(StudioViewMode), whose postponed step would
        // forget the page.
        if (isQuickCommandPaletteVisible_) {
            setQuickCommandPaletteVisible(false);
            if (hooks_.later) hooks_.later([this, page] { navigate(page); });
            return;
        }
        // The screen goes first, so that the page being left is remembered before the settings
        // page replaces it.
        navigate(StudioViewMode::settings);
        setActiveSubScene(page);
        return;
    }
    setActiveSubScene(page);
    navigate(pageMode);
}

void StudioNavigation::selectLayoutPreset(CognitiveLayoutPreset preset) {
    const auto mode = Studio::viewMode(NativeStudioRoute::mode(std::string(CognitiveLayoutPresets::rawValue(preset))));
    if (!mode) return;
    // Without this check navigate would refuse the screen but the preset below would still be
    // written.
    if (approvalPending() && *mode != StudioViewMode::dispatch) return;
    navigate(*mode);
    // Must follow navigate, which writes the screen's default preset.
    setActiveLayoutPreset(preset);
}

void StudioNavigation::dismissSettings() {
    setSettingsHubVisible(false);
    if (activeViewMode_ != StudioViewMode::settings) return;
    setActiveViewMode(previousNonSettingsMode_);
    // The remembered pair can disagree, for instance after setActiveViewMode changed the screen
    // without its page; the screen's default page is then used.
    if (Studio::mode(previousNonSettingsSubScene_) == previousNonSettingsMode_) {
        setActiveSubScene(previousNonSettingsSubScene_);
    } else if (const auto page =
                   Studio::subScene(NativeStudioRoute::defaultSubscene(Studio::rawValue(previousNonSettingsMode_)))) {
        setActiveSubScene(*page);
    }
}

void StudioNavigation::toggleQuickCommandPalette() {
    if (!isQuickCommandPaletteVisible_ && isSettingsHubVisible_) dismissSettings();
    setQuickCommandPaletteVisible(!isQuickCommandPaletteVisible_);
}

// The visibility saved by toggleZenMode is not updated here, so leaving focus mode overrides this
// switch unless clearPreZenVisibility was called.
void StudioNavigation::toggleRail() { setRailVisible(!isRailVisible_); }
void StudioNavigation::toggleInspector() { setInspectorVisible(!isInspectorVisible_); }

void StudioNavigation::toggleZenMode() {
    if (!isZenMode_) {
        // Saved before the panels are hidden: with the rail shown and the inspector hidden it
        // holds true and false, and leaving restores exactly that.
        preZenVisibility_ = PanelVisibility{isRailVisible_, isInspectorVisible_};
        setZenMode(true);
        setRailVisible(false);
        setInspectorVisible(false);
        return;
    }
    setZenMode(false);
    // Empty after clearPreZenVisibility; the panels then stay as they are.
    if (preZenVisibility_) {
        // Copied because a slot run by setRailVisible may clear the optional before the inspector
        // is restored.
        const auto saved = *preZenVisibility_;
        setRailVisible(saved.rail);
        setInspectorVisible(saved.inspector);
    }
    preZenVisibility_.reset();
}

} // namespace tavrix
