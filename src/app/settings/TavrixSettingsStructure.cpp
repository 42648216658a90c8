/*
 * Builds one constant table of settings groups on the first call and returns a reference to that
 * same table every time.
 */
#include "app/settings/TavrixSettingsStructure.hpp"

namespace tavrix::TavrixSettingsStructure {

const std::vector<Group>& groups() {
    using Category = TavrixSettingsHubManager::SettingsCategory;
    // Group stores id and title as string_view, so new entries need literals or other text that
    // outlives the table.
    static const std::vector<Group> table{
        {"connections", "AI·연결", {Category::aiServices, Category::bridgeInstaller}},
        {"knowledge_storage", "지식·저장", {Category::agentDictionary, Category::storageSovereignty}},
        {"governance_operations", "권한·운영", {Category::governance, Category::systemPerformance, Category::updates}},
        {"presentation", "화면·표현", {Category::appearance, Category::visualDirector}},
    };
    return table;
}

} // namespace tavrix::TavrixSettingsStructure
