#pragma once
// The settings window's connection page: the host connection screen in its embedded form
// (StudioHostIntegrationView) above the OpenAI connection panel (OpenAIConnectionSettingsView),
// scrolling under the page's title. Unsaved is the panel's endpoint draft while it differs from
// the connection file; saving saves the endpoint, putting back shows the file's endpoint again.
// GUI thread only.

#include "app/hosts/StudioHostIntegrationView.hpp"
#include "app/settings/SettingsSection.hpp"

#include <optional>

namespace tavrix {

class BridgeInstallerSettingsSection : public SettingsSection {
    Q_OBJECT
  public:
    // `hostSetup`: where the host connection screen looks; the application's when none.
    BridgeInstallerSettingsSection(Hub& hub, const std::optional<StudioHostIntegrationView::Setup>& hostSetup,
                                   QWidget* parent = nullptr);

    [[nodiscard]] bool hasUnsavedChanges() const override;
    void saveChanges() override;
    void discardChanges() override;
};

} // namespace tavrix
