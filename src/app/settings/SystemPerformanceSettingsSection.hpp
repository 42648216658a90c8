#pragma once
// The settings window's performance page: the stay-awake mode (a field, with a line saying what it
// means and that these values wake, slow or stop no process yet), the CPU nice and CDP multiplexer
// switches, the browser debugging probe ("다시 확인", which starts the hub's probe) beside its
// result, the emergency stop switch and the install message, over "저장"
// ("settings.systemPerformance.saveTavrixModelSettings", enabled while the page shows a value that
// differs from what the file last held). Below its rows the background-process page
// (StudioBackgroundProcessView), made when showBackgroundProcesses is first called. GUI thread only.

#include "app/settings/SettingsSection.hpp"

class QVBoxLayout;

namespace tavrix {

class StudioBackgroundProcessView;
class TavrixBackgroundProcessManager;

class SystemPerformanceSettingsSection : public SettingsSection {
    Q_OBJECT
  public:
    // Without a manager, the background-process page shows the shared one.
    explicit SystemPerformanceSettingsSection(Hub& hub, TavrixBackgroundProcessManager* backgroundManager = nullptr,
                                              QWidget* parent = nullptr);

    [[nodiscard]] bool hasUnsavedChanges() const override;
    void saveChanges() override;
    void discardChanges() override;

    // Makes the background-process page below the rows, once (its manager scans from then on).
    void showBackgroundProcesses();
    // The background-process page, once shown.
    [[nodiscard]] StudioBackgroundProcessView* backgroundProcessView() const { return backgroundView_; }

  private:
    TavrixBackgroundProcessManager* backgroundManager_ = nullptr;
    QVBoxLayout* backgroundSlot_ = nullptr;
    QPointer<StudioBackgroundProcessView> backgroundView_;
};

} // namespace tavrix
