#pragma once
// The settings window's updates page: the "지금 업데이트 확인" button ("settings.updates.check"),
// which starts the hub's check, over the hub's update status line ("settings.updates.status").
// GUI thread only.

#include "app/settings/SettingsSection.hpp"

namespace tavrix {

class UpdatesSettingsSection : public SettingsSection {
    Q_OBJECT
  public:
    static constexpr const char* checkIdentifier = "settings.updates.check";
    static constexpr const char* statusIdentifier = "settings.updates.status";
    static constexpr const char* checkTitle = "지금 업데이트 확인";

    explicit UpdatesSettingsSection(Hub& hub, QWidget* parent = nullptr);
};

} // namespace tavrix
