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
#include <utility>

namespace tavrix {

class TavrixModelSettingsManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString settingsFeedback READ settingsFeedback WRITE setSettingsFeedback NOTIFY changed)
    Q_PROPERTY(bool hostObservationConfigurationValid READ hostObservationConfigurationValid NOTIFY changed)
    Q_PROPERTY(bool isSyncing READ isSyncing WRITE setIsSyncing NOTIFY changed)
    Q_PROPERTY(QString syncStatusMessage READ syncStatusMessage WRITE setSyncStatusMessage NOTIFY changed)
    // The published key-backed values, one property each (switches, github_sync, halvo_storage,
    // local_directories).
    Q_PROPERTY(bool syncDaemonEnabled READ syncDaemonEnabled WRITE setSyncDaemonEnabled NOTIFY changed)
    Q_PROPERTY(bool geminiSyncEnabled READ geminiSyncEnabled WRITE setGeminiSyncEnabled NOTIFY changed)
    Q_PROPERTY(bool claudeSyncEnabled READ claudeSyncEnabled WRITE setClaudeSyncEnabled NOTIFY changed)
    Q_PROPERTY(bool universalPromptEnabled READ universalPromptEnabled WRITE setUniversalPromptEnabled NOTIFY changed)
    Q_PROPERTY(QString syncMode READ syncMode WRITE setSyncMode NOTIFY changed)
    Q_PROPERTY(QString vaultRepoURL READ vaultRepoURL WRITE setVaultRepoURL NOTIFY changed)
    Q_PROPERTY(QString githubRepoURL READ githubRepoURL WRITE setGithubRepoURL NOTIFY changed)
    Q_PROPERTY(QString githubRemoteName READ githubRemoteName WRITE setGithubRemoteName NOTIFY changed)
    Q_PROPERTY(QString githubBranch READ githubBranch WRITE setGithubBranch NOTIFY changed)
    Q_PROPERTY(bool githubAutoSync READ githubAutoSync WRITE setGithubAutoSync NOTIFY changed)
    Q_PROPERTY(bool syncSkills READ syncSkills WRITE setSyncSkills NOTIFY changed)
    Q_PROPERTY(bool syncSessions READ syncSessions WRITE setSyncSessions NOTIFY changed)
    Q_PROPERTY(bool syncKnowledge READ syncKnowledge WRITE setSyncKnowledge NOTIFY changed)
    Q_PROPERTY(bool syncLedgers READ syncLedgers WRITE setSyncLedgers NOTIFY changed)
    Q_PROPERTY(QString halvoAdapterURL READ halvoAdapterURL WRITE setHalvoAdapterURL NOTIFY changed)
    Q_PROPERTY(QString halvoLocalBridge READ halvoLocalBridge WRITE setHalvoLocalBridge NOTIFY changed)
    Q_PROPERTY(QString halvoLocalMountPath READ halvoLocalMountPath WRITE setHalvoLocalMountPath NOTIFY changed)
    Q_PROPERTY(QString halvoRemoteFolder READ halvoRemoteFolder WRITE setHalvoRemoteFolder NOTIFY changed)
    Q_PROPERTY(bool halvoAutoArchive READ halvoAutoArchive WRITE setHalvoAutoArchive NOTIFY changed)
    Q_PROPERTY(QString dictionaryDirPath READ dictionaryDirPath WRITE setDictionaryDirPath NOTIFY changed)
    Q_PROPERTY(QString vosselRAGDirPath READ vosselRAGDirPath WRITE setVosselRAGDirPath NOTIFY changed)
    Q_PROPERTY(QString skillsDirPath READ skillsDirPath WRITE setSkillsDirPath NOTIFY changed)
    Q_PROPERTY(QString sessionLogsDirPath READ sessionLogsDirPath WRITE setSessionLogsDirPath NOTIFY changed)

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

    // One read and one write accessor per published key-backed value; a write only stores and
    // notifies.
#define TAVRIX_MODEL_SETTING_BOOL(name, setter)                                                  \
    [[nodiscard]] bool name() const { return settings_.values.name; }                          \
    void setter(bool value) { store(settings_.values.name, value); }
#define TAVRIX_MODEL_SETTING_TEXT(name, setter)                                                  \
    [[nodiscard]] QString name() const { return QString::fromStdString(settings_.values.name); } \
    void setter(const QString& value) { store(settings_.values.name, value.toStdString()); }
    TAVRIX_MODEL_SETTING_BOOL(syncDaemonEnabled, setSyncDaemonEnabled)
    TAVRIX_MODEL_SETTING_BOOL(geminiSyncEnabled, setGeminiSyncEnabled)
    TAVRIX_MODEL_SETTING_BOOL(claudeSyncEnabled, setClaudeSyncEnabled)
    TAVRIX_MODEL_SETTING_BOOL(universalPromptEnabled, setUniversalPromptEnabled)
    TAVRIX_MODEL_SETTING_TEXT(syncMode, setSyncMode)
    TAVRIX_MODEL_SETTING_TEXT(vaultRepoURL, setVaultRepoURL)
    TAVRIX_MODEL_SETTING_TEXT(githubRepoURL, setGithubRepoURL)
    TAVRIX_MODEL_SETTING_TEXT(githubRemoteName, setGithubRemoteName)
    TAVRIX_MODEL_SETTING_TEXT(githubBranch, setGithubBranch)
    TAVRIX_MODEL_SETTING_BOOL(githubAutoSync, setGithubAutoSync)
    TAVRIX_MODEL_SETTING_BOOL(syncSkills, setSyncSkills)
    TAVRIX_MODEL_SETTING_BOOL(syncSessions, setSyncSessions)
    TAVRIX_MODEL_SETTING_BOOL(syncKnowledge, setSyncKnowledge)
    TAVRIX_MODEL_SETTING_BOOL(syncLedgers, setSyncLedgers)
    TAVRIX_MODEL_SETTING_TEXT(halvoAdapterURL, setHalvoAdapterURL)
    TAVRIX_MODEL_SETTING_TEXT(halvoLocalBridge, setHalvoLocalBridge)
    TAVRIX_MODEL_SETTING_TEXT(halvoLocalMountPath, setHalvoLocalMountPath)
    TAVRIX_MODEL_SETTING_TEXT(halvoRemoteFolder, setHalvoRemoteFolder)
    TAVRIX_MODEL_SETTING_BOOL(halvoAutoArchive, setHalvoAutoArchive)
    TAVRIX_MODEL_SETTING_TEXT(dictionaryDirPath, setDictionaryDirPath)
    TAVRIX_MODEL_SETTING_TEXT(vosselRAGDirPath, setVosselRAGDirPath)
    TAVRIX_MODEL_SETTING_TEXT(skillsDirPath, setSkillsDirPath)
    TAVRIX_MODEL_SETTING_TEXT(sessionLogsDirPath, setSessionLogsDirPath)
#undef TAVRIX_MODEL_SETTING_BOOL
#undef TAVRIX_MODEL_SETTING_TEXT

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
    template <typename T>
    void store(T& field, T value) {
        field = std::move(value);
        emit changed();
    }

    ModelSettings settings_;
    std::filesystem::path home_;
    bool isSyncing_ = false;
    std::optional<QString> lastSyncTime_;
    QString syncStatusMessage_ = QStringLiteral("로컬 수동 복사 대기 중");
};

} // namespace tavrix
