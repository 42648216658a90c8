#pragma once
// The application's model settings: the base keys of model-settings.json as observable state
// for the settings window, its sheets and the application monitor. Assigning a value only
// stores it and emits `changed`; the file is read and written by the named operations
// (loadSettings, saveSettings, setHostObservation, the resets), each of which reports its
// outcome in `settingsFeedback` and never throws. GUI thread only.

#include "settings/ModelSettings.hpp"

#include <QObject>
#include <QString>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace tavrix {

class TavrixModelSettingsManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString settingsFeedback READ settingsFeedback WRITE setSettingsFeedback NOTIFY changed)
    Q_PROPERTY(bool hostObservationConfigurationValid READ hostObservationConfigurationValid NOTIFY changed)
    Q_PROPERTY(bool isSyncing READ isSyncing WRITE setIsSyncing NOTIFY changed)
    Q_PROPERTY(QString syncStatusMessage READ syncStatusMessage WRITE setSyncStatusMessage NOTIFY changed)

public:
    // `settingsPath`: absent means the default location (under the test data root when the
    // process has one, else under the application support root). Loads once.
    explicit TavrixModelSettingsManager(std::optional<std::filesystem::path> settingsPath = std::nullopt,
                                        QObject* parent = nullptr);

    // The one instance of the application, made on first use.
    [[nodiscard]] static TavrixModelSettingsManager& shared();

    [[nodiscard]] const std::filesystem::path& settingsPath() const { return settings_.file(); }
    [[nodiscard]] const ModelSettingsValues& values() const { return settings_.values; }
    // Stores new values (nothing is written) and notifies.
    void setValues(const ModelSettingsValues& values);

    [[nodiscard]] QString settingsFeedback() const { return QString::fromStdString(settings_.feedback); }
    void setSettingsFeedback(const QString& text);
    [[nodiscard]] const std::set<std::string>& observedHostProviders() const {
        return settings_.observedHostProviders;
    }
    [[nodiscard]] bool hostObservationConfigurationValid() const {
        return settings_.hostObservationConfigurationValid;
    }
    [[nodiscard]] bool isSyncing() const { return isSyncing_; }
    void setIsSyncing(bool syncing);
    [[nodiscard]] const std::optional<QString>& lastSyncTime() const { return lastSyncTime_; }
    void setLastSyncTime(std::optional<QString> time);
    [[nodiscard]] QString syncStatusMessage() const { return syncStatusMessage_; }
    void setSyncStatusMessage(const QString& text);

    bool loadSettings();
    void saveSettings();
    void setHostObservation(const QString& provider, bool enabled);
    void resetLocalDirectoriesDefaults();
    void resetGitHubDefaults();
    void resetHalvoDefaults();

    [[nodiscard]] bool doesDirectoryExist(const QString& path) const;
    bool createDirectory(const QString& path);
    [[nodiscard]] static QString shortDirName(const QString& path);

signals:
    void changed();

private:
    ModelSettings settings_;
    std::filesystem::path home_;
    bool isSyncing_ = false;
    std::optional<QString> lastSyncTime_;
    QString syncStatusMessage_ = QStringLiteral("로컬 수동 복사 대기 중");
};

} // namespace tavrix
