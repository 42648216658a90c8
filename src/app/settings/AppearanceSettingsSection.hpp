#pragma once
// The settings window's appearance page: the five themes in a picker ("settings.appearance.theme",
// each theme's name with whether it is light or dark beside it) over the shared theme setting. A
// choice is stored, and so applied by every themed view, at once; a store that cannot be written
// says so on the line below ("settings.appearance.themeFeedback"). GUI thread only.

#include "app/settings/SettingsSection.hpp"

namespace tavrix {

class AppearanceSettingsSection : public SettingsSection {
    Q_OBJECT
  public:
    static constexpr const char* themePickerIdentifier = "settings.appearance.theme";

    explicit AppearanceSettingsSection(Hub& hub, QWidget* parent = nullptr);
};

} // namespace tavrix
