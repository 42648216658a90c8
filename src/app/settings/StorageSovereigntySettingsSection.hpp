#pragma once
// The settings window's storage page: the knowledge store's folder, the sync folder and the
// federation switch, kept by the page's own "저장" ("settings.storageSovereignty.saveStorageSettings",
// enabled while one of them, or a sync switch, differs from what is stored); the three ejection
// stages ("일시 정지", "독립 내보내기", "완전 삭제", the last shown as destructive) with their
// status line; and two buttons, titled like the sheets they open window-modal over the model
// settings manager ("openGitHubSyncSettings", "openStorageDirectoriesSettings"). GUI thread only.

#include "app/settings/SettingsSection.hpp"

#include <functional>

namespace tavrix {

class TavrixModelSettingsManager;

class StorageSovereigntySettingsSection : public SettingsSection {
    Q_OBJECT
  public:
    // `modelSettings` gives the manager the sheets edit, asked each time one opens.
    StorageSovereigntySettingsSection(Hub& hub, std::function<TavrixModelSettingsManager&()> modelSettings,
                                      QWidget* parent = nullptr);

    [[nodiscard]] bool hasUnsavedChanges() const override;
    void saveChanges() override;
    void discardChanges() override;

  private:
    void addSheetButtons(QFormLayout* form);

    std::function<TavrixModelSettingsManager&()> modelSettings_;
};

} // namespace tavrix
