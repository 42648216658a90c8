#pragma once
// The settings window's visual director page: the visual director's choices, held by the hub
// while the application runs, each kept as it is made: the diagram family (by its Korean name),
// the colour balance, the label masking check and the least WCAG contrast ratio, over the hub's
// feedback line. Controls are named "settings.visualDirector." + the hub property. GUI thread only.

#include "app/settings/SettingsSection.hpp"

namespace tavrix {

class VisualDirectorSettingsSection : public SettingsSection {
    Q_OBJECT
  public:
    // The Korean name of a diagram family ("comparison" is "비교"); an unknown one as it is.
    [[nodiscard]] static QString diagramFamilyTitle(const QString& family);

    explicit VisualDirectorSettingsSection(Hub& hub, QWidget* parent = nullptr);
};

} // namespace tavrix
