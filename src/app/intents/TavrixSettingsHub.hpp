#pragma once
// The settings hub as far as intents reach it: which of the ten settings categories the
// settings window shows. The full hub builds on this; until then the one shared manager only
// holds the selection. GUI thread only.

#include <QObject>

#include <array>
#include <optional>
#include <string_view>

namespace tavrix {

class TavrixSettingsHubManager : public QObject {
    Q_OBJECT
public:
    enum class SettingsCategory {
        aiServices,
        physicalFiles,
        bridgeInstaller,
        agentDictionary,
        visualDirector,
        storageSovereignty,
        governance,
        systemPerformance,
        appearance,
        updates,
    };
    static constexpr std::array<SettingsCategory, 10> allCategories{
        SettingsCategory::aiServices,         SettingsCategory::physicalFiles,  SettingsCategory::bridgeInstaller,
        SettingsCategory::agentDictionary,    SettingsCategory::visualDirector, SettingsCategory::storageSovereignty,
        SettingsCategory::governance,         SettingsCategory::systemPerformance, SettingsCategory::appearance,
        SettingsCategory::updates};

    explicit TavrixSettingsHubManager(QObject* parent = nullptr) : QObject(parent) {}
    ~TavrixSettingsHubManager() override = default;

    // Created on first use and kept for the life of the process.
    [[nodiscard]] static TavrixSettingsHubManager& shared();

    [[nodiscard]] virtual SettingsCategory selectedCategory() const { return selectedCategory_; }
    // Selects the category the settings window shows.
    virtual void setSelectedCategory(SettingsCategory category);
    // Starts an update check asked for by the person; does nothing until the hub has one.
    virtual void checkForUpdates() {}

signals:
    void selectedCategoryChanged();

private:
    SettingsCategory selectedCategory_ = SettingsCategory::aiServices;
};

// The case name ("aiServices", ...).
[[nodiscard]] std::string_view rawValue(TavrixSettingsHubManager::SettingsCategory category);

} // namespace tavrix
