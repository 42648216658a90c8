#pragma once
// The settings window's navigation: four named groups of settings categories, in order. The
// raw configuration file page (physicalFiles) is in no group; it shows only when something else
// selects it.

#include "app/settings/TavrixSettingsHubManager.hpp"

#include <string_view>
#include <vector>

namespace tavrix::TavrixSettingsStructure {

struct Group {
    std::string_view id;
    std::string_view title;
    std::vector<TavrixSettingsHubManager::SettingsCategory> categories;
};

// connections "AI·연결", knowledge_storage "지식·저장", governance_operations "권한·운영",
// presentation "화면·표현".
[[nodiscard]] const std::vector<Group>& groups();

} // namespace tavrix::TavrixSettingsStructure
