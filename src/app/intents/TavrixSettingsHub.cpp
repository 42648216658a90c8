/*
 * Holds the selected settings category in one shared manager, signals real changes only, and maps
 * a category to its name.
 */
#include "intents/TavrixSettingsHub.hpp"

namespace tavrix {

namespace {

// Indexed by the enumerator's value, so the order must match SettingsCategory: governance is 6 and
// reads entry 6.
constexpr std::array<std::string_view, 10> categoryNames{
    "aiServices",     "physicalFiles",      "bridgeInstaller",   "agentDictionary", "visualDirector",
    "storageSovereignty", "governance", "systemPerformance", "appearance",      "updates"};

} // namespace

TavrixSettingsHubManager& TavrixSettingsHubManager::shared() {
    static auto* manager = new TavrixSettingsHubManager;
    return *manager;
}

void TavrixSettingsHubManager::setSelectedCategory(SettingsCategory category) {
    if (selectedCategory_ == category) return;
    selectedCategory_ = category;
    emit selectedCategoryChanged();
}

std::string_view rawValue(TavrixSettingsHubManager::SettingsCategory category) {
    return categoryNames[static_cast<std::size_t>(category)];
}

} // namespace tavrix
