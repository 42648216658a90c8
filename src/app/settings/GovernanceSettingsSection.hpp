#pragma once
// The settings window's governance page: the governance mode (a field, with a line saying what it
// means), the fail-closed switch and the verification status, over "저장"
// ("settings.governance.saveTavrixModelSettings"), which saves the model settings sections and is
// enabled while the page shows a value that differs from what the file last held, and the line
// that says how the save went. GUI thread only.

#include "app/settings/SettingsSection.hpp"

namespace tavrix {

class GovernanceSettingsSection : public SettingsSection {
    Q_OBJECT
  public:
    explicit GovernanceSettingsSection(Hub& hub, QWidget* parent = nullptr);

    [[nodiscard]] bool hasUnsavedChanges() const override;
    void saveChanges() override;
    void discardChanges() override;
};

} // namespace tavrix
